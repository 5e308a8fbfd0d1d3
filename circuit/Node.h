#ifndef VANTELIS_CIRCUIT_NODE_H
#define VANTELIS_CIRCUIT_NODE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hebase/Device.h"
#include "hebase/utils/Saveable.h"

namespace vantelis {

class Tile;

namespace circuit {

class Runner;

/// The inputs a node class takes (fixed values; 0 is unused).
enum NodeInputType : int
{
  NODE_INPUT_BINARY_CTXT = 1,
  NODE_INPUT_BINARY_PTXT = 2,
  NODE_INPUT_UNARY = 3,
  NODE_INPUT_NONE = 4,
  NODE_INPUT_BOOTSTRAP_REAL = 5,
  NODE_INPUT_BARRIER = 6
};

/// One recorded HE operation (a gate) or one circuit input.
///
/// A node carries recorded metadata (saved and printed), edges built by the
/// circuit once recording is over, and the state of one dataflow run:
///
///   state 1 waiting -> 2 ripe (all producers ready) -> [3 runner's own]
///         -> 4 ready (output available) -> 5 retired (output released)
///
/// A producer and its consumers point at each other through shared
/// pointers; the circuit clears the edges before releasing its nodes.
///
/// Saved record (little-endian): id u64, ordering key as i64, reuse byte,
/// chain index i32, device type and id i32 each, input ids (i32 count, u64
/// each), execution-device presence i32 [+ type, id], window start and end
/// i64, era as i64: 61 bytes + 8 per input id, 8 more with an execution
/// device.
class Node : public Saveable
{
public:
  static constexpr int MAX_INPUT_IDS = 100000;

  /// The chain index of a node whose creator did not set one.
  static constexpr int UNSET_CHAIN_INDEX = -1;

  /// Profiling times: nanoseconds of the system clock since its epoch, 0 for
  /// not stamped.
  struct Timestamps
  {
    std::int64_t ripened = 0;
    std::int64_t finishedFetchingPhase = 0;
    std::int64_t startedExecuting = 0;
    std::int64_t finishedExecuting = 0;
    std::int64_t retired = 0;

    /// Set once when the library is loaded; profiling is relative to it.
    static std::int64_t startTime;

    static std::int64_t now();
  };

  ~Node() override;

  // ---- metadata ----
  std::uint64_t getId() const { return id; }
  int getOrderingKey() const { return orderingKey; }
  void setOrderingKey(int key) { orderingKey = key; }
  bool getReuse() const { return reuse; }
  void setReuse(bool r) { reuse = r; }
  int getChainIndex() const { return chainIndex; }
  void setChainIndex(int ci) { chainIndex = ci; }
  const Device& getDevice() const { return device; }
  void setDevice(const Device& d) { device = d; }
  const std::vector<std::uint64_t>& getInputIds() const { return inputIds; }
  const std::optional<Device>& getExecutionDevice() const
  {
    return executionDevice;
  }
  void setExecutionDevice(const std::optional<Device>& d)
  {
    executionDevice = d;
  }
  std::int64_t getExpectedWindowStart() const { return expectedWindowStart; }
  std::int64_t getExpectedWindowEnd() const { return expectedWindowEnd; }
  void setExpectedWindow(std::int64_t start, std::int64_t end)
  {
    expectedWindowStart = start;
    expectedWindowEnd = end;
  }
  const std::vector<std::string>& getGroups() const { return groups; }
  std::vector<std::string>& getGroups() { return groups; }
  int getEra() const { return era; }
  void setEra(int e) { era = e; }
  Timestamps& getTimestamps() { return timestamps; }
  const Timestamps& getTimestamps() const { return timestamps; }

  /// Replaces the ordering key, groups (unless other is this node), device
  /// and chain index by other's.
  void copyMetadata(const std::shared_ptr<Node>& other);

  // ---- edges ----
  void addInputId(const std::uint64_t& inputId);
  void addConsumer(const std::shared_ptr<Node>& c);
  /// Removes the first consumer with that id, if any.
  void removeConsumer(std::uint64_t consumerId);
  void clearEdges();
  void addInputNode(const std::shared_ptr<Node>& producer);
  const std::vector<std::shared_ptr<Node>>& getInputs() const
  {
    return inputNodes;
  }
  const std::vector<std::shared_ptr<Node>>& getConsumers() const
  {
    return consumers;
  }

  /// Makes newInput the consumer's producer in place of the first position
  /// that names oldInput, in both the ids and the edges.
  static void replaceInputs(std::shared_ptr<Node> consumer,
                            std::shared_ptr<Node> oldInput,
                            std::shared_ptr<Node> newInput);

  void validateNoEdgesInformation() const;
  void validateEdgesInformation() const;
  void validateNoRuntimeInformation() const;

  // ---- run side ----
  int getState() const { return state.load(); }
  /// Atomic compare-and-set of the state, for a runner claiming a node.
  bool compareExchangeState(int expected, int desired)
  {
    return state.compare_exchange_strong(expected, desired);
  }
  int getNumRemainingInputs() const { return numRemainingInputs.load(); }
  void setNumRemainingInputs(int n) { numRemainingInputs.exchange(n); }
  int getNumRemainingConsumers() const { return numRemainingConsumers.load(); }

  virtual void prepareForCircuitRun(const Runner& runner);
  virtual void clearAfterCircuitRun();
  virtual void execute();
  virtual void executeOp() = 0;

  void bringInputs();
  std::shared_ptr<Tile> bringInputShareOrCopy(int i) const;
  std::shared_ptr<Tile> bringExclusiveInputCopy(int i) const;
  std::shared_ptr<Tile> bringInputFromOutputsVector(int k) const;

  /// Counts one producer as ready; returns true for the one call that made
  /// the node ripe.
  bool reduceInputs();
  void updateConsumers() const;
  void setReady();
  /// Counts one consumer as served; the last one releases the output unless
  /// the node is reused.
  void reduceConsumer();

  std::shared_ptr<Tile> getOutput() const;
  std::size_t getOutputCount() const { return outputs.size(); }
  std::vector<std::shared_ptr<Tile>> getOutputs() const;

  // ---- printing and profiling ----
  virtual const char* getGateListName() const = 0;
  virtual NodeInputType getNodeInputType() const = 0;
  virtual bool isCommutative() const { return false; }
  virtual std::shared_ptr<Node> clone() const = 0;

  /// Gate name, " (id) [CI=ci]" and the parameters, no line break.
  void writeGateListString(std::ostream& out) const;
  /// A blank and each input id; classes with a parameter append it.
  virtual void printGateListParameters(std::ostream& out) const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  static std::string getProfilingCsvHeader();
  std::string getProfilingCsvData() const;
  /// Microseconds between the start and end stamps.
  std::int64_t getExecutionTime() const;

  // ---- persistence ----
  int getContextId() const override { return -1; }
  void saveImpl(std::ostream& out) const override;
  void loadImpl(std::istream& in) override;

protected:
  Node();
  explicit Node(std::uint64_t id);
  Node(const Node& src);
  Node(Node&& src);
  Node& operator=(const Node&) = delete;

  std::vector<std::shared_ptr<Tile>>& getInputTiles() { return inputTiles; }
  std::vector<std::shared_ptr<Tile>>& getOutputsRef() { return outputs; }

private:
  std::uint64_t id = 0;
  int orderingKey = 0;
  bool reuse = false;
  int chainIndex = UNSET_CHAIN_INDEX;
  Device device{static_cast<DeviceType>(2), 0};
  std::vector<std::uint64_t> inputIds;
  std::optional<Device> executionDevice;
  std::int64_t expectedWindowStart = -1;
  std::int64_t expectedWindowEnd = -1;
  std::vector<std::shared_ptr<Node>> inputNodes;
  std::vector<std::shared_ptr<Node>> consumers;
  std::vector<std::string> groups;
  int era = -1;
  std::atomic<int> state{1};
  Timestamps timestamps;
  std::atomic<int> numRemainingInputs{0};
  std::atomic<int> numRemainingConsumers{0};
  std::vector<std::shared_ptr<Tile>> inputTiles;
  std::vector<std::shared_ptr<Tile>> outputs;
};

} // namespace circuit
} // namespace vantelis

#endif
