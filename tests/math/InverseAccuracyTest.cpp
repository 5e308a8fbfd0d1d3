// The accuracy inversePositive promises, a relative error of at most
// 2^-bitResolution over the whole given range, checked against 1/x on the
// mockup: a range and iteration count that cannot keep it are refused
// before the input changes, and iteration counts below 1 of the other
// iterative evaluators too.
#include "math/FunctionEvaluator.h"
#include "math/MinMaxEvaluator.h"
#include "math/TTEncoder.h"
#include "math/TTFunctionEvaluator.h"
#include "math/TTShape.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <climits>
#include <limits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {
namespace {

// The whole suite shares one mockup, built once with depth 60, 16 slots and 20 integer bits. Every
// test encrypts fresh inputs on it.
class InverseAccuracyTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = fetest::makeMockup(60, 16, 20); }
  static void TearDownTestSuite() { he.reset(); }

  /// Sixteen inputs spread over [lower, upper] geometrically, both ends
  /// included.
  static std::vector<double> inputsOver(double lower, double upper)
  {
    // Element i is lower * (upper / lower)^(i / 15), so i = 0 gives lower. For [0.1, 10], the
    // second element is about 0.1 * 1.359 = 0.136.
    std::vector<double> res;
    for (int i = 0; i < 16; ++i)
      res.push_back(lower * std::pow(upper / lower, i / 15.0));
    // Overwriting the last element removes any rounding from pow, so upper itself is always among
    // the inputs.
    res.back() = upper;
    return res;
  }
};

// The static member needs a definition outside the class.
std::unique_ptr<MockupContext> InverseAccuracyTest::he;

/// A 16 x 1 tensor holding value everywhere.
DoubleTensor inverseAccuracyColumn(double value)
{
  // The 16 x 1 shape matches the TTShape({16, 1}) that the tests encrypt into.
  DoubleTensor t({16, 1});
  t.init(std::vector<double>(16, value), true);
  return t;
}

TEST_F(InverseAccuracyTest, RangesThatCannotReachTheAccuracyAreRefusedNamingWhatTheyNeed)
{
  const FunctionEvaluator fe(*he);
  const TTFunctionEvaluator tfe(*he);
  struct Case
  {
    double lower, upper;
    int bitResolution;
    std::string message;
  };
  // Each case is refused, and message is a fragment the error must contain. The needed count grows
  // with upper / lower: a ratio of 100 needs 9, 10^4 needs 16 and 10^7 needs 27.
  const std::vector<Case> cases = {
      {0.1, 10, 5, "the range needs a bitResolution of at least 9"},
      {0.1, 1000, 5, "the range needs a bitResolution of at least 16"},
      {0.1, 1e6, 5, "the range needs a bitResolution of at least 27"},
      {0.1, 1e308, 5, "no bitResolution up to 100 keeps the relative error within"},
      {0.5, 4, 1, "the range needs a bitResolution of at least 4"},
      {0, 1, 30, "no bitResolution up to 100 keeps the relative error within"},
      {1e-300, 1e300, 30, "no bitResolution up to 100 keeps the relative error within"},
      // Beyond 100 iterations only depth is spent, or bootstrapping without
      // end where the context bootstraps by itself.
      {0.5, 2, 101, "bitResolution must be at most 100"},
      {0.5, 2, std::numeric_limits<int>::max(), "bitResolution must be at most 100"},
      // The scaling by 2 / (lower + upper) would be 0 or infinite.
      {1e308, 1e308, 5, "scale the input by a factor that is no finite"},
      {1e-310, 1e-310, 5, "scale the input by a factor that is no finite"},
      {0.1, 10, -1, "bitResolution must be at least 1"},
      {0.5, 2, 0, "bitResolution must be at least 1"},
  };
  // After each refusal the tile must still decrypt to these two values at the same chain index,
  // which shows the check runs before any operation.
  const std::vector<double> x = {0.5, 1.5};
  for (const Case& c : cases) {
    const std::string what = "[" + std::to_string(c.lower) + ", " +
                             std::to_string(c.upper) + "] with " +
                             std::to_string(c.bitResolution);
    CTile tile = fetest::encrypt(*he, x);
    const int chainIndex = tile.getChainIndex();
    const std::string got = testutil::messageOf(
        [&] { fe.inversePositive(tile, c.lower, c.upper, c.bitResolution); });
    EXPECT_NE(std::string::npos, got.find(c.message)) << what << ": " << got;
    // Every refusal starts with the "inverse failed: " prefix.
    EXPECT_EQ(0u, got.find("inverse failed: ")) << what;
    EXPECT_EQ(x, fetest::decrypt(tile, 2)) << what;
    EXPECT_EQ(chainIndex, tile.getChainIndex()) << what;

    // The tile-tensor evaluator gets the same arguments. Its chain index is compared with the
    // tile's, since both were encrypted at the default level.
    CTileTensor t = tttest::encryptTensor(*he, TTShape({16, 1}), inverseAccuracyColumn(0.5));
    EXPECT_THROW(tfe.inversePositive(t, c.lower, c.upper, c.bitResolution),
                 std::invalid_argument)
        << what;
    EXPECT_EQ(chainIndex, t.getChainIndex()) << what;
  }
}

TEST_F(InverseAccuracyTest, EveryAcceptedRangeAndCountKeepsTheRelativeErrorWithinTheResolution)
{
  const FunctionEvaluator fe(*he);
  struct Range
  {
    double lower, upper;
  };
  // The ranges include a single point, {1, 1}, and ranges lying wholly below 1.
  const std::vector<Range> ranges = {{0.5, 2},   {0.1, 10}, {2, 9},      {1, 1},
                                     {0.25, 1.5}, {0.01, 4.01}, {0.03, 0.05}};
  for (const Range& r : ranges) {
    const std::vector<double> x = inputsOver(r.lower, r.upper);
    // Zero means no count has been accepted yet, since counts run from 1 to 14.
    int firstAccepted = 0;
    for (int n = 1; n <= 14; ++n) {
      const std::string what = "[" + std::to_string(r.lower) + ", " +
                               std::to_string(r.upper) + "] with " +
                               std::to_string(n);
      CTile tile = fetest::encrypt(*he, x);
      try {
        // A refusal after an accepted count fails the test: once a count is accepted, every larger
        // one must be accepted too.
        fe.inversePositive(tile, r.lower, r.upper, n);
      } catch (const std::invalid_argument&) {
        // A count is refused only below every accepted one.
        EXPECT_EQ(0, firstAccepted) << what;
        continue;
      }
      if (firstAccepted == 0)
        firstAccepted = n;
      const std::vector<double> got = fetest::decrypt(tile, x.size());
      // The relative error |got * x - 1| must stay within 2^-n for every input. For example, n = 9
      // allows about 0.00195.
      for (size_t i = 0; i < x.size(); ++i)
        EXPECT_LE(std::abs(got[i] * x[i] - 1), std::ldexp(1.0, -n))
            << what << ", input " << x[i];
    }
    // Each range must accept some count no greater than 14.
    EXPECT_GT(firstAccepted, 0) << r.lower << ", " << r.upper;
  }
}

TEST_F(InverseAccuracyTest, TheCountTheRefusalNamesIsAcceptedAndAccurate)
{
  const FunctionEvaluator fe(*he);
  CTile tile = fetest::encrypt(*he, {0.5});
  const std::string text =
      testutil::messageOf([&] { fe.inversePositive(tile, 0.1, 10, 5); });
  const std::string key = "at least ";
  // This parses the number after "at least " in the refusal for [0.1, 10] at resolution 5, which
  // the table above expects to be 9.
  const int named = std::stoi(text.substr(text.find(key) + key.size()));
  // One less must still be refused, which makes the named count the smallest one accepted.
  EXPECT_THROW(fe.inversePositive(tile, 0.1, 10, named - 1), std::invalid_argument);
  for (double v : inputsOver(0.1, 10)) {
    CTile t = fetest::encrypt(*he, {v});
    fe.inversePositive(t, 0.1, 10, named);
    // An absolute tolerance of 2^-named / v is a relative error of 2^-named on 1 / v.
    EXPECT_NEAR(1 / v, fetest::decrypt(t, 1)[0], std::ldexp(1.0, -named) / v) << v;
  }
}

TEST_F(InverseAccuracyTest, PowerNormRefusesAnInverseItCannotMakeAccurate)
{
  const TTFunctionEvaluator tfe(*he);
  const DoubleTensor v = inverseAccuracyColumn(0.25);
  CTileTensor t = tttest::encryptTensor(*he, TTShape({16, 1}), v);
  // The refusal comes from the inner inverse over [0.01, 8.01], which needs 12, so 6 is refused.
  // The tensor must then decrypt to its input with zero tolerance.
  EXPECT_THROW_MSG(tfe.powerNorm(t, 0, 2, 6, 0.01, 8), std::invalid_argument,
                   "inverse failed: for inputs in [0.01, 8.01] a bitResolution of "
                   "6 leaves a relative error above 2^-6; the range needs a "
                   "bitResolution of at least 12 (more iterations), or a smaller "
                   "ratio upperBound / lowerBound.");
  tttest::expectTensorNear(v, tttest::decryptTensor(*he, t), 0, "powerNorm");
}

TEST_F(InverseAccuracyTest, IterativeEvaluatorsRefuseCountsOutsideOneToAHundredBeforeTouchingTheInput)
{
  const FunctionEvaluator fe(*he);
  const TTFunctionEvaluator tfe(*he);
  const MinMaxEvaluator mm(*he, fe);
  // Each case runs one iterative call with a count below 1 or above 100, and the tile and tensor
  // must decrypt unchanged afterwards.
  const std::vector<double> x = {0.25, 0.5};
  const DoubleTensor v = inverseAccuracyColumn(0.5);
  // INT_MAX checks that a huge count is refused as a count.
  const int huge = std::numeric_limits<int>::max();
  const std::string none = "must be at least 1";
  const std::string many = "must be at most 100";
  struct Case
  {
    std::string name;
    std::function<void(CTile&, CTileTensor&)> run;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"sqrt", [&](CTile& t, CTileTensor&) { fe.sqrt(t, 0); }, none},
      {"inverse", [&](CTile& t, CTileTensor&) { fe.inverse(t, 1, 0); }, none},
      // No iteration once returned x itself, 0.5 as 1 / 0.5.
      {"inverseWithoutScaling",
       [&](CTile& t, CTileTensor&) { fe.inverseWithoutScaling(t, 0); }, none},
      {"inverseWithoutScaling below zero",
       [&](CTile& t, CTileTensor&) { fe.inverseWithoutScaling(t, -1); }, none},
      {"inversePositiveWithoutScaling",
       [&](CTile& t, CTileTensor&) { fe.inversePositiveWithoutScaling(t, -3); }, none},
      {"argmax", [&](CTile& t, CTileTensor&) { mm.argmax(t, 0, 4, 2); }, none},
      {"tile tensor sqrt", [&](CTile&, CTileTensor& c) { tfe.sqrt(c, 0); }, none},
      {"tile tensor inverse", [&](CTile&, CTileTensor& c) { tfe.inverse(c, 1, -1); }, none},
      {"tile tensor inverseWithoutScaling",
       [&](CTile&, CTileTensor& c) { tfe.inverseWithoutScaling(c, 0); }, none},
      // A count without end ran without end where the context bootstraps by
      // itself; here it is refused as a count.
      {"huge sqrt", [&](CTile& t, CTileTensor&) { fe.sqrt(t, 101); }, many},
      {"huge inverse", [&](CTile& t, CTileTensor&) { fe.inverse(t, 1, huge); }, many},
      {"huge inverseWithoutScaling",
       [&](CTile& t, CTileTensor&) { fe.inverseWithoutScaling(t, huge); }, many},
      {"huge inversePositiveWithoutScaling",
       [&](CTile& t, CTileTensor&) { fe.inversePositiveWithoutScaling(t, huge); }, many},
      {"huge inversePositive",
       [&](CTile& t, CTileTensor&) { fe.inversePositive(t, 0.5, 1, 101); }, many},
      {"huge argmax", [&](CTile& t, CTileTensor&) { mm.argmax(t, 101, 4, 2); }, many},
      {"argmax of huge numIterations",
       [&](CTile& t, CTileTensor&) { mm.argmax(t, 3, huge, 2); }, many},
      {"huge tile tensor inverse",
       [&](CTile&, CTileTensor& c) { tfe.inverse(c, 1, huge); }, many},
      {"huge tile tensor inversePositive",
       [&](CTile&, CTileTensor& c) { tfe.inversePositive(c, 0.5, 1, 101); }, many},
      {"huge tile tensor inverseWithoutScaling",
       [&](CTile&, CTileTensor& c) { tfe.inverseWithoutScaling(c, 101); }, many},
      {"huge tile tensor goldschmidtInverseSqrt",
       [&](CTile&, CTileTensor& c) { tfe.goldschmidtInverseSqrt(c, huge, 1, 1, 1); },
       many},
      {"huge tile tensor powerNorm",
       [&](CTile&, CTileTensor& c) { tfe.powerNorm(c, 0, 2, 101, 0.5, 8); }, many},
  };
  for (const Case& c : cases) {
    // A fresh tile and tensor for each case keep one case's changes from hiding another's.
    CTile tile = fetest::encrypt(*he, x);
    CTileTensor tensor = tttest::encryptTensor(*he, TTShape({16, 1}), v);
    const std::string got = testutil::messageOf([&] { c.run(tile, tensor); });
    EXPECT_NE(std::string::npos, got.find(c.message)) << c.name << ": " << got;
    EXPECT_EQ(x, fetest::decrypt(tile, 2)) << c.name;
    tttest::expectTensorNear(v, tttest::decryptTensor(*he, tensor), 0, c.name);
  }
}

TEST_F(InverseAccuracyTest, InverseRefusesAnAbsUpperBoundItCannotScaleBy)
{
  const FunctionEvaluator fe(*he);
  const TTFunctionEvaluator tfe(*he);
  // An absUpperBound of 1e-310, below the smallest normal double, is refused by both evaluators
  // with the same text, and the tile stays unchanged.
  const std::vector<double> x = {1e-311, 2e-311};
  CTile tile = fetest::encrypt(*he, x);
  CTileTensor tensor =
      tttest::encryptTensor(*he, TTShape({16, 1}), inverseAccuracyColumn(1e-311));
  const std::string text = "absUpperBound scale the input by a factor that is no "
                           "finite, positive and normal number";
  EXPECT_NE(std::string::npos,
            testutil::messageOf([&] { fe.inverse(tile, 1e-310, 3); }).find(text));
  EXPECT_NE(std::string::npos,
            testutil::messageOf([&] { tfe.inverse(tensor, 1e-310, 3); }).find(text));
  EXPECT_EQ(x, fetest::decrypt(tile, 2));
}

TEST(PolyEvalDepthCount, EncryptedCoefficientCountsNearTheIntRangeGiveTheirDepth)
{
  struct Case
  {
    int numEncryptedCoefs;
    bool normalized;
    int depth;
  };
  // For example, 2^30 coefficients give depth 30 unnormalized and 31 normalized, and INT_MAX gives
  // 31 either way. A single coefficient costs depth 1 only when normalized, 0 coefficients cost 0,
  // and 3 cost 2.
  const std::vector<Case> cases = {
      {INT_MAX, true, 31}, {INT_MAX, false, 31}, {1 << 30, false, 30},
      {1 << 30, true, 31}, {1, true, 1},         {1, false, 0},
      {0, true, 0},        {3, false, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.depth, FunctionEvaluator::getPolyEvalMulDepth(c.numEncryptedCoefs,
                                                              c.normalized))
        << c.numEncryptedCoefs << (c.normalized ? " normalized" : "");
}

} // namespace
} // namespace vantelis
