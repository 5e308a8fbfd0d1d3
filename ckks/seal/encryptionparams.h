/*
 * Defines the scheme tag, the parms_id type that names a parameter set, the parameter class, and a
 * std::hash over parms_id so that ids can key unordered containers. Constructors and the three
 * parameter setters keep parms_id_ equal to the hash of the current fields, and equality compares
 * only that id.
 */
#pragma once

#include "seal/memorymanager.h"
#include "seal/modulus.h"
#include "seal/randomgen.h"
#include "seal/serialization.h"
#include "seal/util/defines.h"
#include "seal/util/hash.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

namespace seal {

// The underlying byte is what save_members writes and what is_valid_scheme accepts: 0, 1 or 2.
enum class scheme_type : std::uint8_t
{
  none = 0x0,
  bfv = 0x1,
  ckks = 0x2
};

/// The identity of one parameter set: the BLAKE2b hash of its words.
using parms_id_type = util::HashFunction::hash_block_type;

/// Reserved: no parameter set (and, on a plaintext, coefficient form).
static constexpr parms_id_type parms_id_zero = util::HashFunction::hash_zero_block;

/// Scheme, ring degree, coefficient primes, plain modulus and the random
/// generator factory. Every setter recomputes the parms_id.
class EncryptionParameters
{
  // Gets access to the private parms_id accessor.
  friend class SEALContext;

public:
  // Hashes at once, so even a default object either has a nonzero parms_id or throws.
  EncryptionParameters(scheme_type scheme = scheme_type::none) : scheme_(scheme)
  {
    compute_parms_id();
  }

  /// std::invalid_argument "unsupported scheme" for unknown values.
  EncryptionParameters(std::uint8_t scheme)
  {
    if (!is_valid_scheme(scheme))
    {
      throw std::invalid_argument("unsupported scheme");
    }
    scheme_ = static_cast<scheme_type>(scheme);
    compute_parms_id();
  }

  EncryptionParameters(const EncryptionParameters &copy) = default;

  EncryptionParameters &operator=(const EncryptionParameters &assign) = default;

  EncryptionParameters(EncryptionParameters &&source) = default;

  EncryptionParameters &operator=(EncryptionParameters &&assign) = default;

  void set_poly_modulus_degree(std::size_t poly_modulus_degree);

  void set_coeff_modulus(const std::vector<Modulus> &coeff_modulus);

  void set_plain_modulus(const Modulus &plain_modulus);

  void set_plain_modulus(std::uint64_t plain_modulus)
  {
    set_plain_modulus(Modulus(plain_modulus));
  }

  /// Does not change the parms_id.
  void set_random_generator(std::shared_ptr<UniformRandomGeneratorFactory> random_generator) noexcept
  {
    random_generator_ = std::move(random_generator);
  }

  SEAL_NODISCARD scheme_type scheme() const noexcept
  {
    return scheme_;
  }

  SEAL_NODISCARD std::size_t poly_modulus_degree() const noexcept
  {
    return poly_modulus_degree_;
  }

  SEAL_NODISCARD const std::vector<Modulus> &coeff_modulus() const noexcept
  {
    return coeff_modulus_;
  }

  SEAL_NODISCARD const Modulus &plain_modulus() const noexcept
  {
    return plain_modulus_;
  }

  SEAL_NODISCARD std::shared_ptr<UniformRandomGeneratorFactory> random_generator() const noexcept
  {
    return random_generator_;
  }

  // Compares only the parms_id hashes, so the random generator is ignored.
  SEAL_NODISCARD bool operator==(const EncryptionParameters &other) const noexcept
  {
    return parms_id_ == other.parms_id_;
  }

  SEAL_NODISCARD bool operator!=(const EncryptionParameters &other) const noexcept
  {
    return parms_id_ != other.parms_id_;
  }

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  /// Replaces these parameters with the loaded ones; unchanged on failure.
  std::streamoff load(std::istream &stream);

  std::streamoff load(const seal_byte *in, std::size_t size);

private:
  // Accepts exactly 0, 1 and 2.
  SEAL_NODISCARD static bool is_valid_scheme(std::uint8_t scheme) noexcept
  {
    return scheme == static_cast<std::uint8_t>(scheme_type::none) ||
           scheme == static_cast<std::uint8_t>(scheme_type::bfv) ||
           scheme == static_cast<std::uint8_t>(scheme_type::ckks);
  }

  void compute_parms_id();

  SEAL_NODISCARD const parms_id_type &parms_id() const noexcept
  {
    return parms_id_;
  }

  void save_members(std::ostream &stream) const;

  void load_members(std::istream &stream, SEALVersion version);

  scheme_type scheme_ = scheme_type::none;

  std::size_t poly_modulus_degree_ = 0;

  std::vector<Modulus> coeff_modulus_{};

  std::shared_ptr<UniformRandomGeneratorFactory> random_generator_{ nullptr };

  // Zero unless set, and only BFV may set it nonzero.
  Modulus plain_modulus_{};

  // Recomputed by the constructors and the three parameter setters. The random generator is not
  // hashed.
  parms_id_type parms_id_ = parms_id_zero;
};

} // namespace seal

namespace std {

template <>
struct hash<seal::parms_id_type>
{
  // Folds the four words as (((17*31 + w0)*31 + w1)*31 + w2)*31 + w3, starting from 527, in
  // unsigned 64-bit arithmetic that wraps. The cast to size_t drops the high bits on a 32-bit
  // target.
  std::size_t operator()(const seal::parms_id_type &parms_id) const noexcept
  {
    std::uint64_t result = 17;
    result = 31 * result + parms_id[0];
    result = 31 * result + parms_id[1];
    result = 31 * result + parms_id[2];
    result = 31 * result + parms_id[3];
    return static_cast<std::size_t>(result);
  }
};

} // namespace std
