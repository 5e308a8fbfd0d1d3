/*
 * Unit tests for HeContext base behaviour run through the test backend. They cover defaults,
 * device selection, the registry of named backends, chain-index and max-value checks, and the init
 * rules, including context ids and multi-party ids. Later tests cover feasibility, generic
 * packing, rotation composition, bootstrap setup, signature and debug printing, and the defaults
 * that refuse unsupported operations. Most tests make a TestContext, call one base method, and
 * compare either the result or the exact exception text through expectThrowWithMessage.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "HeTestBackend.h"
#include "hebase/BootstrapEvaluator.h"
#include "hebase/HeContext.h"
#include "hebase/impl/VectorMessage.h"
#include "hebase/utils/Assert.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

// A 16-slot, depth-5 requirement shared by many tests. The bootstrap tests below expect a target
// chain index of 5, which matches this depth.
HeConfigRequirement smallRequirement()
{
  HeConfigRequirement req;
  req.numSlots = 16;
  req.multiplicationDepth = 5;
  req.fractionalPartPrecision = 40;
  req.integerPartPrecision = 10;
  return req;
}

// Fails if call returns normally. Only an exception of type Exception is caught, so any other type
// escapes and fails the test. The message is compared exactly with what().
template <typename Exception>
void expectThrowWithMessage(const std::function<void()>& call,
                            const std::string& message)
{
  try {
    call();
    FAIL() << "expected an exception with: " << message;
  } catch (const Exception& e) {
    EXPECT_EQ(message, e.what());
  }
}

} // namespace

TEST(HeContextTest, FreshContextHasDefaultSettings)
{
  TestContext he;
  // A fresh context defaults to device CPU 0, no hybrid use and scale 1.0. The test backend
  // reports one CPU and no GPU.
  EXPECT_EQ(Device(DEVICE_CPU, 0), he.getDefaultDevice());
  EXPECT_FALSE(he.getHybridDeviceUtilization());
  EXPECT_EQ(1.0, he.getDefaultScale());
  EXPECT_FALSE(he.isInitialized());
  EXPECT_FALSE(he.wasAbortFlagRaised());
  EXPECT_EQ(1, he.getNumDevicesOfType(DEVICE_CPU));
  EXPECT_EQ(0, he.getNumDevicesOfType(DEVICE_GPU));
  EXPECT_EQ("Test_Test", he.getContextFileHeaderCode());
  EXPECT_EQ("Test", he.getSignature());
}

TEST(HeContextTest, HybridDeviceRefusedForGpuDefaultKeepsDeviceStored)
{
  TestContext he;
  EXPECT_THROW(
      {
        try {
          // The device is stored before the hybrid flag is checked, so after the throw the default
          // is GPU 0 and hybrid use is still off. Hybrid use is accepted only with a CPU default.
          he.setDefaultDevice(DEVICE_GPU, 0, true);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ("Hybrid utilization of different device types is "
                       "applicable only for DEVICE_CPU as the default device "
                       "type",
                       e.what());
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(Device(DEVICE_GPU, 0), he.getDefaultDevice());
  EXPECT_FALSE(he.getHybridDeviceUtilization());
  he.setDefaultDevice(DEVICE_GPU, 2, false);
  EXPECT_EQ(Device(DEVICE_GPU, 2), he.getDefaultDevice());
  he.setDefaultDevice(DEVICE_CPU, 0, true);
  EXPECT_TRUE(he.getHybridDeviceUtilization());
}

TEST(HeContextTest, RegistryHandsOutFreshUninitialisedContexts)
{
  // Each lookup returns a new, uninitialised instance, and the registry's own entry also stays
  // uninitialised.
  std::shared_ptr<HeContext> a = HeContext::getRegisteredHeContext("Test_Test");
  std::shared_ptr<HeContext> b = HeContext::getRegisteredHeContext("Test_Test");
  EXPECT_NE(a.get(), b.get());
  EXPECT_FALSE(a->isInitialized());
  EXPECT_TRUE(HeContext::isRegisteredHeContext("Other_Test"));
  EXPECT_FALSE(HeContext::isRegisteredHeContext("Nothing_Here"));
  EXPECT_FALSE(HeContext::getRegisteredHeContextMap()
                   .at("Test_Test")
                   ->isInitialized());

  // create with a requirement returns an initialised context. create with a list of names takes
  // the first registered name in order, skipping the unknown "X", and returns it uninitialised.
  std::shared_ptr<HeContext> created =
      HeContext::create("Test_Test", smallRequirement());
  EXPECT_TRUE(created->isInitialized());
  EXPECT_EQ(16, created->slotCount());

  std::shared_ptr<HeContext> byPriority =
      HeContext::create(std::vector<std::string>{"X", "Other_Test", "Test_Test"});
  EXPECT_EQ("Other_Test", byPriority->getContextFileHeaderCode());
  EXPECT_FALSE(byPriority->isInitialized());
}

TEST(HeContextTest, RegistryRefusesUnknownNamesAndDuplicates)
{
  expectThrowWithMessage<std::runtime_error>(
      [] { HeContext::getRegisteredHeContext("X_Y"); },
      "No registered HE context under the name X_Y");
  expectThrowWithMessage<std::runtime_error>(
      [] { HeContext::create("X_Y", smallRequirement()); },
      "No registered HE context under the name X_Y");
  // An empty list, or a list with no registered name, throws invalid_argument, whereas an unknown
  // single name throws runtime_error.
  expectThrowWithMessage<std::invalid_argument>(
      [] { HeContext::create(std::vector<std::string>{}); },
      "No suitable HE context found");
  expectThrowWithMessage<std::invalid_argument>(
      [] { HeContext::create(std::vector<std::string>{"X_Y"}); },
      "No suitable HE context found");
  // A second instance under an existing name is refused. The registry does not adopt it, so the
  // test deletes it.
  auto* duplicate = new TestContext();
  expectThrowWithMessage<std::runtime_error>(
      [&] { HeContext::internalRegisterContext(duplicate); },
      "Duplicate context Test_Test");
  delete duplicate; // not adopted by the registry
}

TEST(HeContextTest, ValidateChainIndexChecksRangeAndCurrentIndex)
{
  std::shared_ptr<TestContext> he = makeTestContext(8, 5);
  // Each case holds a chain index, a current index and the expected error. The allowed range for
  // this context is [0, 5]. With a current index of 2, index 3 fails and index 2 passes; in these
  // cases a current index of -1 accepts any index in range.
  struct Case
  {
    int chainIndex;
    int current;
    const char* error; // nullptr: passes
  } cases[] = {
      {-1, -1,
       "Given chain index is out of range. Given chain index: -1, allowed "
       "range: [0, 5]"},
      {6, -1,
       "Given chain index is out of range. Given chain index: 6, allowed "
       "range: [0, 5]"},
      {5, -1, nullptr},
      {0, -1, nullptr},
      {3, 2,
       "Given chain index is larger than the current chain index. Given chain "
       "index: 3, current chain index: 2"},
      {2, 2, nullptr},
  };
  for (const Case& c : cases) {
    // Labels any failure with its case, since every case runs in one loop.
    SCOPED_TRACE("chain index " + std::to_string(c.chainIndex) + ", current " +
                 std::to_string(c.current));
    if (c.error == nullptr) {
      EXPECT_NO_THROW(he->validateChainIndex(c.chainIndex, c.current));
    } else {
      expectThrowWithMessage<std::invalid_argument>(
          [&] { he->validateChainIndex(c.chainIndex, c.current); }, c.error);
    }
  }
}

TEST(HeContextTest, MaxAllowedValueByRangeTakesLargestInclusive)
{
  // Arguments are (higher, lower) and both ends are inclusive. For example, (5, 2) covers 20, 40,
  // 5, 15 and gives 40, and (2, 0) covers 10, 30, 20 and gives 30. A lower bound above the higher
  // one throws runtime_error, and index 9, past the table, throws out_of_range.
  TestContext he; // values 10, 30, 20, 40, 5, 15
  EXPECT_EQ(5, he.getMaxAllowedValueByRange(4, 4));
  EXPECT_EQ(40, he.getMaxAllowedValueByRange(5, 2));
  EXPECT_EQ(30, he.getMaxAllowedValueByRange(2, 0));
  EXPECT_EQ(20, he.getMaxAllowedValue(2));
  expectThrowWithMessage<std::runtime_error>(
      [&] { he.getMaxAllowedValueByRange(2, 4); },
      "When getting max allowed values by range, the lower chain index must "
      "not be higher than the higher chain index");
  EXPECT_THROW(he.getMaxAllowedValueByRange(9, 0), std::out_of_range);
}

TEST(HeContextTest, InitRefusesSecondInitAndUnsupportedPublicFunctions)
{
  TestContext he;
  // When public functions are unsupported, init throws and leaves the context uninitialised, so
  // init can be retried after enabling them.
  he.setPublicFunctionsSupported(false);
  expectThrowWithMessage<std::invalid_argument>(
      [&] { he.init(smallRequirement()); },
      "the given PublicFunctions object is not supported by this HeContext");
  EXPECT_FALSE(he.isInitialized());

  he.setPublicFunctionsSupported(true);
  he.init(smallRequirement());
  EXPECT_TRUE(he.isInitialized());
  const int id = he.getContextId();
  // A second init is refused and the context id stays the same.
  expectThrowWithMessage<std::runtime_error>(
      [&] { he.init(smallRequirement()); },
      "HE context has already been initialized");
  EXPECT_EQ(id, he.getContextId());
}

TEST(HeContextTest, MultiPartyContextIdIsXorOfKeyOwners)
{
  // The expected id is the XOR of the owner ids: 3^5=6 and 6^6=0, 12^3=15, a single owner 7 gives
  // 7, and no owners gives 0.
  struct Case
  {
    std::vector<int> owners;
    int id;
  } cases[] = {{{3, 5, 6}, 0}, {{7}, 7}, {{}, 0}, {{12, 3}, 15}};
  for (const Case& c : cases) {
    HeConfigRequirement req = smallRequirement();
    req.multiPartyConfig = MultiPartyConfig();
    req.multiPartyConfig->keyOwnersIds = c.owners;
    TestContext he;
    he.init(req);
    EXPECT_TRUE(he.isMultiParty());
    EXPECT_EQ(c.id, he.getContextId()) << "owners " << c.owners.size();
  }
}

TEST(HeContextTest, ContextsInitialisedTogetherGetDifferentIds)
{
  // Ids identify key sets; two contexts made in the same second must not
  // share one.
  TestContext a, b, c;
  a.init(smallRequirement());
  b.init(smallRequirement());
  c.init(smallRequirement());
  // Passes only if not all three ids are equal and the first two differ; ids must also be
  // non-negative.
  EXPECT_FALSE(a.getContextId() == b.getContextId() &&
               b.getContextId() == c.getContextId());
  EXPECT_NE(a.getContextId(), b.getContextId());
  EXPECT_GE(a.getContextId(), 0);
}

TEST(HeContextTest, MinFeasibleNumSlots)
{
  TestContext he;
  HeConfigRequirement req = smallRequirement();
  req.numSlots = 1024;
  // For 1024 requested slots the test backend reports 4 as the minimum. An infeasible backend
  // gives -1, and a depth of -1 counts as unset, which throws.
  EXPECT_EQ(4, he.getMinFeasibleNumSlots(req));
  he.setFeasible(false);
  EXPECT_EQ(-1, he.getMinFeasibleNumSlots(req));
  req.multiplicationDepth = -1;
  expectThrowWithMessage<std::invalid_argument>(
      [&] { he.getMinFeasibleNumSlots(req); },
      "getMinFeasibleNumSlots() expects all of the requirement's parameters "
      "aside from \"numSlots\" to be set.");
}

TEST(HeContextTest, GenericPackingRequirement)
{
  TestContext light;
  // The light requirement (true) uses 4 slots and depth 10. The full one (false) uses 64 slots and
  // depth 5 with automatic bootstrapping, and initialising with it sets the minimum bootstrap
  // chain index to 1.
  const HeConfigRequirement req = light.getConfigRequirementForGenericPacking(true);
  EXPECT_EQ(4, req.numSlots);
  EXPECT_EQ(10, req.multiplicationDepth);
  EXPECT_EQ(40, req.fractionalPartPrecision);
  EXPECT_EQ(10, req.integerPartPrecision);
  EXPECT_EQ(128, req.securityLevel);

  TestContext full; // supports CKKS bootstrapping
  const HeConfigRequirement fullReq =
      full.getConfigRequirementForGenericPacking(false);
  EXPECT_EQ(64, fullReq.numSlots);
  EXPECT_EQ(5, fullReq.multiplicationDepth);
  EXPECT_TRUE(fullReq.bootstrappable);
  EXPECT_TRUE(fullReq.automaticBootstrapping);
  full.initForGenericPacking(false);
  EXPECT_TRUE(full.isInitialized());
  EXPECT_EQ(1, full.getBootstrapConfig().min_chain_index_for_bootstrapping);

  TestContext none;
  none.setFeasible(false);
  // When no configuration is feasible, the generic packing requirement fails with an internal
  // error naming the backend code.
  expectThrowWithMessage<std::runtime_error>(
      [&] { none.getConfigRequirementForGenericPacking(true); },
      "Internal error: no feasible HE context for generic packing for "
      "Test_Test");
}

TEST(HeContextTest, RotationMapperFollowsRotationSetting)
{
  std::shared_ptr<TestContext> plain = makeTestContext(16, 5);
  // Without a rotation setting no mapper exists, so even asking about one step throws.
  expectThrowWithMessage<std::runtime_error>(
      [&] { plain->canComposeRotate(1); },
      "RotateDependencyMapper not initialized");

  HeConfigRequirement req = smallRequirement();
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, 4});
  TestContext custom;
  custom.init(req);
  // With keys for steps {1, 4}, a rotation of 6 is composed as 4, 1, 1. The steps are appended
  // after the existing 99 without clearing the vector.
  EXPECT_TRUE(custom.canComposeRotate(6));
  std::vector<int> steps{99};
  EXPECT_TRUE(custom.composeRotate(6, steps));
  EXPECT_EQ((std::vector<int>{99, 4, 1, 1}), steps);
}

TEST(HeContextTest, BootstrapSetUpOnBootstrappableContext)
{
  HeConfigRequirement req = smallRequirement();
  req.bootstrappable = true;
  TestContext he;
  // A bootstrappable init sets minimum chain index 1 and target 5 and makes the evaluator
  // available. After that, automatic bootstrapping can be switched on.
  he.init(req);
  const BootstrapConfig& config = he.getBootstrapConfig();
  EXPECT_EQ(1, config.min_chain_index_for_bootstrapping);
  EXPECT_EQ(5, config.target_chain_index);
  EXPECT_NO_THROW(he.getBootstrapEvaluator());
  he.setAutomaticBootstrapping(true);
  EXPECT_TRUE(he.getAutomaticBootstrapping());
}

TEST(HeContextTest, BootstrapAccessorsRefuseNonBootstrappableContext)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  // The accessors and the setter use different message texts. Switching automatic bootstrapping
  // off is still accepted.
  expectThrowWithMessage<std::runtime_error>(
      [&] { he->getBootstrapConfig(); },
      "This HE context does not support bootstrap");
  expectThrowWithMessage<std::runtime_error>(
      [&] { he->getBootstrapEvaluator(); },
      "This HE context does not support bootstrap");
  expectThrowWithMessage<std::runtime_error>(
      [&] { he->setAutomaticBootstrapping(true); },
      "This HeContext does not support bootstrapping.");
  he->setAutomaticBootstrapping(false);
}

TEST(HeContextTest, AutomaticBootstrappingWithoutBootstrappingFailsAssertion)
{
  HeConfigRequirement req = smallRequirement();
  req.automaticBootstrapping = true;
  TestContext he;
  try {
    // Automatic bootstrapping without bootstrappable trips an assertion in initBootstrap. The
    // regex accepts the path with or without .cpp and any line number.
    he.init(req);
    FAIL() << "expected an assertion failure";
  } catch (const assert_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(), std::regex("hebase/HeContext(\\.cpp)?:[0-9]+: initBootstrap: "
                             "Assertion failed: !getAutomaticBootstrapping\\(\\)")))
        << e.what();
  }
}

TEST(HeContextTest, BootstrappableContextNeedsCkksBootstrappingTrait)
{
  HeConfigRequirement req = smallRequirement();
  req.bootstrappable = true;
  TestContext he;
  // With the CKKS bootstrapping trait switched off, a bootstrappable init trips the trait
  // assertion instead.
  he.setTrait("supportsCKKSBootstrapping", false);
  try {
    he.init(req);
    FAIL() << "expected an assertion failure";
  } catch (const assert_error& e) {
    EXPECT_TRUE(std::regex_match(
        e.what(),
        std::regex("hebase/HeContext(\\.cpp)?:[0-9]+: initBootstrap: "
                   "Assertion failed: traits\\.supportsCKKSBootstrapping\\(\\)")))
        << e.what();
  }
}

TEST(HeContextTest, AbortFlagStaysRaised)
{
  TestContext he;
  // A second raise does not clear the flag.
  he.raiseAbortFlag();
  he.raiseAbortFlag();
  EXPECT_TRUE(he.wasAbortFlagRaised());
}

TEST(HeContextTest, PrintSignatureNamesBackendIdAndKeyState)
{
  TestContext he;
  std::ostringstream before;
  // Before init, the signature shows the id line and "(not initialized)". After init with a secret
  // key, the whole text is a library version line followed by the context line ending in "(WITH
  // SECRET KEY)".
  he.printSignature(before);
  EXPECT_NE(std::string::npos,
            before.str().find("\nTest context. Context id="));
  EXPECT_NE(std::string::npos, before.str().find(" (not initialized)\n"));

  he.init(smallRequirement());
  std::ostringstream with;
  he.printSignature(with);
  EXPECT_EQ("vantelis 1.5.5.4\nTest context. Context id=" +
                std::to_string(he.getContextId()) + " (WITH SECRET KEY)\n",
            with.str());
  // Clearing the key state switches the suffix to "(NO SECRET KEY)".
  he.setHasSecretKey(false);
  std::ostringstream without;
  he.printSignature(without);
  EXPECT_NE(std::string::npos, without.str().find(" (NO SECRET KEY)\n"));
}

TEST(HeContextTest, DebugPrint)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  std::ostringstream none;
  // VERBOSITY_NONE writes nothing. Detailed output starts with the title and the version line,
  // shows the default device as CPU0, and has no modulus chain section.
  he->debugPrint("title", VERBOSITY_NONE, none);
  EXPECT_EQ("", none.str());
  std::ostringstream regular;
  he->debugPrint("My context", VERBOSITY_DETAILED, regular);
  const std::string text = regular.str();
  EXPECT_EQ(0u, text.find("My context\nvantelis 1.5.5.4\n"));
  EXPECT_NE(std::string::npos, text.find("Default device: CPU0\n"));
  EXPECT_EQ(std::string::npos, text.find("Modulus chain"));
}

TEST(HeContextTest, DefaultsThatRefuseNameTheOperation)
{
  TestContext he;
  // Each call throws runtime_error with a message naming the operation, including the const
  // overload of getMultiPartyUtils. getAlwaysSyncMovingToGpu instead returns false.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { he.getBestFeasibleFractionalPartPrecision(smallRequirement()); },
       "getBestFeasibleFractionalPartPrecision is not implemented"},
      {[&] { he.getBitwiseEvaluator(); },
       "This HeContext cannot provide BitwiseEvaluator"},
      {[&] { he.getMultiPartyUtils(); },
       "This HeContext cannot provide MultiPartyUtils"},
      {[&] { static_cast<const TestContext&>(he).getMultiPartyUtils(); },
       "This HeContext cannot provide MultiPartyUtils"},
      {[&] { he.getModulusChain(); }, "getModulusChain() not implemented"},
      {[&] { he.setModulusChain(nullptr); },
       "setModulusChain() not implemented"},
      {[&] { he.getEstimatedMeasures(); },
       "HeContext::getEstimatedMeasures is not implemented"},
      {[&] { he.getMaxAllowedBsValue(); },
       "HeContext::getMaxAllowedBsValue not implemented"},
      {[&] { he.getMinSupportedNumSlots(); },
       "getMinSupportedNumSlots is not implemented"},
      {[&] { he.isRotationExist(1); },
       "HeContext::isRotationExist is not implemented"},
      {[&] { he.genRotKeysFromHierarchicalKeys(); },
       "genHierarchicalRotKeys is not implemented"},
      {[&] { he.getRotationStepsForBootstraping(); },
       "getRotationStepsForBootstraping is not implemented."},
  };
  for (const auto& c : cases)
    expectThrowWithMessage<std::runtime_error>(c.first, c.second);
  EXPECT_FALSE(he.getAlwaysSyncMovingToGpu());
}

TEST(HeContextTest, ActualRequirementAddsBootstrapChainIndexes)
{
  TestContext he;
  const HeConfigRequirement plain = smallRequirement();
  // Without bootstrapping, the requirement comes back unchanged. With bootstrapping, a bootstrap
  // config with target 5 is added, and applying the step again changes nothing.
  EXPECT_TRUE(plain == he.getActualConfigRequirement(plain));
  HeConfigRequirement bootstrappable = smallRequirement();
  bootstrappable.bootstrappable = true;
  const HeConfigRequirement actual =
      he.getActualConfigRequirement(bootstrappable);
  ASSERT_TRUE(actual.bootstrapConfig.has_value());
  EXPECT_EQ(5, actual.bootstrapConfig->target_chain_index);
  EXPECT_TRUE(actual == he.getActualConfigRequirement(actual));
}

TEST(HeContextTest, MessagesAreVectorMessagesOfTheContext)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  // The message is a VectorMessage with zero slots, not one sized to the context's slot count.
  std::shared_ptr<AbstractMessage> message = he->createAbstractMessage();
  ASSERT_NE(nullptr, dynamic_cast<VectorMessage*>(message.get()));
  EXPECT_EQ(0, message->slotCount());
}
