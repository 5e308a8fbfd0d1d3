// Recorded bootstraps and the rewriting of a recorded circuit.

#include <sstream>

#include "circuit/Circuit.h"
#include "circuit/NodeClasses.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/CircuitCiphertext.h"
#include "hebase/mockup/CircuitContext.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "math/bootstrap/mockup/CircuitBootstrapEvaluator.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

// TARGET is the chain index the fixture's bootstrap config asks for; the tests compare chain
// indexes after bootstrapping, and the refusal messages, against it.
constexpr int TARGET = 5;

class CircuitBootstrapRewriteTest : public ::testing::Test
{
protected:
  // The target must be set before init, because a bootstrappable requirement without a target is
  // refused by init.
  void SetUp() override
  {
    HeConfigRequirement req = HeConfigRequirement::insecure(4, 8, 40, 10);
    req.bootstrappable = true;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->target_chain_index = TARGET;
    he.init(req);
  }

  // The default chain index 2 sits below TARGET, so a bootstrap visibly raises it to 5.
  CTile encrypted(const std::vector<double>& v, int chainIndex = 2)
  {
    CTile c(he);
    Encoder(he).encodeEncrypt(c, v, chainIndex);
    return c;
  }
  // Returns the id of the circuit node the tile stands for now; each recorded operation moves the
  // tile to a new id, so read it again after every operation.
  static std::uint64_t idOf(const CTile& c)
  {
    return dynamic_cast<const CircuitCiphertext&>(c.getImpl()).getId();
  }
  std::shared_ptr<circuit::Node> node(std::uint64_t id)
  {
    return he.getCircuit().getNodeById(id);
  }
  // Renders one node's gate-list text, for example "SELECTOR (k) [CI=5] n" for a selector whose
  // only input is node n.
  std::string gateLine(std::uint64_t id)
  {
    std::ostringstream out;
    node(id)->writeGateListString(out);
    return out.str();
  }

  CircuitContext he;
};

TEST_F(CircuitBootstrapRewriteTest, BootstrapRealRecordsOneNodeAndTwoSelectors)
{
  CTile a = encrypted({0.1, 0.2});
  CTile b = encrypted({0.3, 0.4});
  const std::uint64_t inA = idOf(a);
  const std::uint64_t inB = idOf(b);
  // n is the id the bootstrap node will take; its two selectors follow at n+1 and n+2, and these
  // become a's and b's new ids.
  const std::uint64_t n = he.getCircuit().getNextNodeId();
  CircuitBootstrapEvaluator evaluator(he, he.getBootstrapConfig());
  evaluator.bootstrapReal(a, b);
  EXPECT_EQ(n + 1, idOf(a));
  EXPECT_EQ(n + 2, idOf(b));
  EXPECT_EQ(TARGET, a.getChainIndex());
  EXPECT_EQ(TARGET, b.getChainIndex());
  const std::string ci = "[CI=" + std::to_string(TARGET) + "]";
  EXPECT_EQ("BOOTSTRAPREAL (" + std::to_string(n) + ") " + ci + " " +
                std::to_string(inA) + " " + std::to_string(inB),
            gateLine(n));
  // Each selector names bootstrap node n as its only input and carries the same chain index.
  for (std::uint64_t k : {n + 1, n + 2})
    EXPECT_EQ("SELECTOR (" + std::to_string(k) + ") " + ci + " " +
                  std::to_string(n),
              gateLine(k));
  // The config given equals the context's own, so no difference is flagged.
  EXPECT_FALSE(evaluator.getConfigDiffers());
}

TEST_F(CircuitBootstrapRewriteTest, AnEmptyTileIsRefusedAndNothingIsRecorded)
{
  CircuitBootstrapEvaluator evaluator(he, he.getBootstrapConfig());
  CTile empty(he);
  CTile full = encrypted({0.1});
  // The next id is read before the failing calls; equality afterwards shows the empty check runs
  // before any node is recorded.
  const int next = he.getCircuit().getNextNodeId();
  EXPECT_THROW_MSG(evaluator.bootstrap(empty, std::nullopt), std::runtime_error,
                   "CircuitBootstrapEvaluator::bootstrap - ciphertext is empty.");
  // Here the empty tile is the second operand, so that operand is checked as well.
  EXPECT_THROW_MSG(evaluator.bootstrapReal(full, empty), std::runtime_error,
                   "CircuitBootstrapEvaluator::bootstrapReal - ciphertext is "
                   "empty.");
  EXPECT_EQ(next, he.getCircuit().getNextNodeId());
}

TEST_F(CircuitBootstrapRewriteTest, TargetsAreResolvedOrRefusedAndDifferencesKept)
{
  // A target of -1 is accepted: the evaluator notes that its config differs, and bootstrapping
  // resolves the target to the context's TARGET, which the recorded node's config also holds.
  BootstrapConfig unresolved = he.getBootstrapConfig();
  unresolved.target_chain_index = -1;
  CircuitBootstrapEvaluator differing(he, unresolved);
  EXPECT_TRUE(differing.getConfigDiffers());
  CTile c = encrypted({0.1});
  differing.bootstrap(c, std::nullopt);
  EXPECT_EQ(TARGET, c.getChainIndex());
  auto recorded = std::dynamic_pointer_cast<circuit::BootstrapNode>(node(idOf(c)));
  ASSERT_TRUE(recorded);
  EXPECT_EQ(TARGET, recorded->getConfig().target_chain_index);

  // A real target that disagrees with the context (4 against 5) is refused both by the constructor
  // and as a per-call config.
  BootstrapConfig other = he.getBootstrapConfig();
  other.target_chain_index = TARGET - 1;
  const std::string refusal =
      "The given BootstrapConfig specifies a target chain index of " +
      std::to_string(TARGET - 1) +
      ", while the target chain index of the given CircuitContext is " +
      std::to_string(TARGET);
  EXPECT_THROW_MSG(CircuitBootstrapEvaluator(he, other), std::invalid_argument,
                   refusal);
  CircuitBootstrapEvaluator same(he, he.getBootstrapConfig());
  EXPECT_THROW_MSG(same.bootstrap(c, other), std::invalid_argument, refusal);
  // This evaluator throws for bootstrapMockup instead of recording anything.
  EXPECT_THROW_MSG(same.bootstrapMockup(c), std::runtime_error,
                   "bootstrapMockup not implemented");
}

TEST_F(CircuitBootstrapRewriteTest, BypassingAUnaryNodeReconnectsItsConsumers)
{
  CTile x = encrypted({0.1, 0.2});
  const std::uint64_t xId = idOf(x);
  // The negation becomes node negId, whose single input is xId.
  x.negate();
  const std::uint64_t negId = idOf(x);
  CTile a = x;
  a.square();
  CTile b = x;
  // The product consumes the negation twice, so after the bypass its inputs read {xId, xId}.
  b.multiply(x); // uses the negation twice
  he.labelCtxt(a, "a");
  he.labelCtxt(b, "b");
  he.flush();
  circuit::Circuit& c = he.getCircuit();
  std::shared_ptr<circuit::Node> neg = c.getNodeById(negId);
  // The bypass removes the negation and makes each of its consumers read x directly.
  c.deleteUnaryNodeAndReconnectInputToOutputs(neg);
  EXPECT_THROW_MSG(c.getNodeById(negId), std::runtime_error,
                   "Could not find node with id " + std::to_string(negId));
  EXPECT_EQ(std::vector<std::uint64_t>{xId}, c.getNodeById(idOf(a))->getInputIds());
  EXPECT_EQ((std::vector<std::uint64_t>{xId, xId}),
            c.getNodeById(idOf(b))->getInputIds());
  // x now has 3 consumer edges: one from the square and two from the product, because duplicates
  // are counted per edge.
  EXPECT_EQ(3u, c.getNodeById(xId)->getConsumers().size());
  // Topological ordering still succeeds, so no consumer was left pointing at the removed node.
  EXPECT_NO_THROW(c.getNodesInTopologicalOrder());

  // A label on a computed value is an output node, and output nodes cannot be bypassed.
  std::shared_ptr<circuit::Node> out = c.getNodeById(c.getNodeIdByLabel("a"));
  EXPECT_THROW_MSG(c.deleteUnaryNodeAndReconnectInputToOutputs(out),
                   std::runtime_error, "Cannot remove an output node");
  std::shared_ptr<circuit::Node> input = c.getNodeById(xId);
  // x has no input of its own, so it is not unary; removeNode refuses it too while it is an
  // unlabeled parameter.
  EXPECT_THROW_MSG(c.deleteUnaryNodeAndReconnectInputToOutputs(input),
                   std::runtime_error, "Expecting unary node");
  EXPECT_THROW_MSG(c.removeNode(input), std::runtime_error,
                   "Removing an unlabeled parameter leaks information");
  std::shared_ptr<circuit::Node> square = c.getNodeById(idOf(a));
  // The square still feeds the output node "a", so removeNode refuses it.
  EXPECT_THROW_MSG(c.removeNode(square), std::runtime_error,
                   "Can't remove a node with consumers");
}

TEST_F(CircuitBootstrapRewriteTest, BypassingABootstrapRealNodeConnectsEachSelectorsConsumers)
{
  CTile a = encrypted({0.1, 0.2});
  CTile b = encrypted({0.3, 0.4});
  const std::uint64_t inA = idOf(a);
  const std::uint64_t inB = idOf(b);
  he.getBootstrapEvaluator().bootstrapReal(a, b);
  // After bootstrapReal, a holds the first selector's id, so the bootstrap node's id is one less.
  const std::uint64_t bsId = idOf(a) - 1;
  a.negate();
  b.square();
  he.labelCtxt(a, "a");
  he.labelCtxt(b, "b");
  he.flush();
  circuit::Circuit& c = he.getCircuit();
  std::shared_ptr<circuit::Node> bs = c.getNodeById(bsId);
  std::shared_ptr<circuit::Node> neg = c.getNodeById(idOf(a));
  // Only BootstrapReal nodes are accepted here; the negation is refused before anything changes.
  EXPECT_THROW_MSG(c.deleteBootstrapRealNodeAndReconnectInputsToOutputs(neg),
                   std::runtime_error, "Expecting BootstrapReal Node");
  c.deleteBootstrapRealNodeAndReconnectInputsToOutputs(bs);
  EXPECT_EQ(std::vector<std::uint64_t>{inA}, c.getNodeById(idOf(a))->getInputIds());
  EXPECT_EQ(std::vector<std::uint64_t>{inB}, c.getNodeById(idOf(b))->getInputIds());
  // The bootstrap node and both of its selectors are removed.
  for (std::uint64_t gone : {bsId, bsId + 1, bsId + 2})
    EXPECT_THROW(c.getNodeById(gone), std::runtime_error) << gone;
  // inA's consumer is now only the negation, which replaces the removed bootstrap node.
  EXPECT_EQ(1u, c.getNodeById(inA)->getConsumers().size());
}

} // namespace
} // namespace vantelis
