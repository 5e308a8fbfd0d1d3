// Editing dimension mappings, the shapes derived from them and the
// conversion of plain tensors between original and packed layouts.
#include "math/DoubleTensor.h"
#include "math/PlainShape.h"
#include "math/TTShape.h"
#include "math/TensorDimensionMapping.h"
#include "tests/TestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

using TDM = TensorDimensionMapping;
using testutil::failsAssertion;
using testutil::messageOf;

// Builds a general mapping in which l[o] lists the packed dims of original dim o, outer first,
// over a packed order of order.
TDM lists(const std::vector<std::vector<int>>& l, int order)
{
  return TDM::createOriginalToPackedGeneral(l, order);
}

TEST(TensorDimensionMappingOpsTest, EditorsMoveListsAndInverseEntries)
{
  TDM m = TDM::TENSOR_DIM_MAPPING_XB;
  // Inserting an unmapped packed dim at 0 shifts every packed index up by one. XB's {{2},{1}} over
  // 3 becomes {{3},{2}} over 4, and the inverse gains an empty entry at 0.
  m.addUnmappedDim(0);
  EXPECT_EQ(lists({{3}, {2}}, 4), m);
  EXPECT_EQ(std::vector<std::optional<int>>({std::nullopt, std::nullopt, 1, 0}),
            m.getPackedToOrigMapping());

  TDM merged = lists({{0}, {1, 2}}, 3);
  // Orig dim 1 keeps only packed dim 1. Packed dim 2 loses its origin while the packed order stays
  // 3.
  merged.removeMergedPackedDims(1, 1);
  EXPECT_EQ(lists({{0}, {1}}, 3), merged);
  EXPECT_EQ(std::optional<int>(), merged.packedToOrigDim(2));

  TDM removed = lists({{0}, {1}, {2}}, 3);
  // Removing orig dims 0 and 2 leaves old orig dim 1 as the only one, still on packed dim 1 of 3.
  removed.removeDimsFromOrig({0, 2});
  EXPECT_EQ(lists({{1}}, 3), removed);

  TDM added = lists({{0}, {}}, 2);
  added.addMapping(1, {1});
  EXPECT_EQ(lists({{0}, {1}}, 2), added);
  EXPECT_TRUE(failsAssertion([&] { added.addMapping(1, {1}); },
                             "math/TensorDimensionMapping", "addMapping",
                             "!isOrigDimMapped(origDim)"));
}

TEST(TensorDimensionMappingOpsTest, UnmappingNeedsASingleOrigin)
{
  TDM m = TDM::TENSOR_DIM_MAPPING_XB;
  EXPECT_EQ("Trying to unmap a dimension that has no origin",
            messageOf([&] { m.unmapPackedDim(0); }));
  m.unmapPackedDim(2);
  EXPECT_TRUE(m.origToPackedDims(0).empty());
  EXPECT_EQ(std::optional<int>(), m.packedToOrigDim(2));
  TDM split = lists({{0, 1}}, 2);
  // Packed dim 0 here comes from an orig dim spread over two packed dims.
  EXPECT_EQ("unmapping a dimension but it is not a trivial mapping",
            messageOf([&] { split.unmapPackedDim(0); }));
}

TEST(TensorDimensionMappingOpsTest, InsertingIntoADimMakesTheMappingGeneral)
{
  TDM before = TDM::TENSOR_DIM_MAPPING_XB;
  // Packed dim 0, which had no origin, goes in front of packed dim 2 in orig dim 0's list.
  before.insertDimBefore(2, 0);
  EXPECT_EQ(std::vector<int>({0, 2}), before.origToPackedDims(0));
  EXPECT_EQ(std::optional<int>(0), before.packedToOrigDim(0));
  EXPECT_TRUE(before.isGeneral());
  // A stale flag would report one packed dim for the split original dim.
  EXPECT_THROW(before.getOrigToPackedMapping(), std::runtime_error);
  EXPECT_THROW(before.computePackedDimsConvertingPermutation(TDM::TENSOR_DIM_MAPPING_XB),
               std::invalid_argument);
  // Recomputing the inverse changes nothing, so the insert already kept the inverse in step.
  TDM rebuilt = before;
  rebuilt.computeInverseMap();
  EXPECT_EQ(rebuilt, before);

  TDM after = TDM::createTrivial(1, 3);
  after.insertDimAfter(0, 2);
  EXPECT_EQ(std::vector<int>({0, 2}), after.origToPackedDims(0));
  EXPECT_TRUE(after.isGeneral());

  TDM m = TDM::TENSOR_DIM_MAPPING_XB;
  // The inserted packed dim 1 already belongs to orig dim 1.
  EXPECT_EQ("compressing a dimension into a non-empty dimension",
            messageOf([&] { m.insertDimAfter(2, 1); }));
  TDM two = TDM::createTrivial(1, 3);
  // The anchor packed dim 1 has no origin, so there is no list to extend.
  EXPECT_EQ("compressing an empty dimension",
            messageOf([&] { two.insertDimAfter(1, 2); }));
  EXPECT_EQ(TDM::createTrivial(1, 3), two);
}

TEST(TensorDimensionMappingOpsTest, SelectingReorderingAndSlicingOrigDims)
{
  TDM m = TDM::TENSOR_DIM_MAPPING_XB;
  // New orig dim 0 is old orig dim 1, on packed dim 1, and -1 adds an orig dim with no packed
  // dims.
  m.selectOriginalDims({1, -1});
  EXPECT_EQ(lists({{1}, {}}, 3), m);
  TDM twice = TDM::TENSOR_DIM_MAPPING_XB;
  EXPECT_EQ("Dimension 0 repeats twice in dimension list",
            messageOf([&] { twice.selectOriginalDims({0, 0}); }));
  TDM reordered = TDM::TENSOR_DIM_MAPPING_XB;
  reordered.reorderOriginalDims({1, 0});
  EXPECT_EQ(lists({{1}, {2}}, 3), reordered);
  EXPECT_TRUE(failsAssertion([&] { reordered.reorderOriginalDims({1}); },
                             "math/TensorDimensionMapping", "reorderOriginalDims",
                             "newOrder.size() == getOrigOrder()"));
  TDM sliced = TDM::TENSOR_DIM_MAPPING_XB;
  sliced.sliceOriginalDims(1, 1);
  EXPECT_EQ(0, sliced.getOrigOrder());
  EXPECT_TRUE(sliced.getMappedPackedDims().empty());
}

TEST(TensorDimensionMappingOpsTest, DefaultSplitSizesFillOuterDimsWithWholeTiles)
{
  const TDM split = lists({{3, 1}, {0}, {}}, 4);
  // Orig dim 0 (size 24) runs over packed 3, then packed 1. The outer packed 3 takes its whole
  // tile of 4, and the inner packed 1 takes the remaining 24/4 = 6. Orig 1 gives 2 to packed 0,
  // and unmapped packed 2 gets 1.
  EXPECT_EQ(std::vector<int>({2, 6, 1, 4}),
            split.defaultSplitSizes({24, 2, 1}, {2, 8, 1, 4}));
  const TDM batch = lists({{1}, {0}}, 2);
  // Size -1 marks a dynamic batch dim and passes unchanged to its packed dim 1.
  EXPECT_EQ(std::vector<int>({5, -1}), batch.defaultSplitSizes({-1, 5}, {4, 4}));
  EXPECT_EQ("Duplicate dynamic batch dim: 0 and 1",
            messageOf([&] { batch.defaultSplitSizes({-1, -1}, {4, 4}); }));
  // An outer dim must take whole tiles, and 10 is not a multiple of the tile size 4.
  EXPECT_TRUE(failsAssertion([] { lists({{0, 1}}, 2).defaultSplitSizes({10}, {4, 4}); },
                             "math/TensorDimensionMapping", "defaultSplitSizes",
                             "logSize % ts == 0"));
  EXPECT_EQ("Plain shape [24,2,3] mismatches tensor dimension mapping: " +
                split.toString() +
                ", unmapped original dimension 2 has a non-trivial size",
            messageOf([&] { split.defaultSplitSizes({24, 2, 3}, {2, 8, 1, 4}); }));
}

TEST(TensorDimensionMappingOpsTest, SimpleShapeDuplicatesUnmappedDimsWhenAsked)
{
  const TDM& xb = TDM::TENSOR_DIM_MAPPING_XB;
  const PlainShape plain({5, 3}, std::nullopt);
  const TTShape layout({4, 2, 8});
  const TTShape dup = xb.buildSimpleTtShape(plain, layout, true);
  // XB puts orig sizes 5 and 3 on packed dims 2 and 1. Unmapped packed dim 0 gets size 1 and is
  // fully duplicated.
  EXPECT_EQ(std::vector<int>({1, 3, 5}), dup.getOriginalSizes(false));
  EXPECT_TRUE(dup.getDim(0).isFullyDuplicated());
  const TTShape plainDims = xb.buildSimpleTtShape(plain, layout, false);
  EXPECT_EQ(1, plainDims.getDim(0).getNumDuplicated());
  EXPECT_EQ(std::vector<int>({4, 2, 8}), plainDims.getTileSizes());
  EXPECT_THROW(xb.buildSimpleTtShape(PlainShape({5}, std::nullopt), layout, true),
               std::runtime_error);
}

TEST(TensorDimensionMappingOpsTest, ConvertingPermutationPairsPackedDims)
{
  // The result is indexed by XB's packed dims. Entry 0 is -1 because that dim has no origin, and
  // entries 1 and 2 name the trivial mapping's packed dim holding the same orig dim.
  EXPECT_EQ(std::vector<int>({-1, 1, 0}),
            TDM::TENSOR_DIM_MAPPING_XB.computePackedDimsConvertingPermutation(
                TDM::createTrivial(2, 3)));
}

TEST(TensorDimensionMappingOpsTest, TensorsConvertToPackedAndBack)
{
  DoubleTensor t = tttest::sampleTensor({2, 3});
  const DoubleTensor original = t;
  TDM::TENSOR_DIM_MAPPING_XB.convertTensorFromOrigToPacked(t);
  ASSERT_EQ(std::vector<int>({1, 3, 2}), t.getShape());
  // Element (i,j) of the {2,3} tensor moves to packed index (0,j,i), which is flat j + 3i in shape
  // {1,3,2}.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_EQ(original.at(i + 2 * j), t.at(j + 3 * i));
  TDM::TENSOR_DIM_MAPPING_XB.convertTensorFromPackedToOrig(t);
  tttest::expectTensorNear(original, t, 0, "round trip");

  // A split dim: 12 elements over packed dims 0 (outer, one tile of 4) and
  // 2 (inner, the remaining 3).
  const TDM split = lists({{0, 2}}, 3);
  DoubleTensor s = tttest::sampleTensor({12});
  const DoubleTensor s0 = s;
  TTShape shape({4, 1, 4});
  split.convertTensorFromOrigToPacked(s, shape);
  ASSERT_EQ(std::vector<int>({4, 1, 3}), s.getShape());
  // Outer index a and inner index c hold element 3a + c.
  for (int a = 0; a < 4; ++a)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(s0.at(3 * a + c), s.at(a + 4 * c));
  split.convertTensorFromPackedToOrig(s);
  tttest::expectTensorNear(s0, s, 0, "split round trip");
  DoubleTensor g = s0;
  // A general mapping needs the form of the conversion that takes a TTShape.
  EXPECT_EQ("convertTensorFromOrigToPacked without ttshape not implemented for "
            "generalized",
            messageOf([&] { split.convertTensorFromOrigToPacked(g); }));
  DoubleTensor wrong = tttest::sampleTensor({2, 3, 4});
  EXPECT_THROW(TDM::TENSOR_DIM_MAPPING_XB.convertTensorFromOrigToPacked(wrong),
               std::runtime_error);
}

TEST(TensorDimensionMappingOpsTest, OriginalShapeFromPackedSizes)
{
  const TDM m = lists({{2, 0}, {}, {1}}, 3);
  // Orig 0 is packed 2 times packed 0, 3*4 = 12. Unmapped orig 1 gets size 1, and orig 2 is packed
  // 1, size 5.
  EXPECT_EQ(std::vector<int>({12, 1, 5}), m.computeOriginalShape(std::vector<int>{4, 5, 3}));
  TTShape shape = tttest::shapeOf({TTDim(4, 4), TTDim(5, 8), TTDim(3, 4)});
  EXPECT_EQ(std::vector<int>({12, 1, 5}), m.computeOriginalShape(shape));
  // Gives the packed sizes of orig dim 0 in list order: packed 2, then packed 0.
  EXPECT_EQ(std::vector<int>({3, 4}), m.extractOriginalSizes(shape, 0));
  const TDM withUnmapped = lists({{0}}, 2);
  // Unmapped packed dim 1 must have original size 1, and here it does not.
  EXPECT_TRUE(failsAssertion(
      [&] { withUnmapped.computeOriginalShape(tttest::shapeOf({TTDim(4, 4), TTDim(2, 4)})); },
      "math/TensorDimensionMapping", "validateCompatible",
      "ttShape.getDim(packedDim).getOriginalSize() == 1"));
}

TEST(TensorDimensionMappingOpsTest, LargestUnmappedTileKeepsTheEarlierOnTies)
{
  const TDM m = lists({{1}}, 4);
  // Unmapped packed dims 0, 2 and 3 have tiles 4, 8 and 8, and the tie goes to 2.
  EXPECT_EQ(2, m.getUnmappedPackedDimWithLargestTile(TTShape({4, 16, 8, 8})));
  EXPECT_EQ(0, m.getUnmappedPackedDimWithLargestTile(TTShape({8, 16, 8, 8})));
  // A shape of two dims cannot serve a mapping over four packed dims.
  EXPECT_THROW(m.getUnmappedPackedDimWithLargestTile(TTShape({8, 16})),
               std::runtime_error);
}

} // namespace
} // namespace vantelis
