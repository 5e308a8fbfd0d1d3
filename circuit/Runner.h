#ifndef VANTELIS_CIRCUIT_RUNNER_H
#define VANTELIS_CIRCUIT_RUNNER_H

namespace vantelis {

class HeContext;
class TensorRepository;

namespace circuit {

class WorkerCommunicator;

/// What an executor of a circuit gives its nodes. Nodes keep pointers to
/// these services for the run (worker nodes to the runner itself), so a
/// runner outlives the run.
///
/// A runner must:
///  1. provide the services below;
///  2. call Node::prepareForCircuitRun on every node and set every node's
///     execution device before the circuit's inputs are given;
///  3. execute each node once per run, first the nodes without pending
///     inputs, then every node that turns ripe (state 2), possibly on several
///     threads, stamping startedExecuting before and finishedExecuting after
///     Node::execute (state 3 is free for the runner's own bookkeeping);
///  4. read the results and call Node::clearAfterCircuitRun on every node
///     before the next run.
class Runner
{
public:
  virtual ~Runner() = default;

  virtual const HeContext& getHeContext() const = 0;
  virtual const TensorRepository& getTensorRepository() const = 0;
  virtual const WorkerCommunicator& getWorkerCommunicator() const = 0;
};

} // namespace circuit
} // namespace vantelis

#endif
