// Compression and decompression of encrypted tile tensors that keep a
// dimension mapping valid, and their building blocks, on the mockup.
#include "math/TTRemapOps.h"
#include "math/TensorDimensionMapping.h"
#include "tests/math/TTRemapOpsTestFixture.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gmock/gmock.h>

#include <memory>

namespace vantelis {
namespace {

using TDM = TensorDimensionMapping;
using testutil::messageOf;
using tttest::decryptTensor;
using tttest::encryptTensor;
using tttest::expectTensorNear;
using tttest::sampleTensor;
using tttest::shapeOf;

class TTRemapOpsValidShapeTest : public tttest::RemapFixture
{
protected:
  // Hides the base fixture's encrypt so every tensor here uses 64 slots, which every tile layout
  // below fills exactly, e.g. 4 x 8 x 2, 4 x 16 and 8 x 8.
  static CTileTensor encrypt(const std::vector<TTDim>& dims, const DoubleTensor& v)
  {
    return RemapFixture::encrypt(dims, v, 64);
  }
};

TEST_F(TTRemapOpsValidShapeTest, VacantDimIsTakenOrMadeBySplitting)
{
  // Dim 0 spans 4 tiles; dim 1 has original size 1 and tile size 8.
  CTileTensor ctt = encrypt({TTDim(16, 4), TTDim(1, 8), TTDim(3, 2)}, sampleTensor({16, 1, 3}));
  TDM mapping = TDM::createTrivial(3);
  const TTShape before = ctt.getShape();
  // Dim 1 already has original size 1, so it is returned as the vacant dim, and the shape and the
  // mapping stay as they were.
  EXPECT_EQ(1, TTRemapOps::findVacantDim(ctt, 0, mapping));
  EXPECT_EQ(before, ctt.getShape());
  EXPECT_EQ(TDM::createTrivial(3), mapping);

  // The only room is in a dim of original size 3 and tile size 16.
  CTileTensor other = encrypt({TTDim(16, 4), TTDim(3, 16)}, sampleTensor({16, 3}));
  // There is no dim of size 1, so dim 1's tile of 16 is split into 4 x 4. This gives a new dim 1
  // of original size 1, and the 3 values move to dim 2. The mapping then sends original dim 1 to
  // packed dim 2.
  TDM otherMapping = TDM::createTrivial(2);
  EXPECT_EQ(1, TTRemapOps::findVacantDim(other, 0, otherMapping));
  ASSERT_EQ(3, other.getShape().getNumDims());
  EXPECT_EQ(std::vector<int>({4, 4, 4}), other.getShape().getTileSizes());
  EXPECT_EQ(std::vector<int>({16, 1, 3}), other.getShape().getOriginalSizes(false));
  EXPECT_EQ(TDM::createOriginalToPackedGeneral({{0}, {2}}, 3), otherMapping);
  expectTensorNear(sampleTensor({16, 1, 3}), open(other), 1e-9, "split is metadata only");
}

TEST_F(TTRemapOpsValidShapeTest, ExcessTilesMoveIntoAnotherDimAndBack)
{
  const DoubleTensor values = sampleTensor({16, 1, 4});
  CTileTensor ctt = encrypt({TTDim(16, 4), TTDim(1, 2), TTDim(4, 8)}, values);
  // Dim 0's 16 elements in 4 tiles become 4 elements in one tile, and its tile count of 4 becomes
  // dim 1's original size. With tile size 2, dim 1 needs 2 tiles, so used tiles drop from 4 to 2.
  TTRemapOps::splitDimensionExcessLogical(ctt, 0, 1);
  EXPECT_EQ(std::vector<int>({4, 4, 4}), ctt.getShape().getOriginalSizes(false));
  EXPECT_EQ(std::vector<int>({1, 2, 1}), ctt.getShape().getExternalSizes());
  // Element (x0, x1) holds the old element with dim-0 index x1 * 4 + x0.
  const DoubleTensor split = open(ctt);
  // Trace: x0 = 1, x1 = 2 reads old dim-0 index 9. The stride 16 of z holds in both the 16x1x4 and
  // the 4x4x4 layouts.
  for (int x0 = 0; x0 < 4; ++x0)
    for (int x1 = 0; x1 < 4; ++x1)
      for (int z = 0; z < 4; ++z)
        EXPECT_EQ(values.at(x1 * 4 + x0 + 16 * z), split.at(x0 + 4 * x1 + 16 * z));
  // Merging dim 1 back restores sizes 16 and 1, but dim 1's other slots held moved elements, so
  // they stay marked unknown.
  TTRemapOps::mergeLogicalDimensions(ctt, 1, 0);
  EXPECT_EQ(std::vector<int>({16, 1, 4}), ctt.getShape().getOriginalSizes(false));
  EXPECT_TRUE(ctt.getShape().getDim(1).getAreUnusedSlotsUnknown());
  expectTensorNear(values, open(ctt), 1e-9, "merged back");

  // Dim 0 already fits in one tile (4 of 4), so there is no excess to move and the shape is
  // unchanged.
  CTileTensor small = encrypt({TTDim(4, 4), TTDim(2, 2), TTDim(4, 8)}, sampleTensor({4, 2, 4}));
  const TTShape smallShape = small.getShape();
  TTRemapOps::splitDimensionExcessLogical(small, 0, 1);
  EXPECT_EQ(smallShape, small.getShape()) << "nothing to move";
}

TEST_F(TTRemapOpsValidShapeTest, CompressionKeepsTheMappingValidAndDecompresses)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes;
  };
  // The cases' names say which way room for compression is found. The last case already needs only
  // one tile.
  const std::vector<Case> cases = {
      {"vacant dim present", {TTDim(32, 4), TTDim(1, 8), TTDim(2, 2)}, {32, 1, 2}},
      {"split needed", {TTDim(16, 4), TTDim(3, 16)}, {16, 3}},
      {"duplicated dim freed", {TTDim(32, 4), TTDim(1, 16, 16)}, {32, 1}},
      {"one tile", {TTDim(3, 4), TTDim(5, 16)}, {3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor src = encrypt(c.dims, values);
    const TDM original = TDM::createTrivial(static_cast<int>(c.sizes.size()));
    TDM mapping = original;
    // Compression may rewrite the mapping. The checks below require it to stay valid for the new
    // shape: same order, compatible with it, and mapping back to the original sizes.
    CTileTensor compressed = TTRemapOps::getCompressWithValidShape(src, mapping);
    EXPECT_LE(compressed.getNumUsedTiles(), src.getNumUsedTiles());
    EXPECT_EQ(compressed.getShape().getNumDims(), mapping.getOrder());
    mapping.validateCompatible(compressed.getShape());
    EXPECT_EQ(std::vector<int>(c.sizes),
              mapping.computeOriginalShape(compressed.getShape()));
    // The expected content is the original values rearranged into the packed layout by the updated
    // mapping.
    DoubleTensor packed = values;
    mapping.convertTensorFromOrigToPacked(packed, compressed.getShape());
    expectTensorNear(packed, open(compressed), 1e-9, "compressed content");

    // The source shape and the untouched trivial mapping are the targets, so the result must match
    // the source sizes and values.
    TTRemapOps::decompressWithValidShapeInPlace(compressed, mapping, src.getShape(),
                                                original);
    EXPECT_EQ(src.getShape().getOriginalSizes(false),
              compressed.getShape().getOriginalSizes(false));
    expectTensorNear(values, open(compressed), 1e-9, "decompressed");
  }
}

TEST_F(TTRemapOpsValidShapeTest, CompressedMappingIsGeneralAndRemapsBack)
{
  // The folded-in dim makes an original dim span two packed dims, so the
  // mapping is general, as rebuilding it from its lists says; remapping to
  // the trivial mapping gives the values back.
  const DoubleTensor values = sampleTensor({16, 3});
  const CTileTensor src = encrypt({TTDim(16, 4), TTDim(3, 16)}, values);
  TDM mapping = TDM::createTrivial(2);
  const CTileTensor compressed = TTRemapOps::getCompressWithValidShape(src, mapping);
  ASSERT_GT(mapping.origToPackedDims(0).size(), 1u);
  EXPECT_TRUE(mapping.isGeneral());
  TDM rebuilt = mapping;
  rebuilt.computeInverseMap();
  EXPECT_EQ(rebuilt, mapping);
  // Remaps from the compressed mapping to the trivial one, with the source shape as the target
  // layout.
  const CTileTensor back = TTRemapOps::getModifyMappingAndShape(
      compressed, mapping, TDM::createTrivial(2), src.getShape(), false, 1.0, false);
  EXPECT_EQ(src.getShape().getOriginalSizes(false), back.getShape().getOriginalSizes(false));
  expectTensorNear(values, open(back), 1e-9, "remapped");
}

TEST_F(TTRemapOpsValidShapeTest, DecompressionRefusesUnreachableLayouts)
{
  // The current 8 x 8 tiles cannot be regrouped into the target's 4 x 16 tiles, so decompression
  // throws instead of producing a layout.
  CTileTensor ctt = encrypt({TTDim(4, 8), TTDim(3, 8)}, sampleTensor({4, 3}));
  const TDM trivial = TDM::createTrivial(2);
  EXPECT_EQ("TTRO1193: A current dimension is split between 2 target dimensions.",
            messageOf([&] {
              TTRemapOps::decompressWithValidShapeInPlace(
                  ctt, trivial, shapeOf({TTDim(4, 4), TTDim(3, 16)}), trivial);
            }));
}

TEST_F(TTRemapOpsValidShapeTest, SplittingADimIsMetadataOnly)
{
  const DoubleTensor values = sampleTensor({12, 2});
  CTileTensor ctt = encrypt({TTDim(12, 8), TTDim(2, 8)}, values);
  // The 12 elements in a tile of 8 become logical sizes {3, 4} with tiles {2, 4}. The tile product
  // 2*4 = 8 keeps the slot count, and 3*4 = 12 keeps the element count.
  TTRemapOps::splitDimensionTile(ctt, 0, {3, 4}, {2, 4});
  EXPECT_EQ(std::vector<int>({3, 4, 2}), ctt.getShape().getOriginalSizes(false));
  EXPECT_EQ(std::vector<int>({2, 4, 8}), ctt.getShape().getTileSizes());
  DoubleTensor expected = values;
  // The expected values come from reshaping to 4 x 3 x 2 and swapping the first two dims, which
  // gives the 3 x 4 x 2 order the split produces.
  expected.reshape({4, 3, 2}, false, true);
  expected.reorderDims({1, 0, 2});
  expectTensorNear(expected, open(ctt), 1e-9, "split");

  CTileTensor other = encrypt({TTDim(12, 8), TTDim(2, 8)}, values);
  // Dims after the first need tile size equal to logical size, and here the second has 3 against
  // tile 4.
  EXPECT_EQ("New tile shape must equal new logical shape for all but first dimension",
            messageOf([&] { TTRemapOps::splitDimensionTile(other, 0, {4, 3}, {2, 4}); }));
  // The tiles equal the logical sizes here, but 2*4 = 8 cannot hold the 12 elements.
  EXPECT_EQ("Cannot split this dimension to logical sizes [2,4]",
            messageOf([&] { TTRemapOps::splitDimensionTile(other, 0, {2, 4}, {2, 4}); }));
  // A split into a single size breaks the assertion inside splitDimensionTile rather than throwing
  // a message.
  EXPECT_TRUE(testutil::failsAssertion(
      [&] { TTRemapOps::splitDimensionTile(other, 0, {12}, {8}); }, "math/TTRemapOps",
      "splitDimensionTile", "newTileShape.size() > 1"));
}

} // namespace
} // namespace vantelis
