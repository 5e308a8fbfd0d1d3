#ifndef VANTELIS_HEBASE_UTILS_PARALLELFOR_H
#define VANTELIS_HEBASE_UTILS_PARALLELFOR_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include <omp.h>

namespace vantelis {

/// The one parallel loop of the library. An exception escaping an OpenMP
/// region terminates the process, so the first exception thrown by any
/// iteration is captured, the remaining iterations are skipped, and the
/// exception is rethrown on the calling thread once the loop has ended.
/// With parallel = false (a single tile, a GPU device, a nested call that
/// must stay sequential) the same body runs in order on the calling thread.
template <typename Body>
void parallelFor(std::int64_t begin, std::int64_t end, Body&& body,
                 bool parallel = true)
{
  if (end <= begin)
    return;
  if (!parallel || end - begin == 1) {
    for (std::int64_t i = begin; i < end; ++i)
      body(i);
    return;
  }

  std::exception_ptr firstError;
  std::atomic<bool> failed(false);
  std::mutex errorLock;

  // No more threads than iterations: a loop over a few tiles does not wake
  // a whole team, which costs most on a loaded machine.
  const std::int64_t count = end - begin;
  const int maxThreads = omp_get_max_threads();
  const int threads =
      count < maxThreads ? static_cast<int>(count) : maxThreads;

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
