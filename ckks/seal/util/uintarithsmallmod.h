/*
 * Modular arithmetic on single 64-bit words for a Modulus; everything is inline except the four
 * functions declared at the end. Add, subtract, negate, increment, decrement and halve keep
 * canonical inputs canonical with at most one correction. Full products are widened to 128 bits
 * and reduced by barrett_reduce_128, which reads the two-word precomputed ratio of the Modulus;
 * barrett_reduce_64 uses only the high word of that ratio. For a multiplicand that is reused many
 * times, MultiplyUIntModOperand caches a Shoup quotient once, through set or set_quotient. The
 * Shoup multiply overloads need that quotient to belong to the modulus passed with it.
 */
#pragma once

#include "seal/modulus.h"
#include "seal/util/common.h"
#include "seal/util/defines.h"
#include "seal/util/uintarith.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace seal {
namespace util {

// Operands are canonical residues in [0, modulus) unless a function says otherwise.

SEAL_NODISCARD inline std::uint64_t increment_uint_mod(std::uint64_t operand, const Modulus &modulus) noexcept
{
  // Because operand is below the modulus, operand + 1 is at most the modulus. The mask is all ones
  // only when the sum has reached the modulus: with modulus 7, operand 6 becomes 7, and 7 - 7
  // gives 0.
  operand++;
  return operand - (modulus.value() & static_cast<std::uint64_t>(-static_cast<std::int64_t>(operand >= modulus.value())));
}

SEAL_NODISCARD inline std::uint64_t decrement_uint_mod(std::uint64_t operand, const Modulus &modulus) noexcept
{
  // Zero wraps to modulus - 1; every other residue just steps down by one.
  return operand == 0 ? modulus.value() - 1 : operand - 1;
}

SEAL_NODISCARD inline std::uint64_t negate_uint_mod(std::uint64_t operand, const Modulus &modulus) noexcept
{
  // Without the mask, 0 would map to the modulus itself, which is not canonical. The mask sends
  // that case to 0, while modulus 7 and operand 3 give 4.
  std::uint64_t non_zero = static_cast<std::uint64_t>(operand != 0);
  return (modulus.value() - operand) & static_cast<std::uint64_t>(-static_cast<std::int64_t>(non_zero));
}

/// operand / 2 mod modulus (modulus odd).
SEAL_NODISCARD inline std::uint64_t div2_uint_mod(std::uint64_t operand, const Modulus &modulus) noexcept
{
  // An odd operand is made even by adding the odd modulus, which keeps its class. With modulus 7,
  // operand 3 gives 10, halved to 5, and 2 * 5 = 10 ≡ 3.
  if (operand & 1)
  {
    unsigned long long temp;
    unsigned char carry = add_uint64(operand, modulus.value(), 0, &temp);
    operand = temp >> 1;
    // The sum can exceed 64 bits; its carry is the bit that belongs in the top position after the
    // shift.
    if (carry)
    {
      return operand | (std::uint64_t(1) << (bits_per_uint64 - 1));
    }
    return operand;
  }
  return operand >> 1;
}

SEAL_NODISCARD inline std::uint64_t add_uint_mod(
    std::uint64_t operand1, std::uint64_t operand2, const Modulus &modulus) noexcept
{
  // Both inputs are below the modulus, so the sum stays below twice the modulus and one
  // subtraction is enough.
  std::uint64_t sum = operand1 + operand2;
  return sum >= modulus.value() ? sum - modulus.value() : sum;
}

SEAL_NODISCARD inline std::uint64_t sub_uint_mod(
    std::uint64_t operand1, std::uint64_t operand2, const Modulus &modulus) noexcept
{
  // When operand1 < operand2 the difference wraps past 2^64, and adding the modulus wraps it back.
  // With modulus 7, 2 - 5 gives 2^64 - 3, and adding 7 gives 4.
  std::uint64_t diff = operand1 - operand2;
  return operand1 < operand2 ? diff + modulus.value() : diff;
}

/// input[0] + 2^64 * input[1] reduced modulo modulus (Barrett).
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
SEAL_NODISCARD inline std::uint64_t barrett_reduce_128(const T *input, const Modulus &modulus) noexcept
{
  unsigned __int128 x = (static_cast<unsigned __int128>(input[1]) << 64) | static_cast<std::uint64_t>(input[0]);
  const std::uint64_t *ratio = modulus.const_ratio().data();
  // floor(x * floor(2^128 / q) / 2^128), computed from the partial products.
  unsigned __int128 lo_lo = static_cast<unsigned __int128>(static_cast<std::uint64_t>(input[0])) * ratio[0];
  unsigned __int128 lo_hi = static_cast<unsigned __int128>(static_cast<std::uint64_t>(input[0])) * ratio[1];
  unsigned __int128 hi_lo = static_cast<unsigned __int128>(static_cast<std::uint64_t>(input[1])) * ratio[0];
  std::uint64_t hi_hi = static_cast<std::uint64_t>(input[1]) * ratio[1];
  // middle gathers the bits of weight 2^64 from the full product. Whatever it holds at 2^128 and
  // above is the carry into the quotient.
  unsigned __int128 middle = (lo_lo >> 64) + static_cast<std::uint64_t>(lo_hi) + static_cast<std::uint64_t>(hi_lo);
  // hi_hi wraps modulo 2^64. Only the low word of the quotient enters the subtraction below, so
  // the wrap does not change the result.
  std::uint64_t quotient = hi_hi + static_cast<std::uint64_t>(lo_hi >> 64) + static_cast<std::uint64_t>(hi_lo >> 64) +
                           static_cast<std::uint64_t>(middle >> 64);
  // The quotient estimate is at most one below floor(x / modulus), so the true remainder lies in
  // [0, 2 * modulus) and fits in a word. The wrapping low-word arithmetic therefore yields it
  // exactly.
  std::uint64_t result = static_cast<std::uint64_t>(x) - quotient * modulus.value();
  return result >= modulus.value() ? result - modulus.value() : result;
}

/// input reduced modulo modulus (Barrett).
template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
SEAL_NODISCARD inline std::uint64_t barrett_reduce_64(T input, const Modulus &modulus) noexcept
{
  std::uint64_t x = static_cast<std::uint64_t>(input);
  // const_ratio()[1] is the high word of floor(2^128 / modulus), which equals floor(2^64 /
  // modulus). This is the one-word Barrett estimate, and it again leaves the remainder below twice
  // the modulus.
  std::uint64_t quotient =
      static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * modulus.const_ratio()[1]) >> 64);
  std::uint64_t result = x - quotient * modulus.value();
  return result >= modulus.value() ? result - modulus.value() : result;
}

SEAL_NODISCARD inline std::uint64_t multiply_uint_mod(
    std::uint64_t operand1, std::uint64_t operand2, const Modulus &modulus) noexcept
{
  unsigned long long z[2];
  multiply_uint64(operand1, operand2, z);
  return barrett_reduce_128(z, modulus);
}

/// A constant multiplicand with its Shoup quotient floor(operand * 2^64 / modulus),
/// for repeated multiplication by the same value.
struct MultiplyUIntModOperand
{
  // The multiplicand; set_quotient requires it to be below the modulus.
  std::uint64_t operand;
  // Holds floor(operand * 2^64 / modulus). It is meaningful only for the modulus it was computed
  // with.
  std::uint64_t quotient;

  void set_quotient(const Modulus &modulus)
  {
    // Refusing operand >= modulus keeps the 128-bit quotient below 2^64, so the narrowing cast
    // below loses nothing.
    if (operand >= modulus.value())
    {
      throw std::invalid_argument("input must be less than modulus");
    }
    quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(operand) << 64) / modulus.value());
  }

  void set(std::uint64_t new_operand, const Modulus &modulus)
  {
    operand = new_operand;
    set_quotient(modulus);
  }
};

/// x * y mod modulus for any 64-bit x.
SEAL_NODISCARD inline std::uint64_t multiply_uint_mod(
    std::uint64_t x, MultiplyUIntModOperand y, const Modulus &modulus) noexcept
{
  // q estimates floor(x * operand / modulus) from the cached quotient and is at most one too low.
  // With modulus 7, operand 3 and x 5, q is 2, and 15 - 2 * 7 = 1 is already the residue.
  std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * y.quotient) >> 64);
  // Both products wrap modulo 2^64. Their difference is still exact because the true value lies in
  // [0, 2 * modulus).
  std::uint64_t r = y.operand * x - q * modulus.value();
  return r >= modulus.value() ? r - modulus.value() : r;
}

/// x * y mod modulus, left in [0, 2 * modulus), for any 64-bit x.
SEAL_NODISCARD inline std::uint64_t multiply_uint_mod_lazy(
    std::uint64_t x, MultiplyUIntModOperand y, const Modulus &modulus) noexcept
{
  std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * y.quotient) >> 64);
  // This is the same estimate without the final correction, so with modulus 7 a value such as 8 is
  // returned as it is.
  return y.operand * x - q * modulus.value();
}

/// (operand1 * operand2 + operand3) mod modulus; operand3 may be any residue.
SEAL_NODISCARD inline std::uint64_t multiply_add_uint_mod(
    std::uint64_t operand1, std::uint64_t operand2, std::uint64_t operand3, const Modulus &modulus) noexcept
{
  // operand3 is first brought below the modulus. The product is at most 2^128 - 2^65 + 1, so
  // adding a value below 2^64 cannot overflow 128 bits.
  unsigned __int128 product = static_cast<unsigned __int128>(operand1) * operand2 + barrett_reduce_64(operand3, modulus);
  // The product is split low word first, the order barrett_reduce_128 reads.
  std::uint64_t words[2]{ static_cast<std::uint64_t>(product), static_cast<std::uint64_t>(product >> 64) };
  return barrett_reduce_128(words, modulus);
}

SEAL_NODISCARD inline std::uint64_t multiply_add_uint_mod(
    std::uint64_t operand1, MultiplyUIntModOperand operand2, std::uint64_t operand3, const Modulus &modulus) noexcept
{
  // Both terms are residues, so the single correction in add_uint_mod suffices. operand2 must
  // carry a quotient computed for this modulus.
  return add_uint_mod(multiply_uint_mod(operand1, operand2, modulus), barrett_reduce_64(operand3, modulus), modulus);
}

/// Sets result to value^-1 mod modulus; false when no inverse exists.
bool try_invert_uint_mod(std::uint64_t operand, const Modulus &modulus, std::uint64_t &result) noexcept;

/// operand^exponent mod modulus.
SEAL_NODISCARD std::uint64_t exponentiate_uint_mod(
    std::uint64_t operand, std::uint64_t exponent, const Modulus &modulus) noexcept;

/// A multi-word value (uint64_count words, low word first) reduced modulo modulus.
SEAL_NODISCARD std::uint64_t modulo_uint(
    const std::uint64_t *value, std::size_t value_uint64_count, const Modulus &modulus);

/// Sum of operand1[i] * operand2[i] mod modulus.
SEAL_NODISCARD std::uint64_t dot_product_mod(
    const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t count, const Modulus &modulus);

} // namespace util
} // namespace seal
