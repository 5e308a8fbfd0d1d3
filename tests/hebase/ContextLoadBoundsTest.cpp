#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/JsonWrapper.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

std::string loadBoundsSaved(const HeContext& he)
{
  std::ostringstream out;
  he.save(out);
  return out.str();
}

std::string loadBoundsRequirementBytes(const HeConfigRequirement& req)
{
  std::ostringstream out;
  req.save(out);
  return out.str();
}

/// The stream of he with its requirement replaced by edited, made without
/// building a context from edited.
std::string loadBoundsStreamWith(const HeContext& he, const HeConfigRequirement& edited)
{
  std::string bytes = loadBoundsSaved(he);
  const std::string original = loadBoundsRequirementBytes(he.getHeConfigRequirement());
  const std::size_t at = bytes.find(original);
  EXPECT_NE(std::string::npos, at);
  bytes.replace(at, original.size(), loadBoundsRequirementBytes(edited));
  return bytes;
}

/// The stream of he with one text of its public-functions line replaced.
std::string loadBoundsStreamEdited(const HeContext& he, const std::string& from,
                                   const std::string& to)
{
  std::string bytes = loadBoundsSaved(he);
  const std::size_t at = bytes.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  if (at != std::string::npos)
    bytes.replace(at, from.size(), to);
  return bytes;
}

std::string loadBoundsLoadMessage(HeContext& target, const std::string& bytes)
{
  std::istringstream in(bytes);
  const std::string message = messageOf([&] { target.load(in); });
  EXPECT_FALSE(target.isInitialized()) << message;
  return message;
}

HeConfigRequirement loadBoundsCustom(int slots, const std::vector<int>& steps)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(slots, 3, 40, 10);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps(steps);
  return req;
}

struct LoadBoundsCase
{
  std::string name;
  std::function<void(HeConfigRequirement&)> edit;
};

/// Each edit is refused by init, and the stream of a valid context carrying
/// the edited requirement is refused by load with the same text.
void expectOneSetOfBounds(HeContext& valid,
                          const std::function<std::shared_ptr<HeContext>()>& fresh,
                          const std::vector<LoadBoundsCase>& cases)
{
  for (const LoadBoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeConfigRequirement req = valid.getHeConfigRequirement();
    c.edit(req);
    std::shared_ptr<HeContext> created = fresh();
    const std::string createdMessage = messageOf([&] { created->init(req); });
    EXPECT_FALSE(created->isInitialized());
    ASSERT_FALSE(createdMessage.empty());
    std::shared_ptr<HeContext> loaded = fresh();
    EXPECT_EQ("Cannot load a " + valid.getContextFileHeaderCode() +
                  " context: its requirement is refused: " + createdMessage,
              loadBoundsLoadMessage(*loaded, loadBoundsStreamWith(valid, req)));
  }
}

} // namespace

TEST(ContextLoadBounds, MockupLoadsOnlyWhatItsInitAccepts)
{
  MockupContext valid;
  valid.init(loadBoundsCustom(16, {1, -3}));
  const std::vector<LoadBoundsCase> cases = {
      {"security level 128", [](HeConfigRequirement& r) { r.securityLevel = 128; }},
      {"hybrid use of a GPU",
       [](HeConfigRequirement& r) {
         r.defaultDevice = Device(DEVICE_GPU, 0);
         r.hybridDeviceUtilization = true;
       }},
      {"unknown device type",
       [](HeConfigRequirement& r) { r.defaultDevice = Device(static_cast<DeviceType>(7), 0); }},
      {"negative device id",
       [](HeConfigRequirement& r) { r.defaultDevice = Device(DEVICE_GPU, -1); }},
      {"step of the slot count",
       [](HeConfigRequirement& r) { r.publicFunctions.setRotationSteps({1, 16}); }},
      {"step of minus the slot count",
       [](HeConfigRequirement& r) { r.publicFunctions.setRotationSteps({-16}); }},
      {"step INT_MIN",
       [](HeConfigRequirement& r) { r.publicFunctions.setRotationSteps({INT_MIN}); }},
  };
  expectOneSetOfBounds(valid, [] { return std::make_shared<MockupContext>(); }, cases);
}

TEST(ContextLoadBounds, SealLoadsOnlyWhatItsInitAccepts)
{
  SealCkksContext valid;
  valid.init(HeConfigRequirement::insecure(512, 2, 30, 10));
  const std::vector<LoadBoundsCase> cases = {
      {"fractional precision 0",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = 0; }},
      {"fractional precision -5",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = -5; }},
      {"integer precision -1", [](HeConfigRequirement& r) { r.integerPartPrecision = -1; }},
      {"hybrid use of a GPU",
       [](HeConfigRequirement& r) {
         r.defaultDevice = Device(DEVICE_GPU, 1);
         r.hybridDeviceUtilization = true;
       }},
  };
  expectOneSetOfBounds(valid, [] { return std::make_shared<SealCkksContext>(); }, cases);
  // Whether today's prime layout could meet the precisions is init's
  // question; a load judges them by the primes the stream holds.
  HeConfigRequirement wide = valid.getHeConfigRequirement();
  wide.integerPartPrecision = 40;
  SealCkksContext loaded;
  EXPECT_EQ("Cannot load a SEAL_CKKS context: its requirement has integer and "
            "fractional precision 40 + 30 while its first prime has 41 bits",
            loadBoundsLoadMessage(loaded, loadBoundsStreamWith(valid, wide)));
}

TEST(ContextLoadBounds, BootstrapTargetsOutsideTheChainAreRefusedAtCreateAndLoad)
{
  HeConfigRequirement base = HeConfigRequirement::insecure(16, 8, 40, 10);
  base.bootstrappable = true;
  base.automaticBootstrapping = true;
  base.bootstrapConfig = BootstrapConfig();
  std::shared_ptr<HeContext> valid = HeContext::create("Mockup_Mockup", base);
  ASSERT_EQ(8, valid->getTopChainIndex());
  struct Case
  {
    int target;
    int minimum;
    std::string message;
  };
  const std::string chain = ", while the chain indices of the HE context run from 0 to 8";
  const std::vector<Case> cases = {
      {99, -1, "The given BootstrapConfig specifies a target chain index of 99" + chain},
      {-5, -1, "The given BootstrapConfig specifies a target chain index of -5" + chain},
      {9, 0, "The given BootstrapConfig specifies a target chain index of 9" + chain},
      {4, 99,
       "The given BootstrapConfig specifies a minimal chain index for bootstrapping "
       "of 99" + chain},
      {4, -2,
       "The given BootstrapConfig specifies a minimal chain index for bootstrapping "
       "of -2" + chain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HeConfigRequirement req = base;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->target_chain_index = c.target;
    req.bootstrapConfig->min_chain_index_for_bootstrapping = c.minimum;
    const std::string created =
        messageOf([&] { HeContext::create("Mockup_Mockup", req); });
    EXPECT_EQ(0u, created.find(c.message)) << created;
    MockupContext loaded;
    EXPECT_EQ("Cannot load a Mockup_Mockup context: its requirement is refused: " +
                  created,
              loadBoundsLoadMessage(loaded, loadBoundsStreamWith(*valid, req)));
  }
  // The context's own choice of target must lie on its chain too: the
  // default target 4 is refused for a chain that ends at 3.
  HeConfigRequirement shallow = HeConfigRequirement::insecure(16, 3, 40, 10);
  shallow.bootstrappable = true;
  shallow.bootstrapConfig = BootstrapConfig();
  EXPECT_EQ(0u, messageOf([&] { HeContext::create("Mockup_Mockup", shallow); })
                    .find("The given BootstrapConfig specifies a target chain index "
                          "of 4, while the chain indices of the HE context run "
                          "from 0 to 3"));
  // At the bounds, what is created loads.
  for (int target : {0, 8}) {
    HeConfigRequirement req = base;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->target_chain_index = target;
    req.bootstrapConfig->min_chain_index_for_bootstrapping = 8;
    std::shared_ptr<HeContext> he = HeContext::create("Mockup_Mockup", req);
    MockupContext loaded;
    std::istringstream in(loadBoundsSaved(*he));
    loaded.load(in);
    EXPECT_EQ(target, loaded.getChainIndexAfterBootstrapping());
  }
}

TEST(ContextLoadBounds, LoadedDefaultDeviceIsCheckedAsTheSetterChecksIt)
{
  MockupContext valid;
  valid.init(HeConfigRequirement::insecure(16, 3, 40, 10));
  const std::string bytes = loadBoundsSaved(valid);
  // The device follows the header, the backend code and the scale.
  const std::size_t typeAt = 17 + std::strlen("HeContext") + 4 +
                             valid.getContextFileHeaderCode().size() + 1 + 8;
  struct Case
  {
    std::int32_t type;
    std::int32_t id;
    char hybrid;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1, 0, 1,
       "Hybrid utilization of different device types is applicable only for "
       "DEVICE_CPU as the default device type"},
      {2, 0, 0, "Unknown device type 2"},
      {-1, 0, 0, "Unknown device type -1"},
      {0, -3, 0, "Device id must not be negative. Received: -3"},
  };
  for (const Case& c : cases) {
    std::string forged = bytes;
    std::memcpy(&forged[typeAt], &c.type, 4);
    std::memcpy(&forged[typeAt + 4], &c.id, 4);
    forged[typeAt + 8] = c.hybrid;
    MockupContext target;
    EXPECT_EQ("Cannot load a Mockup_Mockup context: its default device is refused: " +
                  c.message,
              loadBoundsLoadMessage(target, forged));
    EXPECT_EQ(c.message, messageOf([&] {
                target.setDefaultDevice(static_cast<DeviceType>(c.type), c.id,
                                        c.hybrid != 0);
              }));
  }
}

TEST(ContextLoadBounds, PublicFunctionsOfTheWrongTypeAreRefusedNamingTheKey)
{
  MockupContext valid;
  valid.init(loadBoundsCustom(16, {1}));
  struct Case
  {
    std::string from;
    std::string to;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\"rotationSteps\":[1]", "\"rotationSteps\":[1e300]",
       "\"rotationSteps[0]\" must be an integer from -2147483648 to 2147483647"},
      {"\"rotationSteps\":[1]", "\"rotationSteps\":[2147483648]",
       "\"rotationSteps[0]\" must be an integer from -2147483648 to 2147483647"},
      {"\"rotationSteps\":[1]", "\"rotationSteps\":[1.5]",
       "\"rotationSteps[0]\" must be an integer"},
      {"\"rotationSteps\":[1]", "\"rotationSteps\":{\"0\":1}",
       "\"rotationSteps\" must be an array of int"},
      {"\"encrypt\":true", "\"encrypt\":1", "\"encrypt\" must be a boolean"},
      {"\"encrypt\":true", "\"encrypt\":null", "\"encrypt\" must be a boolean"},
      {"\"hierarchicalRatio\":0.5", "\"hierarchicalRatio\":\"half\"",
       "\"hierarchicalRatio\" must be a finite number"},
      {"\"rotate\":\"custom\"", "\"rotate\":\"bogus\"",
       "\"rotate\" must be one of the RotationSetType texts"},
      {"\"conjugate\":\"default\"", "\"conjugate\":2",
       "\"conjugate\" must be one of the ConjugationSupport texts"},
      // Values of the right types that do not agree with each other: a
      // save refuses them, as creation does, so only an edited text holds
      // them.
      {"\"rotate\":\"custom\"", "\"rotate\":\"default\"",
       "Invalid PublicFunctions: \"rotate\" is not CUSTOM_ROTATIONS and \"rotationSteps\" "
       "vector is not empty."},
      {"\"hierarchicalRatio\":0.5", "\"hierarchicalRatio\":0",
       "Invalid PublicFunctions: \"hierarchicalRatio\" must be greater than 0 and at most 1. "
       "Received: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    MockupContext target;
    const std::string message =
        loadBoundsLoadMessage(target, loadBoundsStreamEdited(valid, c.from, c.to));
    EXPECT_NE(std::string::npos, message.find(c.expected)) << message;
  }
}

TEST(ContextLoadBounds, JsonFormsNameTheKeyOfAValueThatDoesNotConvert)
{
  struct Case
  {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"{\"public_functions\":{\"rotation_steps\":{\"0\":\"1e300\"}}}",
       "public_functions.rotation_steps.0"},
      {"{\"public_functions\":{\"rotation_steps\":{\"0\":\"2147483648\"}}}",
       "public_functions.rotation_steps.0"},
      {"{\"public_functions\":{\"rotation_steps\":{\"0\":\"1.5\"}}}",
       "public_functions.rotation_steps.0"},
  };
  for (const Case& c : cases) {
    JsonWrapper jw;
    jw.load(std::string(c.text));
    const std::string message = messageOf([&] { jw.getInt(c.key); });
    EXPECT_NE(std::string::npos,
              message.find("the value under \"" + std::string(c.key) + "\""))
        << message;
  }
  JsonWrapper jw;
  jw.load(std::string("{\"bootstrappable\":\"x\"}"));
  EXPECT_NE(std::string::npos,
            messageOf([&] { jw.getBool("bootstrappable"); })
                .find("conversion of data to a boolean failed: the value under "
                      "\"bootstrappable\" is \"x\""));
}

TEST(ContextLoadBounds, RepeatedRotationStepsAreKeptOnce)
{
  // 5,000 listed steps over 2^20 slots, most of them repeats: the context
  // keeps each step once, in the order of first appearance, and composes
  // rotations from them.
  std::vector<int> listed;
  for (int i = 0; i < 5000; ++i)
    listed.push_back((i % 9) + 1 - 2 * ((i / 9) % 2) * ((i % 9) + 1));
  const std::vector<int> distinct = {1, 2, 3, 4, 5, 6, 7, 8, 9,
                                     -1, -2, -3, -4, -5, -6, -7, -8, -9};
  HeConfigRequirement req = loadBoundsCustom(1 << 20, listed);
  MockupContext created;
  created.init(req);
  EXPECT_EQ(distinct, created.getPublicFunctions().getRotationSteps());

  // A stream listing the repeats, as an older save may, loads alike.
  MockupContext loaded;
  std::istringstream in(loadBoundsStreamWith(created, req));
  loaded.load(in);
  EXPECT_EQ(distinct, loaded.getPublicFunctions().getRotationSteps());
  // Shortest compositions: 20 takes three steps, -10 two.
  for (const auto& [rotation, count] : {std::pair<int, size_t>{20, 3},
                                        std::pair<int, size_t>{(1 << 20) - 10, 2}}) {
    std::vector<int> steps;
    ASSERT_TRUE(loaded.composeRotate(rotation, steps));
    EXPECT_EQ(count, steps.size());
    long long sum = 0;
    for (int step : steps)
      sum += step;
    EXPECT_EQ(0, ((sum - rotation) % (1 << 20) + (1 << 20)) % (1 << 20));
  }
}
