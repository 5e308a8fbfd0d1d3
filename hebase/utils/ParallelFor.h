#ifndef VANTELIS_HEBASE_UTILS_PARALLELFOR_H
#define VANTELIS_HEBASE_UTILS_PARALLELFOR_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace vantelis {

namespace parallel_detail {

/// The team for a loop of count iterations, the calling thread included: at
/// most count and the runtime's thread count, but never smaller than the team
/// the calling thread led last, whose threads the runtime keeps; 1 where a
/// team must not or cannot be started (see ParallelFor.cpp). A result above 1
/// is a promise that the caller starts that team now.
int claimTeam(std::int64_t count);

} // namespace parallel_detail

/// The threads a parallel loop of the library would use for a loop of many
/// iterations: the runtime's thread count, or 1 where loops run sequentially.
/// For splitting work into parts; the loop itself may get fewer threads.
int parallelThreadCount();

/// The one parallel loop of the library. An exception escaping an OpenMP
/// region terminates the process, so the first exception thrown by any
/// iteration is captured, the remaining iterations are skipped, and the
/// exception is rethrown on the calling thread once the loop has ended.
/// With parallel = false (a single tile, a GPU device, a nested call that
/// must stay sequential) the same body runs in order on the calling thread,
/// as it does in a process forked after a team has run and when no thread
/// can be created.
template <typename Body>
void parallelFor(std::int64_t begin, std::int64_t end, Body&& body,
                 bool parallel = true)
{
  if (end <= begin)
    return;
  const int threads = parallel ? parallel_detail::claimTeam(end - begin) : 1;
  if (threads <= 1) {
    for (std::int64_t i = begin; i < end; ++i)
      body(i);
    return;
  }

  std::exception_ptr firstError;
  std::atomic<bool> failed(false);
  std::mutex errorLock;

#pragma omp parallel for schedule(dynamic) num_threads(threads)
  for (std::int64_t i = begin; i < end; ++i) {
    if (failed.load(std::memory_order_relaxed))
      continue;
    try {
      body(i);
    } catch (...) {
      std::lock_guard<std::mutex> guard(errorLock);
      if (!firstError)
        firstError = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  }

  if (firstError)
    std::rethrow_exception(firstError);
}

} // namespace vantelis

#endif
