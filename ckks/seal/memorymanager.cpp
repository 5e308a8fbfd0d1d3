#include "seal/memorymanager.h"

namespace seal {

MemoryPoolHandle MemoryPoolHandle::Global()
{
  // Every call of every operation takes this handle by default. Each thread
  // holds its own reference count on the one global pool, so that threads
  // working at once do not all update one shared counter.
  static const Pool global_pool{ false };
  thread_local const std::shared_ptr<const Pool> handle(&global_pool, [](const Pool *) {});
  return MemoryPoolHandle(handle);
}

MemoryPoolHandle MemoryPoolHandle::ThreadLocal()
{
  thread_local const std::shared_ptr<const Pool> thread_pool = std::make_shared<const Pool>(Pool{false});
  return MemoryPoolHandle(thread_pool);
}

MemoryPoolHandle MemoryPoolHandle::New(bool clear_on_destruction)
{
  return MemoryPoolHandle(std::make_shared<const Pool>(Pool{clear_on_destruction}));
}

MemoryPoolHandle MemoryManager::GetPool(mm_prof_opt prof_opt, bool clear_on_destruction)
{
  switch (prof_opt)
  {
  case mm_prof_opt::mm_default:
  case mm_prof_opt::mm_force_global:
    return MemoryPoolHandle::Global();
  case mm_prof_opt::mm_force_new:
    return MemoryPoolHandle::New(clear_on_destruction);
  case mm_prof_opt::mm_force_thread_local:
    return MemoryPoolHandle::ThreadLocal();
  }
  throw std::invalid_argument("unsupported profile option");
}

} // namespace seal
