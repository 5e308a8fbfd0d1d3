#ifndef VANTELIS_TESTS_MATH_MEMORYBUDGET_H
#define VANTELIS_TESTS_MATH_MEMORYBUDGET_H

// Runs code in a process left with only so many bytes of memory, so that
// an allocation fails at a chosen point however small it is.

#include "hebase/utils/Saveable.h"
#include "tests/SanitizedBuild.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {
namespace memtest {

/// The size of the address space the process holds now. Read without
/// allocating, so that it can be read while no memory is left.
inline rlim_t addressSpaceNow()
{
  char text[64] = {};
  const int file = open("/proc/self/statm", O_RDONLY);
  if (file < 0)
    return 0;
  const ssize_t got = read(file, text, sizeof text - 1);
  close(file);
  return got > 0 ? static_cast<rlim_t>(std::strtol(text, nullptr, 10)) *
                       static_cast<rlim_t>(sysconf(_SC_PAGESIZE))
                 : 0;
}

/// Bounds the address space to bytes (RLIMIT_AS), the soft limit only, so
/// that it can be lifted again; RLIM_INFINITY lifts it. False if refused.
inline bool limitAddressSpace(rlim_t bytes)
{
  rlimit bound{};
  getrlimit(RLIMIT_AS, &bound);
  bound.rlim_cur = bytes;
  return setrlimit(RLIMIT_AS, &bound) == 0;
}

/// Leaves the calling process budget bytes of memory, in one free block: the
/// address space may no longer grow, every free block the allocator holds
/// is taken, and then a block of budget bytes taken before is given back.
/// Returns the blocks taken, to give back with giveBack. For a forked child
/// only: exits with 3 when the memory cannot be limited.
inline std::vector<void*>* leaveOnly(std::size_t budget)
{
  auto* taken = new std::vector<void*>();
  taken->reserve(1 << 20);
  void* reserve = std::malloc(budget == 0 ? 1 : budget);
  if (reserve == nullptr || !limitAddressSpace(addressSpaceNow()))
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
  limitAddressSpace(RLIM_INFINITY);
}

/// Whether memory that runs out may surface as another refusal on the way
/// (a message that cannot be built, say) as long as some surfaces as itself.
enum class OtherRefusal { Fails, Tolerated };

/// Runs op on a copy of pristine in children left less memory than it
/// needs, from none to its whole need, so that memory runs out before the
/// op, at every stage inside it and not at all. The target of an op that
/// ran out is partly computed and is dropped; what must hold is that the
/// memory error reaches the caller as std::bad_alloc, that pristine and the
/// objects the op only reads or has nothing to do with (others) are byte
/// for byte as they were, and that the process goes on: the same op on a
/// fresh copy of pristine then gives what it gives in the parent, as does
/// an op that had memory enough.
template <class Target>
void expectMemoryFailuresReachTheCaller(const std::string& name,
                                        const Target& pristine,
                                        const std::vector<const Saveable*>& others,
                                        const std::function<void(Target&)>& op,
                                        OtherRefusal otherRefusal = OtherRefusal::Fails)
{
  std::vector<const Saveable*> kept = others;
  kept.push_back(&pristine);
  std::vector<std::string> keptBefore;
  for (const Saveable* object : kept)
    keptBefore.push_back(tttest::savedBytes(*object));
  const std::string expected = [&] {
    Target t(pristine);
    op(t);
    return tttest::savedBytes(t);
  }();
  int failures = 0;
  int successes = 0;
  // Finer steps than any operation's growth at the start, and a tenth of
  // the budget later on.
  for (std::size_t budget = 0; budget <= (64u << 20) && successes < 2;
       budget = budget < (64u << 10) ? budget + (8u << 10) : budget + budget / 10) {
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      alarm(60);
      Target work(pristine);
      std::vector<void*>* taken = leaveOnly(budget);
      enum { Done, Memory, Other } outcome = Done;
      try {
        op(work);
      } catch (const std::bad_alloc&) {
        outcome = Memory;
      } catch (const std::exception&) {
        outcome = Other;
      }
      giveBack(taken);
      try {
        for (std::size_t k = 0; k < kept.size(); ++k)
          if (tttest::savedBytes(*kept[k]) != keptBefore[k])
            _exit(11);
        if (outcome == Done)
          _exit(tttest::savedBytes(work) == expected ? 0 : 13);
        if (outcome == Other && otherRefusal == OtherRefusal::Fails)
          _exit(12);
        Target fresh(pristine);
        op(fresh);
        if (tttest::savedBytes(fresh) != expected)
          _exit(13);
      } catch (const std::exception&) {
        _exit(14);
      }
      _exit(outcome == Memory ? 10 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << name << " with " << budget
                                   << " bytes: signal " << WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    ASSERT_NE(code, 3) << name << ": the memory could not be limited";
    EXPECT_NE(code, 11) << name << ": out of memory with " << budget
                        << " bytes left, the operation changed an object it only reads "
                           "or has nothing to do with";
    EXPECT_NE(code, 12) << name << " with " << budget
                        << " bytes: the failure surfaced as another error";
    EXPECT_NE(code, 13) << name << " with " << budget
                        << " bytes left: the operation, or the same on a fresh copy once "
                           "the memory was back, gave another result";
    EXPECT_NE(code, 14) << name << " with " << budget
                        << " bytes left: the process failed after the memory was back";
    if (code == 10)
      ++failures;
    if (code == 0)
      ++successes;
  }
  EXPECT_GT(failures, 0) << name << ": memory never ran out";
  EXPECT_GT(successes, 0) << name << ": never had memory enough";
}

} // namespace memtest
} // namespace vantelis

#endif
