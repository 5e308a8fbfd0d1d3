/*
 * Tests a single tile-tensor dimension. It covers its printed notation, the constructor and setter
 * checks with their exact messages, and its derived sizes (external size, used and unused slots).
 * It also covers duplication, interleaving, complex packing, diagonalized blocks, and the binary
 * save/load format, including how loading reacts to malformed bytes. The helpers build dims that
 * need a setter call after construction, since the constructor takes no duplication-to-fill or
 * interleave divisor.
 */
#include "math/TTDim.h"

#include "hebase/utils/Assert.h"
#include "math/TTShape.h"
#include "tests/math/TTShapeTestUtils.h"
#include "tests/TestUtils.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using vantelis::testutil::b8;
using vantelis::testutil::le32;
using tttest::text;
using tttest::thrownMessage;

namespace {

// Returns exactly the bytes that save writes, for comparison against little-endian expectations.
std::string saved(const TTDim& d)
{
  std::ostringstream out;
  d.save(out);
  return out.str();
}

// Starts from an incomplete size of -1, because duplicate() is refused on a size larger than 1,
// and fills the whole tile with one element.
TTDim fullyDuplicated(int tileSize)
{
  TTDim d(-1, tileSize);
  d.duplicate();
  return d;
}

// The fifth constructor argument turns interleaving on; setInterleaved then adds the divisor.
TTDim interleavedWithDivisor(int orig, int tile, int divisor)
{
  TTDim d(orig, tile, 1, false, true);
  d.setInterleaved(true, divisor);
  return d;
}

} // namespace

TEST(TTDim, PrintsInShapeNotation)
{
  struct Case
  {
    TTDim dim;
    std::string expected;
  };
  // In this notation, "*" marks duplication, "*2" two duplicated values, "?" unknown unused slots,
  // "~" interleaving and "(c)" complex packing. A tile size of 1 is omitted, as in "5". After "~",
  // a number appears only when the external size exceeds its minimum. For 10 over tile 4 with
  // divisor 2, ceil(10/4) = 3 rounds up to 4, giving "10~4/4". With divisor 1 it stays 3, giving
  // "10~/4".
  const std::vector<Case> cases = {
      {TTDim(5, 8), "5/8"},
      {TTDim(-1, 4), "-1/4"},
      {fullyDuplicated(8), "*/8"},
      {TTDim(1, 8, 2), "*2/8"},
      {TTDim(3, 4, 1, true), "3?/4"},
      {TTDim(10, 4, 1, false, true), "10~/4"},
      {interleavedWithDivisor(10, 4, 2), "10~4/4"},
      {interleavedWithDivisor(10, 2, 4), "10~8/2"},
      {TTDim(10, 4, 1, false, false, true), "10(c)/4"},
      {TTDim(5, 1), "5"},
      {TTDim(1, 8, 2, true), "*2?/8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.dim), c.expected);
}

TEST(TTDim, PrintsTitleAndNothingAtVerbosityNone)
{
  // At regular verbosity the title line precedes the dim, with no trailing newline; at
  // VERBOSITY_NONE nothing is written at all.
  std::ostringstream titled;
  TTDim(5, 8).debugPrint("rows", VERBOSITY_REGULAR, titled);
  EXPECT_EQ(titled.str(), "TTDim rows:\n5/8");
  std::ostringstream none;
  TTDim(5, 8).debugPrint("rows", VERBOSITY_NONE, none);
  EXPECT_EQ(none.str(), "");
}

TEST(TTDim, ConstructorRefusesInvalidDims)
{
  struct Case
  {
    std::function<void()> make;
    std::string message;
  };
  // Each invalid combination must throw invalid_argument with exactly this message. For example, 8
  // duplicates exceed a tile of 4, and 4 values in a tile of 4 leave no slot that could hold
  // unknown values.
  const std::vector<Case> cases = {
      {[] { TTDim(0, 4); },
       "Original size must be a positive number (or -1 to mark an incomplete "
       "dimension)"},
      {[] { TTDim(4, 6); }, "Tile size must be a power of 2"},
      {[] { TTDim(4, 0); }, "Tile size must be a positive number"},
      {[] { TTDim(4, -2); }, "Tile size must be a positive number"},
      {[] { TTDim(-1, 4, 2); },
       "Incomplete shape must not have duplicated or unknown values"},
      {[] { TTDim(-1, 4, 1, true); },
       "Incomplete shape must not have duplicated or unknown values"},
      {[] { TTDim(1, 4, 0); },
       "Number of duplicated values must be a positive number"},
      {[] { TTDim(1, 4, 8); },
       "Number of duplicated values must not exceed the size of the tile"},
      {[] { TTDim(2, 4, 2); },
       "Cannot have duplicated values when original size is greater than 1"},
      {[] { TTDim(4, 4, 1, true); },
       "Cannot have unknown values: dimension sizes leave no unused slots"},
      {[] { TTDim(1, 4, 4, true); },
       "Cannot have unknown values: dimension duplicated values leave no "
       "unused slots "},
      {[] { TTDim(10, 4, 1, false, true, true); },
       "complex-packing currently does not support the interleaved mode"},
      // Odd sizes of a complex-packed dimension are refused before its
      // slots are counted, which assumes them even.
      {[] { TTDim(1, 4, 3, false, false, true); },
       "complex-packing currently supports only even number of duplicated "
       "values"},
      {[] { TTDim(5, 4, 1, false, false, true); },
       "complex-packing currently supports only even number of values"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thrownMessage<std::invalid_argument>(c.make), c.message);
}

TEST(TTDim, DerivedSizes)
{
  // 10 values over tiles of 4 need ceil(10/4) = 3 tiles, so 3 * 4 - 10 = 2 slots stay unused, and
  // a full tile uses all 4 of its slots.
  const TTDim basic(10, 4);
  EXPECT_EQ(basic.getExternalSize(), 3);
  EXPECT_EQ(basic.getNumUsedSlots(), 10);
  EXPECT_EQ(basic.getNumUnusedSlots(), 2);
  EXPECT_EQ(basic.getMaxUsedSlotsInTile(), 4);

  const TTDim inter(10, 4, 1, false, true);
  EXPECT_EQ(inter.getExternalSize(), 3);
  EXPECT_EQ(inter.getMaxUsedSlotsInTile(), 4);

  // The expected slot counts fit this rule: each 2 * 4 = 8 values fill one tile of 4 slots, and
  // the remainder takes at most 4 more slots. 10 gives 4 + 2 = 6, 14 gives 4 + 4 = 8, and 16 gives
  // 8. Six slots need 2 tiles, which leaves 8 - 6 = 2 unused.
  const TTDim complex(10, 4, 1, false, false, true);
  EXPECT_EQ(complex.getOriginalSizeSlots(), 6);
  EXPECT_EQ(complex.getExternalSize(), 2);
  EXPECT_EQ(complex.getNumUnusedSlots(), 2);
  EXPECT_EQ(TTDim(14, 4, 1, false, false, true).getOriginalSizeSlots(), 8);
  EXPECT_EQ(TTDim(16, 4, 1, false, false, true).getOriginalSizeSlots(), 8);

  // An incomplete dim reports -1 for sizes that depend on its unknown length, instead of guessing.
  const TTDim incomplete(-1, 4);
  EXPECT_EQ(incomplete.getExternalSize(), -1);
  EXPECT_EQ(incomplete.getNumUnusedSlots(), -1);
  EXPECT_TRUE(incomplete.isIncomplete());

  // The count of used slots in a tile covers duplicated copies too, so one value duplicated 4
  // times uses 4 slots. That is still short of a tile of 8, so the dim is not fully duplicated.
  EXPECT_EQ(TTDim(3, 8).getMaxUsedSlotsInTile(), 3);
  EXPECT_EQ(TTDim(1, 8, 4).getMaxUsedSlotsInTile(), 4);
  EXPECT_TRUE(fullyDuplicated(8).isFullyDuplicated());
  EXPECT_FALSE(TTDim(1, 8, 4).isFullyDuplicated());
}

// A zero tile size must be refused both by the constructor and by setTileSize, because external
// and unused sizes divide by the tile size.
TEST(TTDim, ZeroTileSizeNeverDividesByZero)
{
  const std::string message = "Tile size must be a positive number";
  TTDim d(10, 4);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.setTileSize(0); }),
            message);
  // The refused setter leaves the dim as it was, so nothing later divides by
  // the refused value.
  EXPECT_EQ(d.getTileSize(), 4);
  EXPECT_EQ(d.getExternalSize(), 3);
  EXPECT_EQ(d.getNumUnusedSlots(), 2);
  d.setOriginalSize(7, false);
  d.setInterleaved(true, 2);
  EXPECT_EQ(text(d), "7~/4");
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [] { TTDim(10, 0); }),
            message);

  TTDim complex(10, 4, 1, false, false, true);
  EXPECT_THROW(complex.setTileSize(0), std::invalid_argument);
  EXPECT_EQ(complex.getOriginalSizeSlots(), 6);

  TTDim fixedAgain(10, 4);
  EXPECT_THROW(fixedAgain.setTileSize(0), std::invalid_argument);
  // A refused call does not block a later valid one: tile 2 gives ceil(10/2) = 5 tiles.
  fixedAgain.setTileSize(2);
  EXPECT_EQ(fixedAgain.getExternalSize(), 5);
}

// A bad diagonal block is caught when it is used or validated, not when it is set. getExternalSize
// refuses a block of 0, and validateValues checks how the block relates to the tile, the
// diagonalized-dim index, and the block on a non-diagonalized dim.
TEST(TTDim, InvalidDiagonalBlockNeverDividesByZero)
{
  TTDim d(4, 4);
  d.setDiagonalized(true, 0, 0);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.getExternalSize(); }),
            "Diagonalized dim must have a positive diagonalized block size. "
            "Current block size=0");
  d.setDiagonalized(true, 2, 0);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.validateValues(); }),
            "Diagonalized block size must divide tile size. Current block "
            "size=2, tile size=4");
  d.setDiagonalized(true, 8, 2);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.validateValues(); }),
            "Diagonalized-dim-index must be 0 or 1. Current diagonalized dim "
            "index=2");
  d.setDiagonalized(false, 8, -1);
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { d.validateValues(); }),
            "A non-diagonalized dim must have an unset diagonalized block size. "
            "Current block size=8");
}

TEST(TTDim, DiagonalizedExternalSizeRoundsToTheBlock)
{
  TTDim d(10, 2);
  d.setDiagonalized(true, 8, 0);
  EXPECT_EQ(d.getExternalSize(), 8); // 10 rounded up to 16, over tile 2
  // As the second diagonalized dim, the same 10 over tile 2 gives 5 tiles with no rounding to the
  // block.
  TTDim col(10, 2);
  col.setDiagonalized(true, 8, 1);
  EXPECT_EQ(col.getExternalSize(), 5);
}

TEST(TTDim, SizesNearTheLargestIntNeitherOverflowNorWrap)
{
  const int most = std::numeric_limits<int>::max();
  // ceil((2^31 - 1) / 8) = 268435456; the computation must not wrap when it rounds up.
  EXPECT_EQ(TTDim(most, 8).getExternalSize(), 268435456);
  // A loaded dimension may declare such a size.
  const std::string tail = b8(false) + b8(false) + b8(false) + b8(false);
  TTDim loaded(5, 8);
  std::istringstream in(le32(most) + le32(8) + le32(1) + tail);
  loaded.load(in);
  EXPECT_EQ(loaded.getExternalSize(), 268435456);
  // Twice a tile of 2^30 slots passes the largest int.
  EXPECT_EQ(TTDim(2, 1 << 30, 1, false, false, true).getExternalSize(), 1);
  // Rounded up to its block, the size would pass it.
  TTDim diagonal(most - 1, 1);
  // Rounding 2147483646 up to a multiple of 4 gives 2147483648, one past the largest int, so it
  // must throw instead of wrapping negative.
  diagonal.setDiagonalized(true, 4, 0);
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { diagonal.getExternalSize(); }),
            "Dimension size 2147483646 rounded up to a multiple of 4 exceeds "
            "the largest int");
}

TEST(TTDim, DuplicateMakesOneElementFillTheTile)
{
  TTDim d(-1, 8);
  d.duplicate();
  EXPECT_EQ(text(d), "*/8");
  EXPECT_EQ(d.getNumDuplicated(), 8);

  TTDim c(-1, 8, 1, false, false, true);
  c.duplicate();
  // On a complex-packed dim, duplicate() fills 16 values, twice the tile of 8, and still counts as
  // fully duplicated.
  EXPECT_EQ(c.getNumDuplicated(), 16);
  EXPECT_TRUE(c.isFullyDuplicated());

  TTDim partial(1, 8);
  partial.duplicate(2);
  EXPECT_EQ(text(partial), "*2/8");

  // Refusals cover a duplicate count of 0, a second duplication, and a size above 1.
  EXPECT_EQ(thrownMessage<std::invalid_argument>([] { TTDim(1, 8).duplicate(0); }),
            "Illegaul value to duplicate: 0");
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [] { fullyDuplicated(8).duplicate(); }),
            "Dimension already duplicated");
  EXPECT_EQ(
      thrownMessage<std::invalid_argument>([] { TTDim(2, 8).duplicate(); }),
      "Dimension has size larger than 1 and cannot be duplicated");
}

TEST(TTDim, ReinterpretKeepsTheSlots)
{
  TTDim d(4, 4);
  // Shrinking 4 to 3 keeps the one tile and marks the freed slot as unknown ("?"). Growing to 5
  // would need a second tile, so it is refused. Reinterpret errors are runtime_error, not
  // invalid_argument.
  d.reinterpretOriginalSize(3);
  EXPECT_EQ(text(d), "3?/4");
  EXPECT_EQ(d.getExternalSize(), 1);

  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { TTDim(4, 4).reinterpretOriginalSize(5); }),
            "Cannot reinterpret a dimension into a different external size");
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { TTDim(-1, 4).reinterpretOriginalSize(2); }),
            "Cannot reinterpret an incomplete dimension");
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [] { TTDim(4, 4).reinterpretOriginalSize(0); }),
            "New original size must be positive");
}

TEST(TTDim, InterleavedExternalSizes)
{
  TTDim d(10, 2, 1, false, true);
  // 10 over tile 2 needs at least 5 tiles; divisor 4 rounds that up to 8.
  d.setInterleaved(true, 4);
  EXPECT_EQ(d.getExternalSize(), 8);
  EXPECT_EQ(text(d), "10~8/2");
  // An explicit external size may be any value from the minimum of 5 upward, so 6 is kept and 4 is
  // refused.
  d.setInterleavedExternalSize(6);
  EXPECT_EQ(d.getExternalSize(), 6);
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { d.setInterleavedExternalSize(4); }),
            "Trying to set to dim [10~6/2] an external size 4 smaller than the "
            "minimum 5");
  d.setOriginalSize(3, true);
  EXPECT_EQ(d.getExternalSize(), 3);

  // Setting an interleaved external size on a non-interleaved dim fails an assertion, not a
  // validation check.
  EXPECT_THROW(TTDim(10, 2).setInterleavedExternalSize(8), assert_error);
}

TEST(TTDim, ReduceOriginalSize)
{
  // reduceOriginalSize only shrinks: 6 is accepted, and going back up to 7 is refused. A
  // diagonalized dim refuses any reduction.
  TTDim d(10, 4);
  d.reduceOriginalSize(6, -1);
  EXPECT_EQ(d.getOriginalSize(), 6);
  EXPECT_EQ(thrownMessage<std::runtime_error>(
                [&] { d.reduceOriginalSize(7, -1); }),
            "reduceOriginalSize: cannot increase original size. In dim 6/4, "
            "newOriginalSize=7");
  TTDim diag(4, 4);
  diag.setDiagonalized(true, 16, 0);
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] { diag.reduceOriginalSize(2, -1); }),
            "Can't reduce original size on a diagonalized dim");
}

TEST(TTDim, EqualityAndQueries)
{
  // Equality compares the unknown flag and the interleave divisor, not just the sizes.
  EXPECT_EQ(TTDim(5, 8), TTDim(5, 8));
  EXPECT_NE(TTDim(5, 8), TTDim(6, 8));
  EXPECT_NE(TTDim(5, 8), TTDim(5, 8, 1, true));
  EXPECT_NE(TTDim(10, 4, 1, false, true), interleavedWithDivisor(10, 4, 2));

  // The incomplete copy keeps interleaving and the rounded external size of 4 while it drops the
  // original size.
  const TTDim inc = interleavedWithDivisor(10, 4, 2).getAsIncompleteTileSizeAndInterleaved();
  EXPECT_TRUE(inc.isIncomplete());
  EXPECT_TRUE(inc.isInterleaved());
  EXPECT_EQ(inc.getExternalSize(), 4);

  // Comparing on original slots ignores the unknown flag but still separates a known size from an
  // incomplete one.
  EXPECT_TRUE(TTDim(5, 8).isEqualOnOriginalSlots(TTDim(5, 8, 1, true), true));
  EXPECT_FALSE(TTDim(5, 8).isEqualOnOriginalSlots(TTDim(-1, 8), true));
  // A dim with unknown values can become fully duplicated only when the argument is true.
  EXPECT_TRUE(TTDim(1, 8).canBecomeFullyDuplicated(false));
  EXPECT_FALSE(TTDim(1, 8, 1, true).canBecomeFullyDuplicated(false));
  EXPECT_TRUE(TTDim(1, 8, 1, true).canBecomeFullyDuplicated(true));
}

TEST(TTDim, AllowPackingNamesTheRefusedLayout)
{
  struct Case
  {
    TTDim dim;
    std::vector<TTDimFlag> flags;
    std::string refusal; // empty: accepted
  };
  // An empty flag list refuses each special layout with its own wording. Passing the matching flag
  // lets duplicated dims through, and an empty refusal string marks a case that must not throw.
  const std::vector<Case> cases = {
      {fullyDuplicated(4), {}, "fully duplicated dimension"},
      {fullyDuplicated(4), {FULLY_DUPLICATED_DIM}, ""},
      {TTDim(1, 4, 2), {}, "custom duplicated dimension"},
      {TTDim(1, 4, 2), {CUSTOM_DUPLICATED_DIM}, ""},
      {TTDim(10, 4, 1, false, false, true), {}, "complex packed dimension"},
      {TTDim(3, 4, 1, true), {}, "a dimension with unknown values in unused slots"},
      {TTDim(10, 4, 1, false, true), {}, "interleaved tiling"},
  };
  for (const Case& c : cases) {
    const std::string got = thrownMessage<std::invalid_argument>(
        [&] { c.dim.allowPacking({BASIC_TILING}, c.flags, "myOp"); });
    if (c.refusal.empty())
      EXPECT_EQ(got, "<nothing thrown>") << text(c.dim);
    else
      EXPECT_EQ(got, "Operation myOp is not applicable to " + c.refusal)
          << text(c.dim);
  }
  // A flag value outside the known flags throws out_of_range rather than being ignored.
  EXPECT_THROW(TTDim(5, 4).allowPacking({BASIC_TILING},
                                        {static_cast<TTDimFlag>(5)}, "op"),
               std::out_of_range);
}

// The layout is original size, tile size and duplicate count as 32-bit values. Then come booleans
// in this order: unknown, complex, interleaved (followed by its external size) and diagonalized
// (followed by block size and dim index). This differs from the constructor's argument order.
TEST(TTDim, SavedLayout)
{
  const TTDim inter = interleavedWithDivisor(10, 4, 2);
  EXPECT_EQ(saved(inter), le32(10) + le32(4) + le32(1) + b8(false) +
                              b8(false) + b8(true) + le32(4) + b8(false));

  TTDim diag(5, 2, 1, true);
  diag.setDiagonalized(true, 8, 1);
  EXPECT_EQ(saved(diag), le32(5) + le32(2) + le32(1) + b8(true) + b8(false) +
                             b8(false) + b8(true) + le32(8) + le32(1));

  const TTDim complex(10, 4, 1, false, false, true);
  EXPECT_EQ(saved(complex), le32(10) + le32(4) + le32(1) + b8(false) +
                                b8(true) + b8(false) + b8(false));
}

// load must return the same byte count that save wrote, and it must rebuild derived values such as
// the external size and the diagonal block. The target starts as 1/1, so every field has to be
// overwritten.
TEST(TTDim, SaveLoadRoundTrips)
{
  TTDim diag(6, 2);
  diag.setDiagonalized(true, 8, 0);
  const std::vector<TTDim> dims = {
      interleavedWithDivisor(10, 2, 4), diag, TTDim(10, 4),
      TTDim(-1, 8),  fullyDuplicated(8), TTDim(3, 4, 1, true),
      TTDim(10, 4, 1, false, false, true)};
  for (const TTDim& d : dims) {
    std::stringstream stream;
    const std::streamoff written = d.save(stream);
    TTDim loaded(1, 1);
    EXPECT_EQ(loaded.load(stream), written);
    EXPECT_EQ(loaded, d) << text(d);
    EXPECT_EQ(loaded.getExternalSize(), d.getExternalSize());
    EXPECT_EQ(loaded.getDiagonalizedBlockSize(), d.getDiagonalizedBlockSize());
  }
}

TEST(TTDim, LoadRefusesMalformedDims)
{
  const std::string tail = b8(false) + b8(false) + b8(false) + b8(false);
  struct Case
  {
    std::string bytes;
    std::string messagePart;
  };
  // Malformed input goes through the same checks as the constructor. An interleaved external size
  // of 0 falls below the minimum ceil(10/4) = 3, and a stream that ends after two fields is
  // reported as such.
  const std::vector<Case> cases = {
      {le32(10) + le32(0) + le32(1) + tail, "Tile size must be a positive number"},
      {le32(10) + le32(-4) + le32(1) + tail, "Tile size must be a positive number"},
      {le32(10) + le32(6) + le32(1) + tail, "Tile size must be a power of 2"},
      {le32(-7) + le32(4) + le32(1) + tail, "Original size must be a positive"},
      {le32(3) + le32(4) + le32(2) + tail, "Cannot have duplicated values"},
      {le32(1) + le32(4) + le32(1 << 30) + tail, "must not exceed the size"},
      {le32(10) + le32(4) + le32(1) + b8(false) + b8(false) + b8(true) +
           le32(0) + b8(false),
       "smaller than the minimum 3"},
      {le32(10) + le32(4) + le32(1) + b8(false) + b8(false) + b8(false) +
           b8(true) + le32(0) + le32(0),
       "positive diagonalized block size"},
      {le32(10) + le32(4), "stream ended"},
  };
  for (const Case& c : cases) {
    TTDim target(5, 8);
    std::istringstream in(c.bytes);
    std::string message;
    try {
      target.load(in);
      message = "<nothing thrown>";
    } catch (const std::exception& e) {
      message = e.what();
    }
    // Every load error carries the "Cannot load TTDim" prefix plus the specific cause, and the
    // target keeps its old value.
    EXPECT_NE(message.find(c.messagePart), std::string::npos) << message;
    EXPECT_EQ(message.rfind("Cannot load TTDim", 0), 0u) << message;
    EXPECT_EQ(target, TTDim(5, 8)) << "a refused load must leave the dim as it was";
  }
}
