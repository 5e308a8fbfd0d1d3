// Layout changes of encrypted tile tensors (merging, adding, removing and
// reordering dims) and tensors built from whole tiles (slices, concatenations,
// stacks and resizes), checked on the mockup against plain tensors.
#include "hebase/Encoder.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "tests/math/TileTensorTestUtils.h"

#include <map>
#include <tuple>

namespace vantelis {
namespace {

using tttest::expectTensorNear;
using tttest::indexOf;
using tttest::sampleTensor;
using tttest::shapeOf;

/// The plain tensor with the dims [start, end) merged into one whose index
/// reads theirs in row-major order.
DoubleTensor mergeReference(const DoubleTensor& src, int start, int end)
{
  // Builds the merged shape: dims before start, then the product of sizes[start, end), then the
  // rest; e.g. {2, 2, 4, 3} with [1, 3) becomes {2, 8, 3}.
  const std::vector<int> sizes = src.getShape();
  std::vector<int> merged(sizes.begin(), sizes.begin() + start);
  int product = 1;
  for (int d = start; d < end; ++d)
    product *= sizes[d];
  merged.push_back(product);
  merged.insert(merged.end(), sizes.begin() + end, sizes.end());
  DoubleTensor res(merged);
  for (int i = 0; i < src.size(); ++i) {
    const std::vector<int> index = indexOf(i, sizes);
    // m reads the merged dims in row-major order: index (1, 1, 2, 0) in {2, 2, 4, 3} gives m = 1 *
    // 4 + 2 = 6.
    int m = 0;
    for (int d = start; d < end; ++d)
      m = m * sizes[d] + index[d];
    std::vector<int> target(index.begin(), index.begin() + start);
    target.push_back(m);
    target.insert(target.end(), index.begin() + end, index.end());
    // flat gives dim 0 stride 1 and each later dim the product of the merged sizes before it;
    // target (1, 6, 0) in {2, 8, 3} gives 1 + 6 * 2 + 0 * 16 = 13.
    int flat = 0, stride = 1;
    for (size_t d = 0; d < merged.size(); ++d) {
      flat += target[d] * stride;
      stride *= merged[d];
    }
    res.at(flat) = src.at(i);
  }
  return res;
}

class CTileTensorLayoutTest : public ::testing::Test
{
protected:
  /// Mockup contexts by slot count, made once.
  static std::map<int, std::unique_ptr<MockupContext>> contexts;
  // Clearing the map after the suite destroys every mockup made by context().
  static void TearDownTestSuite() { contexts.clear(); }

  // Makes a mockup for a slot count on its first request and reuses it; the reference stays valid
  // until TearDownTestSuite.
  static const HeContext& context(int slots)
  {
    auto& he = contexts[slots];
    if (!he)
      he = tttest::makeMockup(slots);
    return *he;
  }

  static int slotsOf(const std::vector<TTDim>& dims)
  {
    // The slot count is the product of the tile sizes, e.g. TTDim(4, 4) and TTDim(8, 8) need 4 * 8
    // = 32 slots.
    int slots = 1;
    for (const TTDim& d : dims)
      slots *= d.getTileSize();
    return slots;
  }

  static CTileTensor encrypt(const std::vector<TTDim>& dims,
                             const DoubleTensor& values, int chainIndex = -1)
  {
    // A chainIndex of -1 is passed through unchanged to the encryption helper.
    return tttest::encryptTensor(context(slotsOf(dims)), shapeOf(dims), values,
                                 chainIndex);
  }

  static DoubleTensor decrypt(const CTileTensor& c)
  {
    return tttest::decryptTensor(c.getHeContext(), c);
  }
};

std::map<int, std::unique_ptr<MockupContext>> CTileTensorLayoutTest::contexts;

TEST_F(CTileTensorLayoutTest, FlattenMergesDimsWhoseLayoutAgrees)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes;
    int start;
    int end;
    // The dim expected at position start after flattening; e.g. TTDim(3, 4) then TTDim(8, 8) give
    // original size 3 * 8 = 24 and tile size 4 * 8 = 32.
    TTDim merged;
  };
  // Every case here keeps a layout the merged dim can describe; the cases refused with the same
  // kinds of dims appear in the next test.
  const std::vector<Case> cases = {
      {"full dims", {TTDim(4, 4), TTDim(8, 8)}, {4, 8}, 0, 2, TTDim(32, 32)},
      {"partial dim before a full one", {TTDim(3, 4), TTDim(8, 8)}, {3, 8}, 0, 2,
       TTDim(24, 32)},
      {"over dim before a full one", {TTDim(8, 4), TTDim(4, 4)}, {8, 4}, 0, 2,
       TTDim(32, 16)},
      {"single dims before a partial one",
       {TTDim(1, 2), TTDim(1, 2), TTDim(3, 4)}, {1, 1, 3}, 0, 3, TTDim(3, 16)},
      {"tile-size-1 dim first, basic", {TTDim(2, 1), TTDim(4, 4), TTDim(4, 4)},
       {2, 4, 4}, 0, 3, TTDim(32, 16)},
      {"tile-size-1 dim last, interleaved",
       {TTDim(4, 4, 1, false, true), TTDim(4, 4, 1, false, true),
        TTDim(2, 1, 1, false, true)},
       {4, 4, 2}, 0, 3, TTDim(32, 16, 1, false, true)},
      {"range inside other dims", {TTDim(2, 2), TTDim(2, 2), TTDim(4, 4), TTDim(3, 1)},
       {2, 2, 4, 3}, 1, 3, TTDim(8, 8)},
      {"fully duplicated dim before a full one", {TTDim(1, 4, 4), TTDim(4, 4)},
       {1, 4}, 0, 2, TTDim(4, 16, 1, true)},
      {"all fully duplicated", {TTDim(1, 2, 2), TTDim(1, 8, 8)}, {1, 1}, 0, 2,
       TTDim(1, 16, 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor source = encrypt(c.dims, values);
    const CTileTensor flat = source.getFlatten(c.start, c.end);
    EXPECT_EQ(c.merged, flat.getShape().getDim(c.start))
        << flat.getShape().getDim(c.start).toString(VERBOSITY_REGULAR);
    // Flattening is expected to keep the number of tiles, e.g. TTDim(8, 4) with TTDim(4, 4) stays
    // at 2 tiles merged into TTDim(32, 16).
    EXPECT_EQ(source.getNumUsedTiles(), flat.getNumUsedTiles());
    // Tolerance 0: the merged tensor must decrypt to exactly the reference values.
    expectTensorNear(mergeReference(values, c.start, c.end), decrypt(flat), 0,
                     c.name);
    // The value assertIntegrity returns must stay within 1e-12.
    EXPECT_LE(flat.assertIntegrity(1e-12), 1e-12);
  }
}

TEST_F(CTileTensorLayoutTest, FlattenRefusesRangesItCannotDescribe)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes;
    int start;
    int end;
  };
  // Each range mixes dims in an order these cases expect flatten to reject, such as a partial or
  // over dim after a full one.
  const std::vector<Case> cases = {
      {"partial dim after a full one", {TTDim(4, 4), TTDim(3, 4)}, {4, 3}, 0, 2},
      {"interleaved over dim", {TTDim(8, 4, 1, false, true), TTDim(4, 4)},
       {8, 4}, 0, 2},
      {"over dim after a full one", {TTDim(4, 4), TTDim(8, 4)}, {4, 8}, 0, 2},
      {"tile-size-1 dim first before a partial dim",
       {TTDim(2, 1), TTDim(3, 4), TTDim(4, 4)}, {2, 3, 4}, 0, 2},
      {"two dims spanning several tiles",
       {TTDim(2, 1), TTDim(2, 1), TTDim(16, 16)}, {2, 2, 16}, 0, 2},
      {"tile-size-1 dim last, basic", {TTDim(4, 4), TTDim(2, 1), TTDim(4, 4)},
       {4, 2, 4}, 0, 2},
      {"tile-size-1 dim first, interleaved",
       {TTDim(2, 1, 1, false, true), TTDim(4, 4, 1, false, true),
        TTDim(4, 4, 1, false, true)},
       {2, 4, 4}, 0, 3},
      {"over dim and a tile-size-1 dim", {TTDim(8, 4), TTDim(2, 1), TTDim(4, 4)},
       {8, 2, 4}, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    CTileTensor t = encrypt(c.dims, values);
    const TTShape before = t.getShape();
    EXPECT_THROW_MSG(t.flatten(c.start, c.end), std::invalid_argument,
                     "The given dimensions cannot be flatten");
    // A refused flatten must leave the shape and the decrypted values unchanged.
    EXPECT_EQ(before, t.getShape());
    expectTensorNear(values, decrypt(t), 0, "unchanged");
  }
}

TEST_F(CTileTensorLayoutTest, FlattenRangeChecks)
{
  const DoubleTensor values = sampleTensor({4, 4});
  CTileTensor t = encrypt({TTDim(4, 4), TTDim(4, 4)}, values);
  const TTShape before = t.getShape();
  // A range of one dim, [1, 2), is accepted and leaves the shape unchanged.
  t.flatten(1, 2);
  EXPECT_EQ(before, t.getShape());
  EXPECT_THROW_MSG(t.flatten(1, 1), std::runtime_error,
                   "In flatten, startDim must be < endDim");
  EXPECT_THROW_MSG(t.flatten(2, 1), std::runtime_error,
                   "In flatten, startDim must be < endDim");
  // End 3 reaches past the two dims, so the message names dim 2 as missing.
  EXPECT_THROW_MSG(t.flatten(0, 3), std::invalid_argument,
                   "Dimension 2 does not exist for this shape");
  // The second dim is built with its last flag set, which the refusal message calls complex
  // packed.
  CTileTensor complex = encrypt(
      {TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}, sampleTensor({4, 8}));
  EXPECT_THROW_MSG(complex.flatten(0, 2), std::invalid_argument,
                   "Operation flatten is not applicable to complex packed "
                   "dimension");
  // Built from a shape with no encryption, so the tensor is not packed and flatten refuses it.
  CTileTensor unpacked(context(16), before);
  EXPECT_THROW_MSG(unpacked.flatten(0, 2), std::runtime_error,
                   "This tile tensor has not been packed");
}

TEST_F(CTileTensorLayoutTest, FlattenFullDims)
{
  const DoubleTensor values = sampleTensor({6, 4});
  CTileTensor t = encrypt({TTDim(6, 4), TTDim(4, 4)}, values);
  // TTDim(6, 4) with TTDim(4, 4) merge to original 6 * 4 = 24 and tile 4 * 4 = 16.
  t.flattenFullDims(0, 2);
  EXPECT_EQ(TTDim(24, 16), t.getShape().getDim(0));
  expectTensorNear(mergeReference(values, 0, 2), decrypt(t), 0, "merged");
  EXPECT_LE(t.assertIntegrity(1e-12), 1e-12);

  // The second dim, 8 in tiles of 4, spans 2 tiles, while flattenFullDims needs external size 1
  // after the first dim.
  CTileTensor later = encrypt({TTDim(4, 4), TTDim(8, 4)}, sampleTensor({4, 8}));
  EXPECT_THROW_MSG(later.flattenFullDims(0, 2), std::invalid_argument,
                   "All flattened dimensions after the first one must have "
                   "external size 1");
  // The second dim uses 3 of its 4 slots, which flattenFullDims refuses.
  CTileTensor unused = encrypt({TTDim(4, 4), TTDim(3, 4)}, sampleTensor({4, 3}));
  EXPECT_THROW_MSG(unused.flattenFullDims(0, 2), std::invalid_argument,
                   "All flattened dimensions after the first one must have no "
                   "unused slots");
  CTileTensor interleaved = encrypt(
      {TTDim(4, 4), TTDim(4, 4, 1, false, true)}, sampleTensor({4, 4}));
  EXPECT_THROW_MSG(interleaved.flattenFullDims(0, 2), std::invalid_argument,
                   "Operation flatten is not applicable to interleaved tiling");
}

TEST_F(CTileTensorLayoutTest, AddAndRemoveTrivialDims)
{
  const DoubleTensor values = sampleTensor({4, 4});
  CTileTensor t = encrypt({TTDim(4, 4), TTDim(4, 4)}, values);
  const TTShape before = t.getShape();
  // As the checks below require, -1 and 7 both append a trivial dim and 1 inserts one, giving
  // trivial dims at 1, 3 and 4 of 5.
  t.addDim(-1);
  t.addDim(1);
  t.addDim(7);
  ASSERT_EQ(5, t.getShape().getNumDims());
  for (int d : {1, 3, 4})
    EXPECT_EQ(TTDim(1, 1), t.getShape().getDim(d)) << d;
  EXPECT_LE(t.assertIntegrity(1e-12), 1e-12);
  // Removing from the highest index down keeps the lower indices in place for the next removal.
  t.removeDim(4);
  t.removeDim(3);
  t.removeDim(1);
  EXPECT_EQ(before, t.getShape());
  expectTensorNear(values, decrypt(t), 0, "restored");
  // Dim 0 is TTDim(4, 4), not a trivial dim, so it cannot be removed.
  EXPECT_THROW_MSG(t.removeDim(0), std::invalid_argument,
                   "Cannot remove dimension: it must have original size 1 and "
                   "tile size 1.");
  t.addDim(0);
  t.removeDim(0);
  EXPECT_EQ(before, t.getShape());
  CTileTensor two = encrypt({TTDim(1, 1), TTDim(16, 16)}, sampleTensor({1, 16}));
  // Dim 0 is trivial here, yet removal is refused because the shape has only two dims.
  EXPECT_THROW_MSG(two.removeDim(0), std::runtime_error,
                   "Number of dims is less than 3");
}

TEST_F(CTileTensorLayoutTest, ReorderDimsMovesTileSizeOneDims)
{
  const DoubleTensor values = sampleTensor({3, 4, 2, 4});
  const CTileTensor source =
      encrypt({TTDim(3, 1), TTDim(4, 4), TTDim(2, 1), TTDim(4, 4)}, values);
  // Every order moves only the tile-size-1 dims 0 and 2; dims 1 and 3 keep 1 before 3.
  for (const std::vector<int>& order :
       {std::vector<int>{0, 1, 2, 3}, {2, 1, 0, 3}, {1, 0, 3, 2}, {1, 2, 3, 0}}) {
    CTileTensor t = source;
    t.reorderDims(order);
    DoubleTensor expected = values;
    expected.reorderDims(order);
    expectTensorNear(expected, decrypt(t), 0, "reordered");
    EXPECT_LE(t.assertIntegrity(1e-12), 1e-12);
  }
}

TEST_F(CTileTensorLayoutTest, ReorderDimsRefusals)
{
  CTileTensor t = encrypt({TTDim(3, 1), TTDim(4, 4), TTDim(2, 1), TTDim(4, 4)},
                          sampleTensor({3, 4, 2, 4}));
  const TTShape before = t.getShape();
  // The first order swaps dims 1 and 3, the two with tile size above 1; the others break the rules
  // of a permutation.
  const std::vector<std::pair<std::vector<int>, std::string>> cases = {
      {{0, 3, 2, 1},
       "The relative order of dimensions with tile size > 1 is not the same as "
       "in dimOrder."},
      {{0, 1, 2}, "dimOrder size doesn't match number of dims."},
      {{0, 1, 1, 3}, "dimOrder entry 1 appears more than once."},
      {{0, 0, 1, 3}, "dimOrder entry 0 appears more than once."},
      {{0, 1, 2, 4}, "dimOrder entry 4 is not a dim of this shape."},
      {{-1, 1, 2, 3}, "dimOrder entry -1 is not a dim of this shape."},
  };
  for (const auto& c : cases) {
    EXPECT_THROW_MSG(t.reorderDims(c.first), std::runtime_error, c.second);
    // Each refusal leaves the shape as it was.
    EXPECT_EQ(before, t.getShape());
  }
}

TEST_F(CTileTensorLayoutTest, SetDimInterleavedOnlyWhereNothingMoves)
{
  CTileTensor t = encrypt({TTDim(3, 1), TTDim(1, 4), TTDim(4, 4)},
                          sampleTensor({3, 1, 4}));
  t.setDimInterleaved(0, true);
  t.setDimInterleaved(1, true);
  EXPECT_TRUE(t.getShape().getDim(0).isInterleaved());
  EXPECT_TRUE(t.getShape().getDim(1).isInterleaved());
  expectTensorNear(sampleTensor({3, 1, 4}), decrypt(t), 0, "same elements");
  // Dim 2 has tile size 4 and is refused, staying non-interleaved.
  EXPECT_THROW_MSG(t.setDimInterleaved(2, true), std::runtime_error,
                   "setDimInterleaved - dim tile size must be 1.");
  EXPECT_FALSE(t.getShape().getDim(2).isInterleaved());
}

TEST_F(CTileTensorLayoutTest, DiagonalizedShapesAreNotMergedOrReordered)
{
  const HeContext& he = context(16);
  TTShape shape = shapeOf({TTDim(4, 4), TTDim(4, 4), TTDim(2, 1), TTDim(1, 1)});
  shape.setDiagonalized(true);
  CTile tile(he);
  // Every tile is a copy of one encryption of 1.0, as many as the diagonalized shape uses.
  Encoder(he).encodeEncrypt(tile, 1.0);
  CTileTensor t = CTileTensor::internalCreateFromCTileVector(
      he, shape, std::vector<CTile>(shape.getNumUsedTiles(), tile), shape);
  // Even the range [2, 4) of tile-size-1 dims is refused for a diagonalized shape.
  EXPECT_THROW_MSG(t.flatten(2, 4), std::invalid_argument,
                   "Flattening dimensions of a diagonalized shape is not "
                   "supported");
  EXPECT_THROW_MSG(t.flattenFullDims(2, 4), std::invalid_argument,
                   "Flattening dimensions of a diagonalized shape is not "
                   "supported");
  EXPECT_THROW_MSG(t.flatten(0, 2), std::invalid_argument,
                   "Operation flatten is not applicable to diagonalized "
                   "dimension");
  EXPECT_THROW_MSG(t.reorderDims({0, 1, 3, 2}), std::invalid_argument,
                   "Currently reordering dims of  a diagonal shape is not "
                   "supported");
  // None of the refused calls changed the shape.
  EXPECT_EQ(shape, t.getShape());
}

TEST_F(CTileTensorLayoutTest, InternalChangeMetadataKeepsTheTileCount)
{
  CTileTensor t = encrypt({TTDim(8, 4), TTDim(4, 4)}, sampleTensor({8, 4}));
  // 8 in tiles of 4 makes 2 tiles, while the new shape needs 1, which fails the tile count
  // assertion.
  EXPECT_THROW_ASSERT(t.internalChangeMetadata(shapeOf({TTDim(4, 4), TTDim(4, 4)})),
                      "math/CTileTensorLayout", "internalChangeMetadata",
                      "shape.getNumUsedTiles() == newShape.getNumUsedTiles()");
}

// ---- slicing, combining and resizing ----

TEST_F(CTileTensorLayoutTest, SliceOfBasicDimTakesWholeTiles)
{
  const DoubleTensor values = sampleTensor({8, 4});
  const CTileTensor t = encrypt({TTDim(8, 4), TTDim(4, 4)}, values);
  struct Case
  {
    int dim;
    int start;
    int depth;
    bool unknown;
  };
  // For dim 0, 8 in tiles of 4, slices must start at a multiple of 4; depth 3 leaves a slot whose
  // contents are unknown, while a slice filling whole tiles does not.
  for (const Case& c : {Case{0, 4, 4, false}, Case{0, 0, 3, true},
                        Case{0, 4, 3, true}, Case{-1, 0, 2, true},
                        Case{0, 0, 8, false}}) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.depth));
    // A negative dim counts from the end, so -1 on two dims is dim 1.
    const int dim = c.dim < 0 ? c.dim + 2 : c.dim;
    const CTileTensor slice = t.getSlice(c.dim, c.start, c.depth);
    const TTDim& d = slice.getShape().getDim(dim);
    EXPECT_EQ(c.depth, d.getOriginalSize());
    EXPECT_EQ(c.unknown, d.getAreUnusedSlotsUnknown());
    expectTensorNear(values.getSlice(dim, c.start, c.depth), decrypt(slice), 0,
                     "slice");
    EXPECT_LE(slice.assertIntegrity(1e-12), 1e-12);
  }
  // Rows 4-7 are exactly the second tile, so the slice keeps one tile.
  EXPECT_EQ(1, t.getSlice(0, 4, 4).getNumUsedTiles());
}

TEST_F(CTileTensorLayoutTest, SliceOfInterleavedDimRotatesTheTiles)
{
  const DoubleTensor values = sampleTensor({8, 4});
  const CTileTensor t =
      encrypt({TTDim(8, 4, 1, false, true), TTDim(4, 4)}, values);
  for (const std::pair<int, int>& c :
       {std::pair<int, int>{1, 4}, {0, 4}, {3, 5}, {5, 1}, {0, 8}, {2, 2}}) {
    SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.second));
    const CTileTensor slice = t.getSlice(0, c.first, c.second);
    const TTDim& d = slice.getShape().getDim(0);
    // The interleaved dim spans 2 tiles; a slice keeps min(2, depth) of them, e.g. depth 1 keeps 1
    // and depth 5 keeps 2.
    EXPECT_EQ(std::min(2, c.second), d.getExternalSize());
    // Only the full slice 0+8 has no unknown slots.
    EXPECT_EQ(c.second != 8, d.getAreUnusedSlotsUnknown());
    expectTensorNear(values.getSlice(0, c.first, c.second), decrypt(slice), 0,
                     "slice");
    EXPECT_LE(slice.assertIntegrity(1e-12), 1e-12);
  }
}

TEST_F(CTileTensorLayoutTest, SliceRefusals)
{
  const CTileTensor t = encrypt({TTDim(8, 4), TTDim(4, 4)}, sampleTensor({8, 4}));
  // Start 2 is not a multiple of tile size 4.
  EXPECT_THROW_MSG(t.getSlice(0, 2, 2), std::invalid_argument,
                   "getSlice: for a non-interleaved dimension, startIndex 2 "
                   "must be a multiple of the current dimension's tile size");
  // From 4, depth 5 would reach row 9 of 8.
  EXPECT_THROW_MSG(t.getSlice(0, 4, 5), std::invalid_argument,
                   "getSlice: Invalid sliceDepth 5 when startIndex is 4");
  EXPECT_THROW_MSG(t.getSlice(0, -4, 4), std::invalid_argument,
                   "getSlice: Invalid startIndex -4");
  EXPECT_THROW_MSG(t.getSlice(0, 0, 0), std::invalid_argument,
                   "Slice depth must be positive. Received: 0");
  EXPECT_THROW_MSG(t.getSlice(2, 0, 1), std::invalid_argument,
                   "Dimension 2 does not exist for this shape");
}

TEST_F(CTileTensorLayoutTest, CombineAlongDimConcatenatesInOrder)
{
  std::vector<CTileTensor> parts;
  std::vector<DoubleTensor> values;
  for (int k = 0; k < 3; ++k) {
    values.push_back(sampleTensor({4, 4}, 10 * k));
    parts.push_back(encrypt({TTDim(4, 4), TTDim(4, 4)}, values.back()));
  }
  // Three 4x4 parts joined along dim 0 give TTDim(12, 4), one tile each, with part k at rows 4k to
  // 4k + 3.
  const CTileTensor joined = CTileTensor::combineAlongDim(parts, 0);
  EXPECT_EQ(TTDim(12, 4), joined.getShape().getDim(0));
  EXPECT_EQ(3, joined.getNumUsedTiles());
  const DoubleTensor out = decrypt(joined);
  for (int k = 0; k < 3; ++k)
    expectTensorNear(values[k], out.getSlice(0, 4 * k, 4), 0, "part");
  EXPECT_LE(joined.assertIntegrity(1e-12), 1e-12);

  // The third argument, 2, encrypts this part at chain index 2, unlike parts[0], so the combine is
  // refused.
  const CTileTensor other = encrypt({TTDim(4, 4), TTDim(4, 4)}, values[0], 2);
  EXPECT_THROW_MSG(CTileTensor::combineAlongDim({parts[0], other}, 0),
                   std::invalid_argument,
                   "CTileTensors with different chain indexes are given. Can "
                   "not combine");
  // TTDim(3, 4) leaves unused slots in the combined dim, which is refused even for equal shapes.
  const CTileTensor partial = encrypt({TTDim(3, 4), TTDim(4, 4)}, sampleTensor({3, 4}));
  EXPECT_THROW_MSG(CTileTensor::combineAlongDim({partial, partial}, 0),
                   std::invalid_argument,
                   "Combining along a dimension with unused slots is not "
                   "supported");
  EXPECT_THROW_MSG(CTileTensor::combineAlongDim({parts[0], partial}, 0),
                   std::invalid_argument,
                   "CTileTensors with different shapes are given. Can not "
                   "combine");
  EXPECT_THROW_MSG(CTileTensor::combineAlongDim({}, 0), std::invalid_argument,
                   "Empty vector is given. Can not combine.");
}

TEST_F(CTileTensorLayoutTest, CombineStacksAThreeLevelGrid)
{
  std::vector<std::vector<std::vector<CTileTensor>>> grid(2);
  for (int i = 0; i < 2; ++i) {
    grid[i].resize(1);
    for (int k = 0; k < 3; ++k)
      grid[i][0].push_back(
          encrypt({TTDim(4, 4)}, sampleTensor({4}, 10 * i + 100 * k)));
  }
  // A 2 x 1 x 3 grid of length-4 tensors becomes the shape (2, 1, 3, 4), with the grid levels as
  // tile-size-1 dims; element e of grid[i][0][k] lands at (i, 0, k, e).
  const CTileTensor stacked = CTileTensor::combine(grid);
  const TTShape expected =
      shapeOf({TTDim(2, 1), TTDim(1, 1), TTDim(3, 1), TTDim(4, 4)});
  EXPECT_EQ(expected, stacked.getShape());
  const DoubleTensor out = decrypt(stacked);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k)
      for (int e = 0; e < 4; ++e)
        EXPECT_EQ(sampleTensor({4}, 10 * i + 100 * k).at(e), out.at(i, 0, k, e));
  EXPECT_LE(stacked.assertIntegrity(1e-12), 1e-12);

  // grid[1][0] now holds 2 tensors against 3 in grid[0][0].
  grid[1][0].pop_back();
  EXPECT_THROW_MSG(CTileTensor::combine(grid), std::invalid_argument,
                   "The given vector does not represent a 3D tensor: "
                   "cts[1][0].size() = 2, while cts[0][0].size() = 3");
  // With grid[1] now 2 long against 1, the message reports that middle-level mismatch, not the
  // still short grid[1][0].
  grid[1].push_back(grid[0][0]);
  EXPECT_THROW_MSG(CTileTensor::combine(grid), std::invalid_argument,
                   "The given vector does not represent a 3D tensor: "
                   "cts[1].size() = 2, while cts[0].size() = 1");
}

TEST_F(CTileTensorLayoutTest, ResizeOriginalDim)
{
  const DoubleTensor values = sampleTensor({5, 4});
  const CTileTensor source = encrypt({TTDim(5, 4), TTDim(4, 4)}, values);

  CTileTensor shrunk = source;
  // Shrinking 5 to 3 fits in one tile of 4.
  shrunk.resizeOriginalDim(0, 3);
  EXPECT_EQ(TTDim(3, 4, 1, true), shrunk.getShape().getDim(0));
  EXPECT_EQ(1, shrunk.getNumUsedTiles());
  expectTensorNear(values.getSlice(0, 0, 3), decrypt(shrunk), 0, "shrunk");
  EXPECT_LE(shrunk.assertIntegrity(1e-12), 1e-12);

  CTileTensor grown = source;
  // Growing to 9 in tiles of 4 needs 3 tiles; rows 5-8 decrypt as 0 and the chain index is kept.
  grown.resizeOriginalDim(0, 9);
  EXPECT_EQ(TTDim(9, 4), grown.getShape().getDim(0));
  EXPECT_EQ(3, grown.getNumUsedTiles());
  EXPECT_EQ(source.getChainIndex(), grown.getChainIndex());
  const DoubleTensor out = decrypt(grown);
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(r < 5 ? values.at(r, c) : 0.0, out.at(r, c)) << r << "," << c;
  EXPECT_LE(grown.assertIntegrity(1e-12), 1e-12);

  CTileTensor same = source;
  same.resizeOriginalDim(0, 5);
  EXPECT_EQ(source.getShape(), same.getShape());
  // A size of 0 is refused.
  EXPECT_THROW_MSG(same.resizeOriginalDim(0, 0), std::runtime_error,
                   "Size cannot be non-positive when resizing.");
}

TEST_F(CTileTensorLayoutTest, GrowingOverUnknownSlotsNeedsThemClearedFirst)
{
  // 5 -> 3 leaves the cut-off elements 3 and 4 in the unused slots; a sum
  // over a dim leaves partial sums there.
  const DoubleTensor values = sampleTensor({5, 4});
  CTileTensor cut = encrypt({TTDim(5, 4), TTDim(4, 4)}, values);
  cut.resizeOriginalDim(0, 3);
  CTileTensor summed = encrypt({TTDim(4, 4), TTDim(4, 4)}, sampleTensor({4, 4}));
  summed.sumOverDim(1);
  ASSERT_TRUE(summed.getShape().getDim(1).getAreUnusedSlotsUnknown());
  // Each entry gives the tensor, the dim to grow, its current size and the target size.
  for (auto [t, dim, from, to] : {std::tuple{&cut, 0, 3, 6},
                                  std::tuple{&summed, 1, 1, 3}}) {
    const TTShape before = t->getShape();
    EXPECT_THROW_MSG(t->resizeOriginalDim(dim, to), std::invalid_argument,
                     "resizeOriginalDim cannot grow dimension " +
                         std::to_string(dim) + " from " + std::to_string(from) +
                         " to " + std::to_string(to) +
                         ": its unused slots hold unknown values, which would "
                         "become elements. Clear the unknowns first "
                         "(clearUnknowns).");
    EXPECT_EQ(before, t->getShape());
    // Once clearUnknowns has run, the same growth is accepted.
    t->clearUnknowns();
    t->resizeOriginalDim(dim, to);
    EXPECT_LE(t->assertIntegrity(1e-12), 1e-12);
  }
  const DoubleTensor grown = decrypt(cut);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(r < 3 ? values.at(r, c) : 0.0, grown.at(r, c)) << r << "," << c;
  // Columns 1 and 2 grew over the cleared slots and decrypt as 0.
  const DoubleTensor sums = decrypt(summed);
  for (int r = 0; r < 4; ++r)
    for (int c = 1; c < 3; ++c)
      EXPECT_EQ(0.0, sums.at(r, c)) << r << "," << c;
}

TEST_F(CTileTensorLayoutTest, RefusedResizeLeavesTheShape)
{
  CTileTensor t = encrypt({TTDim(6, 4), TTDim(4, 4)}, sampleTensor({6, 4}));
  // Dim 0 is 6 in tiles of 4, so the second tile has 2 unused slots, now marked unknown.
  t.setDimUnknown(0);
  const TTShape before = t.getShape();
  // Growing to a multiple of the tile size would leave unknown values in
  // elements that become valid.
  EXPECT_THROW(t.resizeOriginalDim(0, 8), std::invalid_argument);
  EXPECT_EQ(before, t.getShape());
  EXPECT_LE(t.assertIntegrity(1e-12), 1e-12);
  // Shrinking to 4 is accepted and drops the second tile.
  t.resizeOriginalDim(0, 4);
  EXPECT_EQ(TTDim(4, 4), t.getShape().getDim(0));
  EXPECT_EQ(1, t.getNumUsedTiles());
  CTileTensor interleaved =
      encrypt({TTDim(8, 4, 1, false, true), TTDim(4, 4)}, sampleTensor({8, 4}));
  // Resizing an interleaved dim is refused.
  EXPECT_THROW_MSG(
      interleaved.resizeOriginalDim(0, 4), std::invalid_argument,
      "Operation resizeOriginalDim is not applicable to interleaved tiling");
}

} // namespace
} // namespace vantelis
