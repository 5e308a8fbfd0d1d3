#ifndef VANTELIS_HEBASE_UTILS_ENVIRONMENTDIRS_H
#define VANTELIS_HEBASE_UTILS_ENVIRONMENTDIRS_H

#include <string>

namespace vantelis {

// The library's working directories, each from its VANTELIS_* environment
// variable (read on every call, used unchanged even when empty) or a default
// relative to the working directory.

/// VANTELIS_TEMP_DIR, else "./vantelis_tmp".
std::string getBaseTempDir();
/// VANTELIS_EXAMPLES_DIR, else "../examples".
std::string getExamplesDir();
/// VANTELIS_DATA_SETS_DIR, else "../examples/data".
std::string getDataSetsDir();
/// VANTELIS_RESOURCES_DIR, else "../resources".
std::string getResourcesDir();
/// VANTELIS_TEST_DATA_DIR, else "../test/data".
std::string getTestDataDir();
/// VANTELIS_EXAMPLES_OUTPUT_DIR, else "./output"; created on request.
std::string getExamplesOutputDir(bool create = false);
/// VANTELIS_TESTS_OUTPUT_DIR, else "./output"; created on request.
std::string getTestsOutputDir(bool create = false);
/// VANTELIS_OUTPUT_DIR, else "./output"; created on request.
std::string getOutputDir(bool create = false);
/// VANTELIS_CACHE_DIR, else "./output/cache"; creating it also creates
/// "./output".
std::string getCacheDir(bool create = false);

/// A new name under the base temporary directory (nothing is created):
/// "<base>/vantelis_<microseconds>_<six random digits>".
std::string getUniqueTempDir();

/// Creates the one directory level unless something exists at path;
/// serialised across the threads of the process.
void createSafeDir(std::string path);

} // namespace vantelis

#endif
