/*
 * Gets seed bytes from the operating system and expands seeds into byte streams.
 * UniformRandomGeneratorInfo serializes a prng type and seed and rebuilds a generator from them.
 * Each generator refills a 4096-byte buffer from a per-block counter under a mutex, and both hash
 * back ends derive each block from the seed and that counter. Factories make generators from a
 * fixed seed or a fresh OS seed, and seeds and buffers are wiped when no longer needed.
 */
#include "seal/randomgen.h"

#include "seal/util/blake2.h"
#include "seal/util/scratch.h"
#include "seal/util/shake256.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/random.h>

namespace seal {

void random_bytes(seal_byte *buf, std::size_t count)
{
  auto *dst = reinterpret_cast<unsigned char *>(buf);
  while (count > 0)
  {
    // getrandom may return fewer bytes than asked, so the loop advances dst and retries until
    // count reaches zero.
    ssize_t got = getrandom(dst, count, 0);
    if (got < 0)
    {
      if (errno == EINTR)
      {
        continue;
      }
      // Kernels without getrandom: fall back to the device.
      std::ifstream urandom("/dev/urandom", std::ios::binary);
      // Only the bytes still missing are read from the device. Those already filled by getrandom
      // are kept.
      if (!urandom.read(reinterpret_cast<char *>(dst), static_cast<std::streamsize>(count)))
      {
        throw std::runtime_error("failed to read from the system random source");
      }
      return;
    }
    dst += got;
    count -= static_cast<std::size_t>(got);
  }
}

std::shared_ptr<UniformRandomGenerator> UniformRandomGeneratorInfo::make_prng() const
{
  switch (type_)
  {
  case prng_type::blake2xb:
    return std::make_shared<Blake2xbPRNG>(seed_);
  case prng_type::shake256:
    return std::make_shared<Shake256PRNG>(seed_);
  case prng_type::unknown:
    return nullptr;
  }
  // Covers a type_ byte outside the three enumerators, which the switch does not handle.
  return nullptr;
}

std::streamoff UniformRandomGeneratorInfo::SaveSize(compr_mode_type compr_mode)
{
  // Members are one prng_type byte plus 64 seed bytes, giving 65 bytes before the header is added.
  std::size_t members_size = Serialization::ComprSizeEstimate(sizeof(prng_type) + prng_seed_byte_count, compr_mode);
  return static_cast<std::streamoff>(sizeof(Serialization::SEALHeader) + members_size);
}

std::streamoff UniformRandomGeneratorInfo::save(std::ostream &stream, compr_mode_type compr_mode) const
{
  // The uncompressed size is passed so the serializer knows the raw length regardless of the
  // requested mode.
  return Serialization::Save(
      [this](std::ostream &out) { save_members(out); }, SaveSize(compr_mode_type::none), stream, compr_mode);
}

std::streamoff UniformRandomGeneratorInfo::save(seal_byte *out, std::size_t size, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &stream) { save_members(stream); }, SaveSize(compr_mode_type::none), out, size, compr_mode);
}

std::streamoff UniformRandomGeneratorInfo::load(std::istream &stream)
{
  // Loading into a local and assigning afterwards means a throw inside Serialization::Load leaves
  // *this unchanged.
  UniformRandomGeneratorInfo info;
  auto in_size = Serialization::Load(
      [&info](std::istream &in, SEALVersion version) { info.load_members(in, version); }, stream, false,
      sizeof(prng_type) + prng_seed_byte_count);
  *this = info;
  return in_size;
}

std::streamoff UniformRandomGeneratorInfo::load(const seal_byte *in, std::size_t size)
{
  UniformRandomGeneratorInfo info;
  auto in_size = Serialization::Load(
      [&info](std::istream &stream, SEALVersion version) { info.load_members(stream, version); }, in, size, false,
      sizeof(prng_type) + prng_seed_byte_count);
  *this = info;
  return in_size;
}

void UniformRandomGeneratorInfo::save_members(std::ostream &stream) const
{
  stream.write(reinterpret_cast<const char *>(&type_), sizeof(prng_type));
  stream.write(reinterpret_cast<const char *>(seed_.data()), prng_seed_byte_count);
}

void UniformRandomGeneratorInfo::load_members(std::istream &stream, SEAL_MAYBE_UNUSED SEALVersion version)
{
  UniformRandomGeneratorInfo info;
  stream.read(reinterpret_cast<char *>(&info.type_), sizeof(prng_type));
  // Any type byte above 2 (shake256) is rejected before the seed is read. Unknown (0) is accepted.
  if (static_cast<std::uint8_t>(info.type_) > static_cast<std::uint8_t>(prng_type::shake256))
  {
    throw std::logic_error("prng_type is invalid");
  }
  stream.read(reinterpret_cast<char *>(info.seed_.data()), prng_seed_byte_count);
  *this = info;
}

// buffer_head_ starts at buffer_size_, so the first generate call fills block 0 before copying
// anything.
UniformRandomGenerator::UniformRandomGenerator(prng_seed_type seed)
    : seed_(seed), buffer_(buffer_size_)
{}

UniformRandomGenerator::~UniformRandomGenerator()
{
  // The seed is const only while the generator lives.
  util::secure_wipe(const_cast<prng_seed_type *>(&seed_), sizeof(seed_));
  util::secure_wipe(buffer_.data(), buffer_.size());
}

// The lock makes concurrent callers receive disjoint parts of one stream. For example, with the
// head at 4000, a request for 200 takes 96 bytes, refills, then takes 104 and leaves the head at
// 104.
void UniformRandomGenerator::generate(std::size_t byte_count, seal_byte *destination)
{
  std::lock_guard<std::mutex> lock(mutex_);
  while (byte_count)
  {
    if (buffer_head_ == buffer_size_)
    {
      refill_buffer();
      buffer_head_ = 0;
    }
    std::size_t take = std::min(byte_count, buffer_size_ - buffer_head_);
    std::copy_n(buffer_.data() + buffer_head_, take, destination);
    buffer_head_ += take;
    destination += take;
    byte_count -= take;
  }
}

void UniformRandomGenerator::refresh()
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Resetting counter_ and marking the buffer spent makes the next generate rebuild block 0, so
  // the same bytes repeat from the start.
  counter_ = 0;
  buffer_head_ = buffer_size_;
}

void Blake2xbPRNG::refill_buffer()
{
  std::uint8_t message[sizeof(std::uint64_t)];
  for (std::size_t i = 0; i < sizeof(std::uint64_t); i++)
  {
    // The counter becomes the 8-byte little-endian message, and the seed is the key.
    message[i] = static_cast<std::uint8_t>(counter_ >> (8 * i));
  }
  util::blake2xb(buffer_.data(), buffer_size_, message, sizeof(message), seed_.data(), prng_seed_byte_count);
  counter_++;
}

void Shake256PRNG::refill_buffer()
{
  std::uint8_t input[prng_seed_byte_count + sizeof(std::uint64_t)];
  // Input is the 64 seed bytes followed by the little-endian counter, 72 bytes in total.
  std::memcpy(input, seed_.data(), prng_seed_byte_count);
  for (std::size_t i = 0; i < sizeof(std::uint64_t); i++)
  {
    input[prng_seed_byte_count + i] = static_cast<std::uint8_t>(counter_ >> (8 * i));
  }
  util::shake256(input, sizeof(input), buffer_.data(), buffer_size_);
  // The input holds a copy of the seed, so it is wiped like the seed itself.
  util::secure_wipe(input, sizeof(input));
  counter_++;
}

UniformRandomGeneratorFactory::~UniformRandomGeneratorFactory()
{
  util::secure_wipe(default_seed_.data(), sizeof(default_seed_));
}

std::shared_ptr<UniformRandomGenerator> UniformRandomGeneratorFactory::create()
{
  if (use_random_seed_)
  {
    prng_seed_type seed;
    random_bytes(reinterpret_cast<seal_byte *>(seed.data()), prng_seed_byte_count);
    // The freshly drawn seed is wiped whether create_impl returns or throws, so no copy stays on
    // the stack.
    try
    {
      auto prng = create_impl(seed);
      util::secure_wipe(seed.data(), sizeof(seed));
      return prng;
    }
    catch (...)
    {
      util::secure_wipe(seed.data(), sizeof(seed));
      throw;
    }
  }
  return create_impl(default_seed_);
}

std::shared_ptr<UniformRandomGeneratorFactory> UniformRandomGeneratorFactory::DefaultFactory()
{
  // A function-local static is built once, even with concurrent first calls, and every call shares
  // that one factory.
  static const std::shared_ptr<UniformRandomGeneratorFactory> default_factory =
      std::make_shared<Blake2xbPRNGFactory>();
  return default_factory;
}

} // namespace seal
