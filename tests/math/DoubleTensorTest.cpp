/*
 * Checks DoubleTensor's shape handling and its binary form: init in row- or column-major order,
 * reshape and reorderDims against the numpy rules, flatten, changes to single dimensions, shape
 * checks, and save/load. Expected byte strings are built from le32 and le64. They show a saved
 * tensor as its order, then each dimension, then the elements in column-major order. Most failing
 * operations are shown to leave the tensor's shape, and in load's case its elements too, as they
 * were.
 */
#include "math/DoubleTensor.h"

#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantelis;
using vantelis::testutil::le32;
using vantelis::testutil::le64;
using tensortest::failsAssertion;
using tensortest::makeTensor;
using tensortest::messageOf;
using tensortest::valueAt;

namespace {

// Returns the exact bytes save writes for t.
std::string bytesOf(const DoubleTensor& t)
{
  std::ostringstream out;
  t.save(out);
  return out.str();
}

} // namespace

TEST(DoubleTensor, DefaultIsAnEmptyVector)
{
  DoubleTensor t;
  EXPECT_EQ(t.getShape(), std::vector<int>{0});
  EXPECT_EQ(t.size(), 0);
  EXPECT_TRUE(t.getFlattened(true).empty());
  EXPECT_TRUE(t.getFlattened(false).empty());
  // The empty default vector saves as order 1 and size 0, with no elements.
  EXPECT_EQ(bytesOf(t), le32(1) + le32(0));
}

TEST(DoubleTensor, InitAndFlattenInBothOrders)
{
  DoubleTensor rows({2, 3});
  // With false the values are read row by row, so at(1,2) is 5. getFlattened(true) then lists them
  // column by column.
  rows.init({0, 1, 2, 3, 4, 5}, false);
  EXPECT_EQ(rows.at(1, 2), 5);
  EXPECT_EQ(rows.getFlattened(true), (std::vector<double>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(rows.getFlattened(false), (std::vector<double>{0, 1, 2, 3, 4, 5}));

  DoubleTensor cols({2, 3});
  // With true the values fill column by column: column 0 is {0,1} and column 2 is {4,5}.
  cols.init({0, 1, 2, 3, 4, 5}, true);
  EXPECT_EQ(cols.at(1, 2), 5);
  EXPECT_EQ(cols.at(1, 0), 1);
  EXPECT_EQ(cols.getFlattened(false), (std::vector<double>{0, 2, 4, 1, 3, 5}));

  DoubleTensor m({2, 2});
  m.init(std::vector<std::vector<double>>{{1, 2}, {3, 4}});
  EXPECT_EQ(m.at(1, 0), 3);
  // A ragged row, or a value count that differs from the tensor's size, fails init's assertion.
  EXPECT_TRUE(failsAssertion([&] { m.init(std::vector<std::vector<double>>{{1, 2}, {3}}); },
                             "math/DoubleTensor", "init",
                             "getDimSize(1) == matrix.at(row).size()"));
  EXPECT_TRUE(failsAssertion([&] { m.init({1, 2, 3}, true); },
                             "math/DoubleTensor", "init",
                             "size() == vals.size()"));

  DoubleTensor scalar({});
  // This init takes a new shape along with its values. The two-argument form fills every element
  // of the new shape with one value.
  scalar.init({}, std::vector<double>{2.5}, false);
  EXPECT_EQ(scalar.order(), 0);
  EXPECT_EQ(scalar.at(0), 2.5);
  scalar.init({3}, 7.0);
  EXPECT_EQ(scalar.getFlattened(true), (std::vector<double>{7, 7, 7}));
}

// numpy: a.reshape(newShape) keeps the row-major sequence; the first-order
// reshape keeps the column-major one (numpy's order='F').
TEST(DoubleTensor, ReshapeMatchesNumpyInBothOrders)
{
  struct Case
  {
    std::vector<int> from;
    std::vector<int> to;
  };
  std::vector<Case> cases = {{{2, 3}, {3, 2}},    {{2, 3, 4}, {4, 6}},
                             {{2, 3, 4}, {24}},   {{24}, {2, 3, 4}},
                             {{6}, {1, 6, 1}},    {{1}, {}},
                             {{}, {1, 1}},        {{3, 4}, {2, 2, 3}}};
  for (const auto& c : cases) {
    DoubleTensor t = makeTensor(c.from, tensortest::wobble);
    DoubleTensor rowMajor = t;
    // The row-major reshape keeps the row-major sequence of elements.
    rowMajor.reshape(c.to, false, false);
    DoubleTensor colMajor = t;
    colMajor.reshape(c.to, false, true);
    EXPECT_EQ(rowMajor.getShape(), c.to);
    tensortest::forEachIndex(c.to, [&](const std::vector<int>& idx) {
      int r = tensortest::rowMajorIndex(idx, c.to);
      int k = tensortest::colMajorIndex(idx, c.to);
      EXPECT_EQ(valueAt(rowMajor, idx), tensortest::wobble(r));
      // The column-major reshape leaves each flat element at(k) unchanged.
      EXPECT_EQ(colMajor.at(k), t.at(k));
    });
  }

  DoubleTensor t = makeTensor({2, 3});
  // A reshape to 8 elements from 6 fails init's assertion when the second flag is true.
  EXPECT_TRUE(failsAssertion([&] { t.reshape({4, 2}, true, false); },
                             "math/DoubleTensor", "init",
                             "size() == vals.size()"));
  DoubleTensor u = makeTensor({2, 3});
  // With the flag false it throws instead, and the shape is kept.
  EXPECT_THROW(u.reshape({4, 2}, false, true), std::runtime_error);
  EXPECT_EQ(u.getShape(), (std::vector<int>{2, 3}));
}

TEST(DoubleTensor, FlattenSplitsAtTheAxis)
{
  struct Case
  {
    int axis;
    std::vector<int> expected;
  };
  // flatten(axis) gives {product of the dimensions before axis, product of the rest}, so axis 3 of
  // {2,3,4} gives {24,1}. The element order never changes.
  for (const auto& c : std::vector<Case>{{0, {1, 24}}, {1, {2, 12}}, {3, {24, 1}}}) {
    DoubleTensor t = makeTensor({2, 3, 4});
    t.flatten(c.axis, false);
    EXPECT_EQ(t.getShape(), c.expected);
    EXPECT_EQ(t.getFlattened(false), makeTensor({24}).getFlattened(false));
  }
  DoubleTensor t = makeTensor({2, 3, 4});
  // An axis outside [0, order()] fails an assertion.
  EXPECT_TRUE(failsAssertion([&] { t.flatten(4, true); }, "math/DoubleTensor",
                             "flatten", "axis <= order()"));
  EXPECT_TRUE(failsAssertion([&] { t.flatten(-1, true); }, "math/DoubleTensor",
                             "flatten", "axis >= 0"));
}

// numpy: np.transpose(a, axes) has out[j] = a[i] with i[axes[k]] = j[k].
TEST(DoubleTensor, ReorderDimsMatchesNumpyTranspose)
{
  struct Case
  {
    std::vector<int> shape;
    std::vector<int> axes;
  };
  std::vector<Case> cases = {{{2, 3}, {1, 0}},       {{2, 3, 4}, {2, 0, 1}},
                             {{2, 3, 4}, {1, 2, 0}}, {{2, 1, 3, 2}, {3, 1, 0, 2}},
                             {{5}, {0}}};
  for (const auto& c : cases) {
    DoubleTensor a = makeTensor(c.shape, tensortest::wobble);
    DoubleTensor t = a;
    // Output dimension k takes the size of input dimension axes[k].
    t.reorderDims(c.axes);
    std::vector<int> outShape;
    for (int axis : c.axes)
      outShape.push_back(c.shape[axis]);
    ASSERT_EQ(t.getShape(), outShape);
    tensortest::forEachIndex(outShape, [&](const std::vector<int>& j) {
      std::vector<int> i(c.shape.size());
      // Builds the source index, in which position axes[k] holds j[k].
      for (size_t k = 0; k < c.axes.size(); ++k)
        i[c.axes[k]] = j[k];
      EXPECT_EQ(valueAt(t, j), valueAt(a, i));
    });
  }

  DoubleTensor m = makeTensor({2, 3});
  m.transpose(0, 1);
  EXPECT_EQ(m.getShape(), (std::vector<int>{3, 2}));
  // After the swap, at(2,1) is the original at(1,2), which is 5.
  EXPECT_EQ(m.at(2, 1), 5);
  EXPECT_EQ(m.at(1, 0), 1);
  // An axis beyond the order throws out_of_range, and a vector cannot be transposed.
  EXPECT_THROW(m.transpose(0, 2), std::out_of_range);
  EXPECT_THROW(m.reorderDims({0, 5}), std::out_of_range);
  DoubleTensor v = makeTensor({3});
  EXPECT_TRUE(failsAssertion([&] { v.transpose(0, 0); }, "math/DoubleTensor",
                             "transpose", "order() >= 2"));
}

TEST(DoubleTensor, DimensionsAreAddedRemovedAndResized)
{
  DoubleTensor t = makeTensor({3});
  // Raising the order appends dimensions of size 1. Lowering it only drops trailing ones, so {3,2}
  // cannot go to order 1.
  t.changeOrder(3);
  EXPECT_EQ(t.getShape(), (std::vector<int>{3, 1, 1}));
  t.changeOrder(1);
  EXPECT_EQ(t.getShape(), std::vector<int>{3});
  DoubleTensor m = makeTensor({3, 2});
  EXPECT_TRUE(failsAssertion([&] { m.changeOrder(1); }, "math/DoubleTensor",
                             "changeOrder", "newShape.back() == 1"));
  DoubleTensor s({});
  s.changeOrder(2);
  EXPECT_EQ(s.getShape(), (std::vector<int>{1, 1}));

  DoubleTensor v = makeTensor({3}, [](int i) { return i + 1; });
  // The new leading dimension of size 2 puts the old data at index 0 and zeros at index 1.
  v.addDim(0, 2);
  EXPECT_EQ(v.getShape(), (std::vector<int>{2, 3}));
  EXPECT_EQ(v.getFlattened(false), (std::vector<double>{1, 2, 3, 0, 0, 0}));
  DoubleTensor w = makeTensor({3});
  w.addDim(1, 1);
  EXPECT_EQ(w.getShape(), (std::vector<int>{3, 1}));
  EXPECT_THROW(w.addDim(-1, 2), std::out_of_range);

  DoubleTensor col = makeTensor({3, 1});
  col.removeDim(1);
  EXPECT_EQ(col.getShape(), std::vector<int>{3});
  DoubleTensor col2 = makeTensor({3, 1});
  // Only a dimension of size 1 may be removed, and the index must lie inside the shape.
  EXPECT_EQ(messageOf([&] { col2.removeDim(0); }),
            "DoubleTensor::removeDim - given dim is not of size 1, this is not "
            "supported.");
  for (int bad : {2, -1})
    EXPECT_EQ(messageOf([&] { col2.removeDim(bad); }),
              "DoubleTensor::removeDim - given dim is out of range.");

  DoubleTensor grow = makeTensor({2, 3});
  // Growing dimension 1 from 3 to 4 appends a zero to each row.
  grow.resizeDim(1, 4);
  EXPECT_EQ(grow.getFlattened(false),
            (std::vector<double>{0, 1, 2, 0, 3, 4, 5, 0}));
  // Shrinking it to 2 keeps each row's first two elements.
  grow.resizeDim(1, 2);
  EXPECT_EQ(grow.getFlattened(false), (std::vector<double>{0, 1, 3, 4}));
  EXPECT_THROW(grow.resizeDim(0, 0), std::length_error);
  EXPECT_THROW(grow.resizeDim(-1, 3), std::out_of_range);
  DoubleTensor empty;
  // Resizing the empty vector to 2 yields two zeros.
  empty.resizeDim(0, 2);
  EXPECT_EQ(empty.getFlattened(true), (std::vector<double>{0, 0}));
}

TEST(DoubleTensor, ShapeChecksNameTheMismatch)
{
  DoubleTensor a({2, 3});
  // With -1 any difference throws. With 1 as the third argument, the difference in dimension 1 is
  // not reported.
  EXPECT_EQ(messageOf([&] { a.assertSameShape(DoubleTensor({2, 4}), "t", -1); }),
            "t: Tensors shape mismatch: [2,3] vs [2,4]: Dimension 1 size "
            "mismatch");
  EXPECT_NO_THROW(a.assertSameShape(DoubleTensor({2, 4}), "t", 1));
  EXPECT_EQ(messageOf([&] { a.assertSameShape(DoubleTensor({2, 3, 1}), "", -1); }),
            "Tensors shape mismatch: [2,3] vs [2,3,1]: Orders mismatch: 2 vs 3");
  EXPECT_THROW(a.assertSameShape(DoubleTensor({2, 3, 1}), "", -1),
               std::invalid_argument);
  // -1 in the expected shape accepts any size there.
  EXPECT_NO_THROW(a.assertShapeEquals({2, -1}));
  EXPECT_THROW(a.assertShapeEquals({3, -1}), std::runtime_error);
  EXPECT_EQ(a.getShapeAsString(), "[2,3]");
  // A negative dimension counts from the end, so -1 of order 3 is 2. A non-negative one is
  // returned as given, even past the order.
  EXPECT_EQ(DoubleTensor::computeDim(-1, 3), 2);
  EXPECT_EQ(DoubleTensor::computeDim(5, 3), 5);
}

TEST(DoubleTensor, SavedBytesAreColumnMajorAndLoadBack)
{
  DoubleTensor v({2});
  v.init({1.5, -2}, true);
  EXPECT_EQ(bytesOf(v), le32(1) + le32(2) + le64(1.5) + le64(-2));

  DoubleTensor m = makeTensor({2, 3});
  std::string expected = le32(2) + le32(2) + le32(3);
  // Elements are saved column-major, so row-major 0..5 is written as 0,3,1,4,2,5.
  for (double x : {0, 3, 1, 4, 2, 5})
    expected += le64(x);
  EXPECT_EQ(bytesOf(m), expected);

  DoubleTensor s({});
  s.at(0) = 4;
  // A scalar saves order 0, no dimensions and its one element.
  EXPECT_EQ(bytesOf(s), le32(0) + le64(4));

  // Loading into a {5,5} tensor replaces its shape, and load reports the same byte count that save
  // wrote.
  for (const DoubleTensor& original : {v, m, s, DoubleTensor()}) {
    std::stringstream stream;
    std::int64_t written = original.save(stream);
    DoubleTensor loaded({5, 5});
    EXPECT_EQ(loaded.load(stream), written);
    EXPECT_EQ(loaded.getShape(), original.getShape());
    EXPECT_EQ(loaded.getFlattened(true), original.getFlattened(true));
  }
}

TEST(DoubleTensor, LoadRefusesMalformedData)
{
  struct Case
  {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"negative size", le32(1) + le32(-3)},
      {"negative size in a matrix", le32(2) + le32(2) + le32(-1)},
      {"zero size in a matrix", le32(2) + le32(0) + le32(4)},
      {"overflowing element count", le32(3) + le32(65536) + le32(65536) + le32(2)},
      {"data shorter than shape", le32(2) + le32(2) + le32(2) + le64(1) + le64(2)},
      {"huge count without data", le32(2) + le32(40000) + le32(40000)},
      {"truncated shape", le32(3) + le32(2)},
      {"empty stream", ""},
      {"negative dimension count", le32(-1)},
      {"too many dimensions", le32(100001)},
  };
  for (const auto& c : cases) {
    DoubleTensor t = makeTensor({2, 2});
    std::istringstream in(c.bytes);
    // Each malformed stream throws runtime_error and leaves the {2,2} tensor's shape and elements
    // untouched.
    EXPECT_THROW(t.load(in), std::runtime_error) << c.name;
    EXPECT_EQ(t.getShape(), (std::vector<int>{2, 2})) << c.name;
    EXPECT_EQ(t.getFlattened(false), (std::vector<double>{0, 1, 2, 3}))
        << c.name;
  }
}
