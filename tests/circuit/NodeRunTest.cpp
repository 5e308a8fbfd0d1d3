#include "circuit/Node.h"

#include <thread>

#include "circuit/Circuit.h"
#include "circuit/MTile.h"
#include "circuit/NodeClasses.h"
#include "circuit/TensorRepository.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/mockup/MockupContext.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"
#include "tests/circuit/CircuitTestRunner.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace circuit {
namespace {

using testing_circuit::TestRunner;

class NodeRunTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    he.init(HeConfigRequirement::insecure(8, 3, 40, 10));
  }

  std::shared_ptr<CTile> encrypt(const std::vector<double>& values) const
  {
    auto c = std::make_shared<CTile>(he);
    Encoder(he).encodeEncrypt(*c, values);
    return c;
  }

  std::vector<double> decrypt(const std::shared_ptr<Tile>& t) const
  {
    std::vector<double> v =
        Encoder(he).decryptDecodeDouble(dynamic_cast<const CTile&>(*t));
    v.resize(3);
    return v;
  }

  /// A flushed circuit of the given nodes, prepared for a run.
  void build(const std::vector<std::shared_ptr<Node>>& nodes)
  {
    for (const std::shared_ptr<Node>& n : nodes)
      circuit.addNode(n);
    circuit.uniteNodeMaps();
    circuit.buildEdges();
    runner = std::make_unique<TestRunner>(he, circuit.getTensorRepository());
    runner->prepare(circuit);
  }

  MockupContext he;
  Circuit circuit;
  std::unique_ptr<TestRunner> runner;
};

TEST(NodeRipeningTest, ProducersFinishingTogetherRipenTheNodeExactlyOnce)
{
  // Every producer counts the node down at the same moment, so that the
  // last decrements overlap.
  const int producers = 8;
  for (int round = 0; round < 20; ++round) {
    BarrierNode node(1000);
    for (int p = 0; p < producers; ++p)
      node.addInputId(p);
    node.setNumRemainingInputs(producers);
    std::atomic<int> waiting{0};
    std::atomic<int> ripenings{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < producers; ++t)
      pool.emplace_back([&] {
        waiting.fetch_add(1);
        while (waiting.load() < producers)
          std::this_thread::yield();
        if (node.reduceInputs())
          ripenings.fetch_add(1);
      });
    for (std::thread& t : pool)
      t.join();
    ASSERT_EQ(ripenings.load(), 1) << "round " << round;
    ASSERT_EQ(node.getState(), 2);
    ASSERT_NE(node.getTimestamps().ripened, 0);
  }
}

TEST_F(NodeRunTest, AProducerIsCopiedForEarlierConsumersAndHandedToItsLast)
{
  auto input = std::make_shared<InputCtxtNode>(1);
  auto first = std::make_shared<NegNode>(2);
  first->addInputId(1);
  auto last = std::make_shared<OutputNode>(3);
  last->addInputId(1);
  build({input, first, last});
  std::shared_ptr<CTile> tile = encrypt({1, 2, 3});
  input->initOutput(tile);

  input->execute();
  first->execute();
  EXPECT_NE(first->getOutput(), tile);
  EXPECT_EQ(decrypt(first->getOutput()), (std::vector<double>{-1, -2, -3}));
  EXPECT_EQ(input->getState(), 4);
  EXPECT_EQ(decrypt(input->getOutput()), (std::vector<double>{1, 2, 3}));

  last->execute();
  EXPECT_EQ(last->getOutput(), tile);
  EXPECT_EQ(input->getState(), 5);
  EXPECT_THROW_MSG(input->getOutput(), std::runtime_error,
                   "Node::getOutput - node has more than a single output.");
}

TEST_F(NodeRunTest, AReusedProducerHandsItsLastConsumerACopy)
{
  auto input = std::make_shared<InputCtxtNode>(1);
  input->setReuse(true);
  auto neg = std::make_shared<NegNode>(2);
  neg->addInputId(1);
  build({input, neg});
  std::shared_ptr<CTile> tile = encrypt({1, 2, 3});
  input->initOutput(tile);
  input->execute();
  neg->execute();
  EXPECT_NE(neg->getOutput(), tile);
  EXPECT_EQ(input->getState(), 4);
  EXPECT_EQ(input->getOutput(), tile);
  EXPECT_EQ(decrypt(tile), (std::vector<double>{1, 2, 3}));

  runner->clear(circuit);
  EXPECT_EQ(input->getState(), 4);
  EXPECT_EQ(neg->getNumRemainingInputs(), 0);
}

TEST_F(NodeRunTest, AReadOnlyInputOnTheSameDeviceIsShared)
{
  auto a = std::make_shared<InputCtxtNode>(1);
  auto b = std::make_shared<InputCtxtNode>(2);
  auto add = std::make_shared<AddNode>(3);
  add->addInputId(1);
  add->addInputId(2);
  auto other = std::make_shared<NegNode>(4);
  other->addInputId(2);
  build({a, b, add, other});
  a->initOutput(encrypt({1, 1, 1}));
  std::shared_ptr<CTile> shared = encrypt({2, 3, 4});
  b->initOutput(shared);
  a->execute();
  b->execute();
  EXPECT_EQ(add->bringInputShareOrCopy(1), shared);
}

TEST_F(NodeRunTest, BringingFromAProducerThatIsNotReadyFails)
{
  auto input = std::make_shared<InputCtxtNode>(1);
  auto neg = std::make_shared<NegNode>(2);
  neg->addInputId(1);
  auto barrier = std::make_shared<BarrierNode>(3);
  barrier->addInputId(2);
  barrier->addInputId(1);
  build({input, neg, barrier});
  EXPECT_THROW_MSG(neg->bringExclusiveInputCopy(0), std::runtime_error,
                   "Node::bringExclusiveInputCopy - input node is not ready.");
  input->initOutput(encrypt({1, 2, 3}));
  input->execute();
  EXPECT_THROW_MSG(barrier->execute(), std::runtime_error,
                   "BarrierNode::execute - input node not ready.");
}

TEST_F(NodeRunTest, OutputCountsAreChecked)
{
  auto input = std::make_shared<InputCtxtNode>(1);
  auto selector = std::make_shared<SelectorNode>(2, 0);
  selector->addInputId(1);
  build({input, selector});
  EXPECT_EQ(input->getOutput(), nullptr);
  EXPECT_THROW_MSG(input->getOutputs(), std::runtime_error,
                   "Node::getOutputs - node has 1 output.");
  input->initOutput(encrypt({1, 2, 3}));
  input->execute();
  EXPECT_THROW_MSG(selector->execute(), std::runtime_error,
                   "Node::getOutputs - node has 1 output.");
}

TEST_F(NodeRunTest, ExtractedTilesAreEncodedAsPlaintexts)
{
  DoubleTensor values({2, 4});
  values.init({1, 2, 3, 4, 5, 6, 7, 8}, true);
  circuit.getTensorRepository()->add(1, values, TTEncoder(he).completeShape(
                                                    TTShape({2, 4}), values));
  auto extract = std::make_shared<ExtractMTileNode>(1, 1, 0);
  auto encode = std::make_shared<EncodeNode>(2, 1, 2);
  build({extract, encode});
  extract->execute();
  auto message = std::dynamic_pointer_cast<MTile>(extract->getOutput());
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->slotCount(), 8);
  encode->execute();
  auto plain = std::dynamic_pointer_cast<PTile>(encode->getOutput());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->getChainIndex(), 2);
  std::vector<double> decoded = Encoder(he).decodeDouble(*plain);
  std::vector<double> expected;
  circuit.getTensorRepository()->extractTileValues(expected, 1, 0);
  ASSERT_EQ(decoded.size(), expected.size());
  for (size_t s = 0; s < expected.size(); ++s)
    EXPECT_NEAR(decoded[s], expected[s], 1e-6) << "slot " << s;
  EXPECT_EQ(extract->getState(), 5);
}

} // namespace
} // namespace circuit
} // namespace vantelis
