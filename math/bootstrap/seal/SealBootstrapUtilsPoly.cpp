/*
 * Evaluates real polynomials on ciphertext tiles and uses them to reduce encrypted values modulo q
 * in stages. recursiveExp builds a power by splitting the exponent in halves and caching each
 * exponent, and polyEvalInPlace2 calls it once per significant coefficient. polyEvalCoefFirst
 * instead grows a table of powers by squaring and multiplies each coefficient in as a plaintext
 * before the ciphertext products. modInPlaceViaPolyEstimate scales a tile, runs polyEvalCoefFirst
 * with POLY_ESTIMATE and scales again, decrypting after each stage to print slot 0 beside its
 * expected value. searchMods sweeps a grid of inputs through modInPlace, writes per-try error
 * statistics to a file and returns the largest error.
 */
#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileUtils.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "math/bootstrap/seal/BootstrapConstants.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

namespace {

const double EIGHT_BIT_SHIFT = 3.104408582051595e-10; // 1/(3 * 2^30)
const double POLY_ESTIMATE_SCALE = 1048576;            // 2^20

// A fixed polynomial estimate of the reduction, coefficient of x^0 first.
const std::vector<double> POLY_ESTIMATE = {
    3.8039698423301705e-10, 3072.000002062379,     -0.003576560783332004,
    -5.641932698771097,     -46.3938668170213,     -3998809.4363494436,
    1700.6656663007545,     82605046.08938633,     -23912.379514041146,
    -635994031.6742617,     153742.6563423743,     1765845926.7376971,
    -352243.0862287792,     712391029.1866399,     -647028.3929662436,
    -5232693541.106179,     3269128.431611211,     -10245393056.885593,
    4325260.908826019,      -2488950497.4556417,   -30276063.328252073,
    31541345453.872326,     31393265.620144237,    94473781726.3248,
    -38224199.815363966,    147314734565.6062,     161081417.61648062,
    55334523862.938126,     -21252250.274642162,   -464360406837.3972,
    -489462256.56411886,    -1767444586437.9358,   793107023.5172682,
    -3651472871730.8115,    -270919461.36364347,   -3404875212598.8623,
    -6384169109.694547,     7885601397285.51,      6218433283.155995,
    44884750479852.92,      27123659233.126328,    83101956858725.16,
    -36610385852.60687,     -211538119253962.66};

} // namespace

// Gets x^e by splitting e into floor(e/2) and the rest and multiplying the two powers. For
// example, e=5 gives x^2 * x^3, then x^3 becomes x^1 * x^2, and that x^2 now comes from the cache.
// Only exponents below cache.size() are stored or looked up; larger ones are recomputed on every
// call.
void SealBootstrapUtils::recursiveExp(CTile& out, const CTile& x, int e,
                                      std::vector<std::shared_ptr<CTile>>& cache) const
{
  if (e < static_cast<int>(cache.size()) && cache[e]) {
    out = *cache[e];
    return;
  }
  if (e == 0) {
    // x^0 is an encryption of all ones, passing -1 as the level argument like the other encodings
    // in this file.
    Encoder(he).encodeEncrypt(out, std::vector<double>(he.slotCount(), 1.0), -1);
  } else if (e == 1) {
    out = x;
  } else {
    CTile t(he);
    recursiveExp(out, x, e / 2, cache);
    recursiveExp(t, x, e - e / 2, cache);
    out.multiply(t);
  }
  if (e < static_cast<int>(cache.size()))
    cache[e] = std::make_shared<CTile>(out);
}

void SealBootstrapUtils::polyEvalInPlace2(const std::vector<double>& coeffs,
                                          CTile& x) const
{
  CTile result(he);
  const CTile xc(x);
  // One cache slot per exponent up to the degree, so every power requested below is built only
  // once per evaluation.
  std::vector<std::shared_ptr<CTile>> cache(coeffs.size());
  // first stays true until a coefficient passes isSignificantCoefficient; that first term is
  // assigned rather than added, since result holds nothing before it.
  bool first = true;
  for (size_t i = 0; i < coeffs.size(); ++i) {
    if (!isSignificantCoefficient(he, coeffs[i]))
      continue;
    // The constant term is encrypted as that value in every slot instead of being multiplied by
    // x^0.
    if (first && i == 0) {
      Encoder(he).encodeEncrypt(result,
                                std::vector<double>(he.slotCount(), coeffs[0]), -1);
    } else {
      CTile term(he);
      recursiveExp(term, xc, static_cast<int>(i), cache);
      term.multiplyScalar(coeffs[i]);
      if (first)
        result = term;
      else
        result.add(term);
    }
    first = false;
  }
  // Every coefficient was rejected, so no ciphertext could be formed.
  if (first)
    throw std::runtime_error("Can't evaluate zero polynomial to Ctxt");
  x = result;
}

CTile SealBootstrapUtils::polyEvalCoefFirst(const std::vector<double>& coeffs,
                                            const CTile& x) const
{
  const int n = static_cast<int>(coeffs.size());
  if (n == 0)
    throw std::runtime_error("Can't evaluate zero polynomial to Ctxt");
  Encoder encoder(he);
  // All coefficients are encoded up front, including ones the loop later skips.
  std::vector<PTile> plains;
  for (int i = 0; i < n; ++i) {
    PTile p(he);
    encoder.encode(p, std::vector<std::complex<double>>(numSlots, {coeffs[i], 0}), -1);
    plains.push_back(p);
  }
  // powers[k] holds x^k; the encrypted zero at index 0 keeps that indexing.
  std::vector<CTile> powers;
  CTile zero(he);
  encoder.encodeEncrypt(zero, std::vector<double>(numSlots, 0.0), -1);
  powers.push_back(zero);
  powers.push_back(x);
  CTile result(he);
  // The constant term enters whatever isSignificantCoefficient says of it.
  encoder.encrypt(result, plains[0]);
  if (n > 1 && isSignificantCoefficient(he, coeffs[1])) {
    CTile term(x);
    term.multiplyPlain(plains[1]);
    result.add(term);
  }
  // x^i is x^h squared, times x when i is odd, and it is stored even when coeffs[i] is skipped,
  // because later values of i read powers[i/2]. For i=5, h=2, so x^5 = x^2*x^2*x, and the term is
  // (c5*x)*x^2*x^2.
  for (int i = 2; i < n; ++i) {
    const int h = i / 2;
    CTile power(powers[h]);
    power.multiply(powers[h]);
    if (i % 2 == 1)
      power.multiply(x);
    powers.push_back(power);
    if (!isSignificantCoefficient(he, coeffs[i]))
      continue;
    // The plaintext coefficient goes into the lower power first and ciphertext products then raise
    // it, so the coefficient never multiplies x^i itself.
    if (i % 2 == 0) {
      CTile term(powers[h]);
      term.multiplyPlain(plains[i]);
      term.multiply(powers[h]);
      result.add(term);
    } else {
      CTile term(x);
      term.multiplyPlain(plains[i]);
      term.multiply(powers[h]);
      term.multiply(powers[h]);
      result.add(term);
    }
  }
  return result;
}

void SealBootstrapUtils::modInPlaceViaPolyEstimate(CTile& c, double q) const
{
  Encoder encoder(he);
  // v and w start as the same decryption. v carries the cleartext expectation through every stage,
  // while w is decrypted again after each stage, so the next stage can also be predicted from the
  // actual value (the expected' lines).
  std::vector<std::complex<double>> v = encoder.decryptDecodeComplex(c);
  std::vector<std::complex<double>> w = encoder.decryptDecodeComplex(c);
  std::cout << "computing  " << std::round(v[0].real()) << " % " << q << std::endl;
  std::cout << "1. C       actual  : " << v[0] << std::endl;
  std::cout << "           expected: " << std::round(v[0].real()) << std::endl;
  std::cout << "           level   : " << c.getChainIndex() << std::endl;

  PTile shift(he);
  encoder.encode(shift,
                 std::vector<std::complex<double>>(numSlots, {EIGHT_BIT_SHIFT, 0}), -1);
  c.multiplyPlain(shift);
  for (auto& value : v)
    value = {value.real() * EIGHT_BIT_SHIFT, 0};
  std::cout << "2: C/(q*(mm+1)): expected  : " << v[0] << std::endl;
  std::cout << "           expected' : " << w[0] * EIGHT_BIT_SHIFT << std::endl;
  w = encoder.decryptDecodeComplex(c);
  std::cout << "           actual    : " << w[0] << std::endl;

  c = polyEvalCoefFirst(POLY_ESTIMATE, c);
  for (auto& value : v)
    value = {polyEvalPlainHorner(POLY_ESTIMATE, value.real()), 0};
  std::cout << "3. Poly    expected  : " << v[0] << std::endl;
  std::cout << "           expected' : " << polyEvalPlainHorner(POLY_ESTIMATE, w[0].real())
            << std::endl;
  w = encoder.decryptDecodeComplex(c);
  std::cout << "           actual    : " << w[0] << std::endl;

  PTile scale(he);
  // Encoded at c's current chain index, which the polynomial evaluation has moved away from the
  // starting level.
  encoder.encode(scale,
                 std::vector<std::complex<double>>(numSlots, {POLY_ESTIMATE_SCALE, 0}),
                 c.getChainIndex());
  c.multiplyPlain(scale);
  for (auto& value : v)
    value = {value.real() * POLY_ESTIMATE_SCALE, 0};
  std::cout << "4. c3*Z    expected  : " << v[0] << std::endl;
  std::cout << "           expected' : " << POLY_ESTIMATE_SCALE * w[0].real() << std::endl;
  w = encoder.decryptDecodeComplex(c);
  std::cout << "           actual    : " << w[0] << std::endl;
  std::cout << "           level    : " << c.getChainIndex() << std::endl;
}

double SealBootstrapUtils::searchMods(double q, double Z, int M, int Rgiven,
                                      int numSteps, const std::string& fileName)
{
  Encoder encoder(he);
  // Grid spacing: Z=4 with numSteps=5 gives step 1 and y = 0,1,2,3,4 for each m from 0 to M, and
  // each try feeds in x = y + m*q.
  const double step = Z / (numSteps - 1);
  double maxDiff = -1;
  double atQ = -1, atM = -1, atY = -1;
  double sumAbs = 0, sumSquares = 0;
  long count = 0;
  FileUtils::writeFileAtomically(fileName, [&](std::ostream& out) {
    out << "x, m, logq, y, diff, mean, std" << std::endl;
    for (int m = 0; m <= M; ++m) {
      // One try at y = 0 when the grid has a single step.
      for (double y = 0; y <= Z; y += step) {
        const double x = y + m * q;
        std::cout << "x=" << x << " m=" << m << " q=" << q << " y=" << y
                  << " maxDiffBefore=" << maxDiff;
        out << x << ", " << m << ", " << q << ", " << y << ", ";
        CTile c(he);
        encoder.encodeEncrypt(c, std::vector<std::complex<double>>(numSlots, {x, 0}), -1);
        // Each slot's result is compared with y, so the error recorded is the distance from y
        // after modInPlace.
        modInPlace(c, q, false, Rgiven);
        const std::vector<double> result = encoder.decryptDecodeDouble(c);
        double tryMax = -1;
        for (int i = 0; i < numSlots; ++i) {
          const double diff = result[i] - y;
          tryMax = std::max(tryMax, std::abs(diff));
          if (std::abs(diff) > maxDiff) {
            maxDiff = std::abs(diff);
            atQ = q;
            atM = m;
            atY = y;
          }
          sumAbs += std::abs(diff);
          sumSquares += diff * diff;
        }
        count += numSlots;
        std::cout << " maxDiffOfTry=" << tryMax << std::endl;
        encoder.printErrorStats(c, std::vector<double>(numSlots, y), out, true);
        out << std::endl;
        // A zero or NaN step, such as 0/0 from numSteps 1 and Z 0, would never advance y; the
        // break ends that row after one try.
        if (!(step > 0))
          break;
      }
    }
  });
  std::cout << "For q=" << q << " Z=" << Z << " M=" << M << " R=" << Rgiven << std::endl;
  std::cout << "maximum diff is at q=" << atQ << " m=" << atM << " y=" << atY
            << std::endl;
  std::cout << "diff max=" << maxDiff << " mean=" << sumAbs / count
            << " std=" << std::sqrt(sumSquares / count) << std::endl;
  return maxDiff;
}

} // namespace vantelis
