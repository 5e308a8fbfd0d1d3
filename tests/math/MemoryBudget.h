#ifndef VANTELIS_TESTS_MATH_MEMORYBUDGET_H
#define VANTELIS_TESTS_MATH_MEMORYBUDGET_H

// Runs code in a process left with only so many bytes of memory, so that
// an allocation fails at a chosen point however small it is.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace vantelis {
namespace memtest {

/// The size of the address space the process holds now.
inline rlim_t addressSpaceNow()
{
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

/// Leaves the calling process budget bytes of memory, in one free block: the
/// address space may no longer grow (RLIMIT_AS), every free block the
/// allocator holds is taken, and then a block of budget bytes taken before
/// is given back. Returns the blocks taken, to give back with giveBack. For
/// a forked child only: exits with 3 when the memory cannot be limited.
inline std::vector<void*>* leaveOnly(std::size_t budget)
{
  auto* taken = new std::vector<void*>();
  taken->reserve(1 << 20);
  void* reserve = std::malloc(budget == 0 ? 1 : budget);
  const rlim_t limit = addressSpaceNow();
  // The soft limit only, so that giveBack can lift it again.
  const rlimit bound{limit, RLIM_INFINITY};
  if (reserve == nullptr || setrlimit(RLIMIT_AS, &bound) != 0)
    _exit(3);
  for (std::size_t size = 32u << 20; size >= 32; size /= 4)
    while (taken->size() < taken->capacity()) {
      void* block = std::malloc(size);
      if (block == nullptr)
        break;
      taken->push_back(block);
    }
  if (budget > 0)
    std::free(reserve);
  return taken;
}

/// Gives back what leaveOnly took, and lets the address space grow again.
inline void giveBack(std::vector<void*>* taken)
{
  for (void* block : *taken)
    std::free(block);
  taken->clear();
  const rlimit unbounded{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_AS, &unbounded);
}

} // namespace memtest
} // namespace vantelis

#endif
