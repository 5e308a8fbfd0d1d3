/*
 * Checks MockupContext as a whole: which requirements it accepts on init and on load, its
 * signature and registry names, tracking of the largest values seen per chain index and at
 * bootstrap inputs, saving and loading of the context and its secret key, cloning, and imitated
 * traits. Local helpers build bootstrappable requirements and turn a thrown runtime_error into its
 * message. Several tests check that a refused init or load leaves the context uninitialized and
 * ready for another init. Size-bound tests edit the requirement inside a saved context stream so
 * that creating and loading can be compared for the same values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "hebase/utils/Loaders.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "tests/mockup/MockupTestUtils.h"

using namespace vantelis;
using namespace vantelis::testing_mockup;

namespace {

HeConfigRequirement bootstrappableRequirement(int slots, int depth)
{
  // Same slots and depth as the insecure requirement, with bootstrapping on and a default
  // BootstrapConfig.
  HeConfigRequirement req = insecureRequirement(slots, depth);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  return req;
}

// Returns the runtime_error message, or an empty string when f returns normally; other exception
// types propagate to the test.
std::string runtimeMessage(const std::function<void()>& f)
{
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(MockupContext, AcceptsOnlyRequirementsWithoutSecurity)
{
  MockupContext he;
  EXPECT_TRUE(he.isConfigRequirementFeasible(insecureRequirement(16, 3)));
  // Same sizes but with a last value of 128, which is refused both by the feasibility check and by
  // init.
  HeConfigRequirement secure(16, 3, 40, 10, 128);
  EXPECT_FALSE(he.isConfigRequirementFeasible(secure));
  EXPECT_EQ(runtimeMessage([&] { he.init(secure); }),
            "Given configuration requirement is not feasible");
  EXPECT_FALSE(he.isInitialized());
}

TEST(MockupContext, InitRefusesASlotCountBelowOne)
{
  // Every count below one throws invalid_argument with the count in the message (spelled as the
  // code spells it), and the same context can then be initialized with 4 slots.
  for (int slots : {0, -1, -5}) {
    SCOPED_TRACE(std::to_string(slots) + " slots");
    MockupContext he;
    try {
      he.init(insecureRequirement(slots, 3));
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ("Slot count must be positive. Recieved: " + std::to_string(slots),
                std::string(e.what()));
    }
    EXPECT_FALSE(he.isInitialized());
    he.init(insecureRequirement(4, 3));
    EXPECT_EQ(4, he.slotCount());
  }
}

TEST(MockupContext, InitialisedContextReportsItsRequirement)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  EXPECT_EQ(he.slotCount(), 16);
  EXPECT_EQ(he.getTopChainIndex(), 3);
  EXPECT_EQ(he.getSecurityLevel(), 0);
  EXPECT_TRUE(he.hasSecretKey());
  // The signature holds the degree 32, twice the 16 slots, and the depth 3.
  EXPECT_EQ(he.getSignature(), "Mockup_DEG32_D3");
  EXPECT_EQ(he.getContextFileHeaderCode(), "Mockup_Mockup");
  std::ostringstream out;
  he.printSignature(out);
  EXPECT_NE(out.str().find("Mockup context. Context id="), std::string::npos);
  EXPECT_NE(out.str().find("Slots = 16\n"), std::string::npos) << out.str();
}

TEST(MockupContext, IsRegisteredUnderItsNames)
{
  ASSERT_TRUE(HeContext::isRegisteredHeContext("Mockup_Mockup"));
  std::shared_ptr<HeContext> he =
      HeContext::create("Mockup_Mockup", insecureRequirement(8, 2));
  EXPECT_NE(dynamic_cast<MockupContext*>(he.get()), nullptr);
  EXPECT_EQ(he->slotCount(), 8);
}

TEST(MockupContext, AllowedValuesDefaultWhenNotSet)
{
  MockupContext he;
  he.init(bootstrappableRequirement(16, 4));
  // Depth 4 gives five chain indices, 0 to 4, each allowed 100 by default; bootstrapping runs from
  // index 0 back to 4.
  EXPECT_EQ(he.getMaxAllowedValues(), std::vector<double>(5, 100.0));
  EXPECT_EQ(he.getMaxAllowedBsValue(), 1.0);
  EXPECT_EQ(he.getMinChainIndexForBootstrapping(), 0);
  EXPECT_EQ(he.getChainIndexAfterBootstrapping(), 4);
  EXPECT_EQ(he.getBootstrapConfig().target_chain_index, 4);
  EXPECT_EQ(he.getBootstrapConfig().min_chain_index_for_bootstrapping, 0);
}

TEST(MockupContext, ValueTrackingChecksItsArguments)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  const std::string unit = "hebase/mockup/MockupContext";
  // The allowed values need one entry per chain index (four here), getMaxValuesSeen needs tracking
  // on, and the bootstrap getters and setters need a bootstrappable context.
  expectAssertion([&] { he.setMaxAllowedValues({1, 2, 3}); }, unit,
                  "setMaxAllowedValues",
                  "maxValues.size() == (getTopChainIndex() + 1)");
  expectAssertion([&] { he.getMaxValuesSeen(); }, unit, "getMaxValuesSeen",
                  "trackingMaxValues");
  expectAssertion([&] { he.setMaxAllowedBsValue(2.0); }, unit,
                  "setMaxAllowedBsValue", "getBootstrappable()");
  expectAssertion([&] { he.getMinChainIndexForBootstrapping(); }, unit,
                  "getMinChainIndexForBootstrapping", "getBootstrappable()");
  expectAssertion([&] { he.getHighestBsSeenToMaxRatio(); }, unit,
                  "getHighestBsSeenToMaxRatio", "trackingMaxBsValues");
}

TEST(MockupContext, RatioOfSeenToAllowedValues)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  // Setting the allowed values turns on tracking, with index 2 allowed only 10.
  he.setMaxAllowedValues({100, 100, 10, 100});
  // -1 means nothing has been seen yet.
  EXPECT_EQ(he.getHighestSeenToMaxRatio(), -1.0);
  auto c = encryptValues(he, {3, -4}, 3);
  EXPECT_EQ(he.getMaxValuesSeen()[3], 4.0);
  std::vector<std::complex<double>> complexValues = {{3, 4}};
  auto z = he.createAbstractCipher();
  he.getEncoder()->encodeEncrypt(*z, complexValues, 2);
  EXPECT_EQ(he.getMaxValuesSeen()[2], 5.0);
  // Index 3 saw |-4| = 4 of 100 and index 2 saw |3+4i| = 5 of 10, so the highest ratio is 0.5.
  EXPECT_DOUBLE_EQ(he.getHighestSeenToMaxRatio(), 0.5);
  he.clearMaxValuesSeen();
  EXPECT_EQ(he.getMaxValuesSeen(), std::vector<double>(4, -1.0));
  // The top chain index is 3, so index 4 is out of range.
  EXPECT_THROW(he.updateSeenValues({{1, 0}}, 4), std::out_of_range);
}

TEST(MockupContext, BootstrapInputsAreTracked)
{
  MockupContext he;
  he.init(bootstrappableRequirement(4, 6));
  he.setMaxAllowedBsValue(2.0);
  EXPECT_EQ(he.getHighestBsSeenToMaxRatio(), -1.0);
  auto c = encryptValues(he, {-1.5, 1}, 1);
  he.updateBsSeenValues(*c);
  // The largest bootstrap input |-1.5| against the allowed 2.0 gives 0.75.
  EXPECT_DOUBLE_EQ(he.getHighestBsSeenToMaxRatio(), 0.75);
}

TEST(MockupContext, SecretKeyStreamHoldsOnlyTheHeader)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  std::stringstream contextStream;
  he.save(contextStream);

  MockupContext loaded;
  contextStream.seekg(0);
  // The saved context carries no secret key, so the loaded one has none to save.
  loaded.load(contextStream);
  EXPECT_FALSE(loaded.hasSecretKey());
  std::ostringstream ignored;
  EXPECT_EQ(runtimeMessage([&] { loaded.saveSecretKey(ignored, false); }),
            "this HeContext does not have a secret key");

  std::stringstream keyStream;
  he.saveSecretKey(keyStream, false);
  // The key is saved separately, can be loaded once into the keyless context, and a second load is
  // refused.
  EXPECT_EQ(keyStream.str().size(), 27u);
  loaded.loadSecretKey(keyStream, false);
  EXPECT_TRUE(loaded.hasSecretKey());
  keyStream.seekg(0);
  EXPECT_EQ(runtimeMessage([&] { loaded.loadSecretKey(keyStream, false); }),
            "this HeContext already has a secret key");
}

TEST(MockupContext, SavedContextLoadsWithItsRequirement)
{
  MockupContext he;
  he.init(bootstrappableRequirement(16, 5));
  he.setDefaultScale(4.0);
  std::stringstream stream;
  // save returns the number of bytes it wrote.
  std::streamoff written = he.save(stream);
  EXPECT_EQ(written, static_cast<std::streamoff>(stream.str().size()));

  stream.seekg(0);
  // loadHeContext reads the header to pick the context type, so the result must be a MockupContext
  // with the saved sizes, default scale and id, but no secret key.
  std::shared_ptr<HeContext> loaded = loadHeContext(stream);
  ASSERT_NE(dynamic_cast<MockupContext*>(loaded.get()), nullptr);
  EXPECT_TRUE(loaded->isInitialized());
  EXPECT_EQ(loaded->slotCount(), 16);
  EXPECT_EQ(loaded->getTopChainIndex(), 5);
  EXPECT_EQ(loaded->getDefaultScale(), 4.0);
  EXPECT_EQ(loaded->getContextId(), he.getContextId());
  EXPECT_EQ(loaded->getChainIndexAfterBootstrapping(), 4);
  EXPECT_FALSE(loaded->hasSecretKey());
}

TEST(MockupContext, CloneIsFreshWithTheSameTraits)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  // A clone shares the traits but is neither initialized nor keyed.
  std::shared_ptr<HeContext> copy = he.clone();
  EXPECT_FALSE(copy->isInitialized());
  EXPECT_FALSE(copy->hasSecretKey());
  EXPECT_TRUE(copy->getTraits() == he.getTraits());
}

TEST(MockupContext, ImitatedTraitsReplaceCapabilities)
{
  MockupContext he;
  // Default traits still mark the context as a mockup, but value tracking is then not available
  // and asserts.
  he.imitateTraits(HeTraits());
  he.init(insecureRequirement(16, 3));
  EXPECT_TRUE(he.getTraits().isMockup());
  EXPECT_THROW(he.getMaxAllowedValues(), assert_error);
}

TEST(MockupContext, ModulusChainIsKeptButNotUsed)
{
  MockupContext he;
  EXPECT_TRUE(he.getModulusChain()->empty());
  he.setModulusChain(std::make_shared<std::vector<uint64_t>>(
      std::vector<uint64_t>{7, 11}));
  EXPECT_EQ(*he.getModulusChain(), (std::vector<uint64_t>{7, 11}));
  // The chain is stored as given; a null chain is refused.
  EXPECT_THROW(he.setModulusChain(nullptr), std::invalid_argument);
}

TEST(MockupContext, AutomaticBootstrappingWithoutBootstrappingIsRefused)
{
  HeConfigRequirement req = insecureRequirement(16, 3);
  req.automaticBootstrapping = true;
  MockupContext mockup;
  // Automatic bootstrapping on a requirement without bootstrapping fails an assertion in both
  // context types.
  EXPECT_THROW(mockup.init(req), assert_error);
  EmptyContext empty;
  try {
    empty.init(req);
    ADD_FAILURE() << "the empty context accepted automatic bootstrapping";
  } catch (const assert_error& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Assertion failed: !getAutomaticBootstrapping()"),
              std::string::npos)
        << e.what();
  }

  // The refused init leaves both contexts as they were, ready for a retry.
  EXPECT_FALSE(mockup.isInitialized());
  EXPECT_FALSE(mockup.hasSecretKey());
  EXPECT_FALSE(empty.isInitialized());
  const HeConfigRequirement plain = insecureRequirement(16, 3);
  mockup.init(plain);
  empty.init(plain);
  EXPECT_TRUE(mockup.isInitialized());
  EXPECT_TRUE(mockup.hasSecretKey());
  EXPECT_TRUE(empty.isInitialized());
}

TEST(MockupContext, ValuesSeenFromParallelOperationsAreMerged)
{
  MockupContext he;
  he.init(insecureRequirement(4, 3));
  he.setMaxAllowedValues({1, 1, 1, 64});
  std::vector<std::shared_ptr<AbstractCiphertext>> tiles(64);
  // Each tile i becomes 2i at index 3 from parallel threads, and the seen values merge to the
  // largest, 2*63 = 126, against 64; index 2 stays unseen at -1.
  parallelFor(0, 64, [&](int64_t i) {
    tiles[i] = encryptValues(he, {static_cast<double>(i)}, 3);
    tiles[i]->addRaw(*tiles[i]->doClone());
  });
  EXPECT_EQ(he.getMaxValuesSeen()[3], 126.0);
  EXPECT_EQ(he.getMaxValuesSeen()[2], -1.0);
  EXPECT_DOUBLE_EQ(he.getHighestSeenToMaxRatio(), 126.0 / 64);
}

TEST(MockupContext, CreatingAndLoadingShareOneSetOfSizeBounds)
{
  // The stream of a context whose requirement holds the given sizes, made
  // from a valid context's stream without building the context.
  MockupContext small;
  small.init(insecureRequirement(16, 3));
  std::ostringstream savedSmall;
  small.save(savedSmall);
  // Copies the saved small context and swaps the first 20 bytes of its requirement for those of
  // req, so a load meets sizes that init would refuse.
  auto streamWith = [&](const HeConfigRequirement& req) {
    std::ostringstream original, edited;
    small.getHeConfigRequirement().save(original);
    req.save(edited);
    std::string bytes = savedSmall.str();
    // The requirement starts with its five int32 sizes.
    const std::size_t at = bytes.find(original.str().substr(0, 20));
    EXPECT_NE(std::string::npos, at);
    bytes.replace(at, 20, edited.str().substr(0, 20));
    return bytes;
  };
  struct Case
  {
    std::string name;
    std::function<void(HeConfigRequirement&)> edit;
    std::string created;
    std::string loaded;
  };
  const std::string infeasible = "Given configuration requirement is not feasible: ";
  const std::string cannotLoad = "Cannot load a Mockup_Mockup context: its requirement ";
  // Each row gives the message from init and from load for the same edited size; both must also
  // leave the context uninitialized.
  const std::vector<Case> cases = {
      {"slots past the largest", [](HeConfigRequirement& r) { r.numSlots = 1 << 21; },
       "Slot count must be at most 1048576. Received: 2097152",
       cannotLoad + "asks for 2097152 slots, outside 1 to 1048576"},
      {"depth -1", [](HeConfigRequirement& r) { r.multiplicationDepth = -1; },
       infeasible + "multiplicationDepth is -1, expected at least 0",
       cannotLoad + "has multiplicationDepth -1, outside 0 to 10000"},
      {"depth -5", [](HeConfigRequirement& r) { r.multiplicationDepth = -5; },
       infeasible + "multiplicationDepth is -5, expected at least 0",
       cannotLoad + "has multiplicationDepth -5, outside 0 to 10000"},
      {"depth 2^31-1", [](HeConfigRequirement& r) { r.multiplicationDepth = 2147483647; },
       infeasible + "multiplicationDepth is 2147483647, expected at most 10000",
       cannotLoad + "has multiplicationDepth 2147483647, outside 0 to 10000"},
      {"fractional precision -2",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = -2; },
       infeasible + "fractionalPartPrecision is -2, expected at least -1",
       cannotLoad + "has fractionalPartPrecision -2, outside -1 to 511"},
      // The scale of a product, 2^(2F), is a double up to F = 511. Doubling
      // 2^30 bits and more once overflowed: creation refused a "scale" while
      // a stream holding them loaded.
      {"fractional precision 512",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = 512; },
       infeasible + "fractionalPartPrecision is 512, expected at most 511",
       cannotLoad + "has fractionalPartPrecision 512, outside -1 to 511"},
      {"fractional precision 2^30",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = 1 << 30; },
       infeasible + "fractionalPartPrecision is 1073741824, expected at most 511",
       cannotLoad + "has fractionalPartPrecision 1073741824, outside -1 to 511"},
      {"fractional precision 2^31-1",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = 2147483647; },
       infeasible + "fractionalPartPrecision is 2147483647, expected at most 511",
       cannotLoad + "has fractionalPartPrecision 2147483647, outside -1 to 511"},
      {"integer precision -7",
       [](HeConfigRequirement& r) { r.integerPartPrecision = -7; },
       infeasible + "integerPartPrecision is -7, expected at least -1",
       cannotLoad + "has integerPartPrecision -7, outside -1 to 2147483647"},
  };
  // The edit applies to a fresh requirement each time, so rows do not build on one another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeConfigRequirement req = insecureRequirement(16, 3);
    c.edit(req);
    MockupContext created;
    EXPECT_EQ(c.created, testutil::messageOf([&] { created.init(req); }));
    EXPECT_FALSE(created.isInitialized());
    MockupContext loaded;
    std::istringstream in(streamWith(req));
    EXPECT_EQ(c.loaded, testutil::messageOf([&] { loaded.load(in); }));
    EXPECT_FALSE(loaded.isInitialized());
  }

  // At the bounds, and with precisions left unset, what is created loads.
  HeConfigRequirement largest = insecureRequirement(1 << 20, 10000);
  HeConfigRequirement unset = HeConfigRequirement::insecure(16, 0, -1, -1);
  HeConfigRequirement finest = HeConfigRequirement::insecure(16, 2, 511, 10);
  for (const HeConfigRequirement& req : {largest, unset, finest}) {
    MockupContext he;
    he.init(req);
    std::stringstream stream;
    he.save(stream);
    MockupContext back;
    back.load(stream);
    EXPECT_TRUE(back.getHeConfigRequirement() == req);
    EXPECT_EQ(he.getDefaultScale(), back.getDefaultScale());
  }
  // The finest precision encodes at its scale, and a product of two tiles
  // holds the square of it until it is rescaled.
  MockupContext he;
  he.init(finest);
  // Precision 511 gives a default scale of 2^511; a product holds 2^1022, still a finite double,
  // and the rescale brings back 0.25 and 4.
  EXPECT_EQ(std::ldexp(1.0, 511), he.getDefaultScale());
  auto product = encryptValues(he, {0.5, -2}, 2);
  product->multiply(*encryptValues(he, {0.5, -2}, 2));
  product->rescale();
  const std::vector<double> values = decryptValues(he, *product);
  EXPECT_DOUBLE_EQ(0.25, values[0]);
  EXPECT_DOUBLE_EQ(4.0, values[1]);
}

TEST(MockupContext, LoadedTilesRefuseChainIndicesOutsideTheContext)
{
  MockupContext he;
  he.init(insecureRequirement(16, 3));
  // A tile and a plaintext at chain index 2 in a context whose top index is 3.
  std::shared_ptr<AbstractCiphertext> c = encryptValues(he, {1, 2}, 2);
  std::shared_ptr<AbstractPlaintext> p = encodeValues(he, {1, 2}, 2);
  struct Kind
  {
    std::string name;
    std::function<void(std::ostream&)> save;
    std::function<void(std::istream&)> load;
    std::function<int()> chainIndex;
  };
  std::shared_ptr<AbstractCiphertext> cBack = he.createAbstractCipher();
  std::shared_ptr<AbstractPlaintext> pBack = he.createAbstractPlain();
  const Kind kinds[] = {
      {"TrackingCiphertext", [&](std::ostream& out) { c->save(out); },
       [&](std::istream& in) { cBack->load(in); }, [&] { return cBack->getChainIndex(); }},
      {"TrackingPlaintext", [&](std::ostream& out) { p->save(out); },
       [&](std::istream& in) { pBack->load(in); }, [&] { return pBack->getChainIndex(); }},
  };
  for (const Kind& kind : kinds) {
    std::ostringstream out;
    kind.save(out);
    const std::string bytes = out.str();
    // The saved form starts with the chain index.
    ASSERT_EQ(testutil::le32(2), bytes.substr(0, 4));
    // Each index below 0 or above 3, including the int32 extremes, put in place of the first four
    // bytes, is refused with a message naming the tile kind.
    for (int chainIndex : {-1, 4, 2147483647, -2147483647 - 1}) {
      SCOPED_TRACE(kind.name + " at " + std::to_string(chainIndex));
      std::istringstream in(testutil::le32(chainIndex) + bytes.substr(4));
      EXPECT_EQ(kind.name + ": the saved chain index " + std::to_string(chainIndex) +
                    " is outside 0 to 3",
                testutil::messageOf([&] { kind.load(in); }));
    }
    // The top index 3 itself loads.
    std::istringstream top(testutil::le32(3) + bytes.substr(4));
    kind.load(top);
    EXPECT_EQ(3, kind.chainIndex()) << kind.name;
  }
}
