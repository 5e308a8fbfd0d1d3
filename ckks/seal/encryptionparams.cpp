/*
 * Validates each parameter against the scheme as it is set, and rehashes all of them into the
 * parms_id after every change. The set is saved or loaded as a scheme byte, the degree and the
 * prime count, then one Modulus record per prime and the plain modulus. Loading reads every field
 * into a scratch object and moves it into place only at the end, so a failed load leaves the
 * target unchanged.
 */
#include "seal/encryptionparams.h"

#include "seal/util/common.h"

#include <stdexcept>

namespace seal {

void EncryptionParameters::set_poly_modulus_degree(std::size_t poly_modulus_degree)
{
  // A scheme of none accepts only degree 0.
  if (scheme_ == scheme_type::none && poly_modulus_degree)
  {
    throw std::logic_error("poly_modulus_degree is not supported for this scheme");
  }
  poly_modulus_degree_ = poly_modulus_degree;
  compute_parms_id();
}

void EncryptionParameters::set_coeff_modulus(const std::vector<Modulus> &coeff_modulus)
{
  // A scheme of none accepts only an empty list. Any other scheme needs a prime count within the
  // SEAL_COEFF_MOD_COUNT_MIN to SEAL_COEFF_MOD_COUNT_MAX range.
  if (scheme_ == scheme_type::none)
  {
    if (!coeff_modulus.empty())
    {
      throw std::logic_error("coeff_modulus is not supported for this scheme");
    }
  }
  else if (coeff_modulus.size() > SEAL_COEFF_MOD_COUNT_MAX || coeff_modulus.size() < SEAL_COEFF_MOD_COUNT_MIN)
  {
    throw std::invalid_argument("coeff_modulus is invalid");
  }
  coeff_modulus_ = coeff_modulus;
  compute_parms_id();
}

void EncryptionParameters::set_plain_modulus(const Modulus &plain_modulus)
{
  // Only BFV may have a nonzero plain modulus; CKKS and none accept only zero.
  if (scheme_ != scheme_type::bfv && !plain_modulus.is_zero())
  {
    throw std::logic_error("plain_modulus is not supported for this scheme");
  }
  plain_modulus_ = plain_modulus;
  compute_parms_id();
}

void EncryptionParameters::compute_parms_id()
{
  std::size_t coeff_modulus_size = coeff_modulus_.size();
  // The hashed words are the scheme, the degree, each prime and the plain modulus, 3 + n words in
  // all. For example, CKKS with two primes hashes 5 words.
  std::vector<std::uint64_t> words;
  words.reserve(3 + coeff_modulus_size);
  words.push_back(static_cast<std::uint64_t>(scheme_));
  words.push_back(static_cast<std::uint64_t>(poly_modulus_degree_));
  for (const auto &modulus : coeff_modulus_)
  {
    words.push_back(modulus.value());
  }
  words.push_back(plain_modulus_.value());
  util::HashFunction::hash(words.data(), words.size(), parms_id_);
  // The zero block is reserved to mean no parameter set, so a set hashing to it is refused.
  if (parms_id_ == parms_id_zero)
  {
    throw std::logic_error("parms_id cannot be zero");
  }
}

std::streamoff EncryptionParameters::save_size(compr_mode_type compr_mode) const
{
  std::size_t coeff_modulus_size = coeff_modulus_.size();
  // One byte for the scheme and 8 bytes each for degree and count, then n + 1 uncompressed Modulus
  // records for the primes and the plain modulus.
  std::size_t members_size = Serialization::ComprSizeEstimate(
      util::add_safe(
          sizeof(scheme_type), sizeof(std::uint64_t), sizeof(std::uint64_t),
          util::mul_safe(
              coeff_modulus_size + 1, static_cast<std::size_t>(Modulus().save_size(compr_mode_type::none)))),
      compr_mode);
  return static_cast<std::streamoff>(util::add_safe(sizeof(Serialization::SEALHeader), members_size));
}

std::streamoff EncryptionParameters::save(std::ostream &stream, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &out) { save_members(out); }, save_size(compr_mode_type::none), stream, compr_mode);
}

std::streamoff EncryptionParameters::save(seal_byte *out, std::size_t size, compr_mode_type compr_mode) const
{
  return Serialization::Save(
      [this](std::ostream &stream) { save_members(stream); }, save_size(compr_mode_type::none), out, size,
      compr_mode);
}

namespace {

/// The longest body parameters can have: the scheme, the degree, the count
/// and the most primes the engine allows, then the plain modulus.
constexpr std::uint64_t max_parms_body_size =
    sizeof(std::uint8_t) + 2 * sizeof(std::uint64_t) +
    (SEAL_COEFF_MOD_COUNT_MAX + 1) * (sizeof(Serialization::SEALHeader) + sizeof(std::uint64_t));

} // namespace

std::streamoff EncryptionParameters::load(std::istream &stream)
{
  EncryptionParameters loaded;
  // false sits where DynArray passes clears_on_release(). max_parms_body_size bounds the body Load
  // will accept.
  auto in_size = Serialization::Load(
      [&loaded](std::istream &in, SEALVersion version) { loaded.load_members(in, version); }, stream, false,
      max_parms_body_size);
  *this = std::move(loaded);
  return in_size;
}

std::streamoff EncryptionParameters::load(const seal_byte *in, std::size_t size)
{
  EncryptionParameters loaded;
  auto in_size = Serialization::Load(
      [&loaded](std::istream &stream, SEALVersion version) { loaded.load_members(stream, version); }, in, size,
      false, max_parms_body_size);
  *this = std::move(loaded);
  return in_size;
}

void EncryptionParameters::save_members(std::ostream &stream) const
{
  // The scheme is narrowed to one byte, matching the uint8_t that load_members reads back.
  std::uint8_t scheme = static_cast<std::uint8_t>(scheme_);
  std::uint64_t poly_modulus_degree64 = static_cast<std::uint64_t>(poly_modulus_degree_);
  std::uint64_t coeff_modulus_size64 = static_cast<std::uint64_t>(coeff_modulus_.size());
  stream.write(reinterpret_cast<const char *>(&scheme), sizeof(scheme));
  stream.write(reinterpret_cast<const char *>(&poly_modulus_degree64), sizeof(poly_modulus_degree64));
  stream.write(reinterpret_cast<const char *>(&coeff_modulus_size64), sizeof(coeff_modulus_size64));
  for (const auto &modulus : coeff_modulus_)
  {
    modulus.save(stream, compr_mode_type::none);
  }
  plain_modulus_.save(stream, compr_mode_type::none);
}

void EncryptionParameters::load_members(std::istream &stream, SEAL_MAYBE_UNUSED SEALVersion version)
{
  std::uint8_t scheme;
  stream.read(reinterpret_cast<char *>(&scheme), sizeof(scheme));
  // The uint8_t constructor throws on any byte other than the three known schemes.
  EncryptionParameters parms(scheme);

  std::uint64_t poly_modulus_degree64 = 0;
  stream.read(reinterpret_cast<char *>(&poly_modulus_degree64), sizeof(poly_modulus_degree64));
  if (poly_modulus_degree64 > SEAL_POLY_MOD_DEGREE_MAX)
  {
    throw std::logic_error("poly_modulus_degree is invalid");
  }

  std::uint64_t coeff_modulus_size64 = 0;
  stream.read(reinterpret_cast<char *>(&coeff_modulus_size64), sizeof(coeff_modulus_size64));
  // Checked before the vector below is sized, so a forged count cannot force a large allocation.
  if (coeff_modulus_size64 > SEAL_COEFF_MOD_COUNT_MAX)
  {
    throw std::logic_error("coeff_modulus is invalid");
  }

  std::vector<Modulus> coeff_modulus(static_cast<std::size_t>(coeff_modulus_size64));
  for (auto &modulus : coeff_modulus)
  {
    modulus.load(stream);
  }
  Modulus plain_modulus;
  plain_modulus.load(stream);

  // The setters run only after every field is read, and in this order, so each value is validated
  // against the loaded scheme and the parms_id is recomputed. The result is moved into *this only
  // if all of them pass.
  parms.set_poly_modulus_degree(static_cast<std::size_t>(poly_modulus_degree64));
  parms.set_coeff_modulus(coeff_modulus);
  parms.set_plain_modulus(plain_modulus);
  *this = std::move(parms);
}

} // namespace seal
