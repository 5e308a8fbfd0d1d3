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
