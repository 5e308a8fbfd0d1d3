#ifndef VANTELIS_CIRCUIT_CIRCUIT_H
#define VANTELIS_CIRCUIT_CIRCUIT_H

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "circuit/Types.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/utils/Saveable.h"
#include "math/TTShape.h"

namespace vantelis {

class TensorRepository;
class CircuitCiphertext;
class CTile;
class CTileTensor;

namespace circuit {

class Node;
class CtxtCache;

/// A named phase of a recording; a node's era indexes the circuit's list.
class EraInfo : public SaveableBasic
{
public:
  EraInfo() = default;
  EraInfo(const std::string& name, const std::string& type)
      : name(name), type(type)
  {
  }
  ~EraInfo() override;

  const std::string& getName() const { return name; }
  const std::string& getType() const { return type; }

  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

private:
  std::string name;
  std::string type;
};

/// A recorded computation graph.
///
/// Recording (not ready): any number of threads record nodes with addNode;
/// a node goes into one of 100 mutex-guarded shards and takes the names of
/// the groups open at that moment. The flush (uniteNodeMaps,
/// populateNodesToGroups, populateGroupsToNodes, buildEdges) unites the
/// shards, settles group membership and links every node to its producers
/// and consumers; the circuit is then ready and can be walked in
/// topological order. Nodes added once it is ready are linked at once.
///
/// Producers and consumers hold shared pointers to each other; the circuit
/// clears the edges before it releases its nodes.
///
/// Lock order: shard mutexes (ascending) before circuitMutex.
class Circuit : public Saveable
{
public:
  static constexpr int NUM_SHARDS = 100;

  Circuit();
  /// A copy holds clones of the source's nodes and is ready; it shares the
  /// tensor repository and the eras with the source.
  Circuit(const Circuit& src);
  Circuit& operator=(const Circuit& src);
  /// The graph moves as it is: the target is ready exactly when the source
  /// was; the source is left empty and not ready.
  Circuit(Circuit&& src);
  Circuit& operator=(Circuit&& src);
  ~Circuit() override;

  /// Takes the next node id (atomic).
  std::uint64_t takeNextNodeId()
  {
    return static_cast<std::uint64_t>(
        static_cast<std::int64_t>(nextNodeId.fetch_add(1)));
  }
  int getNextNodeId() const { return nextNodeId.load(); }
  void setNextNodeId(int id) { nextNodeId.store(id); }

  /// Records a node; returns it.
  std::shared_ptr<Node> addNode(std::shared_ptr<Node> node);

  // ---- the flush ----
  void uniteNodeMaps();
  void populateNodesToGroups();
  void populateGroupsToNodes();
  void buildEdges() const;
  void clearEdges() const;
  bool isCircuitReady() const { return circuitReady.load(); }

  // ---- lookups and walks ----
  /// Looks in the united map, then in the id's shard; throws for an absent
  /// id.
  std::shared_ptr<Node> getNodeById(const std::uint64_t& id) const;
  /// Only the united map (not the shards).
  bool hasNodeWithOutputId(const std::uint64_t& id) const;
  /// The nodes of the united map in ascending id order.
  std::vector<std::shared_ptr<Node>> getNodes() const;
  int getNumNodes() const;
  /// Every node after all its producers; among the nodes whose producers
  /// are placed, the smallest ordering key first.
  std::vector<std::shared_ptr<Node>> getNodesInTopologicalOrder() const;

  // ---- groups and eras ----
  /// A unique start opens name + " #" + a process-wide number. At most one
  /// group per base name is open at a time.
  void startGroup(const std::string& name, bool unique = false);
  void endGroup(const std::string& name);
  const std::set<std::string>& getOpenGroups() const { return openGroups; }
  const std::map<std::string, std::set<std::uint64_t>>& getGroupToNodeIds() const
  {
    return groupToNodeIds;
  }
  const std::vector<std::shared_ptr<EraInfo>>& getEras() const { return eras; }

  // ---- what the recording backend reaches directly ----
  HeConfigRequirement& getHeConfigRequirement() { return heConfigRequirement; }
  const HeConfigRequirement& getHeConfigRequirement() const
  {
    return heConfigRequirement;
  }
  const std::shared_ptr<TensorRepository>& getTensorRepository() const
  {
    return tensorRepository;
  }
  std::map<std::uint64_t, LeveledRawValues>& getUnlabeledInputs()
  {
    return unlabeledInputs;
  }
  std::map<std::string, std::uint64_t>& getLabelToNodeId()
  {
    return labelToNodeId;
  }
  std::map<std::string, TTShape>& getTensorMetadata() { return tensorMetadata; }
  std::mutex& getCircuitMutex() const { return circuitMutex; }

  // ---- inputs and labels ----
  /// Records a ciphertext input and keeps its values as an unlabeled input.
  std::shared_ptr<Node> addInputNode(const CircuitCiphertext& c);
  /// The caller holds the circuit mutex.
  void setUnlabeledInput(const std::uint64_t& id,
                         const std::vector<std::complex<double>>& values,
                         int chainIndex);
  void unsetUnlabeledInput(const std::uint64_t& id);
  bool isUnlabeledParameters(const std::shared_ptr<Node>& node) const;
  void saveUnlabeledInputs(CtxtCache* cache, bool clear);
  void reuseParams(bool reuse);
  const LeveledRawValues& getRawValues(const std::uint64_t& id) const;

  /// Names an input node, or a computed value through a new output node. A
  /// label names one value: labelling another value with it is refused
  /// before anything changes; labelling the same value again does nothing.
  void setLabelCtxt(const std::string& label, std::uint64_t id);
  std::uint64_t getNodeIdByLabel(const std::string& label) const;
  static std::string getTileTensorTileLabel(const std::string& label,
                                            int flatIndex);
  void setTensorMetadata(const std::string& label, const TTShape& shape);
  const TTShape& getTensorMetadataShape(const std::string& label) const;

  // ---- supplying and reading values by label (after the flush) ----
  void setByLabelShare(const std::string& label, std::shared_ptr<CTile> tile);
  /// Only the nodes executing on device (when given) take the copy.
  void setByLabelCopy(const std::string& label, const CTile& tile,
                      const std::optional<Device>& device = std::nullopt);
  void setByLabelCopy(const std::string& label, const CTileTensor& tensor,
                      const std::optional<Device>& device = std::nullopt);
  /// Empty until a run has filled the output.
  std::shared_ptr<CTile> getCTileByLabel(const std::string& label) const;
  /// Refuses outputs that a run has not filled yet.
  void getCTileTensorByLabel(const std::string& label,
                             CTileTensor& tensor) const;

  // ---- printing ----
  void writeGateList(std::ostream& out, bool shortParams) const;
  void printStats(std::ostream& out) const;
  void outputTimeStatsPerEra(std::ostream& out) const;

  // ---- rewriting a ready circuit ----
  void removeNode(std::shared_ptr<Node> node);
  void deleteUnaryNodeAndReconnectInputToOutputs(std::shared_ptr<Node>& node);
  void
  deleteBootstrapRealNodeAndReconnectInputsToOutputs(std::shared_ptr<Node>& node);

  // ---- persistence ----
  /// Node ids must stay below this: the id counter is a signed 32-bit int.
  static constexpr std::uint64_t MAX_NODE_ID = 2147483646;

  int getContextId() const override { return -1; }
  std::string getClassNameImpl() const override { return "Circuit"; }
  /// Needs a flushed circuit.
  void saveImpl(std::ostream& out) const override;
  /// Into a circuit as the default constructor makes it; the result is
  /// ready and its id counter is past its largest id.
  void loadImpl(std::istream& in) override;

  static int getShardIndex(std::uint64_t id);

private:
  using NodeMap = std::map<std::uint64_t, std::shared_ptr<Node>>;

  void copyNodesFrom(const Circuit& src);
  void moveShardsFrom(Circuit& src);

  std::atomic<int> nextNodeId{1};
  std::array<NodeMap, NUM_SHARDS> nodeByIdWhenBuilding;
  mutable std::array<std::mutex, NUM_SHARDS> shardMutexes;
  NodeMap nodeById;
  std::map<std::uint64_t, LeveledRawValues> unlabeledInputs;
  std::map<std::string, std::uint64_t> labelToNodeId;
  std::map<std::string, TTShape> tensorMetadata;
  mutable std::mutex circuitMutex;
  mutable std::atomic<bool> circuitReady{false};
  std::set<std::string> openGroups;
  std::map<std::string, std::set<std::uint64_t>> groupToNodeIds;
  HeConfigRequirement heConfigRequirement;
  std::shared_ptr<TensorRepository> tensorRepository;
  std::vector<std::shared_ptr<EraInfo>> eras;
};

} // namespace circuit
} // namespace vantelis

#endif
