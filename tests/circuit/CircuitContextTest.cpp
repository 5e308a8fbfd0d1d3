// The recording context: its fixed answers, set-up by requirement or by
// imitation, and the logging the recording objects go through.

#include <sstream>

#include "circuit/Circuit.h"
#include "circuit/NodeClasses.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/CircuitPlaintext.h"
#include "hebase/mockup/MockupContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

// Insecure requirements have security level zero, which init needs; a default requirement is
// refused as infeasible.
HeConfigRequirement circuitRequirement(int slots, int depth)
{
  return HeConfigRequirement::insecure(slots, depth, 40, 10);
}

// Describes a context that has not been initialised.
TEST(CircuitContextTest, ANewContextIsACircuitWithSixTraitsAndASecretKey)
{
  CircuitContext he;
  EXPECT_EQ("Circuit", he.getLibraryName());
  EXPECT_EQ("Circuit", he.getSchemeName());
  for (const char* trait :
       {"isCircuit", "supportsComplexNumbers", "supportsExplicitChainIndices",
        "supportsCKKSBootstrapping", "supportsBootstrapRealOptimization",
        "supportsModulusChainReporting"})
    EXPECT_TRUE(he.getTraits().getBool(trait)) << trait;
  EXPECT_FALSE(he.getTraits().isMockup());
  EXPECT_TRUE(he.hasSecretKey());
  EXPECT_EQ(0, he.getSecurityLevel());
  // Before init the signature reads DEG-2; after init with 4096 slots it reads DEG8192.
  EXPECT_EQ("Circuit_DEG-2", he.getSignature());
  // The modulus chain stays empty until setModulusChain is called.
  EXPECT_TRUE(he.getModulusChain()->empty());
}

TEST(CircuitContextTest, InitNeedsSecurityLevelZeroAndStoresTheRequirement)
{
  CircuitContext he;
  // A failed init leaves the context uninitialised, so the same object can be initialised later.
  EXPECT_THROW_MSG(he.init(HeConfigRequirement()), std::runtime_error,
                   "Given configuration requirement is not feasible");
  EXPECT_FALSE(he.isInitialized());

  const HeConfigRequirement req = circuitRequirement(4096, 6);
  he.init(req);
  EXPECT_TRUE(he.isInitialized());
  EXPECT_EQ(4096, he.slotCount());
  EXPECT_EQ(6, he.getTopChainIndex());
  EXPECT_EQ("Circuit_DEG8192", he.getSignature());
  // The circuit keeps a copy of the requirement that init accepted.
  EXPECT_TRUE(he.getCircuit().getHeConfigRequirement() == req);
  EXPECT_TRUE(he.hasSecretKey());

  std::ostringstream signature;
  he.printSignature(signature);
  EXPECT_NE(std::string::npos, signature.str().find("(WITH SECRET KEY)"));
  EXPECT_NE(std::string::npos, signature.str().find("Slots = 4096\n"));

  // A second init is refused once the context is initialised.
  EXPECT_THROW_HAS(he.init(req), std::runtime_error, "already been initialized");
}

TEST(CircuitContextTest, ABootstrapRequirementWithoutTargetLeavesTheContextUninitialised)
{
  CircuitContext he;
  HeConfigRequirement req = circuitRequirement(8, 6);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  // A bootstrap config without a target fails, and the circuit's requirement stays the default.
  EXPECT_THROW_MSG(he.init(req), std::runtime_error,
                   "targetChainIndex must be specified");
  EXPECT_FALSE(he.isInitialized());
  EXPECT_TRUE(he.getCircuit().getHeConfigRequirement() == HeConfigRequirement());

  // The same context takes a complete requirement afterwards.
  req.bootstrapConfig->target_chain_index = 4;
  he.init(req);
  EXPECT_EQ(4, he.getChainIndexAfterBootstrapping());
  // The minimum chain index for bootstrapping is 0 when the config does not set it.
  EXPECT_EQ(0, he.getMinChainIndexForBootstrapping());
}

// imitate copies the slot count, top chain index, bootstrap chain indexes and default device from
// the mockup, but the traits stay those of a circuit.
TEST(CircuitContextTest, ImitatingABootstrappableMockupTakesItsSizesButIsNoMockup)
{
  MockupContext mockup;
  HeConfigRequirement req = circuitRequirement(32, 10);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->target_chain_index = 4;
  req.bootstrapConfig->min_chain_index_for_bootstrapping = 1;
  mockup.init(req);

  CircuitContext he;
  he.imitate(mockup);
  EXPECT_EQ(32, he.slotCount());
  EXPECT_EQ(10, he.getTopChainIndex());
  EXPECT_TRUE(he.getTraits().isCircuit());
  EXPECT_FALSE(he.getTraits().isMockup());
  EXPECT_FALSE(he.getTraits().getBool("supportsGetSize"));
  EXPECT_EQ(4, he.getChainIndexAfterBootstrapping());
  EXPECT_EQ(1, he.getMinChainIndexForBootstrapping());
  EXPECT_EQ(mockup.getDefaultDevice(), he.getDefaultDevice());
  EXPECT_FALSE(he.getHybridDeviceUtilization());
}

// A 2 x 6 tensor in 2 x 2 tiles gives 1 x 3 = 3 tiles; imitating records one unlabeled input per
// tile, holding 1.0 rather than the mockup's 3.0.
TEST(CircuitContextTest, ImitatingATileTensorMakesOneInputOfOnesPerTile)
{
  MockupContext mockup;
  mockup.init(circuitRequirement(4, 4));
  DoubleTensor values(std::vector<int>{2, 6});
  values.init(std::vector<int>{2, 6}, 3.0);
  CTileTensor real(mockup);
  TTEncoder(mockup).encodeEncrypt(real, TTShape({2, 2}), values);

  CircuitContext he;
  he.imitate(mockup);
  CTileTensor recorded(he);
  CircuitContext::imitate(recorded, real);
  EXPECT_TRUE(recorded.getShape() == real.getShape());
  // Nodes are counted only after flush.
  he.flush();
  EXPECT_EQ(3, he.getCircuit().getNumNodes());
  ASSERT_EQ(3u, he.getCircuit().getUnlabeledInputs().size());
  for (const auto& entry : he.getCircuit().getUnlabeledInputs())
    EXPECT_EQ(1.0, entry.second.getComplexVals().at(0).real());
}

// A clone is a fresh uninitialised context whose circuit starts at id 1, even though the original
// has already handed out a plaintext id.
TEST(CircuitContextTest, CloneIsUninitialisedAndEmpty)
{
  CircuitContext he;
  he.init(circuitRequirement(8, 4));
  auto plain = he.createAbstractPlain();
  std::shared_ptr<HeContext> copy = he.clone();
  EXPECT_FALSE(copy->isInitialized());
  EXPECT_EQ(1, dynamic_cast<CircuitContext&>(*copy).getCircuit().getNextNodeId());
}

// Both set and get copy the chain: changing the caller's vector after set leaves the stored chain
// alone, and a later set leaves an earlier result unchanged.
TEST(CircuitContextTest, ModulusChainIsACopyInBothDirections)
{
  CircuitContext he;
  auto chain = std::make_shared<std::vector<uint64_t>>(std::vector<uint64_t>{3, 5});
  he.setModulusChain(chain);
  std::shared_ptr<std::vector<uint64_t>> first = he.getModulusChain();
  (*chain)[0] = 7;
  he.setModulusChain(chain);
  EXPECT_EQ((std::vector<uint64_t>{3, 5}), *first);
  EXPECT_EQ((std::vector<uint64_t>{7, 5}), *he.getModulusChain());
}

// logOperator refuses plaintext nodes, so nothing reaches the circuit.
TEST(CircuitContextTest, APlaintextNodeIsRefusedByLogOperator)
{
  CircuitContext he;
  he.init(circuitRequirement(8, 4));
  auto node = std::make_shared<circuit::AddPlainNode>(9);
  EXPECT_THROW_MSG(he.logOperator(node), std::runtime_error,
                   "logOperator: Adding a plaintext node.");
  he.flush();
  EXPECT_EQ(0, he.getCircuit().getNumNodes());
}

// logMultiOutputsOperator adds one selector per given id; the k-th selector has output index k and
// takes its chain index and device from the multi-output node.
TEST(CircuitContextTest, AMultiOutputNodeGetsOneSelectorPerOutput)
{
  CircuitContext he;
  he.init(circuitRequirement(8, 4));
  auto node = std::make_shared<circuit::BootstrapRealNode>(6);
  node->setChainIndex(3);
  node->setDevice(Device(DEVICE_GPU, 1));
  he.logMultiOutputsOperator(node, {7, 8});
  for (int k = 0; k < 2; ++k) {
    auto selector = std::dynamic_pointer_cast<circuit::SelectorNode>(
        he.getCircuit().getNodeById(7 + k));
    ASSERT_TRUE(selector);
    EXPECT_EQ(k, selector->getOutputIndex());
    EXPECT_EQ(std::vector<std::uint64_t>{6}, selector->getInputIds());
    EXPECT_EQ(3, selector->getChainIndex());
    EXPECT_EQ(Device(DEVICE_GPU, 1), selector->getDevice());
  }
}

// flush marks the circuit ready, and a second flush trips the assertion that it is not ready yet.
TEST(CircuitContextTest, ASecondFlushFailsItsAssertion)
{
  CircuitContext he;
  he.init(circuitRequirement(8, 4));
  he.flush();
  EXPECT_TRUE(he.getCircuit().isCircuitReady());
  EXPECT_THROW_ASSERT(he.flush(), "hebase/mockup/CircuitContext", "flush",
                      "!circuit.isCircuitReady()");
}

} // namespace
} // namespace vantelis
