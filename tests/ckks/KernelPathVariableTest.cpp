// VANTELIS_CKKS_KERNELS chooses the engine's kernel path at start-up. Each
// case runs this program again with the variable set, so the path is read
// fresh, and reads what the child reports.

#include "seal/util/elementwise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

using namespace seal::util;

namespace {

struct KernelVariableRun
{
  std::string output;
  int status = -1;
};

// This program run with the variable set to `value` (the shell quotes it),
// running one test that itself runs kernels. The run has a limit, so that a
// hang shows as this test's failure.
KernelVariableRun runWithKernelVariable(const std::string &value)
{
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "VANTELIS_CKKS_KERNELS='" + value + "' timeout -k 10 120 '" + self +
                              "' --gtest_filter=ElementwiseKernelTest.PathSelectionStaysWithinTheProcessor 2>&1";
  KernelVariableRun run;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) {
    return run;
  }
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) {
    run.output += buffer.data();
  }
  run.status = pclose(pipe);
  return run;
}

std::size_t kernelVariableMentions(const std::string &text, const std::string &word)
{
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    count++;
  }
  return count;
}

} // namespace

TEST(KernelPathVariableTest, NamesAreTheVariablesSpellingsOnly)
{
  for (KernelPath p : { KernelPath::portable, KernelPath::avx2, KernelPath::avx512, KernelPath::avx512ifma }) {
    KernelPath read = KernelPath::portable;
    EXPECT_TRUE(kernel_path_from_name(kernel_path_name(p), read)) << kernel_path_name(p);
    EXPECT_EQ(read, p);
  }
  for (const char *name : { "AVX2", "avx-512", "avx512 ", "", "avx", "portable2" }) {
    KernelPath read = KernelPath::avx2;
    EXPECT_FALSE(kernel_path_from_name(name, read)) << '"' << name << '"';
    EXPECT_EQ(read, KernelPath::avx2) << '"' << name << '"';
  }
  KernelPath read = KernelPath::avx512;
  EXPECT_FALSE(kernel_path_from_name(nullptr, read));
  EXPECT_EQ(read, KernelPath::avx512);
}

// A known name selects its path (lowered to what the processor runs; the
// test program then skips); an empty value is no choice; anything else runs
// the best path with one warning naming the variable and the values it takes.
TEST(KernelPathVariableTest, UnknownValuesWarnOnceAndKnownOnesChooseTheirPath)
{
  const KernelPath best = best_kernel_path();
  struct Case
  {
    std::string value;
    KernelPath path;
    bool warns;
  };
  const Case cases[] = {
    { "portable", KernelPath::portable, false },
    { "avx2", KernelPath::avx2, false },
    { "avx512", KernelPath::avx512, false },
    { "avx512ifma", KernelPath::avx512ifma, false },
    { "", best, false },
    { "AVX2", best, true },
    { "avx-512", best, true },
    { " avx2", best, true },
  };
  const std::string warning =
    "VANTELIS_CKKS_KERNELS=\"%s\" names no kernel path; it takes portable, avx2, avx512 or avx512ifma.";
  for (const Case &c : cases) {
    SCOPED_TRACE("VANTELIS_CKKS_KERNELS='" + c.value + "'");
    const KernelVariableRun run = runWithKernelVariable(c.value);
    if (static_cast<int>(c.path) > static_cast<int>(best)) {
      EXPECT_EQ(run.status, 77 << 8) << run.output;
      EXPECT_NE(run.output.find("asks for a kernel path this processor lacks"), std::string::npos) << run.output;
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("Engine kernel path: ") + kernel_path_name(c.path) + "\n"),
              std::string::npos)
      << run.output;
    std::string expected = warning;
    expected.replace(expected.find("%s"), 2, c.value);
    EXPECT_EQ(kernelVariableMentions(run.output, expected), c.warns ? 1u : 0u) << run.output;
    EXPECT_EQ(kernelVariableMentions(run.output, "VANTELIS_CKKS_KERNELS"), c.warns ? 1u : 0u) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
  }
}
