// Sigmoid, GELU, ReLU, inverse and square root on tiles of the mockup.
#include "math/FunctionEvaluator.h"

#include <limits>

#include "tests/math/FunctionEvaluatorTestUtils.h"

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;

// Fixture that builds one mockup context per suite in SetUpTestSuite and frees it in
// TearDownTestSuite, so every test in the suite encrypts against the same context.
class FunctionEvaluatorActivationTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = fetest::makeMockup(30, 8, 20); }
  static void TearDownTestSuite() { he.reset(); }

  // Encrypts x alone in slot 0, applies the in-place method passed as a pointer to member, and
  // returns the decrypted first slot. One helper therefore drives each polynomial sigmoid variant
  // on a single point.
  static double sigmoidOf(void (FunctionEvaluator::*op)(CTile&) const, double x)
  {
    // A fresh evaluator on each call, built over the shared context.
    const FunctionEvaluator fe(*he);
    CTile t = encrypt(*he, {x});
    (fe.*op)(t);
    return decrypt(t, 1)[0];
  }
};

std::unique_ptr<MockupContext> FunctionEvaluatorActivationTest::he;

TEST_F(FunctionEvaluatorActivationTest, PolynomialSigmoids)
{
  // Degree 3 at x = 1 gives about 0.6485, well under the logistic value 0.7311, so the tolerance
  // pins the polynomial itself and not the true sigmoid.
  EXPECT_NEAR(0.6485, sigmoidOf(&FunctionEvaluator::sigmoid3InPlace, 1), 1e-4);
  // The degree 7 values at 4 and -4 add up to 1, which matches the approximation being symmetric
  // about one half.
  EXPECT_NEAR(0.9934, sigmoidOf(&FunctionEvaluator::sigmoid7InPlace, 4), 1e-4);
  EXPECT_NEAR(0.0066, sigmoidOf(&FunctionEvaluator::sigmoid7InPlace, -4), 1e-4);
  // Degree 9 at 4 gives 0.9804, closer to the logistic 0.9820 than the 0.9934 of degree 7.
  EXPECT_NEAR(0.9804, sigmoidOf(&FunctionEvaluator::sigmoid9InPlace, 4), 1e-4);

  const FunctionEvaluator fe(*he);
  // Slot 0 holds 0, where every variant must return 0.5 within 1e-12. Slot 1 lets the check below
  // confirm that the out-of-place form leaves src unchanged.
  const CTile src = encrypt(*he, {0, 1});
  for (SigmoidType type : {SIGMOID_DEGREE_3_POLYNOMIAL, SIGMOID_DEGREE_7_POLYNOMIAL,
                           SIGMOID_DEGREE_9_POLYNOMIAL}) {
    CTile res(*he);
    fe.sigmoid(res, src, type);
    EXPECT_EQ((std::vector<double>{0, 1}), decrypt(src, 2)) << type;
    // The trailing type is streamed into the failure message so the failing variant is named.
    EXPECT_NEAR(0.5, decrypt(res, 1)[0], 1e-12) << type;
  }
  CTile t = encrypt(*he, {0});
  // A SigmoidType outside the three listed above reaches the assertion in sigmoidInPlace whose
  // condition is the literal false.
  EXPECT_THROW_ASSERT(fe.sigmoidInPlace(t, static_cast<SigmoidType>(7)),
                      "math/FunctionEvaluator", "sigmoidInPlace", "false");
}

TEST_F(FunctionEvaluatorActivationTest, SigmoidAndGeluFromTheSign)
{
  FunctionEvaluator fe(*he);
  const double scale = 20;
  // Inputs are multiples of the scale: plus and minus the scale must saturate to 1 and 0 within
  // 1e-10, 0 must give exactly 0.5, and one tenth of the scale gives about 0.9967.
  CTile t = encrypt(*he, {scale, -scale, 0, 0.1 * scale});
  fe.sigmoidBySignScaled(t, scale);
  const std::vector<double> s = decrypt(t, 4);
  EXPECT_NEAR(1, s[0], 1e-10);
  EXPECT_NEAR(0, s[1], 1e-10);
  EXPECT_NEAR(0.5, s[2], 1e-12);
  EXPECT_NEAR(0.9967, s[3], 1e-4);
  // On this context the sign-based sigmoid always costs exactly nine levels.
  EXPECT_EQ(he->getTopChainIndex() - 9, t.getChainIndex());

  // x is chosen so that x times GELU_FROM_SIGMOID_SCALE equals the scale. Both ends are then
  // saturated, and the result must be x itself at +x and 0 at -x, within 1e-8.
  const double x = scale / FunctionEvaluator::GELU_FROM_SIGMOID_SCALE;
  CTile g = encrypt(*he, {x, -x});
  fe.geluBySigmoid(g, scale);
  const std::vector<double> gelu = decrypt(g, 2);
  EXPECT_NEAR(x, gelu[0], 1e-8);
  EXPECT_NEAR(0, gelu[1], 1e-8);

  // Zero, a negative scale and NaN all fail the strictly-positive check in both methods. After
  // each refusal the tile still holds 0.5 at the top chain index, so validation runs before any
  // operation on the tile.
  for (double bad : {0.0, -3.0, std::nan("")}) {
    CTile u = encrypt(*he, {0.5});
    EXPECT_THROW_HAS(fe.sigmoidBySignScaled(u, bad), std::invalid_argument,
                     "sigmoidBySignScaled failed: scale must be strictly positive");
    EXPECT_THROW_HAS(fe.geluBySigmoid(u, bad), std::invalid_argument,
                     "geluBySigmoid failed: scale must be strictly positive");
    EXPECT_EQ(0.5, decrypt(u, 1)[0]);
    EXPECT_EQ(he->getTopChainIndex(), u.getChainIndex());
  }
  CTile u = encrypt(*he, {0.5});
  // Infinity passes a positivity test, so it has its own finite-number message, with the value
  // printed as inf.
  EXPECT_THROW_MSG(fe.sigmoidBySignScaled(u, std::numeric_limits<double>::infinity()),
                   std::invalid_argument,
                   "sigmoidBySignScaled failed: scale must be a finite number. "
                   "The given value is inf.");
  EXPECT_EQ(0.5, decrypt(u, 1)[0]);
}

TEST_F(FunctionEvaluatorActivationTest, ReluBySign15)
{
  FunctionEvaluator fe(*he);
  std::vector<double> inputs;
  // 1/64 is exact in binary, so the running sum hits each of the 129 points from -1 to 1 exactly;
  // the bound of 1.0001 only leaves slack.
  for (double x = -1; x <= 1.0001; x += 1.0 / 64)
    inputs.push_back(x);
  // A second mockup built with 256 in place of 8, on which all 129 inputs are encrypted into one
  // tile.
  auto wide = fetest::makeMockup(30, 256, 20);
  FunctionEvaluator wideFe(*wide);
  CTile t = encrypt(*wide, inputs);
  // Scale 1 matches the input range [-1, 1]; each slot must lie within 0.002 of max(x, 0),
  // including the points near 0.
  wideFe.reluBySign15(t, 1);
  const std::vector<double> out = decrypt(t, inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_NEAR(std::max(inputs[i], 0.0), out[i], 0.002) << inputs[i];

  CTile scaled = encrypt(*he, {-3, 0, 2.5});
  // With scale 4 and inputs up to magnitude 3, the tolerance is widened to 0.008, four times the
  // unit-scale tolerance. Zero must still map to exactly 0.
  fe.reluBySign15(scaled, 4);
  const std::vector<double> s = decrypt(scaled, 3);
  EXPECT_NEAR(0, s[0], 0.008);
  EXPECT_EQ(0, s[1]);
  EXPECT_NEAR(2.5, s[2], 0.008);
}

TEST_F(FunctionEvaluatorActivationTest, ProductOfLowDegreeFactors)
{
  // Coefficients run from the free term upward. The quartic has 1 for x^4 and a non-zero x^3 term,
  // the only degree 4 form the error message below accepts.
  const std::vector<double> cubic = {0.4, -1.1, 0.3, 0.8};
  const std::vector<double> quartic = {0.2, 0.5, -0.3, 1.5, 1};
  const std::vector<double> inputs = {-0.9, -0.2, 0.4, 1};
  CTile single = encrypt(*he, inputs);
  // With one factor the result is the cubic alone. With three factors it is the product c * q * c,
  // so a factor may repeat in the list.
  FunctionEvaluator::evalProductOfPolyDeg4Or3(single, {cubic});
  CTile both = encrypt(*he, inputs);
  FunctionEvaluator::evalProductOfPolyDeg4Or3(both, {cubic, quartic, cubic});
  const std::vector<double> one = decrypt(single, 4);
  const std::vector<double> three = decrypt(both, 4);
  for (size_t i = 0; i < inputs.size(); ++i) {
    const double c = static_cast<double>(fetest::evalClear(cubic, inputs[i]));
    const double q = static_cast<double>(fetest::evalClear(quartic, inputs[i]));
    EXPECT_NEAR(c, one[i], 1e-12) << inputs[i];
    EXPECT_NEAR(c * q * c, three[i], 1e-12) << inputs[i];
  }

  // One message covers all three refused factors below: a leading 0.999 in place of 1, a zero x^3
  // coefficient with leading 1, and a list of degree 2.
  const std::string message =
      "Expecting polynomial of degree 3 or a polynomial of degree 4 with a "
      "non-zero coefficient for x^3 and a coefficient of 1 for x^4.";
  for (const std::vector<double>& bad :
       {std::vector<double>{0.2, 0.5, -0.3, 1.5, 0.999},
        std::vector<double>{0.2, 0.5, -0.3, 0, 1},
        std::vector<double>{0.2, 0.5, -0.3}}) {
    CTile t = encrypt(*he, inputs);
    EXPECT_THROW_MSG(FunctionEvaluator::evalProductOfPolyDeg4Or3(t, {cubic, bad}),
                     std::runtime_error, message);
    // A bad second factor leaves the tile as encrypted and at the top chain index, so all factors
    // are checked before the first one is applied.
    EXPECT_EQ(inputs, decrypt(t, 4));
    EXPECT_EQ(he->getTopChainIndex(), t.getChainIndex());
  }
  CTile t = encrypt(*he, inputs);
  // An empty factor list fails with invalid_argument, not with the runtime_error used for
  // malformed factors.
  EXPECT_THROW(FunctionEvaluator::evalProductOfPolyDeg4Or3(t, {}),
               std::invalid_argument);
  EXPECT_EQ(inputs, decrypt(t, 4));
}

TEST_F(FunctionEvaluatorActivationTest, InverseIterations)
{
  const FunctionEvaluator fe(*he);
  CTile t = encrypt(*he, {0.5, -0.5, 1.2});
  // After five iterations 0.5 is still 0.0002 short of 2, -0.5 gives the exact negation, and 1.2
  // is within 1e-6 of its reciprocal. The run costs six levels.
  fe.inverseWithoutScaling(t, 5);
  const std::vector<double> inv = decrypt(t, 3);
  EXPECT_NEAR(1.99980, inv[0], 1e-5);
  EXPECT_NEAR(-1.99980, inv[1], 1e-5);
  EXPECT_NEAR(1 / 1.2, inv[2], 1e-6);
  EXPECT_EQ(he->getTopChainIndex() - 6, t.getChainIndex());


  CTile scaled = encrypt(*he, {4, -7, 0.9});
  // Bound 8 with ten iterations: inputs up to magnitude 7, of either sign, come back as
  // reciprocals within 1e-6.
  fe.inverse(scaled, 8, 10);
  const std::vector<double> s = decrypt(scaled, 3);
  EXPECT_NEAR(0.25, s[0], 1e-6);
  EXPECT_NEAR(-1 / 7.0, s[1], 1e-6);
  EXPECT_NEAR(1 / 0.9, s[2], 1e-6);

  // Zero and negative bounds are refused, and the bound is printed with six decimals. The tile
  // keeps 0.5 afterwards.
  for (double bad : {0.0, -1.0}) {
    CTile u = encrypt(*he, {0.5});
    EXPECT_THROW_MSG(fe.inverse(u, bad, 3), std::invalid_argument,
                     "inverse() failed: absUpperBound must be strictly "
                     "positive. The given value is " +
                         std::string(bad == 0 ? "0.000000" : "-1.000000") + ".");
    EXPECT_EQ(0.5, decrypt(u, 1)[0]);
  }
}

TEST_F(FunctionEvaluatorActivationTest, InversePositive)
{
  const FunctionEvaluator fe(*he);
  const std::vector<double> x = {0.3, 1, 1.7};
  // n = 1 gives 2 - x and n = 2 gives (2 - x)(1 + (1 - x)^2). For example x = 0.3 gives 1.7, then
  // 1.7 * 1.49 = 2.533, moving toward 1/0.3 = 3.333. At x = 1 both give exactly 1.
  for (int n : {1, 2}) {
    CTile t = encrypt(*he, x);
    fe.inversePositiveWithoutScaling(t, n);
    const std::vector<double> out = decrypt(t, 3);
    for (size_t i = 0; i < x.size(); ++i) {
      const double expected =
          n == 1 ? 2 - x[i] : (2 - x[i]) * (1 + (1 - x[i]) * (1 - x[i]));
      EXPECT_NEAR(expected, out[i], 1e-12) << "n " << n << " x " << x[i];
    }
  }
  CTile t = encrypt(*he, {2, 5, 9});
  // Lower bound 2 and upper bound 9 are met exactly by two of the inputs, and both ends are still
  // inverted within 1e-4.
  fe.inversePositive(t, 2, 9, 7);
  const std::vector<double> out = decrypt(t, 3);
  EXPECT_NEAR(0.5, out[0], 1e-4);
  EXPECT_NEAR(0.2, out[1], 1e-4);
  EXPECT_NEAR(1 / 9.0, out[2], 1e-4);

  // Lower above upper is reported with both values printed to six decimals.
  EXPECT_THROW_MSG(FunctionEvaluator::inverseValidateBounds(2, 1),
                   std::invalid_argument,
                   "inverse failed: The given \"lowerBound\" (2.000000) is "
                   "larger than \"upperBound\" (1.000000).");
  // A negative lower bound has its own message, even though -1 is below the upper bound.
  EXPECT_THROW_MSG(FunctionEvaluator::inverseValidateBounds(-1, 1),
                   std::invalid_argument,
                   "inverse failed: \"lowerBound\" must be non-negative, while "
                   "the given \"lowerBound\" is -1.000000.");
  // The upper bound must be strictly positive, so (0, 0) fails even though the lower bound of 0 is
  // allowed.
  EXPECT_THROW_MSG(FunctionEvaluator::inverseValidateBounds(0, 0),
                   std::invalid_argument,
                   "inverse failed: \"upperBound\" must be strictly positive, "
                   "while the given \"upperBound\" is 0.000000.");
  // NaN passes every comparison, and an infinite bound scales to zero.
  const double inf = std::numeric_limits<double>::infinity();
  // An infinite upper bound fails with a finite-number message.
  EXPECT_THROW_MSG(FunctionEvaluator::inverseValidateBounds(0.1, inf),
                   std::invalid_argument,
                   "inverse failed: \"upperBound\" must be a finite number, "
                   "while the given \"upperBound\" is inf.");
  // NaN as the lower bound fails with a finite-number message, with the value printed as nan.
  EXPECT_THROW_MSG(FunctionEvaluator::inverseValidateBounds(std::nan(""), 1),
                   std::invalid_argument,
                   "inverse failed: \"lowerBound\" must be a finite number, "
                   "while the given \"lowerBound\" is nan.");
  CTile unbounded = encrypt(*he, {0.5});
  // The scaled inverse and inversePositive refuse an infinite bound as well, and the tile keeps
  // 0.5.
  EXPECT_THROW_MSG(fe.inverse(unbounded, inf, 3), std::invalid_argument,
                   "inverse() failed: absUpperBound must be a finite number. "
                   "The given value is inf.");
  EXPECT_THROW(fe.inversePositive(unbounded, 0.1, inf, 3),
               std::invalid_argument);
  EXPECT_EQ(0.5, decrypt(unbounded, 1)[0]);
  // A lower bound of zero and equal bounds are both accepted without a throw.
  FunctionEvaluator::inverseValidateBounds(0, 1);
  FunctionEvaluator::inverseValidateBounds(3, 3);
  CTile refused = encrypt(*he, {2});
  // inversePositive checks its bounds before it touches the tile, so the 2 survives the refusal.
  EXPECT_THROW(fe.inversePositive(refused, 2, 1, 3), std::invalid_argument);
  EXPECT_EQ(2, decrypt(refused, 1)[0]);
}

TEST_F(FunctionEvaluatorActivationTest, InversePositiveBootstrapsInsideItsLoop)
{
  // Nine iterations on a bootstrappable context still bring 0.5, 1.5 and 0.9 to their reciprocals
  // within 1e-9.
  auto bs = fetest::makeBootstrappingMockup(8, 2);
  const FunctionEvaluator fe(*bs);
  CTile t = encrypt(*bs, {0.5, 1.5, 0.9});
  fe.inversePositiveWithoutScaling(t, 9);
  const std::vector<double> out = decrypt(t, 3);
  EXPECT_NEAR(2, out[0], 1e-9);
  EXPECT_NEAR(1 / 1.5, out[1], 1e-9);
  EXPECT_NEAR(1 / 0.9, out[2], 1e-9);
}

TEST_F(FunctionEvaluatorActivationTest, InverseProgressLinesFollowTheVerbosity)
{
  // Both inverse methods print their "Starting ..." line only at verbosities above VERBOSITY_LOW.
  // Stdout is captured around the two calls of each round.
  for (Verbosity v : {VERBOSITY_NONE, VERBOSITY_LOW, VERBOSITY_REGULAR}) {
    const FunctionEvaluator fe(*he, v);
    CTile a = encrypt(*he, {0.5});
    CTile b = encrypt(*he, {0.5});
    ::testing::internal::CaptureStdout();
    fe.inverseWithoutScaling(a, 2);
    fe.inversePositiveWithoutScaling(b, 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Compares enum values by order, so any level after VERBOSITY_LOW counts as shown.
    const bool shown = v > VERBOSITY_LOW;
    EXPECT_EQ(shown, out.find("Starting FunctionEvaluator::inverseWithoutScaling\n") !=
                         std::string::npos)
        << v;
    EXPECT_EQ(shown, out.find("Starting FunctionEvaluator::inversePositiveWithoutScaling\n") !=
                         std::string::npos)
        << v;
  }
}

TEST_F(FunctionEvaluatorActivationTest, SquareRoot)
{
  const FunctionEvaluator fe(*he);
  // Five iterations: 1 and 0 come back exactly, 0.25 and 0.64 converge closely, and 0.01, whose
  // root is 0.1, only reaches 0.0659. The run costs ten levels.
  CTile t = encrypt(*he, {0.25, 1, 0, 0.01, 0.64});
  fe.sqrt(t, 5);
  const std::vector<double> out = decrypt(t, 5);
  EXPECT_NEAR(0.4999994, out[0], 1e-7);
  EXPECT_EQ(1, out[1]);
  EXPECT_EQ(0, out[2]);
  EXPECT_NEAR(0.0659, out[3], 1e-4);
  EXPECT_NEAR(0.8, out[4], 1e-6);
  EXPECT_EQ(he->getTopChainIndex() - 10, t.getChainIndex());
}

TEST_F(FunctionEvaluatorActivationTest, SquareRootBootstrapsAheadOfEachIteration)
{
  // Ten levels of work on a context of eight: both running values are
  // refreshed when their next step would go below the minimum.
  auto bs = fetest::makeBootstrappingMockup(8, 2, false);
  const FunctionEvaluator fe(*bs);
  CTile t = encrypt(*bs, {0.25, 0.64, 1});
  fe.sqrt(t, 5);
  const std::vector<double> out = decrypt(t, 3);
  EXPECT_NEAR(0.4999994, out[0], 1e-7);
  EXPECT_NEAR(0.8, out[1], 1e-6);
  EXPECT_NEAR(1, out[2], 1e-12);
  EXPECT_GE(t.getChainIndex(), 2);
}

} // namespace
} // namespace vantelis
