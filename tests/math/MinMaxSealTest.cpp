// Maximum, comparison, sigmoid, powers and one sorting gate on tile tensors
// under real CKKS encryption; only what fits in the depth of one context,
// since this backend does not bootstrap here.
#include "math/MinMaxEvaluator.h"

#include "hebase/seal/SealCkksContext.h"
#include "math/FunctionEvaluator.h"
#include "math/SortNetwork.h"
#include "math/TTFunctionEvaluator.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/MinMaxTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

namespace vantelis {
namespace {

using tttest::decryptTensor;
using tttest::encryptTensor;

// Each test here runs on one real CKKS context, created once in SetUpTestSuite and released in
// TearDownTestSuite, so all tests share its keys and its chain of levels.
class MinMaxSealTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    // The Goldschmidt cases below encrypt at chain indices up to 9 and expect their results at
    // index 0, so this context has to offer at least that depth.
    he->init(HeConfigRequirement::insecure(512, 14, 40, 19));
  }
  static void TearDownTestSuite() { he.reset(); }

  /// [4/4, 1/128]: one tile, four values along dim 0.
  static TTShape shape()
  {
    TTShape s({4, 128});
    // Original sizes {4, 1} leave one logical column, so the values of column() fill dim 0 and the
    // rest of dim 1 is unused.
    s.setOriginalSizes({4, 1}, false);
    return s;
  }
  // Builds an n x 1 tensor, which is the logical content that shape() describes when n is 4.
  static DoubleTensor column(const std::vector<double>& values)
  {
    DoubleTensor t({static_cast<int>(values.size()), 1});
    for (size_t i = 0; i < values.size(); ++i)
      t.at(static_cast<int>(i), 0) = values[i];
    return t;
  }
};

std::unique_ptr<SealCkksContext> MinMaxSealTest::he;

TEST_F(MinMaxSealTest, TwoValueMaxAndIndicator)
{
  const FunctionEvaluator fe(*he);
  MinMaxEvaluator mm(*he, fe);
  // These sign parameters, 2 and 1, are the gRep and fRep passed to the clear references below, so
  // both sides run the same polynomial approximation.
  mm.setSignParameters(2, 1);
  // The differences a - b are 0.2, -2, 0 and 2. Divided by the maxDiff of 4 they stay within
  // [-0.5, 0.5], and the third pair is a tie, where the indicator is expected at 0.5.
  const std::vector<double> a = {0.3, -1, 0.5, 1.5}, b = {0.1, 1, 0.5, -0.5};
  CTile mx(*he), ind(*he);
  mm.max(mx, ind, fetest::encrypt(*he, a), fetest::encrypt(*he, b), 4, false);
  const std::vector<double> vm = fetest::decrypt(mx, 4), vi = fetest::decrypt(ind, 4);
  for (int i = 0; i < 4; ++i) {
    // The reference is the approximated maximum, not the exact one, so the 1e-3 tolerance only has
    // to absorb encryption noise.
    EXPECT_NEAR(mmtest::clearMax(a[i], b[i], 2, 1, 4), vm[i], 1e-3) << i;
    EXPECT_NEAR(mmtest::clearMaxIndicator(a[i], b[i], 2, 1, 4), vi[i], 1e-3) << i;
  }
}

TEST_F(MinMaxSealTest, CompareSigmoidAndPowers)
{
  const TTFunctionEvaluator tfe(*he);
  const std::vector<double> x = {-0.9, -0.2, 0.35, 0.8};
  const std::vector<double> y = {-0.5, 0.1, 0.35, -0.4};
  const CTileTensor a = encryptTensor(*he, shape(), column(x));
  const CTileTensor b = encryptTensor(*he, shape(), column(y));
  // The last argument divides the difference. For x = 0.8 and y = -0.4 the reference is (sign(0.6,
  // 2, 1) + 1) / 2, and the equal pair at 0.35 gives sign(0) and so 0.5.
  const DoubleTensor cmp = decryptTensor(*he, tfe.compare(a, b, 2, 1, 2));
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR((SignOptimizer::sign((x[i] - y[i]) / 2, 2, 1) + 1) / 2,
                cmp.at(i, 0), 1e-3)
        << "compare " << i;

  CTileTensor s = a;
  // The clear reference evaluates sig7Coeffs at x times sig7Factor, so the encrypted sigmoid is
  // checked with that input scaling.
  tfe.sigmoidInPlace(s, SIGMOID_DEGREE_7_POLYNOMIAL);
  const DoubleTensor sig = decryptTensor(*he, s);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(static_cast<double>(fetest::evalClear(
                    FunctionEvaluator::sig7Coeffs,
                    x[i] * FunctionEvaluator::sig7Factor)),
                sig.at(i, 0), 1e-3)
        << "sigmoid " << i;

  CTileTensor p = a;
  tfe.powInPlace(p, 7);
  const DoubleTensor pw = decryptTensor(*he, p);
  // All results stay small: (-0.9)^7 is about -0.478.
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(std::pow(x[i], 7), pw.at(i, 0), 1e-3) << "pow " << i;
}

TEST_F(MinMaxSealTest, OneSortingGate)
{
  const TTFunctionEvaluator tfe(*he);
  // Two values lie along dim 0 of a 2 x 256 tile, which has the same 512 slots as the 4 x 128 tile
  // of shape().
  TTShape s({2, 256});
  s.setOriginalSizes({2, 1}, false);
  CTileTensor ctt = encryptTensor(*he, s, column({-0.3, 0.6}));
  tfe.sortAlongDim(ctt, SortNetwork::createBatcherSort(1), 0, 1, 1, 2);
  const DoubleTensor got = decryptTensor(*he, ctt);
  // The inputs differ by -0.9, so the larger output is the approximated maximum with maxDiff 2.
  // The other output is the sum 0.3 minus that maximum, and the larger one lands first.
  const double m = mmtest::clearMax(-0.3, 0.6, 1, 1, 2);
  EXPECT_NEAR(m, got.at(0, 0), 1e-3);
  EXPECT_NEAR(0.3 - m, got.at(1, 0), 1e-3);
  EXPECT_GT(got.at(0, 0), got.at(1, 0));
}

/// Newton's iteration for 1/sqrt(x) from y0 = 2 - x, as the evaluator runs
/// it, for x = src / (inputScale maxAbsVal), scaled to the required output.
double clearGoldschmidt(double src, int iterations, double maxAbsVal,
                        double inputScale, double requiredOutputScale)
{
  // Example: src 0.35 with all scales 1 gives x = 0.35 and y0 = 1.65. One step then gives about
  // 1.689, near 1/sqrt(0.35), which is about 1.690.
  const double x = src / (inputScale * maxAbsVal);
  double y = 2 - x;
  // Zero iterations are run as one step, which is why the cases for 0 and 1 iterations both name
  // depth 3.
  for (int k = 0; k < std::max(iterations, 1); ++k)
    y = y * (3 - x * y * y) / 2;
  // Since y approximates 1/sqrt(x), this equals requiredOutputScale times sqrt(inputScale / src).
  return y * requiredOutputScale / std::sqrt(maxAbsVal);
}

TEST_F(MinMaxSealTest, GoldschmidtRunsWithinTheDepthItNamesAndRefusesLess)
{
  const TTFunctionEvaluator tfe(*he);
  struct Case
  {
    int iterations;
    double maxAbsVal, inputScale, requiredOutputScale;
    int depth;
  };
  // Two levels per iteration and one for the final product, one more for
  // each scaling that is not by 1.
  const std::vector<Case> cases = {
      {0, 1, 1, 1, 3},   {1, 1, 1, 1, 3},    {2, 1, 1, 1, 5},
      {3, 2, 1, 1, 9},   {2, 4, 0.5, 1, 7},  {2, 4, 0.25, 2, 5},
      {2, 1, 1, 3, 6},
  };
  const std::vector<double> x = {0.35, 0.5, 0.75, 1};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.iterations) + " iterations, depth " +
                             std::to_string(c.depth);
    std::vector<double> src;
    // Scaling src this way makes the normalized input of the evaluator exactly the values in x,
    // all within (0, 1].
    for (double v : x)
      src.push_back(v * c.inputScale * c.maxAbsVal);
    CTileTensor t = encryptTensor(*he, shape(), column(src), c.depth);
    tfe.goldschmidtInverseSqrt(t, c.iterations, c.maxAbsVal, c.inputScale,
                               c.requiredOutputScale);
    // Exactly the named depth: the result sits at the bottom of the chain.
    EXPECT_EQ(0, t.getChainIndex()) << what;
    const DoubleTensor got = decryptTensor(*he, t);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(clearGoldschmidt(src[i], c.iterations, c.maxAbsVal,
                                   c.inputScale, c.requiredOutputScale),
                  got.at(i, 0), 1e-3)
          << what << ", element " << i;

    // This copy is one level short of the named depth, so the call has to be refused with the
    // message below.
    CTileTensor low = encryptTensor(*he, shape(), column(src), c.depth - 1);
    EXPECT_EQ("goldschmidtInverseSqrt failed: without bootstrapping, the given "
              "number of iterations (" +
                  std::to_string(c.iterations) + ") needs a depth of " +
                  std::to_string(c.depth) + ", while src is at chain index " +
                  std::to_string(c.depth - 1) +
                  ". Encrypt src at chain index " + std::to_string(c.depth) +
                  " or higher (a context of depth " + std::to_string(c.depth) +
                  " or more), or use a bootstrappable context with automatic "
                  "bootstrapping.",
              testutil::messageOf([&] {
                tfe.goldschmidtInverseSqrt(low, c.iterations, c.maxAbsVal,
                                           c.inputScale, c.requiredOutputScale);
              }))
        << what;
    // A refused call leaves the ciphertext at its chain index and its values as they were
    // encrypted.
    EXPECT_EQ(c.depth - 1, low.getChainIndex()) << what;
    tttest::expectTensorNear(column(src), decryptTensor(*he, low), 1e-6,
                             what + ", refused src unchanged");
  }
  // A huge count is refused as a count, before its depth is reckoned.
  CTileTensor top = encryptTensor(*he, shape(), column(x));
  // The limit of 100 on the count is checked first, so the message names the count and not a
  // depth.
  EXPECT_EQ("goldschmidtInverseSqrt failed: iterations must be at most 100. "
            "The given value is 2147483647.",
            testutil::messageOf([&] {
              tfe.goldschmidtInverseSqrt(top, std::numeric_limits<int>::max(), 1, 1, 1);
            }));
}

} // namespace
} // namespace vantelis
