/*
 * These tests check TTShape and TTDim, which pair each dimension's original size with a tile size
 * and carry flags such as duplicated, interleaved, unknown unused slots, complex packed and
 * diagonalized. They cover the printed shape notation, size queries before and after original
 * sizes are set, error reports, and edits of diagonalized and plain shapes. They also check dim
 * compatibility for additive, multiplicative and other actions, and the binary save/load format.
 * thrownMessage returns an expected exception's message and, given a string pointer, also fills it
 * with the longer report. The load tests feed hand-built little-endian bytes and require a refused
 * load to leave the target shape as it was.
 */
#include "math/TTShape.h"

#include "hebase/utils/Assert.h"
#include "tests/math/TTShapeTestUtils.h"
#include "tests/TestUtils.h"

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::shapeOf;
using vantelis::testutil::b8;
using vantelis::testutil::le32;
using tttest::text;
using tttest::thrownMessage;

namespace {

// Returns a three-dim shape whose sizes equal its tiles, with its first two dims diagonalized, for
// the edit checks.
TTShape diagonal3()
{
  TTShape s = shapeOf({4, 4, 2}, {4, 4, 2});
  s.setDiagonalized(true);
  return s;
}

// Builds an incomplete two-dim shape, gives dim 1 an original size, and duplicates dim 0. The
// duplicated dim prints as '*' and reports original size 1, or its tile size when duplicated slots
// are counted.
TTShape duplicatedFirst(int tile, int secondTile, int secondSize)
{
  TTShape s({tile, secondTile});
  s.getDim(1).setOriginalSize(secondSize, false);
  s.getDim(0).duplicate();
  return s;
}

} // namespace

TEST(TTShape, PrintsInShapeNotation)
{
  TTShape interleaved = shapeOf({4, 2, 8}, {10, 1, 3});
  interleaved.getDim(0).setInterleaved(true, 1);
  interleaved.getDim(1).duplicate();
  interleaved.getDim(2).setUnusedSlotsUnknown();
  TTShape complex = shapeOf({2, 4}, {3, 10});
  complex.getDim(1).setIsComplexPacked(true);
  TTShape interleavedWide = shapeOf({2, 8}, {10, 5});
  interleavedWide.getDim(0).setInterleaved(true, 4);

  struct Case
  {
    TTShape shape;
    std::string expected;
  };
  // Notation as the cases show it: original/tile, -1 for an incomplete dim, ~ for interleaved, ?
  // for unknown unused slots, (c) for complex packed, * for duplicated. A tile of 1 prints only
  // the original size.
  const std::vector<Case> cases = {
      {TTShape({4, 8}), "[-1/4, -1/8]"},
      {shapeOf({4, 8}, {3, 5}), "[3/4, 5/8]"},
      {TTShape(), "[]"},
      {interleaved, "[10~/4, */2, 3?/8]"},
      {complex, "[3/2, 10(c)/4]"},
      {interleavedWide, "[10~8/2, 5/8]"},
      {duplicatedFirst(4, 8, 5), "[*/4, 5/8]"},
      {shapeOf({1, 8}, {5, 6}), "[5, 6/8]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.shape), c.expected);

  TTShape diag = shapeOf({4, 4}, {4, 4});
  diag.setDiagonalized(true);
  // A diagonalized shape marks its first dim with a '(d)' prefix after a space.
  EXPECT_EQ(text(diag), "[ (d)4/4, 4/4]");

  std::ostringstream titled;
  // debugPrint writes the title, one space, then the shape text.
  shapeOf({4, 8}, {3, 5}).debugPrint("x", VERBOSITY_REGULAR, titled);
  EXPECT_EQ(titled.str(), "x [3/4, 5/8]");
  EXPECT_EQ(TTShape({4, 8}).tileLayoutToString(), "( 4 x 8 )");
  EXPECT_EQ(TTShape().tileLayoutToString(), "(  )");
}

TEST(TTShape, SizesOfAnIncompleteAndACompletedShape)
{
  TTShape s({4, 8});
  EXPECT_EQ(s.getNumDims(), 2);
  EXPECT_TRUE(s.isIncomplete());
  EXPECT_TRUE(s.areAllDimsIncomplete());
  // Slots per tile is the tile product 4*8 = 32. The rotate offsets 8 and 1 equal the product of
  // the tile sizes after each dim.
  EXPECT_EQ(s.getNumSlotsInTile(), 32);
  EXPECT_EQ(s.getRotateOffsetOfDim(0), 8);
  EXPECT_EQ(s.getRotateOffsetOfDim(1), 1);
  // Counting original slots needs original sizes, so the incomplete shape fails the assertion.
  EXPECT_THROW(s.getNumOriginalSlots(), assert_error);

  // After this, external sizes are ceil(3/4) = 1 and ceil(20/8) = 3, used tiles are 1*3 = 3, and
  // original slots are 3*20 = 60.
  s.setOriginalSizes({3, 20}, false);
  EXPECT_FALSE(s.isIncomplete());
  EXPECT_EQ(s.getExternalSizes(), (std::vector<int>{1, 3}));
  EXPECT_EQ(s.getNumUsedTiles(), 3);
  EXPECT_EQ(s.getNumOriginalSlots(), 60);
  EXPECT_EQ(s.getOriginalSizes(false), (std::vector<int>{3, 20}));
  // The list of sizes must match the number of dims.
  EXPECT_THROW(s.setOriginalSizes({3}, false), assert_error);

  const TTShape dup = duplicatedFirst(4, 8, 5);
  EXPECT_EQ(dup.getOriginalSizes(false), (std::vector<int>{1, 5}));
  EXPECT_EQ(dup.getOriginalSizes(true), (std::vector<int>{4, 5}));
  EXPECT_TRUE(dup.includesDuplicatedSlots());
  // isRotatable(1) holds for the duplicated shape but not when dim 0 has original size 2.
  // isBatchPacking accepts -1 but not 3 for this shape with a first tile of 1.
  EXPECT_TRUE(dup.isRotatable(1));
  EXPECT_FALSE(shapeOf({4, 8}, {2, 5}).isRotatable(1));
  EXPECT_FALSE(shapeOf({1, 8}, {1, 5}).isRotatable(0));
  EXPECT_TRUE(shapeOf({1, 8}, {1, 5}).isBatchPacking(-1));
  EXPECT_FALSE(shapeOf({1, 8}, {1, 5}).isBatchPacking(3));
  // A dim index past the end throws std::out_of_range here, unlike getDim, which throws
  // invalid_argument with a message.
  EXPECT_THROW(dup.isDegenerateTileDim(2), std::out_of_range);
}

TEST(TTShape, ErrorsAreReportedWithTheShape)
{
  const TTShape s = shapeOf({4, 8}, {3, 5});
  std::string err;
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { s.reportError("boom", 1); }, &err),
            "boom");
  // The full report holds a header, the message, the shape text and, when a dim index is given,
  // that dim's text.
  EXPECT_EQ(err, "TT shape error:\nboom\nIn this shape: [3/4, 5/8]\n"
                 "In dimension 1: 5/8\n");

  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.getDim(2); }, &err),
            "Dimension 2 does not exist for this shape");
  EXPECT_EQ(err, "TT shape error:\nDimension 2 does not exist for this shape\n"
                 "In this shape: [3/4, 5/8]\n");

  // Passing a shape instead of an index adds it to the report as the expected shape.
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { s.reportError("other", TTShape({2})); }, &err),
            "other");
  EXPECT_NE(err.find("Expected shape: [-1/2]\n"), std::string::npos);

  // An expected size of 0 passes against the actual 3. A wrong count of dims, or 6 against 5,
  // throws.
  s.assertOriginalSizes({0, 5});
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { s.assertOriginalSizes({3}); }),
            "expected shape with 1 dims");
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { s.assertOriginalSizes({3, 6}); }, &err),
            "expected shape with original size of 6");
  EXPECT_NE(err.find("In dimension 1: 5/8"), std::string::npos);
}

TEST(TTShape, Diagonalization)
{
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [] { shapeOf({4}, {4}).setDiagonalized(true); }),
            "To turn on diagonlization at least two dimensions must be present");
  TTShape d = shapeOf({4, 4}, {4, 4});
  d.setDiagonalized(true);
  // Both diagonal dims store block size 16, the product of the two tiles 4*4, and dim 1 records
  // index 1.
  EXPECT_EQ(d.getDim(0).getDiagonalizedBlockSize(), 16);
  EXPECT_EQ(d.getDim(1).getDiagonalizedBlockSize(), 16);
  EXPECT_EQ(d.getDim(1).getDiagonalizedDimIndex(), 1);
  // Turning diagonalization off gives back a shape equal to the plain one.
  d.setDiagonalized(false);
  EXPECT_EQ(d, shapeOf({4, 4}, {4, 4}));

  TTShape inter = shapeOf({4, 4}, {4, 4});
  inter.getDim(1).setInterleaved(true, 1);
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { inter.setDiagonalized(true); }),
            "Diagonal shapes must not have interleaved flags in their first two "
            "dimensions");
}

TEST(TTShape, EditsOfADiagonalizedShape)
{
  TTShape d = diagonal3();
  // Dims may only be added after the first two. Passing -1 appends, so the dim count grows to 4.
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { d.addDim(TTDim(2, 1), 1); }),
            "Can't add dimensions in the first or second positions of a "
            "diagonalized shape.");
  d.addDim(TTDim(2, 1), -1);
  EXPECT_EQ(d.getNumDims(), 4);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.removeDim(0); }),
            "Cannot remove any of the first two dims of a diagonalized shape");
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.reorderDims({1, 0, 2, 3}); }),
            "Cannot reorder a diagonalized shape");
  // Sub-shapes may not cut through the diagonal pair: ranges 0..1 and 1..3 throw, 0..2 stays
  // diagonalized, and ranges past the pair are plain.
  EXPECT_THROW(d.getSubShape(0, 1), std::invalid_argument);
  EXPECT_THROW(d.getSubShape(1, 3), std::invalid_argument);
  EXPECT_TRUE(d.getSubShape(0, 2).isDiagonalized());
  EXPECT_FALSE(d.getSubShape(2, 3).isDiagonalized());
  // The end index is exclusive. Dims 2 and 3 are the third dim and the added tile-1 dim, which
  // prints as '2'.
  EXPECT_EQ(text(d.getSubShape(2, 4)), "[2/2, 2]");

  TTDim diagDim(4, 4);
  diagDim.setDiagonalized(true, 16, 0);
  // A dim that is already diagonalized cannot be appended on its own to an empty shape.
  EXPECT_THROW(TTShape().addDim(diagDim, -1), std::invalid_argument);
}

TEST(TTShape, EditsOfAPlainShape)
{
  // removeDim needs at least three dims, and the index must exist. Each failure throws
  // runtime_error with its own message.
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { shapeOf({4, 8}, {3, 5}).removeDim(0); }),
            "Number of dims is less than 3");
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { shapeOf({4, 8}, {3, 5}).removeDim(5); }),
            "Given dim doesn't exists");

  TTShape s = shapeOf({4, 8, 1}, {3, 5, 2});
  s.removeDim(1);
  EXPECT_EQ(text(s), "[3/4, 2]");
  s.addDim(TTDim(7, 2), 0);
  EXPECT_EQ(text(s), "[7/2, 3/4, 2]");
  s.reorderDims({2, 0, 1});
  EXPECT_EQ(text(s), "[2, 7/2, 3/4]");
  // Dim index 3 in a three-dim shape is out of range, and so are sub-shape end 5 and insert
  // position 7.
  EXPECT_THROW(s.reorderDims({0, 3, 1}), std::out_of_range);
  EXPECT_THROW(s.getSubShape(1, 5), std::out_of_range);
  EXPECT_THROW(s.insertDimAt(TTDim(1, 1), 7), std::out_of_range);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { s.getSubShape(2, 2); }),
            "Can't return an empty sub shape");

  TTShape split = shapeOf({8}, {3});
  // Tile 8 splits into 2 x 4. The 3 elements fit in the inner tile of 4, so the outer dim gets
  // original size 1.
  split.splitDimTile(0, 2, 4);
  EXPECT_EQ(text(split), "[1/2, 3/4]");
  // Splitting into 4 x 2 fails because 3 exceeds the inner tile of 2. Splitting into 2 x 2 fails
  // because 2*2 does not equal 8.
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { shapeOf({8}, {3}).splitDimTile(0, 4, 2); }),
            "Original size is too big to be splitted");
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { shapeOf({8}, {3}).splitDimTile(0, 2, 2); }),
            "Tile sizes do not match when splitting dimension");
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [] { duplicatedFirst(4, 8, 5).splitDimTile(0, 2, 2); }),
            "Operation splitDimTile is not applicable to fully duplicated "
            "dimension");

  TTShape partial({4, 8});
  partial.getDim(1).setOriginalSize(5, false);
  // getWithDuplicatedDim accepts the incomplete dim 0 but refuses a dim of original size 2.
  EXPECT_EQ(text(partial.getWithDuplicatedDim(0)), "[*/4, 5/8]");
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [] { shapeOf({4, 8}, {2, 5}).getWithDuplicatedDim(0); }),
            "Dimension has size larger than 1 and cannot be duplicated");
  EXPECT_THROW(partial.getWithDuplicatedDims({3}), std::out_of_range);

  TTShape flags = shapeOf({4, 8}, {4, 5});
  // Only dim 1 shows '?': it uses 5 of its 8 slots, while dim 0 fills its tile of 4.
  flags.setAllUnusedSlotsUnknown();
  EXPECT_EQ(text(flags), "[4/4, 5?/8]");
  flags.clearUnknowns();
  flags.setAllInterleaved();
  EXPECT_EQ(text(flags), "[4~/4, 5~/8]");
  // The incomplete copy keeps the tile sizes and interleave flags but sets every original size to
  // -1.
  EXPECT_EQ(text(flags.getIncompleteTileSizesAndInterleaved()),
            "[-1~/4, -1~/8]");
}

TEST(TTShape, CompatibilityOfDimensions)
{
  const TTDim five(5, 8);
  const TTDim dup = [] {
    TTDim d(1, 8);
    d.duplicate();
    return d;
  }();
  const TTDim fiveUnknown(5, 8, 1, true);
  const TTDim complex(10, 4, 1, false, false, true);
  const TTDim dup4 = [] {
    TTDim d(1, 4);
    d.duplicate();
    return d;
  }();

  struct Case
  {
    TTDim a;
    TTDim b;
    ActionType action;
    bool compatible;
    std::string adjusted; // text of a after adjustment, when compatible
  };
  // Against a duplicated dim, additive and other actions make the unused slots unknown, while
  // multiplication keeps them known. An unknown dim multiplied by a known one becomes known.
  // Complex dims combine only by addition, or by multiplication with a duplicated dim of the same
  // tile.
  const std::vector<Case> cases = {
      {five, dup, ADDITIVE_ACTION_TYPE, true, "5?/8"},
      {five, dup, MULTIPLICATIVE_ACTION_TYPE, true, "5/8"},
      {five, dup, OTHER_ACTION_TYPE, true, "5?/8"},
      {dup, five, ADDITIVE_ACTION_TYPE, true, "5?/8"},
      {dup, five, MULTIPLICATIVE_ACTION_TYPE, true, "5/8"},
      {fiveUnknown, five, ADDITIVE_ACTION_TYPE, true, "5?/8"},
      {fiveUnknown, five, MULTIPLICATIVE_ACTION_TYPE, true, "5/8"},
      {TTDim(10, 4, 1, false, true), TTDim(10, 4), ADDITIVE_ACTION_TYPE, false, ""},
      {TTDim(10, 4), TTDim(10, 8), ADDITIVE_ACTION_TYPE, false, ""},
      {TTDim(-1, 4), TTDim(3, 4), ADDITIVE_ACTION_TYPE, false, ""},
      {complex, complex, ADDITIVE_ACTION_TYPE, true, "10(c)/4"},
      {complex, complex, MULTIPLICATIVE_ACTION_TYPE, false, ""},
      {complex, complex, OTHER_ACTION_TYPE, false, ""},
      {complex, dup4, MULTIPLICATIVE_ACTION_TYPE, true, "10(c)/4"},
      {dup4, complex, MULTIPLICATIVE_ACTION_TYPE, true, "10(c)/4"},
      {complex, dup4, OTHER_ACTION_TYPE, false, ""},
  };
  for (const Case& c : cases) {
    const std::string label = text(c.a) + " with " + text(c.b) + " action " +
                              std::to_string(c.action);
    EXPECT_EQ(c.a.isCompatible(c.b, c.action), c.compatible) << label;
    if (!c.compatible)
      continue;
    // The adjustment is applied to a copy so the case's own dim stays unchanged for the label.
    TTDim adjusted = c.a;
    adjusted.applyCompatibilityAdjustments(c.b, c.action);
    EXPECT_EQ(text(adjusted), c.adjusted) << label;
    // A complex-packed 10 over tile 4 reports 2 external tiles, not ceil(10/4) = 3.
    if (c.adjusted == "10(c)/4") {
      EXPECT_EQ(adjusted.getExternalSize(), 2);
    }
  }

  TTDim diag(4, 4);
  diag.setDiagonalized(true, 16, 0);
  // A diagonalized dim is not compatible even with itself, and adjusting one throws.
  EXPECT_FALSE(diag.isCompatible(diag, ADDITIVE_ACTION_TYPE));
  EXPECT_EQ(thrownMessage<std::runtime_error>([&] {
              TTDim d = diag;
              d.applyCompatibilityAdjustments(TTDim(4, 4), ADDITIVE_ACTION_TYPE);
            }),
            "Internal: can't apply compatibility adjustments on diagonalized "
            "dims");
}

TEST(TTShape, IncompatibleShapesAreExplained)
{
  const TTShape a = shapeOf({4, 8}, {3, 5});
  std::string err;
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] {
                  a.assertCompatible(shapeOf({4}, {3}), ADDITIVE_ACTION_TYPE,
                                     "adding");
                },
                &err),
            "Mismatching order: 2 vs 1");
  // The report names both shapes, then the caller's context line, then the reason.
  EXPECT_EQ(err, "Mismatching tile tensor shapes: \nFirst: [3/4, 5/8]\n"
                 "Second: [3/4]\nadding\nMismatching order: 2 vs 1\n");

  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] {
                  a.assertCompatible(shapeOf({4, 8}, {3, 6}),
                                     MULTIPLICATIVE_ACTION_TYPE, "");
                },
                &err),
            "Dimension 1 mismatches: 5/8 vs. 6/8");
  EXPECT_EQ(err, "Mismatching tile tensor shapes: \nFirst: [3/4, 5/8]\n"
                 "Second: [3/4, 6/8]\nDimension 1 mismatches: 5/8 vs. 6/8\n");

  TTShape diag = shapeOf({4, 4}, {4, 4});
  diag.setDiagonalized(true);
  // The diagonal shape is not compatible with itself, and its report names dim 0 even though both
  // texts match.
  EXPECT_FALSE(diag.isCompatible(diag, ADDITIVE_ACTION_TYPE));
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { diag.assertCompatible(diag, ADDITIVE_ACTION_TYPE); }),
            "Dimension 0 mismatches: 4/4 vs. 4/4");

  EXPECT_TRUE(TTShape().isCompatible(TTShape(), OTHER_ACTION_TYPE));
  // A duplicated first dim is compatible with size 3 under addition, and adjusting it to a gives
  // 3?/4.
  a.assertCompatible(duplicatedFirst(4, 8, 5), ADDITIVE_ACTION_TYPE);
  TTShape adjusted = duplicatedFirst(4, 8, 5);
  adjusted.applyCompatibilityAdjustments(a, ADDITIVE_ACTION_TYPE);
  EXPECT_EQ(text(adjusted), "[3?/4, 5/8]");
  TTShape longer = a;
  // Adjusting a two-dim shape against a one-dim one throws out_of_range rather than the order
  // message.
  EXPECT_THROW(longer.applyCompatibilityAdjustments(shapeOf({4}, {3}),
                                                    ADDITIVE_ACTION_TYPE),
               std::out_of_range);
}

TEST(TTShape, SavedLayout)
{
  TTShape s = shapeOf({4, 2}, {3, 10});
  s.getDim(1).setInterleaved(true, 8);
  std::ostringstream out;
  const std::streamoff n = s.save(out);
  // Layout: dim count as a 32-bit little-endian int and a diagonal flag byte. Each dim then has
  // its original size, tile size, a third int and four flag bytes. The third flag, set on dim 1,
  // is followed at once by its int 8. A set fourth flag is followed by two ints, as the load
  // test's diagonal dims show.
  const std::string expected =
      le32(2) + b8(false) +
      le32(3) + le32(4) + le32(1) + b8(false) + b8(false) + b8(false) + b8(false) +
      le32(10) + le32(2) + le32(1) + b8(false) + b8(false) + b8(true) + le32(8) +
      b8(false);
  EXPECT_EQ(out.str(), expected);
  // save returns the number of bytes it wrote.
  EXPECT_EQ(n, static_cast<std::streamoff>(expected.size()));
}

TEST(TTShape, SaveLoadRoundTrips)
{
  TTShape diag = shapeOf({2, 4, 4}, {6, 5, 10});
  diag.getDim(2).setInterleaved(true, 4);
  diag.setDiagonalized(true);
  TTShape complex = shapeOf({2, 4}, {3, 10});
  complex.getDim(1).setIsComplexPacked(true);
  const std::vector<TTShape> shapes = {diag, complex, TTShape({4, 8}),
                                       duplicatedFirst(4, 8, 5), TTShape()};
  for (const TTShape& s : shapes) {
    std::stringstream stream;
    const std::streamoff written = s.save(stream);
    // Loading into a shape with other contents checks that load replaces all of it. It returns the
    // bytes read, which must equal those written.
    TTShape loaded({1});
    EXPECT_EQ(loaded.load(stream), written);
    EXPECT_EQ(loaded, s) << text(s);
    EXPECT_EQ(text(loaded), text(s));
    EXPECT_EQ(loaded.getExternalSizes(), s.getExternalSizes());
  }
}

TEST(TTShape, LoadRefusesMalformedShapes)
{
  // Hand-built dims in the save format. The diagonal ones carry a block size and a dim index after
  // the set fourth flag.
  const std::string plainDim =
      le32(3) + le32(4) + le32(1) + b8(false) + b8(false) + b8(false) + b8(false);
  const std::string bigTileDim = le32(3) + le32(1 << 20) + le32(1) + b8(false) +
                                 b8(false) + b8(false) + b8(false);
  const std::string diagDim0 = le32(4) + le32(4) + le32(1) + b8(false) +
                               b8(false) + b8(false) + b8(true) + le32(16) +
                               le32(0);
  const std::string diagDim1Wrong = le32(4) + le32(4) + le32(1) + b8(false) +
                                    b8(false) + b8(false) + b8(true) + le32(8) +
                                    le32(1);
  // Tiles of 2^26 and 2^16 slots: their product, the diagonal block, passes
  // the largest int.
  const auto diagDim = [](int tileSize, int index) {
    return le32(1) + le32(tileSize) + le32(1) + b8(false) + b8(false) +
           b8(false) + b8(true) + le32(1 << 30) + le32(index);
  };
  struct Case
  {
    std::string bytes;
    std::string messagePart;
  };
  // The cases are: negative and huge dim counts, a stream that ends early, a zero tile, three
  // tiles of 2^20 whose product overflows, a wrong diagonal block and index, a block past int
  // range, a diagonal shape with one dim, and a diagonal dim after a plain one.
  const std::vector<Case> cases = {
      {le32(-1) + b8(false), "number of dims -1"},
      {le32(0x7fffffff) + b8(false), "number of dims 2147483647"},
      {le32(5) + b8(false) + plainDim, "stream ended"},
      {le32(1), "stream ended"},
      {le32(1) + b8(false) + le32(3) + le32(0) + le32(1) + b8(false) + b8(false) +
           b8(false) + b8(false),
       "Tile size must be a positive number"},
      {le32(3) + b8(false) + bigTileDim + bigTileDim + bigTileDim, "overflow"},
      {le32(2) + b8(true) + diagDim0 + diagDim1Wrong, "diagonal layout"},
      {le32(2) + b8(true) + diagDim(1 << 26, 0) + diagDim(1 << 16, 1),
       "diagonal layout"},
      {le32(1) + b8(true) + diagDim0, "at least two dims"},
      {le32(2) + b8(false) + plainDim + diagDim0, "out of place"},
  };
  for (const Case& c : cases) {
    TTShape target = shapeOf({4, 8}, {3, 5});
    std::istringstream in(c.bytes);
    std::string message;
    ::testing::internal::CaptureStderr();
    try {
      target.load(in);
      message = "<nothing thrown>";
    } catch (const std::exception& e) {
      message = e.what();
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    EXPECT_NE(message.find("Cannot load TT"), std::string::npos) << message;
    EXPECT_EQ(target, shapeOf({4, 8}, {3, 5}))
        << "a refused load must leave the shape as it was";
  }
}
