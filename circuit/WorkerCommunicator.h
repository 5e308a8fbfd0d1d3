#ifndef VANTELIS_CIRCUIT_WORKERCOMMUNICATOR_H
#define VANTELIS_CIRCUIT_WORKERCOMMUNICATOR_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hebase/Device.h"

namespace vantelis {

class HeContext;
class Tile;

namespace circuit {

/// The worker processes of a circuit run and their ping barrier, over one
/// System V message queue per worker. Worker 0 runs on the CPU, worker d + 1
/// on device d of another type.
///
/// Every worker process holds its own object: the first one is constructed
/// (which removes stale queues under the same keys) before any worker opens
/// its queues; each then calls finishInitForProcess with its device. For the
/// barrier every worker calls sendPingToAllOthers and then
/// waitForOthersToPing. Worker 0 removes the queues when destroyed.
///
/// Tile transfer between workers is not supported: the tile operations
/// throw "Multi-process communication currently not supported".
class WorkerCommunicator
{
public:
  static constexpr int maxNumWorkers = 1000;

  /// Writes the key file "queue_comm_<commId>.tmp" (holding commId) into
  /// the output directory and removes any queue left under its keys.
  WorkerCommunicator(int numWorkers, int commId,
                     std::map<std::string, long> sharedMemoryParams);
  ~WorkerCommunicator();

  WorkerCommunicator(const WorkerCommunicator&) = delete;
  WorkerCommunicator& operator=(const WorkerCommunicator&) = delete;

  /// Binds this object to the worker of device and opens every queue; once
  /// per object.
  void finishInitForProcess(const Device& device);

  /// 0 for the CPU (whose id must be 0), id + 1 for any other device.
  static int getWorkerId(const Device& device);

  /// A distinct System V key for each worker k of this communicator, for
  /// every permitted worker count: ftok(keyFile, k + 1) for the first 255
  /// workers, beyond which ftok's 8-bit project number would repeat.
  int getMessageQueueKey(int k) const;
  std::string getSharedMemoryKey(int k) const;

  void sendPing(int target) const;
  void sendPing(const Device& target) const;
  void sendPingToAllOthers() const;
  /// Blocks until every other worker has pinged this one.
  void waitForOthersToPing() const;

  void sendTile(const Tile& tile, int tag, int targetWorker) const;
  void sendTile(const Tile& tile, int tag, const Device& target) const;
  void recvTile(const HeContext& he, std::shared_ptr<Tile>& tile,
                int tag) const;
  void sendTileToAllOthers(const Tile& tile) const;
  void recvTileFromAllOthers(const HeContext& he,
                             std::shared_ptr<Tile>& tile) const;

  int getWorkerId() const { return workerId; }
  int getNumWorkers() const { return numWorkers; }
  const std::string& getKeyFilePath() const { return keyFilePath; }

private:
  std::vector<int> queueIds;
  std::string sharedMemoryPrefix;
  std::string keyFilePath;
  int workerId = -1;
  int numWorkers;
  std::map<std::string, long> sharedMemoryParams;
};

} // namespace circuit
} // namespace vantelis

#endif
