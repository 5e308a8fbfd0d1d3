/*
 * Records a computation graph from many threads, then unites it, links it, copies or moves it, and
 * orders it. While the circuit is not ready, addNode puts each node into the shard its id picks,
 * under that shard's mutex, and tags it with the open groups. The flush runs uniteNodeMaps, the
 * two group passes and then buildEdges, which marks the circuit ready. Linked nodes hold shared
 * pointers to each other, so copying, moving and destruction first call clearEdges on both maps.
 * Opening and closing groups takes every lock in the one fixed order.
 */
#include "circuit/Circuit.h"

#include <stdexcept>

#include "circuit/Node.h"
#include "circuit/TensorRepository.h"
#include "circuit/SavedLimits.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/ParallelFor.h"

namespace vantelis {
namespace circuit {

namespace {

// Unique group numbers are shared by all circuits of the process.
std::atomic<int> nextUniqueGroupNumber{1};

/// Every shard mutex in ascending order, then the circuit mutex: the one
/// lock order of the circuit, held while the open groups change.
class AllCircuitLocks
{
public:
  // Holding all shard locks while openGroups changes is what lets addNode read openGroups under
  // its single shard lock.
  AllCircuitLocks(std::array<std::mutex, Circuit::NUM_SHARDS>& shards,
                  std::mutex& circuitMutex)
      : shards(shards), circuitMutex(circuitMutex)
  {
    for (std::mutex& m : shards)
      m.lock();
    circuitMutex.lock();
  }
  ~AllCircuitLocks()
  {
    circuitMutex.unlock();
    for (std::mutex& m : shards)
      m.unlock();
  }
  AllCircuitLocks(const AllCircuitLocks&) = delete;
  AllCircuitLocks& operator=(const AllCircuitLocks&) = delete;

private:
  std::array<std::mutex, Circuit::NUM_SHARDS>& shards;
  std::mutex& circuitMutex;
};

// If s is shorter than prefix, compare returns nonzero, so "a" does not start with "a #". "conv
// #3" does start with "conv #".
bool startsWith(const std::string& s, const std::string& prefix)
{
  return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// ---- EraInfo ----

EraInfo::~EraInfo() = default;

// Writes name and then type. load reads them back in that order, and each returns the bytes it
// used as the change in stream position.
std::streamoff EraInfo::save(std::ostream& out) const
{
  std::streampos start = out.tellp();
  BinIoUtils::writeString(out, name);
  BinIoUtils::writeString(out, type);
  return out.tellp() - start;
}

std::streamoff EraInfo::load(std::istream& in)
{
  std::streampos start = in.tellg();
  name = BinIoUtils::readString(in, MAX_STRING_LENGTH);
  type = BinIoUtils::readString(in, MAX_STRING_LENGTH);
  return in.tellg() - start;
}

// ---- construction, copy, move ----

Circuit::Circuit()
    : tensorRepository(std::make_shared<TensorRepository>()),
      eras{std::make_shared<EraInfo>("prehistoric", "")}
{
}

// Repository and eras are shared through shared_ptr copies, and the nodes of both maps are cloned.
// The copy is always made ready, but buildEdges links only the united map.
Circuit::Circuit(const Circuit& src)
    : Saveable(), unlabeledInputs(src.unlabeledInputs),
      labelToNodeId(src.labelToNodeId), tensorMetadata(src.tensorMetadata),
      groupToNodeIds(src.groupToNodeIds),
      heConfigRequirement(src.heConfigRequirement),
      tensorRepository(src.tensorRepository), eras(src.eras)
{
  nextNodeId.store(src.nextNodeId.load());
  copyNodesFrom(src);
  clearEdges();
  buildEdges();
}

// Readiness is read before anything changes. copyNodesFrom runs even when this == &src, so the
// nodes are replaced by clones in that case too.
Circuit& Circuit::operator=(const Circuit& src)
{
  const bool sourceWasReady = src.isCircuitReady();
  nextNodeId.store(src.nextNodeId.load());
  copyNodesFrom(src);
  if (this != &src) {
    unlabeledInputs = src.unlabeledInputs;
    labelToNodeId = src.labelToNodeId;
    tensorMetadata = src.tensorMetadata;
    groupToNodeIds = src.groupToNodeIds;
    heConfigRequirement = src.heConfigRequirement;
    eras = src.eras;
    tensorRepository = src.tensorRepository;
  }
  clearEdges();
  if (sourceWasReady)
    buildEdges();
  return *this;
}

// The fresh repository and era list are replaced by the source's.
Circuit::Circuit(Circuit&& src) : Circuit() { *this = std::move(src); }

// Readiness is saved before clearEdges. The first clearEdges cuts the cycles of this circuit's old
// nodes so they can be freed when nodeById is overwritten. The second clears the edges the
// moved-in nodes still carry before relinking. src.clearEdges, on its now-empty maps, leaves the
// source not ready.
Circuit& Circuit::operator=(Circuit&& src)
{
  if (this == &src)
    return *this;
  const bool sourceWasReady = src.isCircuitReady();
  clearEdges();
  nextNodeId.store(src.nextNodeId.load());
  nodeById = std::move(src.nodeById);
  unlabeledInputs = std::move(src.unlabeledInputs);
  labelToNodeId = std::move(src.labelToNodeId);
  tensorMetadata = std::move(src.tensorMetadata);
  groupToNodeIds = std::move(src.groupToNodeIds);
  heConfigRequirement = std::move(src.heConfigRequirement);
  tensorRepository = std::move(src.tensorRepository);
  eras = std::move(src.eras);
  src.nodeById.clear();
  src.unlabeledInputs.clear();
  src.labelToNodeId.clear();
  src.tensorMetadata.clear();
  src.groupToNodeIds.clear();
  src.eras.clear();
  moveShardsFrom(src);
  clearEdges();
  if (sourceWasReady)
    buildEdges();
  src.clearEdges();
  return *this;
}

// clearEdges takes locks and runs a parallel loop. Anything it throws is swallowed so the
// destructor never throws.
Circuit::~Circuit()
{
  // The edges are reference cycles between nodes; cut them so the nodes go.
  try {
    clearEdges();
  } catch (...) {
  }
}

// Clones go into local maps that are moved in afterwards. Each parallel index writes only its own
// shard.
void Circuit::copyNodesFrom(const Circuit& src)
{
  NodeMap copies;
  for (const auto& [id, node] : src.nodeById)
    copies.emplace(id, node->clone());
  nodeById = std::move(copies);
  parallelFor(0, NUM_SHARDS, [this, &src](std::int64_t i) {
    NodeMap shard;
    for (const auto& [id, node] : src.nodeByIdWhenBuilding[i])
      shard.emplace(id, node->clone());
    nodeByIdWhenBuilding[i] = std::move(shard);
  });
}

// The clear makes the moved-from shard empty rather than leaving it in an unspecified state.
void Circuit::moveShardsFrom(Circuit& src)
{
  parallelFor(0, NUM_SHARDS, [this, &src](std::int64_t i) {
    nodeByIdWhenBuilding[i] = std::move(src.nodeByIdWhenBuilding[i]);
    src.nodeByIdWhenBuilding[i].clear();
  });
}

// ---- recording ----

int Circuit::getShardIndex(std::uint64_t id)
{
  // The whole id decides, so ids of any value (loaded or built by hand)
  // land in a shard.
  return static_cast<int>(id % NUM_SHARDS);
}

// Before the circuit is ready, nodes must arrive without groups because the open groups are
// appended here. After it is ready, the node is linked at once, and getNodeById throws if a
// producer id is unknown.
std::shared_ptr<Node> Circuit::addNode(std::shared_ptr<Node> node)
{
  if (!circuitReady.load()) {
    if (!node->getGroups().empty())
      throw std::runtime_error(
          "Edges are not built but a node already has groups set.");
    const int shard = getShardIndex(node->getId());
    {
      std::lock_guard<std::mutex> lock(shardMutexes[shard]);
      for (const std::string& g : openGroups)
        node->getGroups().push_back(g);
      nodeByIdWhenBuilding[shard].emplace(node->getId(), node);
    }
    // The node takes the newest era. A circuit with only the default "prehistoric" era gives era
    // 0.
    node->setEra(static_cast<int>(eras.size()) - 1);
    return node;
  }

  {
    std::lock_guard<std::mutex> lock(circuitMutex);
    nodeById.emplace(node->getId(), node);
  }
  // Only nodes that have inputs are entered into groupToNodeIds here.
  for (std::uint64_t inputId : node->getInputIds()) {
    std::shared_ptr<Node> producer = getNodeById(inputId);
    node->addInputNode(producer);
    producer->addConsumer(node);
  }
  if (!node->getInputIds().empty())
    for (const std::string& g : node->getGroups())
      groupToNodeIds[g].insert(node->getId());
  return node;
}

// ---- the flush ----

void Circuit::uniteNodeMaps()
{
  // extract hands the node over without copying it. next is taken first because extract
  // invalidates it. An id already in nodeById stays in its shard, which makes the assertion fail.
  for (int i = 0; i < NUM_SHARDS; ++i) {
    size_t left;
    {
      std::lock_guard<std::mutex> lock(shardMutexes[i]);
      NodeMap& shard = nodeByIdWhenBuilding[i];
      for (auto it = shard.begin(); it != shard.end();) {
        auto next = std::next(it);
        if (nodeById.count(it->first) == 0)
          nodeById.insert(shard.extract(it));
        it = next;
      }
      left = shard.size();
    }
    if (left != 0)
      always_assert_fail("nodeByIdWhenBuilding[i].size() == 0", __FILE__,
                         __LINE__, __func__);
  }
}

void Circuit::populateNodesToGroups()
{
  for (const auto& [id, node] : nodeById)
    for (const std::string& g : node->getGroups())
      groupToNodeIds[g].insert(id);
}

// Appends each group name to every node listed under it; an unknown id throws.
void Circuit::populateGroupsToNodes()
{
  for (const auto& [group, ids] : groupToNodeIds)
    for (std::uint64_t id : ids)
      getNodeById(id)->getGroups().push_back(group);
}

// A ready circuit is cleared first so relinking does not add each edge twice.
void Circuit::buildEdges() const
{
  ScopedTimerSection timer("Circuit::buildEdges");
  if (circuitReady.load())
    clearEdges();
  // The set orders nodes by address, so a node stored under two ids is linked only once.
  std::set<std::shared_ptr<Node>> byAddress;
  for (const auto& entry : nodeById)
    byAddress.insert(entry.second);
  for (const std::shared_ptr<Node>& node : byAddress)
    for (std::uint64_t inputId : node->getInputIds()) {
      std::shared_ptr<Node> producer = getNodeById(inputId);
      node->addInputNode(producer);
      producer->addConsumer(node);
    }
  circuitReady.exchange(true);
}

// The united map is cleared under circuitMutex and the shards in parallel under their own mutexes.
// Either way the circuit ends not ready.
void Circuit::clearEdges() const
{
  {
    std::lock_guard<std::mutex> lock(circuitMutex);
    for (const auto& entry : nodeById)
      entry.second->clearEdges();
  }
  parallelFor(0, NUM_SHARDS, [this](std::int64_t i) {
    std::lock_guard<std::mutex> lock(shardMutexes[i]);
    for (const auto& entry : nodeByIdWhenBuilding[i])
      entry.second->clearEdges();
  });
  circuitReady.exchange(false);
}

// ---- lookups and walks ----

std::shared_ptr<Node> Circuit::getNodeById(const std::uint64_t& id) const
{
  {
    std::lock_guard<std::mutex> lock(circuitMutex);
    auto it = nodeById.find(id);
    if (it != nodeById.end())
      return it->second;
  }
  // While recording, a node may not be united yet, so its shard is searched next.
  const int shard = getShardIndex(id);
  {
    std::lock_guard<std::mutex> lock(shardMutexes[shard]);
    auto it = nodeByIdWhenBuilding[shard].find(id);
    if (it != nodeByIdWhenBuilding[shard].end())
      return it->second;
  }
  throw std::runtime_error("Could not find node with id " + std::to_string(id));
}

bool Circuit::hasNodeWithOutputId(const std::uint64_t& id) const
{
  std::lock_guard<std::mutex> lock(circuitMutex);
  return nodeById.count(id) > 0;
}

std::vector<std::shared_ptr<Node>> Circuit::getNodes() const
{
  std::lock_guard<std::mutex> lock(circuitMutex);
  std::vector<std::shared_ptr<Node>> nodes;
  nodes.reserve(nodeById.size());
  for (const auto& entry : nodeById)
    nodes.push_back(entry.second);
  return nodes;
}

int Circuit::getNumNodes() const
{
  std::lock_guard<std::mutex> lock(circuitMutex);
  return static_cast<int>(nodeById.size());
}

// Kahn's ordering. Each node's pending count starts at the number of its input ids, and a consumer
// enters the ready multimap when reduceInputs returns true. The multimap keeps the smallest
// ordering key first.
std::vector<std::shared_ptr<Node>> Circuit::getNodesInTopologicalOrder() const
{
  if (!circuitReady.load())
    throw std::runtime_error(
        "Expecting edges to be built when calling getNodesInTopologicalOrder");
  const std::vector<std::shared_ptr<Node>> nodes = getNodes();
  // Equal keys keep their insertion order.
  std::multimap<int, std::shared_ptr<Node>> ready;
  for (const std::shared_ptr<Node>& node : nodes) {
    const int pending = static_cast<int>(node->getInputIds().size());
    node->setNumRemainingInputs(pending);
    if (pending == 0)
      ready.emplace(node->getOrderingKey(), node);
  }
  std::vector<std::shared_ptr<Node>> result;
  result.reserve(nodes.size());
  while (!ready.empty()) {
    std::shared_ptr<Node> node = ready.begin()->second;
    ready.erase(ready.begin());
    result.push_back(node);
    for (const std::shared_ptr<Node>& consumer : node->getConsumers())
      if (consumer->reduceInputs())
        ready.emplace(consumer->getOrderingKey(), consumer);
  }
  // A node is left unordered when its count never gets low enough for reduceInputs to release it,
  // for example on a cycle.
  if (result.size() < nodes.size())
    throw std::runtime_error("getNodesInTopologicalOrder: Not all nodes were "
                             "ordered. Most probably the circuit contains a "
                             "circle.");
  return result;
}

// ---- groups ----

void Circuit::startGroup(const std::string& name, bool unique)
{
  // The unique number is taken before any check, so a start that throws still uses one up.
  // Checking both the exact name and the " #" prefix keeps "conv" and "conv #7" from being open
  // together.
  const std::string prefix = name + " #";
  std::string groupName = name;
  if (unique)
    groupName = prefix + std::to_string(nextUniqueGroupNumber.fetch_add(1));
  AllCircuitLocks locks(shardMutexes, circuitMutex);
  for (const std::string& g : openGroups) {
    if (g == name)
      throw std::runtime_error("Trying to start group " + name +
                               " but it is already open");
    if (startsWith(g, prefix))
      throw std::runtime_error("Trying to start group " + name +
                               " but it already open");
  }
  openGroups.insert(groupName);
}

// Closes the first open group equal to name or starting with name + " #"; endGroup("conv") closes
// "conv #7". startGroup lets at most one such group be open.
void Circuit::endGroup(const std::string& name)
{
  AllCircuitLocks locks(shardMutexes, circuitMutex);
  const std::string prefix = name + " #";
  for (auto it = openGroups.begin(); it != openGroups.end(); ++it)
    if (*it == name || startsWith(*it, prefix)) {
      openGroups.erase(it);
      return;
    }
  throw std::runtime_error("Ending group " + name + " but it is not open");
}

} // namespace circuit
} // namespace vantelis
