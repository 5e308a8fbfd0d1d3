#pragma once

#include "seal/util/defines.h"
#include "seal/util/pointer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace seal {

template <typename T>
class DynArray;

/// A handle naming where memory comes from. The engine allocates from the
/// ordinary heap, so a handle only carries identity and whether memory must
/// be wiped when released; a default-constructed handle is uninitialized and
/// operations given one throw "pool is uninitialized".
class MemoryPoolHandle
{
public:
  MemoryPoolHandle() = default;

  SEAL_NODISCARD static MemoryPoolHandle Global();

  SEAL_NODISCARD static MemoryPoolHandle ThreadLocal();

  SEAL_NODISCARD static MemoryPoolHandle New(bool clear_on_destruction = false);

  SEAL_NODISCARD std::size_t pool_count() const
  {
    check_initialized();
    return 0;
  }

  SEAL_NODISCARD std::size_t alloc_byte_count() const
  {
    check_initialized();
    return 0;
  }

  SEAL_NODISCARD long use_count() const noexcept
  {
    return pool_.use_count();
  }

  SEAL_NODISCARD explicit operator bool() const noexcept
  {
    return pool_ != nullptr;
  }

  SEAL_NODISCARD bool operator==(const MemoryPoolHandle &compare) const noexcept
  {
    return pool_ == compare.pool_;
  }

  SEAL_NODISCARD bool operator!=(const MemoryPoolHandle &compare) const noexcept
  {
    return pool_ != compare.pool_;
  }

private:
  struct Pool
  {
    bool clear_on_destruction;
  };

  explicit MemoryPoolHandle(std::shared_ptr<const Pool> pool) noexcept : pool_(std::move(pool))
  {}

  void check_initialized() const
  {
    if (!pool_)
    {
      throw std::logic_error("pool not initialized");
    }
  }

  bool clears_on_destruction() const noexcept
  {
    return pool_ && pool_->clear_on_destruction;
  }

  std::shared_ptr<const Pool> pool_;

  template <typename T>
  friend class DynArray;

  template <typename T>
  friend util::Pointer<T> allocate_from(std::size_t count, const MemoryPoolHandle &pool);
};

using mm_prof_opt_t = std::uint64_t;

/// Which pool MemoryManager::GetPool hands out.
enum class mm_prof_opt : mm_prof_opt_t
{
  mm_default = 0,
  mm_force_global = 1,
  mm_force_new = 2,
  mm_force_thread_local = 4
};

class MemoryManager
{
public:
  MemoryManager() = delete;

  /// The default pool (the global one).
  SEAL_NODISCARD static MemoryPoolHandle GetPool()
  {
    return MemoryPoolHandle::Global();
  }

  /// With mm_force_new, clear_on_destruction asks for memory to be wiped on release.
  SEAL_NODISCARD static MemoryPoolHandle GetPool(mm_prof_opt prof_opt, bool clear_on_destruction = false);
};

template <typename T>
util::Pointer<T> allocate_from(std::size_t count, const MemoryPoolHandle &pool)
{
  if (!pool)
  {
    throw std::invalid_argument("pool is uninitialized");
  }
  return util::Pointer<T>(std::unique_ptr<T[]>(new T[count]), count, pool.clears_on_destruction());
}

namespace util {

/// An array of count default-initialized T (uninitialized for integers).
template <typename T>
SEAL_NODISCARD inline Pointer<T> allocate(std::size_t count, const MemoryPoolHandle &pool)
{
  return allocate_from<T>(count, pool);
}

} // namespace util
} // namespace seal
