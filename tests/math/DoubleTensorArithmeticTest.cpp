/*
 * Checks DoubleTensor's element-wise arithmetic, sign and cast operations, polynomial evaluation,
 * reductions, broadcasting, rotation and slicing. Results are compared with small reference loops
 * or with hand-worked values. Tensors come from makeTensor, often filled by wobble. Results are
 * read back by coordinate through valueAt, or in row-major order through rowMajor, so the checks
 * don't depend on how elements are stored. Reduction and slice cases mirror numpy's keepdims and
 * take, and error paths are checked by exception message, by exception type, or by failsAssertion
 * with the file, function and condition text of the failed check.
 */
#include "math/DoubleTensor.h"

#include "tests/math/TTShapeTestUtils.h"
#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantelis;
using tttest::vec;
using tttest::rowMajor;
using tensortest::failsAssertion;
using tensortest::makeTensor;
using tensortest::messageOf;
using tensortest::valueAt;

namespace {

// Builds a 2-D tensor from a list of rows; m needs at least one row, because the column count is
// read from m[0].
DoubleTensor rows(const std::vector<std::vector<double>>& m)
{
  DoubleTensor t({static_cast<int>(m.size()), static_cast<int>(m[0].size())});
  t.init(m);
  return t;
}

} // namespace

TEST(DoubleTensorArithmetic, ElementWiseOperationsMatchAReferenceLoop)
{
  for (const std::vector<int>& shape :
       {std::vector<int>{}, {4}, {2, 3}, {2, 1, 3}}) {
    DoubleTensor a = makeTensor(shape, tensortest::wobble);
    DoubleTensor b = makeTensor(shape, [](int i) { return i * 0.5 - 1; });
    // Each result starts as a copy of a, so every operation runs in place on its own tensor.
    DoubleTensor sum = a, diff = a, prod = a;
    sum.elementAdd(b);
    diff.elementSub(b);
    prod.elementMultiply(b);
    DoubleTensor scaled = a;
    scaled.multiplyScalar(-3);
    scaled.addScalar(2);
    scaled.subtractScalar(0.5);
    for (int n = 0; n < a.size(); ++n) {
      EXPECT_EQ(sum.at(n), a.at(n) + b.at(n));
      EXPECT_EQ(diff.at(n), a.at(n) - b.at(n));
      EXPECT_EQ(prod.at(n), a.at(n) * b.at(n));
      // Exact equality holds because the reference applies the same steps in the same order: times
      // -3, plus 2, minus 0.5.
      EXPECT_EQ(scaled.at(n), a.at(n) * -3 + 2 - 0.5);
    }
  }
  DoubleTensor a({2, 3});
  // The message names both shapes and the first dimension whose size differs.
  EXPECT_EQ(messageOf([&] { a.elementAdd(DoubleTensor({3, 2})); }),
            "Tensors shape mismatch: [2,3] vs [3,2]: Dimension 0 size mismatch");
}

TEST(DoubleTensorArithmetic, InverseStopsAtTheFirstZero)
{
  DoubleTensor t = vec({2, 0.5, 0, 4});
  // Elements are inverted in order up to the zero, so 2 and 0.5 are already 0.5 and 2 when it
  // throws. The zero and the 4 after it stay unchanged.
  EXPECT_EQ(messageOf([&] { t.elementInverse(); }),
            "Cannot apply element-wise inverse on a tensor with zero values");
  EXPECT_EQ(t.getFlattened(true), (std::vector<double>{0.5, 2, 0, 4}));
  DoubleTensor tiny = vec({1e-11});
  // 1e-11 is refused as well, so values this close to zero count as zero.
  EXPECT_THROW(tiny.elementInverse(), std::runtime_error);
  DoubleTensor ok = vec({-4, 0.25});
  ok.elementInverse();
  EXPECT_EQ(ok.getFlattened(true), (std::vector<double>{-0.25, 4}));
}

TEST(DoubleTensorArithmetic, SignCastsAndPolynomials)
{
  const double nan = std::nan("");
  struct Case
  {
    std::string name;
    std::vector<double> in;
    std::function<void(DoubleTensor&)> op;
    std::vector<double> expected;
  };
  // Sign maps -0.0 to 0 and NaN to -1, while castToBool maps -0.0 to 0 and NaN to 1. castToInt
  // truncates toward zero and keeps 1e12, past 32-bit range. Coefficients run lowest power first,
  // so {1, 0, 2} is 1 + 2x^2, giving 19 at 3 and 3 at -1; with no coefficients every element
  // becomes 0.
  std::vector<Case> cases = {
      {"sign", {-3, 0, -0.0, 2, nan}, [](DoubleTensor& t) { t.sign(); },
       {-1, 0, 0, 1, -1}},
      {"castToBool", {0, -0.0, 0.2, nan},
       [](DoubleTensor& t) { t.castToBool(); }, {0, 0, 1, 1}},
      {"castToInt", {2.7, -2.7, 1e12}, [](DoubleTensor& t) { t.castToInt(); },
       {2, -2, 1e12}},
      {"polynomial", {3, -1}, [](DoubleTensor& t) { t.elementPolyEval({1, 0, 2}); },
       {19, 3}},
      {"empty polynomial", {3, 5}, [](DoubleTensor& t) { t.elementPolyEval({}); },
       {0, 0}},
      {"scale by one", {nan}, [](DoubleTensor& t) { t.multiplyScalar(1); },
       {nan}},
  };
  for (const auto& c : cases) {
    DoubleTensor t = vec(c.in);
    c.op(t);
    for (int n = 0; n < t.size(); ++n) {
      // NaN never equals itself, so NaN expectations are checked with isnan.
      if (std::isnan(c.expected[n]))
        EXPECT_TRUE(std::isnan(t.at(n))) << c.name;
      else
        EXPECT_EQ(t.at(n), c.expected[n]) << c.name << " at " << n;
    }
  }
}

TEST(DoubleTensorArithmetic, QueriesFollowTheFirstOrder)
{
  const double inf = std::numeric_limits<double>::infinity();
  // Equal maxima resolve to the later index. When every value is -infinity, or there are no
  // elements, argmax gives -1.
  EXPECT_EQ(vec({1, 5, 5, 2}).argmax(), 2);
  EXPECT_EQ(vec({-inf, -inf}).argmax(), -1);
  EXPECT_EQ(makeTensor({2, 2}).argmax(), 3);
  EXPECT_EQ(DoubleTensor().argmax(), -1);
  // maxAbs skips NaN and gives 0 on an empty tensor; the 66 below is 0 + 1 + ... + 11, the default
  // fill of a 3 x 4 tensor.
  EXPECT_EQ(vec({-7, 3, std::nan("")}).maxAbs(), 7);
  EXPECT_EQ(DoubleTensor().maxAbs(), 0);
  EXPECT_EQ(makeTensor({3, 4}).sumOfElements(), 66);
}

// numpy: a.sum(axis=d, keepdims=True) and a.argmin(axis=d, keepdims=True).
TEST(DoubleTensorArithmetic, ReductionsMatchNumpyWithKeepdims)
{
  struct Case
  {
    std::vector<int> shape;
    int dim;
  };
  std::vector<Case> cases = {{{2, 3}, 0}, {{2, 3}, 1},    {{2, 3, 4}, 1},
                             {{2, 3, 4}, 2}, {{5}, 0},    {{1, 4, 1}, 0},
                             {{3, 2, 2, 2}, 3}};
  for (const auto& c : cases) {
    DoubleTensor a = makeTensor(c.shape, tensortest::wobble);
    DoubleTensor sum = a;
    sum.sumOverDim(c.dim);
    DoubleTensor argmin = a;
    argmin.argMinOverDim(c.dim);
    std::vector<int> outShape = c.shape;
    // As with numpy keepdims, the reduced dimension stays, with size 1.
    outShape[c.dim] = 1;
    ASSERT_EQ(sum.getShape(), outShape);
    ASSERT_EQ(argmin.getShape(), outShape);
    tensortest::forEachIndex(outShape, [&](const std::vector<int>& idx) {
      double s = 0;
      double best = std::numeric_limits<double>::infinity();
      int bestIndex = -1;
      std::vector<int> i = idx;
      for (i[c.dim] = 0; i[c.dim] < c.shape[c.dim]; ++i[c.dim]) {
        double v = valueAt(a, i);
        s += v;
        // Strict < keeps the first minimum on ties, as numpy argmin does.
        if (v < best) {
          best = v;
          bestIndex = i[c.dim];
        }
      }
      EXPECT_DOUBLE_EQ(valueAt(sum, idx), s);
      EXPECT_EQ(valueAt(argmin, idx), bestIndex);
    });
  }
  // Column 0 gives index 1 because 2 < 4; column 1 holds two 1s, so the tie gives index 0.
  DoubleTensor m = rows({{4, 1}, {2, 1}});
  m.argMinOverDim(0);
  EXPECT_EQ(rowMajor(m), (std::vector<double>{1, 0}));
  DoubleTensor t({2, 3});
  // A negative dim is not wrapped here: -1 throws out_of_range, and dim 2 on a 2-D tensor fails
  // the order check.
  EXPECT_THROW(t.sumOverDim(-1), std::out_of_range);
  EXPECT_TRUE(failsAssertion([&] { t.sumOverDim(2); }, "math/DoubleTensor",
                             "reduceDim", "order() > dim"));
}

TEST(DoubleTensorArithmetic, BroadcastRotateAndScaleAlongADimension)
{
  DoubleTensor d = rows({{1, 2, 3}, {4, 5, 6}});
  // Index 0 of the dimension is copied across it, so row {1, 2, 3} becomes {1, 1, 1}; a dimension
  // of size 1 is left as it was.
  d.duplicateOverDim(1);
  EXPECT_EQ(rowMajor(d), (std::vector<double>{1, 1, 1, 4, 4, 4}));
  DoubleTensor col = rows({{1}, {2}});
  col.duplicateOverDim(1);
  EXPECT_EQ(rowMajor(col), (std::vector<double>{1, 2}));
  DoubleTensor empty;
  EXPECT_THROW(empty.duplicateOverDim(0), std::out_of_range);

  DoubleTensor r = rows({{0, 1, 2}, {3, 4, 5}});
  // Each element moves one step toward the end of the dimension and the last wraps to the front:
  // {0, 1, 2} becomes {2, 0, 1}.
  r.rotateAlongDim(1);
  EXPECT_EQ(rowMajor(r), (std::vector<double>{2, 0, 1, 5, 3, 4}));
  DoubleTensor r0 = rows({{0, 1, 2}, {3, 4, 5}});
  r0.rotateAlongDim(0);
  EXPECT_EQ(rowMajor(r0), (std::vector<double>{5, 3, 4, 0, 1, 2}));
  // numpy: np.roll(a, 1, axis=-1) for the last dimension.
  DoubleTensor cube = makeTensor({2, 3, 4}, tensortest::wobble);
  DoubleTensor rolled = cube;
  rolled.rotateAlongDim(2);
  tensortest::forEachIndex({2, 3, 4}, [&](const std::vector<int>& idx) {
    std::vector<int> from = idx;
    // (idx + 3) % 4 is idx - 1 wrapped into 0..3, which is a roll by one.
    from[2] = (idx[2] + 3) % 4;
    EXPECT_EQ(valueAt(rolled, idx), valueAt(cube, from));
  });

  DoubleTensor s = rows({{1, 1}, {1, 1}});
  // Each index along dim 0 is scaled by its own value: row 0 by 2 and row 1 by 3.
  s.multiplyScalarsDimWise(0, {2, 3});
  EXPECT_EQ(rowMajor(s), (std::vector<double>{2, 2, 3, 3}));
  EXPECT_TRUE(failsAssertion([&] { s.multiplyScalarsDimWise(1, {1}); },
                             "math/DoubleTensor", "multiplyScalarsDimWise",
                             "vals.size() == getDimSize(dim)"));

  DoubleTensor image({3, 1, 2});
  // With the flag false the values are taken in row-major order, as the expected output below
  // shows.
  image.init({3, 1, 2}, std::vector<double>{1, 2, 3, 4, 5, 6}, false);
  // The [3, 1] vector adds its i-th value to every element with index i in dim 0: 10 to 1 and 2,
  // 20 to 3 and 4, 30 to 5 and 6.
  image.addVector(rows({{10}, {20}, {30}}));
  EXPECT_EQ(rowMajor(image), (std::vector<double>{11, 12, 23, 24, 35, 36}));
}

// numpy: a.take(range(start, start + depth), axis=dim), and box slices
// a[s0:e0, s1:e1].
TEST(DoubleTensorArithmetic, SlicesMatchNumpy)
{
  struct Case
  {
    std::vector<int> shape;
    int dim;
    int start;
    int depth;
  };
  std::vector<Case> cases = {{{2, 3}, -1, 1, 2}, {{2, 3}, 0, 1, 1},
                             {{3, 4, 5}, 1, 1, 2}, {{3, 4, 5}, -3, 0, 2},
                             {{6}, 0, 2, 3},       {{2, 3}, 1, 0, 3}};
  for (const auto& c : cases) {
    DoubleTensor a = makeTensor(c.shape, tensortest::wobble);
    DoubleTensor s = a.getSlice(c.dim, c.start, c.depth);
    // A negative dim counts from the end: -1 on a 2-D shape is dim 1, and -3 on a 3-D shape is dim
    // 0.
    int dim = c.dim < 0 ? c.dim + static_cast<int>(c.shape.size()) : c.dim;
    std::vector<int> outShape = c.shape;
    outShape[dim] = c.depth;
    ASSERT_EQ(s.getShape(), outShape);
    tensortest::forEachIndex(outShape, [&](const std::vector<int>& idx) {
      std::vector<int> from = idx;
      from[dim] += c.start;
      EXPECT_EQ(valueAt(s, idx), valueAt(a, from));
    });
  }

  DoubleTensor sq = makeTensor({3, 3});
  // Starts {1, 0} and ends {2, 2} apply to dims {0, 1}, with ends exclusive. That selects row 1
  // and columns 0 and 1, which hold 3 and 4.
  DoubleTensor box = sq.getMultiDimSlice({1, 0}, {2, 2}, {0, 1});
  EXPECT_EQ(box.getShape(), (std::vector<int>{1, 2}));
  EXPECT_EQ(rowMajor(box), (std::vector<double>{3, 4}));
  DoubleTensor cube = makeTensor({3, 4, 5}, tensortest::wobble);
  // Dim 2 runs over 2..4 and dim 0 over 1..2, while dim 1 stays whole, giving shape [2, 4, 3].
  DoubleTensor part = cube.getMultiDimSlice({2, 1}, {5, 3}, {2, 0});
  ASSERT_EQ(part.getShape(), (std::vector<int>{2, 4, 3}));
  tensortest::forEachIndex(part.getShape(), [&](const std::vector<int>& idx) {
    EXPECT_EQ(valueAt(part, idx), valueAt(cube, {idx[0] + 1, idx[1], idx[2] + 2}));
  });

  DoubleTensor m = makeTensor({2, 3});
  // Start 2 with depth 2 would end at 4, past the 3 columns.
  EXPECT_TRUE(failsAssertion([&] { m.getSlice(1, 2, 2); }, "math/DoubleTensor",
                             "getSlice",
                             "startIndex + sliceDepth <= getDimSize(dim)"));
  EXPECT_THROW(m.getSlice(-3, 0, 1), std::out_of_range);
  EXPECT_THROW(m.getSlices(-5, 1), std::out_of_range);
  EXPECT_THROW(m.putSlice(-3, 0, m), std::out_of_range);
}

TEST(DoubleTensorArithmetic, SlicesSplitAndJoinBack)
{
  DoubleTensor t = makeTensor({5, 2}, tensortest::wobble);
  // Five rows cut into slices of two give 2, 2 and a final 1 row; a slice size of 5 or more gives
  // a single slice.
  auto slices = t.getSlices(0, 2);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0]->getShape(), (std::vector<int>{2, 2}));
  EXPECT_EQ(slices[2]->getShape(), (std::vector<int>{1, 2}));
  EXPECT_EQ(rowMajor(*slices[1]),
            rowMajor(t.getSlice(0, 2, 2)));
  for (int dim : {0, -2}) {
    // On a 2-D tensor, -2 names the same dimension as 0.
    auto joined = DoubleTensor::joinSlices(slices, dim);
    EXPECT_EQ(joined->getShape(), t.getShape());
    EXPECT_EQ(joined->getFlattened(true), t.getFlattened(true));
  }
  EXPECT_EQ(t.getSlices(0, 5).size(), 1u);
  EXPECT_EQ(t.getSlices(0, 7).size(), 1u);

  DoubleTensor wide = makeTensor({3, 7}, tensortest::wobble);
  auto columns = wide.getSlices(1, 3);
  EXPECT_EQ(DoubleTensor::joinSlices(columns, 1)->getFlattened(true),
            wide.getFlattened(true));
  std::vector<std::shared_ptr<const DoubleTensor>> mismatched = {
      std::make_shared<DoubleTensor>(std::vector<int>{2, 2}),
      std::make_shared<DoubleTensor>(std::vector<int>{3, 2})};
  // Joining along dim 1 needs equal sizes in the other dims; 2 rows against 3 rows throws
  // invalid_argument.
  EXPECT_THROW(DoubleTensor::joinSlices(mismatched, 1), std::invalid_argument);
}

TEST(DoubleTensorArithmetic, JoiningSlicesWithoutElementsGivesAnEmptyTensor)
{
  std::vector<std::shared_ptr<const DoubleTensor>> empty = {
      std::make_shared<DoubleTensor>(), std::make_shared<DoubleTensor>()};
  // Slices without elements are skipped, and with none left the result has shape [0].
  auto joined = DoubleTensor::joinSlices(empty, 0);
  EXPECT_EQ(joined->getShape(), std::vector<int>{0});
  std::vector<std::shared_ptr<const DoubleTensor>> mixed = {
      std::make_shared<DoubleTensor>(), std::make_shared<DoubleTensor>(vec({4, 5}))};
  EXPECT_EQ(DoubleTensor::joinSlices(mixed, 0)->getFlattened(true),
            (std::vector<double>{4, 5}));
}

TEST(DoubleTensorArithmetic, PutFillAndRemoveSlices)
{
  DoubleTensor t = makeTensor({2, 3});
  // Start -1 appends after the last column, so the shape grows from [2, 3] to [2, 4].
  t.putSlice(1, -1, rows({{7}, {8}}));
  EXPECT_EQ(t.getShape(), (std::vector<int>{2, 4}));
  EXPECT_EQ(rowMajor(t), (std::vector<double>{0, 1, 2, 7, 3, 4, 5, 8}));

  DoubleTensor g = makeTensor({2, 3});
  // A start equal to the size also appends. A start inside the range, as with h below, overwrites
  // in place and keeps the shape.
  g.putSlice(1, 3, rows({{7, 9}, {8, 6}}));
  EXPECT_EQ(rowMajor(g), (std::vector<double>{0, 1, 2, 7, 9, 3, 4, 5, 8, 6}));
  DoubleTensor h = makeTensor({2, 3});
  h.putSlice(1, 1, rows({{7}, {8}}));
  EXPECT_EQ(rowMajor(h), (std::vector<double>{0, 7, 2, 3, 8, 5}));
  EXPECT_TRUE(failsAssertion([&] { h.putSlice(1, 4, rows({{1}, {1}})); },
                             "math/DoubleTensor", "putSlice",
                             "startIndex <= getDimSize(dim)"));

  DoubleTensor f({2, 2});
  // A fresh tensor is all zeros; fillSlice sets index 1 of dim 0, the second row, to 9.
  f.fillSlice(0, 1, 9);
  EXPECT_EQ(rowMajor(f), (std::vector<double>{0, 0, 9, 9}));

  DoubleTensor r = makeTensor({2, 3});
  // Removes one index of dim 1 starting at index 1, which drops the middle column.
  r.removeSlice(1, 1, 1);
  EXPECT_EQ(rowMajor(r), (std::vector<double>{0, 2, 3, 5}));
  DoubleTensor all = makeTensor({2, 3});
  all.removeSlice(1, 0, 3);
  // Removing every column leaves shape [0], not [2, 0].
  EXPECT_EQ(all.getShape(), std::vector<int>{0});
  DoubleTensor bad = makeTensor({2, 3});
  EXPECT_EQ(messageOf([&] { bad.removeSlice(2, 0, 1); }), "dim does not exist.");
  EXPECT_EQ(messageOf([&] { bad.removeSlice(-3, 0, 1); }), "dim does not exist.");
  EXPECT_EQ(messageOf([&] { bad.removeSlice(1, 2, 2); }), "slice out of range");
  EXPECT_EQ(messageOf([&] { bad.removeSlice(1, -1, 1); }), "slice out of range");
  // Each refused removal leaves the tensor as it was.
  EXPECT_EQ(rowMajor(bad), (std::vector<double>{0, 1, 2, 3, 4, 5}));
}
