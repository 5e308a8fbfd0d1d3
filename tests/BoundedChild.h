#ifndef VANTELIS_TESTS_BOUNDEDCHILD_H
#define VANTELIS_TESTS_BOUNDEDCHILD_H

// A test whose code could wait (opening a pipe or an endless device, taking
// a lock another process holds) runs that code in a forked child with a
// limit of seconds: a regression then fails that test quickly, by name,
// instead of holding the whole test program until an outer limit ends it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace vantelis {
namespace testutil {

/// The limit for code that finishes in well under a second unless it waits:
/// room for a loaded machine and a sanitizer build, and still seconds.
constexpr int WAIT_LIMIT_SECONDS = 30;

namespace boundedchild {

/// The failed parts of the running test's result so far.
inline int failedPartsOfTheRunningTest()
{
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr)
    return 0;
  const ::testing::TestResult* result = test->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i)
    if (result->GetTestPartResult(i).failed())
      ++failed;
  return failed;
}

/// Flushes what is buffered, which a child would otherwise print again.
inline void flushEveryOutput()
{
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

} // namespace boundedchild

/// Runs body in a forked child, which exits with what body returns (125,
/// after printing it, for an exception), and waits for it at most `seconds`.
/// Returns how the child ended: "exit N", "ended by signal N", or "still
/// running after N s, killed" when the limit passed.
inline std::string runInChildWithin(int seconds, const std::function<int()>& body)
{
  boundedchild::flushEveryOutput();
  const pid_t child = ::fork();
  if (child < 0)
    return std::string("fork failed: ") + std::strerror(errno);
  if (child == 0) {
    int code = 125;
    try {
      code = body();
    } catch (const std::exception& e) {
      std::printf("the child threw: %s\n", e.what());
    } catch (...) {
      std::printf("the child threw something other than a std::exception\n");
    }
    boundedchild::flushEveryOutput();
    // Neither the parent's static objects nor its exit handlers belong to
    // the child.
    std::_Exit(code);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child)
      break;
    if (done < 0 && errno != EINTR)
      return std::string("waitpid failed: ") + std::strerror(errno);
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      return "still running after " + std::to_string(seconds) + " s, killed";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status))
    return "ended by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

/// The same for a body that checks with gtest's expectations: the child
/// exits with 0 when none of them failed in it, and each failure prints as
/// it happens, with this program's output.
inline std::string expectationsInChildWithin(int seconds,
                                             const std::function<void()>& body)
{
  return runInChildWithin(seconds, [&body] {
    const int before = boundedchild::failedPartsOfTheRunningTest();
    body();
    return boundedchild::failedPartsOfTheRunningTest() > before ? 1 : 0;
  });
}

/// The exit status of body run as runInChildWithin runs it, or -1 when the
/// child ended otherwise: killed at the limit, by a signal of its own, or
/// with the fork or the wait failing.
inline int exitStatusInChildWithin(int seconds, const std::function<int()>& body)
{
  const std::string end = runInChildWithin(seconds, body);
  return end.rfind("exit ", 0) == 0 ? std::stoi(end.substr(5)) : -1;
}

} // namespace testutil
} // namespace vantelis

#endif
