/*
 * Tests WorkerCommunicator, which coordinates worker processes through System V message queues
 * keyed from a key file in the output directory. The fixture points VANTELIS_OUTPUT_DIR at a fresh
 * temporary folder, so each communicator number gets its own queue_comm_N.tmp file. Workers must
 * be bound to a device with finishInitForProcess before they can ping, and a ping barrier is
 * tested both alone and between forked processes. QueueCleanup removes any queues a test leaves,
 * so kernel-wide IPC objects do not outlive the run.
 */
#include "circuit/WorkerCommunicator.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "circuit/MTile.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace circuit {
namespace {

/// Points the output directory at a fresh temporary folder for the test and
/// removes the folder afterwards.
class WorkerCommunicatorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder, which is why
    // the string is passed by its data pointer.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantelis_workers_XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    // Keeps any value already set so TearDown can restore it instead of unsetting a variable the
    // environment relied on.
    const char* old = std::getenv("VANTELIS_OUTPUT_DIR");
    if (old != nullptr)
      savedOutputDir = old;
    setenv("VANTELIS_OUTPUT_DIR", folder.c_str(), 1);
  }

  void TearDown() override
  {
    if (savedOutputDir)
      setenv("VANTELIS_OUTPUT_DIR", savedOutputDir->c_str(), 1);
    else
      unsetenv("VANTELIS_OUTPUT_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string folder;
  std::optional<std::string> savedOutputDir;
};

/// Removes the queues of a communicator's keys when it goes, whatever the
/// test's outcome.
class QueueCleanup
{
public:
  // Reads the keys while the communicator exists. The destructor needs only the keys, not the
  // communicator.
  QueueCleanup(const WorkerCommunicator& comm, int numWorkers)
  {
    for (int k = 0; k < numWorkers; ++k)
      keys.push_back(comm.getMessageQueueKey(k));
  }
  ~QueueCleanup()
  {
    for (int key : keys) {
      // msgget with no flags only looks up a queue; -1 means none exists, so there is nothing to
      // remove.
      int queue = msgget(key, 0);
      if (queue != -1)
        msgctl(queue, IPC_RMID, nullptr);
    }
  }

private:
  std::vector<int> keys;
};

bool queueExists(int key) { return msgget(key, 0) != -1; }

TEST_F(WorkerCommunicatorTest, TheKeyFileHoldsTheCommunicatorNumber)
{
  // A communicator with zero workers creates no queues, but still writes its key file.
  WorkerCommunicator comm(0, 7, {});
  const std::string path = folder + "/queue_comm_7.tmp";
  EXPECT_EQ(comm.getKeyFilePath(), path);
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "7");
  EXPECT_EQ(comm.getSharedMemoryKey(2), "/shm_comm_7_2");
}

TEST_F(WorkerCommunicatorTest, WorkerIdsFollowTheDevices)
{
  // CPU 0 is worker 0 and GPU n is worker n + 1, as in GPU 3 becoming 4.
  EXPECT_EQ(WorkerCommunicator::getWorkerId(Device(DEVICE_CPU, 0)), 0);
  EXPECT_EQ(WorkerCommunicator::getWorkerId(Device(DEVICE_GPU, 3)), 4);
  EXPECT_EQ(WorkerCommunicator::getWorkerId(Device(DEVICE_GPU, 0)), 1);
  testutil::expectAssertion(
      [] { WorkerCommunicator::getWorkerId(Device(DEVICE_CPU, 1)); },
      "circuit/WorkerCommunicator", "getWorkerId", "dti.getId() == 0");
  // 1001 workers is over maxNumWorkers, which is caught by an assertion, not an exception.
  testutil::expectAssertion([] { WorkerCommunicator(1001, 3, {}); },
                            "circuit/WorkerCommunicator", "WorkerCommunicator",
                            "numWorkers <= maxNumWorkers");
}

TEST_F(WorkerCommunicatorTest, EveryPermittedWorkerHasItsOwnQueueKey)
{
  WorkerCommunicator comm(0, 11, {});
  const std::string& path = comm.getKeyFilePath();
  // Why the keys cannot simply be ftok(path, k + 1): ftok keeps only the
  // low 8 bits of its project number.
  ASSERT_EQ(ftok(path.c_str(), 257), ftok(path.c_str(), 1));

  std::set<int> keys;
  for (int k = 0; k < WorkerCommunicator::maxNumWorkers; ++k) {
    const int key = comm.getMessageQueueKey(k);
    EXPECT_NE(key, IPC_PRIVATE) << k;
    keys.insert(key);
    // Below 255 the key is the plain ftok key with project number k + 1. Every key, past that
    // range too, must still be distinct and not IPC_PRIVATE.
    if (k < 255) {
      EXPECT_EQ(key, ftok(path.c_str(), k + 1)) << k;
    }
  }
  EXPECT_EQ(keys.size(),
            static_cast<size_t>(WorkerCommunicator::maxNumWorkers));

  WorkerCommunicator other(0, 12, {});
  // Samples every 97th worker of communicator 12 to check its keys never collide with those of
  // communicator 11.
  for (int k = 0; k < WorkerCommunicator::maxNumWorkers; k += 97)
    EXPECT_EQ(keys.count(other.getMessageQueueKey(k)), 0u) << k;
}

TEST_F(WorkerCommunicatorTest, ConstructionRemovesStaleQueuesAndLeavesNone)
{
  // Built with zero workers only to learn the key of queue 1 under communicator 21, which the
  // queue then made here leaves behind as stale.
  WorkerCommunicator probe(0, 21, {});
  const int key = probe.getMessageQueueKey(1);
  ASSERT_NE(msgget(key, 0666 | IPC_CREAT), -1);
  WorkerCommunicator comm(2, 21, {});
  QueueCleanup cleanup(comm, 2);
  // Constructing with the same number removes the stale queue, and queues are not created until a
  // process binds to its device.
  EXPECT_FALSE(queueExists(key));
  EXPECT_FALSE(queueExists(comm.getMessageQueueKey(0)));
}

TEST_F(WorkerCommunicatorTest, PingsNeedTheProcessBinding)
{
  WorkerCommunicator comm(2, 22, {});
  QueueCleanup cleanup(comm, 2);
  // Before finishInitForProcess there is no binding for the process, and the lookup throws
  // std::out_of_range.
  EXPECT_THROW(comm.sendPing(1), std::out_of_range);
  EXPECT_THROW(comm.waitForOthersToPing(), std::out_of_range);
}

TEST_F(WorkerCommunicatorTest, ALoneWorkerPassesTheBarrierAndRemovesItsQueue)
{
  int key;
  {
    WorkerCommunicator comm(1, 23, {});
    QueueCleanup cleanup(comm, 1);
    key = comm.getMessageQueueKey(0);
    comm.finishInitForProcess(Device(DEVICE_CPU, 0));
    // Binding creates the process's queue, and the closing scope shows that destroying the
    // communicator removes it.
    EXPECT_TRUE(queueExists(key));
    comm.sendPingToAllOthers();
    comm.waitForOthersToPing();
  }
  EXPECT_FALSE(queueExists(key));
}

TEST_F(WorkerCommunicatorTest, APingBarrierBetweenForkedProcessesCompletes)
{
  const Device devices[] = {Device(DEVICE_CPU, 0), Device(DEVICE_GPU, 0),
                            Device(DEVICE_GPU, 1)};
  const int numWorkers = 3;
  // Made before forking so every child inherits the same communicator number and key file.
  WorkerCommunicator comm(numWorkers, 24, {});
  QueueCleanup cleanup(comm, numWorkers);
  std::vector<pid_t> children;
  for (const Device& device : devices) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      alarm(30); // a barrier that never completes ends the child
      int status = 0;
      try {
        comm.finishInitForProcess(device);
        comm.sendPingToAllOthers();
        comm.waitForOthersToPing();
      } catch (...) {
        status = 2;
      }
      // _exit leaves the child without running gtest's or static destructors. Status 2 reports a
      // thrown exception, and a SIGALRM from the alarm shows as not exited.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // Waits for each child in turn, so a barrier that deadlocks is ended by the alarm rather than
    // hanging the parent.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "worker " << pid << " did not exit";
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
  }
}

TEST_F(WorkerCommunicatorTest, TileTransferIsNotSupported)
{
  MockupContext he;
  he.init(HeConfigRequirement::insecure(8, 2, 40, 10));
  MTile tile(he, 4);
  std::shared_ptr<Tile> received;
  WorkerCommunicator two(2, 25, {});
  QueueCleanup cleanup(two, 2);
  two.finishInitForProcess(Device(DEVICE_CPU, 0));
  const std::string message =
      "Multi-process communication currently not supported";
  // With two workers every tile transfer, to one worker or to all others, throws the same message.
  EXPECT_THROW_MSG(two.sendTile(tile, 1, 1), std::runtime_error, message);
  EXPECT_THROW_MSG(two.sendTile(tile, 1, Device(DEVICE_GPU, 0)),
                   std::runtime_error, message);
  EXPECT_THROW_MSG(two.recvTile(he, received, 1), std::runtime_error, message);
  EXPECT_THROW_MSG(two.sendTileToAllOthers(tile), std::runtime_error, message);
  EXPECT_THROW_MSG(two.recvTileFromAllOthers(he, received), std::runtime_error,
                   message);

  WorkerCommunicator one(1, 26, {});
  QueueCleanup cleanupOne(one, 1);
  one.finishInitForProcess(Device(DEVICE_CPU, 0));
  // With one worker there are no others, so the all-others calls return without error.
  one.sendTileToAllOthers(tile);
  one.recvTileFromAllOthers(he, received);
}

} // namespace
} // namespace circuit
} // namespace vantelis
