/*
 * Measures wall-clock microseconds since construction. The destructor calls stop, so a timer built
 * on a caller's variable writes the elapsed time there when it leaves scope.
 */
#include "hebase/Timer.h"

namespace vantelis {

Timer::Timer() : start(std::chrono::system_clock::now()) {}

Timer::Timer(int64_t& output)
    : start(std::chrono::system_clock::now()), output(&output)
{
}

Timer::~Timer() { stop(); }

void Timer::stop()
{
  elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now() - start)
                .count();
  if (output != nullptr)
    *output = elapsed;
}

} // namespace vantelis
