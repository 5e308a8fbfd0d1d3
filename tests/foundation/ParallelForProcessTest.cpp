// The parallel loop in processes the OpenMP runtime does not expect: a child
// forked after a team has run, whose parked threads did not come along, and
// a process that may not create threads. Each case runs in a forked child
// under an alarm, so that a hang or an exit of the runtime fails the test
// instead of stopping the suite.
#include "hebase/utils/ParallelFor.h"

#include <gtest/gtest.h>

#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vantelis {
namespace {

/// Sets the OpenMP thread count for the life of this object.
class ThreadCountScope
{
public:
  explicit ThreadCountScope(int n) : saved(omp_get_max_threads())
  {
    omp_set_num_threads(n);
  }
  ~ThreadCountScope() { omp_set_num_threads(saved); }

private:
  int saved;
};

/// Runs childBody in a forked child, which exits with its result (0 for
/// success); a child still running after 20 seconds is ended by SIGALRM.
/// Returns a text describing how the child ended.
std::string runInChild(const std::function<int()>& childBody)
{
  const pid_t pid = fork();
  if (pid == -1)
    return "fork failed";
  if (pid == 0) {
    alarm(20);
    int code = 3;
    try {
      code = childBody();
    } catch (...) {
      code = 4;
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return "waitpid failed";
  if (WIFSIGNALED(status))
    return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

/// 0 when a loop of 64 iterations visits each index once and uses at most
/// maxThreads threads.
int loopVisitsEveryIndex(int maxThreads)
{
  std::vector<int> count(64, 0);
  std::vector<int> thread(64, -1);
  parallelFor(0, 64, [&](std::int64_t i) {
    count[i]++;
    thread[i] = omp_get_thread_num();
  });
  for (int c : count)
    if (c != 1)
      return 1;
  const std::set<int> used(thread.begin(), thread.end());
  return static_cast<int>(used.size()) <= maxThreads ? 0 : 2;
}

TEST(ParallelForProcess, AChildForkedAfterATeamRanComputes)
{
  ThreadCountScope threads(4);
  std::vector<int> warm(64, 0);
  parallelFor(0, 64, [&](std::int64_t i) { warm[i] = 1; });
  EXPECT_EQ(runInChild([] {
              if (parallelThreadCount() != 1)
                return 5;
              return loopVisitsEveryIndex(1);
            }),
            "exit 0");
  // The parent keeps its team.
  EXPECT_EQ(parallelThreadCount(), 4);
  EXPECT_EQ(loopVisitsEveryIndex(4), 0);
}

/// Puts the calling process under a limit of its user's processes and
/// threads that leaves room for extra more threads; false when it cannot.
bool limitThreads(int extra)
{
  // The limit does not bind root: the child becomes "nobody" first.
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
    return false;
  // Tasks of the user besides this one are not counted here: a limit that
  // turns out lower only leaves fewer threads to the loop.
  const rlim_t tasks = 1 + static_cast<rlim_t>(extra);
  const struct rlimit limit = {tasks, tasks};
  return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

TEST(ParallelForProcess, LoopsRunWithTheThreadsAProcessLimitLeaves)
{
  if (geteuid() != 0)
    GTEST_SKIP() << "counting the tasks of an ordinary user is racy";
  ThreadCountScope threads(4);
  // No thread at all, then one besides the calling thread.
  for (int extra : {0, 1})
    EXPECT_EQ(runInChild([extra] {
                if (!limitThreads(extra))
                  return 6;
                return loopVisitsEveryIndex(1 + extra);
              }),
              "exit 0")
        << extra << " extra threads";
}

} // namespace
} // namespace vantelis
