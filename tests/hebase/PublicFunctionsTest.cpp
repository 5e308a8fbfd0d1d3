/*
 * Checks PublicFunctions, the set of public-key functions a context is asked to support:
 * encryption, relinearisation, a rotation type with optional custom steps, conjugation and
 * hierarchical-key settings. Values come in through typed setters, through parse of one key's JSON
 * text, through a JSON file save and load, and through toJson and fromJson on a JsonWrapper.
 * Validate judges the whole set, and save and fromJson refuse what it refuses without writing or
 * changing anything. Sets are compared with ==, sameRotationSteps and subsetOf, and messages and
 * saved texts are pinned exactly.
 */
#include <climits>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <boost/property_tree/exceptions.hpp>

#include "hebase/JsonWrapper.h"
#include "hebase/PublicFunctions.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// Custom rotations with the given steps; every other setting keeps its default.
PublicFunctions custom(const std::vector<int>& steps)
{
  PublicFunctions pf;
  pf.setRotate(CUSTOM_ROTATIONS);
  pf.setRotationSteps(steps);
  return pf;
}

} // namespace

TEST(PublicFunctionsTest, DefaultObjectAsksForDefaultFunctionalities)
{
  PublicFunctions pf;
  EXPECT_TRUE(pf.getEncrypt());
  EXPECT_TRUE(pf.getRelinearize());
  EXPECT_EQ(pf.getRotate(), DEFAULT_ROTATIONS);
  EXPECT_EQ(pf.getConjugate(), ConjugationSupport::DEFAULT);
  EXPECT_TRUE(pf.getRotationSteps().empty());
  EXPECT_TRUE(pf.isDefault());
  EXPECT_TRUE(pf.allFunctionsAndDefaultRotations());
  EXPECT_NO_THROW(pf.validate());
  std::ostringstream out;
  pf.save(out);
  // The saved text lists its keys in alphabetical order and includes the hierarchical settings,
  // which the wrapper form written by toJson leaves out.
  EXPECT_EQ(out.str(),
            "{\"conjugate\":\"default\",\"encrypt\":true,\"hierarchicalKeys\":false,"
            "\"hierarchicalLargeRotSteps\":[],\"hierarchicalRatio\":0.5,"
            "\"hierarchicalSmallRotSteps\":[1],\"relinearize\":true,"
            "\"rotate\":\"default\",\"rotationSteps\":[]}\n");
}

TEST(PublicFunctionsTest, ClearTurnsOffEverythingButHierarchicalSettings)
{
  PublicFunctions pf;
  pf.setRotationSteps({3});
  // Clear also empties the held steps, while the hierarchical small steps keep their [1].
  pf.clear();
  EXPECT_FALSE(pf.getEncrypt());
  EXPECT_FALSE(pf.getRelinearize());
  EXPECT_EQ(pf.getRotate(), NO_ROTATIONS);
  EXPECT_EQ(pf.getConjugate(), ConjugationSupport::FALSE);
  EXPECT_TRUE(pf.getRotationSteps().empty());
  EXPECT_FALSE(pf.isDefault());
  std::ostringstream out;
  pf.save(out);
  EXPECT_NE(out.str().find("\"hierarchicalSmallRotSteps\":[1]"), std::string::npos);
  EXPECT_NE(out.str().find("\"rotate\":\"no\""), std::string::npos);
  EXPECT_NE(out.str().find("\"conjugate\":\"false\""), std::string::npos);
}

TEST(PublicFunctionsTest, AllFunctionsAcceptsEitherConjugationSetting)
{
  PublicFunctions pf;
  // TRUE is no longer the default setting, yet it still counts as having all functions; only FALSE
  // drops conjugation.
  pf.setConjugate(ConjugationSupport::TRUE);
  EXPECT_FALSE(pf.isDefault());
  EXPECT_TRUE(pf.allFunctionsAndDefaultRotations());
  pf.setConjugate(ConjugationSupport::FALSE);
  EXPECT_FALSE(pf.allFunctionsAndDefaultRotations());
}

TEST(PublicFunctionsTest, ValidateRejectsStepsWithoutCustomRotationsAndBadRatios)
{
  PublicFunctions pf;
  // Steps under default rotations are accepted by the setter and refused only by validate.
  pf.setRotationSteps({1});
  EXPECT_EQ(messageOf([&] { pf.validate(); }),
            "Invalid PublicFunctions: \"rotate\" is not CUSTOM_ROTATIONS and "
            "\"rotationSteps\" vector is not empty.");
  EXPECT_NO_THROW(custom({1}).validate());
  // Custom rotations with no steps at all are valid.
  EXPECT_NO_THROW(custom({}).validate());

  struct Case
  {
    const char* ratio;
    bool valid;
  };
  // The ratio must lie in (0, 1]: 1 and the tiny but positive 1e-300 pass, while 0, 1.5 and -0.5
  // are refused.
  for (const Case& c : {Case{"1.0", true}, Case{"1e-300", true}, Case{"0.0", false},
                        Case{"1.5", false}, Case{"-0.5", false}}) {
    PublicFunctions withRatio;
    withRatio.parse("hierarchicalRatio", c.ratio);
    if (c.valid)
      EXPECT_NO_THROW(withRatio.validate()) << c.ratio;
    else
      EXPECT_THROW(withRatio.validate(), std::invalid_argument) << c.ratio;
  }
}

TEST(PublicFunctionsTest, SettersTakeValuesInAnyOrderAndSaveRefusesWhatValidateRefuses)
{
  // A set is built through states that are not yet whole; it is judged
  // whole where it is used: at a context's creation, and at a save, so that
  // no file is written that its own load refuses.
  const std::string stepsWords =
      "Invalid PublicFunctions: \"rotate\" is not CUSTOM_ROTATIONS and "
      "\"rotationSteps\" vector is not empty.";
  const std::string ratioWords =
      "Invalid PublicFunctions: \"hierarchicalRatio\" must be greater than 0 and "
      "at most 1. Received: ";
  struct Case
  {
    const char* name;
    std::function<PublicFunctions()> start;
    std::function<void(PublicFunctions&)> store;
    std::string words;
  };
  // The two starting points: a default set, and custom rotations holding the steps 1 and 4.
  const auto fresh = [] { return PublicFunctions(); };
  const auto customSteps = [] { return custom({1, 4}); };
  const Case cases[] = {
      {"steps parsed with default rotations", fresh,
       [](PublicFunctions& pf) { pf.parse("rotationSteps", "[1]"); }, stepsWords},
      {"steps set with default rotations", fresh,
       [](PublicFunctions& pf) { pf.setRotationSteps({1}); }, stepsWords},
      {"steps set with no rotations",
       [] {
         PublicFunctions pf;
         pf.setRotate(NO_ROTATIONS);
         return pf;
       },
       [](PublicFunctions& pf) { pf.setRotationSteps({2, -2}); }, stepsWords},
      {"default rotations set over steps", customSteps,
       [](PublicFunctions& pf) { pf.setRotate(DEFAULT_ROTATIONS); }, stepsWords},
      {"no rotations parsed over steps", customSteps,
       [](PublicFunctions& pf) { pf.parse("rotate", "no"); }, stepsWords},
      {"an unknown rotation type over steps", customSteps,
       [](PublicFunctions& pf) { pf.setRotate(static_cast<RotationSetType>(7)); },
       stepsWords},
      {"rotations set as a string over steps", customSteps,
       [](PublicFunctions& pf) { pf.setString("rotate", "default"); }, stepsWords},
      {"a ratio above 1", fresh,
       [](PublicFunctions& pf) { pf.parse("hierarchicalRatio", "1.5"); },
       ratioWords + "1.5"},
      {"a ratio of 0", fresh,
       [](PublicFunctions& pf) { pf.parse("hierarchicalRatio", "0"); }, ratioWords + "0"},
      {"a negative ratio", fresh,
       [](PublicFunctions& pf) { pf.parse("hierarchicalRatio", "-0.5"); },
       ratioWords + "-0.5"},
      {"a ratio given as an int", fresh,
       [](PublicFunctions& pf) { pf.setInt("hierarchicalRatio", 2); }, ratioWords + "2"},
  };
  // mkdtemp makes a new folder with a unique name, so cases never meet a file left by another run.
  char folderTemplate[] = "/tmp/vantelis_pf_order_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const std::string path = folder + "/pf.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed before each case, so the check that it does not exist reflects only this
    // case's save.
    std::filesystem::remove(path);
    PublicFunctions pf = c.start();
    // Storing never throws: setters and parse take the states a set passes through on its way to
    // being whole.
    EXPECT_NO_THROW(c.store(pf));
    EXPECT_EQ(messageOf([&] { pf.validate(); }), c.words);
    std::ostringstream line;
    EXPECT_EQ(messageOf([&] { pf.save(line); }), c.words);
    // Nothing reaches the stream before the refusal, so the check comes before any writing.
    EXPECT_EQ(line.str(), "");
    EXPECT_EQ(messageOf([&] { pf.save(path); }), c.words);
    // No file is created either, so no file exists that its own load would refuse.
    EXPECT_FALSE(std::filesystem::exists(path));
  }

  // Both orders reach the same whole set, which saves and loads.
  PublicFunctions stepsFirst;
  stepsFirst.setRotationSteps({1, -2});
  stepsFirst.setRotate(CUSTOM_ROTATIONS);
  // The invalid ratio 7 is held until 1.0 overwrites it; only the final state is judged.
  stepsFirst.parse("hierarchicalRatio", "7");
  stepsFirst.parse("hierarchicalRatio", "1.0");
  PublicFunctions rotateFirst = custom({1, -2});
  rotateFirst.parse("hierarchicalRatio", "1.0");
  // Setting the steps before or after the rotation type gives the same set.
  EXPECT_TRUE(stepsFirst == rotateFirst);
  stepsFirst.save(path);
  PublicFunctions loaded;
  loaded.load(path);
  EXPECT_TRUE(loaded == stepsFirst);
  // Leaving custom rotations while the steps are held, then taking them.
  rotateFirst.setRotate(NO_ROTATIONS);
  // The steps are emptied after rotations were turned off, and only then is the set saved, so the
  // saved state is whole.
  rotateFirst.setRotationSteps({});
  rotateFirst.save(path);
  loaded.load(path);
  EXPECT_EQ(loaded.getRotate(), NO_ROTATIONS);
  EXPECT_TRUE(loaded.getRotationSteps().empty());
  // remove_all deletes the folder together with the file left in it.
  std::filesystem::remove_all(folder);
}

TEST(PublicFunctionsTest, ReadingTheJsonFormOverStepsTakesAnyRotationType)
{
  // The steps held before are no part of what is read: a document of
  // default rotations is taken by an object that held custom steps.
  JsonWrapper jw;
  jw.init();
  PublicFunctions().toJson(jw, "");
  PublicFunctions pf = custom({3, 5});
  // fromJson replaces the custom steps with the document's empty list and its default rotation
  // type.
  pf.fromJson(jw, "");
  EXPECT_TRUE(pf == PublicFunctions());
  // A document whose steps come without custom rotations is refused whole.
  jw.setInt("num_rotation_steps", 1);
  jw.setInt("rotation_steps.0", 2);
  pf = custom({3});
  EXPECT_EQ(messageOf([&] { pf.fromJson(jw, ""); }),
            "Invalid PublicFunctions: \"rotate\" is not CUSTOM_ROTATIONS and "
            "\"rotationSteps\" vector is not empty.");
  // The refused document changed nothing: the set still holds custom rotations with the step 3.
  EXPECT_TRUE(pf == custom({3}));
}

TEST(PublicFunctionsTest, UnknownEnumerationTextsAreRefusedNamingTheKey)
{
  PublicFunctions pf;
  EXPECT_THROW(pf.parse("rotate", "sideways"), std::invalid_argument);
  EXPECT_NE(messageOf([&] { pf.parse("rotate", "sideways"); })
                .find("\"rotate\" must be one of the RotationSetType texts "
                      "\"no\", \"default\", \"custom\", not the string "
                      "\"sideways\""),
            std::string::npos);
  // The refused text left the rotation type at its default.
  EXPECT_EQ(pf.getRotate(), DEFAULT_ROTATIONS);
  EXPECT_THROW(pf.parse("conjugate", "maybe"), std::invalid_argument);
  EXPECT_EQ(pf.getConjugate(), ConjugationSupport::DEFAULT);
  // An out-of-range type is held, and save writes it as "no"; setting CUSTOM_ROTATIONS afterwards
  // replaces it.
  pf.setRotate(static_cast<RotationSetType>(7));
  std::ostringstream out;
  pf.save(out);
  EXPECT_NE(out.str().find("\"rotate\":\"no\""), std::string::npos);
  pf.setRotate(CUSTOM_ROTATIONS);
  EXPECT_EQ(pf.getRotate(), CUSTOM_ROTATIONS);
}

TEST(PublicFunctionsTest, ValuesOfTheWrongKindAreRefusedNamingTheKey)
{
  struct Case
  {
    const char* key;
    const char* text;
    const char* expected;
  };
  // Each message names the key, and for arrays the index, and the accepted integer range is that
  // of a 32-bit int.
  const Case cases[] = {
      {"encrypt", "3", "\"encrypt\" must be a boolean, not the integer 3"},
      {"encrypt", "null", "\"encrypt\" must be a boolean, not null"},
      {"rotationSteps", "[null]", "\"rotationSteps[0]\" must be an integer from "
                                  "-2147483648 to 2147483647, not null"},
      {"rotationSteps", "4", "\"rotationSteps\" must be an array of int"},
      {"rotationSteps", "[1e300]",
       "\"rotationSteps[0]\" must be an integer from -2147483648 to 2147483647, "
       "not the number 1e+300"},
      {"rotationSteps", "[1, 2147483648]",
       "\"rotationSteps[1]\" must be an integer from -2147483648 to "
       "2147483647, not the integer 2147483648"},
      {"rotationSteps", "[-2147483649]", "\"rotationSteps[0]\" must be an integer"},
      {"rotationSteps", "[1.5]", "\"rotationSteps[0]\" must be an integer"},
      {"rotationSteps", "[[1]]", "\"rotationSteps[0]\" must be an integer"},
      {"hierarchicalRatio", "\"half\"",
       "\"hierarchicalRatio\" must be a finite number, not the string"},
      {"hierarchicalSmallRotSteps", "[true]",
       "\"hierarchicalSmallRotSteps[0]\" must be an integer"},
  };
  for (const Case& c : cases) {
    PublicFunctions pf;
    EXPECT_THROW(pf.parse(c.key, c.text), std::invalid_argument) << c.text;
    EXPECT_NE(messageOf([&] { pf.parse(c.key, c.text); }).find(c.expected),
              std::string::npos)
        << messageOf([&] { pf.parse(c.key, c.text); });
    // A refused parse leaves the set exactly as it was before.
    EXPECT_TRUE(pf == PublicFunctions()) << c.text;
  }
  // Integers in the int range, also written as whole floats, are kept.
  PublicFunctions pf;
  // The bounds themselves are kept, and whole floats such as 4.0 and 1e3 become the integers 4 and
  // 1000.
  pf.parse("rotationSteps", "[-2147483648, 2147483647, 4.0, 1e3]");
  EXPECT_EQ(pf.getRotationSteps(),
            (std::vector<int>{INT_MIN, INT_MAX, 4, 1000}));
}

TEST(PublicFunctionsTest, SameRotationStepsIgnoresOrderAndRepeats)
{
  // The steps are compared as sets: {4, 1, 4} and {1, 4} hold the same values.
  EXPECT_TRUE(custom({4, 1, 4}).sameRotationSteps(custom({1, 4})));
  EXPECT_FALSE(custom({1, 4}).sameRotationSteps(custom({1, 2})));
  PublicFunctions defaultWithSteps;
  defaultWithSteps.setRotationSteps({1, 4});
  // The same steps under default rotations do not match custom ones, so the rotation type takes
  // part in the comparison.
  EXPECT_FALSE(custom({1, 4}).sameRotationSteps(defaultWithSteps));
}

TEST(PublicFunctionsTest, SubsetOfComparesEveryRequestedKey)
{
  PublicFunctions none;
  none.clear();
  // A cleared set asks for nothing, so it is a subset of any set.
  EXPECT_TRUE(none.subsetOf(PublicFunctions()));
  EXPECT_TRUE(none.subsetOf(custom({5})));

  // Every requested step must be present: 2 is missing from {1, 3}, while the repeated 1 in {1, 1}
  // is found.
  EXPECT_FALSE(custom({1, 2}).subsetOf(custom({1, 3})));
  EXPECT_TRUE(custom({1, 1}).subsetOf(custom({1, 3})));
  // A custom step is not covered by default rotations.
  EXPECT_FALSE(custom({1}).subsetOf(PublicFunctions()));

  PublicFunctions noEncrypt;
  noEncrypt.setEncrypt(false);
  // A set asking for encryption is not a subset of one without it, but the reverse holds.
  EXPECT_FALSE(PublicFunctions().subsetOf(noEncrypt));
  EXPECT_TRUE(noEncrypt.subsetOf(PublicFunctions()));
  PublicFunctions noRelin;
  noRelin.setRelinearize(false);
  EXPECT_FALSE(PublicFunctions().subsetOf(noRelin));

  struct Case
  {
    ConjugationSupport mine, theirs;
    bool subset;
  };
  using C = ConjugationSupport;
  // DEFAULT and TRUE each cover the other, and FALSE is covered only by FALSE.
  const Case cases[] = {{C::DEFAULT, C::TRUE, true},  {C::TRUE, C::DEFAULT, true},
                        {C::DEFAULT, C::FALSE, false}, {C::TRUE, C::FALSE, false},
                        {C::FALSE, C::FALSE, true}};
  for (const Case& c : cases) {
    PublicFunctions mine, theirs;
    mine.setConjugate(c.mine);
    theirs.setConjugate(c.theirs);
    EXPECT_EQ(mine.subsetOf(theirs), c.subset)
        << static_cast<int>(c.mine) << " of " << static_cast<int>(c.theirs);
  }
}

TEST(PublicFunctionsTest, JsonFormWritesNumbersAndIndexedSteps)
{
  JsonWrapper jw;
  jw.init();
  PublicFunctions().toJson(jw, "p.");
  // The wrapper form writes every value as a string and the enumerations as numbers, so default
  // rotations and default conjugation both appear as "1".
  EXPECT_EQ(jw.toString(),
            "{\"p\":{\"encrypt\":\"true\",\"relinearize\":\"true\",\"rotate\":\"1\","
            "\"conjugate\":\"1\",\"num_rotation_steps\":\"0\"}}");

  JsonWrapper steps;
  steps.init();
  // Custom rotations appear as "2", and the steps are written under rotation_steps, indexed by
  // position, together with their count.
  custom({3, -2}).toJson(steps, "");
  EXPECT_EQ(steps.toString(),
            "{\"encrypt\":\"true\",\"relinearize\":\"true\",\"rotate\":\"2\","
            "\"conjugate\":\"1\",\"num_rotation_steps\":\"2\","
            "\"rotation_steps\":{\"0\":\"3\",\"1\":\"-2\"}}");

  JsonWrapper uninitialised;
  // An uninitialised wrapper is refused with a runtime_error.
  EXPECT_THROW(PublicFunctions().toJson(uninitialised, ""), std::runtime_error);
}

TEST(PublicFunctionsTest, JsonRoundTripRestoresTypedValuesOnly)
{
  PublicFunctions source = custom({8, 1});
  source.setEncrypt(false);
  source.setConjugate(ConjugationSupport::TRUE);
  // The hierarchical setting is outside the wrapper form, so it does not travel through it.
  source.setBool("hierarchicalKeys", true);
  JsonWrapper jw;
  jw.init();
  source.toJson(jw, "x.");

  PublicFunctions target;
  target.parse("hierarchicalRatio", "0.25");
  target.fromJson(jw, "x.");
  EXPECT_FALSE(target.getEncrypt());
  EXPECT_TRUE(target.getRelinearize());
  EXPECT_EQ(target.getRotate(), CUSTOM_ROTATIONS);
  EXPECT_EQ(target.getConjugate(), ConjugationSupport::TRUE);
  EXPECT_EQ(target.getRotationSteps(), (std::vector<int>{8, 1}));
  // The target keeps its own false for hierarchicalKeys, and its ratio of 0.25 survives fromJson,
  // as the save shows.
  EXPECT_FALSE(target.getBool("hierarchicalKeys"));
  std::ostringstream out;
  target.save(out);
  EXPECT_NE(out.str().find("\"hierarchicalRatio\":0.25"), std::string::npos);
}

TEST(PublicFunctionsTest, FromJsonRefusesOutOfRangeEnumerationsAndCounts)
{
  // Starts from the default form and overwrites one key with the given int.
  auto documentWith = [](const std::string& key, int value) {
    JsonWrapper jw;
    jw.init();
    PublicFunctions().toJson(jw, "");
    jw.setInt(key, value);
    return jw;
  };
  PublicFunctions pf;
  // The rotation values 3 and -1 and the conjugate value 3 lie outside their enumerations and are
  // refused by name.
  EXPECT_EQ(messageOf([&] { pf.fromJson(documentWith("rotate", 3), ""); }),
            "Invalid rotation type: 3");
  EXPECT_EQ(messageOf([&] { pf.fromJson(documentWith("rotate", -1), ""); }),
            "Invalid rotation type: -1");
  EXPECT_EQ(messageOf([&] { pf.fromJson(documentWith("conjugate", 3), ""); }),
            "Invalid conjugate type: 3");
  // A negative step count is refused with a length_error.
  EXPECT_THROW(pf.fromJson(documentWith("num_rotation_steps", -1), ""), std::length_error);

  // Entries beyond the count are no part of the form: a document that lists
  // more steps than it counts is refused, not cut short.
  JsonWrapper extra = documentWith("num_rotation_steps", 2);
  extra.setInt("rotate", CUSTOM_ROTATIONS);
  // Three entries against a count of 2 leave one entry that the form does not read.
  extra.setIntArray("rotation_steps", {5, 6, 7});
  EXPECT_EQ(messageOf([&] { pf.fromJson(extra, ""); }),
            "The JSON document holds the key \"rotation_steps.2\", which the form read "
            "from it does not have");
  // The refusal left the steps as they were: empty.
  EXPECT_TRUE(pf.getRotationSteps().empty());
  extra.setInt("num_rotation_steps", 3);
  // Once the count matches the three entries, the same document is taken.
  pf.fromJson(extra, "");
  EXPECT_EQ(pf.getRotationSteps(), (std::vector<int>{5, 6, 7}));

  JsonWrapper missing = documentWith("num_rotation_steps", 1);
  // A count of 1 with no entry under rotation_steps fails on the missing path.
  EXPECT_THROW(pf.fromJson(missing, ""), boost::property_tree::ptree_bad_path);
}

TEST(PublicFunctionsTest, FromJsonHugeStepCountFailsOnFirstMissingEntryWithoutAllocating)
{
  JsonWrapper jw;
  jw.init();
  PublicFunctions().toJson(jw, "");
  // A count of 2147483647 with a single entry makes the read fail at the second entry's key.
  jw.setInt("num_rotation_steps", 2147483647);
  jw.setIntArray("rotation_steps", {3});
  PublicFunctions pf;
  // The count is taken from the document: it must not size an allocation
  // before the entries it claims have been found.
  EXPECT_NE(messageOf([&] { pf.fromJson(jw, ""); }).find("rotation_steps.1"),
            std::string::npos);
  EXPECT_TRUE(pf.getRotationSteps().empty()) << "nothing is stored on failure";
}

TEST(PublicFunctionsTest, FileLoadRefusesAMisspeltKeyAndChangesNothing)
{
  // Once loaded: "encrypt" kept its old value, and a context made from the
  // object saved a requirement that no load would take.
  char folderTemplate[] = "/tmp/vantelis_pf_load_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const std::string path = folder + "/pf.json";
  PublicFunctions saved;
  saved.setEncrypt(false);
  saved.save(path);
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The 9 characters replaced are the quoted "encrypt" with both of its quote marks.
  text.replace(text.find("\"encrypt\""), 9, "\"encrpyt\"");
  std::ofstream(path) << text;
  PublicFunctions pf;
  // The misspelt key is refused by name, and the set keeps its default encrypt of true.
  EXPECT_THROW(pf.load(path), std::invalid_argument);
  EXPECT_NE(messageOf([&] { pf.load(path); }).find("the given key (encrpyt)"),
            std::string::npos);
  EXPECT_TRUE(pf.getEncrypt());
  // Once the file is saved again with the correct key, the load takes it and encrypt turns false.
  saved.save(path);
  pf.load(path);
  EXPECT_FALSE(pf.getEncrypt());
  std::filesystem::remove_all(folder);
}
