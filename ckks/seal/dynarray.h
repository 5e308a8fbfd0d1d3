/*
 * Keeps a resizable run of trivially copyable elements in one aligned block, of which the first
 * size_ of capacity_ slots are in use. Storage comes from allocate_aligned; the pool handle only
 * decides, through clears_on_destruction, whether a block is securely wiped before it is dropped.
 * reserve is the one place that reallocates. Loading reads a 64-bit count and raw bytes into a
 * fresh array and swaps it in only after the whole read succeeds.
 */
#pragma once

#include "seal/memorymanager.h"
#include "seal/serialization.h"
#include "seal/util/alignedarray.h"
#include "seal/util/common.h"
#include "seal/util/defines.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ios>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace seal {

/// A resizable array of T with separate size and capacity. Memory from a pool
/// created with clear_on_destruction is wiped whenever it is released.
template <typename T>
class DynArray
{
  // Elements are copied with copy_n, filled with T{}, and written and read as raw bytes, which is
  // only sound for trivially copyable types.
  static_assert(std::is_trivially_copyable<T>::value, "DynArray holds plain data only");

public:
  DynArray(MemoryPoolHandle pool = MemoryManager::GetPool()) : pool_(std::move(pool))
  {
    if (!pool_)
    {
      throw std::invalid_argument("pool is uninitialized");
    }
  }

  explicit DynArray(std::size_t size, MemoryPoolHandle pool = MemoryManager::GetPool()) : DynArray(std::move(pool))
  {
    resize(size);
  }

  explicit DynArray(std::size_t capacity, std::size_t size, MemoryPoolHandle pool = MemoryManager::GetPool())
      : DynArray(std::move(pool))
  {
    if (capacity < size)
    {
      throw std::invalid_argument("capacity cannot be smaller than size");
    }
    reserve(capacity);
    resize(size);
  }

  // A null ptr is accepted only with size 0. No zero fill is needed because every element is
  // overwritten at once.
  DynArray(const T *ptr, std::size_t size, MemoryPoolHandle pool = MemoryManager::GetPool()) : DynArray(std::move(pool))
  {
    if (!ptr && size)
    {
      throw std::invalid_argument("ptr cannot be null");
    }
    resize(size, false);
    std::copy_n(ptr, size, data_.get());
  }

  /// A copy with capacity equal to the source's size, in the source's pool.
  DynArray(const DynArray &copy) : DynArray(copy.pool_)
  {
    resize(copy.size_, false);
    std::copy_n(copy.cbegin(), copy.size_, data_.get());
  }

  DynArray(DynArray &&source) noexcept
      : pool_(std::move(source.pool_)), data_(std::move(source.data_)), capacity_(source.capacity_),
        size_(source.size_)
  {
    source.capacity_ = 0;
    source.size_ = 0;
  }

  ~DynArray()
  {
    release();
  }

  SEAL_NODISCARD T *begin() noexcept
  {
    return data_.get();
  }

  SEAL_NODISCARD const T *begin() const noexcept
  {
    return data_.get();
  }

  SEAL_NODISCARD T *end() noexcept
  {
    return data_.get() + size_;
  }

  SEAL_NODISCARD const T *end() const noexcept
  {
    return data_.get() + size_;
  }

  SEAL_NODISCARD const T *cbegin() const noexcept
  {
    return data_.get();
  }

  SEAL_NODISCARD const T *cend() const noexcept
  {
    return data_.get() + size_;
  }

  SEAL_NODISCARD T &at(std::size_t index)
  {
    if (index >= size_)
    {
      throw std::out_of_range("index must be within [0, size)");
    }
    return data_[index];
  }

  SEAL_NODISCARD const T &at(std::size_t index) const
  {
    if (index >= size_)
    {
      throw std::out_of_range("index must be within [0, size)");
    }
    return data_[index];
  }

  SEAL_NODISCARD T &operator[](std::size_t index) noexcept
  {
    return data_[index];
  }

  SEAL_NODISCARD const T &operator[](std::size_t index) const noexcept
  {
    return data_[index];
  }

  SEAL_NODISCARD bool empty() const noexcept
  {
    return size_ == 0;
  }

  // The largest count whose byte size fits in size_t, for example 2^61 - 1 for 8-byte elements on
  // a 64-bit target. load uses it when no bound is given.
  SEAL_NODISCARD static constexpr std::size_t max_size() noexcept
  {
    return std::numeric_limits<std::size_t>::max() / sizeof(T);
  }

  SEAL_NODISCARD std::size_t size() const noexcept
  {
    return size_;
  }

  SEAL_NODISCARD std::size_t capacity() const noexcept
  {
    return capacity_;
  }

  SEAL_NODISCARD MemoryPoolHandle pool() const noexcept
  {
    return pool_;
  }

  /// Grows or shrinks the capacity to exactly capacity, keeping the first
  /// min(size, capacity) elements.
  void reserve(std::size_t capacity)
  {
    // Always allocates a new block, even when capacity is unchanged. For example, size 5 followed
    // by reserve(3) keeps elements 0..2 and leaves size 3.
    std::size_t copy_size = std::min(capacity, size_);
    util::AlignedArray<T> new_data = util::allocate_aligned<T>(capacity);
    if (copy_size)
    {
      std::copy_n(data_.get(), copy_size, new_data.get());
    }
    // The old block is wiped before the move-assignment below frees it.
    wipe();
    data_ = std::move(new_data);
    capacity_ = capacity;
    size_ = copy_size;
  }

  void shrink_to_fit()
  {
    reserve(size_);
  }

  /// Frees the memory; size and capacity become 0.
  void release() noexcept
  {
    // wipe reads data_ and capacity_, so it must run before the block is freed and capacity_ is
    // zeroed.
    wipe();
    data_.reset();
    capacity_ = 0;
    size_ = 0;
  }

  /// Sets the size to 0 but keeps the memory.
  void clear() noexcept
  {
    size_ = 0;
  }

  /// New elements are zero unless fill_zero is false.
  void resize(std::size_t size, bool fill_zero = true)
  {
    // Within capacity no allocation happens. Shrinking only lowers size_ and leaves the old values
    // in place.
    if (size <= capacity_)
    {
      if (size > size_ && fill_zero)
      {
        std::fill(data_.get() + size_, data_.get() + size, T{});
      }
      size_ = size;
      return;
    }
    std::size_t old_size = size_;
    // Growth reserves exactly size, with no spare room. Capacity 4 and size 2 resized to 10
    // reallocates to 10 slots, keeps the 2 elements and zeroes slots 2 to 9.
    reserve(size);
    size_ = size;
    if (fill_zero)
    {
      std::fill(data_.get() + old_size, data_.get() + size, T{});
    }
  }

  DynArray &operator=(const DynArray &assign)
  {
    if (this != &assign)
    {
      // Reusing the memory already held spares an allocation (and fresh pages)
      // on every copy into a long-lived object.
      if (assign.size_ <= capacity_)
      {
        // Capacity is kept, and elements past the new size are not wiped.
        size_ = assign.size_;
        std::copy_n(assign.cbegin(), assign.size_, data_.get());
        return *this;
      }
      // The copy is built in the source's pool, then given this array's pool. After the swap, this
      // keeps its own pool, and the old block is released under that pool's wipe rule.
      DynArray copy(assign);
      copy.pool_ = pool_;
      swap_with(copy);
    }
    return *this;
  }

  DynArray &operator=(DynArray &&assign) noexcept
  {
    if (this != &assign)
    {
      // This array's own block is released, and wiped if its pool requires it, before the source's
      // block and pool are taken over.
      release();
      pool_ = std::move(assign.pool_);
      data_ = std::move(assign.data_);
      capacity_ = assign.capacity_;
      size_ = assign.size_;
      assign.capacity_ = 0;
      assign.size_ = 0;
    }
    return *this;
  }

  SEAL_NODISCARD std::streamoff save_size(compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    // The body is an 8-byte count plus the raw elements. 100 eight-byte elements give 808 bytes
    // before the compression estimate, plus the header.
    std::size_t members_size = Serialization::ComprSizeEstimate(
        util::add_safe(sizeof(std::uint64_t), util::mul_safe(size_, sizeof(T))), compr_mode);
    return static_cast<std::streamoff>(util::add_safe(sizeof(Serialization::SEALHeader), members_size));
  }

  std::streamoff save(std::ostream &stream, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    using namespace std::placeholders;
    return Serialization::Save(
        std::bind(&DynArray<T>::save_members, this, _1), save_size(compr_mode_type::none), stream, compr_mode);
  }

  std::streamoff save(
      seal_byte *out, std::size_t size, compr_mode_type compr_mode = Serialization::compr_mode_default) const
  {
    using namespace std::placeholders;
    return Serialization::Save(
        std::bind(&DynArray<T>::save_members, this, _1), save_size(compr_mode_type::none), out, size, compr_mode);
  }

  /// A non-zero in_size_bound refuses arrays longer than that many elements.
  std::streamoff load(std::istream &stream, std::size_t in_size_bound = 0)
  {
    // The array is loaded into new_data and swapped in only after Load returns, so this array is
    // untouched if any step throws. A zero in_size_bound becomes max_size(), so the count check
    // always has a limit.
    DynArray new_data(pool_);
    std::size_t bound = in_size_bound ? in_size_bound : max_size();
    auto in_size = Serialization::Load(
        [&](std::istream &in, SEALVersion version) { new_data.load_members(in, version, bound); }, stream,
        clears_on_release(), max_body_size(in_size_bound));
    swap_with(new_data);
    return in_size;
  }

  std::streamoff load(const seal_byte *in, std::size_t size, std::size_t in_size_bound = 0)
  {
    DynArray new_data(pool_);
    std::size_t bound = in_size_bound ? in_size_bound : max_size();
    auto in_size = Serialization::Load(
        [&](std::istream &stream, SEALVersion version) { new_data.load_members(stream, version, bound); }, in,
        size, clears_on_release(), max_body_size(in_size_bound));
    swap_with(new_data);
    return in_size;
  }

private:
  void wipe() noexcept
  {
    // The whole capacity is wiped, not just size_, since slots past the size can still hold old
    // values.
    if (data_ && pool_.clears_on_destruction())
    {
      util::secure_wipe(data_.get(), capacity_ * sizeof(T));
    }
  }

  /// The longest body an array of at most in_size_bound elements has (a
  /// count and the elements); no bound without one.
  static std::uint64_t max_body_size(std::size_t in_size_bound) noexcept
  {
    // most is the largest element count whose body fits the unbounded limit, and a zero or larger
    // bound falls back to that limit. For 8-byte elements and a bound of 1000, the cap is 8 + 8000
    // = 8008 bytes.
    const std::uint64_t most = (Serialization::unbounded_body_size - sizeof(std::uint64_t)) / sizeof(T);
    if (!in_size_bound || in_size_bound > most)
    {
      return Serialization::unbounded_body_size;
    }
    return sizeof(std::uint64_t) + static_cast<std::uint64_t>(in_size_bound) * sizeof(T);
  }

  /// Whether this array's memory is wiped when released (secret material):
  /// its serialized copies are then wiped too.
  bool clears_on_release() const noexcept
  {
    return pool_.clears_on_destruction();
  }

  void swap_with(DynArray &other) noexcept
  {
    // The pool moves with its block, so each block is wiped by the rule of the pool it now sits
    // with.
    std::swap(pool_, other.pool_);
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
  }

  void save_members(std::ostream &stream) const
  {
    // The count is always written as 64 bits, whatever the width of size_t. Elements go out in
    // host byte layout.
    std::uint64_t size64 = static_cast<std::uint64_t>(size_);
    stream.write(reinterpret_cast<const char *>(&size64), sizeof(std::uint64_t));
    if (size_)
    {
      stream.write(reinterpret_cast<const char *>(data_.get()), static_cast<std::streamsize>(size_ * sizeof(T)));
    }
  }

  /// Reads a count and the elements. The count is checked against in_size_bound
  /// before anything is allocated, and large arrays grow only as their data
  /// actually arrives, so a forged count cannot make a huge allocation.
  void load_members(std::istream &stream, SEAL_MAYBE_UNUSED SEALVersion version, std::size_t in_size_bound)
  {
    std::uint64_t size64 = 0;
    stream.read(reinterpret_cast<char *>(&size64), sizeof(std::uint64_t));
    if (size64 > in_size_bound)
    {
      throw std::logic_error("unexpected size");
    }
    std::size_t count = static_cast<std::size_t>(size64);
    // Each chunk is 8 MiB of elements, which is 1,048,576 for 8-byte types.
    constexpr std::size_t chunk = (std::size_t(1) << 23) / sizeof(T);
    DynArray new_data(pool_);
    new_data.reserve(std::min(count, chunk));
    std::size_t done = 0;
    while (done < count)
    {
      std::size_t step = std::min(chunk, count - done);
      // Capacity at least doubles but never passes count. For 3,000,000 eight-byte elements it
      // goes 1,048,576, then 2,097,152, then exactly 3,000,000.
      if (done + step > new_data.capacity_)
      {
        new_data.reserve(std::min(count, std::max(done + step, new_data.capacity_ * 2)));
      }
      // size_ is raised before the read because reserve keeps only the first size_ elements.
      // Without it, the next growth would drop data already read.
      new_data.size_ = done + step;
      stream.read(reinterpret_cast<char *>(new_data.data_.get() + done), static_cast<std::streamsize>(step * sizeof(T)));
      done += step;
    }
    // Reached only after every chunk is read, so a throw partway through leaves this array as it
    // was.
    swap_with(new_data);
  }

  MemoryPoolHandle pool_;
  util::AlignedArray<T> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;

  friend class Ciphertext;
  friend class Plaintext;
};

} // namespace seal
