// Sums, duplication and products along dimensions of encrypted tile tensors,
// on the mockup and on CKKS, against plain references.
#include "hebase/utils/PrintUtils.h"
#include "math/CTileTensor.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

namespace vantelis {
namespace {

using tttest::expectDecrypts;
using tttest::Layout;
using tttest::sampleTensor;
using tttest::shapeOf;

// The helper takes a whole Layout, so a test names its case once and reuses layout.sizes for the
// sample values.
class CTileTensorReductionsTest : public tttest::AlgebraBackendTest
{
protected:
  CTileTensor encrypt(const Layout& layout, const DoubleTensor& values) const
  {
    return tttest::encryptTensor(he(), shapeOf(layout.dims), values);
  }
};

/// Layouts of 16 slots: one tile, several tiles along a dim with basic or
/// interleaved tiling, and three dims.
std::vector<Layout> reductionLayouts()
{
  // The tile sizes multiply to 16 in every layout: 4×4, 2×8, or 2×2×4. 10 over tile size 4 needs 3
  // tiles, and 13 over tile size 8 needs 2.
  return {
      {"4x3 in one 4x4 tile", {TTDim(4, 4), TTDim(3, 4)}, {4, 3}},
      {"dim 0 over 3 tiles", {TTDim(10, 4), TTDim(3, 4)}, {10, 3}},
      {"dim 0 interleaved over 3 tiles",
       {TTDim(10, 4, 1, false, true), TTDim(3, 4)},
       {10, 3}},
      {"dim 1 over 2 tiles", {TTDim(2, 2), TTDim(13, 8)}, {2, 13}},
      {"3d", {TTDim(3, 2), TTDim(5, 2), TTDim(3, 4)}, {3, 5, 3}},
  };
}

TEST_P(CTileTensorReductionsTest, SumOverEachDimAndOverAllDims)
{
  for (const Layout& layout : reductionLayouts()) {
    const DoubleTensor values = sampleTensor(layout.sizes);
    // Each single dim is summed on its own, and then all dims together. For the 3d layout this
    // gives {0}, {1}, {2} and {0,1,2}.
    std::vector<std::vector<int>> dimLists;
    std::vector<int> all;
    for (int d = 0; d < static_cast<int>(layout.sizes.size()); ++d) {
      dimLists.push_back({d});
      all.push_back(d);
    }
    dimLists.push_back(all);
    for (const std::vector<int>& dims : dimLists) {
      const std::string what =
          layout.name + ", dims " + PrintUtils::toString(dims, false, true);
      SCOPED_TRACE(what);
      CTileTensor c = encrypt(layout, values);
      c.sumOverDim(dims);
      expectDecrypts(he(), c, tttest::sumReference(values, dims), eps(), what);
      // The external size is the number of tiles along the dim. Summing adds those tiles into one.
      for (int d : dims)
        EXPECT_EQ(1, c.getShape().getDim(d).getExternalSize());
    }
  }
}

TEST_P(CTileTensorReductionsTest, SumsOfTheFourByThreeMatrixDeclareTheirSlots)
{
  // Dim 0 fills its 4 slots, but dim 1 uses 3 of 4. That is why the two sums mark their dims
  // differently.
  const Layout layout = reductionLayouts().front();
  const DoubleTensor values = sampleTensor(layout.sizes);

  CTileTensor rows = encrypt(layout, values);
  rows.sumOverDim(1);
  EXPECT_EQ(1, rows.getShape().getDim(1).getOriginalSize());
  EXPECT_TRUE(rows.getShape().getDim(1).getAreUnusedSlotsUnknown());
  EXPECT_FALSE(rows.getShape().getDim(1).isFullyDuplicated());

  CTileTensor columns = encrypt(layout, values);
  columns.sumOverDim(0);
  EXPECT_TRUE(columns.getShape().getDim(0).isFullyDuplicated());
  EXPECT_FALSE(columns.getShape().getDim(0).getAreUnusedSlotsUnknown());

  // Dim 0 first: fully duplicated, it makes dim 1 rotatable, so every slot
  // ends holding the total.
  CTileTensor total = encrypt(layout, values);
  total.sumOverDim({1, 0});
  EXPECT_TRUE(total.getShape().getDim(0).isFullyDuplicated());
  EXPECT_TRUE(total.getShape().getDim(1).isFullyDuplicated());
  expectDecrypts(he(), total, tttest::sumReference(values, {0, 1}), eps(),
                 "total");
}

TEST_P(CTileTensorReductionsTest, SumOverTilesOnlyAddsTheTilesAlongTheDim)
{
  // Dim 0 holds 10 elements over tile size 4, which is 3 tiles.
  const Layout layout = reductionLayouts()[1];
  const DoubleTensor values = sampleTensor(layout.sizes);
  CTileTensor c = encrypt(layout, values);
  c.sumTilesOverDim(0);
  // Only the tiles are added, with no rotation inside a tile. So dim 0 keeps its tile size, 4, as
  // its original size.
  EXPECT_EQ(4, c.getShape().getDim(0).getOriginalSize());
  EXPECT_EQ(1, c.getNumUsedTiles());
  // Position p of dim 0 now holds the elements p, p + 4 and p + 8.
  DoubleTensor expected({4, 3});
  for (int p = 0; p < 4; ++p)
    for (int j = 0; j < 3; ++j)
      expected.at(p, j) = values.at(p, j) + values.at(p + 4, j) +
                          (p + 8 < 10 ? values.at(p + 8, j) : 0);
  expectDecrypts(he(), c, expected, eps(), "tiles summed");

  CTileTensor oneTile = encrypt(reductionLayouts().front(),
                                sampleTensor(reductionLayouts().front().sizes));
  const TTShape before = oneTile.getShape();
  // A single tile has no second tile along either dim to add, so the shape must not change at all.
  oneTile.sumTilesOverDim({0, 1});
  EXPECT_EQ(before, oneTile.getShape());
}

TEST_P(CTileTensorReductionsTest, DuplicationCopiesTheValueOverTheDim)
{
  // Each case has size 1 on the duplicated dim, with a tile size above 1. In the third case, 20
  // over tile size 8 spreads dim 1 over 3 tiles.
  const std::vector<std::pair<Layout, int>> cases = {
      {{"behind a dim that is not duplicated", {TTDim(4, 4), TTDim(1, 4)}, {4, 1}},
       1},
      {{"first dim", {TTDim(1, 4), TTDim(3, 4)}, {1, 3}}, 0},
      {{"first dim over 3 tiles of dim 1", {TTDim(1, 2), TTDim(20, 8)}, {1, 20}},
       0},
      {{"3d middle", {TTDim(3, 2), TTDim(1, 4), TTDim(2, 2)}, {3, 1, 2}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.name);
    const DoubleTensor values = sampleTensor(c.first.sizes);
    CTileTensor t = encrypt(c.first, values);
    t.duplicateOverDim(c.second);
    EXPECT_TRUE(t.getShape().getDim(c.second).isFullyDuplicated());
    // The integrity check reads every duplicate copy.
    expectDecrypts(he(), t, values, eps(), c.first.name);
  }
}

TEST_P(CTileTensorReductionsTest, ProductOverEachDim)
{
  const std::vector<std::pair<Layout, int>> cases = {
      {{"4x3 one tile, dim 0", {TTDim(4, 4), TTDim(3, 4)}, {4, 3}}, 0},
      {{"4x3 one tile, dim 1", {TTDim(4, 4), TTDim(3, 4)}, {4, 3}}, 1},
      {{"3 of 8 slots, filled with ones", {TTDim(3, 8), TTDim(2, 2)}, {3, 2}},
       0},
      {{"4 of 8 slots", {TTDim(4, 8), TTDim(2, 2)}, {4, 2}}, 0},
      {{"5 tiles", {TTDim(20, 4), TTDim(2, 4)}, {20, 2}}, 0},
      {{"interleaved over 2 tiles",
        {TTDim(5, 4, 1, false, true), TTDim(3, 4)},
        {5, 3}},
       0},
      {{"dim 1 over 2 tiles", {TTDim(2, 2), TTDim(13, 8)}, {2, 13}}, 1},
      {{"3d middle", {TTDim(3, 2), TTDim(5, 2), TTDim(3, 4)}, {3, 5, 3}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.name);
    // Every case multiplies values from nearOneTensor. The dim is left with original size 1.
    const DoubleTensor values = tttest::nearOneTensor(c.first.sizes);
    CTileTensor t = encrypt(c.first, values);
    t.multiplyOverDim(c.second);
    EXPECT_EQ(1, t.getShape().getDim(c.second).getOriginalSize());
    expectDecrypts(he(), t, tttest::productReference(values, c.second), eps(),
                   c.first.name);
  }
}

TEST_P(CTileTensorReductionsTest, InTileProductDeclaresDuplicationOnlyWhenItFillsTheTile)
{
  // 3 of 8 positions are filled up to 8 with ones: the product covers the
  // whole tile and, dim 0 being rotatable, every position holds it.
  CTileTensor three =
      encrypt({"", {TTDim(3, 8), TTDim(2, 2)}, {3, 2}}, tttest::nearOneTensor({3, 2}));
  three.multiplyOverDim(0);
  EXPECT_TRUE(three.getShape().getDim(0).isFullyDuplicated());
  // 8 positions reduce in log2 8 = 3 rotate-and-multiply rounds, each using one level.
  EXPECT_EQ(he().getTopChainIndex() - 3, three.getChainIndex());

  // 4 positions need 2 products and do not fill the tile of 8.
  CTileTensor four =
      encrypt({"", {TTDim(4, 8), TTDim(2, 2)}, {4, 2}}, tttest::nearOneTensor({4, 2}));
  four.multiplyOverDim(0);
  EXPECT_TRUE(four.getShape().getDim(0).getAreUnusedSlotsUnknown());
  EXPECT_EQ(he().getTopChainIndex() - 2, four.getChainIndex());
}

TEST_P(CTileTensorReductionsTest, FiveTilesMultiplyInThreeRounds)
{
  const Layout layout{"", {TTDim(20, 4), TTDim(2, 4)}, {20, 2}};
  const DoubleTensor values = tttest::nearOneTensor(layout.sizes);
  CTileTensor t = encrypt(layout, values);
  // 20 elements over tile size 4 make 5 tiles along dim 0.
  ASSERT_EQ(5, t.getNumUsedTiles());
  t.multiplyTilesOverDim(0);
  // A tree (0,1)(2,3), (0,2), (0,4) is 3 products deep; a chain would be 4.
  EXPECT_EQ(he().getTopChainIndex() - 3, t.getChainIndex());
  EXPECT_EQ(1, t.getNumUsedTiles());
  DoubleTensor expected({4, 2});
  for (int p = 0; p < 4; ++p)
    for (int j = 0; j < 2; ++j) {
      double product = 1;
      // Position p multiplies the 5 elements p, p + 4, …, p + 16. For p = 0 these are elements 0,
      // 4, 8, 12 and 16.
      for (int k = p; k < 20; k += 4)
        product *= values.at(k, j);
      expected.at(p, j) = product;
    }
  expectDecrypts(he(), t, expected, eps(), "tiles multiplied");
  // The tiles are already combined into one, so the product inside the tile finishes the product
  // over the whole dim.
  t.multiplyInTilesOverDim(0);
  expectDecrypts(he(), t, tttest::productReference(values, 0), eps(),
                 "whole product");
}

TEST_P(CTileTensorReductionsTest, StandaloneProductOverInterleavedTilesKeepsItsShapeTruthful)
{
  // 5 elements interleaved over 2 tiles: position p of the product holds
  // elements 2p and 2p + 1. Position 3 multiplied only the ones of the fill;
  // it becomes an element holding 1 rather than a slot declared 0.
  const Layout layout{"", {TTDim(5, 4, 1, false, true), TTDim(3, 4)}, {5, 3}};
  const DoubleTensor values = tttest::nearOneTensor(layout.sizes);
  CTileTensor t = encrypt(layout, values);
  t.multiplyTilesOverDim(0);
  // The result keeps one tile's worth of positions: the tile size, 4.
  EXPECT_EQ(4, t.getShape().getDim(0).getOriginalSize());
  DoubleTensor expected({4, 3});
  for (int p = 0; p < 4; ++p)
    for (int j = 0; j < 3; ++j) {
      double product = 1;
      // For p = 2 only element 4 is multiplied, since element 5 is past the 5 elements. For p = 3
      // the loop does not run, and the product stays 1.
      for (int k = 2 * p; k < 2 * p + 2 && k < 5; ++k)
        product *= values.at(k, j);
      expected.at(p, j) = product;
    }
  expectDecrypts(he(), t, expected, eps(), "tiles multiplied");

  // The ones are harmless to the product inside the tile that follows.
  t.multiplyInTilesOverDim(0);
  expectDecrypts(he(), t, tttest::productReference(values, 0), eps(),
                 "whole product");
}

// As in the other suites, each test runs on the mockup and on SEAL.
INSTANTIATE_TEST_SUITE_P(Backends, CTileTensorReductionsTest, ::testing::Values("mockup", "seal"),
                         tttest::backendName);

} // namespace
} // namespace vantelis
