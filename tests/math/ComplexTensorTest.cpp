/*
 * Tests ComplexTensor: filling and flattening in both element orders (true meaning column-major),
 * packing a real tensor into complex pairs and unpacking it, the binary save and load format with
 * its rejection of bad input, and text printing.
 */
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"

#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantelis;
using vantelis::testutil::le32;
using vantelis::testutil::le64;
using tensortest::failsAssertion;
using tensortest::makeTensor;
using C = std::complex<double>;

TEST(ComplexTensor, InitAndFlattenInBothOrders)
{
  ComplexTensor t({2, 3});
  t.init({1, 2, 3, 4, 5, 6}, false);
  // Row-major input 1..6 forms rows [1,2,3] and [4,5,6], so reading down the columns gives
  // 1,4,2,5,3,6.
  EXPECT_EQ(t.getFlattened(true), (std::vector<C>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(t.getFlattened(false), (std::vector<C>{1, 2, 3, 4, 5, 6}));
  t.reshape({3, 2}, false, false);
  EXPECT_EQ(t.getFlattened(false), (std::vector<C>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(failsAssertion([&] { t.init({1, 2}, true); }, "math/ComplexTensor",
                             "init", "size() == vals.size()"));
  ComplexTensor def;
  // A default tensor is one-dimensional with no elements, while an empty shape below holds a
  // single element.
  EXPECT_EQ(def.getShape(), std::vector<int>{0});
  ComplexTensor scalar({});
  scalar.init({C(1, 2)}, true);
  EXPECT_EQ(scalar.at(0), C(1, 2));
}

TEST(ComplexTensor, PackingPairsRealsInBlocksOfTwoChunks)
{
  struct Case
  {
    int n;
    std::vector<C> expected;
  };
  // makeTensor fills 0..n-1; blocks of two chunks pair the first chunk as real parts with the
  // second as imaginary, so for n = 6 the block 4,5 has no partner and gets zero imaginary parts.
  std::vector<Case> cases = {
      {6, {C(0, 2), C(1, 3), C(4, 0), C(5, 0)}},
      {8, {C(0, 2), C(1, 3), C(4, 6), C(5, 7)}},
      {7, {C(0, 2), C(1, 3), C(4, 6), C(5, 0)}},
      {1, {C(0, 0)}},
  };
  for (const auto& c : cases) {
    DoubleTensor t = makeTensor({c.n});
    ComplexTensor packed = ComplexTensor::createPacked(t, 0, 2);
    EXPECT_EQ(packed.getFlattened(true), c.expected) << c.n;
    DoubleTensor back = packed.unpack(0, 2, c.n);
    EXPECT_EQ(back.getFlattened(true), t.getFlattened(true)) << c.n;
  }

  DoubleTensor rows = makeTensor({2, 5}, tensortest::wobble);
  // With chunk 1, element 2k becomes the real part and 2k + 1 the imaginary part; 5 columns give
  // 3, the last one with zero imaginary.
  ComplexTensor packed = ComplexTensor::createPacked(rows, 1, 1);
  ASSERT_EQ(packed.getShape(), (std::vector<int>{2, 3}));
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) {
      double im = 2 * k + 1 < 5 ? rows.at(i, 2 * k + 1) : 0;
      EXPECT_EQ(packed.at(i, k), C(rows.at(i, 2 * k), im));
    }
  EXPECT_EQ(packed.unpack(1, 1, 5).getFlattened(true), rows.getFlattened(true));

  DoubleTensor cube = makeTensor({3, 7, 2}, tensortest::wobble);
  EXPECT_EQ(ComplexTensor::createPacked(cube, 1, 3)
                .unpack(1, 3, 7)
                .getFlattened(true),
            cube.getFlattened(true));

  ComplexTensor six = ComplexTensor::createPacked(makeTensor({6}), 0, 2);
  // Six packed elements cannot unpack into a length of 5.
  EXPECT_TRUE(failsAssertion([&] { six.unpack(0, 2, 5); }, "math/ComplexTensor",
                             "unpack", "dstLogicalInd < newShape.at(packedDim)"));
  // A one-dimensional tensor has no dim 1, and a chunk of 0 is refused.
  EXPECT_THROW(ComplexTensor::createPacked(makeTensor({6}), 1, 2),
               std::out_of_range);
  EXPECT_THROW(ComplexTensor::createPacked(makeTensor({6}), 0, 0),
               std::invalid_argument);
}

TEST(ComplexTensor, SavedBytesAreColumnMajorAndLoadBack)
{
  ComplexTensor t({2, 1});
  t.init({C(1, -1), C(2.5, 0)}, true);
  std::ostringstream out;
  t.save(out);
  // Layout: int32 rank, int32 dims, then a float64 real and imaginary pair for each element in
  // column-major order.
  EXPECT_EQ(out.str(), le32(2) + le32(2) + le32(1) + le64(1) + le64(-1) +
                           le64(2.5) + le64(0));
  std::ostringstream empty;
  ComplexTensor().save(empty);
  EXPECT_EQ(empty.str(), le32(1) + le32(0));

  std::istringstream in(out.str());
  ComplexTensor loaded;
  // load returns the number of bytes it consumed.
  EXPECT_EQ(loaded.load(in), static_cast<std::int64_t>(out.str().size()));
  EXPECT_EQ(loaded.getShape(), t.getShape());
  EXPECT_EQ(loaded.getFlattened(true), t.getFlattened(true));

  for (const std::string& bad :
       {le32(1) + le32(-2), le32(2) + le32(3) + le32(0),
        le32(2) + le32(2) + le32(1) + le64(1) + le64(2) + le64(3),
        le32(2) + le32(50000) + le32(50000), le32(100001)}) {
    std::istringstream badIn(bad);
    ComplexTensor target({1});
    EXPECT_THROW(target.load(badIn), std::runtime_error);
    // Each bad stream throws, and the target keeps its shape {1}.
    EXPECT_EQ(target.getShape(), std::vector<int>{1});
  }
}

TEST(ComplexTensor, DebugPrintShowsShapeAndElements)
{
  ComplexTensor t({2});
  t.init({C(1, 2), C(3, 4)}, true);
  std::ostringstream brief;
  // Level 0 prints only the name and the shape.
  t.debugPrint("T", 0, brief);
  EXPECT_EQ(brief.str(), "T:\nTensor[2]\n");
  std::ostringstream full;
  full << t;
  EXPECT_EQ(full.str(), "Tensor[2]\n[(1,2),(3,4)]\n");
  ComplexTensor m({1, 2});
  m.init({C(1, 2), C(3, -4)}, true);
  std::ostringstream matrix;
  matrix << m;
  // Two-dimensional output writes a+bi, so a negative imaginary part appears as 3+-4i.
  EXPECT_EQ(matrix.str(), "Tensor[1,2]\n[1+2i , 3+-4i ]\n");
}
