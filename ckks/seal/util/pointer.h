/*
 * Move-only owner of an array, holding its element count and a flag asking for the bytes to be
 * wiped before they are freed. A move transfers all three and zeroes the source's count. release,
 * called by the destructor and by move assignment, wipes when the flag is set and then frees.
 * ConstPointer is the same type under another name.
 */
#pragma once

#include "seal/util/scratch.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace seal {
namespace util {

/// Owns an array allocated by util::allocate. Move-only; wipes the memory on
/// release when it came from a pool that asks for it (secret-key material).
template <typename T = void>
class Pointer
{
public:
  Pointer() = default;

  Pointer(std::unique_ptr<T[]> data, std::size_t count, bool clear_on_destruction) noexcept
      : data_(std::move(data)), count_(count), clear_on_destruction_(clear_on_destruction)
  {}

  Pointer(Pointer &&source) noexcept
      : data_(std::move(source.data_)), count_(source.count_), clear_on_destruction_(source.clear_on_destruction_)
  {
    // The moved-from object ends with null data and a zero count, so its destructor wipes and
    // frees nothing.
    source.count_ = 0;
  }

  Pointer &operator=(Pointer &&assign) noexcept
  {
    // The self-move guard keeps release from freeing the array that is about to be taken over.
    if (this != &assign)
    {
      release();
      data_ = std::move(assign.data_);
      count_ = assign.count_;
      clear_on_destruction_ = assign.clear_on_destruction_;
      assign.count_ = 0;
    }
    return *this;
  }

  Pointer(const Pointer &) = delete;
  Pointer &operator=(const Pointer &) = delete;

  ~Pointer()
  {
    release();
  }

  T *get() const noexcept
  {
    return data_.get();
  }

  T *operator->() const noexcept
  {
    return data_.get();
  }

  T &operator*() const noexcept
  {
    return *data_;
  }

  T &operator[](std::size_t index) const noexcept
  {
    return data_[index];
  }

  bool is_set() const noexcept
  {
    return data_ != nullptr;
  }

  explicit operator bool() const noexcept
  {
    return is_set();
  }

  void release() noexcept
  {
    if (data_ && clear_on_destruction_)
    {
      // The wipe covers count_ elements, so count_ must match the allocation for the whole array
      // to be cleared.
      secure_wipe(data_.get(), count_ * sizeof(T));
    }
    data_.reset();
    count_ = 0;
  }

private:
  std::unique_ptr<T[]> data_;
  std::size_t count_ = 0;
  bool clear_on_destruction_ = false;
};

template <typename T = void>
using ConstPointer = Pointer<T>;

} // namespace util
} // namespace seal
