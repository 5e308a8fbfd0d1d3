#include "seal/util/heapretention.h"

#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace seal {
namespace util {

namespace {

#if defined(__GLIBC__)
// Ciphertexts are large (a few hundred KiB to tens of MiB) and are made and
// dropped by the thousand. With glibc's default policy the first ones are
// mapped and unmapped one by one, and later the free top of every heap is
// given back as soon as it passes a few MiB. Either way the next ciphertext
// lands on fresh pages: a page fault per 4 KiB, the kernel zeroing them, and
// unmapping that must stop every thread of the process to flush their
// address translations. Tile-parallel loops paid this on every operation, and
// it grew with the number of threads. Up to this size a block comes from the
// allocator's heaps (32 MiB is glibc's ceiling for the setting; larger blocks
// are still mapped on their own).
constexpr int kept_block_bytes = 32 * 1024 * 1024;

// How much free memory a heap may hold at its top before it is returned to
// the system: enough for the working set of many tile tensors of ciphertexts,
// so the steady state of a computation faults no pages.
constexpr int kept_top_bytes = 1024 * 1024 * 1024;

bool user_tuned_allocator()
{
  return std::getenv("MALLOC_TRIM_THRESHOLD_") || std::getenv("MALLOC_MMAP_THRESHOLD_") ||
         std::getenv("MALLOC_TOP_PAD_") || std::getenv("GLIBC_TUNABLES");
}
#endif

} // namespace

void retain_freed_ciphertext_memory() noexcept
{
#if defined(__GLIBC__)
  static std::once_flag once;
  try
  {
    std::call_once(once, [] {
      if (user_tuned_allocator())
      {
        return;
      }
      // Both together: setting either one alone stops glibc's own adjustment
      // of the other, which would leave every ciphertext mapped on its own.
      mallopt(M_MMAP_THRESHOLD, kept_block_bytes);
      mallopt(M_TRIM_THRESHOLD, kept_top_bytes);
    });
  }
  catch (...)
  {
    // Only a speed setting: failing to apply it changes no result.
  }
#endif
}

} // namespace util
} // namespace seal
