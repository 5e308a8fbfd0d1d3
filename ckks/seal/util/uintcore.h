/*
 * Helpers for multi-word unsigned integers stored as arrays of 64-bit words, least significant
 * word first, as the top-down scans in the bit count and the comparison show. They allocate from a
 * memory pool, zero, copy, test for zero and compare. Each pointer is passed with its word count.
 */
#pragma once

#include "seal/memorymanager.h"
#include "seal/util/common.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

inline Pointer<std::uint64_t> allocate_uint(std::size_t uint64_count, const MemoryPoolHandle &pool)
{
  return allocate<std::uint64_t>(uint64_count, pool);
}

inline Pointer<std::uint64_t> allocate_zero_uint(std::size_t uint64_count, const MemoryPoolHandle &pool)
{
  auto result = allocate<std::uint64_t>(uint64_count, pool);
  // The zero fill is what sets this apart from allocate_uint, which adds none.
  std::fill_n(result.get(), uint64_count, std::uint64_t(0));
  return result;
}

inline void set_zero_uint(std::size_t uint64_count, std::uint64_t *result) noexcept
{
  std::fill_n(result, uint64_count, std::uint64_t(0));
}

inline void set_uint(const std::uint64_t *value, std::size_t uint64_count, std::uint64_t *result) noexcept
{
  // Copying is skipped when value and result are the same array.
  if (value != result)
  {
    std::copy_n(value, uint64_count, result);
  }
}

inline bool is_zero_uint(const std::uint64_t *value, std::size_t uint64_count) noexcept
{
  return std::all_of(value, value + uint64_count, [](std::uint64_t word) { return word == 0; });
}

inline int get_significant_bit_count_uint(const std::uint64_t *value, std::size_t uint64_count) noexcept
{
  // The scan starts at the most significant word; words {5, 1} give 64 plus the bit count of 1. A
  // zero count or an all-zero value returns 0.
  for (std::size_t i = uint64_count; i-- > 0;)
  {
    if (value[i])
    {
      return static_cast<int>(i) * bits_per_uint64 + get_significant_bit_count(value[i]);
    }
  }
  return 0;
}

/// -1, 0 or 1 as operand1 is below, equal to or above operand2.
inline int compare_uint(const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t uint64_count) noexcept
{
  // The first differing word, counted from the top, decides the result; with a zero count the
  // operands compare equal.
  for (std::size_t i = uint64_count; i-- > 0;)
  {
    if (operand1[i] != operand2[i])
    {
      return operand1[i] > operand2[i] ? 1 : -1;
    }
  }
  return 0;
}

inline bool is_greater_than_or_equal_uint(
    const std::uint64_t *operand1, const std::uint64_t *operand2, std::size_t uint64_count) noexcept
{
  return compare_uint(operand1, operand2, uint64_count) >= 0;
}

} // namespace util
} // namespace seal
