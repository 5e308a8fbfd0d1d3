// Every tile-tensor function evaluator and min-max entry on a context that
// cannot bootstrap but is deep enough: it must run without asking for a
// bootstrapping chain index, and give what a bootstrapping context gives.
#include "math/MinMaxEvaluator.h"

#include "math/FunctionEvaluator.h"
#include "math/SortNetwork.h"
#include "math/TTFunctionEvaluator.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/MinMaxTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <numeric>

namespace vantelis {
namespace nobootstrap {

// This is the slot count of both mockup contexts, and the number of values decrypted from a single
// tile.
const int SLOTS = 8;

/// A column of four values in a [4/4, 2/2] shape, the first column only.
CTileTensor column(const HeContext& he, const std::vector<double>& values)
{
  // The tile shape is 4x2, but original sizes of {n, 1} mark only the first column as holding
  // values. The values are placed in column 0.
  TTShape shape({4, 2});
  shape.setOriginalSizes({static_cast<int>(values.size()), 1}, false);
  DoubleTensor v({static_cast<int>(values.size()), 1});
  for (size_t i = 0; i < values.size(); ++i)
    v.at(static_cast<int>(i), 0) = values[i];
  return tttest::encryptTensor(he, shape, v);
}

/// A full [4/4, 2/2] tensor with distinct values in [lo, lo + 1).
CTileTensor grid(const HeContext& he, double lo)
{
  DoubleTensor v({4, 2});
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c)
      v.at(r, c) = lo + ((r * 3 + c) % 4) / 4.0 + c / 8.0;
  return tttest::encryptTensor(he, TTShape({4, 2}), v);
}

std::vector<double> values(const CTileTensor& t)
{
  // The tensor is decrypted with its own context, so the helper works for both the plain and the
  // bootstrapping context.
  return tttest::decryptTensor(t.getHeContext(), t).getFlattened(true);
}

std::vector<double> values(const CTile& t)
{
  return fetest::decrypt(t, SLOTS);
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These eight distinct values lie in [-1, 1]. POSITIVE holds only positive values, for sqrt and
// the inverse functions.
const std::vector<double> SLOT_VALUES = {0.1, 0.7, -0.4, 0.2, 0.9, -0.8, 0.3, 0.5};
const std::vector<double> POSITIVE = {0.3, 0.55, 0.8, 1.0};

// run builds its inputs on the context it is given and returns decrypted outputs. The same entry
// can thus run on both contexts and be compared, and name labels the test and its failures.
struct Entry
{
  std::string name;
  std::function<std::vector<double>(const HeContext&)> run;
};

// This lets googletest print a parameter by its name instead of its bytes.
void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.name; }

std::vector<Entry> functionEvaluatorEntries()
{
  using T = TTFunctionEvaluator;
  // The helper wraps an in-place operation into an entry body that encrypts a fresh column on the
  // given context, applies the operation, and decrypts. It captures op and in by value, so the
  // body stays valid after this function returns.
  const auto inPlace = [](const std::function<void(const T&, CTileTensor&)>& op,
                          const std::vector<double>& in) {
    return [op, in](const HeContext& he) {
      CTileTensor c = column(he, in);
      op(T(he), c);
      return values(c);
    };
  };
  // These inputs stay inside [-1, 1], including negative, small and near-edge values.
  const std::vector<double> x = {-0.9, -0.2, 0.35, 0.8};
  return {
      {"polyEvalInPlace", inPlace([](const T& t, CTileTensor& c) {
         t.polyEvalInPlace(c, {0.5, 1, 0.25, 0.125, 0.5});
       }, x)},
      {"polyEvalInPlace encrypted", inPlace([](const T& t, CTileTensor& c) {
         const HeContext& he = c.getHeContext();
         t.polyEvalInPlace(c, {fetest::encrypt(he, std::vector<double>(SLOTS, 0.5)),
                               fetest::encrypt(he, std::vector<double>(SLOTS, 0.25)),
                               fetest::encrypt(he, std::vector<double>(SLOTS, 2))},
                           true);
       }, x)},
      {"powInPlace", inPlace([](const T& t, CTileTensor& c) { t.powInPlace(c, 5); }, x)},
      {"sigmoid3", inPlace([](const T& t, CTileTensor& c) {
         t.sigmoidInPlace(c, SIGMOID_DEGREE_3_POLYNOMIAL);
       }, x)},
      {"sigmoid7", inPlace([](const T& t, CTileTensor& c) {
         t.sigmoidInPlace(c, SIGMOID_DEGREE_7_POLYNOMIAL);
       }, x)},
      {"sigmoid9", inPlace([](const T& t, CTileTensor& c) {
         t.sigmoidInPlace(c, SIGMOID_DEGREE_9_POLYNOMIAL);
       }, x)},
      {"relu", inPlace([](const T& t, CTileTensor& c) { t.relu(c, -1, 1); }, x)},
      {"sigmoidBySignScaled", inPlace([](const T& t, CTileTensor& c) {
         t.sigmoidBySignScaled(c, 2, "g3_g3_f3");
       }, x)},
      {"geluBySigmoid", inPlace([](const T& t, CTileTensor& c) {
         t.geluBySigmoid(c, 2, "g3_f3");
       }, x)},
      {"signInPlace", inPlace([](const T& t, CTileTensor& c) {
         t.signInPlace(c, 2, 1, 1, false);
       }, x)},
      {"signByGiantBabyCompositionInPlace", inPlace([](const T& t, CTileTensor& c) {
         t.signByGiantBabyCompositionInPlace(c, "g3_f3", true);
       }, x)},
      {"compare", [x](const HeContext& he) {
         const CTileTensor b = column(he, {0.5, -0.1, 0.35, 0.4});
         return values(T(he).compare(column(he, x), b, 2, 1, 2));
       }},
      {"sqrt", inPlace([](const T& t, CTileTensor& c) { t.sqrt(c, 6); }, POSITIVE)},
      {"inverse", inPlace([](const T& t, CTileTensor& c) { t.inverse(c, 1, 4); }, POSITIVE)},
      {"inverseWithoutScaling", inPlace([](const T& t, CTileTensor& c) {
         t.inverseWithoutScaling(c, 3);
       }, POSITIVE)},
      {"inversePositive", inPlace([](const T& t, CTileTensor& c) {
         t.inversePositive(c, 0.25, 1.5, 6);
       }, POSITIVE)},
      {"multiplyAndBootstrapIfNeeded", [](const HeContext& he) {
         CTileTensor a = column(he, POSITIVE);
         a.square();
         T(he).multiplyAndBootstrapIfNeeded(a, column(he, POSITIVE), 3);
         return values(a);
       }},
      {"goldschmidtInverseSqrt", inPlace([](const T& t, CTileTensor& c) {
         t.goldschmidtInverseSqrt(c, 4, 2, 1, 1);
       }, POSITIVE)},
      {"powerNorm", [](const HeContext& he) {
         CTileTensor c = grid(he, 0.25);
         T(he).powerNorm(c, 0, 2, 6, 0.5, 8);
         return values(c);
       }},
      {"multiplyMany", [](const HeContext& he) {
         CTileTensor lower = column(he, POSITIVE);
         lower.square();
         CTileTensor out(he);
         T(he).multiplyMany(out, {column(he, POSITIVE), lower, column(he, POSITIVE)});
         return values(out);
       }},
      {"computeLagrangeBasis", [x](const HeContext& he) {
         CTileTensor res(he);
         T(he).computeLagrangeBasis(res, column(he, x), {-1, 0, 0.5, 1, 2}, 2);
         return values(res);
       }},
      {"sortAlongDim", [x](const HeContext& he) {
         CTileTensor c = column(he, x);
         T(he).sortAlongDim(c, SortNetwork::createBatcherSort(2), 0, 2, 1, 2);
         return values(c);
       }},
  };
}

std::vector<Entry> minMaxEntries()
{
  using MM = MinMaxEvaluator;
  using Run = std::function<std::vector<double>(const HeContext&, const MM&)>;
  // Each entry gets an evaluator of the context it runs on.
  const auto withEvaluator = [](const Run& run) {
    // Each run builds a FunctionEvaluator and a MinMaxEvaluator on the context at hand. The sign
    // parameters are set identically, so both contexts compute the same approximation.
    return [run](const HeContext& he) {
      const FunctionEvaluator fe(he);
      MinMaxEvaluator mm(he, fe);
      mm.setSignParameters(3, 2);
      return run(he, mm);
    };
  };
  const std::vector<double> a = {0.3, -1, 0.5, 1.5}, b = {0.1, 1, 0.5, -0.5};
  // There are three candidate tiles, a, b and SLOT_VALUES, rebuilt on each context.
  const auto candidates = [a, b](const HeContext& he) {
    return std::vector<CTile>{fetest::encrypt(he, a), fetest::encrypt(he, b),
                              fetest::encrypt(he, SLOT_VALUES)};
  };
  return {
      {"max and min", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile mx(he), mxInd(he), mn(he), mnInd(he);
         mm.max(mx, mxInd, fetest::encrypt(he, a), fetest::encrypt(he, b), 4, false);
         mm.min(mn, mnInd, fetest::encrypt(he, a), fetest::encrypt(he, b), 4, true);
         return joined(joined(values(mx), values(mxInd)),
                       joined(values(mn), values(mnInd)));
       })},
      {"min with an Indicator", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile mn(he);
         Indicator ind(he);
         mm.min(mn, ind, fetest::encrypt(he, a), fetest::encrypt(he, b), 4, false);
         return values(mn);
       })},
      {"min of a list of tiles", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile mn(he);
         std::vector<CTile> inds;
         mm.min(mn, inds, candidates(he), 4);
         std::vector<double> res = values(mn);
         for (const CTile& t : inds)
           res = joined(res, values(t));
         return res;
       })},
      {"maxOnListOfTiles", withEvaluator([=](const HeContext& he, const MM& mm) {
         // With tiles of one row and original sizes of 3 x SLOTS, the tensor has three tiles, one
         // per candidate. Hence one indicator tile is read per candidate by flat index 0 to 2.
         TTShape shape({1, SLOTS});
         shape.setOriginalSizes({3, SLOTS}, false);
         const CTileTensor src =
             CTileTensor::internalCreateFromCTileVector(he, shape, candidates(he), shape);
         CTileTensor indicators(he, shape);
         CTile maxRes(he);
         mm.maxOnListOfTiles(maxRes, indicators, src, {0, 1, 2}, 4);
         std::vector<double> res = values(maxRes);
         for (int k = 0; k < 3; ++k)
           res = joined(res, values(indicators.getTileByFlatIndex(k)));
         return res;
       })},
      {"tournamentMax", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile src = fetest::encrypt(he, SLOT_VALUES), ind(he);
         mm.tournamentMax(src, ind, 1, 4, 2);
         return joined(values(src), values(ind));
       })},
      {"tournamentArgmax", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile src = fetest::encrypt(he, SLOT_VALUES);
         mm.tournamentArgmax(src, 2);
         return values(src);
       })},
      {"approxArgmax", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile src = fetest::encrypt(he, SLOT_VALUES);
         mm.approxArgmax(src, 3, 2);
         return values(src);
       })},
      {"argmax", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTile src = fetest::encrypt(he, {0.1, 0.5, 0.2, 2, 0.3, 0.4, 0.25, 0.15});
         mm.argmax(src, 8, 3, 2);
         return values(src);
       })},
      {"maxOverDim", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTileTensor ctt = grid(he, 0), indicators(he);
         mm.maxOverDim(ctt, indicators, 0, 2, 0);
         return joined(values(ctt), values(indicators));
       })},
      {"tournamentOverDim", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTileTensor ctt = grid(he, 0);
         CTileTensor ind(he, ctt.getShape());
         mm.tournamentOverDim(ctt, ind, 0, 1);
         return joined(values(ctt), values(ind));
       })},
      {"hierarchicalArgmaxOverDim", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTileTensor ctt = grid(he, 0.5), res(he);
         mm.hierarchicalArgmaxOverDim(ctt, res, 0, 2, 0);
         return joined(values(ctt), values(res));
       })},
      {"postProcessArgmaxIndicators", withEvaluator([=](const HeContext& he, const MM& mm) {
         CTileTensor ctt = column(he, {0.01, 0.52, 0.47, 0});
         mm.postProcessArgmaxIndicators(ctt, 0, 0.1);
         return values(ctt);
       })},
  };
}

class EvaluatorsWithoutBootstrappingTest : public ::testing::TestWithParam<Entry>
{
protected:
  static std::unique_ptr<MockupContext> plain;
  static std::unique_ptr<MockupContext> bootstrapping;
  static void SetUpTestSuite()
  {
    // Deep enough for every entry at the top of the chain.
    plain = fetest::makeMockup(400, SLOTS);
    // The reference context comes from the min-max test helpers and is expected to be
    // bootstrappable.
    bootstrapping = mmtest::makeMockup(SLOTS);
  }
  static void TearDownTestSuite()
  {
    plain.reset();
    bootstrapping.reset();
  }
};

std::unique_ptr<MockupContext> EvaluatorsWithoutBootstrappingTest::plain;
std::unique_ptr<MockupContext> EvaluatorsWithoutBootstrappingTest::bootstrapping;

TEST_P(EvaluatorsWithoutBootstrappingTest, RunsLikeOnABootstrappingContext)
{
  // If the plain context could bootstrap, the test would not exercise the path without
  // bootstrapping.
  ASSERT_FALSE(plain->getBootstrappable());
  std::vector<double> got;
  // Any throw on the plain context fails here, before the comparison.
  ASSERT_NO_THROW(got = GetParam().run(*plain));
  // The mockup computes exactly; a bootstrap changes no value.
  fetest::expectNear(GetParam().run(*bootstrapping), got, 1e-6, GetParam().name);
}

std::string entryName(const ::testing::TestParamInfo<Entry>& info)
{
  // Test parameter names may contain only letters, digits and underscores, so every other
  // character becomes '_'. For example, "max and min" becomes "max_and_min". The cast to unsigned
  // char keeps std::isalnum defined for negative char values.
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)))
      ch = '_';
  return name;
}

// Two instantiations run the same test over both entry lists. Each prefix keeps the generated
// names apart.
INSTANTIATE_TEST_SUITE_P(TTFunctionEvaluator, EvaluatorsWithoutBootstrappingTest,
                         ::testing::ValuesIn(functionEvaluatorEntries()), entryName);
INSTANTIATE_TEST_SUITE_P(MinMaxEvaluator, EvaluatorsWithoutBootstrappingTest,
                         ::testing::ValuesIn(minMaxEntries()), entryName);

} // namespace nobootstrap
} // namespace vantelis
