// The rotation compositions of a context are searched when a rotation first
// asks for them, and the tile loops ask from many threads at once: under
// ThreadSanitizer this is the run that shows a race in that search.
#include "hebase/RotateDependencyMapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace vantelis {
namespace {

TEST(RotationCompositionThreadsTest, ThreadsAskingAtOnceGetTheAnswersOfOneAskingAlone)
{
  const int slots = 4096;
  std::vector<int> steps;
  for (int i = 1; i <= 40; ++i)
    steps.push_back(i * 97);
  RotateDependencyMapper alone;
  alone.init(slots, steps);
  std::vector<std::vector<int>> expected(slots);
  for (int offset = 0; offset < slots; ++offset)
    ASSERT_TRUE(alone.composeRotate(offset, expected[offset]));

  RotateDependencyMapper shared;
  shared.init(slots, steps);
  const int numThreads = 6;
  std::vector<int> mismatches(numThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < numThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<int> order(slots);
      for (int offset = 0; offset < slots; ++offset)
        order[offset] = offset;
      std::shuffle(order.begin(), order.end(), std::mt19937(t));
      for (int offset : order) {
        std::vector<int> composed;
        if (!shared.composeRotate(offset - slots, composed) ||
            composed != expected[offset] ||
            shared.getNumComposedRotations(offset) !=
                static_cast<int>(expected[offset].size()))
          ++mismatches[t];
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(std::vector<int>(numThreads, 0), mismatches);
}

} // namespace
} // namespace vantelis
