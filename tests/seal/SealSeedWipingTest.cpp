/*
 * Builds a SEAL CKKS context by placement new in a buffer the test owns, takes the last 64 bytes
 * of its saved secret key as eight 64-bit words, and scans the buffer for them before and after
 * the destructor runs.
 */
#include <cstdint>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"

using namespace vantelis;

namespace {

std::size_t occurrences(const unsigned char* bytes, std::size_t size,
                        const std::vector<std::uint64_t>& words)
{
  std::size_t found = 0;
  // Every byte offset is tried, not only 8-aligned ones, so a word stored at any position is
  // counted; a buffer under 8 bytes gives 0.
  for (std::size_t offset = 0; offset + 8 <= size; ++offset) {
    std::uint64_t word;
    std::memcpy(&word, bytes + offset, sizeof(word));
    for (std::uint64_t w : words)
      found += word == w ? 1 : 0;
  }
  return found;
}

} // namespace

TEST(SealSeedWipingTest, AReleasedContextLeavesNoCopyOfTheKeySeed)
{
  // The context lives in storage the test owns, so that what it leaves
  // behind can be read once it is destroyed.
  alignas(SealCkksContext) unsigned char storage[sizeof(SealCkksContext)];
  auto* he = new (storage) SealCkksContext();
  he->init(HeConfigRequirement::insecure(512, 2, 40, 10));
  std::stringstream seedStream;
  he->saveSecretKey(seedStream, true);
  const std::string saved = seedStream.str();
  ASSERT_GE(saved.size(), 64u);
  std::vector<std::uint64_t> seed(8);
  std::memcpy(seed.data(), saved.data() + saved.size() - 64, 64);

  // While the context is alive, its bytes must hold the eight words exactly 8 times in total.
  EXPECT_EQ(8u, occurrences(storage, sizeof(storage), seed));
  he->~SealCkksContext();
  EXPECT_EQ(0u, occurrences(storage, sizeof(storage), seed));
}
