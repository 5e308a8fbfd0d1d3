/*
 * Checks Padding2d: the SAME padding it derives per dimension and for a 2D filter, its accessors
 * and text forms, and a saved form that load reads back. Loads of short or negative data are
 * refused and leave the target untouched.
 */
#include "math/Padding2d.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantelis;
using vantelis::testutil::le32;

TEST(Padding2d, SamePaddingKeepsTheStridedInputSize)
{
  struct Case
  {
    int input, filter, stride;
    std::pair<int, int> expected;
  };
  // Each expected pair splits the total padding with any odd unit after. For example, input 7,
  // filter 6 and stride 3 give 3 outputs and need (3-1)*3+6-7 = 5, so {2, 3}. Input 4, filter 1
  // and stride 2 need -1, which becomes {0, 0}.
  std::vector<Case> cases = {{5, 3, 1, {1, 1}}, {5, 2, 2, {0, 1}},
                             {4, 1, 2, {0, 0}}, {6, 4, 2, {1, 1}},
                             {7, 6, 3, {2, 3}}};
  for (const auto& c : cases) {
    EXPECT_EQ(Padding2d::sameForDim(c.input, c.filter, c.stride), c.expected);
    auto p = Padding2d::sameForDim(c.input, c.filter, c.stride);
    // The padded output size must equal the input size divided by the stride, rounded up.
    int out = (c.input + p.first + p.second - c.filter) / c.stride + 1;
    EXPECT_EQ(out, (c.input + c.stride - 1) / c.stride);
  }
  EXPECT_EQ(Padding2d::same(28, 28, 5, 5, 1, 1), Padding2d(2, 2, 2, 2));
  EXPECT_EQ(Padding2d::same(7, 8, 2, 3, 2, 2), Padding2d(0, 1, 0, 1));
  // A zero or negative stride is refused both per dimension and in 2D.
  for (int stride : {0, -2}) {
    EXPECT_THROW(Padding2d::sameForDim(5, 3, stride), std::invalid_argument);
    EXPECT_THROW(Padding2d::same(5, 5, 3, 3, 1, stride), std::invalid_argument);
  }
}

TEST(Padding2d, AccessorsAndPrinting)
{
  Padding2d p(1, 2, 0, 3);
  // The first index picks up/down (0) or left/right (1), and the second picks the side before (0)
  // or after (1).
  EXPECT_EQ(p.getPadding(0, 0), 0);
  EXPECT_EQ(p.getPadding(0, 1), 3);
  EXPECT_EQ(p.getPadding(1, 0), 1);
  EXPECT_EQ(p.getPadding(1, 1), 2);
  EXPECT_EQ(p.getMaxLeftRight(), 2);
  EXPECT_EQ(p.getMaxUpDown(), 3);
  EXPECT_FALSE(p.allZero());
  EXPECT_TRUE(Padding2d().allZero());
  p.set(0, 0, 0, 0);
  EXPECT_TRUE(p.allZero());
  EXPECT_EQ(Padding2d(1, 2, 0, 1).toString(),
            "Padding-2d(left=1, right=2, up=0, down=1)");
  std::ostringstream titled;
  Padding2d(1, 2, 0, 1).debugPrint("conv", VERBOSITY_LOW, titled);
  EXPECT_EQ(titled.str(), "Padding-2d conv:(left=1, right=2, up=0, down=1)");
  EXPECT_EQ(Padding2d(1, 2, 0, 1).toString(VERBOSITY_NONE), "");
}

TEST(Padding2d, SavedFormPutsRightBeforeLeft)
{
  Padding2d p(1, 2, 3, 4);
  std::ostringstream out;
  EXPECT_EQ(p.save(out), 16);
  EXPECT_EQ(out.str(), le32(2) + le32(1) + le32(3) + le32(4));
  std::istringstream in(out.str());
  Padding2d loaded;
  EXPECT_EQ(loaded.load(in), 16);
  EXPECT_EQ(loaded, p);

  // A buffer one value short and one holding a negative value both throw, and the target keeps its
  // old padding.
  for (const std::string& bad :
       {le32(2) + le32(1) + le32(3), le32(2) + le32(-1) + le32(3) + le32(4)}) {
    std::istringstream badIn(bad);
    Padding2d target(5, 6, 7, 8);
    EXPECT_THROW(target.load(badIn), std::runtime_error);
    EXPECT_EQ(target, Padding2d(5, 6, 7, 8));
  }
}
