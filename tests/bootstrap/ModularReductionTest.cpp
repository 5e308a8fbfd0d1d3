/*
 * Runs the encrypted Chebyshev evaluation and the modular-reduction routines of SealBootstrapUtils
 * on mockup contexts, then compares the decrypted results with the same functions computed in the
 * clear. PatersonStockmeyerChHe must be given a coefficient count in precompute before eval, and
 * eval then accepts only rows of that count. The tests also pin how many chain levels each routine
 * consumes. They cover the power and angle-multiplication helpers, three power-basis polynomial
 * evaluators, the CSV written by searchMods and the steps printed by a verbose reduction.
 */
#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "math/bootstrap/seal/Chebyshev.h"
#include "math/bootstrap/seal/PatersonStockmeyerChHe.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"
#include "tests/TestUtils.h"
#include "tests/bootstrap/BootstrapTestUtils.h"

using namespace vantelis;
using namespace vantelis::bstest;

namespace {

std::vector<double> hundredPoints(int slots)
{
  // Slots from index 100 on stay zero, so slots must be at least 100. The first 100 slots are
  // evenly spaced from −1 to 1 in steps of 2/99.
  std::vector<double> x(slots, 0.0);
  for (int i = 0; i < 100; ++i)
    x[i] = -1.0 + 2.0 * i / 99;
  return x;
}

} // namespace

TEST(PatersonStockmeyer, SineAndCosineRowsOnAnEncryptedTile)
{
  auto he = makeMockup(128, 20);
  SealBootstrapUtils u(*he, noCache());
  Encoder encoder(*he);
  const std::vector<double> x = hundredPoints(128);
  CTile c(*he);
  encoder.encodeEncrypt(c, x, 12);
  PatersonStockmeyerChHe ps(*he, u);
  // With 14 coefficients, k is 2 and m is 3. getBs then holds 3 tiles, getGs 4 tiles, and there
  // are 4 corrections.
  ps.precompute(14, c);
  EXPECT_EQ(2, ps.getK());
  EXPECT_EQ(3, ps.getM());
  EXPECT_EQ(3u, ps.getBs().size());
  EXPECT_EQ(4u, ps.getGs().size());
  EXPECT_EQ(4u, ps.getCorrections().size());
  const CTile s = ps.eval(u.getSinCoefficients());
  const CTile co = ps.eval(u.getCosCoefficients());
  // Evaluation starts at chain index 12 and ends at 8, using four levels, which matches
  // getChebyshevLevels(14).
  EXPECT_EQ(8, s.getChainIndex());
  EXPECT_EQ(8, co.getChainIndex());
  const std::vector<double> sv = encoder.decryptDecodeDouble(s);
  const std::vector<double> cv = encoder.decryptDecodeDouble(co);
  for (int i = 0; i < 100; ++i) {
    EXPECT_NEAR(std::sin(M_PI * x[i]), sv[i], 1e-5) << x[i];
    EXPECT_NEAR(std::cos(M_PI * x[i]), cv[i], 1e-5) << x[i];
  }
  // A 13-entry row is refused because precompute was given 14.
  EXPECT_THROW_MSG(ps.eval(std::vector<long double>(13, 0.5L)), std::runtime_error,
                   "number of coefficients is different from the value declared "
                   "in precompute method.");
  // {1,2,3} has degree 2, and sp1_deg0 accepts only constant polynomials.
  EXPECT_THROW_MSG(ps.sp1_deg0({1, 2, 3}, 8, he->getDefaultScale()),
                   std::runtime_error,
                   "sp1_deg0 can only be called with a polynomial of degree 0, and "
                   "got degree = 2");
}

TEST(PatersonStockmeyer, LevelCountMatchesEveryRow)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  Encoder encoder(*he);
  Chebyshev chebyshev;
  // A fresh evaluator is built for each count because precompute fixes the count. The lower of the
  // sine and cosine result indices must equal 15 minus getChebyshevLevels(n).
  for (int n = 13; n <= 50; ++n) {
    CTile c(*he);
    encoder.encodeEncrypt(c, randomReals(16, n), 15);
    PatersonStockmeyerChHe ps(*he, u);
    ps.precompute(n, c);
    const int low = std::min(ps.eval(chebyshev.getCsin(n)).getChainIndex(),
                             ps.eval(chebyshev.getCcos(n)).getChainIndex());
    EXPECT_EQ(15 - SealBootstrapUtils::getChebyshevLevels(n), low) << n;
  }
}

TEST(ModularReduction, ScaledSineAndItsLevels)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  Encoder encoder(*he);
  CTile c(*he);
  // Slot values are y/72 with y = 0.25 and y = −0.1. The reduced output is checked against
  // 2·sin(πy), and the chain index falls from 15 to 4.
  std::vector<double> x(16, 0.25 / 72);
  x[1] = -0.1 / 72;
  encoder.encodeEncrypt(c, x, 15);
  u.modInPlaceForBootstrap(c, 1024 * he->getDefaultScale(), false);
  EXPECT_EQ(4, c.getChainIndex());
  const std::vector<std::complex<double>> v = encoder.decryptDecodeComplex(c);
  // Up to the error of the degree-13 interpolant, multiplied by R.
  EXPECT_NEAR(2 * std::sin(M_PI / 4), v[0].real(), 1e-5);
  EXPECT_NEAR(2 * std::sin(-0.1 * M_PI), v[1].real(), 1e-5);
  EXPECT_NEAR(0, v[0].imag(), 1e-9);

  CTile wide(*he);
  std::vector<double> w(16, 0.0);
  w[3] = 0.6;
  encoder.encodeEncrypt(wide, w, 15);
  // The copy is taken before the flagged call, so the unflagged call gets the untouched input.
  CTile copy(wide);
  CoutFormatGuard format;
  ::testing::internal::CaptureStdout();
  // With the flag set, a slot of magnitude 0.6 fails the 0.5 bound and is reported with six
  // decimals. stdout is captured because this mode prints a trace. Without the flag, the same
  // input passes.
  EXPECT_THROW_MSG(u.modInPlace(wide, 1024 * he->getDefaultScale(), true),
                   std::runtime_error, "mod1 abs(cis input)>0.5: 0.600000");
  ::testing::internal::GetCapturedStdout();
  EXPECT_NO_THROW(u.modInPlace(copy, 1024 * he->getDefaultScale(), false));
}

TEST(ModularReduction, PowersAndAngleDoubling)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  Encoder encoder(*he);
  const std::vector<double> x = randomReals(16, 9, 1.0);
  CTile c(*he);
  encoder.encodeEncrypt(c, x, 10);
  struct Case { int d; int levels; };
  // levels is the expected drop in chain index, and −1 for d = 0 skips that check. For d = 72,
  // seven levels take the index from 10 to 3.
  for (const Case& k : {Case{0, -1}, Case{1, 0}, Case{2, 1}, Case{72, 7}}) {
    CTile p = u.pow(c, k.d);
    const std::vector<double> v = encoder.decryptDecodeDouble(p);
    for (int i = 0; i < 16; ++i)
      EXPECT_NEAR(std::pow(x[i], k.d), v[i], 1e-9) << k.d;
    if (k.levels >= 0) {
      EXPECT_EQ(10 - k.levels, p.getChainIndex()) << k.d;
    }
  }
  EXPECT_THROW_MSG(u.pow(c, -1), std::runtime_error, "d must be >= 0");

  std::vector<double> angle(16, 0.3);
  std::vector<double> cosA(16, std::cos(0.3)), sinA(16, std::sin(0.3));
  CTile ct(*he), st(*he);
  encoder.encodeEncrypt(ct, cosA, 10);
  encoder.encodeEncrypt(st, sinA, 10);
  // The cosine and sine of 0.3 are both updated in place to those of 4·0.3 = 1.2. n must be a
  // power of two and at least 1.
  u.multiplyAngleInPlace(ct, st, 4);
  EXPECT_NEAR(std::cos(1.2), encoder.decryptDecodeDouble(ct)[0], 1e-9);
  EXPECT_NEAR(std::sin(1.2), encoder.decryptDecodeDouble(st)[0], 1e-9);
  EXPECT_THROW_MSG(u.multiplyAngleInPlace(ct, st, 3), std::runtime_error,
                   "n must be power of 2");
  EXPECT_THROW_MSG(u.multiplyAngleInPlace(ct, st, 0), std::runtime_error,
                   "n must be >= 1");

  // Coefficients are in ascending power order, so {0.5, 0, 2} is 0.5 + 2x². An all-zero list is
  // refused.
  CTile poly = u.polyEval({0.5, 0, 2}, c);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(0.5 + 2 * x[i] * x[i], encoder.decryptDecodeDouble(poly)[i], 1e-9);
  EXPECT_THROW_MSG(u.polyEval({0, 0}, c), std::runtime_error,
                   "Can't evaluate zero polynomial to Ctxt");
}

TEST(ModularReduction, OtherPowerBasisEvaluators)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  Encoder encoder(*he);
  const std::vector<double> x = randomReals(16, 10, 1.0);
  CTile c(*he);
  encoder.encodeEncrypt(c, x, 12);
  CTile second(c);
  // polyEvalInPlace2 overwrites its tile, so it runs on a copy of c. All three evaluators must
  // agree with the plain Horner value of 0.5 + 2x² − x³.
  u.polyEvalInPlace2({0.5, 0, 2, -1}, second);
  const CTile first = u.polyEvalCoefFirst({0.5, 0, 2, -1}, c);
  std::vector<double> horner = {0.5, 0, 2, -1};
  const CTile third = u.polyEvalHorner(horner, c);
  for (int i = 0; i < 16; ++i) {
    const double expected = SealBootstrapUtils::polyEvalPlainHorner(horner, x[i]);
    EXPECT_NEAR(expected, encoder.decryptDecodeDouble(second)[i], 1e-9);
    EXPECT_NEAR(expected, encoder.decryptDecodeDouble(first)[i], 1e-9);
    EXPECT_NEAR(expected, encoder.decryptDecodeDouble(third)[i], 1e-9);
  }
  // Unlike polyEvalInPlace2, polyEvalCoefFirst returns an all-zero tile for the zero polynomial
  // instead of throwing.
  EXPECT_EQ(std::vector<double>(16, 0.0),
            encoder.decryptDecodeDouble(u.polyEvalCoefFirst({0, 0}, c)));
  CTile zero(c);
  EXPECT_THROW_MSG(u.polyEvalInPlace2({0, 0}, zero), std::runtime_error,
                   "Can't evaluate zero polynomial to Ctxt");
}

TEST(ModularReduction, SearchWritesOneRowPerTry)
{
  CacheDirScope folder;
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  const double q = 1024 * he->getDefaultScale();
  const std::string file = folder.path() + "/mods.csv";
  ::testing::internal::CaptureStdout();
  // The first search returns a difference in [0, 10⁻³·q) and writes a header plus two rows. With
  // −1 as the third argument, the search returns −1 and prints a NaN mean. How the sign of NaN is
  // printed varies, so both spellings are accepted.
  const double maxDiff = u.searchMods(q, 1.0, 1, 72, 1, file);
  const double none = u.searchMods(q, 1.0, -1, 72, 1, folder.path() + "/none.csv");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_GE(maxDiff, 0);
  EXPECT_LT(maxDiff, 1e-3 * q);
  EXPECT_EQ(-1, none);
  EXPECT_TRUE(printed.find("mean=nan") != std::string::npos ||
              printed.find("mean=-nan") != std::string::npos)
      << printed;
  std::ifstream in(file);
  std::string line;
  int lines = 0;
  std::getline(in, line);
  EXPECT_EQ("x, m, logq, y, diff, mean, std", line);
  while (std::getline(in, line))
    ++lines;
  EXPECT_EQ(2, lines);
}

TEST(ModularReduction, VerboseTraceFollowsTheSteps)
{
  auto he = makeMockup(16, 20);
  SealBootstrapUtils u(*he, noCache());
  Encoder encoder(*he);
  CTile c(*he);
  encoder.encodeEncrypt(c, std::vector<double>(16, 0.1 / 72), 15);
  CoutFormatGuard format;
  ::testing::internal::CaptureStdout();
  u.modInPlace(c, 1024 * he->getDefaultScale(), true);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Each fragment must appear somewhere in the trace, in any order. The fragments include R = 72
  // and the final chain index 4.
  for (const char* line :
       {"R=72\n", "1. input\n", "1. C       actual    : ", "3. cos   : expected  : ",
        "   sin   : expected  : ", "4. cis   : expected  : ", "           expected' : ",
        "5. c4^R(72):expected: ", "6. 2*c5.imag expected : ", "           CI        : 4\n"})
    EXPECT_NE(std::string::npos, printed.find(line)) << line;
  EXPECT_NEAR(2 * std::sin(0.1 * M_PI), encoder.decryptDecodeDouble(c)[0], 1e-5);
}
