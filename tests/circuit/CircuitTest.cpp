/*
 * Tests of the Circuit graph on its own, without a context: recording nodes, flushing them into a
 * linked graph, ordering it, grouping nodes, and copying or moving it. addNode first records a
 * node in a shard chosen from its id; getNodeById already finds it there, while getNumNodes and
 * hasNodeWithOutputId see it only after the flush. The local flush helper runs the flush steps in
 * order, after which the circuit is ready, edges link producers and consumers, and topological
 * ordering works. Nodes added later are linked at once.
 */
#include "circuit/Circuit.h"

#include <set>
#include <thread>

#include "circuit/NodeClasses.h"
#include "circuit/TensorRepository.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace circuit {
namespace {

// Input ids are only recorded here and resolved when edges are built; the class follows the input
// count: none gives an input node, one a NegNode, two or more an AddNode.
std::shared_ptr<Node> node(std::uint64_t id, std::vector<std::uint64_t> inputs)
{
  std::shared_ptr<Node> n;
  if (inputs.empty())
    n = std::make_shared<InputCtxtNode>(id);
  else if (inputs.size() == 1)
    n = std::make_shared<NegNode>(id);
  else
    n = std::make_shared<AddNode>(id);
  for (std::uint64_t in : inputs)
    n->addInputId(in);
  return n;
}

void flush(Circuit& c)
{
  // United first: until then recorded nodes are not counted, as getNumNodes stays 0.
  c.uniteNodeMaps();
  c.populateNodesToGroups();
  c.populateGroupsToNodes();
  c.buildEdges();
}

std::vector<std::uint64_t> ids(const std::vector<std::shared_ptr<Node>>& nodes)
{
  std::vector<std::uint64_t> res;
  for (const std::shared_ptr<Node>& n : nodes)
    res.push_back(n->getId());
  return res;
}

/// Nodes 1 and 5 without inputs, 3 consuming 1, 4 adding 3 and 5.
void addSmallGraph(Circuit& c)
{
  c.addNode(node(1, {}));
  c.addNode(node(5, {}));
  c.addNode(node(3, {1}));
  c.addNode(node(4, {3, 5}));
}

TEST(CircuitTest, ANewCircuitIsEmptyAndNotReady)
{
  Circuit c;
  EXPECT_EQ(c.getNumNodes(), 0);
  EXPECT_TRUE(c.getNodes().empty());
  EXPECT_FALSE(c.isCircuitReady());
  ASSERT_EQ(c.getEras().size(), 1u);
  EXPECT_EQ(c.getEras()[0]->getName(), "prehistoric");
  EXPECT_EQ(c.getEras()[0]->getType(), "");
  EXPECT_EQ(c.getContextId(), -1);
  // Ids are handed out from 1, one per call.
  EXPECT_EQ(c.takeNextNodeId(), 1u);
  EXPECT_EQ(c.takeNextNodeId(), 2u);
}

TEST(CircuitTest, NodesRecordedFromEightThreadsAreAllPresentWithUniqueIds)
{
  Circuit c;
  constexpr int threads = 8;
  constexpr int perThread = 500;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&c] {
      std::uint64_t previous = 0;
      for (int i = 0; i < perThread; ++i) {
        const std::uint64_t id = c.takeNextNodeId();
        // Each thread chains its own nodes, so an input id always names a node that thread
        // recorded earlier, whatever the interleaving; ids 1 to 4000 must each be taken once.
        c.addNode(previous == 0 ? node(id, {}) : node(id, {previous}));
        previous = id;
      }
    });
  for (std::thread& t : pool)
    t.join();
  // Before the flush the recorded nodes are not counted, even with all threads joined.
  EXPECT_EQ(c.getNumNodes(), 0);
  flush(c);
  ASSERT_EQ(c.getNumNodes(), threads * perThread);
  std::set<std::uint64_t> seen;
  for (const std::shared_ptr<Node>& n : c.getNodes())
    seen.insert(n->getId());
  EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
  EXPECT_EQ(*seen.begin(), 1u);
  EXPECT_EQ(*seen.rbegin(), static_cast<std::uint64_t>(threads * perThread));
  // All 4000 are ordered, so every chain link was resolved and no cycle appeared.
  EXPECT_EQ(c.getNodesInTopologicalOrder().size(),
            static_cast<size_t>(threads * perThread));
}

TEST(CircuitTest, RecordedNodesAreFoundThroughTheirShardBeforeTheFlush)
{
  Circuit c;
  // Ids over the whole 64-bit range, up to ~0ULL, must map to a shard index in [0, NUM_SHARDS).
  const std::uint64_t huge[] = {7, 107, 207, (1ULL << 32) - 1, 1ULL << 40,
                                ~0ULL};
  for (std::uint64_t id : huge)
    c.addNode(node(id, {}));
  for (std::uint64_t id : huge) {
    const int shard = Circuit::getShardIndex(id);
    EXPECT_GE(shard, 0) << id;
    EXPECT_LT(shard, Circuit::NUM_SHARDS) << id;
    EXPECT_EQ(c.getNodeById(id)->getId(), id);
    // Found by id through the shard, yet unknown by output id until the flush.
    EXPECT_FALSE(c.hasNodeWithOutputId(id));
  }
  // Two recorded nodes may share a shard and both must still be found.
  EXPECT_EQ(Circuit::getShardIndex(107), Circuit::getShardIndex(207));
  flush(c);
  EXPECT_EQ(c.getNumNodes(), 6);
  for (std::uint64_t id : huge)
    EXPECT_TRUE(c.hasNodeWithOutputId(id)) << id;
  // No node 8 was recorded; the lookup throws rather than returning null.
  EXPECT_THROW_MSG(c.getNodeById(8), std::runtime_error,
                   "Could not find node with id 8");
}

TEST(CircuitTest, RecordingAnIdTwiceKeepsTheFirstNode)
{
  Circuit c;
  std::shared_ptr<Node> first = c.addNode(node(3, {}));
  std::shared_ptr<Node> second = node(3, {});
  // addNode returns the node passed in even when the id is taken; the circuit keeps the first one.
  EXPECT_EQ(c.addNode(second), second);
  flush(c);
  EXPECT_EQ(c.getNodeById(3), first);
}

TEST(CircuitTest, AmongReadyNodesTheSmallestOrderingKeyGoesFirst)
{
  Circuit c;
  addSmallGraph(c);
  EXPECT_THROW_MSG(c.getNodesInTopologicalOrder(), std::runtime_error,
                   "Expecting edges to be built when calling "
                   "getNodesInTopologicalOrder");
  flush(c);
  // Ready at start are 1 and 5; 1 goes first and makes 3 ready, 3 beats 5 as the smaller, then 5
  // and 4. A plain queue would give 1, 5, 3, 4.
  EXPECT_EQ(ids(c.getNodesInTopologicalOrder()),
            (std::vector<std::uint64_t>{1, 3, 5, 4}));
}

TEST(CircuitTest, ACycleIsReported)
{
  Circuit c;
  c.addNode(node(1, {}));
  c.addNode(node(2, {1, 3}));
  // 2 needs 3 and 3 needs 2, so neither becomes ready and the ordering stops short.
  c.addNode(node(3, {2}));
  flush(c);
  EXPECT_THROW_MSG(c.getNodesInTopologicalOrder(), std::runtime_error,
                   "getNodesInTopologicalOrder: Not all nodes were ordered. "
                   "Most probably the circuit contains a circle.");
}

TEST(CircuitTest, AProducerUsedTwiceByOneNodeIsListedTwiceAndOrderedOnce)
{
  Circuit c;
  c.addNode(node(1, {}));
  c.addNode(node(2, {1, 1}));
  flush(c);
  // A second buildEdges must not add consumers again: the producer still lists two, one per input
  // slot of node 2.
  c.buildEdges();
  std::shared_ptr<Node> producer = c.getNodeById(1);
  EXPECT_EQ(producer->getConsumers().size(), 2u);
  EXPECT_EQ(c.getNodeById(2)->getInputs().size(), 2u);
  EXPECT_EQ(ids(c.getNodesInTopologicalOrder()),
            (std::vector<std::uint64_t>{1, 2}));
}

TEST(CircuitTest, AnEmptyFlushGivesAReadyEmptyGraph)
{
  Circuit c;
  flush(c);
  EXPECT_TRUE(c.isCircuitReady());
  EXPECT_TRUE(c.getNodesInTopologicalOrder().empty());
}

TEST(CircuitTest, ABuildWithAMissingProducerFailsAndLeavesTheCircuitNotReady)
{
  Circuit c;
  // Node 2 names producer 9, which is never recorded.
  c.addNode(node(2, {9}));
  c.uniteNodeMaps();
  EXPECT_THROW_MSG(c.buildEdges(), std::runtime_error,
                   "Could not find node with id 9");
  EXPECT_FALSE(c.isCircuitReady());
}

TEST(CircuitTest, NodesAddedAfterTheFlushAreLinkedAtOnce)
{
  Circuit c;
  addSmallGraph(c);
  flush(c);
  // Added after the flush, the node is linked to its producer at once and appended to its
  // consumers, so it comes last in order.
  std::shared_ptr<Node> late = c.addNode(node(6, {4}));
  EXPECT_EQ(late->getInputs().at(0), c.getNodeById(4));
  EXPECT_EQ(c.getNodeById(4)->getConsumers().back(), late);
  EXPECT_EQ(ids(c.getNodesInTopologicalOrder()).back(), 6u);
}

TEST(CircuitTest, UniqueGroupStartsAreNumberedAndAtMostOneOfANameIsOpen)
{
  Circuit c;
  c.startGroup("layer", true);
  ASSERT_EQ(c.getOpenGroups().size(), 1u);
  // A unique start names the group "layer #n"; the next unique start of that name, after the first
  // ended, gets n+1.
  const std::string first = *c.getOpenGroups().begin();
  ASSERT_EQ(first.rfind("layer #", 0), 0u) << first;
  const int n = std::stoi(first.substr(7));
  // A plain start is refused while a numbered group of that name is open.
  EXPECT_THROW_MSG(c.startGroup("layer"), std::runtime_error,
                   "Trying to start group layer but it already open");
  c.endGroup("layer");
  c.startGroup("layer", true);
  EXPECT_EQ(*c.getOpenGroups().begin(), "layer #" + std::to_string(n + 1));
  c.endGroup("layer");
  EXPECT_THROW_MSG(c.endGroup("layer"), std::runtime_error,
                   "Ending group layer but it is not open");

  c.startGroup("layer");
  // A unique start is refused in turn while the plain group is open; the two refusals word their
  // messages differently.
  EXPECT_THROW_MSG(c.startGroup("layer", true), std::runtime_error,
                   "Trying to start group layer but it is already open");
  // The failed starts took and released every lock.
  c.addNode(node(1, {}));
  c.endGroup("layer");
  EXPECT_TRUE(c.getOpenGroups().empty());
}

TEST(CircuitTest, EndingANameClosesItsOpenGroupsOneAtATime)
{
  Circuit c;
  c.startGroup("a");
  c.startGroup("a #1");
  // Ending by a name closes one open group per call: "a" itself first, then "a #1" on the second
  // call.
  c.endGroup("a");
  EXPECT_EQ(c.getOpenGroups(), (std::set<std::string>{"a #1"}));
  c.endGroup("a");
  EXPECT_TRUE(c.getOpenGroups().empty());
}

TEST(CircuitTest, NodesTakeTheOpenGroupsAndTheFlushRegistersThem)
{
  Circuit c;
  c.startGroup("b");
  c.startGroup("a");
  c.addNode(node(1, {}));
  c.endGroup("b");
  c.addNode(node(2, {1}));
  c.endGroup("a");
  c.addNode(node(3, {2}));
  std::shared_ptr<Node> grouped = node(4, {});
  grouped->getGroups().push_back("x");
  // A node arriving with groups already set is refused while edges are not built.
  EXPECT_THROW_MSG(c.addNode(grouped), std::runtime_error,
                   "Edges are not built but a node already has groups set.");
  EXPECT_EQ(c.getNodeById(1)->getGroups(),
            (std::vector<std::string>{"a", "b"}));
  flush(c);
  EXPECT_EQ(c.getGroupToNodeIds().at("a"), (std::set<std::uint64_t>{1, 2}));
  EXPECT_EQ(c.getGroupToNodeIds().at("b"), (std::set<std::uint64_t>{1}));
  EXPECT_TRUE(c.getNodeById(3)->getGroups().empty());
  // With no group open the node gets era 0, the default era.
  EXPECT_EQ(c.getNodeById(3)->getEra(), 0);
}

TEST(CircuitTest, ACopyHoldsItsOwnLinkedNodesAndIsReady)
{
  auto source = std::make_unique<Circuit>();
  addSmallGraph(*source);
  Circuit copyOfUnflushed(*source);
  // Copying even an unflushed circuit gives a ready one.
  EXPECT_TRUE(copyOfUnflushed.isCircuitReady());
  flush(*source);
  Circuit copy(*source);
  EXPECT_TRUE(copy.isCircuitReady());
  // The tensor repository and eras are shared by pointer, while the nodes are new objects linked
  // among themselves.
  EXPECT_EQ(copy.getTensorRepository(), source->getTensorRepository());
  EXPECT_EQ(copy.getEras()[0], source->getEras()[0]);
  std::shared_ptr<Node> original = source->getNodeById(3);
  std::shared_ptr<Node> copied = copy.getNodeById(3);
  EXPECT_NE(original, copied);
  EXPECT_EQ(copied->getInputs().at(0), copy.getNodeById(1));
  // Destroying the source leaves the copy's graph and order intact.
  source.reset();
  EXPECT_EQ(ids(copy.getNodesInTopologicalOrder()),
            (std::vector<std::uint64_t>{1, 3, 5, 4}));
}

TEST(CircuitTest, CopyAssignmentReplacesEveryNode)
{
  Circuit small;
  for (std::uint64_t id = 1; id <= 5; ++id)
    small.addNode(node(id, {}));
  flush(small);
  Circuit large;
  for (std::uint64_t id = 1; id <= 9; ++id)
    large.addNode(node(id, {}));
  flush(large);
  large = small;
  // Assignment drops the target's nodes 6 to 9 instead of merging.
  EXPECT_EQ(ids(large.getNodes()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_NE(large.getNodeById(1), small.getNodeById(1));
  EXPECT_TRUE(large.isCircuitReady());
}

TEST(CircuitTest, MovingKeepsTheGraphAndEmptiesTheSource)
{
  Circuit source;
  addSmallGraph(source);
  flush(source);
  std::shared_ptr<Node> three = source.getNodeById(3);
  Circuit moved(std::move(source));
  EXPECT_TRUE(moved.isCircuitReady());
  // Moving keeps the very node objects; the source is left empty and not ready.
  EXPECT_EQ(moved.getNodeById(3), three);
  EXPECT_EQ(ids(moved.getNodesInTopologicalOrder()),
            (std::vector<std::uint64_t>{1, 3, 5, 4}));
  EXPECT_EQ(source.getNumNodes(), 0);
  EXPECT_FALSE(source.isCircuitReady());

  Circuit recording;
  recording.addNode(node(1, {}));
  Circuit movedRecording(std::move(recording));
  // A moved circuit still recording stays not ready and can be flushed afterwards.
  EXPECT_FALSE(movedRecording.isCircuitReady());
  flush(movedRecording);
  EXPECT_EQ(movedRecording.getNumNodes(), 1);

  Circuit assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.isCircuitReady());
  EXPECT_EQ(ids(assigned.getNodesInTopologicalOrder()),
            (std::vector<std::uint64_t>{1, 3, 5, 4}));
  EXPECT_EQ(moved.getNumNodes(), 0);
}

} // namespace
} // namespace circuit
} // namespace vantelis
