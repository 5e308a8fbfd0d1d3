#pragma once

#include <cstddef>
#include <cstdint>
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
    if (pointer)
    {
      // The block's own start sits in the word before the array.
      ::operator delete[](reinterpret_cast<void **>(pointer)[-1]);
    }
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
  constexpr std::size_t extra = polynomial_alignment + sizeof(void *);
  if (count > (std::numeric_limits<std::size_t>::max() - extra) / sizeof(T))
  {
    throw std::bad_array_new_length();
  }
  // An ordinary block with room to move the start up to the next line: the
  // allocator's aligned requests split its free blocks and, with ciphertexts
  // of many MiB, leave the heap too fragmented to reuse them.
  void *raw = ::operator new[](count * sizeof(T) + extra);
  const std::uintptr_t start =
    (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *) + polynomial_alignment - 1) & ~(polynomial_alignment - 1);
  void **aligned = reinterpret_cast<void **>(start);
  aligned[-1] = raw;
  return AlignedArray<T>(reinterpret_cast<T *>(aligned));
}

} // namespace util
} // namespace seal
