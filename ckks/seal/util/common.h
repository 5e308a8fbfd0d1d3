/*
 * Gathers integer helpers: comparisons that treat both operands as unsigned 64-bit, arithmetic
 * that throws std::logic_error on overflow, rounding-up division, bit counts and bit reversal,
 * plus a check that a scale is usable.
 */
#pragma once

#include "seal/util/defines.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace seal {
namespace util {

constexpr int bytes_per_uint64 = sizeof(std::uint64_t);
constexpr int bits_per_byte = 8;
constexpr int bits_per_uint64 = bytes_per_uint64 * bits_per_byte;
constexpr int uint64_per_uint128 = 2;

/// Whether a scale can be worked with: finite, positive and normal. Only
/// then is its logarithm a number an int holds, and a subnormal scale would
/// turn decoded values into infinities and NaNs.
SEAL_NODISCARD inline bool is_scale_usable(double scale) noexcept
{
  return std::isnormal(scale) && scale > 0;
}

// Both operands are cast to uint64_t, so a negative signed value compares as huge: unsigned_lt(-1,
// 5) is false because -1 becomes 2^64 - 1.
template <typename T, typename S>
SEAL_NODISCARD constexpr bool unsigned_lt(T in1, S in2) noexcept
{
  return static_cast<std::uint64_t>(in1) < static_cast<std::uint64_t>(in2);
}

template <typename T, typename S>
SEAL_NODISCARD constexpr bool unsigned_leq(T in1, S in2) noexcept
{
  return static_cast<std::uint64_t>(in1) <= static_cast<std::uint64_t>(in2);
}

template <typename T, typename S>
SEAL_NODISCARD constexpr bool unsigned_gt(T in1, S in2) noexcept
{
  return static_cast<std::uint64_t>(in1) > static_cast<std::uint64_t>(in2);
}

template <typename T, typename S>
SEAL_NODISCARD constexpr bool unsigned_geq(T in1, S in2) noexcept
{
  return static_cast<std::uint64_t>(in1) >= static_cast<std::uint64_t>(in2);
}

template <typename T, typename S>
SEAL_NODISCARD constexpr bool unsigned_eq(T in1, S in2) noexcept
{
  return static_cast<std::uint64_t>(in1) == static_cast<std::uint64_t>(in2);
}

template <typename T, typename S>
SEAL_NODISCARD constexpr bool unsigned_neq(T in1, S in2) noexcept
{
  return static_cast<std::uint64_t>(in1) != static_cast<std::uint64_t>(in2);
}

template <typename T, typename = std::enable_if_t<std::is_unsigned<T>::value>>
SEAL_NODISCARD inline T mul_safe(T in1, T in2)
{
  T result;
  // For uint8_t, 16 * 16 throws while 15 * 17 = 255 is returned.
  if (__builtin_mul_overflow(in1, in2, &result))
  {
    throw std::logic_error("unsigned overflow");
  }
  return result;
}

template <typename T, typename = std::enable_if_t<std::is_unsigned<T>::value>>
SEAL_NODISCARD inline T add_safe(T in1, T in2)
{
  T result;
  if (__builtin_add_overflow(in1, in2, &result))
  {
    throw std::logic_error("unsigned overflow");
  }
  return result;
}

template <typename T, typename = std::enable_if_t<std::is_unsigned<T>::value>>
SEAL_NODISCARD inline T sub_safe(T in1, T in2)
{
  if (in2 > in1)
  {
    throw std::logic_error("unsigned underflow");
  }
  return static_cast<T>(in1 - in2);
}

// Folds left: mul_safe(a, b, c) checks a * b, then that product times c.
template <typename T, typename... Args, typename = std::enable_if_t<std::is_unsigned<T>::value>>
SEAL_NODISCARD inline T mul_safe(T in1, T in2, Args... args)
{
  return mul_safe(mul_safe(in1, in2), args...);
}

template <typename T, typename... Args, typename = std::enable_if_t<std::is_unsigned<T>::value>>
SEAL_NODISCARD inline T add_safe(T in1, T in2, Args... args)
{
  return add_safe(add_safe(in1, in2), args...);
}

/// True when the product of the arguments fits in T.
template <typename T, typename... Args>
SEAL_NODISCARD inline bool product_fits_in(T in1, Args... args) noexcept
{
  // Each argument is cast to T before multiplying; a throw from any step gives false.
  try
  {
    (void)mul_safe(in1, static_cast<T>(args)...);
  }
  catch (const std::logic_error &)
  {
    return false;
  }
  return true;
}

template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
SEAL_NODISCARD constexpr T divide_round_up(T value, T divisor) noexcept
{
  // value + divisor - 1 must fit in T and divisor must be non-zero; (10, 4) gives 13 / 4 = 3.
  return (value + divisor - 1) / divisor;
}

SEAL_NODISCARD inline int get_significant_bit_count(std::uint64_t value) noexcept
{
  // Zero is taken apart because __builtin_clzll(0) is undefined; 5 gives 3.
  return value == 0 ? 0 : 64 - __builtin_clzll(value);
}

/// Index of the highest set bit (value must be non-zero).
SEAL_NODISCARD inline int get_msb_index(std::uint64_t value) noexcept
{
  return 63 - __builtin_clzll(value);
}

/// Exponent k with 2^k == value, or -1 when value is not a power of two.
SEAL_NODISCARD inline int get_power_of_two(std::uint64_t value) noexcept
{
  // A power of two has one set bit, so value & (value - 1) is zero: 8 gives 3, 12 gives -1.
  if (value == 0 || (value & (value - 1)) != 0)
  {
    return -1;
  }
  return get_msb_index(value);
}

SEAL_NODISCARD inline std::uint64_t reverse_bits(std::uint64_t operand) noexcept
{
  // Swaps adjacent bits, then pairs, nibbles, bytes and 16-bit halves, and finally the 32-bit
  // halves.
  operand = ((operand & 0xAAAAAAAAAAAAAAAAULL) >> 1) | ((operand & 0x5555555555555555ULL) << 1);
  operand = ((operand & 0xCCCCCCCCCCCCCCCCULL) >> 2) | ((operand & 0x3333333333333333ULL) << 2);
  operand = ((operand & 0xF0F0F0F0F0F0F0F0ULL) >> 4) | ((operand & 0x0F0F0F0F0F0F0F0FULL) << 4);
  operand = ((operand & 0xFF00FF00FF00FF00ULL) >> 8) | ((operand & 0x00FF00FF00FF00FFULL) << 8);
  operand = ((operand & 0xFFFF0000FFFF0000ULL) >> 16) | ((operand & 0x0000FFFF0000FFFFULL) << 16);
  return (operand >> 32) | (operand << 32);
}

/// The lowest bit_count bits of operand in reverse order.
SEAL_NODISCARD inline std::uint64_t reverse_bits(std::uint64_t operand, int bit_count) noexcept
{
  // Full reversal moves the low bits to the top and the shift brings bit_count of them back:
  // operand 0b011 with 3 bits gives 0b110. bit_count 0 is taken apart because a shift by 64 is
  // undefined.
  return bit_count == 0 ? 0 : reverse_bits(operand) >> (64 - bit_count);
}

} // namespace util
} // namespace seal
