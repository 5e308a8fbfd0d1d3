#ifndef VANTELIS_HEBASE_TIMER_H
#define VANTELIS_HEBASE_TIMER_H

#include <chrono>
#include <cstdint>

namespace vantelis {

/// A plain stopwatch: each stop measures the microseconds since
/// construction and writes them to the caller's variable, if one was given.
class Timer
{
public:
  Timer();
  explicit Timer(int64_t& output);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void stop();
  int64_t getElapsed() const { return elapsed; }

private:
  int64_t elapsed = 0;
  std::chrono::system_clock::time_point start;
  int64_t* output = nullptr;
};

} // namespace vantelis

#endif
