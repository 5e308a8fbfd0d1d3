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
#include "math/impl/WholeChange.h"

namespace vantelis {

void FunctionEvaluator::sigmoid3InPlace(CTile& target) const
{
  WholeChange<CTile> whole(target);
  CTile& src = whole.get();
  src.multiplyScalar(sig3Factor);
  polyEvalInPlace(src, sig3Coeffs, MIN_DEPTH);
}

void FunctionEvaluator::sigmoid7InPlace(CTile& target) const
{
  WholeChange<CTile> whole(target);
  CTile& src = whole.get();
  src.multiplyScalar(sig7Factor);
  polyEvalInPlace(src, sig7Coeffs, MIN_DEPTH);
}

void FunctionEvaluator::sigmoid9InPlace(CTile& target) const
{
  WholeChange<CTile> whole(target);
  CTile& src = whole.get();
  src.multiplyScalar(sig9Factor);
  polyEvalInPlace(src, sig9Coeffs, MIN_DEPTH);
}

void FunctionEvaluator::sigmoidInPlace(CTile& target, SigmoidType type) const
{
  WholeChange<CTile> whole(target);
  CTile& src = whole.get();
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

void FunctionEvaluator::sigmoid(CTile& target, const CTile& src,
                                SigmoidType type) const
{
  WholeChange<CTile> whole(target);
  CTile& res = whole.get();
  res = src;
  sigmoidInPlace(res, type);
}

void FunctionEvaluator::sigmoidBySignScaled(CTile& target, double scale)
{
  WholeChange<CTile> whole(target);
  CTile& x = whole.get();
  fe_checks::validateScale("sigmoidBySignScaled", scale);
  ScopedTimerSection section("sigmoidBySignScaled");
  x.multiplyScalar(1 / scale);
  signGiant(x, 3, false);
  signGiant(x, 1, false);
  signBaby(x, 3, true);
}

void FunctionEvaluator::geluBySigmoid(CTile& target, double scale)
{
  WholeChange<CTile> whole(target);
  CTile& x = whole.get();
  fe_checks::validateScale("geluBySigmoid", scale);
  ScopedTimerSection section("geluBySigmoid");
  const CTile input = x;
  sigmoidBySignScaled(x, scale / GELU_FROM_SIGMOID_SCALE);
  x.multiply(input);
}

void FunctionEvaluator::reluBySign15(CTile& target, double maxAbsVal)
{
  WholeChange<CTile> whole(target);
  CTile& x = whole.get();
  fe_checks::validateMaxAbsVal("reluBySign15", maxAbsVal);
  ScopedTimerSection section("reluBySign15");
  const CTile input = x;
  x.multiplyScalar(1 / maxAbsVal);
  evalProductOfPolyDeg4Or3(x, sign15Apolys);
  evalProductOfPolyDeg4Or3(x, sign15Bpolys);
  x.addScalar(0.5);
  x.multiply(input);
}

void FunctionEvaluator::evalProductOfPolyDeg4Or3(
    CTile& target, const std::vector<std::vector<double>>& polys)
{
  WholeChange<CTile> whole(target);
  CTile& x = whole.get();
  ScopedTimerSection section("FunctionEvaluator::evalProductOfPolyDeg4Or3");
  // Every factor is checked before any work, so a refused list leaves x as
  // it was.
  if (polys.empty())
    throw std::invalid_argument(
        "evalProductOfPolyDeg4Or3 needs at least one polynomial.");
  for (const std::vector<double>& p : polys) {
    const bool sizeFits = p.size() == 4 || (p.size() == 5 && p[4] == 1);
    if (!sizeFits || !(std::abs(p[3]) > epsilonMin))
      throw std::runtime_error(
          "Expecting polynomial of degree 3 or a polynomial of degree 4 with a "
          "non-zero coefficient for x^3 and a coefficient of 1 for x^4.");
  }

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
  CIBasedReducer reducer(result, &CTile::multiply);
  CTile s = x;
  s.square();
  CTile q = s;
  if (plain) {
    q.square();
  } else {
    q.squareRaw();
    q.relinearize();
  }

  for (const std::vector<double>& p : polys) {
    const double c0 = p[0], c1 = p[1], c2 = p[2], c3 = p[3];
    CTile t = x;
    t.multiplyScalar(c3);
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
    if (!plain)
      t.rescale();
    reducer.push(t);
  }
  reducer.flush();
  x = std::move(result);
}

} // namespace vantelis
