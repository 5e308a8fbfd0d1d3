// Layout changes of encrypted tile tensors by slot moves, each checked on the
// mockup against the same operation done on the plain tensor.
#include "math/TTRemapOps.h"
#include "math/TensorDimensionMapping.h"
#include "tests/math/TTRemapOpsTestFixture.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gmock/gmock.h>

#include <map>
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

// Helpers such as encrypt, open and he come from RemapFixture.
class TTRemapOpsTest : public tttest::RemapFixture
{
};

// Builds the plain result of concatenation: dimension dim grows by b's size, with a at offset 0
// and b right after it. For example, [5, 3] and [6, 3] on dimension 0 give [11, 3], with b
// starting at row 5.
DoubleTensor concatenated(const DoubleTensor& a, const DoubleTensor& b, int dim)
{
  std::vector<int> shape = a.getShape();
  shape[dim] += b.getShape()[dim];
  DoubleTensor res(shape);
  res.putSlice(dim, 0, a);
  res.putSlice(dim, a.getShape()[dim], b);
  return res;
}

TEST_F(TTRemapOpsTest, SliceAgreesWithPlainSlice)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes, starts, ends, sliced;
  };
  // starts and ends apply to the dimensions listed in sliced, with ends exclusive. With no listed
  // dimensions, the tensor must come back unchanged.
  const std::vector<Case> cases = {
      {"one dim", {TTDim(10, 4), TTDim(3, 4)}, {10, 3}, {2}, {7}, {0}},
      {"two dims", {TTDim(10, 4), TTDim(7, 4)}, {10, 7}, {1, 3}, {9, 7}, {0, 1}},
      {"interleaved", {TTDim(10, 4, 1, false, true), TTDim(3, 4)}, {10, 3}, {4}, {10}, {0}},
      {"unknown unused slots", {TTDim(10, 4, 1, true), TTDim(3, 4)}, {10, 3}, {3}, {5}, {0}},
      {"no dims", {TTDim(10, 4), TTDim(3, 4)}, {10, 3}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor src = encrypt(c.dims, values);
    const CTileTensor res = TTRemapOps::getSlice(src, c.starts, c.ends, c.sliced);
    const DoubleTensor expected =
        c.sliced.empty() ? values : values.getMultiDimSlice(c.starts, c.ends, c.sliced);
    expectTensorNear(expected, open(res), 1e-9, c.name);
    // The result never keeps unknown unused slots, including when the source dimension had them.
    EXPECT_FALSE(res.getShape().containsUnknownUnusedSlots());
  }
  const CTileTensor complexSrc =
      encrypt({TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}, sampleTensor({4, 8}));
  // A slice on a complex-packed source is refused with a message naming getSlice.
  EXPECT_THAT(messageOf([&] { TTRemapOps::getSlice(complexSrc, {0}, {2}, {1}); }),
              ::testing::HasSubstr("getSlice"));
}

TEST_F(TTRemapOpsTest, SliceOfSizeTenKeepsElementsTwoToSix)
{
  const DoubleTensor values = sampleTensor({10});
  const CTileTensor res =
      TTRemapOps::getSlice(encrypt({TTDim(10, 16)}, values), {2}, {7}, {0});
  // End 7 is exclusive, so 7 - 2 = 5 elements remain.
  EXPECT_EQ(5, res.getShape().getDim(0).getOriginalSize());
  const DoubleTensor got = open(res);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(values.at(2 + i), got.at(i));
}

TEST_F(TTRemapOpsTest, ReorderAgreesWithPlainReorder)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes, order;
    double factor;
  };
  const std::vector<Case> cases = {
      {"swap", {TTDim(6, 4), TTDim(5, 4)}, {6, 5}, {1, 0}, 1.0},
      {"swap scaled", {TTDim(6, 4), TTDim(5, 4)}, {6, 5}, {1, 0}, 2.5},
      {"rotate three", {TTDim(3, 2), TTDim(5, 4), TTDim(2, 2)}, {3, 5, 2}, {2, 0, 1}, 1.0},
      {"interleaved", {TTDim(6, 4, 1, false, true), TTDim(5, 4)}, {6, 5}, {1, 0}, 1.0},
      {"identity", {TTDim(6, 4), TTDim(5, 4)}, {6, 5}, {0, 1}, 1.0},
      {"identity scaled", {TTDim(6, 4), TTDim(5, 4)}, {6, 5}, {0, 1}, 3.0},
      {"move into size one", {TTDim(4, 4), TTDim(1, 4)}, {4, 1}, {1, 0}, 1.0},
      {"move into duplicated", {TTDim(4, 4), TTDim(1, 4, 4)}, {4, 1}, {1, 0}, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor res =
        TTRemapOps::getReorderDims(encrypt(c.dims, values), c.order, c.factor);
    // The expected value is the plain reorder with every element scaled by the factor, so identity
    // orders with a factor other than 1 must scale too.
    DoubleTensor expected = values;
    expected.reorderDims(c.order);
    for (int i = 0; i < expected.size(); ++i)
      expected.at(i) *= c.factor;
    expectTensorNear(expected, open(res), 1e-9, c.name);
  }
}

TEST_F(TTRemapOpsTest, SwapWithSizeOneDimTakesTheMovePath)
{
  const TTShape shape = shapeOf({TTDim(4, 4), TTDim(1, 4)});
  // The -2 sentinels show that reorderFitsMoveDim writes the source and destination dimensions
  // when it returns true.
  int src = -2, dst = -2;
  // The size-one dimension lets order {1, 0} count as moving dimension 0 to position 1 while the
  // tiles stay 4 by 4.
  EXPECT_TRUE(TTRemapOps::reorderFitsMoveDim(shape, {1, 0}, TTShape({4, 4}), src, dst));
  EXPECT_EQ(0, src);
  EXPECT_EQ(1, dst);
  // A size-2 partner dimension, or target tiles of 2 by 8, rules the move path out.
  EXPECT_FALSE(TTRemapOps::reorderFitsMoveDim(shapeOf({TTDim(4, 4), TTDim(2, 4)}),
                                              {1, 0}, TTShape({4, 4}), src, dst));
  EXPECT_FALSE(TTRemapOps::reorderFitsMoveDim(shape, {1, 0}, TTShape({2, 8}), src, dst));
}

TEST_F(TTRemapOpsTest, ReorderRefusesOrdersMissingADimension)
{
  const CTileTensor src = encrypt({TTDim(6, 4), TTDim(5, 4)}, sampleTensor({6, 5}));
  // Too few entries, a repeated entry, an index past the last dimension and too many entries all
  // give the same message.
  for (const std::vector<int>& order :
       {std::vector<int>{0}, std::vector<int>{0, 0}, std::vector<int>{0, 2},
        std::vector<int>{1, 0, 2}})
    EXPECT_EQ("New order of dimensions must include all the dimensions of the tile tensor",
              messageOf([&] { TTRemapOps::getReorderDims(src, order); }));
}

TEST_F(TTRemapOpsTest, ReshapeAgreesWithPlainReshapeInBothOrders)
{
  struct Case
  {
    std::vector<int> newShape;
    bool firstDimFastest;
  };
  const DoubleTensor values = sampleTensor({4, 6});
  const CTileTensor src = encrypt({TTDim(4, 4), TTDim(6, 4)}, values);
  const TDM trivial = TDM::createTrivial(2);
  // firstDimFastest selects the element order of the reshape and is passed unchanged to the plain
  // reshape. {24, 1} puts every element in one dimension.
  for (const Case& c : {Case{{6, 4}, false}, Case{{3, 8}, false}, Case{{8, 3}, true},
                        Case{{24, 1}, false}}) {
    const CTileTensor res =
        TTRemapOps::getReshape(src, c.newShape, trivial, trivial, c.firstDimFastest);
    DoubleTensor expected = values;
    expected.reshape(c.newShape, false, c.firstDimFastest);
    expectTensorNear(expected, open(res), 1e-9, "reshape");
  }
  const CTileTensor complexSrc =
      encrypt({TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}, sampleTensor({4, 8}));
  EXPECT_EQ("Currently reshape is not supported for shapes with complex-packed dimensions",
            messageOf([&] {
              TTRemapOps::getReshape(complexSrc, {8, 4}, trivial, trivial, false);
            }));
}

TEST_F(TTRemapOpsTest, FlattenAgreesWithPlainFlatten)
{
  const DoubleTensor values = sampleTensor({2, 3, 4});
  const CTileTensor src = encrypt({TTDim(2, 2), TTDim(3, 2), TTDim(4, 4)}, values);
  const TDM current = TDM::createTrivial(3);
  const TDM target = TDM::createTrivial(2, 3);
  // Every axis from 0 up to the order 3 is accepted.
  for (int axis = 0; axis <= 3; ++axis) {
    SCOPED_TRACE(axis);
    const CTileTensor res = TTRemapOps::getFlatten(src, axis, current, target, false);
    DoubleTensor expected = values;
    expected.flatten(axis, false);
    DoubleTensor got = open(res);
    // changeOrder(2) gives the decrypted result the two-dimensional order of the plain flatten
    // before the comparison.
    got.changeOrder(2);
    expectTensorNear(expected, got, 1e-9, "flatten");
  }
  EXPECT_EQ("Illegal flatten axis -1, axis cannot be negative",
            messageOf([&] { TTRemapOps::getFlatten(src, -1, current, target, false); }));
  EXPECT_EQ("Illegal flatten axis 4, axis cannot be greater than the order of the "
            "original shape, defined by the mapping: " +
                current.toString(),
            messageOf([&] { TTRemapOps::getFlatten(src, 4, current, target, false); }));
}

TEST_F(TTRemapOpsTest, ModifyMappingAcrossASplitDimension)
{
  // Original [12, 3]: dim 0 spread over packed dims 0 (outer) and 2 (inner).
  const DoubleTensor values = sampleTensor({12, 3});
  // Original dimension 0 maps to packed dimensions 0 and 2 and original dimension 1 to packed
  // dimension 1, and 12 = 4 x 3 elements are split this way.
  const TDM split = TDM::createOriginalToPackedGeneral({{0, 2}, {1}}, 3);
  const CTileTensor src = encrypt({TTDim(4, 4), TTDim(3, 4), TTDim(3, 1)},
                                  [&] {
                                    DoubleTensor packed = values;
                                    split.convertTensorFromOrigToPacked(
                                        packed, TTShape({4, 4, 1}));
                                    return packed;
                                  }());
  const TDM trivial = TDM::createTrivial(2);
  // Target is the trivial two-dimensional mapping with tiles 4 by 4, so the split dimension is
  // merged back.
  const CTileTensor res = TTRemapOps::getModifyMappingAndShape(
      src, split, trivial, TTShape({4, 4}), false, 1.0, false);
  expectTensorNear(values, open(res), 1e-9, "unsplit");
}

TEST_F(TTRemapOpsTest, ModifyInterleavedDimsAgreesWithTheInput)
{
  const DoubleTensor values = sampleTensor({6, 5});
  const CTileTensor src = encrypt({TTDim(6, 4), TTDim(5, 4)}, values);
  // Entry 2 makes dimension 0 interleaved with external size 2, entry -1 leaves dimension 1
  // unchanged, and all values are scaled by 2.
  const CTileTensor res = TTRemapOps::getModifyInterleavedDims(src, {2, -1}, 2.0);
  EXPECT_TRUE(res.getShape().getDim(0).isInterleaved());
  DoubleTensor expected = values;
  for (int i = 0; i < expected.size(); ++i)
    expected.at(i) *= 2;
  expectTensorNear(expected, open(res), 1e-9, "interleaved");
  // With -1 for every dimension, the layout change keeps the values as they are.
  expectTensorNear(values, open(TTRemapOps::getModifyInterleavedDims(src, {-1, -1})),
                   1e-9, "unchanged");
  EXPECT_EQ("Interleaved external sizes info should be of the same order as the current shape",
            messageOf([&] { TTRemapOps::getModifyInterleavedDims(src, {2}); }));
}

TEST_F(TTRemapOpsTest, ConcatenationAgreesWithPlainConcatenation)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims1, dims2;
    std::vector<int> sizes1, sizes2;
    int dim;
  };
  const std::vector<Case> cases = {
      {"full last tile", {TTDim(8, 4), TTDim(3, 4)}, {TTDim(6, 4), TTDim(3, 4)}, {8, 3}, {6, 3}, 0},
      {"size 5 over tiles of 4", {TTDim(5, 4), TTDim(3, 4)}, {TTDim(6, 4), TTDim(3, 4)}, {5, 3}, {6, 3}, 0},
      {"second dim", {TTDim(3, 4), TTDim(5, 4)}, {TTDim(3, 4), TTDim(2, 4)}, {3, 5}, {3, 2}, 1},
      {"unknown unused slots", {TTDim(5, 4, 1, true), TTDim(3, 4)}, {TTDim(2, 4), TTDim(3, 4)}, {5, 3}, {2, 3}, 0},
      {"interleaved first only", {TTDim(5, 4, 1, false, true), TTDim(3, 4)}, {TTDim(6, 4), TTDim(3, 4)}, {5, 3}, {6, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor a = sampleTensor(c.sizes1);
    const DoubleTensor b = sampleTensor(c.sizes2, 100);
    const CTileTensor res =
        TTRemapOps::getConcatenate(encrypt(c.dims1, a), encrypt(c.dims2, b), c.dim);
    expectTensorNear(concatenated(a, b, c.dim), open(res), 1e-9, c.name);
    // The result's concatenation dimension is interleaved exactly when either input's dimension
    // was.
    EXPECT_EQ(c.dims1[c.dim].isInterleaved() || c.dims2[c.dim].isInterleaved(),
              res.getShape().getDim(c.dim).isInterleaved());
  }
}

TEST_F(TTRemapOpsTest, ConcatenationOfSizeFiveSharesOneTile)
{
  const DoubleTensor a = sampleTensor({5, 4});
  const DoubleTensor b = sampleTensor({3, 4}, 100);
  const CTileTensor c1 = encrypt({TTDim(5, 4), TTDim(4, 4)}, a);
  const CTileTensor c2 = encrypt({TTDim(3, 4), TTDim(4, 4)}, b);
  // a fills 5 rows over tiles of 4, so b's 3 rows fill the rest of a's second tile. The result has
  // 8 rows in 2 tiles and not 3.
  const CTileTensor res = TTRemapOps::getConcatenate(c1, c2, 0);
  EXPECT_EQ(8, res.getShape().getDim(0).getOriginalSize());
  EXPECT_EQ(2, res.getNumUsedTiles());
  EXPECT_FALSE(res.getShape().getDim(0).isInterleaved());
  expectTensorNear(concatenated(a, b, 0), open(res), 1e-9, "shared tile");
}

TEST_F(TTRemapOpsTest, ConcatenationShapeRulesInOrder)
{
  const TTShape base = shapeOf({TTDim(5, 4), TTDim(3, 4)});
  TTShape diag = base;
  diag.setDiagonalized(true);
  struct Case
  {
    std::string name;
    TTShape s1, s2;
    int dim;
    std::string message;
  };
  // Cases are checked in order, and each case breaks only its own rule, so the message shows which
  // check comes first. In the last case, dimension 1 is duplicated in one shape and not in the
  // other.
  const std::vector<Case> cases = {
      {"dims", base, shapeOf({TTDim(5, 16)}), 0,
       "Cannot concatenate, shapes have different number of dimensions"},
      {"missing dim", base, base, 2, "Cannot concatenate, dimension 2 does not exist in shape"},
      {"duplicated", shapeOf({TTDim(1, 4, 4), TTDim(3, 4)}), base, 0,
       "Cannot concatenate, concatenation dimension cannot be duplicated"},
      {"tile size", base, shapeOf({TTDim(5, 2), TTDim(3, 8)}), 0,
       "Cannot concatenate, shapes do not have the same tile size"},
      {"incompatible", base, shapeOf({TTDim(5, 4), TTDim(2, 4)}), 0,
       "Cannot concatenate, shapes are not compatible"},
      {"duplicated side only", shapeOf({TTDim(5, 4), TTDim(1, 4, 4)}),
       shapeOf({TTDim(5, 4), TTDim(3, 4)}), 0,
       "Cannot concatenate, dimension 1 is laid out differently in the two shapes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, messageOf([&] {
                TTRemapOps::validateConcatenateShapes(c.s1, c.s2, c.dim);
              })) << c.name;
}

TEST_F(TTRemapOpsTest, ComplexPackingOfADimensionRoundTrips)
{
  const DoubleTensor values = sampleTensor({12, 4});
  const CTileTensor src = encrypt({TTDim(12, 4), TTDim(4, 4)}, values);
  for (bool negate : {false, true}) {
    CTileTensor packed = src;
    // Dimension 0 spans three tiles of 4 rows, which compress into two.
    TTRemapOps::compressDimensionByComplexPacking(packed, 0, negate);
    EXPECT_EQ(2, packed.getNumUsedTiles()) << "three tiles pack into two";
    EXPECT_THAT(messageOf([&] {
                  TTRemapOps::compressDimensionByComplexPacking(packed, 1, false);
                }),
                ::testing::HasSubstr("already complex packed in dimension 0"));
    // After the round trip with negate set, rows 4 to 7, where (i / 4) % 2 is 1, come back
    // negated. For example, row 5 gives 5 / 4 = 1.
    TTRemapOps::uncompressComplexPackedDimension(packed, 0, true);
    DoubleTensor expected = values;
    if (negate)
      for (int i = 0; i < 12; ++i)
        if ((i / 4) % 2 == 1)
          for (int j = 0; j < 4; ++j)
            expected.at(i + 12 * j) *= -1;
    expectTensorNear(expected, open(packed), 1e-9, negate ? "negated" : "plain");
  }
}

TEST_F(TTRemapOpsTest, ComplexPackingOfTwoTensorsRoundTrips)
{
  const DoubleTensor a = sampleTensor({1, 8});
  const DoubleTensor b = sampleTensor({1, 8}, 50);
  const std::vector<TTDim> dims = {TTDim(1, 2), TTDim(8, 8)};
  CTileTensor c1 = encrypt(dims, a);
  const CTileTensor c2 = encrypt(dims, b);
  // c1's values become the real part and c2's the imaginary part of dimension 0, whose original
  // size becomes 2.
  TTRemapOps::concatenateUsingComplexPacking(c1, c2, 0);
  EXPECT_TRUE(c1.getShape().getDim(0).getIsComplexPacked());
  EXPECT_EQ(2, c1.getShape().getDim(0).getOriginalSize());
  CTileTensor imag(he());
  TTRemapOps::deconcatenateUsingComplexPacking(c1, imag, 0, true);
  expectTensorNear(a, open(c1), 1e-9, "real part");
  expectTensorNear(b, open(imag), 1e-9, "imaginary part");
}

TEST_F(TTRemapOpsTest, RefusedComplexConcatenationLeavesTheTensor)
{
  // A duplicated dim cannot grow to two elements: the refusal must come
  // before c1 takes c2's values.
  const DoubleTensor a = sampleTensor({1, 4});
  const std::vector<TTDim> dims = {TTDim(1, 4, 4), TTDim(4, 4)};
  CTileTensor c1 = encrypt(dims, a);
  const CTileTensor c2 = encrypt(dims, sampleTensor({1, 4}, 50));
  EXPECT_THROW(TTRemapOps::concatenateUsingComplexPacking(c1, c2, 0),
               std::invalid_argument);
  EXPECT_EQ(shapeOf(dims), c1.getShape());
  expectTensorNear(a, open(c1), 1e-9, "unchanged");
  // A plain dimension of size 2 is also refused for complex concatenation, and splitting a
  // dimension that is not complex packed is refused as well.
  CTileTensor other = encrypt({TTDim(2, 4), TTDim(4, 4)}, sampleTensor({2, 4}));
  EXPECT_THROW(TTRemapOps::concatenateUsingComplexPacking(other, other, 0),
               std::invalid_argument);
  CTileTensor out(he());
  EXPECT_THAT(messageOf([&] { TTRemapOps::deconcatenateUsingComplexPacking(other, out, 0, true); }),
              ::testing::HasSubstr("The given dimension is not complex packed"));
}

TEST_F(TTRemapOpsTest, CompressionPlanOfTheDocumentedShape)
{
  // 100 rows over tiles of 16 make 7 tiles, each using only 3 of 16 columns.
  const TTShape shape = shapeOf({TTDim(100, 16), TTDim(3, 16)});
  int tilesDim, slotsDim, factor;
  ASSERT_TRUE(TTRemapOps::getSingleIterationCompressDims(shape, tilesDim, slotsDim, factor));
  EXPECT_EQ(0, tilesDim);
  EXPECT_EQ(1, slotsDim);
  // floor(16 / 3) = 5 tiles can share one tile's columns, and dimension 0 is the one that gets
  // shorter.
  EXPECT_EQ(5, factor);
  TTShape compressed;
  PermutationList moves;
  ASSERT_TRUE(TTRemapOps::getMultiIterationsCompressInfo(shape, compressed, moves));
  // The 7 tiles group into ceil(7 / 5) = 2 tiles, giving 32 rows and 5 x 3 = 15 columns.
  EXPECT_EQ(std::vector<int>({32, 15}), compressed.getOriginalSizes(false));
  EXPECT_EQ(std::vector<int>({16, 16}), compressed.getTileSizes());
  // There is one move per element, 100 x 3, indexed i + 100 * j.
  EXPECT_EQ(300u, moves.size());
  // Element (16 * 3 + 2, 1): tile 3 goes to tile 0, shifted by 9 along dim 1.
  const auto& m = moves.at(50 + 100 * 1);
  EXPECT_EQ(FlatIndexDetails(0, 2 * 16 + 1 + 9), m.first);
  EXPECT_EQ(FlatIndexDetails(3, 2 * 16 + 1), m.second);
  EXPECT_FALSE(TTRemapOps::requiresCompress(compressed));
  EXPECT_FALSE(TTRemapOps::requiresCompress(shapeOf({TTDim(10, 16), TTDim(9, 16)})));
  // A single tile needs no compression. With 9 columns, floor(16 / 9) = 1 tile fits, so nothing
  // can be shared.
  EXPECT_FALSE(TTRemapOps::requiresCompress(shapeOf({TTDim(100, 16), TTDim(9, 16)})));
}

TEST_F(TTRemapOpsTest, CompressionRoundTripsAndNeverAddsTiles)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes;
  };
  const std::vector<Case> cases = {
      {"documented", {TTDim(100, 16), TTDim(3, 16)}, {100, 3}},
      {"several steps", {TTDim(40, 4), TTDim(1, 8), TTDim(1, 8)}, {40, 1, 1}},
      {"duplicated", {TTDim(40, 16), TTDim(1, 16, 16)}, {40, 1}},
      {"one tile", {TTDim(10, 16), TTDim(9, 16)}, {10, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor src = encrypt(c.dims, values, 256);
    const CTileTensor compressed = TTRemapOps::getCompress(src);
    // Compression may leave the tile count unchanged but never raises it. Uncompressing with the
    // original shape must restore the values.
    EXPECT_LE(compressed.getNumUsedTiles(), src.getNumUsedTiles());
    EXPECT_LE(compressed.assertIntegrity(1e-9), 1e-9);
    const CTileTensor back = TTRemapOps::getUncompress(compressed, src.getShape());
    expectTensorNear(values, open(back), 1e-9, c.name);
  }
}

TEST_F(TTRemapOpsTest, SecondLookupOfALayoutAddsNoCacheItem)
{
  const TTShape shape = shapeOf({TTDim(70, 16), TTDim(2, 16)});
  TTShape first, second;
  PermutationList movesA, movesB;
  ASSERT_TRUE(TTRemapOps::getCompressInfo(shape, first, movesA));
  // The first lookup may add a cache item. The recorded size is the baseline for the calls that
  // follow.
  const size_t size = TTRemapOps::getCompressionCacheSize();
  TTShape unknown = shape;
  unknown.getDim(1).setAreUnusedSlotsUnknown(true);
  // Unknown unused slots in dimension 1 do not lead to a separate cache item, and neither does a
  // repeated lookup. Both return the same layout and moves.
  ASSERT_TRUE(TTRemapOps::getCompressInfo(unknown, second, movesB));
  ASSERT_TRUE(TTRemapOps::getCompressInfo(shape, second, movesB));
  EXPECT_EQ(size, TTRemapOps::getCompressionCacheSize());
  EXPECT_EQ(first, second);
  EXPECT_EQ(movesA, movesB);
  TTShape none;
  PermutationList noMoves;
  // A shape that needs no compression returns false but is still cached on its first lookup, and
  // its second lookup adds nothing.
  EXPECT_FALSE(TTRemapOps::getCompressInfo(shapeOf({TTDim(3, 16), TTDim(3, 16)}), none, noMoves));
  EXPECT_EQ(size + 1, TTRemapOps::getCompressionCacheSize());
  EXPECT_FALSE(TTRemapOps::getCompressInfo(shapeOf({TTDim(3, 16), TTDim(3, 16)}), none, noMoves));
  EXPECT_EQ(size + 1, TTRemapOps::getCompressionCacheSize());
}

TEST_F(TTRemapOpsTest, UncompressRefusesATensorNotInTheCompressedLayout)
{
  const TTShape shape = shapeOf({TTDim(100, 16), TTDim(3, 16)});
  const CTileTensor src = encryptTensor(he(256), shape, sampleTensor({100, 3}));
  // getUncompress asserts that the tensor has the compressed shape's original sizes, and an
  // uncompressed [100, 3] tensor fails this assertion.
  EXPECT_TRUE(testutil::failsAssertion(
      [&] { TTRemapOps::getUncompress(src, shape); }, "math/TTRemapOps", "getUncompress",
      "shape.getOriginalSizes() == compressedShape.getOriginalSizes()"));
  const CTileTensor single = encryptTensor(he(256), shapeOf({TTDim(3, 16), TTDim(3, 16)}),
                                           sampleTensor({3, 3}));
  // When the layout needs no compression, getUncompress returns the values as they are.
  expectTensorNear(sampleTensor({3, 3}),
                   open(TTRemapOps::getUncompress(single, single.getShape())), 1e-9,
                   "nothing to uncompress");
}

} // namespace
} // namespace vantelis
