// A reducer whose push or flush is refused (a tile of another context, a
// context without the keys of a product, a product at chain index 0 in the
// merges a push starts) is left as it was: nothing pending or counted, no
// merge made. Later pushes and flushes of that reducer then work.
//
// An evaluation that runs out of memory on the way reports it to its caller
// and leaves its target partly computed; every other object is untouched,
// and the process goes on evaluating as before.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PublicFunctions.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Loaders.h"
#include "math/CIBasedReducer.h"
#include "math/CTileReducer.h"
#include "math/CTileTensor.h"
#include "hebase/mockup/MockupContext.h"
#include "math/FunctionEvaluator.h"
#include "math/MinMaxEvaluator.h"
#include "math/SortNetwork.h"
#include "math/TTFunctionEvaluator.h"
#include "tests/math/MemoryBudget.h"
#include "tests/TestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gtest/gtest.h>


#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vantelis {
namespace refused_evaluations_test {
namespace {

/// The bytes a save writes, or the refusal of the save (an empty tile).
std::string bytesOf(const Saveable& object)
{
  try {
    return tttest::savedBytes(object);
  } catch (const std::exception& e) {
    return std::string("<save refused: ") + e.what() + ">";
  }
}

/// What a reducer holds: its count, and the chain index and saved bytes of
/// every pending tile, in order.
std::string stateOf(const CIBasedReducer& reducer)
{
  std::string state = "count " + std::to_string(reducer.getCount());
  for (const auto& [ci, tile] : reducer.getPending())
    state += "; " + std::to_string(ci) + ": " + tttest::savedBytes(tile);
  return state;
}

/// A value a tile holds in every slot, at a chain index.
struct Factor
{
  double value;
  int chainIndex;
};

class RefusedEvaluations : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;
  static std::shared_ptr<HeContext> noRelin;
  static std::unique_ptr<SealCkksContext> other;

  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(512, 3, 40, 10));
    // The same keys without the relinearisation keys.
    PublicFunctions encryptOnly;
    encryptOnly.clear();
    encryptOnly.setEncrypt(true);
    noRelin = tttest::withKeys(*he, encryptOnly);
    other = std::make_unique<SealCkksContext>();
    other->init(HeConfigRequirement::insecure(512, 3, 40, 10));
  }

  static void TearDownTestSuite()
  {
    other.reset();
    noRelin.reset();
    he.reset();
  }

  /// An encryption of value in every slot at the chain index, in ctx.
  static CTile tile(const HeContext& ctx, const Factor& f)
  {
    CTile made(ctx);
    Encoder(ctx).encodeEncrypt(
        made, std::vector<double>(static_cast<size_t>(ctx.slotCount()), f.value),
        f.chainIndex);
    return made;
  }
};

std::unique_ptr<SealCkksContext> RefusedEvaluations::he;
std::shared_ptr<HeContext> RefusedEvaluations::noRelin;
std::unique_ptr<SealCkksContext> RefusedEvaluations::other;

/// A row: the context of the reducer, the factors pushed before, the tile
/// whose push is refused and the reason its message names; then the factors
/// pushed after, and the product a flush gives, or nothing when the flush is
/// to be refused too (and to leave the reducer as it was).
struct PushCase
{
  std::string name;
  const HeContext* context;
  std::vector<Factor> before;
  std::function<CTile()> refused;
  std::string reason;
  std::vector<Factor> after;
  std::optional<double> product;
};

TEST_F(RefusedEvaluations, RefusedReducerPushesLeaveTheReducerAsItWas)
{
  const std::vector<PushCase> cases = {
      {"a tile of another context", he.get(), {{0.5, 3}, {1.5, 2}},
       [] { return tile(*other, {2.0, 3}); }, "context", {{2.0, 3}, {0.8, 3}},
       0.5 * 1.5 * 2.0 * 0.8},
      {"a tile of another context after merges", he.get(),
       {{0.5, 3}, {1.5, 3}, {1.25, 3}}, [] { return tile(*other, {2.0, 3}); },
       "context", {{2.0, 3}}, 0.5 * 1.5 * 1.25 * 2.0},
      {"a product at chain index 0", he.get(), {{0.75, 0}},
       [] { return tile(*he, {2.0, 0}); }, "chain index", {}, 0.75},
      // The push would merge 0.5 with 1.5 at chain index 1, and their
      // product, at 0, with 0.25: the first merge must not be made either.
      {"a product at chain index 0 after a merge", he.get(),
       {{0.5, 1}, {0.25, 0}}, [] { return tile(*he, {1.5, 1}); },
       "chain index", {}, std::nullopt},
      // Pending at 3, 2 and 0: the flush would combine the first two into a
      // product at 1 before it met the one at 0.
      {"a flush whose second product has no level left", he.get(),
       {{0.5, 3}, {1.5, 2}, {0.25, 0}}, [] { return tile(*other, {2.0, 3}); },
       "context", {}, std::nullopt},
      {"a product without relinearisation keys", noRelin.get(), {{0.5, 2}},
       [] { return tile(*noRelin, {1.5, 2}); },
       "doesn't have reliniarization keys", {{2.0, 3}}, std::nullopt},
  };
  for (const PushCase& c : cases) {
    SCOPED_TRACE(c.name);
    CTile result(*c.context);
    CIBasedReducer reducer(result, &CTile::multiply);
    for (const Factor& f : c.before)
      reducer.push(tile(*c.context, f));
    const std::string before = stateOf(reducer);
    const std::string resultBefore = bytesOf(result);
    const CTile refused = c.refused();
    const std::string message =
        testutil::messageOf([&] { reducer.push(refused); });
    EXPECT_NE(message.find(c.reason), std::string::npos)
        << "refused for another reason: " << message;
    // Compared as a whole: the bytes of a difference would flood the log.
    EXPECT_TRUE(before == stateOf(reducer)) << "the refused push changed it";
    EXPECT_TRUE(resultBefore == bytesOf(result))
        << "the refused push changed the result";

    for (const Factor& f : c.after)
      reducer.push(tile(*c.context, f));
    EXPECT_EQ(static_cast<int>(c.before.size() + c.after.size()),
              reducer.getCount());
    if (!c.product) {
      const std::string pending = stateOf(reducer);
      EXPECT_NE(testutil::messageOf([&] { reducer.flush(); }),
                "<no exception>");
      EXPECT_TRUE(pending == stateOf(reducer)) << "the refused flush changed it";
      continue;
    }
    reducer.flush();
    const std::vector<double> values =
        Encoder(*c.context).decryptDecodeDouble(result);
    for (size_t slot = 0; slot < values.size(); slot += 97)
      EXPECT_NEAR(*c.product, values[slot], 1e-3) << "slot " << slot;
  }
}

TEST_F(RefusedEvaluations, OtherReducersRefuseBeforeTheyChange)
{
  // A leveled reducer merging a tile at chain index 0, and a simple one
  // given a tile of another context, keep their result and counts.
  CTile leveledResult(*he);
  LeveledCTileReducer leveled(leveledResult, &CTile::multiply);
  leveled.push(tile(*he, {0.5, 0}));
  const std::string leveledBefore = tttest::savedBytes(leveledResult);
  EXPECT_NE(testutil::messageOf([&] { leveled.push(tile(*he, {1.5, 2})); })
                .find("chain index"),
            std::string::npos);
  EXPECT_TRUE(leveledBefore == tttest::savedBytes(leveledResult));
  EXPECT_EQ(1, leveled.getCount());
  EXPECT_EQ(std::vector<int>{0}, leveled.getLevels());

  // A partial of one product at chain index 0 and a tile waiting above it:
  // the next tile's product with the waiting one would be folded into the
  // partial, which has no level left; neither product is made.
  CTile foldedResult(*he);
  LeveledCTileReducer folding(foldedResult, &CTile::multiply);
  folding.push(tile(*he, {0.5, 1}));
  folding.push(tile(*he, {1.5, 1}));
  folding.push(tile(*he, {1.25, 3}));
  ASSERT_EQ((std::vector<int>{1, 0}), folding.getLevels());
  const std::string foldedBefore = tttest::savedBytes(foldedResult);
  const std::string waitingBefore = tttest::savedBytes(folding.getCTileAt(1));
  EXPECT_NE(testutil::messageOf([&] { folding.push(tile(*he, {2.0, 3})); })
                .find("chain index"),
            std::string::npos);
  EXPECT_TRUE(foldedBefore == tttest::savedBytes(foldedResult));
  EXPECT_TRUE(waitingBefore == tttest::savedBytes(folding.getCTileAt(1)))
      << "the refused push multiplied the waiting tile";
  EXPECT_EQ(3, folding.getCount());
  EXPECT_EQ((std::vector<int>{1, 0}), folding.getLevels());

  CTile sum(*he);
  SimpleCTileReducer simple(sum, &CTile::add);
  simple.push(tile(*he, {0.5, 3}));
  const std::string sumBefore = tttest::savedBytes(sum);
  EXPECT_NE(testutil::messageOf([&] { simple.push(tile(*other, {1.5, 3})); })
                .find("context"),
            std::string::npos);
  EXPECT_TRUE(sumBefore == tttest::savedBytes(sum));
  simple.push(tile(*he, {1.25, 3}));
  EXPECT_EQ(2, simple.getCount());
  EXPECT_NEAR(1.75, Encoder(*he).decryptDecodeDouble(sum)[0], 1e-3);
}

TEST_F(RefusedEvaluations, EvaluationsOutOfMemoryReachTheCaller)
{
#if VANTELIS_TESTS_SANITIZED
  GTEST_SKIP() << "the sanitizers' own mappings need the address space limited here";
#else
  const CTile bystander = tile(*he, {0.25, 3});
  memtest::expectMemoryFailuresReachTheCaller<CTile>(
      "FunctionEvaluator::sigmoid3InPlace", tile(*he, {0.5, 3}), {&bystander},
      [](CTile& t) { FunctionEvaluator(*he).sigmoid3InPlace(t); });
  // Encrypted once: every run multiplies the same ciphertexts.
  const std::vector<CTile> factors = {tile(*he, {0.5, 3}), tile(*he, {1.5, 3}),
                                      tile(*he, {1.25, 2})};
  memtest::expectMemoryFailuresReachTheCaller<CTile>(
      "CIBasedReducer", tile(*he, {0.5, 3}), {&bystander}, [&](CTile& t) {
        CIBasedReducer reducer(t, &CTile::multiply);
        for (const CTile& f : factors)
          reducer.push(f);
        reducer.flush();
      });
  const CTileTensor tensor = tttest::encryptTensor(
      *he, TTShape({16, 32}), tttest::sampleTensor({128, 30}));
  memtest::expectMemoryFailuresReachTheCaller<CTileTensor>(
      "TTFunctionEvaluator::powInPlace", tensor, {&bystander},
      [](CTileTensor& t) { TTFunctionEvaluator(*he).powInPlace(t, 3); });
#endif
}

/// A row of a table of evaluations refused on a deep context: the target
/// and the other objects the evaluation is given, which it leaves as they
/// were, and a piece of the reason.
struct DeepCase
{
  std::string name;
  std::function<void()> evaluate;
  std::vector<Saveable*> objects;
  std::string reason;
};

// Each evaluation below changes its target (a difference, a first round, a
// power) before the step that has no level or no key left.
TEST(RefusedDeepEvaluations, EvaluationsCheckTheWholeRunFirst)
{
  SealCkksContext deep;
  deep.init(HeConfigRequirement::insecure(512, 8, 40, 10));
  HeConfigRequirement evenReq = HeConfigRequirement::insecure(512, 8, 40, 10);
  evenReq.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  evenReq.publicFunctions.setRotationSteps({2, -2});
  SealCkksContext evenSteps;
  evenSteps.init(evenReq);
  const FunctionEvaluator fe(deep);
  MinMaxEvaluator mm(deep, fe);
  mm.setSignParameters(1, 0);

  const auto tileAt = [&](double shift, int chainIndex) {
    CTile made(deep);
    std::vector<double> values(static_cast<size_t>(deep.slotCount()));
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = 0.05 * static_cast<double>((i * 7) % 16) + shift;
    Encoder(deep).encodeEncrypt(made, values, chainIndex);
    return made;
  };
  CTile a = tileAt(0.25, 8);
  CTile lowerB = tileAt(0.5, 0);
  CTile candidates = tileAt(0, 8);
  CTile indicators = tileAt(0.125, 8);
  // Dim 1 sums by rotations of 1, 2, 4, 8 and 16.
  CTileTensor powered = tttest::encryptTensor(evenSteps, TTShape({8, 64}),
                                              tttest::sampleTensor({6, 30}));

  // 16 candidates in a tile of 16: a tournament round, a league of four
  // and a league of two, which together use far more levels than the
  // scaling, the first comparison and its product.
  CTileTensor candidatesOverDim = tttest::encryptTensor(
      deep, TTShape({16, 32}), tttest::sampleTensor({16, 30}));
  CTileTensor argmax = tttest::encryptTensor(deep, TTShape({16, 32}),
                                             tttest::sampleTensor({16, 30}, 0.5));

  CTileTensor normed = tttest::encryptTensor(deep, TTShape({8, 64}),
                                            tttest::sampleTensor({6, 30}));

  std::vector<DeepCase> cases = {
      {"FunctionEvaluator::compareInPlace with the other operand at chain "
       "index 0",
       [&] {
         fe.compareInPlace(a, lowerB, 1, 1, 4.0);
       },
       {&a, &lowerB}, "chain index 0"},
      {"MinMaxEvaluator::tournamentMax with levels for one round of two",
       [&] {
         mm.tournamentMax(candidates, indicators, 1, 4, 1.0);
       },
       {&candidates, &indicators}, "chain index"},
      {"TTFunctionEvaluator::powerNorm whose sum rotates by a step the keys "
       "do not compose",
       [&] {
         TTFunctionEvaluator(evenSteps).powerNorm(powered, 1, 2, 8, 0.1, 4.0);
       },
       {&powered}, "rotation keys of this context do not compose"},
      // The power, the mask, the inverse of 8 iterations and the product
      // after it use 13 levels.
      {"TTFunctionEvaluator::powerNorm short of levels for its inverse",
       [&] { TTFunctionEvaluator(deep).powerNorm(normed, 1, 2, 8, 0.1, 4.0); },
       {&normed}, "chain index 8"},
      {"MinMaxEvaluator::hierarchicalArgmaxOverDim over more candidates than "
       "its leagues have levels for",
       [&] {
         mm.hierarchicalArgmaxOverDim(candidatesOverDim, argmax, 0, 4.0, 0.0);
       },
       {&candidatesOverDim, &argmax}, "chain index 8"},
  };
  for (DeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> before;
    for (const Saveable* o : c.objects)
      before.push_back(bytesOf(*o));
    const std::string message =
        testutil::messageOf(c.evaluate);
    EXPECT_NE(message.find(c.reason), std::string::npos)
        << "refused for another reason: " << message;
    for (size_t i = 0; i < c.objects.size(); ++i)
      EXPECT_TRUE(before[i] == bytesOf(*c.objects[i]))
          << "the refusal changed object " << i;
  }
}

TEST(RefusedDeepEvaluations, HierarchicalArgmaxChecksItsLeaguesFirst)
{
  // The same 16 candidates, at chain index 24: the check made first lets
  // through a run whose levels suffice, and refuses one whose leagues
  // rotate by a step (32) the custom keys of the context do not compose.
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 24, 40, 10);
  SealCkksContext deeper;
  deeper.init(req);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({64, -64, 128, -128, 256, -256});
  SealCkksContext coarseSteps;
  coarseSteps.init(req);
  const auto argmax = [](const HeContext& he, CTileTensor& candidates,
                         CTileTensor& indicators) {
    const FunctionEvaluator fe(he);
    MinMaxEvaluator mm(he, fe);
    mm.setSignParameters(1, 0);
    mm.hierarchicalArgmaxOverDim(candidates, indicators, 0, 4.0, 0.0);
  };

  CTileTensor candidates = tttest::encryptTensor(
      deeper, TTShape({16, 32}), tttest::sampleTensor({16, 30}));
  CTileTensor indicators(deeper);
  ASSERT_NO_THROW(argmax(deeper, candidates, indicators));

  CTileTensor coarse = tttest::encryptTensor(
      coarseSteps, TTShape({16, 32}), tttest::sampleTensor({16, 30}));
  CTileTensor coarseIndicators = tttest::encryptTensor(
      coarseSteps, TTShape({16, 32}), tttest::sampleTensor({16, 30}, 0.5));
  const std::string before = bytesOf(coarse);
  const std::string indicatorsBefore = bytesOf(coarseIndicators);
  const std::string message = testutil::messageOf(
      [&] { argmax(coarseSteps, coarse, coarseIndicators); });
  EXPECT_NE(message.find("rotation keys of this context do not compose"),
            std::string::npos)
      << "refused for another reason: " << message;
  EXPECT_TRUE(before == bytesOf(coarse)) << "the refusal changed the input";
  EXPECT_TRUE(indicatorsBefore == bytesOf(coarseIndicators))
      << "the refusal changed the indicators";
}

/// A row of evaluations refused for a rotation step the keys do not
/// compose: the target, the evaluation, run on it.
template <class Target>
struct StepCase
{
  std::string name;
  std::function<Target(const HeContext&)> make;
  std::function<void(const HeContext&, Target&)> operation;
};

template <class Target>
void expectStepRefused(const HeContext& ctx, const StepCase<Target>& c)
{
  SCOPED_TRACE(c.name);
  Target target = c.make(ctx);
  const std::string before = bytesOf(target);
  const std::string message =
      testutil::messageOf([&] { c.operation(ctx, target); });
  EXPECT_NE(message.find("rotation keys of this context do not compose"),
            std::string::npos)
      << "refused for another reason: " << message;
  EXPECT_TRUE(before == bytesOf(target)) << "the refusal changed the target";
}

TEST(RefusedEvaluationSteps, EvaluationsMissingARotationStepChangeNothing)
{
  // Deep enough for every evaluation, with the even rotation steps only: each
  // evaluation below scales its target, or fills its unused slots, before
  // its first rotation by an odd step.
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 300, 40, 10);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({2, -2});
  MockupContext ctx;
  ctx.init(req);
  const FunctionEvaluator fe(ctx);
  MinMaxEvaluator mm(ctx, fe);
  mm.setSignParameters(1, 0);

  const auto tile = [](const HeContext& he) {
    CTile made(he);
    std::vector<double> values(static_cast<size_t>(he.slotCount()));
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = 0.05 * static_cast<double>((i * 7) % 16);
    Encoder(he).encodeEncrypt(made, values);
    return made;
  };
  const std::vector<StepCase<CTile>> tileCases = {
      {"tournamentArgmax", tile,
       [&](const HeContext&, CTile& t) { mm.tournamentArgmax(t, 4.0); }},
      {"approxArgmax", tile,
       [&](const HeContext&, CTile& t) { mm.approxArgmax(t, 0, 4.0); }},
      {"argmax", tile,
       [&](const HeContext&, CTile& t) { mm.argmax(t, 2, 1, 4.0); }},
  };
  for (const StepCase<CTile>& c : tileCases)
    expectStepRefused(ctx, c);

  // 2 x 6 values in tiles of 2 x 8: dim 1 rotates by 1, 2, 4.
  const auto tensor = [](const HeContext& he) {
    return tttest::encryptTensor(he, TTShape({2, 8}),
                                 tttest::sampleTensor({2, 6}));
  };
  const std::vector<StepCase<CTileTensor>> tensorCases = {
      {"maxOverDim", tensor,
       [&](const HeContext& he, CTileTensor& t) {
         CTileTensor indicators(he);
         mm.maxOverDim(t, indicators, 1, 4.0, -4.0);
       }},
      {"sortAlongDim",
       [](const HeContext& he) {
         return tttest::encryptTensor(he, TTShape({2, 8}),
                                      tttest::sampleTensor({2, 4}));
       },
       [&](const HeContext& he, CTileTensor& t) {
         TTFunctionEvaluator(he).sortAlongDim(
             t, SortNetwork::createBatcherSort(2), 1, 1, 0, 4.0);
       }},
  };
  for (const StepCase<CTileTensor>& c : tensorCases)
    expectStepRefused(ctx, c);

  // The same evaluations run where the steps compose.
  req.publicFunctions.setRotationSteps({1, 2, -2});
  MockupContext full;
  full.init(req);
  const FunctionEvaluator fullFe(full);
  MinMaxEvaluator fullMm(full, fullFe);
  fullMm.setSignParameters(1, 0);
  CTile t = tile(full);
  EXPECT_NO_THROW(fullMm.tournamentArgmax(t, 4.0));
  CTileTensor c = tensor(full);
  CTileTensor indicators(full);
  EXPECT_NO_THROW(fullMm.maxOverDim(c, indicators, 1, 4.0, -4.0));
}

} // namespace
} // namespace refused_evaluations_test
} // namespace vantelis
