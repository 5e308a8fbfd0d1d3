#include "circuit/WorkerCommunicator.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <fstream>
#include <stdexcept>

#include "hebase/FileUtils.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/EnvironmentDirs.h"

namespace vantelis {
namespace circuit {

namespace {

// ftok keeps the low 8 bits of its project number; 0 is not a valid one.
constexpr int PROJECT_NUMBERS = 255;

struct PingMessage
{
  long mtype;
  char payload[4];
};

[[noreturn]] void transferNotSupported()
{
  throw std::runtime_error(
      "Multi-process communication currently not supported");
}

} // namespace

WorkerCommunicator::WorkerCommunicator(
    int numWorkers, int commId, std::map<std::string, long> sharedMemoryParams)
    : sharedMemoryPrefix("/shm_comm_" + std::to_string(commId)),
      numWorkers(numWorkers), sharedMemoryParams(std::move(sharedMemoryParams))
{
  always_assert(numWorkers <= maxNumWorkers);
  keyFilePath =
      getOutputDir(true) + "/queue_comm_" + std::to_string(commId) + ".tmp";
  {
    // Written in place, not replaced: the queue keys derive from the file's
    // inode (ftok), and queues left by an earlier communicator of this id
    // are found, and removed below, only under the same keys.
    std::ofstream keyFile = FileUtils::openOfstream(
        keyFilePath, std::ios_base::out,
        std::ios_base::failbit | std::ios_base::badbit);
    keyFile << commId;
    keyFile.close();
  }
  for (int k = 0; k < numWorkers; ++k) {
    int queue = msgget(getMessageQueueKey(k), 0666 | IPC_CREAT);
    if (queue == -1)
      throw std::runtime_error("Failed to open message queue");
    msgctl(queue, IPC_RMID, nullptr);
  }
}

WorkerCommunicator::~WorkerCommunicator()
{
  if (workerId == 0)
    for (int queue : queueIds)
      msgctl(queue, IPC_RMID, nullptr);
}

void WorkerCommunicator::finishInitForProcess(const Device& device)
{
  workerId = getWorkerId(device);
  for (int k = 0; k < numWorkers; ++k) {
    int queue = msgget(getMessageQueueKey(k), 0666 | IPC_CREAT);
    if (queue == -1)
      throw std::runtime_error("Failed to open message queue");
    queueIds.push_back(queue);
  }
}

int WorkerCommunicator::getWorkerId(const Device& dti)
{
  if (dti.first == DEVICE_CPU) {
    if (dti.second != 0)
      always_assert_fail("dti.getId() == 0", __FILE__, __LINE__, __func__);
    return 0;
  }
  return dti.second + 1;
}

int WorkerCommunicator::getMessageQueueKey(int k) const
{
  key_t key = ftok(keyFilePath.c_str(), k % PROJECT_NUMBERS + 1);
  if (key == -1)
    throw std::runtime_error("Failed to create key");
  // ftok's key is the project number in the top byte over bits of the
  // file's device (bits 16-23) and inode (bits 0-15). Each further round of
  // 255 workers shifts the device byte, which keeps the file's inode bits
  // and so stays apart from the keys of other key files.
  const int round = k / PROJECT_NUMBERS;
  return static_cast<int>(static_cast<unsigned>(key) ^
                          (static_cast<unsigned>(round) << 16));
}

std::string WorkerCommunicator::getSharedMemoryKey(int k) const
{
  return sharedMemoryPrefix + "_" + std::to_string(k);
}

void WorkerCommunicator::sendPing(int target) const
{
  PingMessage message{workerId + 1, {0, 0, 0, 0}};
  if (msgsnd(queueIds.at(target), &message, sizeof(message.payload), 0) == -1)
    throw std::runtime_error("Failed to send message");
}

void WorkerCommunicator::sendPing(const Device& target) const
{
  sendPing(getWorkerId(target));
}

void WorkerCommunicator::sendPingToAllOthers() const
{
  for (int t = 0; t < numWorkers; ++t)
    if (t != workerId)
      sendPing(t);
}

void WorkerCommunicator::waitForOthersToPing() const
{
  for (int s = 0; s < numWorkers; ++s) {
    if (s == workerId)
      continue;
    PingMessage message;
    if (msgrcv(queueIds.at(workerId), &message, sizeof(message.payload), s + 1,
               0) == -1)
      throw std::runtime_error("Failed to receive message");
  }
}

void WorkerCommunicator::sendTile(const Tile&, int, int) const
{
  transferNotSupported();
}

void WorkerCommunicator::sendTile(const Tile& tile, int tag,
                                  const Device& target) const
{
  sendTile(tile, tag, getWorkerId(target));
}

void WorkerCommunicator::recvTile(const HeContext&, std::shared_ptr<Tile>&,
                                  int) const
{
  transferNotSupported();
}

void WorkerCommunicator::sendTileToAllOthers(const Tile& tile) const
{
  for (int t = 0; t < numWorkers; ++t)
    if (t != workerId)
      sendTile(tile, workerId * numWorkers + t, t);
}

void WorkerCommunicator::recvTileFromAllOthers(const HeContext& he,
                                               std::shared_ptr<Tile>& tile) const
{
  for (int s = 0; s < numWorkers; ++s) {
    if (s == workerId)
      continue;
    tile.reset();
    recvTile(he, tile, s * numWorkers + workerId);
  }
}

} // namespace circuit
} // namespace vantelis
