// The promise of oneHot and computeLagrangeBasis under CKKS encryption: every
// basis they return lies within 0.1 of its 1 or 0 where the input holds one
// of the points, and within the bound they state; a call that cannot keep
// it is refused before any work. Checked on value sets inside [-1, 1],
// spread wide, and at the edge of acceptance, on a small insecure context.
#include "math/FunctionEvaluator.h"

#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/TTFunctionEvaluator.h"
#include "math/TTShape.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {
namespace {

const int SLOTS = 64;

class LagrangeBasisErrorTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(SLOTS, 8, 30, 10));
  }
  static void TearDownTestSuite() { he.reset(); }

  /// Every slot holds one of the values, each value in several slots.
  static std::vector<double> cycled(const std::vector<double>& values)
  {
    std::vector<double> x(SLOTS);
    for (int s = 0; s < SLOTS; ++s)
      x[s] = values[s % values.size()];
    return x;
  }

  /// Runs oneHot when its bound keeps the promise, and checks that the
  /// indicators keep the bound and the promise; otherwise checks the
  /// refusal. Returns whether the call was accepted.
  static bool checkOneHot(const std::vector<double>& values, int chainIndex,
                          const std::string& what)
  {
    const FunctionEvaluator fe(*he);
    const std::vector<double> x = cycled(values);
    const CTile src = fetest::encrypt(*he, x, chainIndex);
    const double bound = fe.oneHotErrorBound(src, values);
    std::vector<CTile> res;
    res.push_back(src);
    if (!(bound <= 0.1)) {
      EXPECT_EQ(0u, testutil::messageOf([&] { fe.oneHot(res, src, values); })
                        .find("oneHot failed: "))
          << what << ", bound " << bound;
      EXPECT_EQ(1u, res.size()) << what;
      return false;
    }
    fe.oneHot(res, src, values);
    EXPECT_EQ(values.size(), res.size()) << what;
    double worst = 0;
    for (size_t k = 0; k < res.size(); ++k) {
      const std::vector<double> got = fetest::decrypt(res[k], SLOTS);
      for (int s = 0; s < SLOTS; ++s)
        worst = std::max(worst, std::fabs(got[s] - (x[s] == values[k] ? 1 : 0)));
    }
    EXPECT_LE(worst, bound) << what;
    return true;
  }

  static bool checkLagrangeBasis(const std::vector<double>& data, int index,
                                 int chainIndex, const std::string& what)
  {
    const TTFunctionEvaluator tfe(*he);
    const std::vector<double> x = cycled(data);
    DoubleTensor values({16, SLOTS / 16});
    values.init(x, true);
    const CTileTensor src =
        tttest::encryptTensor(*he, TTShape({16, SLOTS / 16}), values, chainIndex);
    const double bound = tfe.lagrangeBasisErrorBound(src, data, index);
    CTileTensor res(*he);
    if (!(bound <= 0.1)) {
      EXPECT_EQ(0u, testutil::messageOf([&] {
                      tfe.computeLagrangeBasis(res, src, data, index);
                    }).find("computeLagrangeBasis failed: "))
          << what << ", bound " << bound;
      return false;
    }
    tfe.computeLagrangeBasis(res, src, data, index);
    const DoubleTensor got = tttest::decryptTensor(*he, res);
    double worst = 0;
    for (int i = 0; i < got.size(); ++i)
      worst = std::max(worst, std::fabs(got.at(i) - (values.at(i) == data[index] ? 1 : 0)));
    EXPECT_LE(worst, bound) << what;
    return true;
  }

  /// The largest s at which family(s) is still refused and the smallest at
  /// which it is accepted, found by bisection between a refused and an
  /// accepted s (the bound changes monotonically with s in the families
  /// used here).
  static std::pair<double, double>
  edgeOfAcceptance(double refused, double accepted,
                   const std::function<double(double)>& bound)
  {
    EXPECT_GT(bound(refused), 0.1);
    EXPECT_LE(bound(accepted), 0.1);
    for (int i = 0; i < 40; ++i) {
      const double mid = std::sqrt(refused * accepted);
      (bound(mid) <= 0.1 ? accepted : refused) = mid;
    }
    return {refused, accepted};
  }
};

std::unique_ptr<SealCkksContext> LagrangeBasisErrorTest::he;

std::vector<double> evenlySpaced(int n, double first, double step)
{
  std::vector<double> res;
  for (int i = 0; i < n; ++i)
    res.push_back(first + i * step);
  return res;
}

struct ValueSet
{
  std::string name;
  std::vector<double> values;
  bool accepted;
};

TEST_F(LagrangeBasisErrorTest, OneHotKeepsItsBoundOrRefusesBeforeAnyWork)
{
  const std::vector<ValueSet> sets = {
      // Inside [-1, 1].
      {"five over [-1, 1]", evenlySpaced(5, -1, 0.5), true},
      {"eight over [-1, 1]", evenlySpaced(8, -1, 2 / 7.0), true},
      {"uneven in [-1, 1]", {-0.9, -0.3, 0.2, 0.75}, true},
      {"two close in [-1, 1]", {-0.5, 0.001}, true},
      {"close in [-1, 1]", {0, 0.01, 0.02, 0.03}, false},
      {"eight 0.05 apart", evenlySpaced(8, 0, 0.05), false},
      // Spread wide.
      {"labels 0 to 7", evenlySpaced(8, 0, 1), true},
      {"thousands apart", {-1000, 0, 1000}, true},
      {"hundreds apart", evenlySpaced(8, 0, 100), false},
      {"wide and close", {-10, 0, 1e-5, 10}, false},
      {"one pair close", {1, 2, 3, 3 + 2e-7}, false},
  };
  for (const ValueSet& s : sets)
    for (int chainIndex : {6, 8}) {
      const std::string what = s.name + " at chain index " + std::to_string(chainIndex);
      EXPECT_EQ(s.accepted, checkOneHot(s.values, chainIndex, what)) << what;
    }
}

TEST_F(LagrangeBasisErrorTest, OneHotAtTheEdgeOfAcceptance)
{
  const FunctionEvaluator fe(*he);
  struct Family
  {
    std::string name;
    std::function<std::vector<double>(double)> values;
    double refused, accepted;
  };
  const std::vector<Family> families = {
      // Close together: the normalising factor amplifies the noise.
      {"five s apart", [](double s) { return evenlySpaced(5, -0.3, s); }, 1e-3, 0.5},
      // Spread wide: the products amplify the noise and the rounding of
      // the normalising factor.
      {"four over [-w, w]", [](double w) { return evenlySpaced(4, -w, 2 * w / 3); },
       1e4, 1},
  };
  for (const Family& f : families) {
    const auto bound = [&](double s) {
      return fe.oneHotErrorBound(fetest::encrypt(*he, cycled(f.values(s)), 6), f.values(s));
    };
    const auto [refused, accepted] = edgeOfAcceptance(f.refused, f.accepted, bound);
    EXPECT_GT(bound(accepted), 0.09) << f.name;
    EXPECT_TRUE(checkOneHot(f.values(accepted), 6, f.name + " just accepted"));
    EXPECT_FALSE(checkOneHot(f.values(refused), 6, f.name + " just refused"));
  }
}

TEST_F(LagrangeBasisErrorTest, LagrangeBasisKeepsItsBoundOrRefusesBeforeAnyWork)
{
  struct Case
  {
    std::string name;
    std::vector<double> data;
    int index;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"three in [-1, 1]", {-1, 0.2, 1}, 1, true},
      {"five in [-1, 1]", evenlySpaced(5, -1, 0.5), 0, true},
      {"nine in [-1, 1]", evenlySpaced(9, -1, 0.25), 4, true},
      {"three close", {0, 0.001, 0.002}, 1, false},
      {"nine labels", evenlySpaced(9, 0, 1), 4, true},
      {"seventeen labels", evenlySpaced(17, 0, 1), 8, false},
      {"wide", {-200, 0, 200}, 0, true},
      // The normalising factor is encoded as a mask of the tensor's shape,
      // each of its coefficients rounded.
      {"wider", {-2000, 0, 2000}, 0, false},
      {"wider still", evenlySpaced(5, -2000, 1000), 2, false},
  };
  for (const Case& c : cases)
    for (int chainIndex : {5, 8}) {
      const std::string what = c.name + " at chain index " + std::to_string(chainIndex);
      EXPECT_EQ(c.accepted, checkLagrangeBasis(c.data, c.index, chainIndex, what)) << what;
    }
}

TEST_F(LagrangeBasisErrorTest, LagrangeBasisAtTheEdgeOfAcceptance)
{
  const TTFunctionEvaluator tfe(*he);
  const auto data = [](double s) { return evenlySpaced(5, 0.1, s); };
  const auto bound = [&](double s) {
    DoubleTensor values({16, SLOTS / 16});
    values.init(cycled(data(s)), true);
    return tfe.lagrangeBasisErrorBound(
        tttest::encryptTensor(*he, TTShape({16, SLOTS / 16}), values), data(s), 2);
  };
  const auto [refused, accepted] = edgeOfAcceptance(1e-3, 0.5, bound);
  EXPECT_GT(bound(accepted), 0.09);
  EXPECT_TRUE(checkLagrangeBasis(data(accepted), 2, 8, "just accepted"));
  EXPECT_FALSE(checkLagrangeBasis(data(refused), 2, 8, "just refused"));
}

TEST_F(LagrangeBasisErrorTest, RefusalsNameTheWorstCaseAndWhatWouldKeepIt)
{
  const FunctionEvaluator fe(*he);
  const std::vector<double> values = {0, 0.01, 0.02, 0.03};
  const CTile src = fetest::encrypt(*he, cycled(values));
  std::vector<CTile> res;
  const std::string got = testutil::messageOf([&] { fe.oneHot(res, src, values); });
  EXPECT_TRUE(std::regex_search(
      got, std::regex("^oneHot failed: on this context the indicator of [0-9.]+ could be "
                      "off by up to [0-9.e+]+ where the input holds [0-9.]+, more than "
                      "the 0\\.1 it promises: the scheme's noise \\(about [0-9.e-]+ per "
                      "operation\\) and the rounding of the normalising factor grow "
                      "through the products over these values\\. Keeping it would take "
                      "about 3[1-9] bits of fractional precision \\(this context has "
                      "30\\)\\. Use fewer values, ones neither so close together nor so "
                      "far apart, or a context of more fractional precision\\.$")))
      << got;
}

TEST(LagrangeBasisOverflowTest, ProductsBeyondTheChainAreRefusedFirst)
{
  // Two integer bits: a ciphertext at chain index 1 holds about 2^31.
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(SLOTS, 4, 30, 2));
  const FunctionEvaluator fe(he);
  const std::vector<double> values = {0, 1e5, 2e5};
  const CTile src = fetest::encrypt(he, std::vector<double>(SLOTS, 1e5), 2);
  EXPECT_EQ(INFINITY, fe.oneHotErrorBound(src, values));
  std::vector<CTile> res;
  const std::string got = testutil::messageOf([&] { fe.oneHot(res, src, values); });
  EXPECT_EQ(0u, got.find("oneHot failed: where the input holds ")) << got;
  std::ostringstream capacity;
  capacity.precision(2);
  capacity << he.getMaxAllowedValue(1);
  EXPECT_NE(std::string::npos,
            got.find(", a product over these values reaches about 2e+10 at chain index "
                     "1, more than the " + capacity.str() + " a ciphertext holds there: "
                     "it would wrap around and every slot would be lost."))
      << got;
  EXPECT_TRUE(res.empty());
}

/// A bootstrapping context that computes approximately: no such CKKS context
/// can be made here, so a bootstrapping mockup that does not say it computes
/// on the clear values stands in for one.
class ApproximateMockup : public MockupContext
{
public:
  void init(const HeConfigRequirement& requirement) override
  {
    MockupContext::init(requirement);
    traits.setBool("isMockup", false);
  }
};

TEST(LagrangeBasisChainTest, CallsTheChainCannotCarryAreRefusedBeforeAnyWork)
{
  const auto mockup = fetest::makeMockup(8, 16);
  const TTFunctionEvaluator tfe(*mockup);
  DoubleTensor values({16, 1});
  values.init(std::vector<double>(16, 0.5), true);
  const CTileTensor low =
      tttest::encryptTensor(*mockup, TTShape({16, 1}), values, 2);
  CTileTensor res(*mockup);
  EXPECT_THROW_MSG(tfe.computeLagrangeBasis(res, low, {-1, 0, 0.5, 1, 2}, 2),
                   std::invalid_argument,
                   "computeLagrangeBasis failed: 5 points need a multiplication "
                   "depth of 3, but src is at chain index 2. Use fewer points, or a "
                   "ciphertext at chain index 3 or more.");
  EXPECT_EQ(0, tfe.lagrangeBasisErrorBound(
                   tttest::encryptTensor(*mockup, TTShape({16, 1}), values, 3),
                   {-1, 0, 0.5, 1, 2}, 2));
  // The bounds refuse what the calls would refuse before any bound.
  EXPECT_THROW_HAS(tfe.lagrangeBasisErrorBound(low, {-1, 0, 0.5, 1, 2}, 2),
                   std::invalid_argument, "5 points need a multiplication depth of 3");
  const FunctionEvaluator exactFe(*mockup);
  const std::vector<double> five = {-1, 0, 0.5, 1, 2};
  EXPECT_THROW_HAS(exactFe.oneHotErrorBound(fetest::encrypt(*mockup, five, 2), five),
                   std::invalid_argument, "oneHot failed: 5 values need a multiplication depth of");
  EXPECT_EQ(0, exactFe.oneHotErrorBound(fetest::encrypt(*mockup, five, 8), five));

  // An approximate context is bounded as one, and bootstrapping would
  // refresh the partial products.
  const auto bootstrapping = fetest::makeBootstrappingMockup<ApproximateMockup>(8, 2);
  const FunctionEvaluator fe(*bootstrapping);
  const std::vector<double> few = {-0.3, 0.1, 0.6};
  std::vector<CTile> hot;
  EXPECT_THROW_MSG(
      fe.oneHot(hot, fetest::encrypt(*bootstrapping, few, 3), few),
      std::invalid_argument,
      "oneHot failed: with 3 values the products would run down to chain "
      "index 2, where this context bootstraps, and bootstrapping partial "
      "products loses the precision the indicators promise. Start from a "
      "ciphertext at chain index 4 or more, where no bootstrapping is needed.");
  EXPECT_TRUE(hot.empty());
  fe.oneHot(hot, fetest::encrypt(*bootstrapping, few, 4), few);
  EXPECT_EQ(3u, hot.size());
}

} // namespace
} // namespace vantelis
