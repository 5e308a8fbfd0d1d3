/*
 * Checks complex packing of tile tensors. A complex-packed dimension stores pairs of real values
 * as single complex values, the preprocessed shape shrinks that dimension, and unpack reverses the
 * pairing. Tests build shapes with complexShape or diagonalComplex and fill them from range, so
 * each value equals its flat index. They then compare packed values with the pairs they should
 * hold. Further tests cover refused layouts, which packed and duplicated dims are compatible under
 * each action type, and the per-dimension value checks.
 */
#include "math/TTComplexPackUtils.h"

#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "tests/math/TTShapeTestUtils.h"

#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::text;
using tttest::thrownMessage;

namespace {

// Sets original sizes without diagonalizing, then marks the chosen dim as complex-packed.
TTShape complexShape(std::initializer_list<int> tiles,
                     std::initializer_list<int> sizes, int complexDim)
{
  TTShape s(tiles);
  s.setOriginalSizes(sizes, false);
  s.getDim(complexDim).setIsComplexPacked(true);
  return s;
}

// Holds value i at flat index i, so each packed value shows where it came from.
DoubleTensor range(const std::vector<int>& shape)
{
  DoubleTensor t(shape);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = i;
  return t;
}

// A 2-D shape whose first dim is both complex-packed and diagonalized.
TTShape diagonalComplex(int t0, int t1, int rows, int cols)
{
  TTShape s({t0, t1});
  s.setOriginalSizes({rows, cols}, false);
  s.getDim(0).setIsComplexPacked(true);
  s.setDiagonalized(true);
  return s;
}

} // namespace

TEST(TTComplexPackUtils, PreprocessedShapes)
{
  // Ten values with tile 4 become six: four pairs a tile apart, plus two unpaired values, as the
  // next test traces.
  EXPECT_EQ(text(TTComplexPackUtils::createPreprocessedShapeForComplexPacking(
                complexShape({4}, {10}, 0))),
            "[6/4]");
  // Only the complex-packed dim shrinks; dim 0 keeps 3/2.
  EXPECT_EQ(text(TTComplexPackUtils::createPreprocessedShapeForComplexPacking(
                complexShape({2, 4}, {3, 10}, 1))),
            "[3/2, 6/4]");
  TTShape dup({4});
  dup.getDim(0).setIsComplexPacked(true);
  dup.getDim(0).duplicate();
  EXPECT_EQ(dup.getDim(0).getNumDuplicated(), 8);
  // (c) marks complex packing in the text. The preprocessed shape drops it but keeps the
  // duplication.
  EXPECT_EQ(text(dup), "[*(c)/4]");
  EXPECT_EQ(text(TTComplexPackUtils::createPreprocessedShapeForComplexPacking(dup)),
            "[*/4]");
}

TEST(TTComplexPackUtils, PreprocessingPairsElementsChunkApart)
{
  const TTShape shape = complexShape({4}, {10}, 0);
  TTShape pre;
  ComplexTensor packed;
  // pre and packed are outputs, filled by the call.
  TTComplexPackUtils::complexPackingPreprocessing(shape, range({10}), pre,
                                                  packed);
  EXPECT_EQ(text(pre), "[6/4]");
  const std::vector<std::complex<double>> expected = {
      {0, 4}, {1, 5}, {2, 6}, {3, 7}, {8, 0}, {9, 0}};
  ASSERT_EQ(packed.size(), 6);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(packed.at(i), expected[i]) << "packed index " << i;
  // Unpacking with the original shape restores all ten values in order.
  const DoubleTensor back = TTComplexPackUtils::unpack(packed, shape);
  ASSERT_EQ(back.getShape(), std::vector<int>{10});
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(back.at(i), i);
}

TEST(TTComplexPackUtils, RefusesLayoutsItCannotPack)
{
  TTShape none({4});
  none.setOriginalSizes({4}, false);
  TTShape pre;
  ComplexTensor packed;
  std::string err;
  EXPECT_EQ(thrownMessage<std::invalid_argument>(
                [&] {
                  TTComplexPackUtils::complexPackingPreprocessing(
                      none, range({4}), pre, packed);
                },
                &err),
            "Cannot perform complex-packing preprocessing: no complex packed "
            "dimension");
  // err receives the full text, which begins with "TT shape error:" ahead of the returned message.
  EXPECT_EQ(err.rfind("TT shape error:\n", 0), 0u);

  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
              // A tile size of 2 on the diagonalized first dim is refused.
              TTComplexPackUtils::complexPackingPreprocessing(
                  diagonalComplex(2, 4, 16, 4), range({16, 4}), pre, packed);
            }),
            "Complex packing of the first diagonalized dimension is currently "
            "only supported for tile size=1");
  EXPECT_EQ(thrownMessage<std::invalid_argument>([&] {
              // With tiles 1 and 4, 12 rows are refused. The next test accepts 16 rows, a multiple
              // of 2*1*4 = 8.
              TTComplexPackUtils::complexPackingPreprocessing(
                  diagonalComplex(1, 4, 12, 4), range({12, 4}), pre, packed);
            }),
            "Complex packing of the first diagonalized dimension is currently "
            "only supported for original size which is a multiple of twice "
            "the tile sizes of the first two dimensions");
}

TEST(TTComplexPackUtils, DiagonalFirstDimUsesTheBlockAsChunkBothWays)
{
  const TTShape shape = diagonalComplex(1, 4, 16, 4);
  // The chunk is 4, so each packed row pairs a row with the row 4 below it, inside blocks of 8
  // rows.
  EXPECT_EQ(TTComplexPackUtils::getPackingChunk(shape), 4);
  TTShape pre;
  ComplexTensor packed;
  const DoubleTensor src = range({16, 4});
  TTComplexPackUtils::complexPackingPreprocessing(shape, src, pre, packed);
  ASSERT_EQ(packed.getShape(), (std::vector<int>{8, 4}));
  // Packed row j holds rows 8*(j/4) + j%4 and that plus 4.
  for (int j = 0; j < 8; ++j)
    for (int col = 0; col < 4; ++col) {
      // For j = 5 this gives row 8*1 + 1 = 9, paired with row 13.
      const int row = 8 * (j / 4) + j % 4;
      EXPECT_EQ(packed.at(j, col),
                std::complex<double>(src.at(row, col), src.at(row + 4, col)));
    }
  // Unpacking takes the same chunk, so every value comes back in place.
  const DoubleTensor back = TTComplexPackUtils::unpack(packed, shape);
  ASSERT_EQ(back.getShape(), src.getShape());
  for (int i = 0; i < src.size(); ++i)
    EXPECT_EQ(back.at(i), src.at(i)) << "flat index " << i;
}

TEST(TTComplexPackUtils, Compatibility)
{
  const TTDim complex(10, 4, 1, false, false, true);
  TTDim dup(1, 4);
  dup.duplicate();
  const TTDim plain(10, 4);
  // Matching packings are compatible for additive actions. A complex dim with a duplicated one is
  // compatible only for multiplicative actions, in either order.
  EXPECT_TRUE(TTComplexPackUtils::isCompatible(plain, plain, OTHER_ACTION_TYPE));
  EXPECT_TRUE(TTComplexPackUtils::isCompatible(complex, complex, ADDITIVE_ACTION_TYPE));
  EXPECT_FALSE(TTComplexPackUtils::isCompatible(complex, plain, ADDITIVE_ACTION_TYPE));
  EXPECT_TRUE(TTComplexPackUtils::isCompatible(complex, dup, MULTIPLICATIVE_ACTION_TYPE));
  EXPECT_TRUE(TTComplexPackUtils::isCompatible(dup, complex, MULTIPLICATIVE_ACTION_TYPE));
  EXPECT_FALSE(TTComplexPackUtils::isCompatible(complex, plain, MULTIPLICATIVE_ACTION_TYPE));
  EXPECT_FALSE(TTComplexPackUtils::isCompatible(complex, dup, OTHER_ACTION_TYPE));
}

TEST(TTComplexPackUtils, DimChecks)
{
  struct Case
  {
    TTDim dim;
    std::string message;
  };
  // Odd original or duplicated counts and the interleaved mode are refused; 6 values and a size of
  // -1 pass the check.
  const std::vector<Case> cases = {
      {TTDim(5, 4), "complex-packing currently supports only even number of "
                    "values"},
      {TTDim(1, 4, 3), "complex-packing currently supports only even number of "
                       "duplicated values"},
      {TTDim(10, 4, 1, false, true),
       "complex-packing currently does not support the interleaved mode"},
      {TTDim(6, 4), "<nothing thrown>"},
      {TTDim(-1, 4), "<nothing thrown>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] { TTComplexPackUtils::validateDimValues(c.dim); }),
              c.message)
        << text(c.dim);
}
