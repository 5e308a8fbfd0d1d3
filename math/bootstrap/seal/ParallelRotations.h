#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_PARALLELROTATIONS_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_PARALLELROTATIONS_H

#include <time.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <iostream>
#include <mutex>
#include <vector>

#include "hebase/utils/ParallelFor.h"

namespace vantelis {

/// Produces the rotations of a dependency tree in parallel: amount 0 is
/// ready at once, and each produced amount makes its children ready. Idle
/// workers poll every 10 ms. The first failing rotation stops every worker
/// and is rethrown on the calling thread once all have returned.
///
/// produce(b) makes amount b from its parent's result; children(b) lists the
/// amounts whose parent is b, in the order they are queued.
template <typename Produce, typename Children>
void produceRotationTree(int total, Produce&& produce, Children&& children,
                         bool verbose)
{
  std::deque<int> ready{0};
  int countdown = total;
  bool failed = false;
  std::mutex lock;

  const auto worker = [&]() {
    for (;;) {
      int b = -1;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (failed || countdown == 0)
          return;
        if (!ready.empty()) {
          b = ready.front();
          ready.pop_front();
        }
      }
      if (b < 0) {
        struct timespec wait = {0, 10000000};
        struct timespec remaining;
        while (nanosleep(&wait, &remaining) == -1 && errno == EINTR)
          wait = remaining;
        continue;
      }
      try {
        produce(b);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        failed = true;
        throw;
      }
      const std::vector<int> next = children(b);
      std::lock_guard<std::mutex> guard(lock);
      for (int child : next)
        ready.push_back(child);
      --countdown;
      if (verbose && countdown % 256 == 0)
        std::cout << countdown << " " << std::flush;
    }
  };

  const int threads = parallelThreadCount();
  if (verbose)
    std::cout << "max number of threads = " << threads << std::endl;
  parallelFor(0, threads, [&](std::int64_t) { worker(); });
}

} // namespace vantelis

#endif
