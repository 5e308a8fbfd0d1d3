/*
 * Checks DoubleTensor's convolution, pooling, matrix products and batch normalisation on tensors
 * laid out as [rows, cols, channels, images]. Two naive reference functions recompute each
 * convolution and pooling output one element at a time, skipping padded positions. DoubleTensor's
 * results must match them exactly across cases with strides and uneven padding. Values worked out
 * with numpy or by hand fix exact numbers. Other cases check that bad strides, bias counts,
 * padding and channel counts are refused, in several cases before the output tensor is touched.
 */
#include "math/DoubleTensor.h"
#include "tests/math/TTShapeTestUtils.h"
#include "math/Padding2d.h"

#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantelis;
using tttest::rowMajor;
using tensortest::failsAssertion;
using tensortest::makeTensor;
using tensortest::messageOf;
using tensortest::valueAt;

namespace {

/// Reference convolution: zero padding, correlation, one output channel per
/// filter (or per channel when not summing over channels).
DoubleTensor referenceConvolution(const DoubleTensor& img,
                                  const DoubleTensor& flt, int sr, int sc,
                                  const Padding2d& p, bool sumOverChannels)
{
  const int rows = img.getDimSize(0), cols = img.getDimSize(1);
  const int channels = img.getDimSize(2), images = img.getDimSize(3);
  const int fr = flt.getDimSize(0), fc = flt.getDimSize(1);
  // Output size is (padded size - filter size) / stride + 1, rounded down. In the first case, 5
  // rows and a 3-row filter at stride 1 without padding give 3 rows, and 6 columns give 4.
  const int outRows = (rows + p.up + p.down - fr) / sr + 1;
  const int outCols = (cols + p.left + p.right - fc) / sc + 1;
  // When summing over channels, each filter in dim 3 makes one output channel. Otherwise each
  // image channel is filtered on its own by the single filter at index 0 of dim 3.
  const int outChannels = sumOverChannels ? flt.getDimSize(3) : channels;
  DoubleTensor out({outRows, outCols, outChannels, images});
  tensortest::forEachIndex(out.getShape(), [&](const std::vector<int>& o) {
    double sum = 0;
    for (int i = 0; i < fr; ++i)
      for (int j = 0; j < fc; ++j) {
        int y = o[0] * sr + i - p.up;
        int x = o[1] * sc + j - p.left;
        // Positions that fall in the padding add zero, so they are skipped.
        if (y < 0 || y >= rows || x < 0 || x >= cols)
          continue;
        if (sumOverChannels)
          for (int h = 0; h < channels; ++h)
            sum += valueAt(img, {y, x, h, o[3]}) * valueAt(flt, {i, j, h, o[2]});
        else
          sum += valueAt(img, {y, x, o[2], o[3]}) * valueAt(flt, {i, j, o[2], 0});
      }
    // colMajorIndex turns the output coordinates into the flat index that at(n) takes.
    out.at(tensortest::colMajorIndex(o, out.getShape())) = sum;
  });
  return out;
}

DoubleTensor referencePooling(const DoubleTensor& img, bool average, int wr,
                              int wc, int sr, int sc, const Padding2d& p)
{
  const int rows = img.getDimSize(0), cols = img.getDimSize(1);
  DoubleTensor out({(rows + p.up + p.down - wr) / sr + 1,
                    (cols + p.left + p.right - wc) / sc + 1, img.getDimSize(2),
                    img.getDimSize(3)});
  tensortest::forEachIndex(out.getShape(), [&](const std::vector<int>& o) {
    double sum = 0;
    int count = 0;
    // Each window starts at the output index times the stride, minus the top or left padding.
    for (int y = o[0] * sr - p.up; y < o[0] * sr - p.up + wr; ++y)
      for (int x = o[1] * sc - p.left; x < o[1] * sc - p.left + wc; ++x)
        if (y >= 0 && y < rows && x >= 0 && x < cols) {
          sum += valueAt(img, {y, x, o[2], o[3]});
          ++count;
        }
    // The average divides by count, the number of cells inside the image, so padding cells enter
    // neither the sum nor the divisor.
    out.at(tensortest::colMajorIndex(o, out.getShape())) =
        average ? sum / count : sum;
  });
  return out;
}

} // namespace

TEST(DoubleTensorLayers, ConvolutionMatchesAReferenceWithStridesAndPadding)
{
  struct Case
  {
    std::vector<int> image;
    std::vector<int> filters;
    int sr;
    int sc;
    Padding2d padding;
    bool sumOverChannels;
  };
  std::vector<Case> cases = {
      {{5, 6, 2, 2}, {3, 3, 2, 3}, 1, 1, Padding2d(), true},
      {{5, 6, 2, 2}, {3, 2, 2, 2}, 2, 3, Padding2d(1, 0, 2, 1), true},
      {{7, 5, 3, 1}, {2, 3, 3, 1}, 3, 2, Padding2d(2, 2, 0, 1), true},
      {{4, 4, 3, 2}, {3, 3, 3, 1}, 1, 2, Padding2d(1, 1, 1, 1), false},
      // Large enough to run on the thread team.
      {{40, 40, 2, 2}, {3, 3, 2, 3}, 1, 1, Padding2d(1, 1, 1, 1), true},
  };
  for (const auto& c : cases) {
    DoubleTensor img = makeTensor(c.image, tensortest::wobble);
    // Filter values cycle through -3..3, so the products include negatives and zeros.
    DoubleTensor flt = makeTensor(c.filters, [](int i) { return (i % 7) - 3; });
    DoubleTensor out;
    img.calcConvolution(out, flt, std::nullopt, c.sr, c.sc, c.padding,
                        c.sumOverChannels);
    DoubleTensor expected =
        referenceConvolution(img, flt, c.sr, c.sc, c.padding, c.sumOverChannels);
    ASSERT_EQ(out.getShape(), expected.getShape());
    EXPECT_EQ(out.getFlattened(true), expected.getFlattened(true));

    // Bias k is 10 * k, so every output in channel k must rise by exactly 10 * k.
    DoubleTensor biases = makeTensor({out.getDimSize(2)}, [](int i) { return 10 * i; });
    DoubleTensor withBias;
    img.calcConvolution(withBias, flt, biases, c.sr, c.sc, c.padding,
                        c.sumOverChannels);
    tensortest::forEachIndex(out.getShape(), [&](const std::vector<int>& o) {
      EXPECT_EQ(valueAt(withBias, o), valueAt(out, o) + 10 * o[2]);
    });
  }
}

// Expected values computed with numpy (np.pad, then einsum over each window).
TEST(DoubleTensorLayers, ConvolutionMatchesNumpyValues)
{
  DoubleTensor img({4, 5, 2, 1});
  DoubleTensor flt({3, 2, 2, 2});
  tensortest::forEachIndex(img.getShape(), [&](const std::vector<int>& i) {
    // Image values are row * 5 + column + 10 * channel. Filter values grow with position, flip
    // sign for filter 1 and add 0.5 per channel.
    img.at(tensortest::colMajorIndex(i, img.getShape())) = i[0] * 5 + i[1] + 10 * i[2];
  });
  tensortest::forEachIndex(flt.getShape(), [&](const std::vector<int>& i) {
    flt.at(tensortest::colMajorIndex(i, flt.getShape())) =
        (i[0] * 2 + i[1] + 1) * (i[3] == 0 ? 1 : -1) + i[2] * 0.5;
  });
  DoubleTensor out;
  img.calcConvolution(out, flt, std::nullopt, 2, 1, Padding2d(1, 0, 1, 1), true);
  // Stride 2 over the 4 rows and stride 1 over the 5 columns, with this padding, give a 2 x 5 map
  // for each of the two filters.
  ASSERT_EQ(out.getShape(), (std::vector<int>{2, 5, 2, 1}));
  EXPECT_EQ(rowMajor(out.getSlice(2, 0, 1)),
            (std::vector<double>{172.5, 336, 374, 412, 450, 430, 795.5, 840.5,
                                 885.5, 930.5}));
  EXPECT_EQ(rowMajor(out.getSlice(2, 1, 1)),
            (std::vector<double>{-147.5, -284, -318, -352, -386, -370, -672.5,
                                 -711.5, -750.5, -789.5}));

  DoubleTensor pooled;
  img.getSlice(2, 0, 1).calcAveragePooling(pooled, 2, 3, 2, 2,
                                           Padding2d(1, 1, 0, 1));
  EXPECT_EQ(rowMajor(pooled), (std::vector<double>{3, 4.5, 6, 13, 14.5, 16}));
  img.getSlice(2, 0, 1).calcSumPooling(pooled, 2, 3, 2, 2, Padding2d(1, 1, 0, 1));
  EXPECT_EQ(rowMajor(pooled), (std::vector<double>{12, 27, 24, 52, 87, 64}));
}

TEST(DoubleTensorLayers, ConvolutionEdgeCases)
{
  // Image values are 1..9 row by row, so the 2 x 2 all-ones filter sums each window: 1 + 2 + 4 + 5
  // = 12, then 16, 24 and 28.
  DoubleTensor img = makeTensor({3, 3, 1, 1}, [](int i) { return i + 1; });
  DoubleTensor ones({2, 2, 1, 1});
  ones.init({2, 2, 1, 1}, 1.0);
  DoubleTensor out;
  img.calcConvolution(out, ones, std::nullopt, 1, 1, Padding2d(), true);
  EXPECT_EQ(rowMajor(out), (std::vector<double>{12, 16, 24, 28}));
  // A shape-{} bias holds one element, enough for the single output channel, and adds 10 to each
  // sum.
  DoubleTensor bias({});
  bias.at(0) = 10;
  img.calcConvolution(out, ones, bias, 1, 1, Padding2d(), true);
  EXPECT_EQ(rowMajor(out), (std::vector<double>{22, 26, 34, 38}));
  // At stride 2 only one 2 x 2 window fits in 3 x 3.
  img.calcConvolution(out, ones, std::nullopt, 2, 2, Padding2d(), true);
  EXPECT_EQ(rowMajor(out), (std::vector<double>{12}));
  // The third padding argument adds a zero row on top. The first output row then sums only 1 + 2 =
  // 3 and 2 + 3 = 5, and the output grows to 3 rows.
  img.calcConvolution(out, ones, std::nullopt, 1, 1, Padding2d(0, 0, 1, 0), true);
  EXPECT_EQ(out.getShape(), (std::vector<int>{3, 2, 1, 1}));
  EXPECT_EQ(rowMajor(out), (std::vector<double>{3, 5, 12, 16, 24, 28}));

  DoubleTensor twoFilters({1, 1, 2, 2});
  DoubleTensor image2({2, 2, 2, 1});
  // Without summing over channels only one filter is allowed, and the message names the supplied
  // count.
  EXPECT_EQ(messageOf([&] {
              image2.calcConvolution(out, twoFilters, std::nullopt, 1, 1,
                                     Padding2d(), false);
            }),
            "When sumOverChannels=false only one filter is allowed. Supplied 2");
  DoubleTensor threeChannels({1, 1, 3, 1});
  // The filters must have as many channels as the image; here it is 3 against 2.
  EXPECT_TRUE(failsAssertion(
      [&] {
        image2.calcConvolution(out, threeChannels, std::nullopt, 1, 1,
                               Padding2d(), true);
      },
      "math/DoubleTensor", "calcConvolution",
      "filters.getDimSize(2) == getDimSize(2)",
      "Expecting number of channels equal in filters and image"));
  DoubleTensor filter({1, 1, 2, 1});
  EXPECT_EQ(messageOf([&] {
              // A negative padding value is refused.
              image2.calcConvolution(out, filter, std::nullopt, 1, 1,
                                     Padding2d(0, -1, 0, 0), true);
            }),
            "Illegal padding");
}

TEST(DoubleTensorLayers, ConvolutionRefusesTooFewBiasesBeforeAnythingChanges)
{
  DoubleTensor img = makeTensor({3, 3, 1, 1});
  // Three filters need three biases, and each of these shapes holds fewer.
  DoubleTensor filters({2, 2, 1, 3});
  DoubleTensor out = makeTensor({2});
  for (const std::vector<int>& biasShape :
       {std::vector<int>{}, std::vector<int>{2}, std::vector<int>{1, 2}}) {
    DoubleTensor biases(biasShape);
    EXPECT_EQ(messageOf([&] {
                img.calcConvolution(out, filters, biases, 1, 1, Padding2d(),
                                    true);
              }),
              "Convolution needs one bias per output channel: " +
                  std::to_string(biases.size()) + " biases for 3 channels");
  }
  // out still holds its earlier values, so the bias check runs before out is resized or written.
  EXPECT_EQ(out.getFlattened(true), (std::vector<double>{0, 1}));
  // One bias per filter, in any shape, is read by flat index.
  DoubleTensor biases({1, 3});
  biases.init({1, 3}, std::vector<double>{10, 20, 30}, true);
  img.calcConvolution(out, filters, biases, 1, 1, Padding2d(), true);
  EXPECT_EQ(out.getShape(), (std::vector<int>{2, 2, 3, 1}));
  // The filters are all zero, so each output is just its channel's bias; channel 2 reads flat
  // index 2, which holds 30.
  EXPECT_EQ(out.at(1, 1, 2, 0), 30);
}

TEST(DoubleTensorLayers, StrideBelowOneIsRefusedBeforeAnythingChanges)
{
  DoubleTensor img = makeTensor({4, 4, 1, 1});
  DoubleTensor flt({2, 2, 1, 1});
  DoubleTensor out = makeTensor({2});
  // Zero or negative strides in either direction are refused by convolution and by both kinds of
  // pooling, and out is left untouched.
  for (auto strides : {std::pair<int, int>{0, 1}, {1, 0}, {-1, 2}}) {
    EXPECT_THROW(img.calcConvolution(out, flt, std::nullopt, strides.first,
                                     strides.second, Padding2d(), true),
                 std::invalid_argument);
    EXPECT_THROW(img.calcSumPooling(out, 2, 2, strides.first, strides.second,
                                    Padding2d()),
                 std::invalid_argument);
    EXPECT_THROW(img.calcAveragePooling(out, 2, 2, strides.first,
                                        strides.second, Padding2d()),
                 std::invalid_argument);
  }
  EXPECT_EQ(out.getFlattened(true), (std::vector<double>{0, 1}));
}

TEST(DoubleTensorLayers, PoolingMatchesAReference)
{
  struct Case
  {
    std::vector<int> image;
    int wr, wc, sr, sc;
    Padding2d padding;
  };
  std::vector<Case> cases = {
      {{4, 4, 1, 1}, 2, 2, 2, 2, Padding2d()},
      {{4, 4, 1, 1}, 2, 2, 2, 2, Padding2d(1, 1, 1, 1)},
      {{5, 7, 2, 3}, 3, 2, 1, 3, Padding2d(0, 1, 2, 0)},
      {{6, 3, 3, 1}, 2, 3, 2, 1, Padding2d(1, 1, 0, 0)},
      // Large enough to run on the thread team.
      {{48, 48, 3, 2}, 2, 2, 1, 1, Padding2d(0, 1, 0, 1)},
  };
  for (const auto& c : cases) {
    DoubleTensor img = makeTensor(c.image, tensortest::wobble);
    for (bool average : {false, true}) {
      DoubleTensor out;
      img.calcPooling(out, average, c.wr, c.wc, c.sr, c.sc, c.padding);
      DoubleTensor expected =
          referencePooling(img, average, c.wr, c.wc, c.sr, c.sc, c.padding);
      ASSERT_EQ(out.getShape(), expected.getShape());
      EXPECT_EQ(out.getFlattened(true), expected.getFlattened(true));
    }
  }
  DoubleTensor img = makeTensor({4, 4, 1, 1});
  DoubleTensor out;
  img.calcSumPooling(out, 2, 2, 2, 2, Padding2d());
  // Image values are 0..15 row by row. The first window holds 0, 1, 4 and 5, which sum to 10 and
  // average 2.5.
  EXPECT_EQ(rowMajor(out), (std::vector<double>{10, 18, 42, 50}));
  img.calcAveragePooling(out, 2, 2, 2, 2, Padding2d());
  EXPECT_EQ(rowMajor(out), (std::vector<double>{2.5, 4.5, 10.5, 12.5}));
  img.calcAveragePooling(out, 2, 2, 2, 2, Padding2d(1, 1, 1, 1));
  EXPECT_EQ(out.getShape(), (std::vector<int>{3, 3, 1, 1}));
  // With one row and one column of padding, the top-left window covers only image cell 0, so its
  // average is 0 / 1. The next window covers 1 and 2, giving 1.5.
  EXPECT_EQ(out.at(0, 0, 0, 0), 0);
  EXPECT_EQ(out.at(0, 1, 0, 0), 1.5);
}

// numpy: a @ b, with a stacked batch in the last dimension here.
TEST(DoubleTensorLayers, MatrixProductsMatchNumpyMatmul)
{
  DoubleTensor a = makeTensor({2, 3}, [](int i) { return i + 1.0; });
  DoubleTensor b = makeTensor({3, 4}, [](int i) { return i * 0.5 - 1; });
  DoubleTensor out;
  // a is [[1, 2, 3], [4, 5, 6]] and b's first column is -1, 1, 3, so the first product is -1 + 2 +
  // 9 = 10.
  a.getMatrixMultiply(b, out);
  EXPECT_EQ(rowMajor(out),
            (std::vector<double>{10, 13, 16, 19, 19, 26.5, 34, 41.5}));

  struct Case
  {
    std::vector<int> left;
    std::vector<int> right;
  };
  std::vector<Case> cases = {{{2, 3}, {3, 4}}, {{2, 3, 5}, {3, 4}},
                             {{2, 3}, {3, 4, 5}}, {{4, 2, 3}, {2, 5, 3}},
                             {{1, 1}, {1, 1}}};
  for (const auto& c : cases) {
    DoubleTensor l = makeTensor(c.left, tensortest::wobble);
    DoubleTensor r = makeTensor(c.right, [](int i) { return i % 5 - 2; });
    DoubleTensor product;
    l.getMatrixMultiply(r, product);
    // A third dimension is a batch, and a 2-D operand is reused for every batch entry. The product
    // has a batch dimension only if an operand has one.
    const int batch = std::max(c.left.size() == 3 ? c.left[2] : 1,
                               c.right.size() == 3 ? c.right[2] : 1);
    const int rows = c.left[0], inner = c.left[1], cols = c.right[1];
    std::vector<int> expectedShape = {rows, cols};
    if (c.left.size() == 3 || c.right.size() == 3)
      expectedShape.push_back(batch);
    ASSERT_EQ(product.getShape(), expectedShape);
    for (int m = 0; m < batch; ++m)
      for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
          double sum = 0;
          for (int k = 0; k < inner; ++k) {
            std::vector<int> li = {i, k}, ri = {k, j};
            if (c.left.size() == 3)
              li.push_back(m);
            if (c.right.size() == 3)
              ri.push_back(m);
            sum += valueAt(l, li) * valueAt(r, ri);
          }
          std::vector<int> oi = {i, j};
          if (expectedShape.size() == 3)
            oi.push_back(m);
          EXPECT_EQ(valueAt(product, oi), sum);
        }
  }

  DoubleTensor bad({4, 2});
  EXPECT_TRUE(failsAssertion([&] { a.getMatrixMultiply(bad, out); },
                             "math/DoubleTensor", "getMatrixMultiply",
                             "getDimSize(1) == other.getDimSize(0)"));
  DoubleTensor batchA({2, 3, 5});
  DoubleTensor batchB({3, 4, 6});
  // Batched operands must have equal batch sizes; here it is 5 against 6.
  EXPECT_TRUE(failsAssertion([&] { batchA.getMatrixMultiply(batchB, out); },
                             "math/DoubleTensor", "getMatrixMultiplyBatch",
                             "getDimSize(2) == other.getDimSize(2)"));

  DoubleTensor left = a;
  DoubleTensor square = makeTensor({3, 3}, tensortest::wobble);
  DoubleTensor expected;
  a.getMatrixMultiply(square, expected);
  // matrixMultiply replaces the tensor with itself times the argument, and matrixMultiplyLeft
  // replaces it with the argument times itself.
  left.matrixMultiply(square);
  EXPECT_EQ(left.getFlattened(true), expected.getFlattened(true));
  DoubleTensor right = square;
  DoubleTensor pre = makeTensor({2, 3}, [](int i) { return i - 2.0; });
  pre.getMatrixMultiply(square, expected);
  right.matrixMultiplyLeft(pre);
  EXPECT_EQ(right.getFlattened(true), expected.getFlattened(true));
}

TEST(DoubleTensorLayers, BatchNormNormalisesPerFeature)
{
  DoubleTensor t({1, 1, 2});
  t.init({4, 9}, true);
  // The arguments are feature dim, means, variances, scales, biases and epsilon. This gives (4 -
  // 1) / sqrt(3 + 1) * 2 + 0.5 = 3.5 and (9 - 2) / sqrt(15 + 1) * 1 + 0 = 1.75.
  t.batchNorm(2, {1, 2}, {3, 15}, {2, 1}, {0.5, 0}, 1);
  EXPECT_EQ(t.getFlattened(true), (std::vector<double>{3.5, 1.75}));

  DoubleTensor x = makeTensor({2, 3, 4}, tensortest::wobble);
  DoubleTensor y = x;
  std::vector<double> means = {0.5, -1, 2}, vars = {1, 4, 0.25},
                      scales = {2, 0.5, -1}, biases = {0, 1, -2};
  y.batchNorm(1, means, vars, scales, biases, 1e-3);
  tensortest::forEachIndex(x.getShape(), [&](const std::vector<int>& i) {
    const int k = i[1];
    EXPECT_DOUBLE_EQ(valueAt(y, i),
                     scales[k] * (valueAt(x, i) - means[k]) /
                             std::sqrt(vars[k] + 1e-3) +
                         biases[k]);
  });
  // Dimension 2 has 2 features, so three means are refused.
  EXPECT_TRUE(failsAssertion(
      [&] { t.batchNorm(2, {1, 2, 3}, {1, 1}, {1, 1}, {0, 0}, 0); },
      "math/DoubleTensor", "batchNorm", "means.size() == numFeatures"));
}
