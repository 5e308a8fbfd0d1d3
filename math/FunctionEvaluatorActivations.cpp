// Sigmoid, GELU and ReLU approximations.
#include "math/FunctionEvaluator.h"

#include <cmath>
#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "math/CIBasedReducer.h"
#include "math/impl/FunctionEvaluatorAssert.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

/// A polynomial of MIN_DEPTH evaluated after its input is scaled.
fe_checks::Needs scaledPolyNeeds(const std::vector<double>& coefs)
{
  // polyEvalNeeds refuses coefficients that cannot be evaluated, so the sigmoid entry points
  // reject bad tables before any work.
  fe_checks::Needs needs =
      FunctionEvaluator::polyEvalNeeds(coefs, MIN_DEPTH);
  // This extra level pays for the multiplyScalar by the sigmoid factor that runs before the
  // polynomial.
  needs.depth += 1;
  return needs;
}

/// The levels of evalProductOfPolyDeg4Or3: two for each factor, then the
/// tree of their product.
int productOfPolysDepth(const std::vector<std::vector<double>>& polys)
{
  // For example, five factors give ceilLog2(5) = 3, so 2 + 3 = 5 levels.
  return 2 + fe_checks::ceilLog2(static_cast<std::int64_t>(polys.size()));
}

/// The sign's polynomials g3, g1 and f3 after the input is scaled, the
/// first stages of both the sigmoid and the GELU.
fe_checks::Needs sigmoidBySignNeeds()
{
  fe_checks::Needs needs;
  needs.products = true;
  // One level covers the scaling by 1/scale; the rest covers the three sign stages of
  // sigmoidBySignScaled, in the order they are called.
  needs.depth = 1 + 3 + 2 + 3;
  needs.refresh = fe_checks::Refresh::AHEAD;
  return needs;
}

} // namespace

// The input is scaled by sig3Factor before the fixed coefficients are applied. The checks run
// first, so a refused call leaves src as it was.
void FunctionEvaluator::sigmoid3InPlace(CTile& src) const
{
  fe_checks::requireEvaluable("sigmoid3InPlace", he, src,
                              scaledPolyNeeds(sig3Coeffs));
  src.multiplyScalar(sig3Factor);
  polyEvalInPlace(src, sig3Coeffs, MIN_DEPTH);
}

void FunctionEvaluator::sigmoid7InPlace(CTile& src) const
{
  fe_checks::requireEvaluable("sigmoid7InPlace", he, src,
                              scaledPolyNeeds(sig7Coeffs));
  src.multiplyScalar(sig7Factor);
  polyEvalInPlace(src, sig7Coeffs, MIN_DEPTH);
}

void FunctionEvaluator::sigmoid9InPlace(CTile& src) const
{
  fe_checks::requireEvaluable("sigmoid9InPlace", he, src,
                              scaledPolyNeeds(sig9Coeffs));
  src.multiplyScalar(sig9Factor);
  polyEvalInPlace(src, sig9Coeffs, MIN_DEPTH);
}

void FunctionEvaluator::sigmoidInPlace(CTile& src, SigmoidType type) const
{
  // This switch has no default case, so a value outside the enum falls through to fe_assert.
  switch (type) {
  case SIGMOID_DEGREE_3_POLYNOMIAL:
    sigmoid3InPlace(src);
    return;
  case SIGMOID_DEGREE_7_POLYNOMIAL:
    sigmoid7InPlace(src);
    return;
  case SIGMOID_DEGREE_9_POLYNOMIAL:
    sigmoid9InPlace(src);
    return;
  }
  fe_assert(false);
}

void FunctionEvaluator::sigmoid(CTile& res, const CTile& src,
                                SigmoidType type) const
{
  // The copy is made first, so src is never touched.
  res = src;
  sigmoidInPlace(res, type);
}

void FunctionEvaluator::sigmoidBySignScaled(CTile& x, double scale)
{
  // Both checks run before the division by scale, so a refused call leaves x unchanged.
  fe_checks::validateScale("sigmoidBySignScaled", scale);
  fe_checks::requireEvaluable("sigmoidBySignScaled", he, x,
                              sigmoidBySignNeeds());
  ScopedTimerSection section("sigmoidBySignScaled");
  x.multiplyScalar(1 / scale);
  signGiant(x, 3, false);
  signGiant(x, 1, false);
  signBaby(x, 3, true);
}

void FunctionEvaluator::geluBySigmoid(CTile& x, double scale)
{
  fe_checks::validateScale("geluBySigmoid", scale);
  // This also checks the derived scale that is passed on, so that every refusal happens before the
  // copy and the work.
  fe_checks::validateScale("geluBySigmoid", scale / GELU_FROM_SIGMOID_SCALE);
  fe_checks::Needs needs = sigmoidBySignNeeds();
  // The extra level is for the final multiply by the saved input.
  needs.depth += 1;
  fe_checks::requireEvaluable("geluBySigmoid", he, x, needs);
  ScopedTimerSection section("geluBySigmoid");
  // The original x is kept, because the result is x times the approximate sigmoid of x *
  // GELU_FROM_SIGMOID_SCALE / scale.
  const CTile input = x;
  sigmoidBySignScaled(x, scale / GELU_FROM_SIGMOID_SCALE);
  x.multiply(input);
}

void FunctionEvaluator::reluBySign15(CTile& x, double maxAbsVal)
{
  fe_checks::validateMaxAbsVal("reluBySign15", maxAbsVal);
  fe_checks::Needs needs;
  needs.products = true;
  // The count is one level for the scaling by 1/maxAbsVal, then both products, then one level for
  // the final multiply by the input.
  needs.depth = 1 + productOfPolysDepth(sign15Apolys) +
                productOfPolysDepth(sign15Bpolys) + 1;
  needs.refresh = fe_checks::Refresh::AHEAD;
  fe_checks::requireEvaluable("reluBySign15", he, x, needs);
  ScopedTimerSection section("reluBySign15");
  const CTile input = x;
  x.multiplyScalar(1 / maxAbsVal);
  evalProductOfPolyDeg4Or3(x, sign15Apolys);
  evalProductOfPolyDeg4Or3(x, sign15Bpolys);
  // The result is the input times (product of both factor lists + 0.5).
  x.addScalar(0.5);
  x.multiply(input);
}

void FunctionEvaluator::evalProductOfPolyDeg4Or3(
    CTile& x, const std::vector<std::vector<double>>& polys)
{
  ScopedTimerSection section("FunctionEvaluator::evalProductOfPolyDeg4Or3");
  if (polys.empty())
    throw std::invalid_argument(
        "evalProductOfPolyDeg4Or3 needs at least one polynomial.");
  for (const std::vector<double>& p : polys) {
    // A degree-4 factor must be monic, and c3 must be nonzero because b divides by it. The negated
    // comparison also refuses a NaN c3.
    const bool sizeFits = p.size() == 4 || (p.size() == 5 && p[4] == 1);
    if (!sizeFits || !(std::abs(p[3]) > epsilonMin))
      throw std::runtime_error(
          "Expecting polynomial of degree 3 or a polynomial of degree 4 with a "
          "non-zero coefficient for x^3 and a coefficient of 1 for x^4.");
  }
  fe_checks::Needs needs;
  needs.products = true;
  needs.depth = productOfPolysDepth(polys);
  needs.refresh = fe_checks::Refresh::AHEAD;
  fe_checks::requireEvaluable("evalProductOfPolyDeg4Or3", x.getHeContext(), x,
                              needs);

  // On plain arithmetic, multiply is used directly. Otherwise the product is taken raw and
  // relinearized, and its rescale is deferred until after the scalar additions.
  const bool plain = x.getHeContext().getTraits().arithmeticRequiresDefaultScale();
  const auto product = [plain](CTile& a, const CTile& b) {
    if (plain) {
      a.multiply(b);
    } else {
      a.multiplyRaw(b);
      a.relinearize();
    }
  };

  bootstrapAheadOfUncomposedComputationOfGivenDepth(x, 4);
  CTile result = x;
  // Each factor is pushed to the reducer, which combines them with CTile::multiply into result.
  // flush must run before result is read.
  CIBasedReducer reducer(result, &CTile::multiply);
  CTile s = x;
  // s = x^2 and q = x^4 are computed once and shared by every factor.
  s.square();
  CTile q = s;
  if (plain) {
    q.square();
  } else {
    q.squareRaw();
    q.relinearize();
  }

  for (const std::vector<double>& p : polys) {
    // Each cubic is evaluated as (c3 x + c2)(x^2 + b) + h with b = c1/c3 and h = c0 - b c2. For
    // example, {1,2,3,4} gives b = 0.5 and h = -0.5, and (4x+3)(x^2+0.5) - 0.5 = 4x^3+3x^2+2x+1.
    const double c0 = p[0], c1 = p[1], c2 = p[2], c3 = p[3];
    CTile t = x;
    t.multiplyScalar(c3);
    // Additions of constants no larger than epsilonMin are skipped; a NaN is still added.
    if (!(std::abs(c2) <= epsilonMin))
      t.addScalar(c2);
    CTile u = s;
    const double b = c1 / c3;
    if (!(std::abs(b) <= epsilonMin))
      u.addScalar(b);
    product(t, u);
    const double h = c0 - b * c2;
    if (!(std::abs(h) <= epsilonMin))
      t.addScalar(h);
    if (p.size() == 5)
      t.add(q);
    // There is a single rescale after the raw product and all additions.
    if (!plain)
      t.rescale();
    reducer.push(t);
  }
  reducer.flush();
  x = std::move(result);
}

} // namespace vantelis
