/*
 * Exercises SealBootstrapUtils, its FFT layers and matrices, and SealBootstrapEvaluator on mockup
 * contexts. Tests pin the level budget and the chain indices it implies, the constructor refusals,
 * and the root-of-unity and modular power helpers. They also cover the rotation tree used to
 * produce all rotations, diagonal matrix products, and coef2slot and slot2coef compared with
 * clear-text versions. The full mockup bootstrap is run over FFT flag combinations, Chebyshev
 * degrees and debug reductions, and it must land on the configured target index. Cache tests
 * write, reload, truncate and overwrite the stored matrix and layer files inside a CacheDirScope.
 */
#include <cmath>
#include <filesystem>
#include <complex>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileUtils.h"
#include "hebase/PTile.h"
#include "hebase/utils/PrintOptions.h"
#include "math/bootstrap/seal/BootstrapCacheFiles.h"
#include "math/bootstrap/seal/FFTUtils.h"
#include "math/bootstrap/seal/SealBootstrapEvaluator.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"
#include "tests/TestUtils.h"
#include "tests/bootstrap/BootstrapTestUtils.h"

using namespace vantelis;
using namespace vantelis::bstest;

namespace {

long fileSize(const std::string& path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so tellg gives the size in bytes. A file that cannot be opened
  // gives −1.
  return static_cast<long>(in.tellg());
}

CTile encryptAt(const HeContext& he, const std::vector<double>& values, int ci)
{
  Encoder encoder(he);
  CTile c(he);
  encoder.encodeEncrypt(c, values, ci);
  return c;
}

std::vector<double> decrypt(const CTile& c)
{
  // The Encoder is built from the tile's own context, so callers need not pass one.
  return Encoder(c.getHeContext()).decryptDecodeDouble(c);
}

} // namespace

TEST(SealBootstrapBudget, CostFollowsFftFlagsAndChebyshevRow)
{
  struct Case { bool coef2slot, slot2coef; int degree; int cost; };
  // Turning off either FFT flag lowers the cost by one, and the Chebyshev degree adds its levels.
  // Degree 14 with both FFTs costs 12 + getChebyshevLevels(14) = 16, and degree 50 costs 12 + 7 =
  // 19.
  const Case cases[] = {{true, true, 14, 16},  {true, false, 14, 15},
                        {false, true, 14, 15}, {false, false, 14, 14},
                        {true, true, 13, 16},  {true, true, 20, 17},
                        {true, true, 43, 19},  {true, true, 50, 19}};
  for (const Case& c : cases) {
    BootstrapConfig config;
    config.coef2slot_fft = c.coef2slot;
    config.slot2coef_fft = c.slot2coef;
    config.chebyshev_degree = c.degree;
    EXPECT_EQ(c.cost, SealBootstrapUtils::getExpectedBSCost(config, 4096))
        << c.coef2slot << " " << c.slot2coef << " " << c.degree;
  }
  EXPECT_EQ(16, SealBootstrapUtils::getDefaultExpectedBSCost());
  // computeR(-1) gives 72, the R value that also appears in the reduction traces.
  EXPECT_EQ(72, SealBootstrapUtils::computeR(-1));
  EXPECT_EQ(4, SealBootstrapUtils::getChebyshevLevels(14));
  EXPECT_EQ(7, SealBootstrapUtils::getChebyshevLevels(50));
}

TEST(SealBootstrapBudget, ChainTooShortOrTargetBelowZeroIsRefused)
{
  CacheDirScope cache;
  auto shortChain = makeMockup(16, 19);
  // A target of 4 plus a cost of 16 gives the 20 primes required, one more than this depth of 19.
  EXPECT_THROW_MSG(SealBootstrapUtils{*shortChain}, std::runtime_error,
                   "Can't bootstrap. Need chain with at least 20 primes, but max "
                   "chain depth was set to 19");
  // The evaluator's default target would be 10 - 16.
  auto tooShallow = makeMockup(16, 10);
  // For the evaluator, the message asks for only the 16-level cost, not the cost plus a target.
  EXPECT_THROW_MSG(SealBootstrapEvaluator(*tooShallow, noCache()), std::runtime_error,
                   "Can't bootstrap. Need chain with at least 16 primes, but max "
                   "chain depth was set to 10");
  BootstrapConfig unit = noCache();
  unit.range = UNIT_RANGE;
  auto deep = makeMockup(16, 20);
  // Only the default range is accepted. UNIT_RANGE raises invalid_argument, unlike the
  // runtime_error raised by the chain checks.
  EXPECT_THROW_MSG(SealBootstrapEvaluator(*deep, unit), std::invalid_argument,
                   "Seal supports only default BootstrapRange");

  auto noChain = std::make_shared<MockupContext>();
  noChain->init(HeConfigRequirement::insecure(16, 20, 40, 10));
  // A context initialised through this requirement has no modulus chain and is refused with its
  // own message.
  EXPECT_THROW_MSG(SealBootstrapUtils(*noChain, noCache()), std::runtime_error,
                   "Can't bootstrap: the context has an empty modulus chain");
}

TEST(SealBootstrapBudget, ChainIndicesAndFactors)
{
  auto he = makeMockup(16, 22);
  BootstrapConfig config = noCache();
  SealBootstrapUtils u(*he, config);
  // At depth 22 the default layout is target 4, decoding 6 and encoding 20. R1 is 2/(72q) with q =
  // 1024 × the default scale.
  EXPECT_EQ(4, u.getTargetChainIndex());
  EXPECT_EQ(20, u.getEncodingChainIndex());
  EXPECT_EQ(6, u.getDecodingChainIndex());
  const double q = he->getDefaultScale() * 1024;
  EXPECT_DOUBLE_EQ(2 / (q * 72), u.getR1());
  EXPECT_DOUBLE_EQ(q / 12.566370614359172, u.getR2());

  config.slot2coef_fft = false;
  config.target_chain_index = 2;
  config.scale_factors_in_matrices = false;
  SealBootstrapUtils v(*he, config);
  // Without FFT slot2coef, the decoding index is target + 1 = 3 instead of target + 2. Encoding
  // stays 14 above decoding, at 17. With scale factors kept out of the matrices, both factors are
  // 1.
  EXPECT_EQ(3, v.getDecodingChainIndex());
  EXPECT_EQ(17, v.getEncodingChainIndex());
  EXPECT_EQ(1.0, v.getEncFactor());
  EXPECT_EQ(1.0, v.getDecFactor());
}

TEST(SealBootstrapUtilsTest, ZetaAndPowModEdgeCases)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  const int M = u.getRootCount();
  // zeta(j, k) indexes the roots at k·5^j mod M, and a negative k wraps to M minus the product.
  // For example, zeta(3, −1) picks index M − (125 mod M).
  EXPECT_EQ(u.getRootsOfUnity()[5], u.zeta(0, 5));
  EXPECT_EQ(u.getRootsOfUnity()[M - SealBootstrapUtils::powMod(5, 3, M)],
            u.zeta(3, -1));
  // Large arguments must not overflow.
  EXPECT_EQ(u.getRootsOfUnity()[(2147483647LL % M) *
                                SealBootstrapUtils::powMod(5, 7, M) % M],
            u.zeta(7, 2147483647));
  // powMod reduces the base first. 128 mod 64 is 0, and the result stays 0 even for exponent 0,
  // while base 3 gives 1. 5³ = 125 leaves 61.
  EXPECT_EQ(0, SealBootstrapUtils::powMod(128, 0, 64));
  EXPECT_EQ(1, SealBootstrapUtils::powMod(3, 0, 64));
  EXPECT_EQ(125 % 64, SealBootstrapUtils::powMod(5, 3, 64));
  // Plain Horner also takes ascending coefficients, so {1, 2, 4} at 3 is 1 + 6 + 36 = 43. A single
  // coefficient is returned as is.
  EXPECT_EQ(7.0, SealBootstrapUtils::polyEvalPlainHorner({7}, 3));
  EXPECT_EQ(1 + 2 * 3 + 4 * 9.0, SealBootstrapUtils::polyEvalPlainHorner({1, 2, 4}, 3));
}

TEST(SealBootstrapRotations, TreeOfEightSlotsUsesPowerOfTwoSteps)
{
  auto he = makeMockup(8, 20);
  SealBootstrapUtils u(*he, noCache());
  const std::vector<int> parent = {0, 0, 0, 1, 0, 1, 0, 0};
  const std::vector<int> step = {0, 1, 2, 2, 4, 4, -2, -1};
  const std::vector<int> depth = {0, 1, 1, 2, 1, 2, 1, 1};
  // Each rotation k is reached from parent[k] by step[k] mod 8, and depth counts the steps from 0.
  // For example, 3 = 1 + 2, 5 = 1 + 4, 6 = 0 − 2 and 7 = 0 − 1.
  EXPECT_EQ(parent, u.getRotationParent());
  EXPECT_EQ(step, u.getRotationStep());
  EXPECT_EQ(depth, u.getRotationDepth());
  // Rebuilding the dependency map leaves the parent table unchanged.
  u.createRotationDependencyMap();
  EXPECT_EQ(parent, u.getRotationParent());

  const std::vector<double> values = randomReals(8, 1);
  CTile c = encryptAt(*he, values, 20);
  std::vector<CTile> rotations(8, CTile(*he));
  // rotations is sized to 8 beforehand. Entry k must decrypt to exactly c rotated by k.
  u.getAllRotationsOf(c, rotations);
  for (int k = 0; k < 8; ++k) {
    CTile expected(c);
    expected.rotate(k);
    EXPECT_EQ(decrypt(expected), decrypt(rotations[k])) << k;
  }
}

TEST(SealBootstrapFft, JoinedLayersHaveTheExpectedRotations)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  const FFTUtils& fft = *u.getFftUtils();
  // Collects the rotation keys of a layer's encoded coefficients.
  const auto keys = [](const FFTLayer& l) {
    std::vector<int> k;
    for (const auto& e : l.getEncodedCoefs())
      k.push_back(e.first);
    return k;
  };
  ASSERT_EQ(2u, fft.slot2coefLayers.size());
  // With 16 slots, the first slot2coef layer uses rotations −3..3 mod 16 and the second uses
  // multiples of 4. The coef2slot layers have 4 and 7 keys, in the reverse order, and the mirror
  // layers repeat the slot2coef keys.
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 13, 14, 15}), keys(fft.slot2coefLayers[0]));
  EXPECT_EQ((std::vector<int>{0, 4, 8, 12}), keys(fft.slot2coefLayers[1]));
  EXPECT_EQ(4u, keys(fft.coef2slotLayers[0]).size());
  EXPECT_EQ(7u, keys(fft.coef2slotLayers[1]).size());
  EXPECT_EQ(keys(fft.slot2coefLayers[0]), keys(fft.slot2coefMirrorLayers[0]));
  EXPECT_EQ(keys(fft.slot2coefLayers[1]), keys(fft.slot2coefMirrorLayers[1]));

  std::vector<FFTLayer> stages;
  // Unjoined, the slot2coef stages number 4, the first with 3 coefficient sets and the last with
  // 2. The mirror call brings the vector to 6 stages, and joining the first three recomputed
  // stages leaves 2.
  fft.calculateLayersSlot2Coef(stages, 1.0);
  ASSERT_EQ(4u, stages.size());
  EXPECT_EQ(3u, stages[0].getCoefs().size());
  EXPECT_EQ(2u, stages[3].getCoefs().size());
  fft.calculateLayersSlot2CoefMirror(stages, 1.0);
  EXPECT_EQ(6u, stages.size());
  fft.calculateLayersSlot2Coef(stages, 1.0);
  stages.erase(stages.begin() + 3, stages.end());
  fft.joinLayers(stages);
  EXPECT_EQ(2u, stages.size());
}

TEST(SealBootstrapFft, LayerTreesReachOnlyThroughLayerAmounts)
{
  auto he = makeMockup(8, 20);
  SealBootstrapUtils u(*he, noCache());
  FFTLayer reachable(u);
  reachable.getCoefsForRot(1);
  reachable.getCoefsForRot(3);
  reachable.getCoefsForRot(0);
  // Rotation amounts are taken mod 8, so −1 and 7 name the same coefficient set.
  EXPECT_EQ(&reachable.getCoefsForRot(-1), &reachable.getCoefsForRot(7));
  reachable.encodeLayer(20, he->getDefaultScale());
  reachable.createRotationDependencyMap();
  // Rotation 3 is reached from 1 by a step of 2, and both amounts are present in the layer.
  EXPECT_EQ(1, reachable.getRotationParent().at(3));
  EXPECT_EQ(2, reachable.getRotationStep().at(3));

  FFTLayer unreachable(u);
  unreachable.getCoefsForRot(0);
  unreachable.getCoefsForRot(3);
  unreachable.encodeLayer(20, he->getDefaultScale());
  ::testing::internal::CaptureStdout();
  // With only 0 and 3 present, 3 cannot be reached through the layer's own amounts. One of the two
  // rotations is reported as unreachable and the map build throws.
  EXPECT_THROW_MSG(unreachable.createRotationDependencyMap(), std::runtime_error,
                   "unreachable rotations");
  EXPECT_EQ("1 unreachable rotations in layer out of 2\n",
            ::testing::internal::GetCapturedStdout());

  FFTLayer empty(u);
  CTile c = encryptAt(*he, randomReals(8, 2), 20);
  // A layer with no coefficients refuses to process a tile.
  EXPECT_THROW_MSG(empty.processCiphertextByLayer(c), std::runtime_error,
                   "empty layer");
}

TEST(SealBootstrapMatrices, DiagonalProductUsesEveryDiagonal)
{
  auto he = makeMockup(64, 20);
  SealBootstrapUtils u(*he, noCache());
  const std::vector<double> x = randomReals(64, 3);
  CTile c = encryptAt(*he, x, 20);
  Encoder encoder(*he);
  for (int count : {48, 64}) {
    std::vector<PTile> diagonals(count, PTile(*he));
    std::vector<std::vector<double>> d(count);
    for (int t = 0; t < count; ++t) {
      d[t] = randomReals(64, 100 + t);
      encoder.encode(diagonals[t], d[t], 20);
    }
    // For each slot k, the product sums diagonal t at k times slot (k + t) mod 64. With 48
    // diagonals, the missing ones count as zero.
    const std::vector<double> got =
        decrypt(u.getMulCipherWithDiagonalizedMatrix(c, diagonals));
    std::vector<double> expected(64, 0);
    for (int k = 0; k < 64; ++k)
      for (int t = 0; t < count; ++t)
        expected[k] += d[t][k] * x[(k + t) % 64];
    EXPECT_LT(maxAbsDiff(expected, got), 1e-9) << count;
  }
  std::vector<PTile> wrongLevel(64, PTile(*he));
  for (auto& p : wrongLevel)
    encoder.encode(p, x, 19);
  // Plain tiles encoded at chain index 19 do not match the ciphertext's 20 and are refused.
  EXPECT_THROW_MSG(u.getMulCipherWithDiagonalizedMatrix(c, wrongLevel),
                   std::runtime_error, "Unexpected chain-index");
}

TEST(SealBootstrapMatrices, TransformsMatchTheMatricesInTheClear)
{
  auto he = makeMockup(32, 20);
  for (bool fft : {false, true}) {
    BootstrapConfig config = noCache();
    config.coef2slot_fft = fft;
    config.slot2coef_fft = fft;
    SealBootstrapUtils u(*he, config);
    const std::vector<double> z = randomReals(32, 4);
    CTile c = encryptAt(*he, z, u.getEncodingChainIndex());
    const std::vector<double> expected = coef2slotClear(u, z);
    std::vector<double> got = decrypt(u.coef2slot(c).first);
    if (fft) {
      // The FFT form leaves the slots in bit-reversed order.
      std::vector<double> ordered(32);
      // Slot k is moved to position bitReverseIndex(k, 32) before the comparison.
      for (int k = 0; k < 32; ++k)
        ordered[FunctionalMatrix::bitReverseIndex(k, 32)] = got[k];
      got = ordered;
    }
    // The tolerance scales with the magnitude of the first two expected values.
    const double scaleOfValues = std::abs(expected[0]) + std::abs(expected[1]);
    EXPECT_LT(maxAbsDiff(expected, got), 1e-9 * scaleOfValues) << fft;

    const std::vector<double> y = randomReals(32, 5);
    CTile d = encryptAt(*he, y, u.getDecodingChainIndex());
    CTile none(*he);
    // none is an empty second tile. slot2coef must bring the tile from the decoding index down to
    // the target index.
    const std::vector<double> back = decrypt(u.slot2coef(d, none));
    EXPECT_LT(maxAbsDiff(slot2coefClear(u, y, fft), back), 1e-6) << fft;
    EXPECT_EQ(u.getTargetChainIndex(), u.slot2coef(d, none).getChainIndex());
  }
}

TEST(SealBootstrapMockupRoute, BootstrapMockupRestoresValuesAtTheTarget)
{
  struct Case { bool coef2slot, slot2coef; };
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  auto he = makeMockup(64, 20);
  for (const Case& k : cases) {
    BootstrapConfig config = noCache();
    config.coef2slot_fft = k.coef2slot;
    config.slot2coef_fft = k.slot2coef;
    // The target is set to 20 minus the cost of this flag combination, so a bootstrap from index
    // 20 uses the chain exactly. The result must land on that target and keep the values within
    // 1e-4.
    config.target_chain_index = 20 - SealBootstrapUtils::getExpectedBSCost(config, 64);
    SealBootstrapEvaluator evaluator(*he, config);
    const std::vector<double> values = randomReals(64, 6);
    CTile c = encryptAt(*he, values, 20);
    evaluator.bootstrapMockup(c);
    EXPECT_EQ(config.target_chain_index, c.getChainIndex())
        << k.coef2slot << k.slot2coef;
    EXPECT_LT(maxAbsDiff(values, decrypt(c)), 1e-4) << k.coef2slot << k.slot2coef;
  }
}

TEST(SealBootstrapMockupRoute, EveryAcceptedChebyshevRowEndsAtTheTarget)
{
  auto he = makeMockup(16, 30);
  // Depth 30 exceeds the highest cost of 19. Every degree from 13 to 50 must end at the
  // evaluator's own target index.
  for (int degree = 13; degree <= 50; ++degree) {
    BootstrapConfig config = noCache();
    config.chebyshev_degree = degree;
    SealBootstrapEvaluator evaluator(*he, config);
    const std::vector<double> values = randomReals(16, 7);
    CTile c = encryptAt(*he, values, evaluator.getUtils().getEncodingChainIndex());
    evaluator.bootstrapMockup(c);
    EXPECT_EQ(evaluator.getConfig().target_chain_index, c.getChainIndex()) << degree;
    EXPECT_LT(maxAbsDiff(values, decrypt(c)), 1e-4) << degree;
  }
}

TEST(SealBootstrapMockupRoute, FullBootstrapNeedsRemodAndMatchingDataKind)
{
  auto he = makeMockup(16, 20);
  SealBootstrapEvaluator evaluator(*he, noCache());
  CTile c = encryptAt(*he, randomReals(16, 8), 10);
  // For this tile, bootstrap without a config override throws at the remod step.
  EXPECT_THROW_MSG(evaluator.bootstrap(c, std::nullopt), std::runtime_error,
                   "remod operation not implemented for this class of ciphertext");
  BootstrapConfig complex = noCache();
  complex.support_complex_data = true;
  CTile d = encryptAt(*he, randomReals(16, 8), 10);
  // A complex-data config is refused by an evaluator built for real data, and the tile keeps its
  // chain index of 10.
  EXPECT_THROW_MSG(evaluator.bootstrap(d, complex), std::invalid_argument,
                   "The given BootstrapConfig asks for complex data, while this "
                   "evaluator was built for real data");
  EXPECT_EQ(10, d.getChainIndex());
  BootstrapConfig duplicate = noCache();
  duplicate.duplicate_real_input = true;
  const std::vector<double> before = decrypt(d);
  // With duplicate_real_input, the call completes and the decrypted values are exactly the same as
  // before.
  evaluator.bootstrap(d, duplicate);
  EXPECT_EQ(before, decrypt(d));
  EXPECT_THROW_MSG(evaluator.bootstrapReal(c, d), std::runtime_error,
                   "bootstrapReal not implemented");
}

TEST(SealBootstrapCache, SecondObjectLoadsTheCachedFiles)
{
  CacheDirScope cache;
  auto he = makeMockup(32, 20);
  SealBootstrapUtils uncached(*he, noCache());
  EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
  BootstrapConfig config;
  config.coef2slot_fft = false;
  config.slot2coef_fft = true;
  config.scale_factors_in_matrices = false;
  SealBootstrapUtils first(*he, config);
  const std::string encFile = first.getEncodingMatrixFileName();
  // For this config, the encoding matrix file name ends in _F0.bin. The first object writes the
  // encoding matrix and both decoding layer files.
  EXPECT_EQ("_F0.bin", encFile.substr(encFile.size() - 7));
  ASSERT_TRUE(FileUtils::fileExists(encFile));
  ASSERT_TRUE(FileUtils::fileExists(first.getDecodingLayersFileName()));
  ASSERT_TRUE(FileUtils::fileExists(first.getDecodingMirrorLayersFileName()));

  Encoder encoder(*he);
  const auto decoded = [&](const std::vector<PTile>& tiles) {
    std::vector<std::vector<std::complex<double>>> v;
    for (const PTile& p : tiles)
      v.push_back(encoder.decodeComplex(p));
    return v;
  };
  SealBootstrapUtils second(*he, config);
  // The second object must decode identical diagonals. Its slot2coef layers hold encoded
  // coefficients but no raw ones, which shows they were loaded rather than computed.
  EXPECT_EQ(decoded(*first.getEncodingDiagonals()),
            decoded(*second.getEncodingDiagonals()));
  EXPECT_TRUE(second.getFftUtils()->slot2coefLayers[0].getCoefs().empty())
      << "the layers should come from the file";
  EXPECT_EQ(second.getFftUtils()->slot2coefLayers[0].getEncodedCoefs().size(),
            first.getFftUtils()->slot2coefLayers[0].getEncodedCoefs().size());

  // Decoding matrices carry their factor, and the bit-reversed form its own
  // prefix.
  BootstrapConfig matrices = config;
  matrices.slot2coef_fft = false;
  matrices.load_enc_matrices = false;
  matrices.store_enc_matrices = false;
  SealBootstrapUtils natural(*he, matrices);
  // CI5 is the decoding chain index: target 4 plus one level for matrix slot2coef. Setting
  // coef2slot_fft adds the BR prefix.
  EXPECT_NE(std::string::npos, natural.getDecodingMatrixFileName().find("/DEC_CI5_F0.bin"));
  matrices.coef2slot_fft = true;
  SealBootstrapUtils reversed(*he, matrices);
  EXPECT_NE(std::string::npos,
            reversed.getDecodingMatrixFileName().find("/DEC_BR_CI5_F0.bin"));

  // A truncated file is computed again and rewritten whole.
  const long size = fileSize(encFile);
  {
    // The file is rewritten with only its first half. The next object must detect the truncation,
    // recompute the matrix and rewrite the file at full size.
    std::ifstream in(encFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(encFile, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  }
  SealBootstrapUtils third(*he, config);
  EXPECT_EQ(decoded(*first.getEncodingDiagonals()),
            decoded(*third.getEncodingDiagonals()));
  EXPECT_EQ(size, fileSize(encFile));

  // A layer file with empty layers is not served either, checksum or not.
  writeCacheFileAtomically(first.getDecodingLayersFileName(),
                           first.getCacheRole(first.getDecodingLayersFileName()),
                           [](std::ostream& out) {
    // The layers file is replaced with eight zero bytes through the atomic cache writer, so the
    // fourth object must recompute the layers.
    const char zeros[8] = {0};
    out.write(zeros, 8);
  });
  SealBootstrapUtils fourth(*he, config);
  EXPECT_FALSE(fourth.getFftUtils()->slot2coefLayers[0].getEncodedCoefs().empty());
  EXPECT_FALSE(fourth.getFftUtils()->slot2coefLayers[0].getCoefs().empty())
      << "the layers should have been computed again";
}

TEST(SealBootstrapMockupRoute, DebugReductionsAndTraces)
{
  auto he = makeMockup(16, 20);
  for (int mock : {1, 2}) {
    BootstrapConfig config = noCache();
    // mock 1 selects mock_sin_mod and mock 2 selects mock_exact_mod. Both must land at index 4 and
    // keep the values within 1e-4.
    config.mock_sin_mod = mock == 1;
    config.mock_exact_mod = mock == 2;
    SealBootstrapEvaluator evaluator(*he, config);
    const std::vector<double> values = randomReals(16, 20 + mock);
    CTile c = encryptAt(*he, values, 20);
    evaluator.bootstrapMockup(c);
    EXPECT_EQ(4, c.getChainIndex()) << mock;
    EXPECT_LT(maxAbsDiff(values, decrypt(c)), 1e-4) << mock;
  }

  BootstrapConfig verbose = noCache();
  verbose.verbose = VERBOSITY_LOW;
  verbose.coef2slot_fft = false;
  verbose.slot2coef_fft = false;
  // The global print factor is saved here and put back after the verbose run, so it does not carry
  // into later tests.
  const double factor = getPrintOptions().factor;
  CoutFormatGuard format;
  ::testing::internal::CaptureStdout();
  SealBootstrapEvaluator evaluator(*he, verbose);
  CTile c = encryptAt(*he, randomReals(16, 23), 20);
  evaluator.bootstrapMockup(c);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  getPrintOptions().factor = factor;
  // Each step fragment must appear somewhere in the printed trace.
  for (const char* step : {"EncodingChainIndex=20", "3. Coef2Slot", "4. Mod firstMod=",
                           "Mod 1st part", "5. Slot2Coef", "16: jobs=1, jobSize=16 : "})
    EXPECT_NE(std::string::npos, printed.find(step)) << step;
  // For this tile, the mockup complex decode returns an empty vector.
  EXPECT_TRUE(evaluator.getUtils().decryptDecodeComplexMockup(c).empty());
}

TEST(SealBootstrapMockupRoute, ComplexDataThroughTheDiagonalMatrices)
{
  auto he = makeMockup(16, 20);
  BootstrapConfig config = noCache();
  config.support_complex_data = true;
  SealBootstrapEvaluator evaluator(*he, config);
  // Complex support turns off FFT coef2slot in the evaluator's config and sets the target to 20 −
  // 15 = 5.
  EXPECT_FALSE(evaluator.getConfig().coef2slot_fft);
  EXPECT_EQ(20 - 15, evaluator.getConfig().target_chain_index);
  std::vector<std::complex<double>> z(16);
  const std::vector<double> re = randomReals(16, 30), im = randomReals(16, 31);
  for (int i = 0; i < 16; ++i)
    z[i] = {re[i], im[i]};
  Encoder encoder(*he);
  CTile c(*he);
  encoder.encodeEncrypt(c, z, 20);
  // coef2slot returns a pair of tiles. Both go through modComplex and then slot2coefComplex, and
  // the result is read from the first tile.
  std::pair<CTile, CTile> parts = evaluator.coef2slot(c);
  evaluator.modComplex(parts.first, parts.second);
  evaluator.slot2coefComplex(parts.first, parts.second);
  const std::vector<std::complex<double>> got = encoder.decryptDecodeComplex(parts.first);
  double err = 0;
  for (int i = 0; i < 16; ++i)
    err = std::max(err, std::abs(got[i] - z[i]));
  EXPECT_LT(err, 1e-4);
  EXPECT_GE(parts.first.getChainIndex(), evaluator.getConfig().target_chain_index);
}

TEST(SealBootstrapMatrices, FunctionalMatrixAccess)
{
  // bitReverseIndex reverses the index bits for the given size: 1 → 4 and 3 → 6 with size 8. Index
  // 5 maps to 0 with size 1.
  EXPECT_EQ(4, FunctionalMatrix::bitReverseIndex(1, 8));
  EXPECT_EQ(6, FunctionalMatrix::bitReverseIndex(3, 8));
  EXPECT_EQ(0, FunctionalMatrix::bitReverseIndex(5, 1));

  auto he = makeMockup(8, 20);
  SealBootstrapUtils u(*he, noCache());
  DecodingRealsMatrix reals(u);
  EXPECT_EQ(std::complex<double>(1, 0), reals.getter(3, 0));
  // With 8 slots, row 8 is outside the defined rows of both decoding matrices and is refused.
  EXPECT_THROW_MSG(reals.getter(8, 0), std::runtime_error,
                   "decoding reals matrix is not defined beyond the first quarter");
  DecodingMatrix decoding(u);
  EXPECT_THROW_MSG(decoding.getter(8, 0), std::runtime_error,
                   "decoding matrix is not defined below the first half");
  EncodingMatrix encoding(u);
  encoding.crop(0, 0, 7, 7);
  encoding.diagonalMode = true;
  // In diagonal mode, get(d, k) reads entry (k, (d + k) mod 8), which is the k-th element of
  // diagonal d.
  for (int d = 0; d < 8; ++d)
    for (int k = 0; k < 8; ++k)
      EXPECT_EQ(encoding.getter(k, (d + k) % 8), encoding.get(d, k));

  DecodingMatrix wide(u);
  wide.crop(0, 8, 7, 15);
  ::testing::internal::CaptureStdout();
  wide.crop(0, 0, 7, 9);
  // Cropping to columns 0–9 after 8–15 widens the scope, so a warning is printed and the matrix
  // ends up with 10 columns.
  EXPECT_EQ("WARNING: crop extends previous matrix scope. \nWas [0,8]-[7,15], and "
            "crop params are [0,0]-[7,9]\n",
            ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(10, wide.getCols());
}

TEST(SealBootstrapFft, StoredLayersApplyLikeTheComputedOnes)
{
  CacheDirScope cache;
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  const FFTUtils& fft = *u.getFftUtils();
  std::vector<FFTLayer> three = fft.slot2coefLayers;
  // A copy of the first layer is appended before storing, and the file then loads back as two
  // layers. A missing file makes the load return false.
  three.push_back(three[0]);
  const std::string file = cache.path() + "/layers.bin";
  fft.storeEncodedLayersToFile(three, file);
  std::vector<FFTLayer> loaded;
  EXPECT_FALSE(fft.loadEncodedLayersFromFile(loaded, cache.path() + "/missing.bin"));
  ASSERT_TRUE(fft.loadEncodedLayersFromFile(loaded, file));
  ASSERT_EQ(2u, loaded.size());
  // Loaded layers need their dependency maps built before they process a tile. After that, they
  // must give exactly the same result as the computed layers.
  fft.createRotationDependencyMaps(loaded);

  const std::vector<double> values = randomReals(16, 40);
  CTile a = encryptAt(*he, values, u.getDecodingChainIndex());
  CTile b(a);
  fft.processCiphertextByLayers(fft.slot2coefLayers, a);
  fft.processCiphertextByLayers(loaded, b);
  EXPECT_EQ(decrypt(a), decrypt(b));

  // A file whose first layer is empty loads, and applying it fails.
  writeCacheFileAtomically(file, u.getCacheRole(file), [](std::ostream& out) {
    const char zeros[8] = {0};
    out.write(zeros, 8);
  });
  // Eight zero bytes still load successfully, but the first loaded layer then has no coefficients.
  ASSERT_TRUE(fft.loadEncodedLayersFromFile(loaded, file));
  EXPECT_THROW_MSG(loaded[0].processCiphertextByLayer(b), std::runtime_error,
                   "empty layer");
}
