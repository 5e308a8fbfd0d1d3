#ifndef VANTELIS_TESTS_FOUNDATION_FAILURESINCHILD_H
#define VANTELIS_TESTS_FOUNDATION_FAILURESINCHILD_H

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace vantelis {
namespace foundationtest {

/// Runs call in a forked child that the system ends after seconds, so that
/// a call waiting for good (an open of a pipe, say) fails its test quickly
/// instead of holding the test program; setUp runs in the child first (a
/// limit of its own, say). The failures call counts; -1 when the child
/// ended otherwise (killed at the limit, crashed), 100 when call threw.
inline int failuresInChild(unsigned seconds, const std::function<int()>& call,
                           const std::function<void()>& setUp = {})
{
  const pid_t child = ::fork();
  if (child < 0)
    return -1;
  if (child == 0) {
    ::alarm(seconds);
    int failures = 100;
    try {
      if (setUp)
        setUp();
      failures = call();
    } catch (...) {
    }
    std::_Exit(failures);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace foundationtest
} // namespace vantelis

#endif
