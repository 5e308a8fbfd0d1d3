#ifndef VANTELIS_TESTS_CIRCUIT_CIRCUITTESTRUNNER_H
#define VANTELIS_TESTS_CIRCUIT_CIRCUITTESTRUNNER_H

// A small executor of circuits for the tests: the library names a runner
// but has none. It does the four duties nodes expect of one: it offers the
// run's context, tensor repository and worker communicator; prepares every
// node and sets its execution device; executes every node once per run,
// first the nodes without pending inputs and then each node that turns
// ripe, on several threads; and clears the nodes after a run.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "circuit/Circuit.h"
#include "circuit/Node.h"
#include "circuit/Runner.h"
#include "circuit/TensorRepository.h"
#include "circuit/WorkerCommunicator.h"

namespace vantelis {
namespace circuit {
namespace testing_circuit {

/// The state value a runner may use for "claimed, not yet executed".
constexpr int STATE_CLAIMED = 3;

class TestRunner : public Runner
{
public:
  TestRunner(const HeContext& he,
             std::shared_ptr<const TensorRepository> repository)
      : he(he), repository(std::move(repository)),
        communicator(0, 7, std::map<std::string, long>())
  {
  }

  const HeContext& getHeContext() const override { return he; }
  const TensorRepository& getTensorRepository() const override
  {
    return *repository;
  }
  const WorkerCommunicator& getWorkerCommunicator() const override
  {
    return communicator;
  }

  /// Duty 2: before the inputs are given.
  void prepare(const Circuit& c) const
  {
    for (const std::shared_ptr<Node>& node : c.getNodes()) {
      node->prepareForCircuitRun(*this);
      node->setExecutionDevice(Device(DEVICE_CPU, 0));
    }
  }

  /// Duty 3: every node that has to run this time runs once.
  void run(const Circuit& c, int numThreads) const
  {
    std::deque<std::shared_ptr<Node>> queue;
    size_t toRun = 0;
    for (const std::shared_ptr<Node>& node : c.getNodes()) {
      if (node->getState() != 1)
        continue; // a reused node kept its output from an earlier run
      ++toRun;
      if (node->getNumRemainingInputs() == 0 &&
          node->compareExchangeState(1, STATE_CLAIMED))
        queue.push_back(node);
    }

    std::mutex mutex;
    std::condition_variable wake;
    size_t finished = 0;
    std::exception_ptr error;

    auto worker = [&]() {
      std::unique_lock<std::mutex> lock(mutex);
      for (;;) {
        wake.wait(lock, [&] {
          return !queue.empty() || finished == toRun || error != nullptr;
        });
        if (finished == toRun || error != nullptr)
          return;
        std::shared_ptr<Node> node = queue.front();
        queue.pop_front();
        lock.unlock();
        std::vector<std::shared_ptr<Node>> ripe;
        try {
          node->getTimestamps().startedExecuting = Node::Timestamps::now();
          node->execute();
          node->getTimestamps().finishedExecuting = Node::Timestamps::now();
          for (const std::shared_ptr<Node>& consumer : node->getConsumers())
            if (consumer->compareExchangeState(2, STATE_CLAIMED))
              ripe.push_back(consumer);
        } catch (...) {
          lock.lock();
          error = std::current_exception();
          wake.notify_all();
          return;
        }
        lock.lock();
        ++finished;
        for (const std::shared_ptr<Node>& r : ripe)
          queue.push_back(r);
        wake.notify_all();
      }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
      threads.emplace_back(worker);
    for (std::thread& t : threads)
      t.join();
    if (error)
      std::rethrow_exception(error);
  }

  /// Duty 4: after the results were read, before the next run.
  void clear(const Circuit& c) const
  {
    for (const std::shared_ptr<Node>& node : c.getNodes())
      node->clearAfterCircuitRun();
  }

private:
  const HeContext& he;
  std::shared_ptr<const TensorRepository> repository;
  WorkerCommunicator communicator;
};

} // namespace testing_circuit
} // namespace circuit
} // namespace vantelis

#endif
