/*
 * Checks the dense tensor container TensorImpl and the shape helpers of TensorUtils; elements sit
 * in one flat buffer in column-major order, where dim 0 changes fastest. The helper sequence fills
 * element i with the value i, so a reshape or a print shows which flat slot each value came from,
 * and flat copies the buffer back out through rawData. Shape rules are tested both for what is
 * refused and for leaving the tensor untouched on refusal. Printing of vectors follows the global
 * print options, while printing of higher orders is compared against the uBLAS tensor printer over
 * a column-major layout.
 */
#include "math/TensorImpl.h"
#include "math/TensorUtils.h"

#include "hebase/utils/PrintOptions.h"
#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

// Boost 1.74's uBLAS tensor header does not compile with NDEBUG set (it puts
// "inline" before "template"); the reference printer is only needed here.
#ifdef NDEBUG
#undef NDEBUG
#include <boost/numeric/ublas/tensor.hpp>
#define NDEBUG
#else
#include <boost/numeric/ublas/tensor.hpp>
#endif

#include <complex>
#include <sstream>

using namespace vantelis;
using tensortest::failsAssertion;
using tensortest::messageOf;

namespace {

TensorImpl<double> sequence(const std::vector<int>& shape)
{
  TensorImpl<double> t(shape);
  // at(i) takes a flat index, so this writes 0, 1, 2, ... in storage order.
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = i;
  return t;
}

std::vector<double> flat(const TensorImpl<double>& t)
{
  // Reads size() contiguous elements from rawData, which lets the reshape tests see the storage
  // order directly.
  return std::vector<double>(t.rawData(), t.rawData() + t.size());
}

} // namespace

TEST(TensorImpl, OrdersZeroAndOneAreFirstClass)
{
  // An order-0 tensor has an empty shape yet holds one element, initialised to 0. Only flat index
  // 0 is valid, and it has no dims to ask about.
  TensorImpl<double> scalar({});
  EXPECT_EQ(scalar.getOrder(), 0);
  EXPECT_EQ(scalar.size(), 1);
  EXPECT_EQ(scalar.at(0), 0);
  EXPECT_TRUE(scalar.getShape().empty());
  EXPECT_TRUE(failsAssertion([&] { scalar.at(1); }, "math/TensorImpl", "at",
                             "i == 0"));
  EXPECT_TRUE(failsAssertion([&] { scalar.getDimSize(0); }, "math/TensorImpl",
                             "getDimSize", "order > 0"));

  // Only order 1 may have size 0.
  TensorImpl<double> empty({0});
  EXPECT_EQ(empty.getOrder(), 1);
  EXPECT_EQ(empty.size(), 0);
  EXPECT_EQ(empty.getShape(), std::vector<int>{0});

  TensorImpl<double> vec({3});
  EXPECT_EQ(vec.size(), 3);
  // On a vector an index past the end throws, whereas on the scalar it fails an assertion.
  EXPECT_THROW(vec.at(3), std::out_of_range);
  EXPECT_TRUE(failsAssertion([&] { vec.getDimSize(1); }, "math/TensorImpl",
                             "getDimSize", "dim == 0"));
}

TEST(TensorImpl, RefusesImpossibleShapes)
{
  EXPECT_THROW(TensorImpl<double>({3, 0}), std::length_error);
  // Said in the library's words, naming the size that is wrong.
  EXPECT_THROW_MSG(TensorImpl<double>({3, 0}), std::length_error,
                   "A tensor of shape [3,0] cannot be made: a tensor of two or "
                   "more dimensions needs every size to be at least 1, but "
                   "dimension 1 has size 0 (only a tensor of one dimension "
                   "may be empty)");
  EXPECT_THROW(TensorImpl<double>({-2}), std::length_error);
  EXPECT_THROW(TensorImpl<double>({2, -3}), std::length_error);
  // Each size is positive here, but their product, 4294967296, is also refused with length_error.
  EXPECT_THROW(TensorImpl<double>({65536, 65536}), std::length_error);
}

TEST(TensorImpl, MultiIndexIsColumnMajor)
{
  TensorImpl<double> t = sequence({2, 3, 4});
  // With sizes 2, 3 and 4 the strides are 1, 2 and 6, so (1, 2, 3) is flat 1 + 4 + 18 = 23 and
  // holds 23.
  EXPECT_EQ(t.at(1, 2, 3), 1 + 2 * 2 + 3 * 6);
  EXPECT_EQ(t.at(0, 1, 0), 2);
}

TEST(TensorImpl, ReshapeKeepsTheFlatSequence)
{
  struct Case
  {
    std::vector<int> newShape;
    bool allowSizeChange;
    std::vector<double> expected;
  };
  // Reshaping never moves data: same-size shapes keep all six values in order. With
  // allowSizeChange a smaller shape keeps the first elements and a larger one appends zeros, as
  // for [8], while [] keeps only element 0.
  std::vector<Case> cases = {
      {{3, 2}, false, {0, 1, 2, 3, 4, 5}},
      {{6}, false, {0, 1, 2, 3, 4, 5}},
      {{}, true, {0}},
      {{2, 2}, true, {0, 1, 2, 3}},
      {{8}, true, {0, 1, 2, 3, 4, 5, 0, 0}},
      {{1, 6, 1}, false, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    TensorImpl<double> t = sequence({2, 3});
    t.reshape(c.newShape, c.allowSizeChange);
    EXPECT_EQ(t.getShape(), c.newShape);
    EXPECT_EQ(t.getOrder(), static_cast<int>(c.newShape.size()));
    EXPECT_EQ(flat(t), c.expected)
        << TensorUtils::shapeToString(c.newShape, -1);
  }

  TensorImpl<double> scalar({});
  scalar.at(0) = 7;
  // Growing a scalar keeps its single value first and pads with zeros.
  scalar.reshape({1, 3}, true);
  EXPECT_EQ(flat(scalar), (std::vector<double>{7, 0, 0}));
}

TEST(TensorImpl, RefusedReshapeChangesNothing)
{
  TensorImpl<double> t = sequence({2, 2});
  EXPECT_EQ(messageOf([&] { t.reshape({3, 3}, false); }),
            "Trying to reshape a tensor of shape [2,2] with 4 elements to a "
            "new shape [3,3] with 9 elements");
  // The empty shape holds 1 element rather than 4, so without allowSizeChange it is refused too.
  EXPECT_THROW(t.reshape({}, false), std::runtime_error);
  // Allowing a size change does not lift the rule against size 0 in two or more dims.
  EXPECT_THROW(t.reshape({4, 0}, true), std::length_error);
  // After all three refusals, the shape and data are still the original ones.
  EXPECT_EQ(t.getShape(), (std::vector<int>{2, 2}));
  EXPECT_EQ(flat(t), (std::vector<double>{0, 1, 2, 3}));
}

TEST(TensorUtils, ShapeTextAndShapeCheck)
{
  // The second argument names the size printed as "any": -1 in the first call and 5 in the second,
  // where -2 is printed as it is.
  EXPECT_EQ(TensorUtils::shapeToString({2, 3, -1}, -1), "[2,3,any]");
  EXPECT_EQ(TensorUtils::shapeToString({-2, 5}, 5), "[-2,any]");
  EXPECT_EQ(TensorUtils::shapeToString({}, -1), "[]");
  // With -1 as the wildcard, an expected -1 matches any actual size. A different order is refused,
  // and so is an actual -1 against an expected fixed size.
  EXPECT_NO_THROW(TensorUtils::assertShapeEquals({2, -1}, {2, 7}, -1));
  EXPECT_EQ(messageOf([] { TensorUtils::assertShapeEquals({2, 3}, {2, 4}, -1); }),
            "Expecting shape [2,3] but found [2,4]");
  EXPECT_THROW(TensorUtils::assertShapeEquals({2}, {2, 1}, -1),
               std::runtime_error);
  EXPECT_EQ(messageOf([] { TensorUtils::assertShapeEquals({2, 3}, {2, -1}, -1); }),
            "Expecting shape [2,3] but found [2,any]");
}

TEST(TensorUtils, ExtentsRefuseWhatTheTileGridCannotHold)
{
  auto e = TensorUtils::getExtents({2, 3, 4});
  EXPECT_EQ(e.size(), 3u);
  EXPECT_EQ(e[2], 4u);
  // A shape with a zero size, and even a one-dimensional shape, is refused when turned into
  // extents.
  EXPECT_THROW(TensorUtils::toExtents({3, 0}), std::length_error);
  EXPECT_THROW(TensorUtils::toExtents({3}), std::length_error);
}

TEST(TensorImpl, VectorPrintIsElidedUnderThePrintOptions)
{
  // Print options are global, so they are saved here and restored after the loop. The loop uses
  // only EXPECT checks, so the restore always runs.
  PrintOptions saved = getPrintOptions();
  struct Case
  {
    int n;
    int head;
    int tail;
    std::string expected;
  };
  std::vector<Case> cases = {
      {3, 4, 1, "[0,1,2]"},
      {5, 4, 1, "[0,1,2,3 4]"},
      {6, 4, 1, "[0,1,2,3 ...  5]"},
      {5, 4, 2, "[0,1,2,3 4]"},
      {7, 2, 2, "[0,1 ...  5 6]"},
      {0, 4, 1, "[]"},
  };
  for (const auto& c : cases) {
    getPrintOptions().numPrintedElements = c.head;
    getPrintOptions().numPrintedLastElements = c.tail;
    TensorImpl<double> t = sequence({c.n});
    std::ostringstream out;
    out << t;
    EXPECT_EQ(out.str(), c.expected) << c.n;
  }
  getPrintOptions() = saved;

  TensorImpl<std::complex<double>> z({});
  z.at(0) = {1.5, -2};
  std::ostringstream out;
  out << z;
  // A complex scalar prints in std::complex's own (real,imag) form.
  EXPECT_EQ(out.str(), "(1.5,-2)");
}

TEST(TensorImpl, HigherOrderPrintMatchesTheUblasTensorLayout)
{
  using Layout = boost::numeric::ublas::basic_column_major<unsigned long, long>;
  const std::vector<std::vector<int>> shapes = {
      {2, 3}, {3, 1}, {1, 3}, {1, 1}, {2, 3, 2}, {1, 1, 3}, {2, 1, 2, 2},
      {1, 3, 1}, {3, 2, 1, 1}};
  for (const auto& shape : shapes) {
    TensorImpl<double> t = sequence(shape);
    boost::numeric::ublas::tensor<double, Layout> reference(
        TensorUtils::toExtents(shape));
    for (int i = 0; i < t.size(); ++i)
      reference[i] = i * 1.5;
    for (int i = 0; i < t.size(); ++i)
      t.at(i) = i * 1.5;
    std::ostringstream ours;
    std::ostringstream theirs;
    ours << t;
    theirs << reference;
    EXPECT_EQ(ours.str(), theirs.str())
        << TensorUtils::shapeToString(shape, -1);

    TensorImpl<std::complex<double>> z(shape);
    boost::numeric::ublas::tensor<std::complex<double>, Layout> zref(
        TensorUtils::toExtents(shape));
    for (int i = 0; i < z.size(); ++i)
      z.at(i) = zref[i] = std::complex<double>(i, -i);
    std::ostringstream zOurs;
    std::ostringstream zTheirs;
    zOurs << z;
    zTheirs << zref;
    EXPECT_EQ(zOurs.str(), zTheirs.str())
        << TensorUtils::shapeToString(shape, -1);
  }
}
