// Polynomial evaluation on tiles of the mockup: every method against the
// clear evaluation, depth forecasts against the measured drop of the chain
// index, and the coefficient helpers.
#include "math/FunctionEvaluator.h"

#include <limits>

#include "hebase/PTile.h"
#include "hebase/mockup/EmptyContext.h"
#include "math/impl/PatersonStockmeyerHe.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;
using fetest::evalClear;

// Eight inputs, one per slot of the 8-slot mockup, spread over [-1, 1) and including -1 and 0.
const std::vector<double> polyInputs = {-1.0, -0.83, -0.5, -0.12, 0.0,
                                    0.27, 0.64, 0.95};

// A test polynomial with a label for failure messages; coefs run from the free term upward.
struct NamedPoly
{
  std::string name;
  std::vector<double> coefs;
};

// Copies saved polynomial number index and multiplies every coefficient by leading. For example,
// leading 3 triples each one, and leading 1 keeps it as listed.
std::vector<double> savedTimes(size_t index, double leading)
{
  std::vector<double> c = FunctionEvaluator::savedPolynomials[index].getCoefs();
  for (double& v : c)
    v *= leading;
  return c;
}

// Covers a constant, linear terms with integer and non-integer slopes, dense odd degrees 3, 7, 15
// and 27, a sparse even polynomial, and saved polynomials at several leading factors.
std::vector<NamedPoly> polynomialTable()
{
  return {
      {"constant", {2.5}},
      {"linear, non-integer slope", {0.25, 1.5}},
      {"linear, integer slope", {0.25, 3}},
      {"degree 3", {0.1, -0.7, 0.2, 1.3}},
      {"degree 7", {0.3, 1.1, -0.4, 0.9, 0.05, -1.7, 0.6, 0.35}},
      {"degree 15",
       {0.2, -1.0, 0.5, 0.3, -0.8, 0.1, 0.45, -0.25, 0.7, -0.6, 0.15, 0.4,
        -0.35, 0.05, 0.9, -0.55}},
      {"degree 27",
       {0.1,  0.5,  -0.3, 0.2,  0.7,   -0.45, 0.05, 0.6,  -0.15, 0.33,
        -0.8, 0.25, 0.4,  -0.6, 0.12,  0.9,   -0.2, 0.35, 0.15,  -0.5,
        0.65, -0.1, 0.3,  0.45, -0.75, 0.2,   0.55, -0.4}},
      {"sparse 1, 0, 2, 0, 3", {1, 0, 2, 0, 3}},
      {"saved 0 times 3", savedTimes(0, 3)},
      {"saved 1", savedTimes(1, 1)},
      {"saved 2 as listed", savedTimes(2, -0.424938020467471)},
      {"saved 3 as listed", savedTimes(3, -16860.262134719)},
      {"saved 3 monic", savedTimes(3, 1)},
      {"saved 4 as listed", savedTimes(4, 0.17814215695649502)},
  };
}

// The four methods with printable names. The enum spelling PATERSONSTOCKMAYER is used as it
// stands.
const std::vector<std::pair<EvalType, std::string>> evalTypes = {
    {PATERSONSTOCKMAYER, "PATERSONSTOCKMAYER"},
    {EFFICIENT_POWERS, "EFFICIENT_POWERS"},
    {MIN_DEPTH, "MIN_DEPTH"},
    {NUMERICAL_STABILITY, "NUMERICAL_STABILITY"}};

class FunctionEvaluatorPolyTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = fetest::makeMockup(24, 8, 20); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> FunctionEvaluatorPolyTest::he;

// For every polynomial and method the result must match clear evaluation within 1e-9. The chain
// index must drop by exactly getPolyEvalMulDepth, so the forecast is exact here and not just a
// bound.
TEST_F(FunctionEvaluatorPolyTest,
       EveryMethodMatchesClearEvaluationAndConsumesTheForecastDepth)
{
  const FunctionEvaluator fe(*he);
  for (const NamedPoly& poly : polynomialTable()) {
    std::vector<double> expected;
    for (double x : polyInputs)
      expected.push_back(static_cast<double>(evalClear(poly.coefs, x)));
    for (const auto& [type, typeName] : evalTypes) {
      const std::string what = poly.name + " by " + typeName;
      CTile c = encrypt(*he, polyInputs);
      const int before = c.getChainIndex();
      fe.polyEvalInPlace(c, poly.coefs, type);
      fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-9, what);
      EXPECT_EQ(FunctionEvaluator::getPolyEvalMulDepth(poly.coefs, type),
                before - c.getChainIndex())
          << what;
    }
  }
}

TEST_F(FunctionEvaluatorPolyTest, DepthExamplesOfTheMethodsByPowers)
{
  struct Case
  {
    std::vector<double> coefs;
    EvalType type;
    int depth;
  };
  // Slope 1.5 costs one level but slope 2 costs none. A cubic with leading 0.5 costs 2 under
  // MIN_DEPTH and 3 under EFFICIENT_POWERS, and leading 3 brings EFFICIENT_POWERS down to 2. A
  // quartic with leading 2 saves a level under MIN_DEPTH. Whole leading coefficients keep depth
  // low.
  const std::vector<Case> cases = {
      {{0.5, 1.5}, MIN_DEPTH, 1},
      {{0.5, 1.5}, EFFICIENT_POWERS, 1},
      {{0.5, 2}, MIN_DEPTH, 0},
      {{1, 1, 1, 0.5}, MIN_DEPTH, 2},
      {{1, 1, 1, 0.5}, EFFICIENT_POWERS, 3},
      {{1, 1, 1, 3}, EFFICIENT_POWERS, 2},
      {{1, 1, 1, 1, 0.5}, MIN_DEPTH, 3},
      {{1, 1, 1, 1, 0.5}, EFFICIENT_POWERS, 3},
      {{1, 1, 1, 1, 2}, MIN_DEPTH, 2},
      {{5}, MIN_DEPTH, 0},
      {{5}, EFFICIENT_POWERS, 0},
  };
  const FunctionEvaluator fe(*he);
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.coefs) + " type " +
                             std::to_string(c.type);
    EXPECT_EQ(c.depth, FunctionEvaluator::getPolyEvalMulDepth(c.coefs, c.type))
        << what;
    CTile t = encrypt(*he, polyInputs);
    const int before = t.getChainIndex();
    // Each case is also run, so the table checks both the forecast and the measured drop.
    fe.polyEvalInPlace(t, c.coefs, c.type);
    EXPECT_EQ(c.depth, before - t.getChainIndex()) << what;
  }
}

TEST_F(FunctionEvaluatorPolyTest, PatersonStockmeyerSurvivesVanishingDivisors)
{
  // Degree 21 is exactly k (2^m - 1) for k = 3, m = 3: the top coefficient
  // meets the added x^21 term, and -1, -2, -3 would zero a divisor.
  const FunctionEvaluator fe(*he);
  // Only the top coefficient changes between runs, over the values that would zero a divisor and
  // near misses on either side. The lower coefficients stay fixed at 0.3 cos(1.7 i).
  for (double top : {-1.0, -0.99, -2.0, -3.0, -1.0000001, -2.5}) {
    std::vector<double> coefs(22);
    for (size_t i = 0; i < coefs.size(); ++i)
      coefs[i] = 0.3 * std::cos(1.7 * i);
    coefs[21] = top;
    std::vector<double> expected;
    for (double x : polyInputs)
      expected.push_back(static_cast<double>(evalClear(coefs, x)));
    CTile c = encrypt(*he, polyInputs);
    const int before = c.getChainIndex();
    fe.polyEvalInPlace(c, coefs, PATERSONSTOCKMAYER);
    fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-9,
                       "top " + std::to_string(top));
    EXPECT_EQ(FunctionEvaluator::getPolyEvalMulDepth(coefs, PATERSONSTOCKMAYER),
              before - c.getChainIndex());
  }
}

// sp0 returns m and getK gives k. For n = 3, 7, 15, 27 the choices (k, m) are (1, 2), (2, 3), (3,
// 3), (4, 3), and k(2^m - 1) = 3, 14, 21, 28 covers n each time.
TEST_F(FunctionEvaluatorPolyTest, PatersonStockmeyerChoosesKAndM)
{
  const CTile x = encrypt(*he, polyInputs);
  const std::vector<std::vector<int>> cases = {
      {3, 1, 2}, {7, 2, 3}, {15, 3, 3}, {27, 4, 3}};
  for (const std::vector<int>& c : cases) {
    // A fresh instance per case, so getK reflects this call alone.
    PatersonStockmeyerHe ps(*he);
    EXPECT_EQ(c[2], ps.sp0(x, c[0])) << "n = " << c[0];
    EXPECT_EQ(c[1], ps.getK()) << "n = " << c[0];
  }
}

TEST_F(FunctionEvaluatorPolyTest, PatersonStockmeyerLinearCasesAndZeroRefusal)
{
  const FunctionEvaluator fe(*he);
  // Encrypted at index 10 so the constant results can be checked as staying there.
  const CTile x = encrypt(*he, polyInputs, 10);
  // 2x + 0.5: for example -1 gives -1.5 and 0.95 gives 2.4.
  const CTile linear = fe.patersonStockmeyerPolyEval(x, {0.5, 2});
  fetest::expectNear({-1.5, -1.16, -0.5, 0.26, 0.5, 1.04, 1.78, 2.4},
                     decrypt(linear, polyInputs.size()), 1e-12, "2x + 0.5");
  // A trailing zero is ignored, so {4.5, 0} is also a constant, costs no level and fills each slot
  // with 4.5.
  for (const std::vector<double>& constant :
       {std::vector<double>{4.5, 0}, std::vector<double>{4.5}}) {
    const CTile c = fe.patersonStockmeyerPolyEval(x, constant);
    EXPECT_EQ(10, c.getChainIndex());
    fetest::expectNear(std::vector<double>(polyInputs.size(), 4.5),
                       decrypt(c, polyInputs.size()), 1e-12, "constant");
  }
  // Coefficients all under 1e-10, including one of 1e-11, count as a zero polynomial and are
  // refused.
  for (const std::vector<double>& zero :
       {std::vector<double>{0, 0}, std::vector<double>{0, 1e-11, 0, 0}})
    EXPECT_THROW_MSG(fe.patersonStockmeyerPolyEval(x, zero), std::runtime_error,
                     "Can't evaluate a zero polynomial (all coefficients are "
                     "smaller than 1e-10) to a CTile: the result will be a "
                     "clear-text zero");
}

TEST_F(FunctionEvaluatorPolyTest, MethodsByPowersRefuseZeroPolynomial)
{
  const FunctionEvaluator fe(*he);
  for (EvalType type : {MIN_DEPTH, EFFICIENT_POWERS}) {
    CTile c = encrypt(*he, polyInputs);
    // The methods by powers use a threshold of 1e-08, so coefficients of 1e-9 count as zero. The
    // tile must be left exactly as it was.
    EXPECT_THROW_MSG(fe.polyEvalInPlace(c, {1e-9, 0, -1e-9}, type),
                     std::runtime_error,
                     "Can't evaluate a zero polynomial (all coefficients are "
                     "smaller than 1e-08) to a CTile: the result will be a "
                     "clear-text zero");
    fetest::expectNear(polyInputs, decrypt(c, polyInputs.size()), 0, "untouched");
  }
}

// Every entry point checks the coefficients before any work. Each message begins with its own
// method name, and positions are zero-based (#1 is the second entry).
TEST_F(FunctionEvaluatorPolyTest, EmptyAndNonFiniteCoefficientsAreRefused)
{
  const FunctionEvaluator fe(*he);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string empty = " failed: the list of polynomial coefficients is "
                            "empty; give at least the free coefficient.";
  const struct
  {
    std::vector<double> coefs;
    std::string message;
  } cases[] = {
      {{}, empty},
      {{0.5, nan, 1}, " failed: polynomial coefficients must be finite "
                      "numbers, but coefficient #1 is nan."},
      {{0.5, 0, -inf}, " failed: polynomial coefficients must be finite "
                       "numbers, but coefficient #2 is -inf."},
  };
  for (const auto& [coefs, message] : cases) {
    for (const auto& [type, name] : evalTypes) {
      SCOPED_TRACE(name + " with " + std::to_string(coefs.size()) +
                   " coefficients");
      CTile c = encrypt(*he, polyInputs);
      EXPECT_THROW_MSG(fe.polyEvalInPlace(c, coefs, type),
                       std::invalid_argument, "polyEvalInPlace" + message);
      fetest::expectNear(polyInputs, decrypt(c, polyInputs.size()), 0,
                         "untouched");
      CTile res(*he);
      EXPECT_THROW_MSG(fe.polyEval(res, c, coefs, type), std::invalid_argument,
                       "polyEval" + message);
      EXPECT_THROW_MSG(FunctionEvaluator::getPolyEvalMulDepth(coefs, type),
                       std::invalid_argument, "getPolyEvalMulDepth" + message);
    }
    CTile c = encrypt(*he, polyInputs);
    EXPECT_THROW_MSG(fe.numericalStabilityPolyEvalInPlace(c, coefs),
                     std::invalid_argument,
                     "numericalStabilityPolyEvalInPlace" + message);
    EXPECT_THROW_MSG(FunctionEvaluator::deg3PolyEvalInPlace(c, coefs),
                     std::invalid_argument, "deg3PolyEvalInPlace" + message);
    fetest::expectNear(polyInputs, decrypt(c, polyInputs.size()), 0,
                       "untouched");
  }
  CTile c = encrypt(*he, polyInputs);
  // Roots are pairs whose first member is the real part, which must be finite. The scalar coef is
  // checked separately.
  EXPECT_THROW_MSG(fe.polyEvalByRootsInPlace(c, {{0.5, 0}, {nan, 0}}, 1),
                   std::invalid_argument,
                   "polyEvalByRoots failed: every root's real part must be a "
                   "finite number. The given value is nan.");
  EXPECT_THROW_MSG(fe.polyEvalByRootsInPlace(c, {{0.5, 0}}, inf),
                   std::invalid_argument,
                   "polyEvalByRoots failed: coef must be a finite number. The "
                   "given value is inf.");
  std::vector<CTile> none;
  // The encrypted-coefficient overload refuses an empty list. After all these refusals the tile
  // still holds the inputs exactly.
  EXPECT_THROW_MSG(fe.polyEvalInPlace(c, none, true, false),
                   std::invalid_argument,
                   "polyEvalInPlace failed: the list of encrypted coefficients "
                   "is empty.");
  fetest::expectNear(polyInputs, decrypt(c, polyInputs.size()), 0, "untouched");
}

TEST_F(FunctionEvaluatorPolyTest, UnknownEvalTypeIsRefused)
{
  const FunctionEvaluator fe(*he);
  CTile c = encrypt(*he, polyInputs);
  // Type 9 makes polyEvalInPlace throw a runtime_error, while getPolyEvalMulDepth trips its final
  // assertion type == PATERSONSTOCKMAYER.
  EXPECT_THROW_MSG(fe.polyEvalInPlace(c, {1, 2}, static_cast<EvalType>(9)),
                   std::runtime_error, "Evaluation type not supported");
  EXPECT_THROW_ASSERT(
      FunctionEvaluator::getPolyEvalMulDepth({1, 2}, static_cast<EvalType>(9)),
      "math/FunctionEvaluator", "getPolyEvalMulDepth",
      "type == PATERSONSTOCKMAYER");
}

TEST_F(FunctionEvaluatorPolyTest, PolyEvalLeavesSourceUnchanged)
{
  const FunctionEvaluator fe(*he);
  const std::vector<double> coefs = {0.1, -0.7, 0.2, 1.3};
  for (const auto& [type, typeName] : evalTypes) {
    const CTile src = encrypt(*he, polyInputs);
    CTile res(*he);
    fe.polyEval(res, src, coefs, type);
    // src must come back unchanged for every method, with tolerance 0. Slot 6 holds 0.64 for the
    // result check.
    fetest::expectNear(polyInputs, decrypt(src, polyInputs.size()), 0, typeName);
    EXPECT_NEAR(static_cast<double>(evalClear(coefs, 0.64)),
                decrypt(res, polyInputs.size())[6], 1e-12)
        << typeName;
  }
}

TEST_F(FunctionEvaluatorPolyTest, CompositeEvaluationAppliesTheFirstPolynomialFirst)
{
  const FunctionEvaluator fe(*he);
  CTile src = encrypt(*he, polyInputs);
  CTile res(*he);
  // {1, 2} is 1 + 2x and {0, 0, 1} squares its input, so the result (1 + 2x)^2 shows that the list
  // is applied from first to last.
  fe.compositePolynomialEvaluation(res, src, {{1, 2}, {0, 0, 1}});
  std::vector<double> expected;
  for (double x : polyInputs)
    expected.push_back((1 + 2 * x) * (1 + 2 * x));
  fetest::expectNear(expected, decrypt(res, polyInputs.size()), 1e-12, "(1+2x)^2");

  // An empty list leaves the tile as it was.
  fe.compositePolynomialEvaluationInPlace(src, {});
  fetest::expectNear(polyInputs, decrypt(src, polyInputs.size()), 0, "empty list");
}

TEST_F(FunctionEvaluatorPolyTest, Degree3EvaluationTakesTwoLevels)
{
  CTile c = encrypt(*he, polyInputs);
  const int before = c.getChainIndex();
  const std::vector<double> coefs = {0.4, -1.1, 0.3, 0.8};
  // A cubic costs exactly two levels.
  FunctionEvaluator::deg3PolyEvalInPlace(c, coefs);
  EXPECT_EQ(before - 2, c.getChainIndex());
  std::vector<double> expected;
  for (double x : polyInputs)
    expected.push_back(static_cast<double>(evalClear(coefs, x)));
  fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-12, "cubic");

  // Degree 4 is refused, and so is degree 2, because the x^3 coefficient must not be negligible.
  EXPECT_THROW_MSG(FunctionEvaluator::deg3PolyEvalInPlace(c, {1, 2, 3, 4, 5}),
                   std::runtime_error,
                   "Expecting polynomial of degree 3 or lower");
  EXPECT_THROW_MSG(FunctionEvaluator::deg3PolyEvalInPlace(c, {1, 2, 3}),
                   std::runtime_error,
                   "Expecting non negligent coefficient for monom of degree 3");
}

TEST_F(FunctionEvaluatorPolyTest, CoefficientHelpers)
{
  const FunctionEvaluator fe(*he);
  // GCD of the exponents with non-zero coefficients, the free term aside. {1,0,3,0,5} has
  // exponents 2 and 4, giving 2. {1,0,0,2,0,0,5} has 3 and 6, giving 3. A constant gives 1.
  EXPECT_EQ(2, fe.findPolynomialDegreesGCD({1, 0, 3, 0, 5}));
  EXPECT_EQ(1, fe.findPolynomialDegreesGCD({1, 2, 3}));
  EXPECT_EQ(1, fe.findPolynomialDegreesGCD({7}));
  EXPECT_EQ(3, fe.findPolynomialDegreesGCD({0, 0, 0, 2}));
  EXPECT_EQ(3, fe.findPolynomialDegreesGCD({1, 0, 0, 2, 0, 0, 5}));

  std::vector<double> input = {1, 1, 1};
  // scalePolyInput multiplies coefficient i by 2^i, turning p(x) into p(2x). scalePolyRes
  // multiplies every coefficient by 2.
  fe.scalePolyInput(input, 2);
  EXPECT_EQ((std::vector<double>{1, 2, 4}), input);
  std::vector<double> res = {1, 1, 1};
  fe.scalePolyRes(res, 2);
  EXPECT_EQ((std::vector<double>{2, 2, 2}), res);

  // The 2e-8 at exponent 5 counts while the 1e-9 at exponent 6 does not, so the maximum exponent
  // is 5.
  EXPECT_EQ(5, FunctionEvaluator::polyEvalGetMaxExponent({1, 0, 0, 0, 0, 2e-8, 1e-9}));
}

TEST_F(FunctionEvaluatorPolyTest, ScalarHelperSkipsOneAndEncodesTinyFactors)
{
  const FunctionEvaluator fe(*he);
  CTile c = encrypt(*he, polyInputs);
  const int top = c.getChainIndex();
  // Multiplying by 1 costs no level and leaves the values exact. Multiplying by 0 costs one level
  // and zeroes every slot.
  EXPECT_TRUE(fe.multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(c, 1, false));
  EXPECT_EQ(top, c.getChainIndex());
  fetest::expectNear(polyInputs, decrypt(c, polyInputs.size()), 0, "times 1");

  EXPECT_TRUE(fe.multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(c, 0, false));
  EXPECT_EQ(top - 1, c.getChainIndex());
  fetest::expectNear(std::vector<double>(polyInputs.size(), 0),
                     decrypt(c, polyInputs.size()), 0, "times 0");

  CTile d = encrypt(*he, polyInputs);
  EXPECT_TRUE(fe.multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(d, 0.5, false));
  // Multiplying by 0.5 gives an exact product in the mockup.
  EXPECT_EQ(0.5 * polyInputs[7], decrypt(d, polyInputs.size())[7]);
}

TEST_F(FunctionEvaluatorPolyTest, ForecastsOfBootstrapping)
{
  // A context without bootstrapping never forecasts a need, even at index 0.
  const FunctionEvaluator plain(*he);
  const CTile low = encrypt(*he, polyInputs, 0);
  EXPECT_FALSE(plain.polyEvalNeedBs(low, {1, 2, 3, 4}, MIN_DEPTH));
  EXPECT_FALSE(plain.polyEvalNeedBs(low, 4, false));

  // The cubic under MIN_DEPTH costs 2 levels: from index 5 it ends at 3 with no bootstrap, and
  // from 4 it would end at 2, so a bootstrap is forecast. The second argument 3 acts as the lowest
  // allowed index.
  auto bs = fetest::makeBootstrappingMockup(12, 3);
  const FunctionEvaluator fe(*bs);
  const std::vector<double> cubic = {0.1, 0.2, 0.3, 0.4};
  EXPECT_FALSE(fe.polyEvalNeedBs(encrypt(*bs, polyInputs, 5), cubic, MIN_DEPTH));
  EXPECT_TRUE(fe.polyEvalNeedBs(encrypt(*bs, polyInputs, 4), cubic, MIN_DEPTH));
  // More levels than coefficients: no forecast needed.
  EXPECT_FALSE(fe.polyEvalNeedBs(encrypt(*bs, polyInputs, 12), cubic,
                                 static_cast<EvalType>(9)));
  // Below the minimum the plain form answers false, the encrypted form true.
  EXPECT_FALSE(fe.polyEvalNeedBs(encrypt(*bs, polyInputs, 2), cubic, MIN_DEPTH));
  // The count form answers true at index 2, already below 3, and false at index 5.
  EXPECT_TRUE(fe.polyEvalNeedBs(encrypt(*bs, polyInputs, 2), 3, false));
  EXPECT_FALSE(fe.polyEvalNeedBs(encrypt(*bs, polyInputs, 5), 3, false));
}

TEST_F(FunctionEvaluatorPolyTest, DispatchBootstrapsWhenTooFewLevelsRemain)
{
  auto bs = fetest::makeBootstrappingMockup(12, 3);
  const FunctionEvaluator fe(*bs);
  const std::vector<double> coefs = {0.1, -0.7, 0.2, 1.3, 0.5, 0.25, -0.3};
  std::vector<double> expected;
  for (double x : polyInputs)
    expected.push_back(static_cast<double>(evalClear(coefs, x)));
  // From index 4 a degree 6 polynomial ends no lower than 3, and above 4 minus its depth, which
  // shows that a bootstrap ran first. polyEval leaves src at 4.
  for (const auto& [type, typeName] : evalTypes) {
    CTile c = encrypt(*bs, polyInputs, 4);
    fe.polyEvalInPlace(c, coefs, type);
    EXPECT_GE(c.getChainIndex(), 3) << typeName;
    EXPECT_GT(c.getChainIndex(), 4 - FunctionEvaluator::getPolyEvalMulDepth(
                                         coefs, type))
        << typeName;
    fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-9, typeName);

    const CTile src = encrypt(*bs, polyInputs, 4);
    CTile res(*bs);
    fe.polyEval(res, src, coefs, type);
    EXPECT_EQ(4, src.getChainIndex()) << typeName;
    fetest::expectNear(expected, decrypt(res, polyInputs.size()), 1e-9, typeName);
  }
}

TEST_F(FunctionEvaluatorPolyTest, BootstrapAheadNeedsABootstrappableContext)
{
  auto bs = fetest::makeBootstrappingMockup(12, 3, false);
  CTile low = encrypt(*bs, polyInputs, 5);
  // Depth 2 from index 5 ends at 3, so nothing happens. Depth 3 would end at 2, so the tile is
  // refreshed to 12.
  FunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(low, 2);
  EXPECT_EQ(5, low.getChainIndex());
  FunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(low, 3);
  EXPECT_EQ(12, low.getChainIndex());

  CTile plain = encrypt(*he, polyInputs, 1);
  // Without bootstrapping the tile stays at index 1 even though depth 5 exceeds it.
  FunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(plain, 5);
  EXPECT_EQ(1, plain.getChainIndex());
}

TEST_F(FunctionEvaluatorPolyTest, PowersAndMonomials)
{
  const FunctionEvaluator fe(*he);
  // powInPlace costs ceil(log2 degree) levels: 13 costs 4, 8 costs 3, 5 costs 3, and 0 and 1 cost
  // none. The tile starts at 20 so every degree fits.
  for (int degree : {0, 1, 2, 3, 5, 6, 7, 8, 13}) {
    CTile c = encrypt(*he, polyInputs, 20);
    fe.powInPlace(c, degree);
    int depth = 0;
    while ((1 << depth) < degree)
      ++depth;
    EXPECT_EQ(20 - depth, c.getChainIndex()) << "degree " << degree;
    std::vector<double> expected;
    for (double x : polyInputs)
      expected.push_back(std::pow(x, degree));
    fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-12,
                       "degree " + std::to_string(degree));
  }
  CTile c = encrypt(*he, polyInputs);
  // A negative degree is refused with a runtime_error.
  EXPECT_THROW_MSG(fe.powInPlace(c, -1), std::runtime_error,
                   "degree must be >= 0");

  std::vector<int> deps(8, 0);
  // For exponent 7 the dependency flags mark 1, 2, 3, 4 and 7.
  FunctionEvaluator::polyEvalPowerDeps(7, deps);
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 1, 0, 0, 1}), deps);

  std::vector<CTile> store;
  for (int i = 0; i < 4; ++i)
    store.emplace_back(*he);
  // The store holds four empty tiles: exponent 1 fails because its slot is empty, and exponent 4
  // is out of the range 0 < exp < 4.
  EXPECT_THROW_ASSERT(fe.computeMonomial(1, store, 2.0), "math/FunctionEvaluator",
                      "computeMonomial", "!powersStore[1].isEmpty()");
  EXPECT_THROW_ASSERT(fe.computeMonomial(4, store, 2.0), "math/FunctionEvaluator",
                      "computeMonomial",
                      "exp > 0 && exp < (int32_t)powersStore.size()");
}

TEST_F(FunctionEvaluatorPolyTest, NumericallyStableMonomialsUseTheRootOfTheCoefficient)
{
  const FunctionEvaluator fe(*he);
  const CTile src = encrypt(*he, polyInputs);
  struct Case
  {
    double coef;
    int degree;
  };
  // Negative coefficients with even and odd degrees, a fraction with degree 4, and 8 with degree
  // 3. Each result must equal coef * x^degree within 1e-12.
  for (const Case& c : std::vector<Case>{{-3, 2}, {-3, 3}, {0.2, 4}, {8, 3}}) {
    CTile res(*he);
    EXPECT_TRUE(fe.numericallyStableComputeMonomial(res, c.coef, src, c.degree,
                                                    false, false, 0));
    std::vector<double> expected;
    for (double x : polyInputs)
      expected.push_back(c.coef * std::pow(x, c.degree));
    fetest::expectNear(expected, decrypt(res, polyInputs.size()), 1e-12,
                       std::to_string(c.coef) + " x^" + std::to_string(c.degree));
  }
  CTile res(*he);
  // A coefficient of 1e-200 is refused as below epsilon. Both numbers print as 0.000000 at six
  // decimals.
  EXPECT_THROW_MSG(fe.numericallyStableComputeMonomial(res, 1e-200, src, 2,
                                                       false, false, 0),
                   std::runtime_error,
                   "expRootOfCoef: 0.000000 smaller than epsilon: 0.000000");
}

TEST_F(FunctionEvaluatorPolyTest, NumericalStabilityWithIntegralLinearTerms)
{
  // A whole linear coefficient joins the sum after the single rescale of the
  // monomials (the scales themselves are checked under real encryption).
  const FunctionEvaluator fe(*he);
  // Whole linear coefficients -1, 2, 3 and 1 against the non-integral 0.5. Each must match clear
  // evaluation, with depth equal to the forecast.
  for (double c1 : {-1.0, 2.0, 3.0, 1.0, 0.5}) {
    const std::vector<double> coefs = {0.25, c1, 0.5, 1.5};
    CTile c = encrypt(*he, polyInputs);
    const int before = c.getChainIndex();
    fe.polyEvalInPlace(c, coefs, NUMERICAL_STABILITY);
    std::vector<double> expected;
    for (double x : polyInputs)
      expected.push_back(static_cast<double>(evalClear(coefs, x)));
    fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-12,
                       "c1 = " + std::to_string(c1));
    EXPECT_EQ(FunctionEvaluator::getPolyEvalMulDepth(coefs, NUMERICAL_STABILITY),
              before - c.getChainIndex());
  }
}

TEST_F(FunctionEvaluatorPolyTest, EncryptedCoefficients)
{
  const FunctionEvaluator fe(*he);
  // Each encrypted coefficient fills every slot with one constant. Normalized adds an implicit x^4
  // one degree above the last listed coefficient.
  const std::vector<double> a = {0.5, -1.5, 2.0, 0.75};
  std::vector<CTile> coefs;
  for (double v : a)
    coefs.push_back(encrypt(*he, std::vector<double>(polyInputs.size(), v)));

  for (bool normalized : {false, true}) {
    CTile c = encrypt(*he, polyInputs);
    const int before = c.getChainIndex();
    std::vector<int> cis;
    fe.polyEvalInPlace(c, coefs, cis, normalized, false);
    std::vector<double> expected;
    for (double x : polyInputs) {
      double v = static_cast<double>(evalClear(a, x));
      if (normalized)
        v += std::pow(x, 4);
      expected.push_back(v);
    }
    fetest::expectNear(expected, decrypt(c, polyInputs.size()), 1e-12,
                       normalized ? "normalized" : "plain");
    // The forecast may exceed the use by one level when the implicit
    // leading power is a power of two.
    EXPECT_LE(before - c.getChainIndex(),
              FunctionEvaluator::getPolyEvalMulDepth(4, normalized));
    // Two levels in both cases. The forecast is 2 plain and 3 normalized.
    EXPECT_EQ(2, before - c.getChainIndex());
    // The chain indices filled into cis must equal what polyEvalGetCoefsCI predicts for the same
    // start and count.
    EXPECT_EQ(cis, FunctionEvaluator::polyEvalGetCoefsCI(before, 4, normalized,
                                                         false));
  }

  CTile single = encrypt(*he, polyInputs);
  // One non-normalized coefficient yields that constant, 2 in every slot. Ignoring the free
  // coefficient is refused by an assertion in that case.
  fe.polyEvalInPlace(single, {coefs[2]}, false, false);
  fetest::expectNear(std::vector<double>(polyInputs.size(), 2.0),
                     decrypt(single, polyInputs.size()), 0, "one coefficient");
  EXPECT_THROW_ASSERT(fe.polyEvalInPlace(single, {coefs[2]}, false, true),
                      "math/FunctionEvaluator", "polyEvalInPlace",
                      "!ignoreFreeCoef");

  // Normalized, one coefficient is the free term of x + c0.
  for (bool ignoreFree : {false, true}) {
    CTile x = encrypt(*he, polyInputs);
    const int before = x.getChainIndex();
    std::vector<int> cis;
    fe.polyEvalInPlace(x, {coefs[0]}, cis, true, ignoreFree);
    std::vector<double> expected;
    for (double v : polyInputs)
      expected.push_back(v + (ignoreFree ? 0 : a[0]));
    fetest::expectNear(expected, decrypt(x, polyInputs.size()), 1e-12,
                       ignoreFree ? "x" : "x + c0");
    // x + c0 takes no product; the forecast allows one.
    EXPECT_EQ(before, x.getChainIndex());
    EXPECT_EQ(1, FunctionEvaluator::getPolyEvalMulDepth(1, true));
  }

  // Four encrypted coefficients are forecast at 3 levels normalized and 2 plain.
  EXPECT_EQ(3, FunctionEvaluator::getPolyEvalMulDepth(4, true));
  EXPECT_EQ(2, FunctionEvaluator::getPolyEvalMulDepth(4, false));
}

TEST_F(FunctionEvaluatorPolyTest, ChainIndicesOfEncryptedCoefficients)
{
  // At least two encrypted coefficients are required.
  EXPECT_THROW_MSG(FunctionEvaluator::polyEvalGetCoefsCI(10, 1, false, false),
                   std::invalid_argument,
                   "polyEvalGetCoefsCI() failed: \"numEncryptedCoefs\" should "
                   "be at least 2, but the received value is: 1");
  const std::vector<int> plain =
      FunctionEvaluator::polyEvalGetCoefsCI(10, 4, false, false);
  const std::vector<int> ignored =
      FunctionEvaluator::polyEvalGetCoefsCI(10, 4, false, true);
  // The result of a 4-coefficient evaluation is 2 levels down, at 8.
  EXPECT_EQ(9, ignored[0]);
  // Ignoring the free coefficient leaves the entry for the last coefficient unchanged.
  EXPECT_EQ(plain[3], ignored[3]);
  // With a fifth argument of 9, each entry at or below 9 becomes 10 and higher entries are kept.
  const std::vector<int> floored =
      FunctionEvaluator::polyEvalGetCoefsCI(10, 4, false, false, 9);
  for (size_t i = 0; i < floored.size(); ++i)
    EXPECT_EQ(plain[i] <= 9 ? 10 : plain[i], floored[i]) << i;
}

} // namespace
} // namespace vantelis
