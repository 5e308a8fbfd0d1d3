// The bootstrap utilities called directly over a SEAL CKKS context, on real
// ciphertexts: one deep context (512 slots, depth 20, no security) shared by
// the tests.
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "seal/util/galois.h"
#include "math/bootstrap/seal/PatersonStockmeyerChHe.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"
#include "tests/TestUtils.h"
#include "tests/bootstrap/BootstrapTestUtils.h"

using namespace vantelis;
using namespace vantelis::bstest;

namespace {

const int SLOTS = 512;
const int DEPTH = 20;

class SealBootstrapEngine : public ::testing::Test
{
protected:
  // Built once for the whole fixture, since each test would otherwise pay for its own key
  // generation.
  static void SetUpTestSuite()
  {
    he = std::make_shared<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(SLOTS, DEPTH, 40, 10));
  }
  // Drops the shared context so it does not outlive the suite.
  static void TearDownTestSuite() { he.reset(); }

  // The scale must be set on the encoder before encodeEncrypt, which encodes at the encoder's
  // default scale and the given chain index.
  CTile encryptAt(const std::vector<double>& values, int chainIndex, double scale)
  {
    Encoder encoder(*he);
    encoder.setDefaultScale(scale);
    CTile c(*he);
    encoder.encodeEncrypt(c, values, chainIndex);
    return c;
  }

  // Decoding with 18 or more primes yields NaN in the engine today, so the
  // tests read results a few levels down; lowering keeps the values.
  std::vector<double> decrypt(const CTile& c)
  {
    // Works on a copy so the caller's tile keeps its chain index. Tiles at 12 or below are decoded
    // where they are.
    CTile low(c);
    if (low.getChainIndex() > 12)
      low.setChainIndex(12);
    return Encoder(*he).decryptDecodeDouble(low);
  }

  static std::shared_ptr<SealCkksContext> he;
  CacheDirScope cache;
};

std::shared_ptr<SealCkksContext> SealBootstrapEngine::he;

// Uses steady_clock, so clock adjustments during a step cannot distort the timing.
double seconds(std::chrono::steady_clock::time_point from)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from)
      .count();
}

} // namespace

// Runs the three bootstrap steps in order, once with FFT layers and once with matrices. It checks
// the chain index after each step and that the output decrypts to the input within 1e-2.
TEST_F(SealBootstrapEngine, ThreeStepsReturnTheEncryptionAtTheTarget)
{
  // FFT layers (the default) and diagonal matrices.
  for (bool fft : {true, false}) {
    BootstrapConfig config;
    config.coef2slot_fft = fft;
    config.slot2coef_fft = fft;
    // The matrix run sets its target to the depth minus the expected bootstrap cost of this
    // config.
    if (!fft)
      config.target_chain_index = DEPTH - SealBootstrapUtils::getExpectedBSCost(config, SLOTS);
    auto start = std::chrono::steady_clock::now();
    SealBootstrapUtils utils(*he, config);
    const double setup = seconds(start);
    // ASSERT, because the encryption and every chain-index check below start from this level.
    ASSERT_EQ(DEPTH, utils.getEncodingChainIndex());
    const std::vector<double> values = randomReals(SLOTS, 11);
    // Encrypted at the encoding chain index but with the table scale of level 0.
    CTile c = encryptAt(values, utils.getEncodingChainIndex(), he->getAccurateScale(0));

    start = std::chrono::steady_clock::now();
    CTile t = utils.coef2slot(c).first;
    const double c2s = seconds(start);
    // FFT layers take three levels and matrices two: 20 becomes 17 or 18.
    EXPECT_EQ(fft ? DEPTH - 3 : DEPTH - 2, t.getChainIndex());
    start = std::chrono::steady_clock::now();
    utils.modInPlaceForBootstrap(t, static_cast<double>((*he->getModulusChain())[0]),
                                 false);
    const double mod = seconds(start);
    // The mod step must end exactly at the decoding chain index that slot2coef starts from.
    EXPECT_EQ(utils.getDecodingChainIndex(), t.getChainIndex());
    start = std::chrono::steady_clock::now();
    CTile none(*he);
    CTile out = utils.slot2coef(t, none);
    const double s2c = seconds(start);

    EXPECT_EQ(utils.getTargetChainIndex(), out.getChainIndex());
    const double error = maxAbsDiff(values, decrypt(out));
    // Streaming fft labels a failure with the configuration that produced it.
    EXPECT_LT(error, 1e-2) << fft;
    std::cout << "engine bootstrap steps, 512 slots, " << (fft ? "FFT layers" : "matrices")
              << ": max error " << error << ", setup " << setup << " s, coef2slot "
              << c2s << " s, mod " << mod << " s, slot2coef " << s2c << " s"
              << std::endl;
  }
}

// Compares both transforms on ciphertexts with coef2slotClear and slot2coefClear computed in
// doubles, each within a tolerance of 1e-6 relative to the largest expected magnitude.
TEST_F(SealBootstrapEngine, TransformsEqualTheMatricesInDoubleArithmetic)
{
  // The context holds rotation keys for the powers of two only.
  const seal::util::GaloisTool* tool =
      he->getSealContext()->key_context_data()->galois_tool();
  // Steps 1 and -4 have Galois keys, while 3 and 5 do not. Both transform variants below must
  // therefore run with only these keys.
  const std::vector<std::uint32_t> elements = tool->get_elts_from_steps({1, -4, 3, 5});
  EXPECT_TRUE(he->getGalKeys().has_key(elements[0]));
  EXPECT_TRUE(he->getGalKeys().has_key(elements[1]));
  EXPECT_FALSE(he->getGalKeys().has_key(elements[2]));
  EXPECT_FALSE(he->getGalKeys().has_key(elements[3]));
  for (bool fft : {false, true}) {
    BootstrapConfig config;
    config.coef2slot_fft = fft;
    config.slot2coef_fft = fft;
    config.scale_factors_in_matrices = false;
    config.store_enc_matrices = false;
    SealBootstrapUtils utils(*he, config);
    const int E = utils.getEncodingChainIndex();
    const int D = utils.getDecodingChainIndex();

    const std::vector<double> z = randomReals(SLOTS, 12);
    CTile c = encryptAt(z, E, he->getAccurateScale(0));
    std::vector<double> got = decrypt(utils.coef2slot(c).first);
    // The FFT output arrives in bit-reversed slot order, so it is permuted back before comparing
    // with the clear result.
    if (fft) {
      std::vector<double> ordered(SLOTS);
      for (int k = 0; k < SLOTS; ++k)
        ordered[FunctionalMatrix::bitReverseIndex(k, SLOTS)] = got[k];
      got = ordered;
    }
    const std::vector<double> expected = coef2slotClear(utils, z);
    double largest = 0;
    for (double v : expected)
      largest = std::max(largest, std::abs(v));
    EXPECT_LT(maxAbsDiff(expected, got), 1e-6 * largest) << fft;

    const std::vector<double> y = randomReals(SLOTS, 13);
    // Encrypted directly at the decoding chain index with that level's table scale, so slot2coef
    // is tested on its own.
    CTile d = encryptAt(y, D, he->getAccurateScale(D));
    CTile none(*he);
    const CTile back = utils.slot2coef(d, none);
    EXPECT_EQ(utils.getTargetChainIndex(), back.getChainIndex()) << fft;
    const std::vector<double> expectedBack = slot2coefClear(utils, y, fft);
    largest = 0;
    for (double v : expectedBack)
      largest = std::max(largest, std::abs(v));
    EXPECT_LT(maxAbsDiff(expectedBack, decrypt(back)), 1e-6 * largest) << fft;
  }
}

TEST_F(SealBootstrapEngine, SineAndCosineRowsFourLevelsLower)
{
  BootstrapConfig config;
  config.store_enc_matrices = false;
  SealBootstrapUtils utils(*he, config);
  // Only the first 100 slots hold evenly spaced points from -1 (i = 0) to 1 (i = 99). The
  // remaining slots stay 0 and are not checked.
  std::vector<double> x(SLOTS, 0.0);
  for (int i = 0; i < 100; ++i)
    x[i] = -1.0 + 2.0 * i / 99;
  CTile c = encryptAt(x, 12, he->getAccurateScale(12));
  PatersonStockmeyerChHe ps(*he, utils);
  ps.precompute(14, c);
  const CTile s = ps.eval(utils.getSinCoefficients());
  const CTile co = ps.eval(utils.getCosCoefficients());
  // Both polynomials, evaluated from the same precompute, end at chain index 8, four levels below
  // the input's 12.
  EXPECT_EQ(8, s.getChainIndex());
  EXPECT_EQ(8, co.getChainIndex());
  const std::vector<double> sv = decrypt(s);
  const std::vector<double> cv = decrypt(co);
  for (int i = 0; i < 100; ++i) {
    // The coefficient sets must approximate sin(πx) and cos(πx) to 1e-5 over the whole interval
    // [-1, 1].
    EXPECT_NEAR(std::sin(M_PI * x[i]), sv[i], 1e-5) << x[i];
    EXPECT_NEAR(std::cos(M_PI * x[i]), cv[i], 1e-5) << x[i];
  }
}

// Uses its own context with no rotation keys and no conjugation. The shared deep context stays
// untouched.
TEST(SealBootstrapEngineRotations, FailingRotationStopsEveryWorker)
{
  CacheDirScope cache;
  HeConfigRequirement req = HeConfigRequirement::insecure(SLOTS, DEPTH, 40, 10);
  req.publicFunctions.setRotate(NO_ROTATIONS);
  req.publicFunctions.setConjugate(ConjugationSupport::FALSE);
  SealCkksContext he;
  he.init(req);
  BootstrapConfig config;
  config.store_enc_matrices = false;
  SealBootstrapUtils utils(he, config);
  Encoder encoder(he);
  CTile c(he);
  encoder.encodeEncrypt(c, randomReals(SLOTS, 14), 10);
  // One output tile per slot, all bound to this context.
  std::vector<CTile> rotations(SLOTS, CTile(he));
  // The rotation failure must surface from getAllRotationsOf as the context's own runtime_error
  // message.
  EXPECT_THROW_MSG(utils.getAllRotationsOf(c, rotations), std::runtime_error,
                   "This SealCkksContext does not support rotations");
}
