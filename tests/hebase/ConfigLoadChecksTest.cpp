// A configuration is refused where it is read, naming the key, for any value
// that creating or using a context with it would refuse: every load of the
// records runs the one check that context creation runs, and a refused load
// leaves its target as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/JsonWrapper.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PublicFunctions.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;
using vantelis::testutil::savedForm;

namespace {

const std::string MOCKUP = "Mockup_Mockup";

std::string savedLine(const PublicFunctions& functions)
{
  std::ostringstream out;
  functions.save(out);
  return out.str();
}

/// A requirement the mockup creates, holding every record: custom rotation
/// steps, a bootstrap configuration on its chain and a multi-party one.
HeConfigRequirement fullRequirement()
{
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 8, 40, 10);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, -3});
  req.bootstrappable = true;
  req.bootstrapConfig.emplace();
  req.bootstrapConfig->target_chain_index = 4;
  req.bootstrapConfig->min_chain_index_for_bootstrapping = 2;
  req.multiPartyConfig.emplace();
  req.multiPartyConfig->keyOwnersIds = {1, 2};
  req.multiPartyConfig->participantId = 1;
  req.multiPartyConfig->initiatorId = 1;
  req.multiPartyConfig->aggregatorId = 2;
  return req;
}

template <class Form>
JsonWrapper jsonFormOf(const Form& form)
{
  JsonWrapper jw;
  jw.init();
  form.toJson(jw, "");
  return jw;
}

/// Loads the document into a target that holds other values, expecting a
/// refusal that names the key and leaves the target as it was.
template <class Form>
void expectFromJsonRefused(const JsonWrapper& document, const Form& target,
                           const std::string& named)
{
  Form loading = target;
  const std::string message = messageOf([&] { loading.fromJson(document, ""); });
  EXPECT_NE(std::string::npos, message.find(named)) << message;
  EXPECT_EQ(savedForm(target), savedForm(loading)) << "a refused load changed its target";
}

} // namespace

TEST(ConfigLoadChecks, PublicFunctionsFilesAndLinesAreRefusedForWhatCreationRefuses)
{
  char folderTemplate[] = "/tmp/vantelis_config_checks_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const std::string path = folder + "/functions.json";
  struct Case
  {
    std::string key;
    std::string value;
    std::string saved;
    std::string named;
  };
  const std::vector<Case> cases = {
      {"hierarchicalRatio", "1.5", "0.5", "\"hierarchicalRatio\""},
      {"hierarchicalRatio", "0", "0.5", "\"hierarchicalRatio\""},
      {"hierarchicalRatio", "0.0", "0.5", "\"hierarchicalRatio\""},
      {"hierarchicalRatio", "-0.5", "0.5", "\"hierarchicalRatio\""},
      {"hierarchicalRatio", "9223372036854775808", "0.5", "\"hierarchicalRatio\""},
      {"hierarchicalRatio", "1e300", "0.5", "\"hierarchicalRatio\""},
      {"rotationSteps", "[3]", "[]", "\"rotationSteps\""},
  };
  PublicFunctions target;
  target.setEncrypt(false);
  target.parse("hierarchicalRatio", "0.25");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.value);
    PublicFunctions given;
    given.parse(c.key, c.value);
    HeConfigRequirement req = HeConfigRequirement::insecure(16, 2, 40, 10);
    req.publicFunctions = given;
    const std::string created = messageOf([&] { HeContext::create(MOCKUP, req); });
    EXPECT_NE(std::string::npos, created.find(c.named)) << created;

    // A save refuses it too, so the line is the saved one of the other
    // values, edited.
    EXPECT_EQ(created, messageOf([&] { savedLine(given); }));
    std::string line = savedLine(PublicFunctions());
    const std::string from = "\"" + c.key + "\":" + c.saved;
    ASSERT_NE(std::string::npos, line.find(from));
    line.replace(line.find(from), from.size(), "\"" + c.key + "\":" + c.value);
    std::ofstream(path) << line;
    PublicFunctions fromFile = target;
    EXPECT_EQ(created, messageOf([&] { fromFile.load(path); }));
    EXPECT_EQ(savedLine(target), savedLine(fromFile)) << "a refused load changed its target";
    PublicFunctions fromLine = target;
    std::istringstream in(line);
    EXPECT_EQ(created, messageOf([&] { fromLine.load(in); }));
    EXPECT_EQ(savedLine(target), savedLine(fromLine)) << "a refused load changed its target";
  }
  // The bounds themselves load.
  for (const std::string ratio : {"1", "1.0", "1e-300"}) {
    PublicFunctions given;
    given.parse("hierarchicalRatio", ratio);
    std::istringstream in(savedLine(given));
    PublicFunctions loaded;
    EXPECT_NO_THROW(loaded.load(in)) << ratio;
    EXPECT_EQ(savedLine(given), savedLine(loaded));
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(ConfigLoadChecks, JsonFormsAreRefusedNamingTheKeyOfWhatCreationRefuses)
{
  // Each row edits a requirement the mockup creates, by its fields or, for
  // what no field can hold (a real among integers), by the text of its JSON
  // form. Creation refuses the edited requirement; its JSON form is refused
  // at the load, naming the key.
  struct Case
  {
    std::string name;
    std::function<void(HeConfigRequirement&)> edit;
    std::vector<std::pair<std::string, std::string>> textEdits;
    std::string named;
    /// Whether the mockup's creation says it in the same words; it says
    /// some sizes in its own first.
    bool sameWordsAtCreation;
  };
  const auto none = [](HeConfigRequirement&) {};
  const std::vector<Case> cases = {
      {"no slots", [](HeConfigRequirement& r) { r.numSlots = 0; }, {}, "\"num_slots\"", false},
      {"negative slots", [](HeConfigRequirement& r) { r.numSlots = -5; }, {}, "\"num_slots\"",
       false},
      {"negative depth", [](HeConfigRequirement& r) { r.multiplicationDepth = -2; }, {},
       "\"multiplication_depth\"", false},
      {"negative fractional precision",
       [](HeConfigRequirement& r) { r.fractionalPartPrecision = -3; }, {},
       "\"fractional_part_precision\"", false},
      {"negative integer precision",
       [](HeConfigRequirement& r) { r.integerPartPrecision = -9; }, {},
       "\"integer_part_precision\"", false},
      {"security above every level", [](HeConfigRequirement& r) { r.securityLevel = 300; },
       {}, "\"security_level\"", false},
      {"steps without custom rotations",
       [](HeConfigRequirement& r) { r.publicFunctions.setRotate(DEFAULT_ROTATIONS); }, {},
       "\"rotate\"", true},
      {"a step of the slot count",
       [](HeConfigRequirement& r) { r.publicFunctions.setRotationSteps({1, 16}); }, {},
       "\"rotationSteps\"", true},
      {"a target off the chain",
       [](HeConfigRequirement& r) { r.bootstrapConfig->target_chain_index = 9; }, {},
       "target chain index of 9", true},
      {"a minimum off the chain",
       [](HeConfigRequirement& r) { r.bootstrapConfig->min_chain_index_for_bootstrapping = 99; },
       {}, "minimal chain index for bootstrapping of 99", true},
      {"a target below -1, not bootstrapping",
       [](HeConfigRequirement& r) {
         r.bootstrappable = false;
         r.bootstrapConfig->target_chain_index = -5;
       },
       {}, "\"target_chain_index\"", true},
      {"a minimum below -1, not bootstrapping",
       [](HeConfigRequirement& r) {
         r.bootstrappable = false;
         r.bootstrapConfig->min_chain_index_for_bootstrapping = -7;
       },
       {}, "\"min_chain_index_for_bootstrapping\"", true},
      {"a real key owner id", none, {{"multi_party_config.key_owners_ids.0", "1.9"}},
       "\"multi_party_config.key_owners_ids.0\"", false},
      {"a real rotation step", none, {{"public_functions.rotation_steps.1", "-2.5"}},
       "\"public_functions.rotation_steps.1\"", false},
      {"a real slot count", none, {{"num_slots", "16.5"}}, "\"num_slots\"", false},
  };
  const HeConfigRequirement target = HeConfigRequirement::insecure(32, 2, 30, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeConfigRequirement edited = fullRequirement();
    c.edit(edited);
    JsonWrapper document = jsonFormOf(edited);
    for (const auto& [key, value] : c.textEdits)
      document.setString(key, value);
    expectFromJsonRefused(document, target, c.named);
    if (!c.textEdits.empty())
      continue;
    const std::string created = messageOf([&] { HeContext::create(MOCKUP, edited); });
    ASSERT_NE("<no exception>", created);
    if (c.sameWordsAtCreation) {
      HeConfigRequirement loading = target;
      EXPECT_EQ(created, messageOf([&] { loading.fromJson(document, ""); }));
    }
  }
  // The requirement every row edits is taken whole.
  HeConfigRequirement loaded;
  loaded.fromJson(jsonFormOf(fullRequirement()), "");
  EXPECT_TRUE(loaded == fullRequirement());
  EXPECT_NO_THROW(HeContext::create(MOCKUP, fullRequirement()));
}

TEST(ConfigLoadChecks, TheNestedRecordsJsonFormsAreRefusedNamingTheKey)
{
  BootstrapConfig bootstrapTarget;
  bootstrapTarget.target_chain_index = 3;
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, int>>{{"target_chain_index", -2},
                                                {"min_chain_index_for_bootstrapping", -7}}) {
    SCOPED_TRACE(key);
    JsonWrapper document = jsonFormOf(BootstrapConfig());
    document.setInt(key, value);
    expectFromJsonRefused(document, bootstrapTarget, "\"" + key + "\"");
  }

  MultiPartyConfig partiesTarget;
  partiesTarget.keyOwnersIds = {7};
  JsonWrapper realOwner = jsonFormOf(*fullRequirement().multiPartyConfig);
  realOwner.setString("key_owners_ids.1", "2.7");
  expectFromJsonRefused(realOwner, partiesTarget, "\"key_owners_ids.1\"");
  // More owners than the binary form holds would save and never load again.
  std::string owners = "[1";
  for (int i = 0; i < MultiPartyConfig::MAX_KEY_OWNERS; ++i)
    owners += ",1";
  JsonWrapper tooMany;
  tooMany.load(R"({"key_owners_ids":)" + owners +
               R"(],"participant_id":1,"aggregator_id":1,"initiator_id":1})");
  expectFromJsonRefused(tooMany, partiesTarget, "\"key_owners_ids\"");

  PublicFunctions functionsTarget;
  functionsTarget.setEncrypt(false);
  JsonWrapper stepsWithoutCustom = jsonFormOf(PublicFunctions());
  stepsWithoutCustom.setInt("num_rotation_steps", 1);
  stepsWithoutCustom.setInt("rotation_steps.0", 3);
  PublicFunctions loading = functionsTarget;
  EXPECT_NE(std::string::npos, messageOf([&] { loading.fromJson(stepsWithoutCustom, ""); })
                                   .find("\"rotate\" is not CUSTOM_ROTATIONS"));
  EXPECT_EQ(savedLine(functionsTarget), savedLine(loading));
}

TEST(ConfigLoadChecks, BinaryFormsRunTheSameCheck)
{
  struct Case
  {
    std::string name;
    std::function<std::string()> saved;
    std::string named;
  };
  const auto bootstrapWith = [](const std::function<void(BootstrapConfig&)>& edit) {
    return [edit] {
      BootstrapConfig config;
      edit(config);
      return savedForm(config);
    };
  };
  const auto requirementWith = [](const std::function<void(HeConfigRequirement&)>& edit) {
    return [edit] {
      HeConfigRequirement req = fullRequirement();
      edit(req);
      return savedForm(req);
    };
  };
  const std::vector<Case> bootstrapCases = {
      {"target -3", bootstrapWith([](BootstrapConfig& c) { c.target_chain_index = -3; }),
       "\"target_chain_index\""},
      {"minimum -2",
       bootstrapWith([](BootstrapConfig& c) { c.min_chain_index_for_bootstrapping = -2; }),
       "\"min_chain_index_for_bootstrapping\""},
  };
  BootstrapConfig bootstrapTarget;
  bootstrapTarget.chebyshev_degree = 20;
  for (const Case& c : bootstrapCases) {
    SCOPED_TRACE(c.name);
    BootstrapConfig loading = bootstrapTarget;
    std::istringstream in(c.saved());
    EXPECT_NE(std::string::npos, messageOf([&] { loading.load(in); }).find(c.named));
    EXPECT_EQ(savedForm(bootstrapTarget), savedForm(loading));
  }
  const std::vector<Case> requirementCases = {
      {"no slots", requirementWith([](HeConfigRequirement& r) { r.numSlots = 0; }),
       "\"num_slots\""},
      // A save refuses what creation refuses, so the saved text is edited.
      {"a ratio above 1",
       [] {
         std::string saved = savedForm(fullRequirement());
         const std::string ratio = "\"hierarchicalRatio\":0.5";
         return saved.replace(saved.find(ratio), ratio.size(), "\"hierarchicalRatio\":2.0");
       },
       "\"hierarchicalRatio\""},
      {"a target off the chain",
       requirementWith([](HeConfigRequirement& r) { r.bootstrapConfig->target_chain_index = 9; }),
       "target chain index of 9"},
      {"a target below -1, not bootstrapping",
       requirementWith([](HeConfigRequirement& r) {
         r.bootstrappable = false;
         r.bootstrapConfig->target_chain_index = -4;
       }),
       "\"target_chain_index\""},
      {"more key owners than a configuration lists", requirementWith([](HeConfigRequirement& r) {
         r.multiPartyConfig->keyOwnersIds.assign(MultiPartyConfig::MAX_KEY_OWNERS + 1, 1);
       }),
       "100001"},
  };
  const HeConfigRequirement requirementTarget = HeConfigRequirement::insecure(32, 2, 30, 8);
  for (const Case& c : requirementCases) {
    SCOPED_TRACE(c.name);
    HeConfigRequirement loading = requirementTarget;
    std::istringstream in(c.saved());
    EXPECT_NE(std::string::npos, messageOf([&] { loading.load(in); }).find(c.named));
    EXPECT_TRUE(requirementTarget == loading);
  }
}
