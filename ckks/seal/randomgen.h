#pragma once

#include "seal/serialization.h"
#include "seal/util/common.h"
#include "seal/util/defines.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace seal {

constexpr std::size_t prng_seed_uint64_count = 8;

constexpr std::size_t prng_seed_byte_count = prng_seed_uint64_count * util::bytes_per_uint64;

/// 512 bits of seed; its bytes are the 8 words in little-endian order.
using prng_seed_type = std::array<std::uint64_t, prng_seed_uint64_count>;

enum class prng_type : std::uint8_t
{
  unknown = 0,
  blake2xb = 1,
  shake256 = 2
};

/// Fills buf with count bytes from the operating system's CSPRNG.
void random_bytes(seal_byte *buf, std::size_t count);

/// A 64-bit value from the operating system's CSPRNG.
SEAL_NODISCARD inline std::uint64_t random_uint64()
{
  std::uint64_t result;
  random_bytes(reinterpret_cast<seal_byte *>(&result), sizeof(result));
  return result;
}

class UniformRandomGenerator;

/// What is needed to rebuild a generator: its type and its seed.
class UniformRandomGeneratorInfo
{
public:
  UniformRandomGeneratorInfo() = default;

  UniformRandomGeneratorInfo(prng_type type, prng_seed_type seed) : type_(type), seed_(seed)
  {}

  SEAL_NODISCARD bool operator==(const UniformRandomGeneratorInfo &compare) const noexcept
  {
    return type_ == compare.type_ && seed_ == compare.seed_;
  }

  SEAL_NODISCARD bool operator!=(const UniformRandomGeneratorInfo &compare) const noexcept
  {
    return !(*this == compare);
  }

  SEAL_NODISCARD bool has_valid_prng_type() const noexcept
  {
    return type_ == prng_type::blake2xb || type_ == prng_type::shake256 || type_ == prng_type::unknown;
  }

  /// A fresh generator of this type and seed; null for prng_type::unknown.
  SEAL_NODISCARD std::shared_ptr<UniformRandomGenerator> make_prng() const;

  SEAL_NODISCARD prng_type type() const noexcept
  {
    return type_;
  }

  SEAL_NODISCARD prng_type &type() noexcept
  {
    return type_;
  }

  SEAL_NODISCARD const prng_seed_type &seed() const noexcept
  {
    return seed_;
  }

  SEAL_NODISCARD prng_seed_type &seed() noexcept
  {
    return seed_;
  }

  /// The serialized size: header, type byte and seed (81 bytes uncompressed).
  SEAL_NODISCARD static std::streamoff SaveSize(compr_mode_type compr_mode);

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    return SaveSize(compr_mode);
  }

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff load(std::istream &stream);

  std::streamoff load(const seal_byte *in, std::size_t size);

private:
  void save_members(std::ostream &stream) const;

  void load_members(std::istream &stream, SEALVersion version);

  prng_type type_ = prng_type::unknown;

  prng_seed_type seed_ = {};
};

/// A stream of uniformly random bytes expanded from a seed in 4096-byte
/// blocks (block c is the expansion of the seed with counter c).
class UniformRandomGenerator
{
public:
  explicit UniformRandomGenerator(prng_seed_type seed);

  /// Wipes the seed and the buffered bytes: they determine whatever was
  /// sampled from this generator, secret keys included.
  virtual ~UniformRandomGenerator();

  SEAL_NODISCARD const prng_seed_type &seed() const noexcept
  {
    return seed_;
  }

  /// Copies the next byte_count bytes of the stream to destination.
  void generate(std::size_t byte_count, seal_byte *destination);

  /// The next 4 bytes of the stream as a little-endian value.
  SEAL_NODISCARD std::uint32_t generate()
  {
    std::uint32_t result;
    generate(sizeof(result), reinterpret_cast<seal_byte *>(&result));
    return result;
  }

  /// Restarts the stream from its beginning.
  void refresh();

  SEAL_NODISCARD virtual prng_type type() const noexcept = 0;

  SEAL_NODISCARD UniformRandomGeneratorInfo info() const noexcept
  {
    return UniformRandomGeneratorInfo(type(), seed_);
  }

protected:
  /// Fills buffer_ with the block of counter_ and then increments counter_.
  virtual void refill_buffer() = 0;

  const prng_seed_type seed_;

  static constexpr std::size_t buffer_size_ = 4096;

  std::vector<seal_byte> buffer_;

  std::uint64_t counter_ = 0;

private:
  std::mutex mutex_;

  std::size_t buffer_head_ = buffer_size_;
};

/// Blocks are BLAKE2Xb(key = seed, message = counter, 4096 bytes).
class Blake2xbPRNG : public UniformRandomGenerator
{
public:
  explicit Blake2xbPRNG(prng_seed_type seed) : UniformRandomGenerator(seed)
  {}

  SEAL_NODISCARD prng_type type() const noexcept override
  {
    return prng_type::blake2xb;
  }

protected:
  void refill_buffer() override;
};

/// Blocks are SHAKE-256(seed words, counter), 4096 bytes.
class Shake256PRNG : public UniformRandomGenerator
{
public:
  explicit Shake256PRNG(prng_seed_type seed) : UniformRandomGenerator(seed)
  {}

  SEAL_NODISCARD prng_type type() const noexcept override
  {
    return prng_type::shake256;
  }

protected:
  void refill_buffer() override;
};

/// Makes generators: with a fixed seed (every create() restarts the same
/// stream) or, by default, with a fresh seed from random_bytes for each one.
class UniformRandomGeneratorFactory
{
public:
  UniformRandomGeneratorFactory() : use_random_seed_(true)
  {}

  explicit UniformRandomGeneratorFactory(prng_seed_type default_seed)
      : default_seed_(default_seed), use_random_seed_(false)
  {}

  /// Wipes the stored seed: it regenerates everything sampled from this
  /// factory's generators, secret keys included.
  virtual ~UniformRandomGeneratorFactory();

  SEAL_NODISCARD std::shared_ptr<UniformRandomGenerator> create();

  SEAL_NODISCARD std::shared_ptr<UniformRandomGenerator> create(prng_seed_type seed)
  {
    return create_impl(seed);
  }

  /// The process-wide random-seed Blake2xb factory.
  SEAL_NODISCARD static std::shared_ptr<UniformRandomGeneratorFactory> DefaultFactory();

  SEAL_NODISCARD bool use_random_seed() const noexcept
  {
    return use_random_seed_;
  }

  SEAL_NODISCARD prng_seed_type default_seed() const noexcept
  {
    return default_seed_;
  }

protected:
  SEAL_NODISCARD virtual std::shared_ptr<UniformRandomGenerator> create_impl(prng_seed_type seed) = 0;

private:
  prng_seed_type default_seed_ = {};

  bool use_random_seed_ = false;
};

class Blake2xbPRNGFactory : public UniformRandomGeneratorFactory
{
public:
  Blake2xbPRNGFactory() = default;

  explicit Blake2xbPRNGFactory(prng_seed_type default_seed) : UniformRandomGeneratorFactory(default_seed)
  {}

protected:
  SEAL_NODISCARD std::shared_ptr<UniformRandomGenerator> create_impl(prng_seed_type seed) override
  {
    return std::make_shared<Blake2xbPRNG>(seed);
  }
};

class Shake256PRNGFactory : public UniformRandomGeneratorFactory
{
public:
  Shake256PRNGFactory() = default;

  explicit Shake256PRNGFactory(prng_seed_type default_seed) : UniformRandomGeneratorFactory(default_seed)
  {}

protected:
  SEAL_NODISCARD std::shared_ptr<UniformRandomGenerator> create_impl(prng_seed_type seed) override
  {
    return std::make_shared<Shake256PRNG>(seed);
  }
};

} // namespace seal
