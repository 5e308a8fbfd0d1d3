// Evaluation of polynomials as sums of monomials, with the powers of the
// input built from products of smaller powers.
#include "math/FunctionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/DecimalText.h"
#include "math/CTileReducer.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorAssert.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

std::vector<CTile> emptyTiles(const HeContext& he, size_t count)
{
  std::vector<CTile> tiles;
  tiles.reserve(count);
  for (size_t i = 0; i < count; ++i)
    tiles.emplace_back(he);
  return tiles;
}

/// The exponent of the largest power of two strictly below exp.
int lowerPowerOf2(int exp)
{
  return static_cast<int>(MathUtils::roundDownToPowerOf2(exp - 1));
}

/// Whether a coefficient is applied by the integer scalar product, which
/// consumes no level and keeps the tile's scale.
bool isIntegral(double c) { return MathUtils::isInt64(c); }

/// The chain index at which the numerically stable monomial coef * y^degree
/// of a tile y at srcCi makes its last, unrescaled product: the factor r of
/// (r y)^degree costs a level unless it is whole, and y^degree takes
/// ceil(log2 degree) - 1 products before the last one.
int chainIndexOfLastProduct(int srcCi, double coef, int degree)
{
  if (degree == 1)
    return srcCi;
  const double r = std::pow(std::abs(coef), 1.0 / degree);
  const int scalarCost =
      (r >= FunctionEvaluator::epsilonMax && isIntegral(r)) ? 0 : 1;
  return srcCi - scalarCost - (fe_checks::ceilLog2(degree) - 1);
}

} // namespace

CTile FunctionEvaluator::computeMonomial(int exp, std::vector<CTile>& powersStore,
                                         double coef) const
{
  fe_assert(exp > 0 && exp < (int32_t)powersStore.size());
  if (exp == 1) {
    fe_assert(!powersStore[1].isEmpty());
    CTile res = powersStore[1];
    if (coef != 1)
      res.multiplyScalar(coef);
    return res;
  }
  if (!powersStore[exp].isEmpty() && coef == 1)
    return powersStore[exp];

  const int p = lowerPowerOf2(exp);
  const int q = exp - p;
  if (p == q) {
    if (powersStore[exp].isEmpty()) {
      CTile half = computeMonomial(exp / 2, powersStore, 1);
      half.square();
      powersStore[exp] = std::move(half);
    }
    CTile res = powersStore[exp];
    if (coef != 1)
      res.multiplyScalar(coef);
    return res;
  }

  CTile res = computeMonomial(p, powersStore, 1);
  // The lower factor has a level to spare exactly when p/2 >= q: the
  // coefficient is applied there instead of deeper in the recursion.
  CTile lower(he);
  if (p / 2 >= q) {
    lower = computeMonomial(q, powersStore, 1);
    if (coef != 1)
      lower.multiplyScalar(coef);
  } else {
    lower = computeMonomial(q, powersStore, coef);
  }
  res.multiply(lower);
  if (coef == 1)
    powersStore[exp] = res;
  return res;
}

CTile FunctionEvaluator::computeMonomial(int exp, std::vector<CTile>& powersStore,
                                         const CTile& coef, int& coefCi) const
{
  fe_assert(exp > 0 && exp < (int32_t)powersStore.size());
  if (exp == 1) {
    fe_assert(!powersStore[1].isEmpty());
    CTile res = powersStore[1];
    coefCi = res.getChainIndex();
    res.multiply(coef);
    return res;
  }
  const int p = lowerPowerOf2(exp);
  const int q = exp - p;
  if (p == q) {
    CTile res = computeMonomial(exp, powersStore, 1.0);
    coefCi = res.getChainIndex();
    res.multiply(coef);
    return res;
  }
  CTile res = computeMonomial(p, powersStore, 1.0);
  CTile lower(he);
  if (p / 2 >= q) {
    lower = computeMonomial(q, powersStore, 1.0);
    coefCi = lower.getChainIndex();
    lower.multiply(coef);
  } else {
    lower = computeMonomial(q, powersStore, coef, coefCi);
  }
  res.multiply(lower);
  return res;
}

void FunctionEvaluator::minDepthPolyEvalInPlace(
    CTile& src, const std::vector<double>& coefs) const
{
  requirePolyEvaluable("minDepthPolyEvalInPlace", src, coefs, MIN_DEPTH);
  const int m = polyEvalGetMaxExponent(coefs);
  if (m == 0) {
    encryptConstant(src, coefs[0], src.getChainIndex());
    return;
  }
  std::vector<CTile> powersStore = emptyTiles(he, static_cast<size_t>(m) + 1);
  powersStore[1] = src;
  // The highest monomial first: the sums are then matched to its (lowest)
  // chain index.
  CTile res = computeMonomial(m, powersStore, coefs[m]);
  if (std::abs(coefs[0]) > POLY_EVAL_EPS)
    res.addScalar(coefs[0]);
  for (int i = 1; i < m; ++i)
    if (std::abs(coefs[i]) > POLY_EVAL_EPS)
      res.add(computeMonomial(i, powersStore, coefs[i]));
  src = std::move(res);
}

void FunctionEvaluator::polyEvalPowerDeps(int deg, std::vector<int>& deps)
{
  for (;;) {
    deps[deg] = 1;
    if (deg <= 1)
      return;
    const int p = lowerPowerOf2(deg);
    if (deps[p] == 0)
      polyEvalPowerDeps(p, deps);
    deg -= p;
    if (deps[deg] == 1)
      return;
  }
}

void FunctionEvaluator::efficientPowersPolyEvalInPlace(
    CTile& src, const std::vector<double>& coefs) const
{
  requirePolyEvaluable("efficientPowersPolyEvalInPlace", src, coefs,
                       EFFICIENT_POWERS);
  const int m = polyEvalGetMaxExponent(coefs);
  if (m == 0) {
    encryptConstant(src, coefs[0], src.getChainIndex());
    return;
  }
  std::vector<int> deps(static_cast<size_t>(m) + 1, 0);
  for (int i = 1; i <= m; ++i)
    if (std::abs(coefs[i]) > POLY_EVAL_EPS && deps[i] == 0)
      polyEvalPowerDeps(i, deps);

  std::vector<std::shared_ptr<CTile>> powers(static_cast<size_t>(m) + 1);
  powers[1] = std::make_shared<CTile>(src);
  for (int i = 2; i <= m; ++i) {
    if (!deps[i])
      continue;
    const int p = lowerPowerOf2(i);
    powers[i] = std::make_shared<CTile>(*powers[p]);
    powers[i]->multiply(*powers[i - p]);
  }

  CTile res = *powers[m];
  if (coefs[m] != 1)
    res.multiplyScalar(coefs[m]);
  if (std::abs(coefs[0]) > POLY_EVAL_EPS)
    res.addScalar(coefs[0]);
  for (int i = 1; i < m; ++i) {
    if (!(std::abs(coefs[i]) > POLY_EVAL_EPS))
      continue;
    if (coefs[i] != 1)
      powers[i]->multiplyScalar(coefs[i]);
    res.add(*powers[i]);
  }
  src = std::move(res);
}

void FunctionEvaluator::powInPlace(CTile& c, int degree,
                                   bool nonLinearizedMonomials,
                                   bool nonScaledMonomials, int ci) const
{
  if (degree < 0)
    throw std::runtime_error("degree must be >= 0");
  if (degree >= 2) {
    fe_checks::Needs needs;
    // Every square on the way is relinearised; a single raw product left
    // unscaled is not.
    needs.products = degree >= 3 || !nonScaledMonomials;
    // A last product left unscaled costs no level.
    needs.depth = fe_checks::ceilLog2(degree) - (nonScaledMonomials ? 1 : 0);
    needs.refresh = fe_checks::Refresh::AUTOMATIC;
    fe_checks::requireEvaluable("powInPlace", he, c, needs);
  }
  if (degree == 1)
    return;
  if (degree == 0) {
    encryptConstant(c, 1, c.getChainIndex());
    return;
  }
  const bool raw = nonLinearizedMonomials || nonScaledMonomials;

  // Right to left over the bits of degree; the product that completes the
  // power is left for last, since only it may stay unscaled.
  CTile t(he);
  bool haveT = false;
  bool finalIsSquare = false;
  int d = degree;
  for (;;) {
    if (d & 1) {
      if (haveT)
        t.multiply(c);
      else
        t = c;
      haveT = true;
    }
    d >>= 1;
    if (d == 1 && !haveT) {
      finalIsSquare = true;
      break;
    }
    c.square();
    if (d == 1)
      break;
  }

  if (nonScaledMonomials && ci != 0)
    c.setChainIndex(ci);
  if (raw) {
    if (finalIsSquare)
      c.squareRaw();
    else
      c.multiplyRaw(t);
    if (!nonScaledMonomials) {
      c.rescale();
      c.relinearize();
    }
  } else if (finalIsSquare) {
    c.square();
  } else {
    c.multiply(t);
  }
}

void FunctionEvaluator::pow(CTile& res, const CTile& src, int degree) const
{
  res = src;
  powInPlace(res, degree, false, false, 0);
}

bool FunctionEvaluator::numericallyStableComputeMonomial(
    CTile& res, double coef, const CTile& src, int degree,
    bool nonLinearized, bool nonScaled, int ci) const
{
  res = src;
  double r = std::pow(std::abs(coef), 1.0 / degree);
  if (r < epsilonMin)
    throw std::runtime_error("expRootOfCoef: " + sixDecimals(r) +
                             " smaller than epsilon: " + sixDecimals(epsilonMin));
  if (coef < 0 && degree % 2 == 1)
    r = -r;
  if (degree == 1) {
    if (ci != 0 && nonScaled)
      res.setChainIndex(ci);
    // An unscaled monomial is summed with products that still carry the
    // square of the scale: a factor of 1 must raise the scale as well, or
    // the single rescale of the sum would leave this term without one.
    if (nonScaled && r == 1) {
      res.multiplyScalarRaw(1.0);
      return true;
    }
    return multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(res, r, nonScaled);
  }
  if (!multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(res, r, false))
    return false;
  powInPlace(res, degree, nonLinearized, nonScaled, ci);
  if (coef < 0 && degree % 2 == 0)
    res.negate();
  return true;
}

void FunctionEvaluator::numericalStabilityPolyEvalInPlace(
    CTile& src, const std::vector<double>& coefs) const
{
  // Its depth is measured on a dry context, where the evaluation costs no
  // arithmetic.
  requirePolyEvaluable("numericalStabilityPolyEvalInPlace", src, coefs,
                       NUMERICAL_STABILITY);
  numericalStabilityPolyEvalUnchecked(src, coefs);
}

void FunctionEvaluator::numericalStabilityPolyEvalUnchecked(
    CTile& src, const std::vector<double>& coefs) const
{
  const bool nonScaled = !polyEvalNeedBs(src, coefs, NUMERICAL_STABILITY);

  PolyRootsSaver saved({1}, {});
  if (findSavedPolynomial(saved, coefs)) {
    polyEvalByRootsInPlace(src, saved.getRoots(), coefs.back(), -1);
    return;
  }

  const auto negligible = [&](int i) {
    return !(std::pow(std::abs(coefs[i]), 1.0 / i) > epsilonMin);
  };

  CTile acc(he);
  SimpleCTileReducer reducer(acc, &CTile::add);
  const int n = static_cast<int>(coefs.size()) - 1;
  const int g = findPolynomialDegreesGCD(coefs);
  if (g > 1)
    powInPlace(src, g, false, false, 0);

  int ci = 0;
  int top = 1;
  for (int i = n; i >= 2; --i) {
    if (negligible(i))
      continue;
    if (polyEvalNeedBs(src, i / g, false))
      src.bootstrap();
    // The monomials are summed unrescaled, so all must make their last
    // product at one chain index: the lowest any of them reaches. A lower
    // monomial can be the deepest when its coefficient costs a level that
    // the highest one's does not.
    int target = 0;
    if (nonScaled) {
      target = chainIndexOfLastProduct(src.getChainIndex(), coefs[i], i / g);
      for (int j = 2; j < i; ++j)
        if (!negligible(j))
          target = std::min(target, chainIndexOfLastProduct(src.getChainIndex(),
                                                            coefs[j], j / g));
    }
    CTile t(he);
    if (numericallyStableComputeMonomial(t, coefs[i], src, i / g, true,
                                         nonScaled, target)) {
      if (nonScaled)
        ci = t.getChainIndex();
      reducer.push(t);
      top = i;
      break;
    }
  }

  CTile lin(he);
  bool linFormed = false;
  const bool linIntegral = coefs.size() >= 2 && isIntegral(coefs[1]);
  // A whole linear coefficient joins the sum after its single rescale, so it
  // is applied by the integer product, which keeps the tile's scale; the
  // sum then brings it down to the common chain index.
  if (coefs.size() >= 2 && std::abs(coefs[1]) > epsilonMin)
    linFormed = numericallyStableComputeMonomial(
        lin, coefs[1], src, 1, false, nonScaled && !linIntegral, ci);

  for (int j = 2; j < top; ++j) {
    if (negligible(j))
      continue;
    CTile t(he);
    if (numericallyStableComputeMonomial(t, coefs[j], src, j / g, true,
                                         nonScaled, ci))
      reducer.push(t);
  }

  if (reducer.getCount() > 0)
    acc.relinearize();
  if (!linIntegral) {
    if (linFormed)
      reducer.push(lin);
    if (nonScaled && reducer.getCount() > 0)
      acc.rescale();
  } else {
    if (nonScaled && reducer.getCount() > 0)
      acc.rescale();
    if (linFormed) {
      if (reducer.getCount() > 0)
        acc.add(lin);
      else
        acc = lin;
    }
  }

  if (acc.isEmpty())
    Encoder(he).encodeEncrypt(acc, coefs[0], src.getChainIndex());
  else
    acc.addScalar(coefs[0]);
  src = std::move(acc);
}

void FunctionEvaluator::polyEvalInPlace(
    CTile& src, const std::vector<CTile>& coefs,
    std::vector<int>& requiredCIForCoefs, bool normalized,
    bool ignoreFreeCoef) const
{
  ScopedTimerSection section("polyEvalInPlace (ctxt coefs)");
  if (coefs.empty())
    throw std::invalid_argument(
        "polyEvalInPlace failed: the list of encrypted coefficients is empty.");
  const int n = static_cast<int>(coefs.size());
  for (const CTile& coef : coefs)
    fe_checks::requireContext("polyEvalInPlace", he, coef);
  fe_checks::Needs needs;
  needs.products = n >= 2 || normalized;
  needs.depth = needs.products ? getPolyEvalMulDepth(n, normalized) : 0;
  needs.refresh = fe_checks::Refresh::AUTOMATIC;
  fe_checks::requireEvaluable("polyEvalInPlace", he, src, needs);
  requiredCIForCoefs.resize(static_cast<size_t>(n), src.getChainIndex());
  if (polyEvalNeedBs(src, n, normalized))
    src.bootstrap();
  // With normalized, a single coefficient still means x + c0: only the
  // plain constant is the coefficient itself.
  if (n == 1 && !normalized) {
    fe_assert(!ignoreFreeCoef);
    requiredCIForCoefs[0] = src.getChainIndex();
    src = coefs[0];
    return;
  }
  std::vector<CTile> powersStore = emptyTiles(he, static_cast<size_t>(n) + 2);
  powersStore[1] = src;
  CTile res(he);
  if (normalized)
    res = computeMonomial(n, powersStore, 1.0);
  else
    res = computeMonomial(n - 1, powersStore, coefs[n - 1],
                          requiredCIForCoefs[n - 1]);
  if (!ignoreFreeCoef) {
    requiredCIForCoefs[0] = res.getChainIndex();
    res.add(coefs[0]);
  }
  for (int i = normalized ? n - 1 : n - 2; i >= 1; --i)
    res.add(computeMonomial(i, powersStore, coefs[i], requiredCIForCoefs[i]));
  src = std::move(res);
}

void FunctionEvaluator::polyEvalInPlace(CTile& src,
                                        const std::vector<CTile>& coefs,
                                        bool normalized,
                                        bool ignoreFreeCoef) const
{
  std::vector<int> discarded;
  polyEvalInPlace(src, coefs, discarded, normalized, ignoreFreeCoef);
}

} // namespace vantelis
