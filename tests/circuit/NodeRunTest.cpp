/*
 * Runs single circuit nodes by hand on a bootstrappable mockup context. The fixture adds the nodes
 * to a circuit, unites their maps, builds edges and has a TestRunner prepare the circuit. Each
 * test then calls execute on producers before their consumers, since executing a consumer of a
 * producer that has not run throws. The tests cover copying, sharing and handing over a producer's
 * tile, output counts, extracting and encoding message tiles, plaintext inputs, and the count-down
 * that ripens a node.
 */
#include "circuit/Node.h"

#include <thread>

#include <sstream>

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
#include "math/bootstrap/BootstrapConfig.h"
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
    // The bootstrap settings here are what let the BootstrapRealNode test below run on this
    // context.
    HeConfigRequirement req = HeConfigRequirement::insecure(8, 3, 40, 10);
    req.bootstrappable = true;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->min_chain_index_for_bootstrapping = 0;
    req.bootstrapConfig->target_chain_index = 3;
    he.init(req);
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
    // Tests encrypt three values into 8 slots, so only the first 3 slots are compared.
    v.resize(3);
    return v;
  }

  /// A flushed circuit of the given nodes, prepared for a run.
  void build(const std::vector<std::shared_ptr<Node>>& nodes)
  {
    for (const std::shared_ptr<Node>& n : nodes)
      circuit.addNode(n);
    // Maps are united and edges built before the runner is made on the circuit's repository and
    // prepares the circuit. Nodes executed by hand depend on that preparation.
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
  // Twenty rounds raise the chance that the final decrements really overlap. Each thread spins
  // until all 8 have arrived before counting down.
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
    // Just one of the 8 calls may report ripening, and the node must then be in state 2 with a
    // ripening timestamp.
    ASSERT_EQ(ripenings.load(), 1) << "round " << round;
    ASSERT_EQ(node.getState(), 2);
    ASSERT_NE(node.getTimestamps().ripened, 0);
  }
}

TEST_F(NodeRunTest, AProducerIsCopiedForEarlierConsumersAndHandedToItsLast)
{
  // The input feeds two consumers. The first gets a copy, so its output is a new tile, and the
  // input keeps its values in state 4. The last consumer receives the original pointer, after
  // which the input is in state 5 and its getOutput throws.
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
  // With reuse set, even the last consumer gets a copy. The input keeps its own tile and stays in
  // state 4, also after the runner clears the circuit.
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
  // b also feeds other, so add is not b's last consumer. As a read-only input on the same device,
  // b's tile is shared rather than copied, and the same pointer comes back.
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
  // Index 0 names neg's only input, whose producer has not executed yet.
  EXPECT_THROW_MSG(neg->bringExclusiveInputCopy(0), std::runtime_error,
                   "Node::bringExclusiveInputCopy - input node is not ready.");
  input->initOutput(encrypt({1, 2, 3}));
  input->execute();
  // The barrier's first input, neg, never executed, so the barrier fails even though its second
  // input is ready.
  EXPECT_THROW_MSG(barrier->execute(), std::runtime_error,
                   "BarrierNode::execute - input node not ready.");
}

TEST_F(NodeRunTest, OutputCountsAreChecked)
{
  auto input = std::make_shared<InputCtxtNode>(1);
  auto selector = std::make_shared<SelectorNode>(2, 0);
  selector->addInputId(1);
  build({input, selector});
  // Before execution a producer's output is null. getOutputs throws on a node with one output, and
  // so does a selector reading from such a node.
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
  // The repository holds the 2 x 4 tensor under id 1, with its shape completed by the encoder. The
  // expected slot values come from tile 0 of that tensor.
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
  // The encode node was the message's only consumer, so the extract node ends in state 5.
  EXPECT_EQ(extract->getState(), 5);
}

TEST_F(NodeRunTest, AnEncodeNodeMovesItsMessageOnlyAsItsLastConsumer)
{
  DoubleTensor values({2, 4});
  values.init({1, 2, 3, 4, 5, 6, 7, 8}, true);
  circuit.getTensorRepository()->add(
      1, values, TTEncoder(he).completeShape(TTShape({2, 4}), values));
  auto extract = std::make_shared<ExtractMTileNode>(1, 1, 0);
  auto first = std::make_shared<EncodeNode>(2, 1, 2);
  auto last = std::make_shared<EncodeNode>(3, 1, 1);
  build({extract, first, last});
  // The two consumers run on different GPUs. The first encodes while the message stays on the CPU,
  // and only the last consumer moves the message to its own device.
  first->setExecutionDevice(Device(DEVICE_GPU, 1));
  last->setExecutionDevice(Device(DEVICE_GPU, 2));
  extract->execute();
  std::shared_ptr<Tile> message = extract->getOutput();
  first->execute();
  EXPECT_EQ(message->getCurrentDevice(), Device(DEVICE_CPU, 0));
  last->execute();
  EXPECT_EQ(message->getCurrentDevice(), Device(DEVICE_GPU, 2));
  EXPECT_EQ(extract->getState(), 5);
}

TEST_F(NodeRunTest, APlaintextInputEncodesEveryStorageFormOfItsValues)
{
  const std::vector<std::complex<double>> complexValues = {{1, 2}, {3, -4}};
  const std::vector<std::complex<double>> realValues = {{1.5, 0}, {-2, 0}};
  auto complexInput = std::make_shared<InputPtxtNode>(
      1, LeveledRawValues(complexValues, 2));
  auto realInput =
      std::make_shared<InputPtxtNode>(2, LeveledRawValues(realValues, 1));
  EXPECT_EQ(complexInput->getRawValues().getType(), 0);
  EXPECT_EQ(realInput->getRawValues().getType(), 1);

  // A saved form naming an unknown storage form.
  std::stringstream saved;
  realInput->save(saved);
  std::string bytes = saved.str();
  // The raw values close the node: type, count, two doubles, chain index.
  const size_t typeAt = bytes.size() - (4 + 4 + 2 * 8 + 4);
  ASSERT_EQ(bytes.substr(typeAt, 4), testutil::le32(1));
  bytes.replace(typeAt, 4, testutil::le32(7));
  std::istringstream in(bytes);
  auto badInput = std::dynamic_pointer_cast<InputPtxtNode>(
      Saveable::loadWithoutContext(in));
  ASSERT_NE(badInput, nullptr);
  ASSERT_EQ(badInput->getRawValues().getType(), 7);

  build({complexInput, realInput});
  EXPECT_THROW_MSG(badInput->execute(), std::runtime_error,
                   "InputPtxtNode::executeOp - the node was not prepared for "
                   "a circuit run.");
  // badInput is not in the built circuit, so it is prepared and placed on the CPU by hand. Only
  // then does its execution reach the raw values and reject type 7.
  badInput->prepareForCircuitRun(*runner);
  badInput->setExecutionDevice(Device(DEVICE_CPU, 0));
  complexInput->execute();
  realInput->execute();
  const auto& complexPlain = dynamic_cast<const PTile&>(*complexInput->getOutput());
  const auto& realPlain = dynamic_cast<const PTile&>(*realInput->getOutput());
  EXPECT_EQ(complexPlain.getChainIndex(), 2);
  EXPECT_EQ(realPlain.getChainIndex(), 1);
  const std::vector<std::complex<double>> decoded =
      Encoder(he).decodeComplex(complexPlain);
  EXPECT_NEAR(std::abs(decoded[1] - complexValues[1]), 0, 1e-9);
  EXPECT_NEAR(Encoder(he).decodeDouble(realPlain)[0], 1.5, 1e-9);
  EXPECT_THROW_MSG(badInput->execute(), std::runtime_error,
                   "Bad raw values type");
}

TEST_F(NodeRunTest, ASelectorTakesOneOutputOfItsProducer)
{
  HeTraits traits = he.getTraits();
  // With real-bootstrap support claimed in the traits, the BootstrapRealNode below takes two
  // inputs and gives two outputs.
  traits.setBool("supportsBootstrapRealOptimization", true);
  he.imitateTraits(traits);
  auto a = std::make_shared<InputCtxtNode>(1);
  auto b = std::make_shared<InputCtxtNode>(2);
  auto joint = std::make_shared<BootstrapRealNode>(3);
  joint->addInputId(1);
  joint->addInputId(2);
  auto second = std::make_shared<SelectorNode>(4, 1);
  second->addInputId(3);
  auto beyond = std::make_shared<SelectorNode>(5, 2);
  beyond->addInputId(3);
  build({a, b, joint, second, beyond});
  a->initOutput(encrypt({1, 2, 3}));
  b->initOutput(encrypt({4, 5, 6}));
  a->execute();
  b->execute();
  // The selector's producer, joint, has not executed yet.
  EXPECT_THROW_MSG(second->execute(), std::runtime_error,
                   "Node::bringInputFromOutputsVector - input node is not "
                   "ready.");
  joint->execute();
  ASSERT_EQ(joint->getOutputs().size(), 2u);
  second->execute();
  // The selector passes on the second output itself, not a copy, and it decrypts to b's values.
  EXPECT_EQ(second->getOutput(), joint->getOutputs()[1]);
  EXPECT_EQ(decrypt(second->getOutput()), (std::vector<double>{4, 5, 6}));
  // Index 2 is beyond the two outputs, so the selector throws out_of_range.
  EXPECT_THROW(beyond->execute(), std::out_of_range);
}

} // namespace
} // namespace circuit
} // namespace vantelis
