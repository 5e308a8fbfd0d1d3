// Chain indices of encrypted tile tensors: aligning, adjusting, automatic
// bootstrapping ahead of the operations that consume levels, paired
// bootstrapping, and the chain index of lazily loaded tensors.
#include "hebase/HeTraits.h"
#include "hebase/RunStats.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

namespace vantelis {
namespace {

using tttest::expectDecrypts;
using tttest::sampleTensor;
using tttest::shapeOf;

// Tolerance for the tests that only move chain indices, within which the decrypted values must
// match the plain ones.
const double chainEps = 1e-9;

/// Values inside the unit range that simulated bootstrapping accepts.
DoubleTensor smallValues(const std::vector<int>& sizes)
{
  // Fills with 0.5 - 0.03 * (i % 17); since i % 17 runs from 0 to 16, values run from 0.5 down to
  // 0.02, e.g. i = 20 gives 0.5 - 0.09 = 0.41.
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 0.5 - 0.03 * (i % 17);
  return t;
}

HeConfigRequirement chainIndexAutomaticBootstrapping(int minChainIndex)
{
  // The minimum chain index below which automatic bootstrapping refreshes a ciphertext comes from
  // the caller; the tests pick 2 and encrypt at or near it.
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 6, 40, 10);
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->min_chain_index_for_bootstrapping = minChainIndex;
  return req;
}

int bootstraps(const MockupContext& he)
{
  // Counts ordinary bootstraps recorded since startOperationCountTrack; the count only grows, so
  // tests compare a before and after value rather than an absolute count.
  return he.getRunStats()->getOperationCount(RunStats::OP_BOOTSTRAP);
}

int pairedBootstraps(const MockupContext& he)
{
  // Paired bootstraps are counted under OP_BOOTSTRAP_REAL, apart from the single ones counted by
  // bootstraps().
  return he.getRunStats()->getOperationCount(RunStats::OP_BOOTSTRAP_REAL);
}

TEST(CTileTensorChainIndexTest, AlignLowersEveryTileToTheLowest)
{
  const std::unique_ptr<MockupContext> he = tttest::makeMockup(16, 6);
  const DoubleTensor values = sampleTensor({40});
  // 40 elements with tile size 16 take 3 tiles (16 + 16 + 8), all encrypted at chain index 5.
  CTileTensor t = tttest::encryptTensor(*he, TTShape({16}), values, 5);
  ASSERT_EQ(3, t.getNumUsedTiles());
  // Lowering tiles 1 and 2 to different indices gives tile indices 5, 3 and 4; aligning must bring
  // every tile to the lowest, 3.
  t.getTileByFlatIndexImpl(1).setChainIndex(3);
  t.getTileByFlatIndexImpl(2).setChainIndex(4);
  t.internalAlignChainIndexes();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(3, t.getTileByFlatIndex(i).getChainIndex()) << "tile " << i;
  expectDecrypts(*he, t, values, chainEps, "aligned");

  // When all tiles already share index 4, aligning leaves them at 4.
  CTileTensor same = tttest::encryptTensor(*he, TTShape({16}), values, 4);
  same.internalAlignChainIndexes();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(4, same.getTileByFlatIndex(i).getChainIndex()) << "tile " << i;
}

TEST(CTileTensorChainIndexTest, AdjustReachesTheChainIndexFromAboveAndBelow)
{
  const std::unique_ptr<MockupContext> he = tttest::makeMockup(16, 6);
  const DoubleTensor values = sampleTensor({5, 3});
  // Chain index 4 is above the target 2 and chain index 1 is below it, so adjustChainIndex is
  // checked from both sides, with the values kept.
  for (int from : {4, 1}) {
    CTileTensor t = tttest::encryptTensor(*he, TTShape({4, 4}), values, from);
    t.adjustChainIndex(2);
    EXPECT_EQ(2, t.getChainIndex()) << "from " << from;
    expectDecrypts(*he, t, values, chainEps, "from " + std::to_string(from));
  }
}

TEST(CTileTensorChainIndexTest, LevelConsumingOperationsBootstrapAtTheMinimumFirst)
{
  MockupContext he;
  he.init(chainIndexAutomaticBootstrapping(2));
  // Operation counting must start before any tensor is made, so the bootstrap counts below are
  // recorded.
  he.startOperationCountTrack();
  const TTShape shape({4, 4});
  const DoubleTensor a = smallValues({5, 3});
  const DoubleTensor b = smallValues({5, 3});
  const auto encryptAt = [&](const DoubleTensor& v, int chainIndex) {
    return tttest::encryptTensor(he, shape, v, chainIndex);
  };
  // Read once: each case expects the result at this index minus the levels its operation uses,
  // e.g. square ends at refreshed - 1.
  const int refreshed = he.getChainIndexAfterBootstrapping();

  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    DoubleTensor expected;
    // -1 skips the chain-index check; only nullifyImaginaryPart uses it.
    int levelsUsed;
  };
  const auto squared = tttest::broadcastReference(
      a, a, [](double x, double y) { return x * y; });
  DoubleTensor scaled = a;
  scaled.multiplyScalar(1.5);
  // Shape {5, 3} in tiles of 4 rows gives two tiles along dim 0, rows 0-3 and row 4; the reference
  // multiplies row 0 by row 4 (a(0,j) * a(4,j)) and keeps rows 1-3 as they are.
  DoubleTensor tilesProduct({4, 3});
  for (int p = 0; p < 4; ++p)
    for (int j = 0; j < 3; ++j)
      tilesProduct.at(p, j) = a.at(p, j) * (p == 0 ? a.at(4, j) : 1);
  const std::vector<Case> cases = {
      {"square", [](CTileTensor& c) { c.square(); }, squared, 1},
      {"squareRaw", [](CTileTensor& c) { c.squareRaw(); }, squared, 0},
      {"nullifyImaginaryPart", [](CTileTensor& c) { c.nullifyImaginaryPart(); },
       a, -1},
      {"multiplyScalar(double)", [](CTileTensor& c) { c.multiplyScalar(1.5); },
       scaled, 1},
      {"multiplyTilesOverDim", [](CTileTensor& c) { c.multiplyTilesOverDim(0); },
       tilesProduct, 1},
      {"multiplyAndSum",
       [&](CTileTensor& c) { c.multiplyAndSum(encryptAt(b, 4), 0); },
       tttest::multiplyAndSumReference(a, b, 0), 1},
      {"multiplyPlainAndSum",
       [&](CTileTensor& c) {
         c.multiplyPlainAndSum(tttest::encodeTensor(he, shape, b), 0);
       },
       tttest::multiplyAndSumReference(a, b, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tensor at chain index 2, the configured minimum, for every case, so each operation
    // starts at the point where it must bootstrap.
    CTileTensor t = encryptAt(a, 2);
    const int before = bootstraps(he);
    c.op(t);
    // {5, 3} in {4, 4} tiles makes two tiles, so one bootstrap per tile gives exactly two more.
    EXPECT_EQ(before + 2, bootstraps(he)) << "both tiles, once";
    if (c.levelsUsed >= 0) {
      EXPECT_EQ(refreshed - c.levelsUsed, t.getChainIndex());
    }
    expectDecrypts(he, t, c.expected, 1e-6, c.name);
  }

  // Additions never bootstrap.
  CTileTensor sum = encryptAt(a, 2);
  // Addition and negation run at the minimum index 2 and are expected to leave the bootstrap count
  // unchanged.
  const int before = bootstraps(he);
  sum.add(encryptAt(b, 2));
  sum.negate();
  EXPECT_EQ(before, bootstraps(he));
}

TEST(CTileTensorChainIndexTest, AProductRefreshesATileAtTheMinimumBesideTilesAbove)
{
  // At the context's own minimum for bootstrapping (chain index 0), one tile
  // of three lowered to it: each product of CTile bootstraps that tile
  // first, so it has the level the product uses.
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 6, 40, 10);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  req.automaticBootstrapping = true;
  MockupContext he;
  he.init(req);
  // No minimum was set in the bootstrap config, and the context reports 0.
  ASSERT_EQ(0, he.getMinChainIndexForBootstrapping());
  // The same requirement without automatic bootstrapping builds the context used to check the
  // refusal path.
  req.automaticBootstrapping = false;
  MockupContext manual;
  manual.init(req);

  const TTShape shape({16});
  const DoubleTensor a = smallValues({40});
  DoubleTensor b = smallValues({40});
  b.multiplyScalar(-0.5);
  const auto oneTileAtZero = [&](const HeContext& ctx) {
    CTileTensor t = tttest::encryptTensor(ctx, shape, a);
    // Only the third of the three tiles (40 elements in tiles of 16) is lowered to 0; the other
    // two stay at the encryption index.
    t.getTileByFlatIndexImpl(2).setChainIndex(0);
    return t;
  };
  const auto times = [](double x, double y) { return x * y; };
  DoubleTensor scaled = a;
  scaled.multiplyScalar(1.5);

  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    DoubleTensor expected;
  };
  const std::vector<Case> cases = {
      {"multiplyScalar(double)", [](CTileTensor& t) { t.multiplyScalar(1.5); },
       scaled},
      {"square", [](CTileTensor& t) { t.square(); },
       tttest::broadcastReference(a, a, times)},
      {"multiply",
       [&](CTileTensor& t) {
         t.multiply(tttest::encryptTensor(t.getHeContext(), shape, b));
       },
       tttest::broadcastReference(a, b, times)},
      {"multiplyPlain",
       [&](CTileTensor& t) {
         t.multiplyPlain(tttest::encodeTensor(t.getHeContext(), shape, b));
       },
       tttest::broadcastReference(a, b, times)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTileTensor t = oneTileAtZero(he);
    c.op(t);
    // Tile 2 ending above 0 shows it was refreshed before the product used its level.
    EXPECT_LT(0, t.getTileByFlatIndex(2).getChainIndex());
    expectDecrypts(he, t, c.expected, 1e-6, c.name);

    // Without automatic bootstrapping the tile at 0 has no level left:
    // refused before the tiles above it change.
    CTileTensor refused = oneTileAtZero(manual);
    // Serialized bytes taken before the call let the test prove a refusal changes no tile,
    // including the two still above 0.
    const std::string before = tttest::savedBytes(refused);
    EXPECT_NE(std::string::npos,
              testutil::messageOf([&] { c.op(refused); }).find("chain index 0"));
    EXPECT_TRUE(tttest::savedBytes(refused) == before) << "changed";
  }

  // A lowering bootstraps nothing, with automatic bootstrapping too.
  CTileTensor lowered = oneTileAtZero(he);
  const std::string before = tttest::savedBytes(lowered);
  // reduceChainIndex on a tile at 0 is refused with a message naming chain index 0, even with
  // automatic bootstrapping on.
  EXPECT_NE(std::string::npos,
            testutil::messageOf([&] { lowered.reduceChainIndex(); })
                .find("chain index 0"));
  EXPECT_TRUE(tttest::savedBytes(lowered) == before) << "reduceChainIndex";
}

TEST(CTileTensorChainIndexTest, InTileProductBootstrapsWhenItsLevelsAreMissing)
{
  MockupContext he;
  he.init(chainIndexAutomaticBootstrapping(2));
  he.startOperationCountTrack();
  const DoubleTensor a = smallValues({4, 3});
  // Four positions take two products: from chain index 3 the second would
  // go below the minimum of 2.
  CTileTensor t = tttest::encryptTensor(he, TTShape({4, 4}), a, 3);
  const int before = bootstraps(he);
  t.multiplyInTilesOverDim(0);
  // {4, 3} in {4, 4} is one tile, so one bootstrap; the result at refreshed - 2 shows it came
  // before both products.
  EXPECT_EQ(before + 1, bootstraps(he));
  EXPECT_EQ(he.getChainIndexAfterBootstrapping() - 2, t.getChainIndex());
  expectDecrypts(he, t, tttest::productReference(a, 0), 1e-6, "product");

  // From chain index 4 the two products end at 2, the minimum, so no bootstrap is counted.
  CTileTensor enough = tttest::encryptTensor(he, TTShape({4, 4}), a, 4);
  const int later = bootstraps(he);
  enough.multiplyInTilesOverDim(0);
  EXPECT_EQ(later, bootstraps(he));
}

TEST(CTileTensorChainIndexTest, FiveTilesBootstrapInPairsPlusOne)
{
  MockupContext he;
  HeConfigRequirement req = chainIndexAutomaticBootstrapping(2);
  // Automatic bootstrapping is off so only the explicit bootstrap() calls are counted.
  req.automaticBootstrapping = false;
  he.init(req);
  he.startOperationCountTrack();
  const DoubleTensor values = smallValues({70});
  const CTileTensor source = tttest::encryptTensor(he, TTShape({16}), values, 2);
  // 70 elements in tiles of 16 take 5 tiles (4 full and one holding 6).
  ASSERT_EQ(5, source.getNumUsedTiles());

  CTileTensor single(source);
  const int singleBefore = bootstraps(he);
  single.bootstrap();
  // Without the paired optimization every tile bootstraps alone: 5 single bootstraps.
  EXPECT_EQ(singleBefore + 5, bootstraps(he));

  HeTraits traits = he.getTraits();
  // With the trait on, 5 tiles are expected to go as 2 pairs plus 1 single bootstrap.
  traits.setBool("supportsBootstrapRealOptimization", true);
  he.imitateTraits(traits);
  CTileTensor paired(source);
  const int pairsBefore = pairedBootstraps(he);
  const int singlesBefore = bootstraps(he);
  paired.bootstrap();
  EXPECT_EQ(pairsBefore + 2, pairedBootstraps(he));
  EXPECT_EQ(singlesBefore + 1, bootstraps(he));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(he.getChainIndexAfterBootstrapping(),
              paired.getTileByFlatIndex(i).getChainIndex())
        << "tile " << i;
  expectDecrypts(he, paired, values, chainEps, "paired");
}

/// A tensor encrypted asleep in its lazy-load file.
CTileTensor sleepingTensor(const HeContext& he, const std::string& file,
                           const DoubleTensor& values)
{
  CTileTensor t(he);
  // The lazy-load file is set before encrypting with LAZY_LOADING; the tests then find the tensor
  // sleeping until wakeup.
  t.setLazyLoadFile(file);
  TTEncoder(he, LAZY_LOADING)
      .encrypt(t, tttest::encodeTensor(he, TTShape({4, 4}), values));
  return t;
}

TEST(CTileTensorChainIndexTest, AwakeLazyTensorReportsTheChainIndexOfItsTiles)
{
  const std::unique_ptr<MockupContext> he = tttest::makeMockup(16, 6);
  const DoubleTensor values = sampleTensor({5, 3});
  CTileTensor t = sleepingTensor(*he, "awake.bin", values);
  const int top = he->getTopChainIndex();
  // With no chain index given, encryption uses the context's top chain index.
  EXPECT_EQ(top, t.getChainIndex());
  t.wakeup();
  // Lowering works on tiles, so it is done after wakeup; the tensor then reports top - 1.
  t.reduceChainIndex();
  EXPECT_EQ(top - 1, t.getChainIndex());
  // Sleeping records the chain index the tiles had, and waking agrees.
  t.sleep(true);
  EXPECT_TRUE(t.isSleeping());
  EXPECT_EQ(top - 1, t.getChainIndex());
  t.wakeup();
  EXPECT_EQ(top - 1, t.getTileByFlatIndex(1).getChainIndex());
  expectDecrypts(*he, t, values, chainEps, "woken");

  // On an awake lazy tensor the tiles follow at once.
  t.setChainIndex(2);
  EXPECT_EQ(2, t.getTileByFlatIndex(1).getChainIndex());
  EXPECT_EQ(2, t.getLazyChainIndex());
}

TEST(CTileTensorChainIndexTest, ChainIndexSetWhileAsleepIsAppliedOnWakeup)
{
  const std::unique_ptr<MockupContext> he = tttest::makeMockup(16, 6);
  const DoubleTensor values = sampleTensor({5, 3});
  CTileTensor t = sleepingTensor(*he, "asleep.bin", values);
  // Set while sleeping: getChainIndex reports 3 at once, and the tiles take it only when woken.
  t.setChainIndex(3);
  EXPECT_TRUE(t.isSleeping());
  EXPECT_EQ(3, t.getChainIndex());
  t.wakeup();
  ASSERT_TRUE(t.getIsPacked());
  for (int i = 0; i < t.getNumUsedTiles(); ++i)
    EXPECT_EQ(3, t.getTileByFlatIndex(i).getChainIndex()) << "tile " << i;
  expectDecrypts(*he, t, values, chainEps, "woken");

  // The other form takes the chain index of a sleeping tensor too.
  CTileTensor other = tttest::encryptTensor(*he, TTShape({4, 4}), values);
  CTileTensor sleeping = sleepingTensor(*he, "asleep2.bin", values);
  sleeping.setChainIndex(4);
  // The overload taking a tensor copies the chain index a sleeping tensor reports, here 4.
  other.setChainIndex(sleeping);
  EXPECT_EQ(4, other.getChainIndex());
}

} // namespace
} // namespace vantelis
