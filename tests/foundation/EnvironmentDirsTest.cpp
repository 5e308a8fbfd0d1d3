/*
 * Tests the getters that pick working folders from VANTELIS_* environment variables. Each returns
 * the variable's value unchanged when it is set, even when empty, and a fixed relative default
 * when it is unset. The output and cache getters create the folder when passed true. ScopedEnv
 * changes one variable per scope and restores it, so cases run in sequence without leaking
 * settings.
 */
#include "hebase/FileUtils.h"
#include "hebase/utils/EnvironmentDirs.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>

using namespace vantelis;

namespace {

/// Sets or unsets one variable for the scope of a test, then restores it.
class ScopedEnv
{
public:
  // Records the old value before changing it, so the destructor can tell a variable that was unset
  // from one that was empty. name is only a pointer, so the caller's string must outlive this
  // object.
  ScopedEnv(const char* name, const char* value) : name(name)
  {
    if (const char* old = std::getenv(name))
      previous = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv()
  {
    if (previous)
      setenv(name, previous->c_str(), 1);
    else
      unsetenv(name);
  }

private:
  const char* name;
  std::optional<std::string> previous;
};

std::string fresh(const std::string& name)
{
  return (std::filesystem::current_path() / name).string();
}

} // namespace

TEST(EnvironmentDirs, DefaultsWhenUnset)
{
  struct Case
  {
    const char* variable;
    std::function<std::string()> get;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"VANTELIS_TEMP_DIR", getBaseTempDir, "./vantelis_tmp"},
      {"VANTELIS_EXAMPLES_DIR", getExamplesDir, "../examples"},
      {"VANTELIS_DATA_SETS_DIR", getDataSetsDir, "../examples/data"},
      {"VANTELIS_RESOURCES_DIR", getResourcesDir, "../resources"},
      {"VANTELIS_TEST_DATA_DIR", getTestDataDir, "../test/data"},
      {"VANTELIS_EXAMPLES_OUTPUT_DIR", [] { return getExamplesOutputDir(false); }, "./output"},
      {"VANTELIS_TESTS_OUTPUT_DIR", [] { return getTestsOutputDir(false); }, "./output"},
      {"VANTELIS_OUTPUT_DIR", [] { return getOutputDir(false); }, "./output"},
      {"VANTELIS_CACHE_DIR", [] { return getCacheDir(false); }, "./output/cache"},
  };
  for (const auto& c : cases) {
    {
      ScopedEnv unset(c.variable, nullptr);
      EXPECT_EQ(c.get(), c.expected) << c.variable;
    }
    ScopedEnv set(c.variable, "/some/where/");
    EXPECT_EQ(c.get(), "/some/where/") << c.variable << " is used unchanged";
  }
}

TEST(EnvironmentDirs, EmptyValueIsUsedAsIs)
{
  // An empty value counts as set, not as a request for the default.
  ScopedEnv empty("VANTELIS_OUTPUT_DIR", "");
  EXPECT_EQ(getOutputDir(false), "");
}

TEST(EnvironmentDirs, OutputDirsShareTheirDefaultAndAreCreated)
{
  ScopedEnv a("VANTELIS_EXAMPLES_OUTPUT_DIR", nullptr);
  ScopedEnv b("VANTELIS_TESTS_OUTPUT_DIR", nullptr);
  ScopedEnv c("VANTELIS_OUTPUT_DIR", nullptr);
  // Removing ./output first means the is_directory check below shows that the call created it.
  std::filesystem::remove_all("./output");
  EXPECT_EQ(getOutputDir(true), "./output");
  EXPECT_TRUE(std::filesystem::is_directory("./output"));
  EXPECT_EQ(getExamplesOutputDir(true), "./output");
  EXPECT_EQ(getTestsOutputDir(true), "./output");
}

TEST(EnvironmentDirs, CacheDirAlsoCreatesOutput)
{
  std::filesystem::remove_all("./output");
  std::string cache = fresh("my_cache");
  ScopedEnv set("VANTELIS_CACHE_DIR", cache.c_str());
  EXPECT_EQ(getCacheDir(true), cache);
  // Only the cache variable points elsewhere, yet the call also creates ./output.
  EXPECT_TRUE(std::filesystem::is_directory("./output"));
  EXPECT_TRUE(std::filesystem::is_directory(cache));
}

TEST(EnvironmentDirs, CreationNeedsAnExistingParent)
{
  std::string deep = fresh("missing_parent/child");
  ScopedEnv set("VANTELIS_OUTPUT_DIR", deep.c_str());
  // Creation makes only the last level, so a missing parent throws and nothing is left behind.
  EXPECT_THROW(getOutputDir(true), boost::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(deep));
}

TEST(EnvironmentDirs, SafeDirLeavesExistingEntriesAlone)
{
  std::ofstream("plain_file") << "x";
  // An existing regular file is neither an error nor replaced, and a second call on an existing
  // directory is harmless.
  EXPECT_NO_THROW(createSafeDir("plain_file"));
  EXPECT_TRUE(std::filesystem::is_regular_file("plain_file"));
  createSafeDir("new_dir");
  createSafeDir("new_dir");
  EXPECT_TRUE(std::filesystem::is_directory("new_dir"));
}

TEST(EnvironmentDirs, UniqueTempDirNames)
{
  ScopedEnv set("VANTELIS_TEMP_DIR", "./base");
  std::set<std::string> names;
  const std::regex shape(R"(^\./base/vantelis_[0-9]+_[0-9]{6}$)");
  for (int i = 0; i < 20; ++i) {
    std::string name = getUniqueTempDir();
    EXPECT_TRUE(std::regex_match(name, shape)) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);
  // getUniqueTempDir only builds a name; createUniqueTempDir below makes a folder of the same
  // shape.
  EXPECT_FALSE(std::filesystem::exists("./base")) << "nothing is created";

  std::string made = FileUtils::createUniqueTempDir();
  EXPECT_TRUE(std::regex_match(made, shape));
  EXPECT_TRUE(std::filesystem::is_directory(made));
}
