/*
 * Reduces encrypted values modulo q by the sine method of CKKS bootstrapping, with the power and
 * polynomial helpers it relies on. modInPlace scales the input by r1 = 2/(Rq), evaluates cosine
 * and sine of pi times it with Paterson–Stockmeyer over the Chebyshev rows, and forms e^(i pi x).
 * It raises that to R, keeps twice the imaginary part, then scales by r2 = q/(4 pi). Input y
 * becomes (q/(2 pi)) sin(2 pi y/q), close to y mod q near multiples of q. When
 * mod_explicit_scaling is off, the input is taken as already scaled and the output is left
 * unscaled.
 */
#include <cmath>
#include <complex>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "math/bootstrap/seal/BootstrapConstants.h"
#include "math/bootstrap/seal/PatersonStockmeyerChHe.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

namespace {

// Bound on the real part of the scaled input, checked only in verbose runs; a larger slot stops
// the reduction with an error.
const double INPUT_BOUND = 0.5;

// Complex power by repeated squaring, used only for the expected values printed in verbose mode.
// For e = 5 the result picks up base and base^4.
std::complex<double> powComplex(std::complex<double> base, int e)
{
  std::complex<double> result(1, 0);
  while (e > 0) {
    if (e & 1)
      result *= base;
    base *= base;
    e >>= 1;
  }
  return result;
}

} // namespace

void SealBootstrapUtils::modInPlaceForBootstrap(CTile& c, double q, bool verbose) const
{
  ScopedTimerSection section("modInPlaceForBootstrap");
  modInPlace(c, q, verbose, -1);
}

void SealBootstrapUtils::modInPlace(CTile& c, double q, bool verbose, int Rgiven) const
{
  ScopedTimerSection section("modInPlace");
  // R, r1 and r2 come from the object unless a custom R is given; then r1 and r2 are recomputed
  // from it and q. Example: R = 8 and q = 1 give r1 = 0.25 and r2 = 1/(4 pi).
  int Rused = R;
  double r1used = r1;
  double r2used = r2;
  if (Rgiven != -1) {
    Rused = Rgiven;
    r1used = 2.0 / (Rgiven * q);
    r2used = q / FOUR_PI;
  }
  Encoder encoder(he);
  std::vector<std::complex<double>> s;
  const std::string indent(11, ' ');
  // Prints slot 0 from the mockup and from real decryption, then returns all decrypted slots, so
  // each verbose step can be compared against the expected value.
  const auto valueBlock = [&](const std::string& prefix, CTile& tile) {
    const std::vector<std::complex<double>> mock = decryptDecodeComplexMockup(tile);
    const std::vector<std::complex<double>> actual = encoder.decryptDecodeComplex(tile);
    if (!mock.empty()) {
      std::cout << prefix << "mock      : " << mock[0] << std::endl;
      std::cout << "           actual    : " << actual[0] << std::endl;
    } else {
      std::cout << prefix << "actual    : " << actual[0] << std::endl;
    }
    std::cout << "           CI        : " << tile.getChainIndex() << std::endl;
    return actual;
  };
  if (verbose) {
    c.debugPrint("pre mod", VERBOSITY_DETAILED, std::cout);
    s = encoder.decryptDecodeComplex(c);
    std::cout << "Computing " << s[0] << " mod " << q << std::endl;
    std::cout << "R=" << R << std::endl;
    std::cout << "q=" << q << std::endl;
    std::cout << "r1=2/qR =" << r1used << " encFactor=r1*scale =" << encFactor
              << std::endl;
    std::cout << "r2=q/2Pi=" << r2used << "  decFactor=r2/2scale=" << decFactor
              << std::endl;
    std::cout << "verbose slot = " << 0 << std::endl;
    std::cout << std::string(53, '=') << std::endl;
    std::cout << "1. input" << std::endl;
    s = valueBlock("1. C       ", c);
    std::cout << std::endl;
  }
  // Multiplies the input by r1 so the slots hold r1·y; the plaintext scale comes from
  // getRequiredScaleOfMultipliedPTile at the input's chain index.
  if (config.mod_explicit_scaling) {
    const int ci = c.getChainIndex();
    const double scale = getRequiredScaleOfMultipliedPTile(c.getScale(), ci, ci - 2);
    c.multiplyPlain(encode(r1used, ci, scale));
    c.rescale();
    if (verbose) {
      std::cout << "2. last*r1 (r1=" << r1used << ")" << std::endl;
      s = valueBlock("2. C       ", c);
    }
  }
  if (verbose) {
    // This check runs only when verbose, against the values decrypted after scaling, or against
    // the raw input when explicit scaling is off.
    for (int i = 0; i < numSlots; ++i) {
      if (std::abs(s[i].real()) > INPUT_BOUND) {
        std::cout << "s[" << i << "] = " << s[i].real() << std::endl;
        std::cout << "abs(s[" << i << "]) = " << std::abs(s[i].real()) << std::endl;
        std::cout << "q = " << q << std::endl;
        std::cout << "R = " << R << std::endl;
        std::cout << "r1 = 2/qR = " << r1used << std::endl;
        throw std::runtime_error("mod1 abs(cis input)>0.5: " +
                                 std::to_string(std::abs(s[i].real())));
      }
    }
  }

  PatersonStockmeyerChHe ps(he, *this);
  CTile C(he);
  CTile S(he);
  {
    ScopedTimerSection spt("spt_hx");
    // Powers of the input are precomputed once, sized by the cosine row, and shared by both
    // evaluations.
    ps.precompute(static_cast<int>(cosCoefficients.size()), c);
    C = ps.eval(cosCoefficients);
    S = ps.eval(sinCoefficients);
  }
  if (verbose) {
    std::cout << "3. cos   : expected  : "
              << std::complex<double>(std::cos(PI * s[0].real()), 0) << std::endl;
    valueBlock(indent, C);
    std::cout << "   sin   : expected  : "
              << std::complex<double>(std::sin(PI * s[0].real()), 0) << std::endl;
    valueBlock(indent, S);
  }

  // e^(i pi x) = C + i S. The imaginary unit is the monomial X^(N/2), exact at
  // scale 1 and free of levels; in a slot order where it carries alternating
  // signs the odd slots hold the conjugate, which the final imaginary part
  // below undoes.
  CTile E(S);
  PTile p = getImaginaryUnitMonomial(1, -1);
  p.setChainIndex(E.getChainIndex());
  E.multiplyPlainRaw(p);
  E.add(C);
  std::complex<double> cis;
  std::complex<double> powered;
  if (verbose) {
    const std::complex<double> e0 = std::exp(std::complex<double>(0, PI * s[0].real()));
    std::cout << "4. cis   : expected  : " << e0 << std::endl;
    const std::vector<std::complex<double>> cv = encoder.decryptDecodeComplex(C);
    const std::vector<std::complex<double>> sv = encoder.decryptDecodeComplex(S);
    std::cout << "           expected' : "
              << std::complex<double>(cv[0].real(), sv[0].real()) << std::endl;
    cis = valueBlock(indent, E)[0];
  }
  {
    ScopedTimerSection power("powInPlace");
    // Raising e^(i pi x) to R gives e^(i pi R x); with x = 2y/(Rq) that is e^(2 pi i y/q).
    powInPlace(E, Rused);
  }
  if (verbose) {
    E.debugPrint("ccis^R", VERBOSITY_DETAILED, std::cout);
    const std::complex<double> e0 = std::exp(std::complex<double>(0, PI * s[0].real()));
    std::cout << "5. c4^R(" << Rused << "):expected: " << powComplex(e0, Rused)
              << std::endl;
    std::cout << "           expected' : " << powComplex(cis, Rused) << std::endl;
    powered = valueBlock(indent, E)[0];
  }
  PTile p2 = getImaginaryUnitMonomial(-1, -1);
  p2.setChainIndex(E.getChainIndex());
  // Multiplying by -i turns a+ib into b-ia; adding its conjugate leaves 2b, twice the imaginary
  // part.
  E.multiplyPlainRaw(p2);
  CTile T(E);
  T.conjugate();
  E.add(T);
  c = E;
  if (verbose) {
    c.debugPrint("img part", VERBOSITY_DETAILED, std::cout);
    const std::complex<double> e0 = std::exp(std::complex<double>(0, PI * s[0].real()));
    std::cout << "6. 2*c5.imag expected : " << 2 * powComplex(e0, Rused).imag()
              << std::endl;
    std::cout << "             expected':  " << 2 * powered.imag() << std::endl;
    valueBlock(indent, c);
  }
  if (config.mod_explicit_scaling) {
    // r2 = q/(4 pi) turns 2 sin(2 pi y/q) into (q/(2 pi)) sin(2 pi y/q), which approximates y mod
    // q for small remainders.
    c.multiplyPlain(encode(r2used, c.getChainIndex(), c.getScale()));
    if (verbose) {
      std::cout << "7. last*r2 (r2=" << r2used << ")" << std::endl;
      valueBlock("7. C       ", c);
    }
  }
}

void SealBootstrapUtils::powInPlace(CTile& c, int d) const
{
  if (d < 0)
    throw std::runtime_error("d must be >= 0");
  if (d == 1)
    return;
  // d = 0 replaces c with a fresh encryption of ones at the default chain index.
  if (d == 0) {
    Encoder encoder(he);
    encoder.encodeEncrypt(c, std::vector<double>(he.slotCount(), 1.0), -1);
    return;
  }
  CTile acc(he);
  // Square and multiply: acc collects c at the odd bits below the top one, c is squared each pass,
  // and the top bit ends as the final c. For d = 5, acc = c, c goes to c^2 then c^4, and the last
  // product gives c^5. For d = 4, acc stays empty and c^4 is returned.
  while (true) {
    if (d % 2 == 1) {
      if (acc.isEmpty()) {
        acc = c;
      } else {
        // acc was taken before the squarings that may have lowered c's chain index, so it is
        // brought to c's index before the product.
        if (acc.getChainIndex() != c.getChainIndex())
          acc.setChainIndex(c.getChainIndex());
        acc.multiply(c);
      }
    }
    CTile square(c);
    c.multiply(square);
    d /= 2;
    if (d == 1)
      break;
  }
  if (!acc.isEmpty()) {
    if (acc.getChainIndex() != c.getChainIndex())
      acc.setChainIndex(c.getChainIndex());
    c.multiply(acc);
  }
}

CTile SealBootstrapUtils::pow(const CTile& c, int d) const
{
  CTile res(c);
  powInPlace(res, d);
  return res;
}

void SealBootstrapUtils::multiplyAngleInPlace(CTile& cosA, CTile& sinA, int n) const
{
  const Verbosity v = config.verbose;
  if (v > 0) {
    std::cout << "Computing cos/sin of angle times " << n << std::endl;
    cosA.debugPrint("input cosA", v, std::cout);
    sinA.debugPrint("input sinA", v, std::cout);
  }
  if (n < 1)
    throw std::runtime_error("n must be >= 1");
  const int given = n;
  int g = 1;
  // Each pass doubles the angle, using sin 2A = 2 sin A cos A and cos 2A = 2 cos^2 A - 1. n must
  // be a power of two, so n = 8 takes three passes; an odd n above 1 raises an error.
  while (n > 1) {
    CTile product(sinA);
    product.multiply(cosA);
    sinA = product;
    sinA.add(product);
    CTile cosSquare(cosA);
    cosSquare.multiply(cosA);
    cosA = cosSquare;
    cosA.add(cosSquare);
    cosA.subPlain(encode(1, cosA.getChainIndex(), cosA.getScale()));
    g *= 2;
    sinA.debugPrint("sin(" + std::to_string(g) + "A)", v, std::cout);
    cosA.debugPrint("cos(" + std::to_string(g) + "A)", v, std::cout);
    if (n % 2 == 1)
      throw std::runtime_error("n must be power of 2");
    n /= 2;
  }
  if (v > 0) {
    std::cout << "Computed cos/sin of angle times " << given << std::endl;
    cosA.debugPrint("output cosA", v, std::cout);
    sinA.debugPrint("output sinA", v, std::cout);
  }
}

namespace {

// Adds the terms of the exponent subtree at index i; power holds x^i.
void polyEvalDFS(const HeContext& he, CTile& result, const std::vector<double>& coeffs,
                 CTile& x, int i, CTile& power, bool& first)
{
  const int n = static_cast<int>(coeffs.size());
  // Negligible coefficients add nothing. The first significant one starts result as an encrypted
  // constant times x^i, and later ones add a plaintext-times-power term.
  if (isSignificantCoefficient(he, coeffs[i])) {
    Encoder encoder(he);
    const std::vector<double> v(he.slotCount(), coeffs[i]);
    if (first) {
      encoder.encodeEncrypt(result, v, -1);
      if (i > 0)
        result.multiply(power);
      first = false;
    } else {
      CTile term(power);
      PTile p(he);
      encoder.encode(p, v, term.getChainIndex());
      term.multiplyPlain(p);
      result.add(term);
    }
  }
  // Exponent 0 leads only to exponent 1, whose power is x itself.
  if (i == 0) {
    polyEvalDFS(he, result, coeffs, x, 1, power, first);
    return;
  }
  // Exponents form a binary tree: i has children 2i (power squared) and 2i+1 (squared times x), so
  // each exponent below n is reached once, by its binary digits.
  if (2 * i >= n)
    return;
  CTile square(power);
  power.multiply(square);
  // Copies go down the 2i branch, so power still holds x^(2i) when it is turned into x^(2i+1).
  CTile xCopy(x);
  CTile powerCopy(power);
  polyEvalDFS(he, result, coeffs, xCopy, 2 * i, powerCopy, first);
  if (2 * i + 1 < n) {
    power.multiply(x);
    polyEvalDFS(he, result, coeffs, x, 2 * i + 1, power, first);
  }
}

} // namespace

void SealBootstrapUtils::polyEvalInPlace(const std::vector<double>& coeffs,
                                         CTile& x) const
{
  if (coeffs.empty())
    throw std::runtime_error("Can't evaluate zero polynomial to Ctxt");
  bool first = true;
  CTile x1(x);
  CTile x2(x);
  // The result is written into the caller's x itself; x1 and x2 keep the input for the tree walk.
  polyEvalDFS(he, x, coeffs, x1, 0, x2, first);
  // first is still true only when no coefficient was significant.
  if (first)
    throw std::runtime_error("Can't evaluate zero polynomial to Ctxt");
}

CTile SealBootstrapUtils::polyEval(const std::vector<double>& coeffs,
                                   const CTile& x) const
{
  CTile res(x);
  polyEvalInPlace(coeffs, res);
  return res;
}

CTile SealBootstrapUtils::polyEvalHorner(std::vector<double>& coeffs,
                                         const CTile& x) const
{
  if (coeffs.empty())
    throw std::runtime_error("Can't evaluate zero polynomial to Ctxt");
  Encoder encoder(he);
  CTile res(he);
  // Horner from the top coefficient: res = res·x + c_i down to c_0. For [1, 2, 3] this gives (3x +
  // 2)x + 1, one ciphertext multiplication per coefficient after the first.
  encoder.encodeEncrypt(res, std::vector<double>(he.slotCount(), coeffs.back()), -1);
  for (int i = static_cast<int>(coeffs.size()) - 2; i >= 0; --i) {
    res.multiply(x);
    CTile term(he);
    encoder.encodeEncrypt(term, std::vector<double>(he.slotCount(), coeffs[i]), -1);
    res.add(term);
  }
  return res;
}

} // namespace vantelis
