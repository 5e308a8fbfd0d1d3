/*
 * Tests the helper that maps slots of a diagonalized two-dimensional tile-tensor shape back to
 * logical matrix positions. It also checks that malformed shapes are refused with exact messages
 * and that the debug text is exact. Every test builds its shape with diagonalShape, which sets the
 * original sizes before it marks the shape diagonalized.
 */
#include "math/impl/TTDiagUtils.h"

#include "tests/math/TTShapeTestUtils.h"

#include <set>
#include <utility>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::thrownMessage;

namespace {

// Builds a shape with tile sizes t0 by t1 over a rows by cols matrix, then marks it diagonalized.
TTShape diagonalShape(int t0, int t1, int rows, int cols)
{
  TTShape s({t0, t1});
  s.setOriginalSizes({rows, cols}, false);
  s.setDiagonalized(true);
  return s;
}

} // namespace

TEST(TTDiagUtils, LogicalIndexOfASlot)
{
  const TTDiagUtils diag(diagonalShape(2, 4, 16, 8));
  // For 2 by 4 tiles the helper reports 2 baby steps.
  EXPECT_EQ(diag.getNumBabySteps(), 2);
  EXPECT_EQ(diag.computeLogicalInTile(0, 0, 0, 0), std::make_pair(0, 0));
  EXPECT_EQ(diag.computeLogicalInTile(5, 1, 1, 2), std::make_pair(15, 6));
  // With all slot coordinates at 0, raising the first argument from 0 to 2 moves the logical
  // position from column 0 to column 2 on row 0.
  EXPECT_EQ(diag.computeLogicalInTile(2, 0, 0, 0), std::make_pair(0, 2));
}

// Checks that the slot-to-element map is one-to-one over a whole block: 4 values of e0 times 2
// times 4 slots give 32 triples. Each triple must land inside the 8 by 4 block without repeating,
// and 32 distinct elements cover all 8 * 4 of them.
TEST(TTDiagUtils, EveryElementOfABlockHasExactlyOneSlot)
{
  // T0 = 2, T1 = 4: a block of 8 rows and 4 columns spread over 4 tiles.
  const int t0 = 2;
  const int t1 = 4;
  const TTDiagUtils diag(diagonalShape(t0, t1, 8, 4));
  std::set<std::pair<int, int>> seen;
  for (int e0 = 0; e0 < t1; ++e0)
    for (int i0 = 0; i0 < t0; ++i0)
      for (int i1 = 0; i1 < t1; ++i1) {
        const auto rc = diag.computeLogicalInTile(e0, 0, i0, i1);
        EXPECT_GE(rc.first, 0);
        EXPECT_LT(rc.first, 8);
        EXPECT_GE(rc.second, 0);
        EXPECT_LT(rc.second, 4);
        EXPECT_TRUE(seen.insert(rc).second)
            << "element (" << rc.first << "," << rc.second << ") twice";
      }
  EXPECT_EQ(seen.size(), 32u);
}

// validateShape refuses a shape that was never diagonalized, and setDiagonalized itself refuses a
// duplicated second dimension. thrownMessage returns the bare message, while err receives the full
// text, which starts with the shape-error prefix.
TEST(TTDiagUtils, ValidateShapeRefusesBadLayouts)
{
  TTShape plain({2, 4});
  plain.setOriginalSizes({8, 4}, false);
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { TTDiagUtils::validateShape(plain); }),
            "Internal error: TTDiagUtils::validate called on shape without diag");

  TTShape dup({2, 4});
  dup.getDim(0).setOriginalSize(8, false);
  dup.getDim(1).duplicate(2);
  std::string err;
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { dup.setDiagonalized(true); }, &err),
            "Diagonal shaped must not have duplications in the first two "
            "dimensions");
  EXPECT_EQ(err.rfind("TT shape error:\n", 0), 0u);
}

// In the debug text, "(d)" marks the diagonalized dimension. The 8-row block spans 8 / 2 = 4 tiles
// of 2 rows, which is the "tiles in block: 4" shown.
TEST(TTDiagUtils, DebugPrint)
{
  const TTDiagUtils diag(diagonalShape(2, 4, 16, 8));
  std::ostringstream out;
  diag.debugPrint("m", VERBOSITY_REGULAR, out);
  EXPECT_EQ(out.str(), "TTDiagUtils m:\n"
                       "Diagonalized matrix shape: [ (d)16/2, 8/4]\n"
                       "On dims 0,1: tile sizes [2,4],  block size [8,4],  "
                       "tiles in block: 4\n");
}
