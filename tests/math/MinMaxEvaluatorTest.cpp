// Maximum, minimum and argmax on ciphertext tiles of a bootstrapping mockup.
#include "math/MinMaxEvaluator.h"

#include <cmath>
#include <limits>

#include "math/CTileTensor.h"
#include "math/FunctionEvaluator.h"
#include "math/TTShape.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/MinMaxTestUtils.h"

#include <algorithm>
#include <numeric>

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;

// The fixture shares one 8-slot mockup and one FunctionEvaluator among all tests of the suite.
// Each test builds its own MinMaxEvaluator on top of them.
class MinMaxEvaluatorTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static std::unique_ptr<FunctionEvaluator> fe;
  static void SetUpTestSuite()
  {
    he = mmtest::makeMockup(8);
    fe = std::make_unique<FunctionEvaluator>(*he);
  }
  static void TearDownTestSuite()
  {
    // fe is built on *he, so it is released before he.
    fe.reset();
    he.reset();
  }
};

std::unique_ptr<MockupContext> MinMaxEvaluatorTest::he;
std::unique_ptr<FunctionEvaluator> MinMaxEvaluatorTest::fe;

TEST_F(MinMaxEvaluatorTest, TwoValueMaxAndMinWithIndicatorsAndTies)
{
  MinMaxEvaluator mm(*he, *fe);
  const std::vector<double> a = {0.3, -1, 2, 0.5, 1.5, -2, 0, 1};
  const std::vector<double> b = {0.1, 1, -2, 0.5, 1.5, 2, 0, -1};
  // The widest gap is between 2 and -2, which equals maxDiff 4.
  const double maxDiff = 4;
  for (bool delay : {false, true}) {
    CTile mx(*he), mxInd(*he), mn(*he), mnInd(*he);
    mm.max(mx, mxInd, encrypt(*he, a), encrypt(*he, b), maxDiff, delay);
    mm.min(mn, mnInd, encrypt(*he, a), encrypt(*he, b), maxDiff, delay);
    const std::vector<double> vMax = decrypt(mx, 8), vMaxInd = decrypt(mxInd, 8);
    const std::vector<double> vMin = decrypt(mn, 8), vMinInd = decrypt(mnInd, 8);
    // With delay set, max and min come back doubled, so factor is 2.
    const double factor = delay ? 2 : 1;
    for (int i = 0; i < 8; ++i) {
      // The reference is computed with 4 and 1. The evaluator must use the same values, since no
      // sign parameters are set here.
      const double m = mmtest::clearMax(a[i], b[i], 4, 1, maxDiff);
      const double ind = mmtest::clearMaxIndicator(a[i], b[i], 4, 1, maxDiff);
      EXPECT_NEAR(factor * m, vMax[i], 1e-9) << i;
      EXPECT_NEAR(ind, vMaxInd[i], 1e-9) << i;
      // min is derived as a + b - max. For slot 0 this is 0.3 + 0.1 - 0.3 = 0.1.
      EXPECT_NEAR(factor * (a[i] + b[i] - m), vMin[i], 1e-9) << i;
      EXPECT_NEAR(1 - ind, vMinInd[i], 1e-9) << i;
      // And against the true values, within the sign's accuracy.
      EXPECT_NEAR(std::max(a[i], b[i]), vMax[i] / factor, 0.01) << i;
      EXPECT_NEAR(std::min(a[i], b[i]), vMin[i] / factor, 0.01) << i;
      // Equal inputs give 0.5, as in slots 3, 4 and 6.
      const double trueInd = a[i] > b[i] ? 1 : a[i] < b[i] ? 0 : 0.5;
      EXPECT_NEAR(trueInd, vMaxInd[i], 0.01) << i;
      EXPECT_NEAR(1 - trueInd, vMinInd[i], 0.01) << i;
    }
  }
}

TEST_F(MinMaxEvaluatorTest, RefusesBadSignParametersAndRanges)
{
  MinMaxEvaluator mm(*he, *fe);
  const CTile a = encrypt(*he, {1});
  CTile r(*he), ind(*he);
  // Invalid parameters are accepted when set. They are refused only when max or min runs.
  mm.setSignParameters(-1, 1);
  EXPECT_EQ("Invalid gRep", testutil::messageOf(
                                [&] { mm.max(r, ind, a, a, 1, false); }));
  mm.setSignParameters(1, -1);
  EXPECT_EQ("Invalid fRep", testutil::messageOf(
                                [&] { mm.min(r, ind, a, a, 1, false); }));
  mm.setSignParameters(4, 1);
  // A NaN bound is refused as well, along with zero and negative bounds.
  for (double maxDiff : {0.0, -1.0, std::nan("")})
    EXPECT_THROW(mm.max(r, ind, a, a, maxDiff, false), std::invalid_argument)
        << maxDiff;
  // An infinite bound would scale every difference to zero: all ties.
  EXPECT_EQ("MinMaxEvaluator failed: maxDiff must be a finite number, while "
            "the given maxDiff is inf.",
            testutil::messageOf([&] {
              mm.min(r, ind, a, a, std::numeric_limits<double>::infinity(),
                     false);
            }));

  std::vector<CTile> inds;
  EXPECT_EQ("MinMaxEvaluator::min failed: the list of tiles is empty.",
            testutil::messageOf([&] { mm.min(r, inds, {}, 1); }));
  // endRot may not exceed the 8 slots.
  EXPECT_EQ("tournamentMax failed: endRot (16) must not exceed the slot count "
            "(8).",
            testutil::messageOf([&] {
              CTile src = a;
              mm.tournamentMax(src, ind, 1, 16, 1);
            }));
  // A startRot of 3 is not a power of two and fails an assertion instead of throwing.
  testutil::expectAssertion(
      [&] {
        CTile src = a;
        mm.tournamentMax(src, ind, 3, 8, 1);
      },
      "math/MinMaxEvaluator", "tournamentMax", "MathUtils::isPowerOf2(startRot)");
}

/// Columns of values, one tile per candidate.
std::vector<std::vector<double>> candidates(int m)
{
  // Candidate k holds sin(1.7k + 0.9s + 0.3ks) in slot s, which puts the minimum in different
  // tiles from slot to slot.
  std::vector<std::vector<double>> res(m, std::vector<double>(8));
  for (int k = 0; k < m; ++k)
    for (int s = 0; s < 8; ++s)
      res[k][s] = std::sin(1.7 * k + 0.9 * s + 0.3 * k * s);
  return res;
}

TEST_F(MinMaxEvaluatorTest, VectorMinOverOneThreeAndFiveTiles)
{
  for (int m : {1, 3, 5}) {
    const auto vals = candidates(m);
    std::vector<CTile> cs;
    for (const auto& v : vals)
      cs.push_back(encrypt(*he, v));
    CTile minRes(*he);
    std::vector<CTile> inds;
    fe->min(minRes, inds, cs, 4, 2, 2.0);
    // One indicator tile is returned per candidate, even for a single one.
    ASSERT_EQ(static_cast<size_t>(m), inds.size());
    const std::vector<double> got = decrypt(minRes, 8);
    for (int s = 0; s < 8; ++s) {
      int best = 0;
      for (int k = 1; k < m; ++k)
        if (vals[k][s] < vals[best][s])
          best = k;
      EXPECT_NEAR(vals[best][s], got[s], 0.01) << "m " << m << " slot " << s;
      for (int k = 0; k < m; ++k)
        EXPECT_NEAR(k == best ? 1 : 0, decrypt(inds[k], 8)[s], 0.01)
            << "m " << m << " tile " << k << " slot " << s;
    }
  }
}

TEST_F(MinMaxEvaluatorTest, TwoValueMinThroughTheFunctionEvaluator)
{
  CTile mn(*he), ind(*he);
  // The last argument doubles the result, as delay does above. 1 vs -1 gives -2, and the tie 0.25
  // gives 0.5 with an indicator of 0.5.
  fe->min(mn, ind, encrypt(*he, {1, -1, 0.25}), encrypt(*he, {-1, 1, 0.25}), 4,
          1, 2, true);
  const std::vector<double> v = decrypt(mn, 3), i = decrypt(ind, 3);
  EXPECT_NEAR(-2, v[0], 0.01);
  EXPECT_NEAR(-2, v[1], 0.01);
  EXPECT_NEAR(0.5, v[2], 1e-9);
  EXPECT_NEAR(0, i[0], 0.01);
  EXPECT_NEAR(1, i[1], 0.01);
  EXPECT_NEAR(0.5, i[2], 1e-9);
}

TEST_F(MinMaxEvaluatorTest, MaxOnListOfTilesOverOneThreeAndFiveTiles)
{
  MinMaxEvaluator mm(*he, *fe);
  mm.setSignParameters(4, 2);
  for (int m : {1, 3, 5}) {
    const auto vals = candidates(m);
    std::vector<CTile> tiles;
    for (const auto& v : vals)
      tiles.push_back(encrypt(*he, v));
    TTShape shape({1, 8});
    shape.setOriginalSizes({m, 8}, false);
    // A tile of {1, 8} with original sizes {m, 8} gives each candidate its own tile.
    const CTileTensor src =
        CTileTensor::internalCreateFromCTileVector(*he, shape, tiles, shape);
    CTileTensor indicators(*he, shape);
    std::vector<int> flat(m);
    std::iota(flat.begin(), flat.end(), 0);
    CTile maxRes(*he);
    mm.maxOnListOfTiles(maxRes, indicators, src, flat, 2.0);
    const std::vector<double> got = decrypt(maxRes, 8);
    for (int s = 0; s < 8; ++s) {
      int best = 0;
      for (int k = 1; k < m; ++k)
        if (vals[k][s] > vals[best][s])
          best = k;
      EXPECT_NEAR(vals[best][s], got[s], 0.01) << "m " << m << " slot " << s;
      for (int k = 0; k < m; ++k)
        EXPECT_NEAR(k == best ? 1 : 0,
                    decrypt(indicators.getTileByFlatIndex(k), 8)[s], 0.01)
            << "m " << m << " tile " << k << " slot " << s;
    }
  }
}

TEST_F(MinMaxEvaluatorTest, TournamentMaxOverBlocksAndTheWholeTile)
{
  MinMaxEvaluator mm(*he, *fe);
  const std::vector<double> v = {0.1, 0.7, -0.4, 0.2, 0.9, -0.8, 0.3, 0.5};
  {
    CTile src = encrypt(*he, v), ind(*he);
    // Rotations 1 and 2 compare slots within blocks of 4. The blocks hold {0.1, 0.7, -0.4, 0.2}
    // and {0.9, -0.8, 0.3, 0.5}, so the winners are slots 1 and 4.
    mm.tournamentMax(src, ind, 1, 4, 2.0);
    const std::vector<double> m = decrypt(src, 8), i = decrypt(ind, 8);
    for (int s = 0; s < 8; ++s) {
      const int b = s / 4 * 4;
      EXPECT_NEAR(*std::max_element(v.begin() + b, v.begin() + b + 4), m[s], 0.01)
          << s;
    }
    EXPECT_NEAR(1, i[1], 0.01);
    EXPECT_NEAR(1, i[4], 0.01);
    for (int s : {0, 2, 3, 5, 6, 7})
      EXPECT_NEAR(0, i[s], 0.01) << s;
  }
  {
    CTile src = encrypt(*he, v), ind(*he);
    // When startRot equals endRot no round runs. ind stays empty and src is unchanged.
    mm.tournamentMax(src, ind, 2, 2, 2.0);
    EXPECT_TRUE(ind.isEmpty());
    fetest::expectNear(v, decrypt(src, 8), 0, "startRot = endRot");
  }
}

TEST_F(MinMaxEvaluatorTest, ArgmaxProceduresFindTheLargestSlot)
{
  MinMaxEvaluator mm(*he, *fe);
  const std::vector<double> v = {0.1, 0.7, -0.4, 0.2, 0.9, -0.8, 0.3, 0.5};
  std::vector<double> oneHot(8, 0);
  oneHot[4] = 1;

  CTile t = encrypt(*he, v);
  // The largest value, 0.9, sits in slot 4.
  mm.tournamentArgmax(t, 2);
  fetest::expectNear(oneHot, decrypt(t, 8), 0.01, "tournamentArgmax");

  CTile a = encrypt(*he, v);
  mm.approxArgmax(a, 4, 2);
  fetest::expectNear(oneHot, decrypt(a, 8), 0.02, "approxArgmax");

  // Normalised squaring: the shares of the largest slot grow to 1.
  const std::vector<double> spread = {0.1, 0.5, 0.2, 2, 0.3, 0.4, 0.25, 0.15};
  CTile s = encrypt(*he, spread);
  // Slot 3 holds 2, far above the other values, which lie between 0.1 and 0.5.
  mm.argmax(s, 12, 4, 2);
  std::vector<double> expected(8, 0);
  expected[3] = 1;
  fetest::expectNear(expected, decrypt(s, 8), 0.05, "argmax");

  CTile z = encrypt(*he, v);
  // With no iterations the tile only comes back as x / 16 + 0.5 / 8, so 0.9 becomes 0.11875.
  mm.argmax(z, 5, 0, 2);
  std::vector<double> scaled;
  for (double x : v)
    scaled.push_back(x / 16 + 0.5 / 8);
  fetest::expectNear(scaled, decrypt(z, 8), 1e-9, "argmax without iterations");
}

TEST_F(MinMaxEvaluatorTest, AccuracyFollowsTheOptimizedSignParameters)
{
  // Gaps of at least 2^-bits * maxDiff: max and argmax within the error.
  const int bits = 6;
  const double eps = 0.01;
  MinMaxEvaluator mm(*he, *fe);
  int g = -1, f = -1;
  // g stays -1 when no parameters meet 6 bits at eps 0.01, and the assertion stops the test there.
  mm.getSignOptimizer().optimizeGRepFRepForSign(g, f, bits, eps);
  ASSERT_GE(g, 0);
  mm.setSignParameters(g, f);
  const double maxDiff = 3;
  // gap = 3 / 64 = 2^-6 * maxDiff, the smallest gap the 6 bits must resolve.
  const double gap = maxDiff / 64;
  const std::vector<double> a = {0, 1, -1.5, 1.5, 0.2, -0.7, 0.9, 1.2};
  std::vector<double> b;
  for (size_t i = 0; i < a.size(); ++i)
    b.push_back(a[i] + (i % 2 ? gap : -gap));
  CTile mx(*he), ind(*he);
  mm.max(mx, ind, encrypt(*he, a), encrypt(*he, b), maxDiff, false);
  const std::vector<double> vm = decrypt(mx, 8), vi = decrypt(ind, 8);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(std::max(a[i], b[i]), vm[i], eps * gap) << i;
    EXPECT_NEAR(a[i] > b[i] ? 1 : 0, vi[i], eps) << i;
  }
  CTile mn(*he), minInd(*he);
  mm.min(mn, minInd, encrypt(*he, a), encrypt(*he, b), maxDiff, false);
  const std::vector<double> vn = decrypt(mn, 8), vni = decrypt(minInd, 8);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(std::min(a[i], b[i]), vn[i], eps * gap) << i;
    EXPECT_NEAR(a[i] < b[i] ? 1 : 0, vni[i], eps) << i;
  }

  // Eight slots one gap apart: the winner of three rounds is found within
  // the error of its three match indicators.
  std::vector<double> slots;
  // Slot s holds -1 + gap * k. The largest k, 7, is in slot 3.
  for (int k : {3, 6, 0, 7, 2, 5, 1, 4})
    slots.push_back(-1 + gap * k);
  CTile arg = encrypt(*he, slots);
  mm.tournamentArgmax(arg, maxDiff);
  const std::vector<double> va = decrypt(arg, 8);
  for (int s = 0; s < 8; ++s)
    EXPECT_NEAR(s == 3 ? 1 : 0, va[s], 3 * eps) << "argmax slot " << s;
}

TEST(IndicatorTest, ConstantsAndEncryptedFactors)
{
  auto he = fetest::makeMockup(6);
  // A default Indicator is the constant one. negate turns it into the constant zero.
  Indicator one(*he);
  EXPECT_NO_THROW(one.validate());
  Indicator zero(*he);
  zero.negate();
  EXPECT_TRUE(zero.isZero);
  Indicator enc(*he);
  enc.tile = encrypt(*he, {0.25, 1});
  enc.isOne = false;

  Indicator p(*he);
  // Multiplying the constant one by an encrypted factor takes over that factor's tile.
  p.multiply(enc);
  EXPECT_FALSE(p.isOne);
  fetest::expectNear({0.25, 1}, decrypt(p.tile, 2), 1e-12, "1 * x");
  // multiplyNeg multiplies by 1 - x: 0.25 * 0.75 and 1 * 0.
  p.multiplyNeg(enc);
  fetest::expectNear({0.25 * 0.75, 0}, decrypt(p.tile, 2), 1e-12, "x (1 - x)");
  // Multiplying by the constant zero makes the product zero and empties its tile.
  p.multiply(zero);
  EXPECT_TRUE(p.isZero);
  EXPECT_TRUE(p.tile.isEmpty());

  Indicator broken(*he);
  // Setting isZero on top of the default flag leaves two flags set, which validate rejects.
  broken.isZero = true;
  testutil::expectAssertion([&] { broken.validate(); }, "math/MinMaxEvaluator",
                            "validate", "numSetFlags == 1");
}

} // namespace
} // namespace vantelis
