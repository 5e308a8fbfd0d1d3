// The engine's test program runs once per kernel path under CTest, the path
// chosen by VANTELIS_CKKS_KERNELS. The engine lowers a path the processor
// lacks to one it has; run under the lower path, the tests would pass under
// the name of a path never checked, so such a run is skipped instead.

#include "seal/util/elementwise.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// CTest's SKIP_RETURN_CODE for this program (tests/CMakeLists.txt).
constexpr int engineTestMainSkipCode = 77;

} // namespace

int main(int argc, char **argv)
{
  testing::InitGoogleTest(&argc, argv);
  // Test discovery reads the list from stdout: nothing else may go there.
  if (GTEST_FLAG_GET(list_tests)) {
    return RUN_ALL_TESTS();
  }
  using seal::util::KernelPath;
  const KernelPath in_use = seal::util::kernel_path();
  const char *wanted = std::getenv("VANTELIS_CKKS_KERNELS");
  KernelPath named = in_use;
  if (seal::util::kernel_path_from_name(wanted, named) && named != in_use) {
    std::printf(
      "Skipped: VANTELIS_CKKS_KERNELS=%s asks for a kernel path this processor lacks (its best is %s).\n", wanted,
      seal::util::kernel_path_name(seal::util::best_kernel_path()));
    return engineTestMainSkipCode;
  }
  std::printf("Engine kernel path: %s\n", seal::util::kernel_path_name(in_use));
  std::fflush(stdout);
  return RUN_ALL_TESTS();
}
