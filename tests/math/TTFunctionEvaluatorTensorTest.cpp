// Sorting along a dimension and the evaluations over whole tile tensors, on
// a bootstrapping mockup against clear references.
#include "math/TTFunctionEvaluator.h"

#include "math/SignOptimizer.h"
#include "math/SortNetwork.h"
#include "tests/math/MinMaxTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <functional>

namespace vantelis {
namespace {

using tttest::decryptTensor;
using tttest::encryptTensor;

/// Column c of a two-dimensional tensor.
std::vector<double> columnOf(const DoubleTensor& t, int c)
{
  // Walks dimension 0 at the fixed column c, so the result has one entry per row of t in row
  // order; t must be two-dimensional.
  std::vector<double> res;
  for (int r = 0; r < t.getDimSize(0); ++r)
    res.push_back(t.at(r, c));
  return res;
}

class TTSortTest : public ::testing::Test
{
protected:
  // One context is built in SetUpTestSuite and shared by the tests of this suite, then released in
  // TearDownTestSuite after the last of them.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = mmtest::makeMockup(16); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> TTSortTest::he;

TEST_F(TTSortTest, EightValuesWithSmallGapsSortDescending)
{
  // bits and eps set the target accuracy of the sign approximation; optimizeGRepFRepForSign writes
  // the chosen repetition counts into g and f.
  const int bits = 6;
  const double eps = 0.01;
  int g = -1, f = -1;
  SignOptimizer opt;
  opt.calculateSignAccuracyTable();
  opt.optimizeGRepFRepForSign(g, f, bits, eps);
  // A negative g after the search means no pair met the accuracy, so the sort below would run with
  // unusable counts.
  ASSERT_GE(g, 0);
  const double maxDiff = 4;
  // gap = 4 / 64 = 0.0625, the spacing unit used to build both columns.
  const double gap = maxDiff / 64;
  // Two columns sorted independently; the gaps within a column are at
  // least 2^-bits * maxDiff.
  DoubleTensor v({8, 2});
  // Column 0 gets each multiple 0..7 of gap once, in a shuffled order: values from -1 to -1 + 7 *
  // 0.0625 = -0.5625.
  const std::vector<int> order0 = {3, 7, 0, 5, 1, 6, 2, 4};
  const std::vector<int> order1 = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int r = 0; r < 8; ++r) {
    v.at(r, 0) = -1 + gap * order0[r];
    // Column 1 decreases with r, since order1[r] squared grows: row 0 holds 2 and row 7 holds 2 -
    // 6 * 0.0625 * 49 / 7 = -0.625.
    v.at(r, 1) = 2 - 6 * gap * order1[r] * order1[r] / 7.0;
  }
  TTShape shape({8, 2});
  CTileTensor ctt = encryptTensor(*he, shape, v);
  const TTFunctionEvaluator tfe(*he);
  // Sorts along dimension 0, so each of the two columns is sorted on its own by the same network.
  tfe.sortAlongDim(ctt, SortNetwork::createBatcherSort(3), 0, g, f, maxDiff);
  const DoubleTensor got = decryptTensor(*he, ctt);
  for (int c = 0; c < 2; ++c) {
    std::vector<double> expected = columnOf(v, c);
    // Sorting through reverse iterators yields descending order, which is the order sortAlongDim
    // is checked against.
    std::sort(expected.rbegin(), expected.rend());
    const std::vector<double> actual = columnOf(got, c);
    for (int r = 0; r < 8; ++r)
      EXPECT_NEAR(expected[r], actual[r], eps * gap) << "column " << c << " row " << r;
  }
}

TEST_F(TTSortTest, SmallNetworksTiesAndLargerNetworks)
{
  const TTFunctionEvaluator tfe(*he);
  struct Case
  {
    std::string name;
    std::vector<double> values;
    SortNetwork net;
    std::vector<double> expected;
  };
  // A default-built network has no stages, so the single value must come back unchanged.
  SortNetwork empty;
  const std::vector<Case> cases = {
      {"two values", {0.2, 0.6}, SortNetwork::createBatcherSort(1), {0.6, 0.2}},
      {"tie", {0.4, 0.4}, SortNetwork::createBatcherSort(1), {0.4, 0.4}},
      {"no stages on one value", {0.1}, empty, {0.1}},
      // Gates that reach beyond the three values are dropped.
      {"network of four on three", {0.1, 0.3, 0.2},
       SortNetwork::createBatcherSort(2), {0.3, 0.2, 0.1}},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.values.size());
    // Tiles of 4 x 4 hold at most four values along dimension 0; setOriginalSizes marks only the
    // first n of them as used.
    TTShape shape({4, 4});
    shape.setOriginalSizes({n, 1}, false);
    DoubleTensor v({n, 1});
    for (int i = 0; i < n; ++i)
      v.at(i, 0) = c.values[i];
    // The values in each case differ by at most 0.4, so both bounds cover them and the result
    // should not depend on which is given.
    for (double maxDiff : {1.0, 2.0}) {
      CTileTensor ctt = encryptTensor(*he, shape, v);
      // Fixed repetition counts g = 5 and f = 2 are used here instead of optimized ones.
      tfe.sortAlongDim(ctt, c.net, 0, 5, 2, maxDiff);
      const std::vector<double> got = columnOf(decryptTensor(*he, ctt), 0);
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(c.expected[i], got[i], 1e-3)
            << c.name << " maxDiff " << maxDiff << " position " << i;
    }
  }
}

TEST_F(TTSortTest, InterleavedDimsAndRefusals)
{
  const TTFunctionEvaluator tfe(*he);
  // Eight values interleaved over two tiles of 4 x 4 slots.
  TTShape inter;
  // The fifth argument is the interleaved flag, the same one that ReshapeVectorToARowOfTiles
  // toggles; eight values over tiles of 4 need two tiles.
  inter.addDim(TTDim(8, 4, 1, false, true, false));
  inter.addDim(TTDim(1, 4, 1, false, false, false));
  DoubleTensor v({8, 1});
  const std::vector<double> vals = {0.3, -0.2, 0.8, 0.1, -0.6, 0.5, 0.0, 0.65};
  for (int i = 0; i < 8; ++i)
    v.at(i, 0) = vals[i];
  CTileTensor ctt = encryptTensor(*he, inter, v);
  // maxDiff 2 bounds the widest difference in vals, 0.8 - (-0.6) = 1.4.
  tfe.sortAlongDim(ctt, SortNetwork::createBatcherSort(3), 0, 5, 2, 2);
  std::vector<double> expected = vals;
  std::sort(expected.rbegin(), expected.rend());
  const std::vector<double> got = columnOf(decryptTensor(*he, ctt), 0);
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(expected[i], got[i], 1e-3) << "interleaved position " << i;

  // Tiles of 2 along dimension 0 hold four used values in two tiles without interleaving, a
  // dimension whose external size is 2, so the call below is refused.
  TTShape spread({2, 8});
  spread.setOriginalSizes({4, 1}, false);
  DoubleTensor w({4, 1});
  CTileTensor s = encryptTensor(*he, spread, w);
  EXPECT_EQ("sortAlongDim is only supported on an interleaved dimension or on "
            "a dimension whose external size is 1",
            testutil::messageOf([&] {
              tfe.sortAlongDim(s, SortNetwork::createBatcherSort(2), 0, 1, 1, 1);
            }));
  // The already sorted ctt is reused: the maxDiff check refuses 0 regardless of the tensor.
  EXPECT_EQ("sortAlongDim failed: maxDiff must be strictly positive. The given "
            "value is 0.000000.",
            testutil::messageOf([&] {
              tfe.sortAlongDim(ctt, SortNetwork::createBatcherSort(2), 0, 1, 1, 0);
            }));
  // Dimension 2 does not exist in this two-dimensional tensor.
  EXPECT_THROW(tfe.sortAlongDim(ctt, SortNetwork::createBatcherSort(2), 2, 1, 1, 1),
               std::invalid_argument);
}

class TTTensorEvaluationsTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = mmtest::makeMockup(8); }
  static void TearDownTestSuite() { he.reset(); }

  // Packs values into column 0 of a {size, 1} tensor laid out in 4 x 2 tiles; chainIndex is passed
  // through to encryptTensor.
  static CTileTensor filled(const std::vector<double>& values, int chainIndex = -1)
  {
    TTShape shape({4, 2});
    shape.setOriginalSizes({static_cast<int>(values.size()), 1}, false);
    DoubleTensor v({static_cast<int>(values.size()), 1});
    for (size_t i = 0; i < values.size(); ++i)
      v.at(static_cast<int>(i), 0) = values[i];
    return encryptTensor(*he, shape, v, chainIndex);
  }
};

std::unique_ptr<MockupContext> TTTensorEvaluationsTest::he;

TEST_F(TTTensorEvaluationsTest, GoldschmidtInverseSqrtSteps)
{
  const TTFunctionEvaluator tfe(*he);
  // Each pair holds an iteration count and the expected first entry; 1 / sqrt(0.25) = 2, and the
  // expected value moves closer to 2 as the iterations grow from 1 to 3.
  const std::vector<std::pair<int, double>> cases = {{1, 1.955078125},
                                                     {3, 1.9999983}};
  for (const auto& c : cases) {
    CTileTensor t = filled({0.25, 0.5});
    tfe.goldschmidtInverseSqrt(t, c.first, 1, 1, 1);
    const std::vector<double> got = columnOf(decryptTensor(*he, t), 0);
    EXPECT_NEAR(c.second, got[0], 1e-7) << c.first << " iterations";
  }
  // Inputs up to 4, given in units of 2: the result is 3 / sqrt(src).
  CTileTensor t = filled({0.5, 1, 1.5, 2});
  tfe.goldschmidtInverseSqrt(t, 6, 4, 2, 3);
  const std::vector<double> got = columnOf(decryptTensor(*he, t), 0);
  const std::vector<double> src = {0.5, 1, 1.5, 2};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(3 * std::sqrt(2.0) / std::sqrt(src[i]), got[i], 1e-3) << i;

  CTileTensor z = filled({1});
  // A maxAbsVal of 0 is refused before any computation.
  EXPECT_EQ("1/sqrt approximation failed: the given maxAbsVal (0.000000) is "
            "not positive.",
            testutil::messageOf([&] { tfe.goldschmidtInverseSqrt(z, 2, 0, 1, 1); }));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    double maxAbsVal, inputScale, requiredOutputScale;
    const char* expected;
  } refused[] = {
      {inf, 1, 1, "maxAbsVal must be a finite number"},
      {1, nan, 1, "inputScale must be a finite number"},
      {1, -inf, 1, "inputScale must be a finite number"},
      {1, 0, 1, "inputScale must not be zero"},
      {1, 1, nan, "requiredOutputScale must be a finite number"},
      {1, 1, inf, "requiredOutputScale must be a finite number"},
  };
  for (const auto& c : refused) {
    CTileTensor u = filled({0.5});
    const std::string message = testutil::messageOf([&] {
      tfe.goldschmidtInverseSqrt(u, 2, c.maxAbsVal, c.inputScale,
                                 c.requiredOutputScale);
    });
    // Only the reason has to appear in the message, so any surrounding text may vary.
    EXPECT_NE(std::string::npos, message.find(c.expected)) << message;
    // Comparing against a fresh encryption shows that the refused call used up no level of the
    // chain.
    EXPECT_EQ(u.getChainIndex(), filled({0.5}).getChainIndex()) << c.expected;
  }
}

TEST_F(TTTensorEvaluationsTest, LagrangeBasis)
{
  const TTFunctionEvaluator tfe(*he);
  const std::vector<double> xs = {-1, 0, 0.5, 2};
  CTileTensor res(*he);
  // With points {1, 3} and index 0 the basis polynomial is 1 at x = 1 and 0 at x = 3; at x = -1 it
  // gives (-4) / (-2) = 2.
  tfe.computeLagrangeBasis(res, filled(xs), {1, 3}, 0);
  std::vector<double> got = columnOf(decryptTensor(*he, res), 0);
  for (size_t i = 0; i < xs.size(); ++i)
    EXPECT_NEAR((xs[i] - 3) / (1 - 3), got[i], 1e-9) << i;

  const std::vector<double> data = {0, 1, 2};
  tfe.computeLagrangeBasis(res, filled(xs), data, 1);
  got = columnOf(decryptTensor(*he, res), 0);
  // With points {0, 1, 2} and index 1, x = 0.5 gives 0.5 * (-1.5) / (-1) = 0.75.
  for (size_t i = 0; i < xs.size(); ++i)
    EXPECT_NEAR(xs[i] * (xs[i] - 2) / (1 * (1 - 2)), got[i], 1e-9) << i;

  // Here the accepted lists have 2 and 3 points and the refused ones 4, 1 and 0, so exactly the
  // lists whose size minus one is a power of two pass.
  for (const std::vector<double>& bad :
       {std::vector<double>{0, 1, 2, 3}, std::vector<double>{1},
        std::vector<double>{}})
    EXPECT_EQ("we don't support non powers of 2 right now",
              testutil::messageOf(
                  [&] { tfe.computeLagrangeBasis(res, filled(xs), bad, 0); }));
  // With three points the valid indices are 0, 1 and 2, so both -1 and 3 fall outside.
  for (int index : {-1, 3})
    EXPECT_EQ("computeLagrangeBasis failed: index must lie in [0, 2], while "
              "the given index is " +
                  std::to_string(index) + ".",
              testutil::messageOf(
                  [&] { tfe.computeLagrangeBasis(res, filled(xs), data, index); }));
}

TEST_F(TTTensorEvaluationsTest, MultiplyManyAndPowerNorm)
{
  const TTFunctionEvaluator tfe(*he);
  // The factors sit at different chain indices, 5, 5 and 3, so the product has to combine unequal
  // levels.
  std::vector<CTileTensor> ts = {filled({0.5, 2}, 5), filled({3, 0.25}, 5),
                                 filled({1.5, -1}, 3)};
  CTileTensor out(*he);
  tfe.multiplyMany(out, ts);
  const std::vector<double> got = columnOf(decryptTensor(*he, out), 0);
  EXPECT_NEAR(0.5 * 3 * 1.5, got[0], 1e-9);
  EXPECT_NEAR(2 * 0.25 * -1, got[1], 1e-9);
  // A single factor comes back as the result unchanged.
  tfe.multiplyMany(out, {filled({0.7})});
  EXPECT_NEAR(0.7, columnOf(decryptTensor(*he, out), 0)[0], 1e-12);
  // An empty list triggers an assertion rather than an exception.
  testutil::expectAssertion([&] { tfe.multiplyMany(out, {}); },
                            "math/TTFunctionEvaluatorTensors", "multiplyMany",
                            "!cIToCTileTensor.empty()");

  const std::vector<double> v = {0.2, 0.5, 0.9, 0.4};
  CTileTensor p = filled(v);
  // Eleven iterations keep the inverse within 2^-11 over [0.01, 4.01].
  tfe.powerNorm(p, 0, 2, 11, 0.01, 4);
  double sum = 0;
  for (double x : v)
    sum += x * x;
  const std::vector<double> norm = columnOf(decryptTensor(*he, p), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(v[i] * v[i] / (sum + 0.01), norm[i], 1e-3) << i;
  CTileTensor q = filled(v);
  // An epsilon of 0 is refused.
  EXPECT_EQ("expecting small positive epsilon and got 0.000000",
            testutil::messageOf([&] { tfe.powerNorm(q, 0, 2, 3, 0, 4); }));
}

TEST_F(TTTensorEvaluationsTest, ReshapeVectorToARowOfTiles)
{
  const TTFunctionEvaluator tfe(*he);
  for (bool interleaved : {false, true}) {
    TTShape shape;
    // Ten values in tiles of 8 need two tiles along dimension 0; both the plain and the
    // interleaved layout are reshaped.
    shape.addDim(TTDim(10, 8, 1, false, interleaved, false));
    shape.addDim(TTDim(1, 1, 1, false, false, false));
    DoubleTensor v({10, 1});
    for (int i = 0; i < 10; ++i)
      v.at(i, 0) = 0.1 * i - 0.3;
    CTileTensor res(*he);
    tfe.reshapeVectorHorizontalToVertical(res, encryptTensor(*he, shape, v));
    // The reshaped result declares its unused slots unknown, so a decryption may not treat them as
    // zero.
    EXPECT_TRUE(res.getShape().getDim(0).getAreUnusedSlotsUnknown());
    const DoubleTensor got = decryptTensor(*he, res);
    // The ten values that ran down dimension 0 now lie along dimension 1 of a single row.
    ASSERT_EQ(std::vector<int>({1, 10}), got.getShape());
    for (int i = 0; i < 10; ++i)
      EXPECT_NEAR(v.at(i, 0), got.at(0, i), 1e-12)
          << (interleaved ? "interleaved " : "") << i;
  }
}

TEST_F(TTTensorEvaluationsTest, PartialSumLayers)
{
  const TTFunctionEvaluator tfe(*he);
  // Ten indicators interleaved over two tiles.
  const std::vector<int> x = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
  const int n = static_cast<int>(x.size());
  TTShape shape;
  shape.addDim(TTDim(n, 8, 1, false, true, false));
  shape.addDim(TTDim(1, 1, 1, false, false, false));
  DoubleTensor v({n, 1});
  for (int i = 0; i < n; ++i)
    v.at(i, 0) = x[i];
  const CTileTensor indicators = encryptTensor(*he, shape, v);

  CTileTensor zero(*he), layer(*he), one(*he);
  tfe.partialSumsIndicatorsGetLayerZero(zero, indicators);
  const DoubleTensor z = decryptTensor(*he, zero);
  // Layer zero is the empty window: it holds zero ones, so only column 0 of each row is 1.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      ASSERT_EQ(j == 0 ? 1 : 0, z.at(k, j)) << "layer zero (" << k << ", " << j << ")";

  tfe.partialSumsIndicatorsGetLayerOne(one, indicators);
  // prev holds the layer for the current len; the loop builds each next layer from layer one and
  // prev.
  CTileTensor prev = one;
  for (int len = 1; len < n; ++len) {
    if (len > 1) {
      tfe.partialSumsIndicatorsGetLayer(layer, one, prev, len);
      prev = layer;
    }
    const DoubleTensor got = decryptTensor(*he, prev);
    // Entry (k, j) is 1 only when the window x[k..k+len-1] holds exactly j ones; for k = 2 and len
    // = 3 the window {1, 1, 0} puts the 1 in column 2.
    for (int k = 0; k + len <= n; ++k) {
      int ones = 0;
      for (int i = k; i < k + len; ++i)
        ones += x[i];
      for (int j = 0; j <= len; ++j)
        ASSERT_NEAR(j == ones ? 1 : 0, got.at(k, j), 1e-9)
            << "len " << len << " (" << k << ", " << j << ")";
    }
  }
  // Layer one and zero-based recursion agree: layer 1 from layer zero.
  tfe.partialSumsIndicatorsGetLayer(layer, one, zero, 1);
  tttest::expectTensorNear(decryptTensor(*he, one), decryptTensor(*he, layer),
                           1e-12, "layer one from layer zero");

  // With n = 10 the valid lengths are 1 to 9, so 0, 10 and 13 are all refused.
  for (int len : {0, n, n + 3})
    EXPECT_EQ("partialSumsIndicatorsGetLayer failed: len must lie in [1, 9], "
              "while the given len is " +
                  std::to_string(len) + ".",
              testutil::messageOf([&] {
                tfe.partialSumsIndicatorsGetLayer(layer, one, prev, len);
              }));

  // The same values in a plain layout, not interleaved, are refused by layer zero.
  TTShape plain({8, 1});
  plain.setOriginalSizes({n, 1}, false);
  EXPECT_EQ("partialSumsIndicators: src must be interleaved.",
            testutil::messageOf([&] {
              tfe.partialSumsIndicatorsGetLayerZero(
                  zero, encryptTensor(*he, plain, v));
            }));
}

TEST_F(TTTensorEvaluationsTest, LayersDeclareTheUnusedSlotsTheyFillUnknown)
{
  // Ten indicators interleaved over two tiles of 8 slots: 6 unused slots,
  // where layer zero holds 1 and layer one holds 1 - 0.
  const std::vector<int> x = {1, 0, 1, 1, 0, 0, 1, 0, 1, 1};
  const int n = static_cast<int>(x.size());
  TTShape shape;
  shape.addDim(TTDim(n, 8, 1, false, true, false));
  shape.addDim(TTDim(1, 1, 1, false, false, false));
  DoubleTensor v({n, 1});
  for (int i = 0; i < n; ++i)
    v.at(i, 0) = x[i];
  const TTFunctionEvaluator tfe(*he);
  CTileTensor zero(*he), one(*he), two(*he);
  tfe.partialSumsIndicatorsGetLayerZero(zero, encryptTensor(*he, shape, v));
  tfe.partialSumsIndicatorsGetLayerOne(one, encryptTensor(*he, shape, v));
  // Layer two is built from layer one used both as the one-element layer and as the previous
  // layer.
  tfe.partialSumsIndicatorsGetLayer(two, one, one, 2);
  for (const CTileTensor* layer : {&zero, &one, &two}) {
    EXPECT_TRUE(layer->getShape().getDim(0).getAreUnusedSlotsUnknown());
    // assertIntegrity passing shows the layers keep the shape's rules once their unused slots are
    // declared unknown.
    EXPECT_LE(layer->assertIntegrity(1e-9), 1e-9);
  }
  // Summed over the windows, once the unknown slots are cleared, layer one
  // counts only the ten windows, not the unused slots as well.
  const CTileTensor counts = one.getClearUnknowns().getSumOverDim(0);
  const DoubleTensor got = decryptTensor(*he, counts);
  // x holds zeros at positions 1, 4, 5 and 7, so four windows of length one hold no one and the
  // other six hold one.
  EXPECT_NEAR(4, got.at(0, 0), 1e-9) << "windows holding no one";
  EXPECT_NEAR(6, got.at(0, 1), 1e-9) << "windows holding one one";
}

} // namespace
} // namespace vantelis
