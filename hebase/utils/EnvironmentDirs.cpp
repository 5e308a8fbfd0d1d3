/*
 * Resolves the library's working directories from environment variables or fixed fallbacks,
 * creates output directories on request, and builds names for unique temporary directories. Every
 * creation goes through createSafeDir. It holds one process-wide mutex across the existence check
 * and the creation, so two threads of the process cannot both try to create the same directory.
 */
#include "hebase/utils/EnvironmentDirs.h"

#include "hebase/FileUtils.h"
#include "math/MathUtils.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace vantelis {

namespace {

std::string envOrDefault(const char* variable, const char* fallback)
{
  const char* value = std::getenv(variable);
  return value != nullptr ? std::string(value) : std::string(fallback);
}

std::string created(const std::string& path, bool create)
{
  if (create)
    createSafeDir(path);
  return path;
}

std::mutex& dirCreationLock()
{
  // A function-local static is initialised once, on first use, and that initialisation is
  // thread-safe.
  static std::mutex lock;
  return lock;
}

} // namespace

std::string getBaseTempDir()
{
  return envOrDefault("VANTELIS_TEMP_DIR", "./vantelis_tmp");
}

std::string getExamplesDir()
{
  return envOrDefault("VANTELIS_EXAMPLES_DIR", "../examples");
}

std::string getDataSetsDir()
{
  return envOrDefault("VANTELIS_DATA_SETS_DIR", "../examples/data");
}

std::string getResourcesDir()
{
  return envOrDefault("VANTELIS_RESOURCES_DIR", "../resources");
}

std::string getTestDataDir()
{
  return envOrDefault("VANTELIS_TEST_DATA_DIR", "../test/data");
}

std::string getExamplesOutputDir(bool create)
{
  return created(envOrDefault("VANTELIS_EXAMPLES_OUTPUT_DIR", "./output"),
                 create);
}

std::string getTestsOutputDir(bool create)
{
  return created(envOrDefault("VANTELIS_TESTS_OUTPUT_DIR", "./output"),
                 create);
}

std::string getOutputDir(bool create)
{
  return created(envOrDefault("VANTELIS_OUTPUT_DIR", "./output"), create);
}

std::string getCacheDir(bool create)
{
  std::string path = envOrDefault("VANTELIS_CACHE_DIR", "./output/cache");
  if (create) {
    // "./output" comes first because the default cache path lies under it and createSafeDir makes
    // only one level. It is created even when VANTELIS_CACHE_DIR points elsewhere.
    createSafeDir("./output");
    createSafeDir(path);
  }
  return path;
}

std::string getUniqueTempDir()
{
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 1000 give microseconds: 1,500,000 ns becomes 1500.
  long long micros =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() /
      1000;
  // The random part tells apart names made in the same microsecond.
  int random = MathUtils::randInt(100000, 999999);
  return getBaseTempDir() + "/vantelis_" + std::to_string(micros) + "_" +
         std::to_string(random);
}

void createSafeDir(std::string path)
{
  std::lock_guard<std::mutex> guard(dirCreationLock());
  if (!FileUtils::fileExists(path))
    FileUtils::createDir(path);
}

} // namespace vantelis
