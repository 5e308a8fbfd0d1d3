// Slot addresses and the building, reversing and composing of slot
// permutations.
#include "math/PermutationUtils.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

namespace vantelis {
namespace {

using FID = FlatIndexDetails;

// Addresses compare by tile index first and only then by slot, so a negative tile sorts first.
// RotationDetails compares the same way and is strict, so an equal pair is not less.
TEST(PermutationUtilsTest, SlotAddressesOrderByTileThenSlot)
{
  EXPECT_TRUE(FID(0, 5) < FID(1, 0));
  EXPECT_FALSE(FID(1, 0) < FID(0, 5));
  EXPECT_TRUE(FID(1, 2) < FID(1, 3));
  EXPECT_TRUE(FID(-1, 9) < FID(0, 0));
  EXPECT_TRUE(FID(1, 2) == FID(1, 2));
  EXPECT_TRUE(FID(1, 2) != FID(2, 1));
  EXPECT_TRUE(RotationDetails(0, 7) < RotationDetails(1, 0));
  EXPECT_TRUE(RotationDetails(1, 3) < RotationDetails(1, 4));
  EXPECT_FALSE(RotationDetails(1, 4) < RotationDetails(1, 4));
}

TEST(PermutationUtilsTest, SlotAddressPrintsTileAndSlot)
{
  std::ostringstream out;
  out << FID(1, 2);
  EXPECT_EQ("Tile index: 1, index in tile: 2", out.str());
}

TEST(PermutationUtilsTest, CordsToFlatInBothOrders)
{
  struct Case
  {
    std::vector<int> sizes, cords;
    bool firstFastest;
    int expected;
  };
  // With the first coordinate fastest, {3, 0, 2} in sizes {4, 1, 5} is 3 + 0*4 + 2*4 = 11. With
  // the last fastest it is (3*1 + 0)*5 + 2 = 17. Empty sizes give 0, and coordinates past the
  // sizes are ignored.
  const std::vector<Case> cases = {
      {{2, 3}, {1, 2}, true, 5},  {{2, 3}, {1, 2}, false, 5},
      {{2, 3}, {1, 1}, true, 3},  {{2, 3}, {1, 1}, false, 4},
      {{}, {4, 4}, true, 0},      {{2, 3}, {1, 2, 9}, true, 5},
      {{4, 1, 5}, {3, 0, 2}, true, 11}, {{4, 1, 5}, {3, 0, 2}, false, 17},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected,
              PermutationUtils::cordsToFlat(c.sizes, c.cords, c.firstFastest));
}

TEST(PermutationUtilsTest, CordsToFlatRefusesCoordinatesOutsideTheSizes)
{
  // A coordinate equal to its size fails the assertion, while too few coordinates throw
  // out_of_range.
  EXPECT_TRUE(testutil::failsAssertion(
      [] { PermutationUtils::cordsToFlat({2, 3}, {1, 3}, true); },
      "math/PermutationUtils", "cordsToFlat", "cords.at(dim) < dimSizes.at(dim)"));
  EXPECT_THROW(PermutationUtils::cordsToFlat({2, 3}, {1}, true), std::out_of_range);
}

TEST(PermutationUtilsTest, ReversingTwiceGivesTheListBack)
{
  // Each entry is a destination then a source, and reversing swaps the two in every entry.
  const PermutationList perm = {{FID(0, 1), FID(2, 3)}, {FID(1, 0), FID(0, 0)}};
  const PermutationList reversed = PermutationUtils::getReversedPermutation(perm);
  ASSERT_EQ(2u, reversed.size());
  EXPECT_EQ(FID(2, 3), reversed[0].first);
  EXPECT_EQ(FID(0, 1), reversed[0].second);
  EXPECT_EQ(perm, PermutationUtils::getReversedPermutation(reversed));
}

TEST(PermutationUtilsTest, ComposingFollowsTheFirstThenTheSecondStep)
{
  // first: slot (0,0) <- (5,5), (0,1) <- (6,6); second reads (0,1) and (0,0)
  // and a slot first never fills.
  const PermutationList first = {{FID(0, 0), FID(5, 5)}, {FID(0, 1), FID(6, 6)}};
  // Composing maps each destination of second to the source that first put in the slot second
  // reads. It drops (3,1), since first never fills (1,1). An empty first returns second as it is,
  // and an empty second gives an empty result.
  const PermutationList second = {{FID(3, 0), FID(0, 1)},
                                  {FID(3, 1), FID(1, 1)},
                                  {FID(3, 2), FID(0, 0)}};
  const PermutationList expected = {{FID(3, 0), FID(6, 6)},
                                    {FID(3, 2), FID(5, 5)}};
  EXPECT_EQ(expected, PermutationUtils::composePermutations(first, second));
  EXPECT_EQ(second, PermutationUtils::composePermutations({}, second));
  EXPECT_TRUE(PermutationUtils::composePermutations(first, {}).empty());
}

TEST(PermutationUtilsTest, ComposingKeepsTheLastOfRepeatedDestinations)
{
  // When first fills (0,0) twice, the later source (2,2) is the one composed.
  const PermutationList first = {{FID(0, 0), FID(1, 1)}, {FID(0, 0), FID(2, 2)}};
  const PermutationList second = {{FID(4, 4), FID(0, 0)}};
  const PermutationList expected = {{FID(4, 4), FID(2, 2)}};
  EXPECT_EQ(expected, PermutationUtils::composePermutations(first, second));
}

TEST(PermutationUtilsTest, IdentityPermutationCoversEveryElement)
{
  // Sizes {2, 3} give 2*3 = 6 entries, each mapping a coordinate list such as {1, 2} to itself. A
  // zero size gives no entries.
  const auto identity = PermutationUtils::getIdentityPermutation({2, 3});
  EXPECT_EQ(6u, identity.size());
  for (const auto& entry : identity)
    EXPECT_EQ(entry.first, entry.second);
  EXPECT_EQ(1u, identity.count({1, 2}));
  EXPECT_TRUE(PermutationUtils::getIdentityPermutation({2, 0}).empty());
}

} // namespace
} // namespace vantelis
