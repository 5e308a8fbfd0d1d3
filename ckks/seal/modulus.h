#pragma once

#include "seal/serialization.h"
#include "seal/util/defines.h"
#include "seal/util/hestdparms.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <ostream>
#include <vector>

namespace seal {

/// Security levels of the HomomorphicEncryption.org standard (classical).
enum class sec_level_type : int
{
  none = 0,
  tc128 = 128,
  tc192 = 192,
  tc256 = 256
};

/// An integer modulus of at most 61 bits with its Barrett constants
/// (floor(2^128 / value) in const_ratio()[0..1], 2^128 mod value in [2]).
class Modulus
{
public:
  /// Throws std::invalid_argument for 1 or values of 62 bits or more.
  Modulus(std::uint64_t value = 0)
  {
    set_value(value);
  }

  Modulus(const Modulus &copy) = default;

  Modulus(Modulus &&source) = default;

  Modulus &operator=(const Modulus &assign) = default;

  Modulus &operator=(Modulus &&assign) = default;

  Modulus &operator=(std::uint64_t value)
  {
    set_value(value);
    return *this;
  }

  SEAL_NODISCARD int bit_count() const noexcept
  {
    return bit_count_;
  }

  SEAL_NODISCARD std::size_t uint64_count() const noexcept
  {
    return uint64_count_;
  }

  SEAL_NODISCARD const std::uint64_t *data() const noexcept
  {
    return &value_;
  }

  SEAL_NODISCARD std::uint64_t value() const noexcept
  {
    return value_;
  }

  SEAL_NODISCARD const std::array<std::uint64_t, 3> &const_ratio() const noexcept
  {
    return const_ratio_;
  }

  SEAL_NODISCARD bool is_zero() const noexcept
  {
    return value_ == 0;
  }

  SEAL_NODISCARD bool is_prime() const noexcept
  {
    return is_prime_;
  }

  SEAL_NODISCARD bool operator==(const Modulus &compare) const noexcept
  {
    return value_ == compare.value_;
  }

  SEAL_NODISCARD bool operator==(std::uint64_t compare) const noexcept
  {
    return value_ == compare;
  }

  SEAL_NODISCARD bool operator!=(const Modulus &compare) const noexcept
  {
    return value_ != compare.value_;
  }

  SEAL_NODISCARD bool operator!=(std::uint64_t compare) const noexcept
  {
    return value_ != compare;
  }

  SEAL_NODISCARD bool operator<(const Modulus &compare) const noexcept
  {
    return value_ < compare.value_;
  }

  SEAL_NODISCARD bool operator<(std::uint64_t compare) const noexcept
  {
    return value_ < compare;
  }

  SEAL_NODISCARD bool operator<=(const Modulus &compare) const noexcept
  {
    return value_ <= compare.value_;
  }

  SEAL_NODISCARD bool operator<=(std::uint64_t compare) const noexcept
  {
    return value_ <= compare;
  }

  SEAL_NODISCARD bool operator>(const Modulus &compare) const noexcept
  {
    return value_ > compare.value_;
  }

  SEAL_NODISCARD bool operator>(std::uint64_t compare) const noexcept
  {
    return value_ > compare;
  }

  SEAL_NODISCARD bool operator>=(const Modulus &compare) const noexcept
  {
    return value_ >= compare.value_;
  }

  SEAL_NODISCARD bool operator>=(std::uint64_t compare) const noexcept
  {
    return value_ >= compare;
  }

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const;

  std::streamoff load(std::istream &stream);

  std::streamoff load(const seal_byte *in, std::size_t size);

  /// value mod this modulus; std::logic_error for a zero modulus.
  SEAL_NODISCARD std::uint64_t reduce(std::uint64_t value) const;

private:
  void set_value(std::uint64_t value);

  void save_members(std::ostream &stream) const;

  void load_members(std::istream &stream, SEALVersion version);

  std::uint64_t value_ = 0;

  std::array<std::uint64_t, 3> const_ratio_{{0, 0, 0}};

  std::size_t uint64_count_ = 0;

  int bit_count_ = 0;

  bool is_prime_ = false;
};

/// Coefficient-modulus helpers: the security bound and the prime search.
class CoeffModulus
{
public:
  CoeffModulus() = delete;

  /// Largest total bit count of the coefficient modulus that keeps
  /// poly_modulus_degree at sec_level; INT_MAX for sec_level_type::none.
  SEAL_NODISCARD static constexpr int MaxBitCount(
      std::size_t poly_modulus_degree, sec_level_type sec_level = sec_level_type::tc128) noexcept
  {
    switch (sec_level)
    {
    case sec_level_type::tc128:
      return util::SEAL_HE_STD_PARMS_128_TC(poly_modulus_degree);
    case sec_level_type::tc192:
      return util::SEAL_HE_STD_PARMS_192_TC(poly_modulus_degree);
    case sec_level_type::tc256:
      return util::SEAL_HE_STD_PARMS_256_TC(poly_modulus_degree);
    case sec_level_type::none:
      return INT_MAX;
    }
    return 0;
  }

  /// Primes congruent to 1 mod 2 * poly_modulus_degree with the given bit
  /// sizes: for each size the largest such primes, handed out in ascending
  /// order from left to right.
  SEAL_NODISCARD static std::vector<Modulus> Create(std::size_t poly_modulus_degree, std::vector<int> bit_sizes);
};

} // namespace seal
