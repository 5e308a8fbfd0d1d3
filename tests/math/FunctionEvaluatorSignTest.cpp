// Sign, comparison and absolute value on tiles of the mockup.
#include "math/FunctionEvaluator.h"

#include <limits>

#include "hebase/PTile.h"
#include "math/MathUtils.h"
#include "math/SignOptimizer.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;

class FunctionEvaluatorSignTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  // The suite shares one mockup context, built once for all its tests.
  static void SetUpTestSuite() { he = fetest::makeMockup(40); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> FunctionEvaluatorSignTest::he;

TEST_F(FunctionEvaluatorSignTest, RepeatedSignMatchesTheClearComposition)
{
  const FunctionEvaluator fe(*he);
  // The inputs include 0 and very small magnitudes (0.003, -0.01), where the repeated sign is far
  // from ±1.
  const std::vector<double> inputs = {-1, -0.5, -0.01, 0, 0.003, 0.5, 1};
  struct Case
  {
    int gRep;
    int fRep;
    double maxAbsVal;
    bool zeroOne;
  };
  // The cases allow either count of repetitions to be 0, but not both, and mix bounds of 1, 4 and
  // 0.5, with and without zero-one output.
  const std::vector<Case> cases = {{4, 1, 1, false}, {4, 1, 1, true},
                                   {0, 1, 1, false}, {1, 0, 1, true},
                                   {2, 2, 1, true},  {3, 2, 4, false},
                                   {2, 0, 0.5, false}};
  for (const Case& c : cases) {
    const std::string what = "g " + std::to_string(c.gRep) + " f " +
                             std::to_string(c.fRep) + " max " +
                             std::to_string(c.maxAbsVal) +
                             (c.zeroOne ? " zero-one" : "");
    // Each input is multiplied by maxAbsVal. After signInPlace divides by the same bound, the
    // clear reference can be computed on the unscaled x.
    std::vector<double> scaled;
    for (double x : inputs)
      scaled.push_back(x * c.maxAbsVal);
    CTile t = encrypt(*he, scaled);
    fe.signInPlace(t, c.gRep, c.fRep, c.maxAbsVal, c.zeroOne);
    std::vector<double> expected;
    for (double x : inputs) {
      const double s = SignOptimizer::sign(x, c.gRep, c.fRep);
      // Zero-one mode maps the sign from [-1, 1] to [0, 1] by (s + 1)/2.
      expected.push_back(c.zeroOne ? (s + 1) / 2 : s);
    }
    fetest::expectNear(expected, decrypt(t, inputs.size()), 1e-9, what);
    // Scaling by 1/maxAbsVal costs a level unless that factor is whole.
    const int levels =
        3 * (c.gRep + c.fRep) + (MathUtils::isInt64(1 / c.maxAbsVal) ? 0 : 1);
    EXPECT_EQ(he->getTopChainIndex() - levels, t.getChainIndex()) << what;
  }
}

TEST_F(FunctionEvaluatorSignTest, KnownValuesOfTheRepeatedSign)
{
  const FunctionEvaluator fe(*he);
  const std::vector<double> v =
      decrypt(fe.sign(encrypt(*he, {0.5, -0.5, 1}), 4, 1), 3);
  EXPECT_NEAR(0.9966, v[0], 1e-4);
  EXPECT_NEAR(-0.9966, v[1], 1e-4);
  EXPECT_NEAR(0.99989, v[2], 1e-5);

  const CTile src = encrypt(*he, {-0.5, 0.5});
  // abs is called through a second evaluator that is not const.
  FunctionEvaluator mutableFe(*he);
  const std::vector<double> a = decrypt(mutableFe.abs(src, 4, 1), 2);
  EXPECT_NEAR(0.498, a[0], 1e-3);
  EXPECT_NEAR(0.498, a[1], 1e-3);
  // abs(x) here is x times its repeated sign: 0.5 · 0.9966 ≈ 0.4983 for both ±0.5.
  EXPECT_NEAR(0.5 * 0.9966, a[1], 1e-4);
}

TEST_F(FunctionEvaluatorSignTest, CompareGivesOneHalfZero)
{
  const FunctionEvaluator fe(*he);
  const CTile a = encrypt(*he, {0.2, -0.3, 0.7, 0.1});
  // The difference of a tile with itself is exactly zero, so the result is 0.5 to 1e-12.
  const std::vector<double> self = decrypt(fe.compare(a, a, 3, 2), 4);
  fetest::expectNear(std::vector<double>(4, 0.5), self, 1e-12, "self");

  const CTile b = encrypt(*he, {0.6, -0.8, 0.7, -0.3});
  // The differences a - b are -0.4, 0.5, 0 and 0.4. They give 0, 1, 0.5 and 1, with the equal pair
  // exact to 1e-12.
  const std::vector<double> ab = decrypt(fe.compare(a, b, 4, 2, 2), 4);
  EXPECT_NEAR(0, ab[0], 1e-3);
  EXPECT_NEAR(1, ab[1], 1e-3);
  EXPECT_NEAR(0.5, ab[2], 1e-12);
  EXPECT_NEAR(1, ab[3], 1e-3);

  // Comparing against an encoded plaintext of the same values must reproduce the ciphertext
  // result.
  PTile p(*he);
  Encoder(*he).encode(p, std::vector<double>{0.6, -0.8, 0.7, -0.3});
  CTile inPlace = a;
  fe.compareInPlace(inPlace, p, 4, 2, 2);
  fetest::expectNear(ab, decrypt(inPlace, 4), 1e-12, "against a plaintext");
}

TEST_F(FunctionEvaluatorSignTest, BadArgumentsAreRefusedBeforeAnythingChanges)
{
  FunctionEvaluator fe(*he);
  const std::vector<double> values = {0.25, -0.5};
  const CTile other = encrypt(*he, {0.1, 0.1});
  const std::string reps =
      "FunctionEvaluator::signInPlace - given gRep and fRep are invalid.";
  // Both counts at zero, or either one negative, are refused by signInPlace and compareInPlace.
  for (const auto& [g, f] :
       std::vector<std::pair<int, int>>{{0, 0}, {-1, 2}, {2, -1}}) {
    CTile t = encrypt(*he, values);
    EXPECT_THROW_MSG(fe.signInPlace(t, g, f), std::invalid_argument, reps);
    EXPECT_THROW_MSG(fe.compareInPlace(t, other, g, f), std::invalid_argument,
                     reps);
    // A refused call leaves both the values and the chain index as encrypted.
    EXPECT_EQ(values, decrypt(t, 2));
    EXPECT_EQ(he->getTopChainIndex(), t.getChainIndex());
  }
  // Zero, a negative bound and NaN are refused by every entry point that takes maxAbsVal,
  // out-of-place ones included.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    const std::string what = "maxAbsVal " + std::to_string(bad);
    CTile t = encrypt(*he, values);
    EXPECT_THROW_HAS(fe.signInPlace(t, 2, 1, bad), std::invalid_argument,
                     "maxAbsVal must be strictly positive");
    EXPECT_THROW_HAS(fe.sign(t, 2, 1, bad), std::invalid_argument,
                     "maxAbsVal must be strictly positive");
    EXPECT_THROW_HAS(fe.compareInPlace(t, other, 2, 1, bad),
                     std::invalid_argument, "maxAbsVal must be strictly positive");
    EXPECT_THROW_HAS(fe.compare(t, other, 2, 1, bad), std::invalid_argument,
                     "maxAbsVal must be strictly positive");
    EXPECT_THROW_HAS(fe.abs(t, 2, 1, bad), std::invalid_argument,
                     "maxAbsVal must be strictly positive");
    EXPECT_THROW_HAS(fe.compositeRemezDepth12SignInPlace(t, bad),
                     std::invalid_argument, "maxAbsVal must be strictly positive");
    EXPECT_THROW_HAS(fe.reluBySign15(t, bad), std::invalid_argument,
                     "maxAbsVal must be strictly positive");
    EXPECT_EQ(values, decrypt(t, 2)) << what;
    EXPECT_EQ(he->getTopChainIndex(), t.getChainIndex()) << what;
  }
  {
    // An infinite bound scales the input to zero: every sign would be 0.
    const double inf = std::numeric_limits<double>::infinity();
    CTile t = encrypt(*he, values);
    const std::string finite =
        "maxAbsVal must be a finite number. The given value is inf.";
    EXPECT_THROW_HAS(fe.signInPlace(t, 2, 1, inf), std::invalid_argument, finite);
    EXPECT_THROW_HAS(fe.compareInPlace(t, other, 2, 1, inf),
                     std::invalid_argument, finite);
    EXPECT_THROW_HAS(fe.abs(t, 2, 1, inf), std::invalid_argument, finite);
    EXPECT_THROW_HAS(fe.compositeRemezDepth12SignInPlace(t, inf),
                     std::invalid_argument, finite);
    EXPECT_THROW_HAS(fe.reluBySign15(t, inf), std::invalid_argument, finite);
    EXPECT_EQ(values, decrypt(t, 2));
  }
  // The full message prints the bound with six decimals, so -2 appears as -2.000000.
  EXPECT_THROW_MSG(fe.signInPlace(*std::make_unique<CTile>(encrypt(*he, values)),
                                  1, 1, -2),
                   std::invalid_argument,
                   "FunctionEvaluator::signInPlace failed: maxAbsVal must be "
                   "strictly positive. The given value is -2.000000.");
}

TEST_F(FunctionEvaluatorSignTest, SinglePolynomialsAndTheirIndices)
{
  const FunctionEvaluator fe(*he);
  CTile g1 = encrypt(*he, {0.5});
  fe.signGiant(g1, 1, false);
  // With index 1, signGiant applies (2126x - 1359x^3)/1024 and spends 2 levels. At x = 0.5 that is
  // (1063 - 169.875)/1024 ≈ 0.872.
  EXPECT_NEAR((2126 * 0.5 - 1359 * 0.125) / 1024, decrypt(g1, 1)[0], 1e-12);
  EXPECT_EQ(he->getTopChainIndex() - 2, g1.getChainIndex());
  CTile g1z = encrypt(*he, {0.5});
  fe.signGiant(g1z, 1, true);
  EXPECT_NEAR(((2126 * 0.5 - 1359 * 0.125) / 1024 + 1) / 2, decrypt(g1z, 1)[0],
              1e-12);

  CTile t = encrypt(*he, {0.5});
  // Only giant indices 1 and 3 and baby index 3 are accepted. The others throw without spending a
  // level.
  EXPECT_THROW_MSG(fe.signGiant(t, 2, false), std::runtime_error,
                   "Giant step functions for sign (g1, g2, ...) supported only "
                   "for index 1 or 3 (i.e. g1 or g3)");
  EXPECT_THROW_MSG(fe.signBaby(t, 1, false), std::runtime_error,
                   "baby step functions for sign (f1, f2, ...) supported only "
                   "for index 3 (i.e. f3)");
  EXPECT_EQ(he->getTopChainIndex(), t.getChainIndex());
}

TEST_F(FunctionEvaluatorSignTest, CompositeRemezSignOfDepth12)
{
  const FunctionEvaluator fe(*he);
  std::vector<double> inputs;
  // The inputs grow by a factor of 1.07 from 2^-8 to 1 with both signs: 82 magnitudes, 164 values,
  // plus ±1, for 166. The wide mockup therefore gets 256 slots.
  for (double x = std::pow(2, -8); x <= 1; x *= 1.07) {
    inputs.push_back(x);
    inputs.push_back(-x);
  }
  inputs.push_back(1);
  inputs.push_back(-1);
  auto wide = fetest::makeMockup(14, static_cast<int>(MathUtils::roundUpToPowerOf2(
                                         inputs.size())));
  const FunctionEvaluator wideFe(*wide);
  const CTile src = encrypt(*wide, inputs);
  const CTile s = wideFe.compositeRemezDepth12Sign(src);
  // The composite sign spends exactly 12 levels and stays within 2.7e-4 of ±1 across that range.
  EXPECT_EQ(wide->getTopChainIndex() - 12, s.getChainIndex());
  const std::vector<double> out = decrypt(s, inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i)
    EXPECT_NEAR(inputs[i] > 0 ? 1 : -1, out[i], 2.7e-4) << inputs[i];

  const std::vector<double> small =
      decrypt(fe.compositeRemezDepth12Sign(encrypt(*he, {0.01, -0.01})), 2);
  EXPECT_NEAR(0.99974, small[0], 1e-5);
  EXPECT_NEAR(-0.99974, small[1], 1e-5);
  const std::vector<double> zeroOne = decrypt(
      fe.compositeRemezDepth12Sign(encrypt(*he, {0.01, -0.01}), 1, true), 2);
  EXPECT_NEAR(0.99987, zeroOne[0], 1e-5);
  EXPECT_NEAR(0.00013, zeroOne[1], 1e-5);
  const std::vector<double> half = decrypt(
      fe.compositeRemezDepth12Sign(encrypt(*he, {std::pow(2, -9)}), 1), 1);
  // At 2^-9, below the range checked above, the output only reaches about 0.865.
  EXPECT_NEAR(0.865, half[0], 1e-3);

  CTile scaled = encrypt(*he, {0.03, -0.05});
  fe.compositeRemezDepth12SignInPlace(scaled, 3);
  // A bound of 3 adds one level for the scaling, since 1/3 is not whole, for 13. Then 0.03/3 =
  // 0.01 gives the same 0.99974 as above.
  EXPECT_EQ(he->getTopChainIndex() - 13, scaled.getChainIndex());
  EXPECT_NEAR(0.99974, decrypt(scaled, 1)[0], 1e-5);
}

TEST_F(FunctionEvaluatorSignTest, RepeatedSignBootstrapsBetweenRepetitions)
{
  auto bs = fetest::makeBootstrappingMockup(10, 2);
  const FunctionEvaluator fe(*bs);
  const std::vector<double> inputs = {0.5, -0.5, 1, 0.02};
  CTile t = encrypt(*bs, inputs);
  // Four g and one f repetitions cost 15 levels by the count in the first test. The check only
  // requires that the tile ends at chain index 2 or above and that the values match the clear
  // sign.
  fe.signInPlace(t, 4, 1, 1, false);
  std::vector<double> expected;
  for (double x : inputs)
    expected.push_back(SignOptimizer::sign(x, 4, 1));
  fetest::expectNear(expected, decrypt(t, inputs.size()), 1e-9, "bootstrapped");
  EXPECT_GE(t.getChainIndex(), 2);
}

TEST_F(FunctionEvaluatorSignTest, PolynomialChecksBootstrapWithoutAutomaticMode)
{
  auto bs = fetest::makeBootstrappingMockup(10, 2, false);
  const std::vector<double> inputs = {0.3, -0.6};
  CTile t = encrypt(*bs, inputs, 5);
  // Starting from 5, the result lands at 10 - 4. Starting from 6, the same four levels end at 2.
  // Both runs must give the same values.
  FunctionEvaluator::compositeRemezDepth12Poly2(t);
  EXPECT_EQ(10 - 4, t.getChainIndex());
  CTile enough = encrypt(*bs, inputs, 6);
  FunctionEvaluator::compositeRemezDepth12Poly2(enough);
  EXPECT_EQ(2, enough.getChainIndex());
  fetest::expectNear(decrypt(enough, 2), decrypt(t, 2), 1e-12, "same values");
}

} // namespace
} // namespace vantelis
