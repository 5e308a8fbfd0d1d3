/*
 * Evaluates real-coefficient polynomials on encrypted tiles and forecasts the multiplicative depth
 * that this takes. Each public entry point first validates the coefficients and checks that the
 * tile has the depth and products the evaluation needs, bootstraps when automatic bootstrapping is
 * on and the free levels fall short, and then dispatches to one of four algorithms. Depth is found
 * by a formula for EFFICIENT_POWERS and MIN_DEPTH. For the other two types it is measured by
 * running the evaluation in a dry context and subtracting chain indices. Helpers rescale
 * coefficient vectors and multiply a tile by scalars too small to encode directly.
 */
#include "math/FunctionEvaluator.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/mockup/EmptyContext.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorAssert.h"
#include "math/impl/FunctionEvaluatorChecks.h"
#include "math/impl/PatersonStockmeyerHe.h"

namespace vantelis {

// A coefficient at or below this magnitude does not count toward the polynomial's degree.
const double FunctionEvaluator::POLY_EVAL_EPS = 1e-8;
// Smallest magnitude multiplied as an encoded scalar; smaller factors go through a plaintext
// instead.
const double FunctionEvaluator::epsilonMax = 1e-8;
// Coefficients at or below this magnitude are treated as absent by the degree-3 path and the
// degree GCD.
const double FunctionEvaluator::epsilonMin = 1e-30;
const int FunctionEvaluator::MAX_NUM_COEFS = 1000;

FunctionEvaluator::FunctionEvaluator(const HeContext& he, Verbosity verbosity)
    : he(he), verbosity(verbosity)
{
}

FunctionEvaluator::~FunctionEvaluator() = default;

void FunctionEvaluator::encryptConstant(CTile& res, double value,
                                        int chainIndex) const
{
  // Every slot holds the same value, so slot-wise operations see a constant.
  Encoder(he).encodeEncrypt(
      res, std::vector<double>(static_cast<size_t>(he.slotCount()), value),
      chainIndex);
}

// Products are needed only from degree 2 upward. For {1, 2}, the maximum exponent is 1, so
// products is false. A zero polynomial throws inside polyEvalGetMaxExponent.
fe_checks::Needs FunctionEvaluator::polyEvalNeeds(
    const std::vector<double>& coefs, EvalType type)
{
  fe_checks::validateCoefficients("polyEvalInPlace", coefs);
  if (type != PATERSONSTOCKMAYER && type != EFFICIENT_POWERS &&
      type != MIN_DEPTH && type != NUMERICAL_STABILITY)
    throw std::runtime_error("Evaluation type not supported");
  fe_checks::Needs needs;
  needs.products = polyEvalGetMaxExponent(coefs) >= 2;
  needs.depth = getPolyEvalMulDepth(coefs, type);
  needs.refresh = fe_checks::Refresh::AUTOMATIC;
  return needs;
}

void FunctionEvaluator::requirePolyEvaluable(const std::string& operation,
                                             const CTile& src,
                                             const std::vector<double>& coefs,
                                             EvalType type) const
{
  fe_checks::validateCoefficients(operation, coefs);
  fe_checks::requireEvaluable(operation, he, src, polyEvalNeeds(coefs, type));
}

void FunctionEvaluator::requireCompositionEvaluable(
    const std::string& operation, const CTile& src,
    const std::vector<std::vector<double>>& polys, EvalType type) const
{
  // Depths add up because each polynomial consumes the levels left by the previous one. Two cubics
  // under MIN_DEPTH need 2 + 2 = 4 levels.
  fe_checks::Needs needs;
  needs.refresh = fe_checks::Refresh::AUTOMATIC;
  for (const std::vector<double>& poly : polys) {
    fe_checks::validateCoefficients(operation, poly);
    const fe_checks::Needs one = polyEvalNeeds(poly, type);
    needs.products = needs.products || one.products;
    needs.depth += one.depth;
  }
  fe_checks::requireEvaluable(operation, he, src, needs);
}

// ------------------------------------------------------------------ dispatch

void FunctionEvaluator::polyEvalInPlace(CTile& src,
                                        const std::vector<double>& coefs,
                                        EvalType type) const
{
  // The checks come before the bootstrap, so a refused call leaves src untouched.
  requirePolyEvaluable("polyEvalInPlace", src, coefs, type);
  if (polyEvalNeedBs(src, coefs, type))
    src.bootstrap();
  switch (type) {
  case PATERSONSTOCKMAYER:
    src = patersonStockmeyerPolyEval(src, coefs);
    return;
  case EFFICIENT_POWERS:
    efficientPowersPolyEvalInPlace(src, coefs);
    return;
  case MIN_DEPTH:
    minDepthPolyEvalInPlace(src, coefs);
    return;
  case NUMERICAL_STABILITY:
    numericalStabilityPolyEvalUnchecked(src, coefs);
    return;
  }
  throw std::runtime_error("Evaluation type not supported");
}

void FunctionEvaluator::polyEval(CTile& res, const CTile& src,
                                 const std::vector<double>& coefs,
                                 EvalType type) const
{
  requirePolyEvaluable("polyEval", src, coefs, type);
  // Paterson–Stockmeyer works out of place, so only that case avoids copying src first. When a
  // bootstrap is needed, it is applied to a copy because src is const.
  if (type != PATERSONSTOCKMAYER) {
    res = src;
    polyEvalInPlace(res, coefs, type);
    return;
  }
  if (polyEvalNeedBs(src, coefs, type)) {
    CTile refreshed = src;
    refreshed.bootstrap();
    res = patersonStockmeyerPolyEval(refreshed, coefs);
  } else {
    res = patersonStockmeyerPolyEval(src, coefs);
  }
}

void FunctionEvaluator::compositePolynomialEvaluationInPlace(
    CTile& src, const std::vector<std::vector<double>>& polys,
    EvalType type) const
{
  // The whole chain is checked up front, so a shortfall is refused before any polynomial has been
  // applied to src.
  requireCompositionEvaluable("compositePolynomialEvaluationInPlace", src,
                              polys, type);
  for (const std::vector<double>& poly : polys)
    polyEvalInPlace(src, poly, type);
}

void FunctionEvaluator::compositePolynomialEvaluation(
    CTile& res, const CTile& src,
    const std::vector<std::vector<double>>& polys, EvalType type) const
{
  requireCompositionEvaluable("compositePolynomialEvaluation", src, polys,
                              type);
  res = src;
  compositePolynomialEvaluationInPlace(res, polys, type);
}

CTile FunctionEvaluator::patersonStockmeyerPolyEval(
    const CTile& src, const std::vector<double>& coefs) const
{
  // Reads src and returns a new tile, leaving src as it was.
  PatersonStockmeyerHe ps(he);
  return ps.sp(src, coefs);
}

void FunctionEvaluator::deg3PolyEvalInPlace(CTile& src,
                                            const std::vector<double>& coefs)
{
  fe_checks::validateCoefficients("deg3PolyEvalInPlace", coefs);
  if (coefs.size() > 4)
    throw std::runtime_error("Expecting polynomial of degree 3 or lower");
  const auto coef = [&](size_t i) { return i < coefs.size() ? coefs[i] : 0.0; };
  const double c0 = coef(0), c1 = coef(1), c2 = coef(2), c3 = coef(3);
  // The negated comparison also refuses a NaN coefficient.
  if (!(std::abs(c3) > epsilonMin))
    throw std::runtime_error(
        "Expecting non negligent coefficient for monom of degree 3");
  // Two levels are needed: the square and the scalar product share one level, and their product
  // takes the second.
  fe_checks::Needs needs;
  needs.products = true;
  needs.depth = 2;
  needs.refresh = fe_checks::Refresh::AHEAD;
  fe_checks::requireEvaluable("deg3PolyEvalInPlace", src.getHeContext(), src,
                              needs);
  bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 2);
  // The polynomial is computed as (c3·x + c2)(x² + c1/c3) + (c0 − c2·c1/c3). For {1, 2, 3, 4}: b =
  // 0.5 and d = 1 − 3·2/4 = −0.5. Then (4x + 3)(x² + 0.5) − 0.5 = 4x³ + 3x² + 2x + 1.
  CTile t = src;
  t.square();
  src.multiplyScalar(c3);
  if (std::abs(c2) > epsilonMin)
    src.addScalar(c2);
  const double b = c1 / c3;
  if (std::abs(b) > epsilonMin)
    t.addScalar(b);
  src.multiply(t);
  const double d = c0 - c2 * c1 / c3;
  if (std::abs(d) > epsilonMin)
    src.addScalar(d);
}

// ------------------------------------------------------- depth and forecast

int FunctionEvaluator::polyEvalGetMaxExponent(const std::vector<double>& coefs)
{
  // Scans from the top down, so trailing near-zero coefficients lower the degree: {1, 0, 1e-9} has
  // exponent 0.
  for (int i = static_cast<int>(coefs.size()) - 1; i >= 0; --i)
    if (std::abs(coefs[i]) > POLY_EVAL_EPS)
      return i;
  throw std::runtime_error(
      "Can't evaluate a zero polynomial (all coefficients are smaller than " +
      MathUtils::toString(POLY_EVAL_EPS, 10) +
      ") to a CTile: the result will be a clear-text zero");
}

namespace {

/// A dry context: chain indices without values, deep enough for any
/// polynomial the library evaluates.
void initDryContext(EmptyContext& dry, int depth)
{
  // depth sets how many chain levels the dry context offers.
  dry.init(HeConfigRequirement::insecure(1, depth, -1, -1));
}

} // namespace

int FunctionEvaluator::getPolyEvalMulDepth(const std::vector<double>& coefs,
                                           EvalType type)
{
  fe_checks::validateCoefficients("getPolyEvalMulDepth", coefs);
  if (type == EFFICIENT_POWERS || type == MIN_DEPTH) {
    // A constant polynomial has m = 0 and needs no level.
    const int m = polyEvalGetMaxExponent(coefs);
    if (m == 0)
      return 0;
    const int d = fe_checks::ceilLog2(m);
    // Adds a level when m is a power of two and its coefficient is not an integer. For m = 4,
    // coefficient 0.5 gives 2 + 1 = 3, while coefficient 2 gives 2.
    if (type == MIN_DEPTH)
      return d + ((MathUtils::isPowerOf2(m) && !MathUtils::isInt(coefs[m])) ? 1
                                                                            : 0);
    // Only the degrees above the largest power of two below m are checked. For m = 5, p = 4 and
    // degree 5 is checked. For m = 4, p = 2 and degrees 3 and 4 are checked.
    const int p = static_cast<int>(MathUtils::roundDownToPowerOf2(m - 1));
    for (int i = p + 1; i <= m; ++i)
      if (!MathUtils::isInt(coefs[i]))
        return d + 1;
    return d;
  }
  if (type != NUMERICAL_STABILITY)
    fe_assert(type == PATERSONSTOCKMAYER);

  // Other types are measured rather than computed: the same evaluation code runs on a valueless
  // tile at the encoder's default chain index, and the levels it consumes are the depth.
  EmptyContext dry;
  initDryContext(dry, 100);
  CTile input(dry);
  Encoder(dry).encodeEncrypt(input, std::vector<double>());
  const FunctionEvaluator dryEvaluator(dry, VERBOSITY_NONE);
  CTile result(dry);
  if (type == NUMERICAL_STABILITY) {
    result = input;
    dryEvaluator.numericalStabilityPolyEvalUnchecked(result, coefs);
  } else {
    result = dryEvaluator.patersonStockmeyerPolyEval(input, coefs);
  }
  return input.getChainIndex() - result.getChainIndex();
}

int FunctionEvaluator::getPolyEvalMulDepth(int numEncryptedCoefs,
                                           bool normalized)
{
  // The free coefficient of a normalized polynomial is counted in 64 bits:
  // one past the largest int wrapped to a negative count of depth 0.
  return fe_checks::ceilLog2(std::int64_t{numEncryptedCoefs} +
                             (normalized ? 1 : 0));
}

bool FunctionEvaluator::polyEvalNeedBs(const CTile& src,
                                       const std::vector<double>& coefs,
                                       EvalType type) const
{
  // Without automatic bootstrapping this path never bootstraps.
  if (!he.getAutomaticBootstrapping())
    return false;
  // Levels left above the lowest chain index from which the context can bootstrap.
  const int levels = src.getChainIndex() - he.getMinChainIndexForBootstrapping();
  // A negative level count compares as a huge size: never a bootstrap here.
  if (coefs.size() < static_cast<size_t>(levels))
    return false;
  // Reached only when there are no more free levels than coefficients. With 10 levels and 4
  // coefficients, the call returns false before any depth forecast.
  return levels < getPolyEvalMulDepth(coefs, type);
}

bool FunctionEvaluator::polyEvalNeedBs(const CTile& src, int numEncryptedCoefs,
                                       bool normalized) const
{
  if (!he.getAutomaticBootstrapping())
    return false;
  return src.getChainIndex() - he.getMinChainIndexForBootstrapping() <
         getPolyEvalMulDepth(numEncryptedCoefs, normalized);
}

std::vector<int> FunctionEvaluator::polyEvalGetCoefsCI(int ci,
                                                       int numEncryptedCoefs,
                                                       bool normalized,
                                                       bool ignoreFreeCoef,
                                                       int floorCi)
{
  // Fewer than two coefficients are refused before any dry run.
  if (numEncryptedCoefs < 2)
    throw std::invalid_argument(
        "polyEvalGetCoefsCI() failed: \"numEncryptedCoefs\" should be at least "
        "2, but the received value is: " +
        std::to_string(numEncryptedCoefs));
  std::vector<int> result(static_cast<size_t>(numEncryptedCoefs), 0);

  // The dry run starts the source at chain index ci and hands result to the encrypted-coefficient
  // overload of polyEvalInPlace. result is returned as that call leaves it.
  EmptyContext dry;
  initDryContext(dry, ci);
  Encoder encoder(dry);
  std::vector<CTile> coefTiles;
  for (int i = 0; i < numEncryptedCoefs; ++i) {
    CTile c(dry);
    encoder.encodeEncrypt(c, 1);
    coefTiles.push_back(std::move(c));
  }
  CTile source(dry);
  encoder.encodeEncrypt(source, 1, ci);
  const FunctionEvaluator dryEvaluator(dry, VERBOSITY_NONE);
  dryEvaluator.polyEvalInPlace(source, coefTiles, result, normalized,
                               ignoreFreeCoef);

  // An ignored free coefficient is given the index one above the source's final chain index.
  if (ignoreFreeCoef)
    result[0] = source.getChainIndex() + 1;
  // Entries at or below floorCi are raised. With ci = 10 and floorCi = 3, an entry of 2 becomes
  // max(4, 9) = 9.
  if (floorCi != -1)
    for (int& r : result)
      if (r <= floorCi)
        r = std::max(floorCi + 1, ci - 1);
  return result;
}

void FunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(
    CTile& c, int depth)
{
  // Uses the tile's own context, so this static helper needs no evaluator.
  const HeContext& context = c.getHeContext();
  if (context.getBootstrappable() &&
      c.getChainIndex() < depth + context.getMinChainIndexForBootstrapping())
    c.bootstrap();
}

// --------------------------------------------------------- coefficient helpers

int FunctionEvaluator::findPolynomialDegreesGCD(
    const std::vector<double>& coefs) const
{
  std::vector<int> degrees;
  // Each coefficient is judged by its i-th root, so a tiny high-degree term still counts: 1e-40 at
  // degree 2 gives 1e-20. The free term is never included.
  for (size_t i = 1; i < coefs.size(); ++i)
    if (std::pow(std::abs(coefs[i]), 1.0 / static_cast<double>(i)) > epsilonMin)
      degrees.push_back(static_cast<int>(i));
  if (degrees.empty())
    return 1;
  // {0, 1, 0, 1} gives degrees 1 and 3, so the GCD is 1. {1, 0, 1, 0, 1} gives 2 and 4, so it is
  // 2. The loop stops once the GCD reaches 1.
  int g = degrees[0];
  for (size_t i = 1; i < degrees.size() && g != 1; ++i)
    g = std::gcd(g, degrees[i]);
  return g;
}

void FunctionEvaluator::scalePolyInput(std::vector<double>& coefs,
                                       double x) const
{
  // Coefficient i is multiplied by x^i, turning p(y) into p(x·y): {1, 1, 1} with x = 2 becomes {1,
  // 2, 4}.
  double power = 1;
  for (double& c : coefs) {
    c *= power;
    power *= x;
  }
}

void FunctionEvaluator::scalePolyRes(std::vector<double>& coefs,
                                     double x) const
{
  // Scales the polynomial's output, turning p into x·p.
  for (double& c : coefs)
    c *= x;
}

bool FunctionEvaluator::multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(
    CTile& c, double x, bool raw) const
{
  // Returns true for x == 1 and for the scalar path. For the plaintext path it returns true only
  // when the multiplication moved the chain index.
  if (x == 1)
    return true;
  if (std::abs(x) >= epsilonMax) {
    if (raw)
      c.multiplyScalarRaw(x);
    else
      c.multiplyScalar(x);
    return true;
  }
  // Too small to encode as a scalar at the tile's scale: an encoded
  // plaintext keeps it.
  const int before = c.getChainIndex();
  // The plaintext is encoded with chain index argument -1.
  PTile plain(he);
  Encoder(he).encode(plain, x, -1);
  if (raw)
    c.multiplyPlainRaw(plain);
  else
    c.multiplyPlain(plain);
  return c.getChainIndex() != before;
}

} // namespace vantelis
