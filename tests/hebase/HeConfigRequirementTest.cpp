/*
 * Tests HeConfigRequirement from every side: unset defaults and the order of checks in
 * assertComplete, the security-level floor that only insecure() lowers, and the exact byte layout
 * of its binary save and load. It also covers the JSON forms with key prefixes and their refusal
 * of keys they do not have, which fields equality ignores, how many rotation keys each policy
 * implies, and the text debugPrint writes. The helpers check that save and load report exactly the
 * bytes they wrote or read, and match assertion messages literally against their expression.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "hebase/HeConfigRequirement.h"
#include "hebase/utils/Assert.h"
#include "hebase/JsonWrapper.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/TestUtils.h"

using namespace vantelis;

namespace {

// Escapes every regex metacharacter of the expression so it matches literally:
// "jw.isInitialized()" becomes "jw\.isInitialized\(\)". The pattern is anchored at both ends, so
// the message must be exactly "hebase/HeConfigRequirement:<line>: function: Assertion failed:
// expression". An exception other than assert_error escapes the catch.
void expectAssertion(const std::function<void()>& call, const std::string& function,
                     const std::string& expression)
{
  try {
    call();
    ADD_FAILURE() << "no assertion for " << expression;
  } catch (const assert_error& e) {
    std::string escaped;
    for (char c : expression) {
      if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos)
        escaped += '\\';
      escaped += c;
    }
    const std::regex pattern("^hebase/HeConfigRequirement:[0-9]+: " + function +
                             ": Assertion failed: " + escaped + "$");
    EXPECT_TRUE(std::regex_search(e.what(), pattern)) << e.what();
  }
}

// The public-functions line a default requirement saves: a JSON object of nine keys in sorted
// order, ending in a newline. The tests find it at the tail of the saved bytes.
const char* const DEFAULT_PUBLIC_FUNCTIONS_LINE =
    "{\"conjugate\":\"default\",\"encrypt\":true,\"hierarchicalKeys\":false,"
    "\"hierarchicalLargeRotSteps\":[],\"hierarchicalRatio\":0.5,"
    "\"hierarchicalSmallRotSteps\":[1],\"relinearize\":true,"
    "\"rotate\":\"default\",\"rotationSteps\":[]}\n";

std::string savedBytes(const HeConfigRequirement& req)
{
  std::ostringstream out;
  // save returns the number of bytes written, which must equal everything in the stream.
  const std::streamoff written = req.save(out);
  EXPECT_EQ(written, static_cast<std::streamoff>(out.str().size()));
  return out.str();
}

HeConfigRequirement roundTrip(const HeConfigRequirement& req)
{
  std::stringstream stream;
  req.save(stream);
  HeConfigRequirement loaded;
  // load must report reading the whole stream, so nothing saved is left unread.
  const std::streamoff read = loaded.load(stream);
  EXPECT_EQ(read, static_cast<std::streamoff>(stream.str().size()));
  return loaded;
}

} // namespace

TEST(HeConfigRequirementTest, DefaultRequirementIsUnsetButSecure)
{
  HeConfigRequirement req;
  // -1 marks a field as unset; only the security level has a real default, 128.
  EXPECT_EQ(req.numSlots, -1);
  EXPECT_EQ(req.multiplicationDepth, -1);
  EXPECT_EQ(req.fractionalPartPrecision, -1);
  EXPECT_EQ(req.integerPartPrecision, -1);
  EXPECT_EQ(req.plaintextModulus, -1);
  EXPECT_EQ(req.securityLevel, 128);
  EXPECT_FALSE(req.bootstrapConfig.has_value());
  EXPECT_FALSE(req.multiPartyConfig.has_value());
  EXPECT_EQ(req.defaultDevice, Device(DEVICE_CPU, 0));
  // numSlots is the first field checked, so a default requirement fails on it.
  expectAssertion([&] { req.assertComplete(); }, "assertComplete", "numSlots != -1");
}

TEST(HeConfigRequirementTest, AssertCompleteChecksFieldsInOrder)
{
  HeConfigRequirement req(8192, 10, 40, 20);
  EXPECT_NO_THROW(req.assertComplete());
  struct Case
  {
    int HeConfigRequirement::*field;
    const char* expression;
  };
  const Case cases[] = {
      {&HeConfigRequirement::securityLevel, "securityLevel != -1"},
      {&HeConfigRequirement::multiplicationDepth, "multiplicationDepth != -1"},
      {&HeConfigRequirement::fractionalPartPrecision, "fractionalPartPrecision != -1"},
      {&HeConfigRequirement::integerPartPrecision, "integerPartPrecision != -1"},
  };
  // Setting each field alone back to -1 trips that field's own check; the other fields stay set.
  for (const Case& c : cases) {
    HeConfigRequirement broken = req;
    broken.*c.field = -1;
    expectAssertion([&] { broken.assertComplete(); }, "assertComplete", c.expression);
  }
  HeConfigRequirement noModulus = req;
  noModulus.plaintextModulus = -1;
  // The plaintext modulus may stay unset.
  EXPECT_NO_THROW(noModulus.assertComplete());
}

TEST(HeConfigRequirementTest, SecurityBelowOneTwentyEightNeedsInsecure)
{
  HeConfigRequirement insecure = HeConfigRequirement::insecure(8192, 10, 40, 20);
  // insecure() gives security level 0, and assertComplete accepts that.
  EXPECT_EQ(insecure.securityLevel, 0);
  EXPECT_EQ(insecure.numSlots, 8192);
  EXPECT_EQ(insecure.multiplicationDepth, 10);
  EXPECT_EQ(insecure.fractionalPartPrecision, 40);
  EXPECT_EQ(insecure.integerPartPrecision, 20);
  EXPECT_NO_THROW(insecure.assertComplete());
  // The constructor itself asserts that the level is at least 128, so 0 and 127 are refused.
  for (int level : {0, 127})
    expectAssertion([&] { HeConfigRequirement(8192, 10, 40, 20, level); },
                    "HeConfigRequirement", "securityLevel >= 128");
  EXPECT_EQ(HeConfigRequirement(8192, 10, 40, 20, 128).securityLevel, 128);
  EXPECT_EQ(HeConfigRequirement(8192, 10, 40, 20, 256).securityLevel, 256);
}

TEST(HeConfigRequirementTest, DefaultBinaryFormMatchesByteForByte)
{
  HeConfigRequirement req;
  std::ostringstream expected;
  // Five int32 values (four -1 fields and the level 128), two flags, two int32 zeros beginning at
  // byte 22 with the device type, three flags, then the public-functions line.
  for (int v : {-1, -1, -1, -1, 128})
    BinIoUtils::writeInt32(expected, v);
  BinIoUtils::writeBool(expected, false);
  BinIoUtils::writeBool(expected, false);
  BinIoUtils::writeInt32(expected, 0);
  BinIoUtils::writeInt32(expected, 0);
  BinIoUtils::writeBool(expected, false);
  BinIoUtils::writeBool(expected, false);
  BinIoUtils::writeBool(expected, false);
  expected << DEFAULT_PUBLIC_FUNCTIONS_LINE;
  EXPECT_EQ(savedBytes(req), expected.str());
  EXPECT_TRUE(roundTrip(req) == req);
}

TEST(HeConfigRequirementTest, NestedRecordsFollowTheirPresenceBytes)
{
  HeConfigRequirement req(1024, 5, 30, 10);
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  req.defaultDevice = Device(DEVICE_GPU, 2);
  req.hybridDeviceUtilization = true;
  req.bootstrapConfig.emplace();
  req.bootstrapConfig->target_chain_index = 4;
  const std::string bytes = savedBytes(req);

  std::ostringstream bootstrapBytes;
  req.bootstrapConfig->save(bootstrapBytes);
  ASSERT_EQ(bootstrapBytes.str().size(), 29u);
  // Offset 31 is 5*4 + 2 + 2*4 + 1. The bootstrap record's presence byte 1 is followed by its 29
  // bytes. The multi-party presence byte 0 sits at 31 + 30 = 61, and the public-functions line
  // follows it.
  const size_t presence = 5 * 4 + 2 + 2 * 4 + 1;
  EXPECT_EQ(bytes[presence], 1);
  EXPECT_EQ(bytes.substr(presence + 1, 29), bootstrapBytes.str());
  EXPECT_EQ(bytes[presence + 30], 0);
  EXPECT_EQ(bytes.substr(presence + 31), DEFAULT_PUBLIC_FUNCTIONS_LINE);

  HeConfigRequirement loaded = roundTrip(req);
  EXPECT_TRUE(loaded == req);
  EXPECT_EQ(loaded.defaultDevice, Device(DEVICE_GPU, 2));
  EXPECT_TRUE(loaded.hybridDeviceUtilization);
  EXPECT_EQ(loaded.bootstrapConfig->target_chain_index, 4);

  req.bootstrapConfig->scale_factors_in_matrices = false;
  EXPECT_FALSE(roundTrip(req) == req);
}

TEST(HeConfigRequirementTest, MultiPartyAndCustomRotationsRoundTrip)
{
  HeConfigRequirement req(4096, 3, 25, 5);
  req.multiPartyConfig.emplace();
  req.multiPartyConfig->participantId = 1;
  req.multiPartyConfig->keyOwnersIds = {1, 2, 3};
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, -4});
  req.plaintextModulus = 65537;
  HeConfigRequirement loaded = roundTrip(req);
  EXPECT_TRUE(loaded == req);
  // The modulus 65537 comes back as -1 after the round trip, yet loaded still equals req, because
  // equality ignores the modulus.
  EXPECT_EQ(loaded.plaintextModulus, -1);
  EXPECT_FALSE(loaded.bootstrapConfig.has_value());
  ASSERT_TRUE(loaded.multiPartyConfig.has_value());
  EXPECT_EQ(loaded.multiPartyConfig->keyOwnersIds, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loaded.publicFunctions.getRotationSteps(), (std::vector<int>{1, -4}));

  // Loading replaces optional records the target held.
  HeConfigRequirement target;
  target.bootstrapConfig.emplace();
  std::stringstream stream;
  req.save(stream);
  target.load(stream);
  // The saved requirement has no bootstrap record, so the one target held is dropped.
  EXPECT_FALSE(target.bootstrapConfig.has_value());
}

TEST(HeConfigRequirementTest, LoadRefusesPublicFunctionLinesThatAreNotWhole)
{
  // Every commit has saved all nine keys: a line with fewer, more or
  // repeated ones is no saved requirement.
  const std::string line = DEFAULT_PUBLIC_FUNCTIONS_LINE;
  // Replaces the first occurrence of from in the default line.
  auto edited = [&line](const std::string& from, const std::string& to) {
    std::string text = line;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case
  {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {"{\"bogus\":1}\n", "the given key (bogus) is not part of the scheme"},
      {edited("\"encrypt\":true,", ""), "gives no value for the key \"encrypt\""},
      {edited("\"encrypt\":true,", "\"encrpyt\":true,"), "the given key (encrpyt)"},
      {edited("\"encrypt\":true,", "\"encrypt\":true,\"encrypt\":false,"),
       "gives the key \"encrypt\" more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string bytes = savedBytes(HeConfigRequirement());
    // Swaps the trailing public-functions line of a default save for the case's line.
    bytes.replace(bytes.size() - line.size(), line.size(), c.line);
    std::istringstream in(bytes);
    HeConfigRequirement loaded(16, 1, 20, 10);
    EXPECT_NE(vantelis::testutil::messageOf([&] { loaded.load(in); }).find(c.message),
              std::string::npos);
    // The requirement was preloaded with 16 slots and still has them after the refused load, so a
    // bad line leaves the target as it was.
    EXPECT_EQ(loaded.numSlots, 16);
  }
}

TEST(HeConfigRequirementTest, DefaultJsonFormMatchesTextForText)
{
  HeConfigRequirement req;
  JsonWrapper jw;
  jw.init();
  req.toJson(jw, "");
  // Every value is written as a string. Absent records appear only as {"exists":"false"}, and the
  // default rotate and conjugate policies are written as "1".
  EXPECT_EQ(jw.toString(),
            "{\"security_level\":\"128\",\"integer_part_precision\":\"-1\","
            "\"fractional_part_precision\":\"-1\",\"num_slots\":\"-1\","
            "\"multiplication_depth\":\"-1\",\"bootstrappable\":\"false\","
            "\"automatic_bootstrapping\":\"false\","
            "\"bootstrap_config\":{\"exists\":\"false\"},"
            "\"multi_party_config\":{\"exists\":\"false\"},"
            "\"public_functions\":{\"encrypt\":\"true\",\"relinearize\":\"true\","
            "\"rotate\":\"1\",\"conjugate\":\"1\",\"num_rotation_steps\":\"0\"}}");
  HeConfigRequirement loaded;
  loaded.numSlots = 5;
  // numSlots 5 is overwritten by the document's -1, giving back the default requirement.
  loaded.fromJson(jw, "");
  EXPECT_TRUE(loaded == req);
}

TEST(HeConfigRequirementTest, JsonPrefixAppliesToFlatKeysOnly)
{
  HeConfigRequirement req(2048, 4, 30, 8);
  req.bootstrapConfig.emplace();
  req.bootstrapConfig->target_chain_index = 3;
  req.multiPartyConfig.emplace();
  req.multiPartyConfig->keyOwnersIds = {7};
  JsonWrapper jw;
  jw.init();
  req.toJson(jw, "req.");
  // Dotted keys nest, so the prefixed flat keys all sit under "req". Nested records are written
  // under their own names without the prefix, while their exists flags take it.
  EXPECT_EQ(jw.getAllKeys(),
            (std::vector<std::string>{"req", "bootstrap_config", "multi_party_config",
                                      "public_functions"}));
  EXPECT_EQ(jw.getInt("req.num_slots"), 2048);
  EXPECT_TRUE(jw.getBool("req.bootstrap_config.exists"));
  EXPECT_TRUE(jw.getBool("req.multi_party_config.exists"));
  EXPECT_EQ(jw.getInt("bootstrap_config.target_chain_index"), 3);
  EXPECT_EQ(jw.getIntArray("multi_party_config.key_owners_ids"), std::vector<int>{7});
  EXPECT_TRUE(jw.getBool("public_functions.encrypt"));

  HeConfigRequirement loaded;
  loaded.fromJson(jw, "req.");
  EXPECT_EQ(loaded.numSlots, 2048);
  ASSERT_TRUE(loaded.bootstrapConfig.has_value());
  EXPECT_EQ(loaded.bootstrapConfig->target_chain_index, 3);
  ASSERT_TRUE(loaded.multiPartyConfig.has_value());
  EXPECT_EQ(loaded.multiPartyConfig->keyOwnersIds, std::vector<int>{7});
  EXPECT_TRUE(loaded == req);
}

TEST(HeConfigRequirementTest, FromJsonDropsRecordsMarkedAbsent)
{
  JsonWrapper jw;
  jw.init();
  HeConfigRequirement(1024, 2, 20, 5).toJson(jw, "");
  HeConfigRequirement target;
  target.multiPartyConfig.emplace();
  target.defaultDevice = Device(DEVICE_GPU, 1);
  target.fromJson(jw, "");
  EXPECT_FALSE(target.multiPartyConfig.has_value());
  // The multi-party record is dropped because the document marks it absent. The device has no JSON
  // key and keeps GPU 1.
  EXPECT_EQ(target.defaultDevice, Device(DEVICE_GPU, 1));

  JsonWrapper uninitialised;
  expectAssertion([&] { target.toJson(uninitialised, ""); }, "toJson", "jw.isInitialized()");
  expectAssertion([&] { target.fromJson(uninitialised, ""); }, "fromJson",
                  "jw.isInitialized()");
}

namespace {

// The form of source reads back; with one key more it is refused, naming the
// key, and the target keeps what it held.
using vantelis::testutil::savedForm;

// Compares saved forms to show the JSON round trip is exact. It then adds extraKey and expects the
// exact refusal message, with the fresh target still equal to a default form.
template <class Form>
void expectExtraKeyRefused(const Form& source, const std::string& prefix,
                           const std::string& extraKey)
{
  SCOPED_TRACE(extraKey);
  JsonWrapper jw;
  jw.init();
  source.toJson(jw, prefix);
  Form target;
  target.fromJson(jw, prefix);
  EXPECT_EQ(savedForm(target), savedForm(source));
  jw.setInt(extraKey, 1);
  Form untouched;
  EXPECT_EQ("The JSON document holds the key \"" + extraKey +
                "\", which the form read from it does not have",
            vantelis::testutil::messageOf([&] { untouched.fromJson(jw, prefix); }));
  EXPECT_EQ(savedForm(untouched), savedForm(Form()));
}

} // namespace

TEST(HeConfigRequirementTest, JsonFormsRefuseKeysTheyDoNotHave)
{
  // A misspelt key was passed over, leaving the value it meant to give at
  // its default: a form is read whole or not at all.
  HeConfigRequirement full(2048, 4, 30, 8);
  full.bootstrapConfig.emplace();
  full.bootstrapConfig->target_chain_index = 3;
  full.multiPartyConfig.emplace();
  full.multiPartyConfig->keyOwnersIds = {7, 9};
  full.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  full.publicFunctions.setRotationSteps({1, 3});
  // Near-miss names, keys under the wrong prefix, and array indices past the end, such as .3 on
  // the two key owners and .2 on the two rotation steps.
  for (const char* key :
       {"req.num_slot", "req.public_functions.encrypt", "bootstrap_config.target_chain_idx",
        "multi_party_config.participant", "multi_party_config.key_owners_ids.x",
        "multi_party_config.key_owners_ids.3", "public_functions.encrpyt",
        "public_functions.rotation_steps.2"})
    expectExtraKeyRefused(full, "req.", key);
  // Records marked absent have no keys at all.
  HeConfigRequirement plain(2048, 4, 30, 8);
  for (const char* key : {"bootstrap_config.target_chain_index",
                          "multi_party_config.participant_id", "unrelated"})
    expectExtraKeyRefused(plain, "", key);

  // Each nested form, read on its own under its own prefix, refuses an extra key of its own.
  expectExtraKeyRefused(*full.multiPartyConfig, "m.", "m.initiator");
  expectExtraKeyRefused(*full.bootstrapConfig, "b.", "b.chebyshev_degree");
  expectExtraKeyRefused(full.publicFunctions, "", "hierarchicalKeys");
  // Keys outside a form's prefix belong to other forms of the document.
  JsonWrapper shared;
  shared.init();
  full.bootstrapConfig->toJson(shared, "b.");
  full.multiPartyConfig->toJson(shared, "m.");
  MultiPartyConfig owners;
  // Reading under "m." ignores the keys under "b.".
  owners.fromJson(shared, "m.");
  EXPECT_TRUE(owners == *full.multiPartyConfig);
}

TEST(HeConfigRequirementTest, EqualityIgnoresDeviceAndPlaintextModulus)
{
  HeConfigRequirement a(1024, 2, 20, 5), b(1024, 2, 20, 5);
  b.plaintextModulus = 17;
  b.defaultDevice = Device(DEVICE_GPU, 0);
  b.hybridDeviceUtilization = true;
  // Modulus, device and hybrid use do not count toward equality, but the presence of a bootstrap
  // record and the public functions do.
  EXPECT_TRUE(a == b);
  b.bootstrapConfig.emplace();
  EXPECT_TRUE(a != b);
  a.bootstrapConfig.emplace();
  EXPECT_TRUE(a == b);
  b.publicFunctions.setConjugate(ConjugationSupport::TRUE);
  EXPECT_TRUE(a != b);
}

TEST(HeConfigRequirementTest, RotationKeyCountFollowsThePolicy)
{
  HeConfigRequirement req(1024, 2, 20, 5);
  // The default policy gives 2 * log2(slots) - 1 keys: 1024 slots give 19 and 8192 give 25. A
  // custom list counts each step given, so the repeated 4 counts twice. Clearing the public
  // functions gives 0.
  EXPECT_EQ(req.getNumRotationKeys(), 19);
  req.numSlots = 8192;
  EXPECT_EQ(req.getNumRotationKeys(), 25);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, 2, 4, 4});
  EXPECT_EQ(req.getNumRotationKeys(), 4);
  req.publicFunctions.clear();
  EXPECT_EQ(req.getNumRotationKeys(), 0);
}

TEST(HeConfigRequirementTest, DefaultRotationKeyCountWithoutSlotsToRotate)
{
  struct Case
  {
    int slots;
    int keys;
  };
  // Unset, negative, zero and single-slot requirements need no keys; 2 slots give 1 and 8 slots
  // give 5, matching 2 * log2(slots) - 1.
  for (const Case& c : {Case{-1, 0}, Case{0, 0}, Case{-5, 0}, Case{1, 0},
                        Case{2, 1}, Case{8, 5}}) {
    HeConfigRequirement req;
    req.numSlots = c.slots;
    EXPECT_EQ(c.keys, req.getNumRotationKeys()) << c.slots << " slots";
  }
}

TEST(HeConfigRequirementTest, DebugPrintDescribesTheRequirement)
{
  HeConfigRequirement req(1024, 2, 20, 5);
  std::ostringstream silent;
  // VERBOSITY_NONE writes nothing, even with a title.
  req.debugPrint("title", VERBOSITY_NONE, silent);
  EXPECT_EQ(silent.str(), "");

  std::ostringstream plain;
  // An empty title omits the header line that names the requirement.
  req.debugPrint("", VERBOSITY_LOW, plain);
  EXPECT_EQ(plain.str(),
            "He configuration requirement:\n"
            "Security level: 128\n"
            "Integer part precision: 5\n"
            "Fractional part precision: 20\n"
            "Number of slots: 1024\n"
            "Multiplication depth: 2\n"
            "Bootstrappable: False\n"
            "Automatic bootstrapping: False\n"
            "Rotation keys policy: default rotation keys\n");

  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, -2});
  req.publicFunctions.setBool("hierarchicalKeys", true);
  req.publicFunctions.parse("hierarchicalLargeRotSteps", "[16,32]");
  req.multiPartyConfig.emplace();
  req.multiPartyConfig->participantId = 2;
  std::ostringstream full;
  // With multi-party present, its fields are printed with their defaults. Hierarchical keys list
  // level 0 from the default small steps [1] and level 1 from the parsed [16, 32].
  req.debugPrint("My req", VERBOSITY_REGULAR, full);
  EXPECT_EQ(full.str(),
            "HeConfigRequirement My req:\n"
            "He configuration requirement:\n"
            "Security level: 128\n"
            "Integer part precision: 5\n"
            "Fractional part precision: 20\n"
            "Number of slots: 1024\n"
            "Multiplication depth: 2\n"
            "Bootstrappable: False\n"
            "Automatic bootstrapping: False\n"
            "Multi-Party: True\n"
            "Participant Id: 2\n"
            "Is key-owner: false\n"
            "Is initiator: false\n"
            "Is aggregator: false\n"
            "Number of key-owners: 0\n"
            "Key-owners IDs: []\n"
            "Initiator ID: 0\n"
            "Aggregator ID: 0\n"
            "Rotation keys policy: custom, 2 keys required:\n"
            "[1, -2]\n"
            "Using hierarchical rotation keys, 1 level-0 keys:\n"
            "[1], 2 level-1 keys:\n"
            "[16, 32]\n");

  HeConfigRequirement none(1024, 2, 20, 5);
  none.publicFunctions.clear();
  std::ostringstream noRotations;
  none.debugPrint("", VERBOSITY_REGULAR, noRotations);
  // Cleared public functions print the "no rotation keys" policy.
  EXPECT_NE(noRotations.str().find("Rotation keys policy: no rotation keys\n"),
            std::string::npos);
}

TEST(HeConfigRequirementTest, LoadKeepsAnUnlistedDeviceTypeAsSaved)
{
  HeConfigRequirement req(1024, 5, 30, 10);
  std::string bytes = savedBytes(req);
  // The device type follows the five integers and the two flags.
  std::ostringstream deviceType;
  BinIoUtils::writeInt32(deviceType, 5);
  // Offset 22 is 5 * 4 + 2; the device type 5 is written over the saved type.
  bytes.replace(5 * 4 + 2, 4, deviceType.str());

  std::istringstream in(bytes);
  HeConfigRequirement loaded;
  loaded.load(in);
  // The device type 5 is kept as saved, not mapped to a listed type; toString prints it as GPU0.
  EXPECT_EQ(static_cast<int>(loaded.defaultDevice.first), 5);
  EXPECT_EQ(loaded.defaultDevice.toString(), "GPU0");
  // Saving again writes the same bytes, type 5 included.
  EXPECT_EQ(savedBytes(loaded), bytes);
}
