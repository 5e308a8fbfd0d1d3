/* Loaded into a child of the tests through ctypes (as a PyDLL, so that the
 * interpreter lock is held): object_memory_fault(n) makes the interpreter's
 * object allocator refuse every block of n bytes or more, as when memory
 * runs out just as a large bytes object is made or grown, while the library's
 * own allocations still succeed; object_memory_fault(0) lets them through
 * again. The allocator is wrapped, not replaced, as tracemalloc wraps it, so
 * blocks allocated before and after are freed as usual. */
#include <Python.h>

static PyMemAllocatorEx wrapped;
static size_t refused_from = 0;

static int refused(size_t size)
{
  return refused_from != 0 && size >= refused_from;
}

static void* fault_malloc(void* ctx, size_t size)
{
  (void)ctx;
  return refused(size) ? NULL : wrapped.malloc(wrapped.ctx, size);
}

static void* fault_calloc(void* ctx, size_t count, size_t size)
{
  (void)ctx;
  if (size != 0 && count > (size_t)-1 / size)
    return NULL;
  return refused(count * size) ? NULL : wrapped.calloc(wrapped.ctx, count, size);
}

static void* fault_realloc(void* ctx, void* block, size_t size)
{
  (void)ctx;
  return refused(size) ? NULL : wrapped.realloc(wrapped.ctx, block, size);
}

static void fault_free(void* ctx, void* block)
{
  (void)ctx;
  wrapped.free(wrapped.ctx, block);
}

void object_memory_fault(size_t from)
{
  static int installed = 0;
  if (!installed) {
    PyMemAllocatorEx mine = {NULL, fault_malloc, fault_calloc, fault_realloc, fault_free};
    PyMem_GetAllocator(PYMEM_DOMAIN_OBJ, &wrapped);
    PyMem_SetAllocator(PYMEM_DOMAIN_OBJ, &mine);
    installed = 1;
  }
  refused_from = from;
}
