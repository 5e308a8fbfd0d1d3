/*
 * Tests the process-wide internal flags: the shipped defaults file, reading a flags file from the
 * folder named by VANTELIS_RESOURCES_DIR, refusal of incomplete, misspelt, repeated or wrongly
 * typed entries, help output, parsing of text, and how a missing file at startup surfaces.
 * ResourcesWithFlags points that environment variable at a test-made folder for one scope, so a
 * freshly constructed InternalFlags reads the test's file, while vantelisInternalFlags() keeps
 * returning the one shared instance loaded at startup. wholeFlags turns that instance's saved
 * output into a complete document that tests edit one key at a time. The startup case runs this
 * same test binary again as a child process whose resources folder does not exist.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "hebase/InternalFlags.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// Points the resources directory at a fresh folder holding the given flags
// file for the lifetime of the object.
class ResourcesWithFlags
{
public:
  // create_directories also accepts an existing folder, so a folder left by an earlier run is
  // reused and its flags file overwritten; a null content writes no file, which gives the
  // missing-file case.
  explicit ResourcesWithFlags(const std::string& name, const std::string* content)
  {
    dir = std::filesystem::absolute(name).string();
    std::filesystem::create_directories(dir);
    if (content != nullptr)
      std::ofstream(dir + "/default_vantelis_config.json") << *content;
    // The previous value is kept so the destructor can restore it, or unset the variable if there
    // was none.
    const char* old = std::getenv("VANTELIS_RESOURCES_DIR");
    hadOld = old != nullptr;
    if (hadOld)
      oldValue = old;
    // The final 1 overwrites any value already set.
    setenv("VANTELIS_RESOURCES_DIR", dir.c_str(), 1);
  }
  ~ResourcesWithFlags()
  {
    if (hadOld)
      setenv("VANTELIS_RESOURCES_DIR", oldValue.c_str(), 1);
    else
      unsetenv("VANTELIS_RESOURCES_DIR");
  }

  // Absolute, so tests can compare messages that name the full path of the flags file.
  std::string dir;

private:
  bool hadOld = false;
  std::string oldValue;
};

// A whole flags document: every flag, as the library holds them now.
nlohmann::json wholeFlags()
{
  // save writes the flags as JSON; parsed back, it holds every flag with the shared instance's
  // current value.
  std::stringstream line;
  vantelisInternalFlags().save(line);
  return nlohmann::json::parse(line.str());
}

} // namespace

TEST(InternalFlagsTest, ShippedFileDefinesEveryFlagTheLibraryReads)
{
  InternalFlags& flags = vantelisInternalFlags();
  // An empty startup error means the shipped file loaded when the process began.
  EXPECT_TRUE(InternalFlags::getStartupLoadError().empty());
  // Each read passes only if the shipped file gives that flag a value of the right kind.
  EXPECT_NO_THROW(flags.lazyGpu());
  EXPECT_NO_THROW(flags.pruneZeroPTiles());
  EXPECT_NO_THROW(flags.useTTTileMappingRepository());
  EXPECT_NO_THROW(flags.useCircuitMTileNodes());
  EXPECT_NO_THROW(flags.useGpuOptimizedDiagonalizedMatVecMul());
  EXPECT_NO_THROW(flags.mockupOverflowWarning());
  EXPECT_NO_THROW(flags.leveledRawValuesSimpleDupCompression());
  // These are the values the shipped file is expected to hold.
  EXPECT_FALSE(flags.pruneZeroPTiles());
  EXPECT_FALSE(flags.runPlainLayersOnHeInput());
  EXPECT_EQ(flags.numUnfoldIterations(), -1);
  EXPECT_EQ(flags.getInt("intermediateNodesRelErrEps"), 2);
  // Every call returns the same object.
  EXPECT_EQ(&vantelisInternalFlags(), &flags);
}

TEST(InternalFlagsTest, ChangesThroughTheGlobalAreSeenByLaterReaders)
{
  InternalFlags& flags = vantelisInternalFlags();
  // The flag is flipped rather than set to a fixed value so the check holds whatever the shipped
  // default is, and set back afterwards because every later test shares this instance.
  const bool before = flags.lazyGpu();
  flags.setBool("lazyGpu", !before);
  EXPECT_EQ(vantelisInternalFlags().lazyGpu(), !before);
  flags.setBool("lazyGpu", before);
}

TEST(InternalFlagsTest, ReadsTheFileOfTheResourcesDirectory)
{
  nlohmann::json document = wholeFlags();
  document["lazyGpu"] = true;
  document["multiMemGpuCount"] = 3;
  const std::string content = document.dump(4);
  ResourcesWithFlags resources("flags_custom", &content);
  // A newly built object reads the file at construction; the shared instance keeps what it loaded
  // at startup.
  InternalFlags flags;
  EXPECT_TRUE(flags.lazyGpu());
  EXPECT_EQ(flags.multiMemGpuCount(), 3);
}

TEST(InternalFlagsTest, OnlyAWholeFlagsFileIsTaken)
{
  // A flags file that lacks a flag would load and fail at the first read of
  // it, deep inside some tensor operation; an unknown key is a misspelt
  // flag; a repeated key hides one of its values. Each is refused when the
  // file is read, naming the key.
  auto without = [](const std::string& key) {
    nlohmann::json document = wholeFlags();
    // Erased through the JSON object, leaving every other flag in place.
    document.erase(key);
    return document.dump();
  };
  auto withText = [](const std::string& key, const std::string& valueText) {
    std::string document = wholeFlags().dump();
    // The pair is spliced into the text just after the opening brace, because only text, not a
    // JSON object, can hold the same key twice.
    document.insert(1, "\"" + key + "\":" + valueText + ",");
    return document;
  };
  struct Case
  {
    std::string content;
    std::string message;
  };
  // From "{}" the missing key named is "allowPolyNormalization", the same key help lists first in
  // byte order; "lazyGPU" differs from "lazyGpu" only in case and counts as unknown; the
  // enumeration flag accepts only the text "none".
  const Case cases[] = {
      {"{}", "the document gives no value for the key \"allowPolyNormalization\""},
      {without("mockupOverflowWarning"),
       "the document gives no value for the key \"mockupOverflowWarning\""},
      {withText("lazyGPU", "false"), "the given key (lazyGPU) is not part of the scheme"},
      {withText("lazyGpu", "true"), "gives the key \"lazyGpu\" more than once"},
      {[] {
         nlohmann::json document = wholeFlags();
         document["transformerComplexPackedMode"] = "bogus";
         return document.dump();
       }(),
       "the value of \"transformerComplexPackedMode\" must be one of the "
       "TransformerComplexPackedMode texts \"none\", not the string \"bogus\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Every case writes into the same folder, replacing the previous case's file.
    ResourcesWithFlags resources("flags_whole", &c.content);
    EXPECT_THROW(InternalFlags(), std::invalid_argument);
    // Construction is tried twice: once for the exception type, once for its text.
    EXPECT_NE(messageOf([] { InternalFlags flags; }).find(c.message), std::string::npos)
        << messageOf([] { InternalFlags flags; });
  }
}

TEST(InternalFlagsTest, FlagOfWrongKindIsRefusedByTheFileLoadNamingIt)
{
  struct Case
  {
    const char* content;
    const char* expected;
  };
  // Each document holds one wrongly typed flag; whatever else is wrong, the message must name that
  // flag and the kind it needs: 1e30 lies outside the int range, and 2.5 is not whole.
  const Case cases[] = {
      {"{\"lazyGpu\": 1}", "\"lazyGpu\" must be a boolean, not the integer 1"},
      {"{\"lazyGpu\": \"x\"}", "\"lazyGpu\" must be a boolean, not the string"},
      {"{\"lazyGpu\": null}", "\"lazyGpu\" must be a boolean, not null"},
      {"{\"multiMemGpuCount\": 1e30}",
       "\"multiMemGpuCount\" must be an integer from -2147483648 to 2147483647"},
      {"{\"multiMemGpuCount\": 2.5}", "\"multiMemGpuCount\" must be an integer"},
      {"{\"outputNodesEps\": \"small\"}",
       "\"outputNodesEps\" must be a finite number"},
      {"{\"cachedCircuitPath\": 3}", "\"cachedCircuitPath\" must be a string"},
  };
  for (const Case& c : cases) {
    const std::string content = c.content;
    ResourcesWithFlags resources("flags_kind", &content);
    EXPECT_THROW(InternalFlags(), std::invalid_argument) << c.content;
    EXPECT_NE(messageOf([] { InternalFlags flags; }).find(c.expected),
              std::string::npos)
        << messageOf([] { InternalFlags flags; });
  }
  // Integers written as whole floats are integers; the same text as a double
  // flag keeps its value.
  nlohmann::json document = wholeFlags();
  // 2.0 is a whole float, taken as the integer 2.
  document["multiMemGpuCount"] = 2.0;
  document["outputNodesEps"] = 1e-3;
  const std::string content = document.dump();
  ResourcesWithFlags resources("flags_floats", &content);
  InternalFlags flags;
  EXPECT_EQ(flags.multiMemGpuCount(), 2);
  EXPECT_EQ(flags.getDouble("outputNodesEps"), 1e-3);
}

TEST(InternalFlagsTest, MissingOrMalformedFileThrowsFromTheConstructor)
{
  {
    // No file is written, so construction fails with the open error for the absolute path.
    ResourcesWithFlags resources("flags_missing", nullptr);
    EXPECT_EQ(messageOf([] { InternalFlags flags; }),
              "Failed to open file " + resources.dir +
                  "/default_vantelis_config.json: No such file or directory");
  }
  {
    // The text has 15 characters, so the error falls at column 16, the end of input right after
    // "tru".
    const std::string content = "{\"lazyGpu\": tru";
    ResourcesWithFlags resources("flags_bad", &content);
    EXPECT_EQ(messageOf([] { InternalFlags flags; }),
              "The file " + resources.dir +
                  "/default_vantelis_config.json is not valid JSON: syntax error at line 1, "
                  "column 16: invalid literal; last read: '\"lazyGpu\": tru'");
  }
}

TEST(InternalFlagsTest, HelpListsAllTwentyThreeFlagsInByteOrder)
{
  std::ostringstream out;
  vantelisInternalFlags().help("", out);
  std::istringstream lines(out.str());
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);)
    all.push_back(line);
  // One line per flag, each as Parameter "name" (type): description.
  ASSERT_EQ(all.size(), 23u);
  EXPECT_EQ(all.front().rfind("Parameter \"allowPolyNormalization\" (bool): ", 0), 0u);
  EXPECT_EQ(all.back(), "Parameter \"useTTTileMappingRepository\" (bool): ");
  // lazyGpu has an empty description, so its line ends right after the colon and space.
  EXPECT_NE(out.str().find("Parameter \"lazyGpu\" (bool): \n"), std::string::npos);
  EXPECT_NE(out.str().find("If \"outputNodesEps\" is -1"), std::string::npos);
}

TEST(InternalFlagsTest, ParseStoresTextForStringAndEnumerationFlags)
{
  // A copy, so parsing here leaves the shared instance unchanged.
  InternalFlags flags = vantelisInternalFlags();
  flags.parse("multiMemGpuCount", "2");
  EXPECT_EQ(flags.multiMemGpuCount(), 2);
  // A string flag stores the text as given, even when it looks like a JSON array.
  flags.parse("cachedCircuitPath", "[a, b]");
  EXPECT_EQ(flags.cachedCircuitPath(), "[a, b]");
  flags.parse("transformerComplexPackedMode", "none");
  EXPECT_EQ(flags.getString("transformerComplexPackedMode"), "none");
  // Its texts are an enumeration's: any other is refused by every door.
  for (const std::function<void()>& store :
       {std::function<void()>([&] { flags.parse("transformerComplexPackedMode", "2"); }),
        std::function<void()>(
            [&] { flags.setString("transformerComplexPackedMode", "bogus"); })})
    EXPECT_THROW(store(), std::invalid_argument);
  // Both refused stores left the earlier value in place.
  EXPECT_EQ(flags.getString("transformerComplexPackedMode"), "none");
}

// Runs in a child process started by the test below, with a resources
// directory that holds no flags file.
TEST(InternalFlagsStartup, ChildWithoutFlagsFile)
{
  // Skipped unless started by the parent test, which sets this variable.
  if (std::getenv("VANTELIS_FLAGS_STARTUP_CHILD") == nullptr)
    GTEST_SKIP() << "runs only as the child of StartupWithoutFlagsFileFailsAtFirstUse";
  // At startup the load failed and its error was kept rather than thrown; the first call to the
  // accessor throws it.
  EXPECT_FALSE(InternalFlags::getStartupLoadError().empty());
  EXPECT_NE(messageOf([] { vantelisInternalFlags(); }).find("Failed to open file "),
            std::string::npos);
}

TEST(InternalFlagsStartup, StartupWithoutFlagsFileFailsAtFirstUse)
{
  if (std::getenv("VANTELIS_FLAGS_STARTUP_CHILD") != nullptr)
    GTEST_SKIP();
  // The running test binary's own path, read through /proc, which is Linux-specific.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // With a limit, so that a hang shows as this test's failure.
  const std::string command =
      "VANTELIS_FLAGS_STARTUP_CHILD=1 VANTELIS_RESOURCES_DIR=" +
      std::filesystem::absolute("no_resources_here").string() + " timeout -k 10 120 '" + self +
      "' --gtest_filter=InternalFlagsStartup.ChildWithoutFlagsFile 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer;
  while (fgets(buffer.data(), buffer.size(), pipe) != nullptr)
    output += buffer.data();
  // The exit status is 0 only if the child's tests all passed.
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  // The child's combined output must hold the notice about the unreadable flags file.
  EXPECT_NE(output.find("Cannot read the internal flags file "), std::string::npos)
      << output;
  // Without this the child could have skipped its test and still exited 0; one passed test shows
  // it really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
