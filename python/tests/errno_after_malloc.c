/* Loaded ahead of the C library (LD_PRELOAD) into a child of the storage
 * tests: while switched on (errno_after_malloc_on(1), called through
 * ctypes), every allocation that succeeds leaves errno set to ENOMEM, as a
 * call that succeeds may (POSIX leaves errno unspecified then; some
 * allocators and tools do set it). */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);

static volatile int switched_on = 0;

void errno_after_malloc_on(int on)
{
  switched_on = on;
}

static void* spoil_errno(void* allocated)
{
  if (allocated != NULL && switched_on)
    errno = ENOMEM;
  return allocated;
}

void* malloc(size_t size)
{
  return spoil_errno(__libc_malloc(size));
}

void* calloc(size_t count, size_t size)
{
  return spoil_errno(__libc_calloc(count, size));
}

void* realloc(void* old, size_t size)
{
  return spoil_errno(__libc_realloc(old, size));
}
