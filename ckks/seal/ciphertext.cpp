/*
 * Holds a ciphertext as size_ polynomials one after another, each as coeff_modulus_size_ blocks of
 * poly_modulus_degree_ residues, with its parms_id, NTT flag and scale. reserve and resize take
 * dimensions from a context level, or keep the current ones, and reshape data_. Saving writes the
 * fields then the words; a size-2 ciphertext whose second polynomial starts with seed_marker is
 * saved in a seeded form, first polynomial plus generator info, and loading redraws the second
 * polynomial from that info. Each load fills a fresh object and swaps it in only after its checks;
 * free functions check metadata, residues and buffer length.
 */
#include "seal/ciphertext.h"

#include "seal/util/common.h"
#include "seal/util/uintarithsmallmod.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace seal {
namespace {

// Every residue is below a prime that fits in 64 bits, so no residue can be all ones; this word at
// the start of the second polynomial marks the seeded form.
constexpr std::uint64_t seed_marker = 0xFFFFFFFFFFFFFFFFULL;

// One marker word followed by the serialized generator info.
constexpr std::size_t seeded_min_poly_uint64_count =
    1 + util::divide_round_up<std::size_t>(81, sizeof(std::uint64_t));

/// Uniform residues modulo each prime from the generator, used as NTT-form
/// values: all words are drawn first, rejected ones are redrawn afterwards.
void sample_uniform(
    UniformRandomGenerator &prng, const std::vector<Modulus> &coeff_modulus, std::size_t poly_modulus_degree,
    std::uint64_t *destination)
{
  std::size_t count = coeff_modulus.size() * poly_modulus_degree;
  prng.generate(count * sizeof(std::uint64_t), reinterpret_cast<seal_byte *>(destination));
  constexpr std::uint64_t max_random = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t j = 0; j < coeff_modulus.size(); j++)
  {
    const Modulus &modulus = coeff_modulus[j];
    // The threshold is one less than the largest multiple of the prime not above the largest
    // 64-bit word; words at or above it are redrawn before reduction.
    std::uint64_t max_multiple = max_random - util::barrett_reduce_64(max_random, modulus) - 1;
    std::uint64_t *block = destination + j * poly_modulus_degree;
    for (std::size_t i = 0; i < poly_modulus_degree; i++)
    {
      std::uint64_t word = block[i];
      // Redraws take one word at a time from the same generator, so the regenerated polynomial
      // depends on this exact order of draws, block by block.
      while (word >= max_multiple)
      {
        prng.generate(sizeof(word), reinterpret_cast<seal_byte *>(&word));
      }
      block[i] = util::barrett_reduce_64(word, modulus);
    }
  }
}

/// Writes count words as a nested DynArray.
void save_words(const std::uint64_t *words, std::size_t count, std::ostream &stream)
{
  // The body size is the header, the count word and count words of 8 bytes each; it is written
  // uncompressed.
  std::streamoff raw_size =
      static_cast<std::streamoff>(sizeof(Serialization::SEALHeader) + sizeof(std::uint64_t) + count * sizeof(std::uint64_t));
  Serialization::Save(
      [&](std::ostream &out) {
        std::uint64_t count64 = count;
        out.write(reinterpret_cast<const char *>(&count64), sizeof(count64));
        out.write(reinterpret_cast<const char *>(words), static_cast<std::streamsize>(count * sizeof(std::uint64_t)));
      },
      raw_size, stream, compr_mode_type::none);
}

} // namespace

// Example: with size_ 3 and size_capacity 2, size_ becomes 2 and data_ holds 2 * N * k words, with
// N the degree and k the number of primes of the chosen level.
void Ciphertext::reserve(const SEALContext &context, parms_id_type parms_id, std::size_t size_capacity)
{
  if (!context.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  auto context_data = context.get_context_data(parms_id);
  if (!context_data)
  {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  if (size_capacity < SEAL_CIPHERTEXT_SIZE_MIN || size_capacity > SEAL_CIPHERTEXT_SIZE_MAX)
  {
    throw std::invalid_argument("invalid size_capacity");
  }
  const auto &parms = context_data->parms();
  parms_id_ = context_data->parms_id();
  poly_modulus_degree_ = parms.poly_modulus_degree();
  coeff_modulus_size_ = parms.coeff_modulus().size();
  // mul_safe throws on overflow instead of wrapping to a small capacity.
  std::size_t capacity = util::mul_safe(size_capacity, poly_modulus_degree_, coeff_modulus_size_);
  data_.reserve(capacity);
  size_ = std::min(size_capacity, size_);
  data_.resize(util::mul_safe(size_, poly_modulus_degree_, coeff_modulus_size_));
}

// Works like the context overload but with the current dimensions, so parms_id_ is left unchanged.
void Ciphertext::reserve(std::size_t size_capacity)
{
  if (size_capacity < SEAL_CIPHERTEXT_SIZE_MIN || size_capacity > SEAL_CIPHERTEXT_SIZE_MAX)
  {
    throw std::invalid_argument("invalid size_capacity");
  }
  data_.reserve(util::mul_safe(size_capacity, poly_modulus_degree_, coeff_modulus_size_));
  size_ = std::min(size_capacity, size_);
  data_.resize(util::mul_safe(size_, poly_modulus_degree_, coeff_modulus_size_));
}

void Ciphertext::resize(const SEALContext &context, parms_id_type parms_id, std::size_t size)
{
  if (!context.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  // Size 0 is accepted and leaves an empty ciphertext; a non-zero size below
  // SEAL_CIPHERTEXT_SIZE_MIN is refused.
  if ((size < SEAL_CIPHERTEXT_SIZE_MIN && size != 0) || size > SEAL_CIPHERTEXT_SIZE_MAX)
  {
    throw std::invalid_argument("invalid size");
  }
  auto context_data = context.get_context_data(parms_id);
  if (!context_data)
  {
    throw std::invalid_argument("parms_id is not valid for encryption parameters");
  }
  const auto &parms = context_data->parms();
  parms_id_ = context_data->parms_id();
  poly_modulus_degree_ = parms.poly_modulus_degree();
  coeff_modulus_size_ = parms.coeff_modulus().size();
  data_.resize(util::mul_safe(size, poly_modulus_degree_, coeff_modulus_size_));
  size_ = size;
}

void Ciphertext::resize(std::size_t size)
{
  if ((size < SEAL_CIPHERTEXT_SIZE_MIN && size != 0) || size > SEAL_CIPHERTEXT_SIZE_MAX)
  {
    throw std::invalid_argument("invalid size");
  }
  data_.resize(util::mul_safe(size, poly_modulus_degree_, coeff_modulus_size_));
  size_ = size;
}

Ciphertext &Ciphertext::operator=(const Ciphertext &assign)
{
  if (this != &assign)
  {
    parms_id_ = assign.parms_id_;
    is_ntt_form_ = assign.is_ntt_form_;
    size_ = assign.size_;
    poly_modulus_degree_ = assign.poly_modulus_degree_;
    coeff_modulus_size_ = assign.coeff_modulus_size_;
    scale_ = assign.scale_;
    data_ = assign.data_;
  }
  return *this;
}

bool Ciphertext::is_transparent() const
{
  if (data_.size() == 0 || size_ < SEAL_CIPHERTEXT_SIZE_MIN)
  {
    return true;
  }
  // Only the words after the first polynomial are checked: a size-2 ciphertext whose second
  // polynomial is all zeros is transparent whatever its first polynomial holds.
  std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
  return std::all_of(
      data_.cbegin() + poly_uint64_count, data_.cend(), [](ct_coeff_type word) { return word == 0; });
}

bool Ciphertext::has_seed_marker() const noexcept
{
  std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
  // All four conditions are needed: exactly two polynomials, a polynomial long enough to hold the
  // marker word and the generator info, data of exactly that length, and the marker in the first
  // word of the second polynomial.
  return size_ == 2 && poly_uint64_count >= seeded_min_poly_uint64_count && data_.size() == 2 * poly_uint64_count &&
         data_[poly_uint64_count] == seed_marker;
}

std::streamoff Ciphertext::save_size(compr_mode_type compr_mode) const
{
  std::size_t data_size;
  // The seeded size counts the nested header and count word, one polynomial of words and the
  // generator info, matching what save_members writes.
  if (has_seed_marker())
  {
    std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
    data_size = util::add_safe(
        sizeof(Serialization::SEALHeader) + sizeof(std::uint64_t),
        util::mul_safe(poly_uint64_count, sizeof(std::uint64_t)),
        static_cast<std::size_t>(UniformRandomGeneratorInfo::SaveSize(compr_mode_type::none)));
  }
  else
  {
    data_size = static_cast<std::size_t>(data_.save_size(compr_mode_type::none));
  }
  // The fields are parms_id, the form byte, size, degree, prime count and scale, in that order, as
  // save_members writes them.
  std::size_t members_size = Serialization::ComprSizeEstimate(
      util::add_safe(
          sizeof(parms_id_type), sizeof(seal_byte), sizeof(std::uint64_t), sizeof(std::uint64_t),
          sizeof(std::uint64_t), sizeof(double), data_size),
      compr_mode);
  return static_cast<std::streamoff>(util::add_safe(sizeof(Serialization::SEALHeader), members_size));
}

// A ciphertext whose memory is wiped on release has its serialization
// buffers wiped as well.
std::streamoff Ciphertext::save(std::ostream &stream, compr_mode_type compr_mode) const
{
  // The uncompressed size goes in as the raw size; Serialization::Save applies compr_mode itself.
  return Serialization::Save(
      [this](std::ostream &out) { save_members(out); }, save_size(compr_mode_type::none), stream, compr_mode,
      data_.clears_on_release());
}

std::streamoff Ciphertext::save(seal_byte *out, std::size_t size, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &stream) { save_members(stream); }, save_size(compr_mode_type::none), out, size,
      compr_mode, data_.clears_on_release());
}

namespace {

/// The longest body a ciphertext of the context can have: its fields and
/// the words of the largest size at the key level.
std::uint64_t max_ciphertext_body_size(const SEALContext &context, std::size_t max_size)
{
  // The key level is taken as the largest, so the bound covers a ciphertext of any level; it is
  // passed to Serialization::Load as the size limit.
  const auto &key_parms = context.key_context_data()->parms();
  std::uint64_t words = util::mul_safe(
      static_cast<std::uint64_t>(max_size), static_cast<std::uint64_t>(key_parms.poly_modulus_degree()),
      static_cast<std::uint64_t>(key_parms.coeff_modulus().size()));
  return util::add_safe(
      std::uint64_t(sizeof(parms_id_type) + sizeof(seal_byte) + 3 * sizeof(std::uint64_t) + sizeof(double)),
      std::uint64_t(sizeof(Serialization::SEALHeader) + sizeof(std::uint64_t)),
      util::mul_safe(words, std::uint64_t(sizeof(std::uint64_t))));
}

void check_context_set(const SEALContext &context)
{
  if (!context.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
}

} // namespace

template <typename... Source>
std::streamoff Ciphertext::unsafe_load_from(const SEALContext &context, Source &&... source)
{
  check_context_set(context);
  // A fresh object on the same pool receives the data; this object changes only in the final swap,
  // so a throwing load leaves it as it was.
  Ciphertext new_data(pool());
  auto in_size = Serialization::Load(
      [&](std::istream &in, SEALVersion version) { new_data.load_members(context, in, version); },
      std::forward<Source>(source)..., new_data.data_.clears_on_release(),
      max_ciphertext_body_size(context, SEAL_CIPHERTEXT_SIZE_MAX));
  swap_with(new_data);
  return in_size;
}

std::streamoff Ciphertext::unsafe_load_key(const SEALContext &context, std::istream &stream, const char *key_error)
{
  check_context_set(context);
  Ciphertext new_data(pool());
  // key_error makes load_members also demand the key level, size 2 and NTT form.
  auto in_size = Serialization::Load(
      [&](std::istream &in, SEALVersion version) { new_data.load_members(context, in, version, key_error); },
      stream, new_data.data_.clears_on_release(), max_ciphertext_body_size(context, SEAL_CIPHERTEXT_SIZE_MAX));
  swap_with(new_data);
  return in_size;
}

std::streamoff Ciphertext::unsafe_load(const SEALContext &context, std::istream &stream)
{
  return unsafe_load_from(context, stream);
}

std::streamoff Ciphertext::unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size)
{
  return unsafe_load_from(context, in, size);
}

std::streamoff Ciphertext::load(const SEALContext &context, std::istream &stream)
{
  return load_if_valid(*this, Ciphertext(pool()), "ciphertext data is invalid", context, stream);
}

std::streamoff Ciphertext::load(const SEALContext &context, const seal_byte *in, std::size_t size)
{
  return load_if_valid(*this, Ciphertext(pool()), "ciphertext data is invalid", context, in, size);
}

void Ciphertext::save_members(std::ostream &stream) const
{
  // The form flag is written as a byte of 0 or 1 and the sizes as 64-bit words, independent of the
  // platform's size_t.
  std::uint8_t is_ntt_form_byte = is_ntt_form_ ? 1 : 0;
  std::uint64_t size64 = size_;
  std::uint64_t poly_modulus_degree64 = poly_modulus_degree_;
  std::uint64_t coeff_modulus_size64 = coeff_modulus_size_;
  stream.write(reinterpret_cast<const char *>(parms_id_.data()), sizeof(parms_id_type));
  stream.write(reinterpret_cast<const char *>(&is_ntt_form_byte), sizeof(is_ntt_form_byte));
  stream.write(reinterpret_cast<const char *>(&size64), sizeof(size64));
  stream.write(reinterpret_cast<const char *>(&poly_modulus_degree64), sizeof(poly_modulus_degree64));
  stream.write(reinterpret_cast<const char *>(&coeff_modulus_size64), sizeof(coeff_modulus_size64));
  stream.write(reinterpret_cast<const char *>(&scale_), sizeof(scale_));
  // The seeded form writes the first polynomial as a nested array, then the generator info stored
  // right after the marker word, re-serialized uncompressed.
  if (has_seed_marker())
  {
    std::size_t poly_uint64_count = poly_modulus_degree_ * coeff_modulus_size_;
    save_words(data_.cbegin(), poly_uint64_count, stream);
    UniformRandomGeneratorInfo info;
    info.load(
        reinterpret_cast<const seal_byte *>(data_.cbegin() + poly_uint64_count + 1),
        static_cast<std::size_t>(UniformRandomGeneratorInfo::SaveSize(compr_mode_type::none)));
    info.save(stream, compr_mode_type::none);
  }
  else
  {
    data_.save(stream, compr_mode_type::none);
  }
}

void Ciphertext::load_members(
    const SEALContext &context, std::istream &stream, SEALVersion version, const char *key_error)
{
  if (!context.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  // Fields are read into a fresh object so that nothing reaches this one before every check
  // passes.
  Ciphertext new_data(data_.pool());
  std::uint8_t is_ntt_form_byte = 0;
  std::uint64_t size64 = 0;
  std::uint64_t poly_modulus_degree64 = 0;
  std::uint64_t coeff_modulus_size64 = 0;
  stream.read(reinterpret_cast<char *>(new_data.parms_id_.data()), sizeof(parms_id_type));
  stream.read(reinterpret_cast<char *>(&is_ntt_form_byte), sizeof(is_ntt_form_byte));
  stream.read(reinterpret_cast<char *>(&size64), sizeof(size64));
  stream.read(reinterpret_cast<char *>(&poly_modulus_degree64), sizeof(poly_modulus_degree64));
  stream.read(reinterpret_cast<char *>(&coeff_modulus_size64), sizeof(coeff_modulus_size64));
  stream.read(reinterpret_cast<char *>(&new_data.scale_), sizeof(new_data.scale_));

  // Everything that sizes the data must agree with the context before the data is read.
  auto context_data = context.get_context_data(new_data.parms_id_);
  // The form flag is written as 0 or 1; any other byte is a damaged or forged stream.
  if (is_ntt_form_byte > 1 || !context_data ||
      poly_modulus_degree64 != context_data->parms().poly_modulus_degree() ||
      coeff_modulus_size64 != context_data->parms().coeff_modulus().size() ||
      (size64 != 0 && (size64 < SEAL_CIPHERTEXT_SIZE_MIN || size64 > SEAL_CIPHERTEXT_SIZE_MAX)) ||
      !util::is_scale_usable(new_data.scale_))
  {
    throw std::logic_error("ciphertext data is invalid");
  }
  // With key_error set, only a size-2 NTT-form ciphertext at the key level is accepted; anything
  // else throws the caller's message.
  if (key_error && (new_data.parms_id_ != context.key_parms_id() || size64 != 2 || !is_ntt_form_byte))
  {
    throw std::logic_error(key_error);
  }
  new_data.is_ntt_form_ = is_ntt_form_byte != 0;
  new_data.size_ = static_cast<std::size_t>(size64);
  new_data.poly_modulus_degree_ = static_cast<std::size_t>(poly_modulus_degree64);
  new_data.coeff_modulus_size_ = static_cast<std::size_t>(coeff_modulus_size64);
  std::size_t poly_uint64_count = new_data.poly_modulus_degree_ * new_data.coeff_modulus_size_;
  // Example: degree 4096 with 3 primes and size 2 gives 12,288 words per polynomial and 24,576 in
  // all.
  std::size_t total_uint64_count = util::mul_safe(new_data.size_, poly_uint64_count);

  Serialization::Load(
      [&](std::istream &in, SEALVersion nested_version) {
        new_data.data_.load_members(in, nested_version, total_uint64_count);
      },
      stream);

  // The seeded form holds only the first polynomial, then the seed of the second.
  if (new_data.size_ == 2 && poly_uint64_count && new_data.data_.size() == poly_uint64_count)
  {
    if (version.major == 3 && version.minor < 6)
    {
      throw std::logic_error("incompatible version");
    }
    UniformRandomGeneratorInfo info;
    info.load(stream);
    auto prng = info.make_prng();
    if (!prng)
    {
      throw std::logic_error("unsupported prng_type");
    }
    // Grows to the full size without zero-filling, since the second polynomial is overwritten at
    // once; in the example, words 12,288 to 24,575 are redrawn.
    new_data.data_.resize(total_uint64_count, false);
    sample_uniform(
        *prng, context_data->parms().coeff_modulus(), new_data.poly_modulus_degree_,
        new_data.data_.begin() + poly_uint64_count);
  }

  // The data length must now equal size times one polynomial, catching a nested array of any other
  // length.
  if (!is_buffer_valid(new_data))
  {
    throw std::logic_error("ciphertext data is invalid");
  }
  swap_with(new_data);
}

// Swaps every field without throwing, which lets a load commit all fields at once.
void Ciphertext::swap_with(Ciphertext &other) noexcept
{
  std::swap(parms_id_, other.parms_id_);
  std::swap(is_ntt_form_, other.is_ntt_form_);
  std::swap(size_, other.size_);
  std::swap(poly_modulus_degree_, other.poly_modulus_degree_);
  std::swap(coeff_modulus_size_, other.coeff_modulus_size_);
  std::swap(scale_, other.scale_);
  std::swap(data_, other.data_);
}

bool is_metadata_valid_for(const Ciphertext &in, const SEALContext &context, bool allow_pure_key_levels)
{
  if (!context.parameters_set())
  {
    return false;
  }
  auto context_data = context.get_context_data(in.parms_id());
  if (!context_data)
  {
    return false;
  }
  // Only the key level lies above the first data level, and it is a level of
  // its own exactly when the key level and the first data level differ.
  if (!allow_pure_key_levels && in.parms_id() == context.key_parms_id() &&
      context.key_parms_id() != context.first_parms_id())
  {
    return false;
  }
  const auto &parms = context_data->parms();
  if (in.poly_modulus_degree() != parms.poly_modulus_degree() ||
      in.coeff_modulus_size() != parms.coeff_modulus().size())
  {
    return false;
  }
  std::size_t size = in.size();
  return size == 0 || (size >= SEAL_CIPHERTEXT_SIZE_MIN && size <= SEAL_CIPHERTEXT_SIZE_MAX);
}

bool is_data_valid_for(const Ciphertext &in, const SEALContext &context)
{
  if (!is_metadata_valid_for(in, context))
  {
    return false;
  }
  std::size_t poly_modulus_degree = in.poly_modulus_degree();
  std::size_t coeff_modulus_size = in.coeff_modulus_size();
  // Data longer than size * degree * primes passes here; only shorter data fails.
  if (in.dyn_array().size() < in.size() * poly_modulus_degree * coeff_modulus_size)
  {
    return false;
  }
  const auto &coeff_modulus = context.get_context_data(in.parms_id())->parms().coeff_modulus();
  const Ciphertext::ct_coeff_type *data = in.data();
  // Walks the data polynomial by polynomial and, inside each, prime by prime; every block of
  // degree words must stay below its own prime. Example: with 3 primes, block 4 is the second
  // prime of the second polynomial.
  for (std::size_t poly = 0; poly < in.size(); poly++)
  {
    for (const auto &modulus : coeff_modulus)
    {
      std::uint64_t value = modulus.value();
      if (std::any_of(data, data + poly_modulus_degree, [value](std::uint64_t word) { return word >= value; }))
      {
        return false;
      }
      data += poly_modulus_degree;
    }
  }
  return true;
}

bool is_buffer_valid(const Ciphertext &in)
{
  // Unlike is_data_valid_for, the length must match exactly, so a longer array fails too.
  return in.dyn_array().size() == in.size() * in.poly_modulus_degree() * in.coeff_modulus_size();
}

} // namespace seal
