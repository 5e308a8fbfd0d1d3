// Function evaluation under real CKKS encryption: one insecure context deep
// enough for the repeated sign with a scaled input (16 levels), 512 slots.
#include "math/FunctionEvaluator.h"

#include "hebase/seal/SealCkksContext.h"
#include "math/SignOptimizer.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;
using fetest::evalClear;

// The inputs stay within [-1, 1] and include both ends and 0.
const std::vector<double> sealInputs = {-1.0, -0.7, -0.31, 0.0, 0.18, 0.5, 0.93};

class FunctionEvaluatorSealTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;
  // One real CKKS context is initialised once for the suite. Its opening comment gives 512 slots
  // and 16 levels.
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(512, 16, 40, 19));
  }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<SealCkksContext> FunctionEvaluatorSealTest::he;

TEST_F(FunctionEvaluatorSealTest, EveryMethodMatchesClearEvaluation)
{
  // These 28 coefficients, bounded by 0.6 from the sin, give a dense polynomial of degree 27.
  std::vector<double> deg27(28);
  for (size_t i = 0; i < deg27.size(); ++i)
    deg27[i] = 0.6 * std::sin(1.3 * i + 0.4);
  // Degree 21 = k (2^m - 1) with k = 3, m = 3: a top coefficient near -1
  // would zero a divisor of Paterson-Stockmeyer.
  std::vector<double> deg21(22);
  for (size_t i = 0; i < deg21.size(); ++i)
    deg21[i] = 0.3 * std::cos(1.7 * i);
  // The copies differ only in the degree 21 coefficient: exactly -1 in one, -0.99 in the other.
  // This exercises the divisor that the comment above describes.
  std::vector<double> deg21Minus1 = deg21, deg21Near1 = deg21;
  deg21Minus1[21] = -1;
  deg21Near1[21] = -0.99;
  const std::vector<std::pair<std::string, std::vector<double>>> polys = {
      {"constant", {2.5}},
      {"linear", {0.25, 1.5}},
      {"degree 3", {0.1, -0.7, 0.2, 1.3}},
      {"degree 7", {0.3, 1.1, -0.4, 0.9, 0.05, -1.7, 0.6, 0.35}},
      {"degree 15",
       {0.2, -1.0, 0.5, 0.3, -0.8, 0.1, 0.45, -0.25, 0.7, -0.6, 0.15, 0.4,
        -0.35, 0.05, 0.9, -0.55}},
      {"degree 27", deg27},
      {"sparse", {1, 0, 2, 0, 3}},
      {"integral linear term -1", {0.25, -1, 0.5, 1.5}},
      {"integral linear term 2", {0.25, 2, 0.5, 1.5}},
      {"integral linear term 3", {0.25, 3, 0, 0, 0.75}},
      {"saved 0 times 3", {6, 9, 3}},
      {"degree 21, top -1", deg21Minus1},
      {"degree 21, top -0.99", deg21Near1},
      {"saved 3 monic", FunctionEvaluator::savedPolynomials[3].getCoefs()},
      // Powers of x alone: after the reduction by the degrees' GCD the
      // top term is x^g to the first power, with coefficient 1.
      {"x^2 + 0.5", {0.5, 0, 1}},
      {"x^2", {0, 0, 1}},
      {"x^3", {0, 0, 0, 1}},
      {"x^4 + x^2 + 0.3", {0.3, 0, 1, 0, 1}},
      {"x^4 + 0.5 x^2 + 0.1", {0.1, 0, 0.5, 0, 1}},
  };
  const FunctionEvaluator fe(*he);
  // Each polynomial gets its clear expected values once. It is then run under all four evaluation
  // types, each on a fresh encryption so that the level count starts at the top.
  for (const auto& [name, coefs] : polys) {
    std::vector<double> expected;
    for (double x : sealInputs)
      expected.push_back(static_cast<double>(evalClear(coefs, x)));
    for (EvalType type :
         {PATERSONSTOCKMAYER, EFFICIENT_POWERS, MIN_DEPTH, NUMERICAL_STABILITY}) {
      const std::string what = name + " by type " + std::to_string(type);
      CTile c = encrypt(*he, sealInputs);
      // The starting chain index is kept so the levels spent can be checked against
      // getPolyEvalMulDepth.
      const int before = c.getChainIndex();
      // A mismatch of scales throws: name the case and go on with the next.
      try {
        fe.polyEvalInPlace(c, coefs, type);
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": " << e.what();
        continue;
      }
      // The tolerance of 1e-4 allows for CKKS noise, unlike the tighter bounds used in the mockup
      // tests.
      fetest::expectNear(expected, decrypt(c, sealInputs.size()), 1e-4, what);
      // The depth the evaluator predicts must equal the levels actually consumed, for every
      // polynomial and every type.
      EXPECT_EQ(FunctionEvaluator::getPolyEvalMulDepth(coefs, type),
                before - c.getChainIndex())
          << what;
    }
  }
}

TEST_F(FunctionEvaluatorSealTest, RepeatedSignAndComparison)
{
  const FunctionEvaluator fe(*he);
  const CTile src = encrypt(*he, {0.5, -0.5, 1});
  // Known outputs of four g and one f repetition: about ±0.9966 at ±0.5 and 0.99989 at 1.
  const std::vector<double> s = decrypt(fe.sign(src, 4, 1), 3);
  EXPECT_NEAR(0.9966, s[0], 1e-4);
  EXPECT_NEAR(-0.9966, s[1], 1e-4);
  EXPECT_NEAR(0.99989, s[2], 1e-4);

  // A scaled input takes the sixteenth level.
  const CTile scaled = fe.sign(encrypt(*he, {1.5, -1.5}), 4, 1, 3, true);
  // With gRep 4, fRep 1 and a bound of 3, the cost is 3·(4+1) = 15 levels, plus 1 because 1/3 is
  // not whole. That makes 16, so the chain ends at index 0.
  EXPECT_EQ(0, scaled.getChainIndex());
  const std::vector<double> z = decrypt(scaled, 2);
  // 1.5/3 = 0.5, so the zero-one output is (sign(0.5) + 1)/2 from the clear sign.
  EXPECT_NEAR((SignOptimizer::sign(0.5, 4, 1) + 1) / 2, z[0], 1e-4);
  EXPECT_NEAR((SignOptimizer::sign(-0.5, 4, 1) + 1) / 2, z[1], 1e-4);

  // Comparing a tile with itself gives a difference of zero, and that maps to 0.5.
  const std::vector<double> same = decrypt(fe.compare(src, src, 3, 2), 3);
  fetest::expectNear({0.5, 0.5, 0.5}, same, 1e-4, "compare with itself");
}

TEST_F(FunctionEvaluatorSealTest, CompositeRemezSignAndRelu)
{
  FunctionEvaluator fe(*he);
  const std::vector<double> s =
      decrypt(fe.compositeRemezDepth12Sign(encrypt(*he, {0.01, -0.01, 0.6})), 3);
  EXPECT_NEAR(0.99974, s[0], 1e-4);
  EXPECT_NEAR(-0.99974, s[1], 1e-4);
  // At 0.6 the result is 1 only within 2.7e-4, which is looser than the 1e-4 used at ±0.01.
  EXPECT_NEAR(1, s[2], 2.7e-4);

  CTile r = encrypt(*he, sealInputs);
  // ReLU is checked to 0.003 against max(x, 0) at each input.
  fe.reluBySign15(r, 1);
  const std::vector<double> relu = decrypt(r, sealInputs.size());
  for (size_t i = 0; i < sealInputs.size(); ++i)
    EXPECT_NEAR(std::max(sealInputs[i], 0.0), relu[i], 0.003) << sealInputs[i];
}

} // namespace
} // namespace vantelis
