/*
 * Allocation and copy helpers for polynomials stored as flat word arrays. Coefficient i of a
 * polynomial starts at word i * coeff_uint64_count, and polynomial k of an array starts at word k
 * * coeff_count * coeff_uint64_count. Allocation sizes go through mul_safe and then to the uint
 * allocators with a memory pool. The set helpers multiply the sizes directly and work on words the
 * caller already owns.
 */
#pragma once

#include "seal/memorymanager.h"
#include "seal/util/common.h"
#include "seal/util/uintcore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

// A polynomial here is coeff_count coefficients of coeff_uint64_count words each.

inline Pointer<std::uint64_t> allocate_poly(
    std::size_t coeff_count, std::size_t coeff_uint64_count, const MemoryPoolHandle &pool)
{
  // For example, 8 coefficients of 2 words each request 16 words from the pool.
  return allocate_uint(mul_safe(coeff_count, coeff_uint64_count), pool);
}

inline Pointer<std::uint64_t> allocate_zero_poly(
    std::size_t coeff_count, std::size_t coeff_uint64_count, const MemoryPoolHandle &pool)
{
  return allocate_zero_uint(mul_safe(coeff_count, coeff_uint64_count), pool);
}

inline Pointer<std::uint64_t> allocate_poly_array(
    std::size_t poly_count, std::size_t coeff_count, std::size_t coeff_uint64_count, const MemoryPoolHandle &pool)
{
  return allocate_uint(mul_safe(poly_count, coeff_count, coeff_uint64_count), pool);
}

inline Pointer<std::uint64_t> allocate_zero_poly_array(
    std::size_t poly_count, std::size_t coeff_count, std::size_t coeff_uint64_count, const MemoryPoolHandle &pool)
{
  return allocate_zero_uint(mul_safe(poly_count, coeff_count, coeff_uint64_count), pool);
}

inline void set_zero_poly(std::size_t coeff_count, std::size_t coeff_uint64_count, std::uint64_t *result) noexcept
{
  // Clears exactly coeff_count * coeff_uint64_count words starting at result.
  set_zero_uint(coeff_count * coeff_uint64_count, result);
}

inline void set_poly(
    const std::uint64_t *poly, std::size_t coeff_count, std::size_t coeff_uint64_count, std::uint64_t *result) noexcept
{
  set_uint(poly, coeff_count * coeff_uint64_count, result);
}

inline void set_poly_array(
    const std::uint64_t *poly, std::size_t poly_count, std::size_t coeff_count, std::size_t coeff_uint64_count,
    std::uint64_t *result) noexcept
{
  // The word count here is a plain product, so the caller's sizes must already fit in size_t.
  set_uint(poly, poly_count * coeff_count * coeff_uint64_count, result);
}

} // namespace util
} // namespace seal
