/*
 * Modular arithmetic on polynomial coefficient arrays. Add, subtract, negate, scalar product and
 * pointwise product forward to the element-wise kernels for one modulus, and the RNS overloads
 * repeat those calls block by block. Two inline Barrett routines reduce a 128-bit value using a
 * modulus's precomputed two-word constant. A range check confirms that every block holds canonical
 * residues before the kernels use them.
 */
#pragma once

#include "seal/modulus.h"
#include "seal/util/elementwise.h"
#include "seal/util/uintarithsmallmod.h"

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

// Coefficient-wise arithmetic on polynomials (or NTT-form value vectors) of
// `coeff_count` canonical residues. The RNS forms walk `coeff_modulus_size`
// consecutive blocks, block j reduced modulo modulus[j]. Results may alias
// operands.

/// (x * y) mod q for x, y < q < 2^61, with q's Barrett constants at hand.
SEAL_NODISCARD inline std::uint64_t barrett_multiply(
  std::uint64_t x, std::uint64_t y, std::uint64_t q, std::uint64_t ratio0, std::uint64_t ratio1) noexcept
{
  // The full product is split into 64-bit halves so it can be multiplied piecewise by the two-word
  // constant ratio1:ratio0.
  unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
  std::uint64_t lo = static_cast<std::uint64_t>(product);
  std::uint64_t hi = static_cast<std::uint64_t>(product >> 64);
  // floor(product * floor(2^128 / q) / 2^128), up to the one correction below.
  std::uint64_t carry = static_cast<std::uint64_t>((static_cast<unsigned __int128>(lo) * ratio0) >> 64);
  unsigned __int128 lo_hi = static_cast<unsigned __int128>(lo) * ratio1;
  unsigned __int128 hi_lo = static_cast<unsigned __int128>(hi) * ratio0;
  // Adds up the three contributions that land at bit 64 of the wide product; the high word of this
  // sum is the carry into the quotient word.
  unsigned __int128 middle = static_cast<unsigned __int128>(carry) + static_cast<std::uint64_t>(lo_hi) +
                             static_cast<std::uint64_t>(hi_lo);
  // Only the low word of hi * ratio1 is kept, since the quotient estimate fits in 64 bits when q
  // is below 2^61.
  std::uint64_t quotient = hi * ratio1 + static_cast<std::uint64_t>(lo_hi >> 64) +
                           static_cast<std::uint64_t>(hi_lo >> 64) + static_cast<std::uint64_t>(middle >> 64);
  // Computed modulo 2^64, which is still exact because the true remainder lies in [0, 2q) and 2q <
  // 2^64.
  std::uint64_t result = lo - quotient * q;
  return result >= q ? result - q : result;
}

/// A 128-bit value reduced modulo q (Barrett).
SEAL_NODISCARD inline std::uint64_t barrett_reduce_u128(
  unsigned __int128 value, std::uint64_t q, std::uint64_t ratio0, std::uint64_t ratio1) noexcept
{
  // Same Barrett steps as barrett_multiply, applied to a 128-bit value that is already formed
  // instead of to a product.
  std::uint64_t lo = static_cast<std::uint64_t>(value);
  std::uint64_t hi = static_cast<std::uint64_t>(value >> 64);
  std::uint64_t carry = static_cast<std::uint64_t>((static_cast<unsigned __int128>(lo) * ratio0) >> 64);
  unsigned __int128 lo_hi = static_cast<unsigned __int128>(lo) * ratio1;
  unsigned __int128 hi_lo = static_cast<unsigned __int128>(hi) * ratio0;
  unsigned __int128 middle = static_cast<unsigned __int128>(carry) + static_cast<std::uint64_t>(lo_hi) +
                             static_cast<std::uint64_t>(hi_lo);
  std::uint64_t quotient = hi * ratio1 + static_cast<std::uint64_t>(lo_hi >> 64) +
                           static_cast<std::uint64_t>(hi_lo >> 64) + static_cast<std::uint64_t>(middle >> 64);
  std::uint64_t result = lo - quotient * q;
  return result >= q ? result - q : result;
}

inline void add_poly_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_count, const Modulus &modulus,
  std::uint64_t *result) noexcept
{
  add_mod_kernel(operand1, operand2, coeff_count, modulus, result);
}

inline void sub_poly_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_count, const Modulus &modulus,
  std::uint64_t *result) noexcept
{
  sub_mod_kernel(operand1, operand2, coeff_count, modulus, result);
}

inline void negate_poly_coeffmod(
  const std::uint64_t *operand, std::size_t coeff_count, const Modulus &modulus, std::uint64_t *result) noexcept
{
  negate_mod_kernel(operand, coeff_count, modulus, result);
}

/// result = operand * scalar for a scalar already below the modulus.
inline void multiply_poly_scalar_coeffmod(
  const std::uint64_t *operand, std::size_t coeff_count, MultiplyUIntModOperand scalar, const Modulus &modulus,
  std::uint64_t *result) noexcept
{
  multiply_scalar_mod_kernel(operand, coeff_count, scalar, modulus, result);
}

inline void multiply_poly_scalar_coeffmod(
  const std::uint64_t *operand, std::size_t coeff_count, std::uint64_t scalar, const Modulus &modulus,
  std::uint64_t *result)
{
  MultiplyUIntModOperand factor;
  // The scalar is reduced first because MultiplyUIntModOperand expects a value below the modulus;
  // for example, scalar 20 mod 17 becomes 3.
  factor.set(barrett_reduce_64(scalar, modulus), modulus);
  multiply_poly_scalar_coeffmod(operand, coeff_count, factor, modulus, result);
}

/// Any 64-bit words reduced modulo the modulus: a product by one, which the
/// element-wise kernels reduce fully from any word.
inline void modulo_poly_coeffs(
  const std::uint64_t *poly, std::size_t coeff_count, const Modulus &modulus, std::uint64_t *result)
{
  // Multiplying by 1 turns the product kernel into a plain reduction; for example, word 40 modulo
  // 17 becomes 6.
  multiply_poly_scalar_coeffmod(poly, coeff_count, std::uint64_t(1), modulus, result);
}

/// Pointwise product, the polynomial product in NTT form.
inline void dyadic_product_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_count, const Modulus &modulus,
  std::uint64_t *result) noexcept
{
  multiply_mod_kernel(operand1, operand2, coeff_count, modulus, result);
}

/// result += operand1 * operand2 pointwise (result canonical too).
inline void dyadic_product_accumulate_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_count, const Modulus &modulus,
  std::uint64_t *result) noexcept
{
  // result is passed both as the addend and as the destination, so the sum accumulates in place.
  multiply_add_mod_kernel(operand1, operand2, result, coeff_count, modulus, result);
}

inline void add_poly_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_modulus_size,
  std::size_t coeff_count, const Modulus *modulus, std::uint64_t *result) noexcept
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    // Block j starts at j * coeff_count; with coeff_count 4, the second modulus covers words 4
    // through 7.
    std::size_t offset = j * coeff_count;
    add_poly_coeffmod(operand1 + offset, operand2 + offset, coeff_count, modulus[j], result + offset);
  }
}

inline void sub_poly_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_modulus_size,
  std::size_t coeff_count, const Modulus *modulus, std::uint64_t *result) noexcept
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    std::size_t offset = j * coeff_count;
    sub_poly_coeffmod(operand1 + offset, operand2 + offset, coeff_count, modulus[j], result + offset);
  }
}

inline void negate_poly_coeffmod(
  const std::uint64_t *operand, std::size_t coeff_modulus_size, std::size_t coeff_count, const Modulus *modulus,
  std::uint64_t *result) noexcept
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    std::size_t offset = j * coeff_count;
    negate_poly_coeffmod(operand + offset, coeff_count, modulus[j], result + offset);
  }
}

inline void dyadic_product_coeffmod(
  const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t coeff_modulus_size,
  std::size_t coeff_count, const Modulus *modulus, std::uint64_t *result) noexcept
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    std::size_t offset = j * coeff_count;
    dyadic_product_coeffmod(operand1 + offset, operand2 + offset, coeff_count, modulus[j], result + offset);
  }
}

/// True when every word of every block is below the block's modulus.
SEAL_NODISCARD inline bool are_poly_coefficients_less_than(
  const std::uint64_t *operand, std::size_t coeff_modulus_size, std::size_t coeff_count,
  const Modulus *modulus) noexcept
{
  for (std::size_t j = 0; j < coeff_modulus_size; j++) {
    const std::uint64_t q = modulus[j].value();
    const std::uint64_t *block = operand + j * coeff_count;
    // Comparison results are ORed over the whole block with no early exit, and only the combined
    // flag is tested.
    std::uint64_t any_large = 0;
    for (std::size_t i = 0; i < coeff_count; i++) {
      any_large |= static_cast<std::uint64_t>(block[i] >= q);
    }
    if (any_large) {
      return false;
    }
  }
  return true;
}

} // namespace util
} // namespace seal
