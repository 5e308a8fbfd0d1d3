#pragma once

#include "seal/util/common.h"

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

/// result = operand1 + operand2 + carry; returns the carry out.
inline unsigned char add_uint64(
    std::uint64_t operand1, std::uint64_t operand2, unsigned char carry, unsigned long long *result) noexcept
{
  unsigned __int128 sum = static_cast<unsigned __int128>(operand1) + operand2 + carry;
  *result = static_cast<unsigned long long>(sum);
  return static_cast<unsigned char>(sum >> 64);
}

inline unsigned char add_uint64(std::uint64_t operand1, std::uint64_t operand2, unsigned long long *result) noexcept
{
  *result = operand1 + operand2;
  return static_cast<unsigned char>(*result < operand1);
}

/// result = operand1 - operand2 - borrow; returns the borrow out.
inline unsigned char sub_uint64(
    std::uint64_t operand1, std::uint64_t operand2, unsigned char borrow, unsigned long long *result) noexcept
{
  std::uint64_t diff = operand1 - operand2;
  *result = diff - (borrow != 0);
  return static_cast<unsigned char>((diff > operand1) || (diff < static_cast<std::uint64_t>(borrow)));
}

/// The full 128-bit product: result128[0] low word, result128[1] high word.
inline void multiply_uint64(std::uint64_t operand1, std::uint64_t operand2, unsigned long long *result128) noexcept
{
  unsigned __int128 product = static_cast<unsigned __int128>(operand1) * operand2;
  result128[0] = static_cast<unsigned long long>(product);
  result128[1] = static_cast<unsigned long long>(product >> 64);
}

/// The high word of the 128-bit product.
inline void multiply_uint64_hw64(std::uint64_t operand1, std::uint64_t operand2, unsigned long long *hw64) noexcept
{
  *hw64 = static_cast<unsigned long long>((static_cast<unsigned __int128>(operand1) * operand2) >> 64);
}

/// Multi-word addition of equal-length operands; returns the carry out.
inline unsigned char add_uint(
    const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t uint64_count,
    std::uint64_t *result) noexcept
{
  unsigned char carry = 0;
  for (std::size_t i = 0; i < uint64_count; i++)
  {
    unsigned long long word;
    carry = add_uint64(operand1[i], operand2[i], carry, &word);
    result[i] = word;
  }
  return carry;
}

/// Multi-word subtraction of equal-length operands; returns the borrow out.
inline unsigned char sub_uint(
    const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t uint64_count,
    std::uint64_t *result) noexcept
{
  unsigned char borrow = 0;
  for (std::size_t i = 0; i < uint64_count; i++)
  {
    unsigned long long word;
    borrow = sub_uint64(operand1[i], operand2[i], borrow, &word);
    result[i] = word;
  }
  return borrow;
}

/// Adds a single word to a multi-word value in place; returns the carry out.
inline unsigned char add_uint(std::uint64_t *operand, std::size_t uint64_count, std::uint64_t value) noexcept
{
  for (std::size_t i = 0; i < uint64_count && value; i++)
  {
    operand[i] += value;
    value = operand[i] < value ? 1 : 0;
  }
  return static_cast<unsigned char>(value);
}

/// result (result_uint64_count words) = operand1 (operand1_uint64_count words) * operand2, truncated.
inline void multiply_uint(
    const std::uint64_t *operand1, std::size_t operand1_uint64_count, std::uint64_t operand2,
    std::size_t result_uint64_count, std::uint64_t *result) noexcept
{
  std::uint64_t carry = 0;
  std::size_t count = operand1_uint64_count < result_uint64_count ? operand1_uint64_count : result_uint64_count;
  std::size_t i = 0;
  for (; i < count; i++)
  {
    unsigned __int128 product = static_cast<unsigned __int128>(operand1[i]) * operand2 + carry;
    result[i] = static_cast<std::uint64_t>(product);
    carry = static_cast<std::uint64_t>(product >> 64);
  }
  if (i < result_uint64_count)
  {
    result[i++] = carry;
    for (; i < result_uint64_count; i++)
    {
      result[i] = 0;
    }
  }
}

/// Divides a multi-word value in place by a single word; returns the remainder.
inline std::uint64_t divide_uint_inplace(std::uint64_t *numerator, std::size_t uint64_count, std::uint64_t divisor) noexcept
{
  unsigned __int128 remainder = 0;
  for (std::size_t i = uint64_count; i-- > 0;)
  {
    unsigned __int128 current = (remainder << 64) | numerator[i];
    numerator[i] = static_cast<std::uint64_t>(current / divisor);
    remainder = current % divisor;
  }
  return static_cast<std::uint64_t>(remainder);
}

/// Shifts a multi-word value right by one bit in place.
inline void right_shift_uint_one(std::uint64_t *operand, std::size_t uint64_count) noexcept
{
  for (std::size_t i = 0; i < uint64_count; i++)
  {
    std::uint64_t next = i + 1 < uint64_count ? operand[i + 1] : 0;
    operand[i] = (operand[i] >> 1) | (next << 63);
  }
}

} // namespace util
} // namespace seal
