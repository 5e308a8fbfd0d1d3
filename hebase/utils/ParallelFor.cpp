#include "hebase/utils/ParallelFor.h"

#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <string>
#include <vector>

namespace vantelis {

namespace {

// The OpenMP runtime parks the threads of a team for the next region. They
// do not survive fork(): a child that starts a region waits for them
// forever. Once a team has been started, a child of a later fork therefore
// runs every loop on its one thread. A process that forks before its first
// team (or a fork server) gives its children the full thread count.
std::atomic<bool> anyTeamStarted{false};
std::atomic<bool> forkedAfterTeam{false};

void markChildOfFork()
{
  if (anyTeamStarted.load(std::memory_order_relaxed))
    forkedAfterTeam.store(true, std::memory_order_relaxed);
}

[[maybe_unused]] const bool forkWatchInstalled =
    pthread_atfork(nullptr, nullptr, markChildOfFork) == 0;

// The team the calling thread led last: the runtime keeps exactly its
// threads, and creates threads only for a larger team.
thread_local int parkedTeam = 1;

// The runtime ends the process when it cannot create a thread. Before a team
// grows, as many threads as it would create are created here first, with
// the runtime's stack size; the team grows only by those that could be.
std::size_t runtimeStackSize()
{
  for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    const char* text = std::getenv(name);
    if (text == nullptr)
      continue;
    char* rest = nullptr;
    const unsigned long long number = std::strtoull(text, &rest, 10);
    if (rest == text)
      return 0;
    while (std::isspace(static_cast<unsigned char>(*rest)))
      ++rest;
    unsigned shift = 10;
    switch (std::tolower(static_cast<unsigned char>(*rest))) {
    case 'b': shift = 0; break;
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case '\0': break;
    default: return 0;
    }
    return static_cast<std::size_t>(number) << shift;
  }
  return 0;
}

struct TrialGate
{
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  std::vector<pid_t> threadIds;
};

void* holdTrialThread(void* argument)
{
  TrialGate& gate = *static_cast<TrialGate*>(argument);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  std::unique_lock<std::mutex> guard(gate.lock);
  gate.threadIds.push_back(self);
  gate.opened.wait(guard, [&] { return gate.open; });
  return nullptr;
}

// A joined thread still counts against the process and user limits until
// the kernel has released it, which it does just before the thread's entry
// under /proc/self/task disappears.
void awaitRelease(pid_t threadId)
{
  const std::string entry = "/proc/self/task/" + std::to_string(threadId);
  for (int attempt = 0; attempt < 1000 && access(entry.c_str(), F_OK) == 0;
       ++attempt)
    sched_yield();
}

// How many of wanted threads can exist at once besides the running ones.
int creatableThreads(int wanted)
{
  static const std::size_t stackSize = runtimeStackSize();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize > 0)
    pthread_attr_setstacksize(&attributes, stackSize);
  TrialGate gate;
  gate.threadIds.reserve(wanted);
  std::vector<pthread_t> created;
  created.reserve(wanted);
  for (int i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, holdTrialThread, &gate) != 0)
      break;
    created.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
  {
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.open = true;
  }
  gate.opened.notify_all();
  for (pthread_t thread : created)
    pthread_join(thread, nullptr);
  for (pid_t threadId : gate.threadIds)
    awaitRelease(threadId);
  return static_cast<int>(created.size());
}

bool loopsRunSequentially()
{
  return forkedAfterTeam.load(std::memory_order_relaxed) ||
         omp_get_active_level() >= omp_get_max_active_levels();
}

} // namespace

int parallel_detail::claimTeam(std::int64_t count)
{
  if (count <= 1 || loopsRunSequentially())
    return 1;
  const int maxThreads = omp_get_max_threads();
  int threads = count < maxThreads ? static_cast<int>(count) : maxThreads;
  if (threads > parkedTeam)
    threads = parkedTeam + creatableThreads(threads - parkedTeam);
  else if (parkedTeam <= maxThreads)
    // A smaller team would make the runtime end the parked threads it leaves
    // out, and create them again for the next larger loop: a millisecond and
    // more each time loops over few and many tiles take turns. Threads left
    // without an iteration only pass the barriers.
    threads = parkedTeam;
  if (threads <= 1)
    return 1;
  if (!anyTeamStarted.load(std::memory_order_relaxed))
    anyTeamStarted.store(true, std::memory_order_relaxed);
  parkedTeam = threads;
  return threads;
}

int parallelThreadCount()
{
  return loopsRunSequentially() ? 1 : omp_get_max_threads();
}

} // namespace vantelis
