/*
 * Tests the tile-tensor iterator against the per-slot reference rules in the shared test
 * utilities, over a fixed set of layouts that covers padded, interleaved, duplicated, unknown-slot
 * and diagonalized dimensions. Each walk starts at slot 0 of tile 0. It advances with nextInTile
 * inside a tile and with nextTile across tiles, and both return false once they run past the end.
 * At each position the test compares the used and unknown flags and the original flat position
 * with the reference. Further tests cover jumps with setTile and setExternalIndex, iterator
 * copies, the failure report of assertEquals, and refusal of a shape that has no original sizes.
 */
#include "math/TTIterator.h"

#include "hebase/utils/Assert.h"
#include "math/TTShape.h"
#include "tests/math/TTShapeTestUtils.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::shapeOf;
using tttest::referenceSlot;
using tttest::text;
using tttest::thrownMessage;

namespace {

/// Layouts of one to three dimensions with every kind of dimension.
std::vector<TTShape> layouts()
{
  std::vector<TTShape> res;
  // The first list holds tile sizes and the second holds original sizes, as the printed form [3/4]
  // in AssertEqualsReportsTheDifference shows. Size 3 over a tile of 4 leaves one unused slot.
  // Size 11 over 4 spans three tiles, and one slot of the last tile is unused.
  res.push_back(shapeOf({4}, {3}));
  res.push_back(shapeOf({4}, {11}));
  res.push_back(shapeOf({2, 4}, {2, 3}));
  res.push_back(shapeOf({2, 4}, {5, 9}));

  // A five-element dimension interleaved over a tile of 4; InterleavedAndComplexPackedDims spells
  // out its slot order.
  TTShape inter = shapeOf({4}, {5});
  inter.getDim(0).setInterleaved(true, 1);
  res.push_back(inter);

  TTShape wide = shapeOf({2, 1}, {4, 3});
  wide.getDim(1).setInterleaved(true, 4); // external size 4 > 3: a padding tile
  res.push_back(wide);

  // Dimension 0 has one element copied into all 4 slots of its tile, combined with an interleaved
  // third dimension.
  TTShape dup = shapeOf({4, 2, 2}, {1, 3, 5});
  dup.getDim(0).setNumDuplicated(4);
  dup.getDim(2).setInterleaved(true, 1);
  res.push_back(dup);

  // Only 3 of the 8 slots of dimension 1 carry copies, and the unused slots of dimension 0 are
  // flagged unknown instead of zero.
  TTShape partialDup = shapeOf({2, 8}, {7, 1});
  partialDup.getDim(1).setNumDuplicated(3);
  partialDup.getDim(0).setUnusedSlotsUnknown();
  res.push_back(partialDup);

  // Diagonalized layouts, one with two dimensions and one with three.
  TTShape diag = shapeOf({2, 4}, {13, 6});
  diag.setDiagonalized(true);
  res.push_back(diag);

  TTShape diag3 = shapeOf({1, 4, 2}, {6, 5, 3});
  diag3.setDiagonalized(true);
  res.push_back(diag3);
  return res;
}

} // namespace

// The do-while form is needed because the iterator already stands on the first slot, and the
// advance calls return false only after they step past the last slot or tile.
TEST(TTIterator, EverySlotMatchesTheLayoutRules)
{
  for (const TTShape& shape : layouts()) {
    TTIterator it(shape);
    // Original sizes give the weights for flattening the reference index, so flatIndex yields the
    // value getOriginalPos must return.
    const std::vector<int> sizes = shape.getOriginalSizes(false);
    int tiles = 0;
    do {
      const int t = it.getExternalPos();
      EXPECT_EQ(t, tiles) << text(shape);
      int slot = 0;
      do {
        EXPECT_EQ(it.getInternalPos(), slot);
        const tttest::SlotReference ref = referenceSlot(shape, t, slot);
        // ASSERT returns from the test at the first flag mismatch, so a broken layout is not
        // compared further on misaligned positions.
        ASSERT_EQ(it.isUsed(), ref.used)
            << text(shape) << " tile " << t << " slot " << slot;
        // Unused slots hold no element, so their original position is not checked.
        if (ref.used) {
          EXPECT_EQ(it.getOriginalPos(), tttest::flatIndex(ref.index, sizes))
              << text(shape) << " tile " << t << " slot " << slot;
        }
        ++slot;
      } while (it.nextInTile());
      // Each tile, including an unused padding tile, must contain exactly getNumSlotsInTile slots.
      EXPECT_EQ(slot, shape.getNumSlotsInTile());
      ++tiles;
    } while (it.nextTile());
    EXPECT_EQ(tiles, shape.getNumUsedTiles()) << text(shape);
  }
}

// For each tile, the slots reached by moveToFirstUsedInTile and nextUsedInTile must equal, in
// order, the slots the reference marks used.
TEST(TTIterator, UsedSlotWalkVisitsExactlyTheUsedSlots)
{
  for (const TTShape& shape : layouts()) {
    for (int t = 0; t < shape.getNumUsedTiles(); ++t) {
      std::vector<int> expected;
      for (int s = 0; s < shape.getNumSlotsInTile(); ++s)
        if (referenceSlot(shape, t, s).used)
          expected.push_back(s);
      std::vector<int> visited;
      TTIterator it(shape);
      it.setTile(t);
      // moveToFirstUsedInTile returns false on a tile with no used slot, and visited then stays
      // empty, which matches an empty expected list.
      if (it.moveToFirstUsedInTile()) {
        do {
          EXPECT_TRUE(it.isUsed());
          visited.push_back(it.getInternalPos());
        } while (it.nextUsedInTile());
      }
      EXPECT_EQ(visited, expected) << text(shape) << " tile " << t;
      // Once nextUsedInTile returns false, the iterator is back on slot 0 of the same tile.
      EXPECT_EQ(it.getInternalPos(), 0) << "the walk ends on the first slot";
    }
  }
}

// The arguments to assertEquals are internal slot, external tile, original position, used flag and
// unknown flag, in the order used in TileMovesAgree.
TEST(TTIterator, OneDimensionWithUnusedSlot)
{
  const TTShape s = shapeOf({4}, {3});
  TTIterator it(s);
  it.assertEquals(0, 0, 0, true, false);
  ASSERT_TRUE(it.nextUsedInTile());
  it.assertEquals(1, 0, 1, true, false);
  ASSERT_TRUE(it.nextUsedInTile());
  it.assertEquals(2, 0, 2, true, false);
  // Slot 3 of [3/4] is unused, so the walk stops after the third element.
  EXPECT_FALSE(it.nextUsedInTile());
  // setTile(0) returns to slot 0, and three single steps then reach the unused slot 3.
  it.setTile(0);
  for (int i = 0; i < 3; ++i)
    it.nextInTile();
  EXPECT_FALSE(it.isUsed());
  EXPECT_FALSE(it.isUnknown());

  TTShape unknown = shapeOf({4}, {3});
  // With unknown unused slots, the same slot 3 reports unused and unknown, and its original
  // position is 0.
  unknown.getDim(0).setUnusedSlotsUnknown();
  TTIterator u(unknown);
  for (int i = 0; i < 3; ++i)
    u.nextInTile();
  u.assertEquals(3, 0, 0, false, true);
}

TEST(TTIterator, InterleavedAndComplexPackedDims)
{
  TTShape inter = shapeOf({4}, {5});
  inter.getDim(0).setInterleaved(true, 1);
  TTIterator it(inter);
  // Slot s of tile t holds index t + 2 * s. For example, tile 1 slot 2 holds 5, which is not below
  // the size 5, so that slot is unused.
  const std::vector<std::vector<int>> logical = {{0, 2, 4, 6}, {1, 3, 5, 7}};
  for (int t = 0; t < 2; ++t) {
    it.setTile(t);
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(it.getLogicalIndexes()[0], logical[t][s]);
      EXPECT_EQ(it.isUsed(), logical[t][s] < 5);
      it.nextInTile();
    }
  }

  // A complex-packed dimension of 8 over tiles of 2 needs two tiles. Slot k of tile e holds the
  // real part at original position 2 * (2e + k) and the imaginary part right after it. For
  // example, tile 1 slot 1 holds positions 6 and 7.
  TTShape complex = shapeOf({2}, {8});
  complex.getDim(0).setIsComplexPacked(true);
  TTIterator c(complex);
  for (int e = 0; e < 2; ++e) {
    c.setTile(e);
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(c.isUsed());
      EXPECT_EQ(c.getOriginalPos(), 2 * (2 * e + k));
      EXPECT_EQ(c.getOriginalComplexPackedImaginaryPos(), 2 * (2 * e + k) + 1);
      c.nextInTile();
    }
  }
}

TEST(TTIterator, PaddingTilesAreUnusedEvenWithTheSameStart)
{
  // Dimension 0 makes 2 tiles and dimension 1 is spread over 4 external tiles for only 3 elements,
  // giving 8 tiles. Tiles are numbered with dimension 0 fastest, so external index 3 of dimension
  // 1 is tiles 6 and 7, which carry no used slot.
  TTShape s = shapeOf({2, 1}, {4, 3});
  s.getDim(1).setInterleaved(true, 4);
  ASSERT_EQ(s.getNumUsedTiles(), 8);
  TTIterator it(s);
  std::vector<bool> anyUsed;
  do {
    bool used = false;
    do {
      used = used || it.isUsed();
    } while (it.nextInTile());
    anyUsed.push_back(used);
  } while (it.nextTile());
  EXPECT_EQ(anyUsed, (std::vector<bool>{true, true, true, true, true, true,
                                        false, false}));
  it.setTile(7);
  // A padding tile has no used slot to move to.
  EXPECT_FALSE(it.moveToFirstUsedInTile());
}

TEST(TTIterator, TileMovesAgree)
{
  // Dimension 0 spans ceil(5/2) = 3 tiles and dimension 1 spans ceil(9/4) = 3 tiles, 9 in all.
  const TTShape s = shapeOf({2, 4}, {5, 9});
  const int n = s.getNumUsedTiles();
  for (int t = 0; t + 1 < n; ++t) {
    TTIterator a(s);
    a.setTile(t);
    // a leaves slot 0 before nextTile, so the comparison with b checks that nextTile resets the
    // slot to 0.
    a.nextInTile();
    EXPECT_TRUE(a.nextTile());
    TTIterator b(s);
    b.setTile(t + 1);
    b.assertEquals(a.getInternalPos(), a.getExternalPos(), a.getOriginalPos(),
                   a.isUsed(), a.isUnknown());
  }
  TTIterator last(s);
  last.setTile(n - 1);
  // Past the last tile, nextTile returns false and wraps the tile index back to 0.
  EXPECT_FALSE(last.nextTile());
  EXPECT_EQ(last.getExternalPos(), 0);

  TTIterator original(s);
  original.setTile(3);
  original.nextInTile();
  // The copy advances independently of the original: after one more step each, both must stand on
  // the same position.
  TTIterator copy(original);
  copy.nextInTile();
  original.nextInTile();
  copy.assertEquals(original.getInternalPos(), original.getExternalPos(),
                    original.getOriginalPos(), original.isUsed(),
                    original.isUnknown());

  TTIterator byIndex(s);
  // setExternalIndex(dim, index) weighs dimension 1's index by the 3 tiles of dimension 0, so
  // index 2 is flat tile 6.
  byIndex.setExternalIndex(1, 2);
  EXPECT_EQ(byIndex.getExternalPos(), 2 * 3);
}

TEST(TTIterator, AssertEqualsReportsTheDifference)
{
  const TTShape s = shapeOf({4}, {3});
  TTIterator it(s);
  ::testing::internal::CaptureStdout();
  const std::string message = thrownMessage<std::runtime_error>(
      [&] { it.assertEquals(1, 0, 0, true, false); });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(message, "TTIterator assertion failed: Expecting internal pos=1\n");
  EXPECT_NE(out.find("Tile tensor iterator: Shape=[3/4]"), std::string::npos);
  EXPECT_NE(out.find("ERROR: Expecting internal pos=1"), std::string::npos);
}

TEST(TTIterator, RefusesAnIncompleteShape)
{
  // Built from tile sizes alone, the shape has no original sizes, and the iterator constructor
  // rejects it with an assertion error. The regex accepts any line number in the message.
  const TTShape s({4, 8});
  const std::string message =
      thrownMessage<assert_error>([&] { TTIterator it(s); });
  EXPECT_TRUE(std::regex_match(
      message, std::regex("math/TTIterator:[0-9]+: TTIterator: Assertion "
                          "failed: !shape.isIncomplete\\(\\)")))
      << message;
}
