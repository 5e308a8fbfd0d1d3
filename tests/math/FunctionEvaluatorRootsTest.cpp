// Evaluation by roots and the saved polynomials.
#include "math/FunctionEvaluator.h"

#include "tests/math/FunctionEvaluatorTestUtils.h"

namespace vantelis {
namespace {

using C = std::complex<double>;
using fetest::decrypt;
using fetest::encrypt;
using fetest::evalClear;

// The inputs stay within [-0.9, 1.0] and include 0 and 1. Both the encrypted runs and the clear
// reference byRoots use these same values.
const std::vector<double> rootInputs = {-0.9, -0.4, 0.0, 0.35, 0.8, 1.0};

class FunctionEvaluatorRootsTest : public ::testing::Test
{
protected:
  // The suite shares one mockup context. SetUpTestSuite builds it once and TearDownTestSuite frees
  // it, so every test encrypts against the same instance.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = fetest::makeMockup(20, 8, 20); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> FunctionEvaluatorRootsTest::he;

// This is the clear reference. For each input x it starts from coef and multiplies in (x - r) for
// every root in complex arithmetic, then keeps only the real part. For example, roots {1, 2} with
// coef 1 give (0 - 1)(0 - 2) = 2 at x = 0. When conjugate roots come in pairs, the imaginary parts
// cancel, so the real part is the whole value.
std::vector<double> byRoots(const std::vector<C>& roots, double coef)
{
  std::vector<double> out;
  for (double x : rootInputs) {
    C v = coef;
    for (const C& r : roots)
      v *= C(x) - r;
    out.push_back(v.real());
  }
  return out;
}

TEST_F(FunctionEvaluatorRootsTest, EvaluationByRootsMatchesTheProduct)
{
  const FunctionEvaluator fe(*he);
  struct Case
  {
    std::string name;
    std::vector<C> roots;
    double coef;
    int blockSize;
  };
  // The block sizes exercise the edges. In the conjugate pair case, 5 roots in blocks of 2 put
  // 0.1+0.4i and 0.1-0.4i in different blocks. In the short last block case, 7 roots in blocks of
  // 3 leave a final block of one root (3 + 3 + 1). The largest case, 30, is the biggest size
  // accepted; 31 is refused below.
  const std::vector<Case> cases = {
      {"one root", {0.5}, 1, -1},
      {"two roots, blocks of one", {1, 2}, 1, -1},
      {"negative coefficient", {1, 2}, -2.5, -1},
      {"conjugate pair split across blocks",
       {0.3, C(0.1, 0.4), C(0.1, -0.4), -0.7, 0.2},
       3,
       2},
      {"short last block", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 0.5, 3},
      {"largest block", std::vector<C>(30, C(0.01)), 1, 30},
  };
  for (const Case& c : cases) {
    CTile t = encrypt(*he, rootInputs);
    fe.polyEvalByRootsInPlace(t, c.roots, c.coef, c.blockSize);
    fetest::expectNear(byRoots(c.roots, c.coef), decrypt(t, rootInputs.size()),
                       1e-12, c.name);
  }
  // A single root with the default block size must leave the chain index where it started.
  CTile one = encrypt(*he, rootInputs);
  const int top = one.getChainIndex();
  fe.polyEvalByRootsInPlace(one, {0.5}, 1);
  EXPECT_EQ(top, one.getChainIndex());

  CTile t = encrypt(*he, rootInputs);
  // Thirty-one roots in one block of 31 exceed the limit of 30, and the call throws with the value
  // in the message.
  EXPECT_THROW_MSG(fe.polyEvalByRootsInPlace(t, std::vector<C>(31, 0.1), 1, 31),
                   std::invalid_argument,
                   "polyEvalByRoots requires \"blockSize\" to be no more than "
                   "30. The given value is 31");
  // An empty root list fails the assertion roots.size() > 0 instead of returning a constant.
  EXPECT_THROW_ASSERT(fe.polyEvalByRootsInPlace(t, {}, 1),
                      "math/FunctionEvaluator", "polyEvalByRootsInPlace",
                      "roots.size() > 0");
  // The out-of-place variant writes to res. The tolerance of 0 demands that the source tile comes
  // back bit for bit unchanged.
  const CTile src = encrypt(*he, rootInputs);
  CTile res(*he);
  fe.polyEvalByRoots(res, src, {1, 2}, 1);
  fetest::expectNear(rootInputs, decrypt(src, rootInputs.size()), 0, "source");
}

TEST_F(FunctionEvaluatorRootsTest, ExpandPolyGivesTheMonicCoefficients)
{
  // The coefficients come lowest degree first. Here (x-1)(x-2)(x-3) = x^3 - 6x^2 + 11x - 6, which
  // gives {-6, 11, -6, 1}.
  const std::vector<C> e = FunctionEvaluator::expandPoly({1, 2, 3});
  const std::vector<C> expected = {-6, 11, -6, 1};
  ASSERT_EQ(expected.size(), e.size());
  for (size_t i = 0; i < e.size(); ++i)
    EXPECT_NEAR(0, std::abs(expected[i] - e[i]), 1e-12) << i;
  // expandPoly also asserts at most 30 roots.
  EXPECT_THROW_ASSERT(FunctionEvaluator::expandPoly(std::vector<C>(31, 1.0)),
                      "math/FunctionEvaluator", "expandPoly", "k <= 30");
}

TEST_F(FunctionEvaluatorRootsTest, ComplexCoefficientsOverPreparedPowers)
{
  // Slot i of the store holds x^i for i = 1 and 2. Slot 0 is a tile built from the context without
  // encryption.
  std::vector<CTile> powers;
  powers.emplace_back(*he);
  powers.push_back(encrypt(*he, rootInputs));
  CTile square = powers[1];
  square.square();
  powers.push_back(square);
  CTile res(*he);
  // The coefficients {1.5, 0, 2} mean 1.5 + 2x^2. For example, x = 0.8 gives 1.5 + 2·0.64 = 2.78.
  FunctionEvaluator::polyEvalInPlace(res, {C(1.5), C(0), C(2)}, powers);
  std::vector<double> expected;
  for (double x : rootInputs)
    expected.push_back(1.5 + 2 * x * x);
  fetest::expectNear(expected, decrypt(res, rootInputs.size()), 1e-12, "1.5 + 2x^2");

  // A constant alone (one coefficient) is refused.
  EXPECT_THROW_ASSERT(FunctionEvaluator::polyEvalInPlace(res, {C(1)}, powers),
                      "math/FunctionEvaluator", "polyEvalInPlace",
                      "coefs.size() > 1");
  // A zero top coefficient is refused.
  EXPECT_THROW_ASSERT(
      FunctionEvaluator::polyEvalInPlace(res, {C(1), C(1), C(0)}, powers),
      "math/FunctionEvaluator", "polyEvalInPlace",
      "(coefs.back().real() != 0) || (coefs.back().imag() != 0)");
  // Four coefficients need x^3, but the store has only three entries.
  EXPECT_THROW_ASSERT(
      FunctionEvaluator::polyEvalInPlace(res, {C(1), C(1), C(1), C(1)}, powers),
      "math/FunctionEvaluator", "polyEvalInPlace",
      "powersStore.size() >= coefs.size()");
}

TEST_F(FunctionEvaluatorRootsTest, SavedPolynomialsAreFoundUpToAFactor)
{
  const auto& saved = FunctionEvaluator::savedPolynomials;
  // There are exactly five saved entries. Each holds degree + 1 coefficients, and its top
  // coefficient is 1, so every entry is monic.
  ASSERT_EQ(5u, saved.size());
  const std::vector<size_t> degrees = {2, 2, 27, 15, 29};
  for (size_t i = 0; i < saved.size(); ++i) {
    EXPECT_EQ(degrees[i] + 1, saved[i].getCoefs().size()) << i;
    EXPECT_EQ(1.0, saved[i].getCoefs().back()) << i;
    // The stored roots are the roots of the stored coefficients.
    for (double x : rootInputs) {
      // The product over the stored roots, evaluated at each input, must match the stored
      // coefficients to 1e-9.
      C v = 1;
      for (const C& r : saved[i].getRoots())
        v *= C(x) - r;
      EXPECT_NEAR(static_cast<double>(evalClear(saved[i].getCoefs(), x)),
                  v.real(), 1e-9)
          << "entry " << i << " at " << x;
    }
  }
  // The starting value is a placeholder that keeps the rule of one coefficient more than roots:
  // one coefficient and no roots.
  PolyRootsSaver found({1}, {});
  EXPECT_TRUE(FunctionEvaluator::findSavedPolynomial(found, {2, 3, 1}));
  EXPECT_EQ(saved[0].getRoots(), found.getRoots());
  // {-4, 6, -2} is -2 times {2, -3, 1}. It is matched to entry 1 and shows that a negative factor
  // is accepted.
  EXPECT_TRUE(FunctionEvaluator::findSavedPolynomial(found, {-4, 6, -2}));
  EXPECT_EQ(saved[1].getRoots(), found.getRoots());
  // A constant term off by 0.005 still matches entry 0, so the comparison has a tolerance.
  EXPECT_TRUE(FunctionEvaluator::findSavedPolynomial(found, {2.005, 3, 1}));
  EXPECT_EQ(saved[0].getRoots(), found.getRoots());
  // Every coefficient of entry 3 is multiplied by -7, and the lookup still finds entry 3.
  std::vector<double> scaled = saved[3].getCoefs();
  for (double& v : scaled)
    v *= -7;
  EXPECT_TRUE(FunctionEvaluator::findSavedPolynomial(found, scaled));
  EXPECT_EQ(saved[3].getRoots(), found.getRoots());

  // When nothing matches, the call returns false and leaves the saver's roots as they were. Here
  // the constant 2.5 is too far from 2.
  PolyRootsSaver untouched({5, 1}, {-5.0});
  EXPECT_FALSE(FunctionEvaluator::findSavedPolynomial(untouched, {2.5, 3, 1}));
  EXPECT_EQ((std::vector<C>{-5.0}), untouched.getRoots());
  // Lengths must agree: a trailing zero or a dropped term is not equal, even with tolerance 0.01.
  EXPECT_FALSE(saved[0].isEqual({2, 3, 1, 0}, 0.01));
  EXPECT_FALSE(saved[0].isEqual({2, 3, 0}, 0.01));
}

TEST_F(FunctionEvaluatorRootsTest, PolyRootsSaverNeedsOneCoefficientMoreThanRoots)
{
  // Three coefficients need exactly two roots. With only one root, construction throws.
  EXPECT_THROW_MSG(PolyRootsSaver({1, 2, 3}, {1.0}), std::invalid_argument,
                   "Can not create PolyRootsSaver: The number of coefficients "
                   "should be greater by one than the number of roots. 3 "
                   "coefficients are given, while 1 roots are given.");
  // The coefficients are divided by the top one: {4, 2} becomes {2, 1}, with -2 still as the root.
  const PolyRootsSaver p({4, 2}, {-2.0});
  EXPECT_EQ((std::vector<double>{2, 1}), p.getCoefs());
  // An empty coefficient list never compares equal.
  EXPECT_FALSE(p.isEqual({}, 1));
}

TEST_F(FunctionEvaluatorRootsTest, NumericalStabilityEvaluatesSavedPolynomialsByRoots)
{
  const FunctionEvaluator fe(*he);
  // Entry 2 is scaled by a constant. Because the entry is monic, coefs.back() equals that factor
  // and can serve as the coef for the evaluation by roots.
  std::vector<double> coefs = FunctionEvaluator::savedPolynomials[2].getCoefs();
  for (double& v : coefs)
    v *= -0.424938020467471;
  CTile byStability = encrypt(*he, rootInputs);
  fe.polyEvalInPlace(byStability, coefs, NUMERICAL_STABILITY);
  CTile byRoots = encrypt(*he, rootInputs);
  fe.polyEvalByRootsInPlace(byRoots, FunctionEvaluator::savedPolynomials[2].getRoots(),
                            coefs.back());
  // Exact equality of the values and of the chain index shows that NUMERICAL_STABILITY evaluated
  // this polynomial by the saved roots.
  EXPECT_EQ(decrypt(byRoots, rootInputs.size()), decrypt(byStability, rootInputs.size()));
  EXPECT_EQ(byRoots.getChainIndex(), byStability.getChainIndex());
}

} // namespace
} // namespace vantelis
