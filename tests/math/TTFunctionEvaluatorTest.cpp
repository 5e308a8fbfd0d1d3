// Functions on encrypted tile tensors against the tile evaluator and clear
// references, on a bootstrapping mockup.
#include "math/TTFunctionEvaluator.h"

#include "math/FunctionEvaluator.h"
#include "math/SignOptimizer.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/MinMaxTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <cmath>
#include <functional>
#include <limits>

namespace vantelis {
namespace {

using tttest::decryptTensor;
using tttest::encryptTensor;

class TTFunctionEvaluatorTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  // One context serves every test in this suite and is released after the last of them.
  static void SetUpTestSuite() { he = mmtest::makeMockup(8); }
  static void TearDownTestSuite() { he.reset(); }

  /// A [5/4, 3/2] tensor over four tiles, values in [-scale, scale].
  static TTShape shape()
  {
    TTShape s({4, 2});
    s.setOriginalSizes({5, 3}, false);
    return s;
  }
  static DoubleTensor values(double scale = 1)
  {
    DoubleTensor t({5, 3});
    for (int i = 0; i < t.size(); ++i)
      t.at(i) = scale * std::sin(1.3 * i + 0.4);
    return t;
  }
  static DoubleTensor mapped(const DoubleTensor& t,
                             const std::function<double(double)>& f)
  {
    DoubleTensor r = t;
    // Starts from a copy so the result keeps the shape of t; each entry is then replaced by f of
    // its input.
    for (int i = 0; i < r.size(); ++i)
      r.at(i) = f(t.at(i));
    return r;
  }
  /// Expects the values and zeros in every unused slot the shape does not
  /// declare unknown.
  static void expectTensor(const CTileTensor& c, const DoubleTensor& expected,
                           double eps, const std::string& what)
  {
    tttest::expectTensorNear(expected, decryptTensor(*he, c), eps, what);
    EXPECT_LE(c.assertIntegrity(eps), eps) << what;
  }
};

std::unique_ptr<MockupContext> TTFunctionEvaluatorTest::he;

TEST_F(TTFunctionEvaluatorTest, SignAndCompareMatchTheClearComposition)
{
  const TTFunctionEvaluator tfe(*he);
  const DoubleTensor v = values(3);
  for (bool zeroOne : {false, true}) {
    CTileTensor c = encryptTensor(*he, shape(), v);
    // The reference divides by the maxAbsVal 3, so sign is approximated on [-1, 1]; in zero-one
    // form, (s + 1) / 2 maps -1 to 0 and 1 to 1.
    tfe.signInPlace(c, 4, 1, 3, zeroOne);
    expectTensor(c, mapped(v, [&](double x) {
                   const double s = SignOptimizer::sign(x / 3, 4, 1);
                   return zeroOne ? (s + 1) / 2 : s;
                 }),
                 1e-9, zeroOne ? "zero-one sign" : "sign");
    // After sign the unused slots are declared unknown instead of kept at zero.
    EXPECT_TRUE(c.getShape().getDim(0).getAreUnusedSlotsUnknown());
  }
  const CTileTensor a = encryptTensor(*he, shape(), v);
  // A tensor compared with itself has zero difference everywhere, which gives 0.5.
  const CTileTensor equal = tfe.compare(a, a, 3, 1, 3);
  expectTensor(equal, mapped(v, [](double) { return 0.5; }), 1e-12, "ties");
  const CTileTensor b = encryptTensor(*he, shape(), values(1));
  // v - w = 2 * sin(1.3 * i + 0.4), so v > w exactly where the sine is positive, and |v - w| <= 2
  // lies within maxDiff 4.
  const CTileTensor cmp = tfe.compare(a, b, 4, 2, 4);
  DoubleTensor expected = v;
  const DoubleTensor w = values(1);
  for (int i = 0; i < expected.size(); ++i)
    expected.at(i) = v.at(i) > w.at(i) ? 1 : v.at(i) < w.at(i) ? 0 : 0.5;
  // The looser tolerance leaves room for entries with small differences, where the approximation
  // of sign is least sharp.
  expectTensor(cmp, expected, 0.02, "compare");
}

TEST_F(TTFunctionEvaluatorTest, PolynomialsKeepUnusedSlotsClear)
{
  const TTFunctionEvaluator tfe(*he);
  const DoubleTensor v = values();
  const std::vector<double> coefs = {0.5, -1, 0.25, 2};
  // Every evaluation strategy must give the same polynomial values and keep the unused slots zero.
  for (EvalType type : {PATERSONSTOCKMAYER, EFFICIENT_POWERS, MIN_DEPTH,
                        NUMERICAL_STABILITY}) {
    CTileTensor c = encryptTensor(*he, shape(), v);
    tfe.polyEvalInPlace(c, coefs, type);
    expectTensor(c, mapped(v, [&](double x) {
                   return static_cast<double>(fetest::evalClear(coefs, x));
                 }),
                 1e-9, "type " + std::to_string(type));
  }
  CTileTensor p = encryptTensor(*he, shape(), v);
  // Raises each entry to the fifth power, checked against std::pow.
  tfe.powInPlace(p, 5);
  expectTensor(p, mapped(v, [](double x) { return std::pow(x, 5); }), 1e-9,
               "pow");
}

TEST_F(TTFunctionEvaluatorTest, EncryptedCoefficients)
{
  const TTFunctionEvaluator tfe(*he);
  const DoubleTensor v = values();
  const std::vector<double> clear = {0.5, -1, 0.25};
  std::vector<CTile> coefs;
  for (double k : clear)
    coefs.push_back(fetest::encrypt(*he, std::vector<double>(8, k)));
  CTileTensor c = encryptTensor(*he, shape(), v);
  tfe.polyEvalInPlace(c, coefs, false);
  expectTensor(c, mapped(v, [&](double x) {
                 return static_cast<double>(fetest::evalClear(clear, x));
               }),
               1e-9, "three coefficients");

  CTileTensor n = encryptTensor(*he, shape(), v);
  tfe.polyEvalInPlace(n, coefs, true);
  // The normalized form adds x * x * x, an implicit leading coefficient one at degree three on top
  // of the three given coefficients.
  expectTensor(n, mapped(v, [&](double x) {
                 return static_cast<double>(fetest::evalClear(clear, x)) +
                        x * x * x;
               }),
               1e-9, "normalized");

  // One coefficient is the constant polynomial, as on a single tile.
  CTileTensor one = encryptTensor(*he, shape(), v);
  tfe.polyEvalInPlace(one, {coefs[0]}, false);
  expectTensor(one, mapped(v, [](double) { return 0.5; }), 1e-12, "constant");
  // Normalized, it is the free term of x + c0.
  CTileTensor shifted = encryptTensor(*he, shape(), v);
  // Normalized with the single coefficient 0.5, the polynomial is x + 0.5.
  tfe.polyEvalInPlace(shifted, {coefs[0]}, true);
  expectTensor(shifted, mapped(v, [](double x) { return x + 0.5; }), 1e-12,
               "x + c0");

  CTileTensor none = encryptTensor(*he, shape(), v);
  EXPECT_EQ("polyEvalInPlace failed: the list of encrypted coefficients is "
            "empty.",
            testutil::messageOf(
                [&] { tfe.polyEvalInPlace(none, std::vector<CTile>{}, false); }));
  // Tolerance 0 requires the refused tensor to decrypt to exactly its input.
  expectTensor(none, v, 0, "unchanged after the refusal");
}

TEST_F(TTFunctionEvaluatorTest, ActivationsAgreeWithTheTileEvaluator)
{
  const TTFunctionEvaluator tfe(*he);
  FunctionEvaluator fe(*he);
  const DoubleTensor v = values(2);
  // Gives the tile evaluator's result for each entry by encrypting it alone, applying op and
  // reading the first slot back.
  auto tileResult = [&](const std::function<void(CTile&)>& op) {
    return mapped(v, [&](double x) {
      CTile t = fetest::encrypt(*he, {x});
      op(t);
      return fetest::decrypt(t, 1)[0];
    });
  };
  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> tensorOp;
    std::function<void(CTile&)> tileOp;
  };
  const std::vector<Case> cases = {
      {"sigmoid3", [&](CTileTensor& c) { tfe.sigmoidInPlace(c, SIGMOID_DEGREE_3_POLYNOMIAL); },
       [&](CTile& t) { fe.sigmoid3InPlace(t); }},
      {"sigmoid7", [&](CTileTensor& c) { tfe.sigmoidInPlace(c, SIGMOID_DEGREE_7_POLYNOMIAL); },
       [&](CTile& t) { fe.sigmoid7InPlace(t); }},
      {"sigmoid9", [&](CTileTensor& c) { tfe.sigmoidInPlace(c, SIGMOID_DEGREE_9_POLYNOMIAL); },
       [&](CTile& t) { fe.sigmoid9InPlace(t); }},
      {"sigmoid by sign", [&](CTileTensor& c) { tfe.sigmoidBySignScaled(c, 4, "g3_g1_f3"); },
       [&](CTile& t) { fe.sigmoidBySignScaled(t, 4); }},
      {"gelu", [&](CTileTensor& c) { tfe.geluBySigmoid(c, 4, "g3_g1_f3"); },
       [&](CTile& t) { fe.geluBySigmoid(t, 4); }},
      {"relu", [&](CTileTensor& c) { tfe.relu(c, -2, 2); },
       [&](CTile& t) { fe.reluBySign15(t, 2); }},
  };
  // Each tensor operation must match the per-entry tile operation within 1e-9, not just the ideal
  // function.
  for (const Case& c : cases) {
    CTileTensor t = encryptTensor(*he, shape(), v);
    c.tensorOp(t);
    tttest::expectTensorNear(tileResult(c.tileOp), decryptTensor(*he, t), 1e-9,
                             c.name);
  }
  CTileTensor t = encryptTensor(*he, shape(), v);
  // 7 names no SigmoidType value, so sigmoidInPlace reaches its failing assertion.
  testutil::expectAssertion(
      [&] { tfe.sigmoidInPlace(t, static_cast<SigmoidType>(7)); },
      "math/TTFunctionEvaluator", "sigmoidInPlace", "false");
}

TEST_F(TTFunctionEvaluatorTest, InversesAndSquareRoot)
{
  const TTFunctionEvaluator tfe(*he);
  // pos = 1 + 0.8 * sin lies in [0.2, 1.8], the bounds passed to inversePositive below.
  const DoubleTensor pos = mapped(values(), [](double x) { return 1 + 0.8 * x; });
  CTileTensor inv = encryptTensor(*he, shape(), pos);
  tfe.inversePositive(inv, 0.2, 1.8, 8);
  expectTensor(inv, mapped(pos, [](double x) { return 1 / x; }), 1e-3,
               "inversePositive");

  CTileTensor general = encryptTensor(*he, shape(), pos);
  // The general inverse is checked only on values, without the integrity check on unused slots.
  tfe.inverse(general, 2, 10);
  tttest::expectTensorNear(mapped(pos, [](double x) { return 1 / x; }),
                           decryptTensor(*he, general), 1e-3, "inverse");


  // small = 0.5 + 0.4 * sin lies in [0.1, 0.9].
  const DoubleTensor small = mapped(values(), [](double x) { return 0.5 + 0.4 * x; });
  CTileTensor root = encryptTensor(*he, shape(), small);
  tfe.sqrt(root, 12);
  tttest::expectTensorNear(mapped(small, [](double x) { return std::sqrt(x); }),
                           decryptTensor(*he, root), 1e-3, "sqrt");
}

TEST_F(TTFunctionEvaluatorTest, RefusesBadRangesBeforeChangingTheTensor)
{
  const TTFunctionEvaluator tfe(*he);
  const DoubleTensor v = values();
  CTileTensor c = encryptTensor(*he, shape(), v);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case pairs the exact message with a call on c that must be refused.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"signInPlace failed: maxAbsVal must be strictly positive. The given "
       "value is 0.000000.",
       [&] { tfe.signInPlace(c, 1, 1, 0, false); }},
      {"compare failed: maxDiff must be strictly positive. The given value is "
       "-1.000000.",
       [&] { tfe.compare(c, c, 1, 1, -1); }},
      {"sigmoidBySignScaled failed: scale must be strictly positive. The given "
       "value is 0.000000.",
       [&] { tfe.sigmoidBySignScaled(c, 0, "g3"); }},
      {"geluBySigmoid failed: scale must be strictly positive. The given value "
       "is -2.000000.",
       [&] { tfe.geluBySigmoid(c, -2, "g3"); }},
      {"inverse() failed: absUpperBound must be strictly positive. The given "
       "value is 0.000000.",
       [&] { tfe.inverse(c, 0, 3); }},
      {"inverse failed: The given \"lowerBound\" (2.000000) is larger than "
       "\"upperBound\" (1.000000).",
       [&] { tfe.inversePositive(c, 2, 1, 3); }},
      {"inverse failed: \"upperBound\" must be strictly positive, while the "
       "given \"upperBound\" is 0.000000.",
       [&] { tfe.inversePositive(c, 0, 0, 3); }},
      {"signByGiantBabyCompositionInPlace() failed: The given composition "
       "string contains an unknown sign polynomial h",
       [&] { tfe.signByGiantBabyCompositionInPlace(c, "h3", false); }},
      // NaN passes a comparison that is written the wrong way round, and an
      // infinite bound scales the input to zero.
      {"signInPlace failed: maxAbsVal must be a finite number. The given "
       "value is inf.",
       [&] { tfe.signInPlace(c, 1, 1, inf, false); }},
      {"compare failed: maxDiff must be a finite number. The given value is "
       "inf.",
       [&] { tfe.compare(c, c, 1, 1, inf); }},
      {"sigmoidBySignScaled failed: scale must be a finite number. The given "
       "value is inf.",
       [&] { tfe.sigmoidBySignScaled(c, inf, "g3"); }},
      {"inverse() failed: absUpperBound must be strictly positive. The given "
       "value is nan.",
       [&] { tfe.inverse(c, nan, 3); }},
      {"inverse() failed: absUpperBound must be a finite number. The given "
       "value is inf.",
       [&] { tfe.inverse(c, inf, 3); }},
      {"inverse failed: \"upperBound\" must be a finite number, while the "
       "given \"upperBound\" is inf.",
       [&] { tfe.inversePositive(c, 0.1, inf, 3); }},
      {"inverse failed: \"lowerBound\" must be a finite number, while the "
       "given \"lowerBound\" is nan.",
       [&] { tfe.inversePositive(c, nan, 1, 3); }},
      {"relu failed: minVal must be a finite number. The given value is -inf.",
       [&] { tfe.relu(c, -inf, 1); }},
      {"relu failed: maxVal must be a finite number. The given value is nan.",
       [&] { tfe.relu(c, -1, nan); }},
      {"inverse failed: \"upperBound\" must be a finite number, while the "
       "given \"upperBound\" is inf.",
       [&] { tfe.powerNorm(c, 0, 2, 3, 0.1, inf); }},
      {"polyEvalInPlace failed: the list of polynomial coefficients is empty; "
       "give at least the free coefficient.",
       [&] { tfe.polyEvalInPlace(c, std::vector<double>{}, MIN_DEPTH); }},
      {"polyEvalInPlace failed: polynomial coefficients must be finite "
       "numbers, but coefficient #1 is nan.",
       [&] { tfe.polyEvalInPlace(c, {0.5, nan}, NUMERICAL_STABILITY); }},
      {"computeLagrangeBasis failed: the points must be distinct, but "
       "1.000000 appears at positions 1 and 2.",
       [&] {
         // A local result tensor, so the refused call cannot touch anything outside this case.
         CTileTensor r(*he);
         tfe.computeLagrangeBasis(r, c, {0, 1, 1}, 0);
       }},
      {"computeLagrangeBasis failed: the points must be finite, but point #0 "
       "is inf.",
       [&] {
         CTileTensor r(*he);
         tfe.computeLagrangeBasis(r, c, {inf, 1, 2}, 1);
       }},
  };
  for (const auto& k : cases)
    EXPECT_EQ(k.first, testutil::messageOf(k.second)) << k.first;
  // Tolerance 0 shows that none of the refused calls altered c.
  tttest::expectTensorNear(v, decryptTensor(*he, c), 0, "unchanged");
}

TEST_F(TTFunctionEvaluatorTest, CompositionStrings)
{
  // Each token is a letter and a digit, optionally followed by more characters; name, index and
  // depth are read per token.
  const auto list = TTFunctionEvaluator::getCompositionList("g1_g3x_f3");
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ("g", list[0].name);
  EXPECT_EQ(1, list[0].index);
  EXPECT_EQ(2, list[0].depth);
  EXPECT_EQ(3, list[1].index);
  EXPECT_EQ(3, list[1].depth);
  EXPECT_EQ("f", list[2].name);
  EXPECT_EQ(3, list[2].depth);
  EXPECT_EQ(1u, TTFunctionEvaluator::getCompositionList("f3").size());

  // Empty strings, empty tokens, a bare letter and a letter without a digit are all refused.
  for (const std::string bad : {"", "g3__f3", "g3_", "g", "gx_f3", "_g3"}) {
    EXPECT_THROW(TTFunctionEvaluator::getCompositionList(bad),
                 std::invalid_argument)
        << "\"" << bad << "\"";
  }
  EXPECT_EQ("getCompositionList failed: every token of the composition "
            "\"g3_g\" must be a letter followed by a digit, while the token "
            "\"g\" is not.",
            testutil::messageOf(
                [] { TTFunctionEvaluator::getCompositionList("g3_g"); }));

  // A refused composition leaves the tensor as it was.
  const TTFunctionEvaluator tfe(*he);
  CTileTensor c = encryptTensor(*he, shape(), values());
  // A trailing underscore and an unknown polynomial letter are refused before c is touched.
  EXPECT_THROW(tfe.sigmoidBySignScaled(c, 2, "g3_"), std::invalid_argument);
  EXPECT_THROW(tfe.geluBySigmoid(c, 2, "g3_h3"), std::invalid_argument);
  tttest::expectTensorNear(values(), decryptTensor(*he, c), 0, "unchanged");
}

TEST_F(TTFunctionEvaluatorTest, BootstrapsAheadOfEachStage)
{
  const TTFunctionEvaluator tfe(*he);
  // Levels above the bootstrapping index 2 suffice for depth 3 at index 5.
  CTileTensor c = encryptTensor(*he, shape(), values(), 5);
  // Depth 3 fits within the levels left at index 5, so no bootstrap happens; depth 4 does not, and
  // the tensor is refreshed to index 20.
  TTFunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(c, 3);
  EXPECT_EQ(5, c.getChainIndex());
  TTFunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(c, 4);
  EXPECT_EQ(20, c.getChainIndex());

  // A product landing at the bootstrapping index is refreshed at once.
  CTileTensor a = encryptTensor(*he, shape(), values(), 4);
  const CTileTensor b = encryptTensor(*he, shape(), values(), 5);
  // The third argument is the bootstrapping index, 3 here; the product of a at 4 with b reaches it
  // and is refreshed to 20.
  tfe.multiplyAndBootstrapIfNeeded(a, b, 3);
  EXPECT_EQ(20, a.getChainIndex());
  tttest::expectTensorNear(
      mapped(values(), [](double x) { return x * x; }), decryptTensor(*he, a),
      1e-9, "product");
  // Index 1 lies below the mockup's minimum bootstrapping index, so the assertion fires.
  testutil::expectAssertion(
      [&] { tfe.multiplyAndBootstrapIfNeeded(a, b, 1); },
      "math/TTFunctionEvaluator", "multiplyAndBootstrapIfNeeded",
      "chainIndexForBootstrapping >= he.getMinChainIndexForBootstrapping()");
}

} // namespace
} // namespace vantelis
