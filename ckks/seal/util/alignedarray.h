#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

namespace seal {
namespace util {

/// Polynomial memory starts on a cache line: the vector kernels then never
/// split a load or a store across two lines, which costs a second access on
/// every other vector of a streaming pass (the ordinary heap aligns to 16).
constexpr std::size_t polynomial_alignment = 64;

template <typename T>
struct AlignedArrayDelete
{
  void operator()(T *pointer) const noexcept
  {
    ::operator delete[](pointer, std::align_val_t(polynomial_alignment));
  }
};

/// An array of plain data on a cache-line boundary.
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedArrayDelete<T>>;

/// count uninitialised elements (none for 0); std::bad_alloc when the
/// memory is not there, std::bad_array_new_length when count is absurd.
template <typename T>
AlignedArray<T> allocate_aligned(std::size_t count)
{
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value, "plain data only");
  if (!count)
  {
    return AlignedArray<T>();
  }
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
  {
    throw std::bad_array_new_length();
  }
  void *raw = ::operator new[](count * sizeof(T), std::align_val_t(polynomial_alignment));
  return AlignedArray<T>(static_cast<T *>(raw));
}

} // namespace util
} // namespace seal
