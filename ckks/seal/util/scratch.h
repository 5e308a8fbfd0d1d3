#pragma once

#include "seal/util/alignedarray.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace seal {
namespace util {

/// Sets count bytes at data to zero in a way the compiler may not drop, for
/// memory that held secret material and is about to be released.
void secure_wipe(void *data, std::size_t count) noexcept;

/// A temporary array of words for one operation, taken from a small cache
/// kept per thread, so that the hot paths neither map fresh pages nor share
/// anything between threads. With wipe the words are cleared before they go
/// back to the cache (temporaries derived from secret material).
class ScratchWords
{
public:
  explicit ScratchWords(std::size_t count, bool wipe = false);

  ~ScratchWords();

  ScratchWords(const ScratchWords &) = delete;
  ScratchWords &operator=(const ScratchWords &) = delete;

  std::uint64_t *get() const noexcept
  {
    return data_.get();
  }

  std::uint64_t &operator[](std::size_t index) const noexcept
  {
    return data_[index];
  }

  std::size_t size() const noexcept
  {
    return count_;
  }

private:
  AlignedArray<std::uint64_t> data_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  bool wipe_ = false;
};

} // namespace util
} // namespace seal
