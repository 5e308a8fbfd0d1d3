/*
 * Plaintext holds coefficients in data_ together with a parms_id, a coefficient count and a scale,
 * and equality ignores trailing zero coefficients. Saving writes the parms_id, the count and the
 * scale, then the inner array with its own nested header, and wipes buffers when the array clears
 * on release. Loading builds a plaintext in the same pool and checks the scale and metadata
 * against the context before reading any coefficients, with the count as the array bound. It then
 * checks the array length and only then swaps the result in. The free functions check metadata,
 * residues and buffer length: an NTT-form plaintext needs N times the level's prime count words,
 * each below its prime, and any other plaintext at most N coefficients below the plain modulus.
 */
#include "seal/plaintext.h"

#include "seal/util/common.h"
#include "seal/valcheck.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace seal {

bool Plaintext::operator==(const Plaintext &compare) const
{
  // Scales are compared as exact doubles.
  if (parms_id_ != compare.parms_id_ || scale_ != compare.scale_)
  {
    return false;
  }
  // Trailing zero coefficients carry no meaning.
  std::size_t common = std::min(coeff_count_, compare.coeff_count_);
  auto is_zero = [](pt_coeff_type c) { return c == 0; };
  // Example: {1, 2} with count 2 equals {1, 2, 0} with count 3, since the common two match and the
  // extra coefficient is zero.
  return std::equal(data_.cbegin(), data_.cbegin() + common, compare.data_.cbegin()) &&
         std::all_of(data_.cbegin() + common, data_.cbegin() + coeff_count_, is_zero) &&
         std::all_of(compare.data_.cbegin() + common, compare.data_.cbegin() + compare.coeff_count_, is_zero);
}

std::size_t Plaintext::significant_coeff_count() const
{
  // Scans down from the top coefficient: {5, 0, 3, 0} gives 3, and an all-zero or empty plaintext
  // gives 0.
  for (std::size_t i = coeff_count_; i > 0; i--)
  {
    if (data_[i - 1])
    {
      return i;
    }
  }
  return 0;
}

std::size_t Plaintext::nonzero_coeff_count() const
{
  // Only the first coeff_count_ entries are counted, even if the array holds more.
  return static_cast<std::size_t>(
      std::count_if(data_.cbegin(), data_.cbegin() + coeff_count_, [](pt_coeff_type c) { return c != 0; }));
}

Plaintext &Plaintext::operator=(const Plaintext &assign)
{
  if (this != &assign)
  {
    parms_id_ = assign.parms_id_;
    coeff_count_ = assign.coeff_count_;
    scale_ = assign.scale_;
    data_ = assign.data_;
  }
  return *this;
}

// Becomes a constant polynomial with one coefficient and a zero parms_id; scale_ is left as it
// was.
Plaintext &Plaintext::operator=(pt_coeff_type const_coeff)
{
  data_.resize(1);
  data_[0] = const_coeff;
  coeff_count_ = 1;
  parms_id_ = parms_id_zero;
  return *this;
}

std::streamoff Plaintext::save_size(compr_mode_type compr_mode) const
{
  // The body is the parms_id, the count word and the scale plus the array's uncompressed size.
  // Compression is estimated over that body and the outer header is added afterwards.
  std::size_t members_size = Serialization::ComprSizeEstimate(
      util::add_safe(
          sizeof(parms_id_type), sizeof(std::uint64_t), sizeof(double),
          static_cast<std::size_t>(data_.save_size(compr_mode_type::none))),
      compr_mode);
  return static_cast<std::streamoff>(util::add_safe(sizeof(Serialization::SEALHeader), members_size));
}

namespace {

/// The longest body a plaintext (or secret key) of the context can have:
/// its fields and one word per coefficient of the key level.
std::uint64_t max_plaintext_body_size(const SEALContext &context)
{
  // The key level has the most primes, so this bound covers any NTT-form plaintext and a secret
  // key.
  const auto &key_parms = context.key_context_data()->parms();
  std::uint64_t words = util::mul_safe(
      static_cast<std::uint64_t>(key_parms.poly_modulus_degree()),
      static_cast<std::uint64_t>(key_parms.coeff_modulus().size()));
  // Example: N = 4096 with 3 primes gives 12288 words, or 98304 bytes, plus the fixed fields and
  // the nested array's header and size word.
  return util::add_safe(
      std::uint64_t(sizeof(parms_id_type) + sizeof(std::uint64_t) + sizeof(double)),
      std::uint64_t(sizeof(Serialization::SEALHeader) + sizeof(std::uint64_t)),
      util::mul_safe(words, std::uint64_t(sizeof(std::uint64_t))));
}

} // namespace

// A plaintext whose memory is wiped on release (a secret key) has every
// serialization buffer wiped as well.
std::streamoff Plaintext::save(std::ostream &stream, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &out) { save_members(out); }, save_size(compr_mode_type::none), stream, compr_mode,
      data_.clears_on_release());
}

std::streamoff Plaintext::save(seal_byte *out, std::size_t size, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &stream) { save_members(stream); }, save_size(compr_mode_type::none), out, size,
      compr_mode, data_.clears_on_release());
}

template <typename... Source>
std::streamoff Plaintext::unsafe_load_from(const SEALContext &context, Source &&... source)
{
  if (!context.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  // Created in the same pool so that clears_on_release matches, and passing that flag to Load
  // wipes the read buffers when this plaintext does.
  Plaintext new_data(pool());
  auto in_size = Serialization::Load(
      [&](std::istream &in, SEALVersion version) { new_data.load_members(context, in, version); },
      std::forward<Source>(source)..., new_data.data_.clears_on_release(), max_plaintext_body_size(context));
  // Reached only after a complete load, so a throw leaves this object unchanged.
  swap_with(new_data);
  return in_size;
}

std::streamoff Plaintext::unsafe_load(const SEALContext &context, std::istream &stream)
{
  return unsafe_load_from(context, stream);
}

std::streamoff Plaintext::unsafe_load(const SEALContext &context, const seal_byte *in, std::size_t size)
{
  return unsafe_load_from(context, in, size);
}

std::streamoff Plaintext::load(const SEALContext &context, std::istream &stream)
{
  // load_if_valid receives a scratch plaintext in the same pool, so the wiping behaviour carries
  // over.
  return load_if_valid(*this, Plaintext(pool()), "Plaintext data is invalid", context, stream);
}

std::streamoff Plaintext::load(const SEALContext &context, const seal_byte *in, std::size_t size)
{
  return load_if_valid(*this, Plaintext(pool()), "Plaintext data is invalid", context, in, size);
}

void Plaintext::save_members(std::ostream &stream) const
{
  // Field order must match load_members exactly.
  std::uint64_t coeff_count64 = static_cast<std::uint64_t>(coeff_count_);
  stream.write(reinterpret_cast<const char *>(parms_id_.data()), sizeof(parms_id_type));
  stream.write(reinterpret_cast<const char *>(&coeff_count64), sizeof(std::uint64_t));
  stream.write(reinterpret_cast<const char *>(&scale_), sizeof(double));
  data_.save(stream, compr_mode_type::none);
}

void Plaintext::load_members(const SEALContext &context, std::istream &stream, SEALVersion version)
{
  if (!context.parameters_set())
  {
    throw std::invalid_argument("encryption parameters are not set correctly");
  }
  Plaintext new_data(data_.pool());
  std::uint64_t coeff_count64 = 0;
  // Fields are read into a local plaintext, so nothing in *this changes until the final swap.
  stream.read(reinterpret_cast<char *>(new_data.parms_id_.data()), sizeof(parms_id_type));
  stream.read(reinterpret_cast<char *>(&coeff_count64), sizeof(std::uint64_t));
  stream.read(reinterpret_cast<char *>(&new_data.scale_), sizeof(double));
  new_data.coeff_count_ = static_cast<std::size_t>(coeff_count64);

  // The counts are checked against the context before the data is read.
  if (!util::is_scale_usable(new_data.scale_) || !is_metadata_valid_for(new_data, context, true))
  {
    throw std::logic_error("plaintext data is invalid");
  }
  // The inner array load may read at most this many elements, and the count was already checked
  // against the context.
  std::size_t bound = new_data.coeff_count_;
  // The array carries its own nested header, read by a second Serialization::Load from the same
  // stream.
  Serialization::Load(
      [&](std::istream &in, SEALVersion nested_version) {
        new_data.data_.load_members(in, nested_version, bound);
      },
      stream);
  (void)version;
  // The array must hold exactly coeff_count_ elements, so a shorter array in the file is refused
  // here.
  if (!is_buffer_valid(new_data))
  {
    throw std::logic_error("plaintext data is invalid");
  }
  swap_with(new_data);
}

void Plaintext::swap_with(Plaintext &other) noexcept
{
  std::swap(parms_id_, other.parms_id_);
  std::swap(coeff_count_, other.coeff_count_);
  std::swap(scale_, other.scale_);
  std::swap(data_, other.data_);
}

bool is_metadata_valid_for(const Plaintext &in, const SEALContext &context, bool allow_pure_key_levels)
{
  if (!context.parameters_set())
  {
    return false;
  }
  // load_members passes allow_pure_key_levels as true, so an NTT-form plaintext at the key level,
  // such as a secret key, can load.
  if (in.is_ntt_form())
  {
    auto context_data = context.get_context_data(in.parms_id());
    if (!context_data)
    {
      return false;
    }
    // Only the key level lies above the first data level (see the ciphertext's check).
    if (!allow_pure_key_levels && in.parms_id() == context.key_parms_id() &&
        context.key_parms_id() != context.first_parms_id())
    {
      return false;
    }
    std::size_t poly_modulus_degree = context_data->parms().poly_modulus_degree();
    std::size_t coeff_modulus_size = context_data->parms().coeff_modulus().size();
    // product_fits_in guards the multiplication. Example: N = 4096 at a level with 2 primes
    // requires exactly 8192 coefficients.
    return util::product_fits_in(poly_modulus_degree, coeff_modulus_size) &&
           in.coeff_count() == poly_modulus_degree * coeff_modulus_size;
  }
  return in.coeff_count() <= context.first_context_data()->parms().poly_modulus_degree();
}

bool is_data_valid_for(const Plaintext &in, const SEALContext &context)
{
  // Metadata is checked first so that the context lookup below cannot fail, and the array must
  // hold at least coeff_count words.
  if (!is_metadata_valid_for(in, context) || in.dyn_array().size() < in.coeff_count())
  {
    return false;
  }
  const Plaintext::pt_coeff_type *data = in.data();
  if (in.is_ntt_form())
  {
    auto context_data = context.get_context_data(in.parms_id());
    const auto &coeff_modulus = context_data->parms().coeff_modulus();
    std::size_t poly_modulus_degree = context_data->parms().poly_modulus_degree();
    // Residues are stored prime by prime, N words each. With primes q0 and q1, words [0, N) must
    // be below q0 and words [N, 2N) below q1.
    for (const auto &modulus : coeff_modulus)
    {
      std::uint64_t value = modulus.value();
      if (std::any_of(data, data + poly_modulus_degree, [value](std::uint64_t word) { return word >= value; }))
      {
        return false;
      }
      data += poly_modulus_degree;
    }
    return true;
  }
  // Each coefficient outside NTT form must be below the plain modulus of the first data level.
  std::uint64_t plain_modulus = context.first_context_data()->parms().plain_modulus().value();
  return std::all_of(
      data, data + in.coeff_count(), [plain_modulus](std::uint64_t word) { return word < plain_modulus; });
}

bool is_buffer_valid(const Plaintext &in)
{
  // Requires exact equality, so loaded count and array length agree.
  return in.coeff_count() == in.dyn_array().size();
}

} // namespace seal
