// Hand-built graphs run by the tests' runner on a bootstrappable mockup
// context: the outputs must equal the same operations applied to tiles.

#include <cmath>

#include "circuit/Circuit.h"
#include "circuit/NodeClasses.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/mockup/MockupContext.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"
#include "tests/circuit/CircuitTestRunner.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace circuit {
namespace {

using testing_circuit::TestRunner;

// Number of levels in the chain: it sizes the context, is the chain index bootstrapping targets
// and is the level the plaintext parameter is encoded at.
constexpr int DEPTH = 4;
constexpr int SLOTS = 8;

// Gives SLOTS distinct values factor*(0.1*i-0.3)+offset; for factor 2 and offset 0.5 they run from
// -0.1 at slot 0 to 1.3 at slot 7, so a rotation shows in the comparison.
std::vector<double> scaled(double factor, double offset)
{
  std::vector<double> v(SLOTS);
  for (int i = 0; i < SLOTS; ++i)
    v[i] = factor * (0.1 * i - 0.3) + offset;
  return v;
}

class CircuitRunTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Bootstrapping is set on the requirement before init, which takes the requirement whole; the
    // BootstrapNode and the reference tiles both bootstrap through this context.
    HeConfigRequirement req = HeConfigRequirement::insecure(SLOTS, DEPTH, 40, 10);
    req.bootstrappable = true;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->min_chain_index_for_bootstrapping = 0;
    req.bootstrapConfig->target_chain_index = DEPTH;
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
    // A dynamic_cast to a reference throws std::bad_cast when a node's output is not a ciphertext
    // tile.
    return Encoder(he).decryptDecodeDouble(dynamic_cast<const CTile&>(*t));
  }

  static void expectNear(const std::vector<double>& actual,
                         const std::vector<double>& expected,
                         const std::string& what)
  {
    // ASSERT_EQ returns only from this helper, so a size mismatch skips the slot checks while the
    // calling test goes on.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << " slot " << i;
  }

  MockupContext he;
};

// Chain (x+y)^2, rotated by 1, bootstrapped and plus a reused plaintext, beside a reused
// ciphertext rotated by 2; three runs on three threads, each followed by clear.
TEST_F(CircuitRunTest, ThreeRunsOnSeveralThreadsGiveTheValuesOfTheTileOperations)
{
  const std::vector<double> param = scaled(2, 0.5);
  const std::vector<double> kept = scaled(-1, 0.25);

  Circuit c;
  auto x = std::make_shared<InputCtxtNode>(1);
  auto y = std::make_shared<InputCtxtNode>(2);
  auto set = std::make_shared<InputPtxtNode>(
      3, LeveledRawValues(std::vector<std::complex<double>>(param.begin(),
                                                            param.end()),
                          DEPTH));
  // Reuse keeps the node's output from run to run; the runner queues only nodes in state 1.
  set->setReuse(true);
  auto add = std::make_shared<AddNode>(4);
  add->addInputId(1);
  add->addInputId(2);
  auto square = std::make_shared<MulNode>(5);
  square->addInputId(4);
  // Naming node 4 twice makes the multiply a square.
  square->addInputId(4);
  auto rotate = std::make_shared<RotateNode>(6, 1);
  rotate->addInputId(5);
  auto bootstrap = std::make_shared<BootstrapNode>(7);
  bootstrap->addInputId(6);
  auto addParam = std::make_shared<AddPlainNode>(8);
  addParam->addInputId(7);
  addParam->addInputId(3);
  auto out = std::make_shared<OutputNode>(9);
  out->addInputId(8);
  // A reused input whose only consumer changes its tile in place.
  auto keptInput = std::make_shared<InputCtxtNode>(11);
  // Its tile is given once, before the loop, so runs 2 and 3 see only what reuse kept through
  // clear.
  keptInput->setReuse(true);
  auto keptRotate = std::make_shared<RotateNode>(12, 2);
  keptRotate->addInputId(11);
  auto keptOut = std::make_shared<OutputNode>(13);
  keptOut->addInputId(12);
  for (const std::shared_ptr<Node>& n :
       std::vector<std::shared_ptr<Node>>{x, y, set, add, square, rotate,
                                          bootstrap, addParam, out, keptInput,
                                          keptRotate, keptOut})
    c.addNode(n);
  c.uniteNodeMaps();
  // Same order as the flush in CircuitTest: nodes are united into the circuit before edges link
  // inputs to producers by id.
  c.buildEdges();

  TestRunner runner(he, c.getTensorRepository());
  runner.prepare(c);
  keptInput->initOutput(encrypt(kept));

  CTile keptExpected = *encrypt(kept);
  // Rotated once: the kept output must equal a single rotation by 2 in every run, so a rotation
  // piling up on the reused tile fails run 2.
  keptExpected.rotate(2);
  for (int run = 1; run <= 3; ++run) {
    const std::vector<double> xs = scaled(run, 0.1);
    const std::vector<double> ys = scaled(0.5, -0.2 * run);
    x->initOutput(encrypt(xs));
    y->initOutput(encrypt(ys));

    // Three worker threads; run rethrows the first error a node raised, after all threads are
    // joined.
    runner.run(c, 3);

    CTile expected = *encrypt(xs);
    expected.add(*encrypt(ys));
    // Multiplying by a copy mirrors node 4 feeding both inputs of the MulNode.
    expected.multiply(CTile(expected));
    expected.rotate(1);
    expected.bootstrap();
    PTile p(he);
    Encoder(he).encode(p, param, DEPTH);
    expected.addPlain(p);
    const std::string what = "run " + std::to_string(run);
    expectNear(decrypt(out->getOutput()), Encoder(he).decryptDecodeDouble(expected),
               what);
    // Besides the values, the output must reach the same chain index as the reference.
    EXPECT_EQ(dynamic_cast<const CTile&>(*out->getOutput()).getChainIndex(),
              expected.getChainIndex())
        << what;
    expectNear(decrypt(keptOut->getOutput()),
               Encoder(he).decryptDecodeDouble(keptExpected), what + " kept");
    // Reused nodes are expected in state 4 after a run, an ordinary executed node in state 5.
    EXPECT_EQ(set->getState(), 4) << what;
    EXPECT_EQ(keptInput->getState(), 4) << what;
    EXPECT_EQ(add->getState(), 5) << what;

    // Cleared before the next run's inputs are given.
    runner.clear(c);
  }
}

// BootstrapRealNode takes a ciphertext and a second one set to chain index 1; SelectorNode 0 and 1
// pick its two results, the second then halved.
TEST_F(CircuitRunTest, AJointBootstrapFeedsItsTwoSelectors)
{
  const std::vector<double> as = scaled(1, 0.2);
  const std::vector<double> bs = scaled(-2, 0.1);
  HeTraits traits = he.getTraits();
  traits.setBool("supportsBootstrapRealOptimization", true);
  // The mockup reports supportsBootstrapRealOptimization before the nodes are prepared and run.
  he.imitateTraits(traits);
  Circuit c;
  auto a = std::make_shared<InputCtxtNode>(1);
  auto b = std::make_shared<InputCtxtNode>(2);
  auto lower = std::make_shared<SetCINode>(3, 1);
  lower->addInputId(2);
  auto joint = std::make_shared<BootstrapRealNode>(4);
  joint->addInputId(1);
  joint->addInputId(3);
  auto first = std::make_shared<SelectorNode>(5, 0);
  first->addInputId(4);
  auto second = std::make_shared<SelectorNode>(6, 1);
  second->addInputId(4);
  auto scale = std::make_shared<MultiplyScalarDoubleNode>(7, 0.5);
  scale->addInputId(6);
  auto outA = std::make_shared<OutputNode>(8);
  outA->addInputId(5);
  auto outB = std::make_shared<OutputNode>(9);
  outB->addInputId(7);
  for (const std::shared_ptr<Node>& n : std::vector<std::shared_ptr<Node>>{
           a, b, lower, joint, first, second, scale, outA, outB})
    c.addNode(n);
  c.uniteNodeMaps();
  c.buildEdges();
  TestRunner runner(he, c.getTensorRepository());
  runner.prepare(c);
  a->initOutput(encrypt(as));
  b->initOutput(encrypt(bs));
  runner.run(c, 2);

  CTile ea = *encrypt(as);
  CTile eb = *encrypt(bs);
  eb.setChainIndex(1);
  // The reference changes ea and eb in place with a default BootstrapConfig; the selectors'
  // outputs are compared with them.
  BootstrapEvaluator(he, BootstrapConfig()).bootstrapReal(ea, eb);
  eb.multiplyScalar(0.5);
  expectNear(decrypt(outA->getOutput()), Encoder(he).decryptDecodeDouble(ea),
             "first");
  expectNear(decrypt(outB->getOutput()), Encoder(he).decryptDecodeDouble(eb),
             "second");
  EXPECT_EQ(dynamic_cast<const CTile&>(*outB->getOutput()).getChainIndex(),
            eb.getChainIndex());
  // The joint node ends in state 5 like any executed node, though two selectors read it.
  EXPECT_EQ(joint->getState(), 5);
}

TEST_F(CircuitRunTest, AFailingNodeStopsTheRunWithItsError)
{
  Circuit c;
  auto x = std::make_shared<InputCtxtNode>(1);
  // Executing this node throws; the runner catches it in a worker thread, wakes the others and
  // rethrows from run once all are joined.
  auto send = std::make_shared<ToWorkerNode>(2, Device(DEVICE_GPU, 0));
  send->addInputId(1);
  c.addNode(x);
  c.addNode(send);
  c.uniteNodeMaps();
  c.buildEdges();
  TestRunner runner(he, c.getTensorRepository());
  runner.prepare(c);
  x->initOutput(encrypt(scaled(1, 0)));
  EXPECT_THROW_MSG(runner.run(c, 2), std::runtime_error,
                   "Multi-process communication currently not supported");
}

} // namespace
} // namespace circuit
} // namespace vantelis
