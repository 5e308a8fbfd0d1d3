// Every test process works in a fresh temporary folder: the library's
// directories point into it, so no test can touch the user's files, and a
// storage that empties its folder empties only this one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string makeFreshTempDir()
{
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantelis_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a temporary folder");
  return pattern;
}

class FreshDirectories : public ::testing::Environment
{
public:
  void SetUp() override
  {
    root = makeFreshTempDir();
    const char* names[] = {"VANTELIS_TEMP_DIR",   "VANTELIS_EXAMPLES_OUTPUT_DIR",
                           "VANTELIS_TESTS_OUTPUT_DIR", "VANTELIS_OUTPUT_DIR",
                           "VANTELIS_CACHE_DIR"};
    for (const char* name : names) {
      std::string dir = root + "/" + name;
      std::filesystem::create_directories(dir);
      setenv(name, dir.c_str(), 1);
    }
    std::filesystem::current_path(root);
  }

  void TearDown() override
  {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

private:
  std::string root;
};

} // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new FreshDirectories);
  return RUN_ALL_TESTS();
}
