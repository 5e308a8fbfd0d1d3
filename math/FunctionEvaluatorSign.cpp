// Sign, comparison and absolute value by compositions of odd polynomials.
#include "math/FunctionEvaluator.h"

#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

/// The g3 and f3 polynomials in the product form
/// lead * x * (s - a) * ((s - b) * s + c), s = x^2.
struct Degree7Sign
{
  double lead;
  double a;
  double b;
  double c;
};

const Degree7Sign G3 = {-12.55859375, 1.1309851054301223, 0.8607722818171561,
                        0.3155151399266237};
const Degree7Sign F3 = {-0.3125, 2.525847987286031, 1.6741520127139695,
                        2.7713465082755633};

// Evaluates lead * x * (s - a) * ((s - b) * s + c) with s = x^2, an odd polynomial of degree 1 + 2
// + 4 = 7, after bootstrapping ahead for a depth of three. The square is taken from src before src
// is scaled, so s stays x^2 and not (lead x)^2. With zeroOne the result is (p + 1) / 2: where p(x)
// = 1, the halved lead makes the product 0.5 and the final addition brings it to 1, and where p(x)
// = -1 it gives 0.
void evalDegree7Sign(CTile& src, const Degree7Sign& poly, bool zeroOne)
{
  FunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 3);
  CTile s = src;
  s.square();
  // The 0/1 form (p + 1) / 2 is folded into the leading factor and a final
  // addition, so it costs no level.
  src.multiplyScalar(zeroOne ? poly.lead / 2 : poly.lead);
  CTile t2 = s;
  t2.addScalar(-poly.a);
  CTile t3 = s;
  t3.addScalar(-poly.b);
  t3.multiply(s);
  t3.addScalar(poly.c);
  src.multiply(t2);
  src.multiply(t3);
  if (zeroOne)
    src.addScalar(0.5);
}

/// Refreshes a tile between repetitions of the repeated sign when the
/// context bootstraps by itself and too few levels remain for one.
void refreshForRepetition(CTile& src)
{
  // Bootstraps only when the context bootstraps automatically and at most two levels stand above
  // the bootstrapping minimum: with a minimum of 3, chain index 5 bootstraps and 6 does not. It
  // then clears the imaginary part before the next polynomial runs.
  const HeContext& he = src.getHeContext();
  if (he.getAutomaticBootstrapping() &&
      he.getMinChainIndexForBootstrapping() + 2 >= src.getChainIndex()) {
    src.bootstrap();
    src.nullifyImaginaryPart();
  }
}

/// The sign's needs: its products, and its levels, which bootstrapping
/// ahead of each polynomial refreshes where the context can.
fe_checks::Needs signNeeds(int gRep, int fRep, double maxAbsVal)
{
  return fe_checks::productNeeds(fe_checks::tileSignDepth(gRep, fRep, maxAbsVal),
                                 fe_checks::Refresh::AHEAD);
}

fe_checks::Needs remezNeeds(int depth)
{
  // The Remez pieces state their product depth directly and are refreshed ahead like the sign.
  return fe_checks::productNeeds(depth, fe_checks::Refresh::AHEAD);
}

void scaleInput(CTile& src, double maxAbsVal)
{
  // Maps inputs in [-maxAbsVal, maxAbsVal] onto [-1, 1], the range the sign polynomials work on;
  // maxAbsVal 4 multiplies by 0.25. At exactly 1 no scalar product is made, which is why the
  // composite Remez sign counts one level less in that case.
  const double d = 1 / maxAbsVal;
  if (d != 1)
    src.multiplyScalar(d);
}

/// P = (q + k1) q + (q + k2)(k3 s) + k4, the quartic factors of p3.
CTile remezQuarticFactor(const CTile& s, const CTile& q, double k1, double k2,
                         double k3, double k4)
{
  // With q = s^2 this expands to s^4 + k3 s^3 + k1 s^2 + k2 k3 s + k4, a quartic in s and so of
  // degree 8 in x, built with two ciphertext products.
  CTile p = q;
  p.addScalar(k1);
  p.multiply(q);
  CTile r = q;
  r.addScalar(k2);
  CTile scaled = s;
  scaled.multiplyScalar(k3);
  r.multiply(scaled);
  p.add(r);
  p.addScalar(k4);
  return p;
}

/// k1 s + q + k2, the quartic factors of p2.
CTile remezQuadraticInS(const CTile& s, const CTile& q, double k1, double k2)
{
  // Equals s^2 + k1 s + k2 with no ciphertext product, because q already holds s^2.
  CTile p = s;
  p.multiplyScalar(k1);
  p.add(q);
  p.addScalar(k2);
  return p;
}

} // namespace

void FunctionEvaluator::signInPlace(CTile& src, int gRep, int fRep,
                                    double maxAbsVal, bool zeroOne) const
{
  fe_checks::validateSignRepetitions("FunctionEvaluator::signInPlace", gRep, fRep);
  fe_checks::validateMaxAbsVal("FunctionEvaluator::signInPlace", maxAbsVal);
  fe_checks::requireEvaluable("FunctionEvaluator::signInPlace", he, src,
                              signNeeds(gRep, fRep, maxAbsVal));
  scaleInput(src, maxAbsVal);
  // All giant steps run before the baby steps. Only the very last polynomial takes the 0/1 form,
  // so each earlier one passes on output in the ±1 range: with gRep 2 and fRep 0 the second g3
  // takes it, and with fRep 1 only the f3 does.
  for (int i = 0; i < gRep; ++i) {
    refreshForRepetition(src);
    signGiant(src, 3, zeroOne && fRep == 0 && i == gRep - 1);
  }
  for (int i = 0; i < fRep; ++i) {
    refreshForRepetition(src);
    signBaby(src, 3, zeroOne && i == fRep - 1);
  }
}

CTile FunctionEvaluator::sign(const CTile& src, int gRep, int fRep,
                              double maxAbsVal, bool zeroOne) const
{
  CTile res = src;
  signInPlace(res, gRep, fRep, maxAbsVal, zeroOne);
  return res;
}

void FunctionEvaluator::compareInPlace(CTile& src, const Tile& other,
                                       int gRep, int fRep,
                                       double maxAbsVal) const
{
  fe_checks::validateSignRepetitions("FunctionEvaluator::signInPlace", gRep, fRep);
  fe_checks::validateMaxAbsVal("FunctionEvaluator::compareInPlace", maxAbsVal);
  Tile::requireContext(he.getContextId(), other);
  fe_checks::requireEvaluable("FunctionEvaluator::compareInPlace", he, src,
                              signNeeds(gRep, fRep, maxAbsVal));
  // The difference takes the lower chain index of the two, and the sign
  // runs from there.
  if (other.isEncrypted())
    fe_checks::requireLevels("FunctionEvaluator::compareInPlace", he,
                             other.getChainIndex(),
                             signNeeds(gRep, fRep, maxAbsVal));
  // The 0/1 sign of the difference is about 1 where src exceeds other and about 0 where it is
  // smaller, so maxAbsVal must bound the difference, not the operands.
  src.subTile(other);
  signInPlace(src, gRep, fRep, maxAbsVal, true);
}

CTile FunctionEvaluator::compare(const CTile& src, const Tile& other, int gRep,
                                 int fRep, double maxAbsVal) const
{
  CTile res = src;
  compareInPlace(res, other, gRep, fRep, maxAbsVal);
  return res;
}

CTile FunctionEvaluator::abs(const CTile& src, int gRep, int fRep,
                             double maxAbsVal)
{
  // Uses the ±1 form and multiplies it by x, so x * sign(x) approximates |x| within the sign's
  // error.
  CTile res = sign(src, gRep, fRep, maxAbsVal, false);
  res.multiply(src);
  return res;
}

void FunctionEvaluator::signGiant(CTile& src, int index, bool zeroOne) const
{
  if (index != 1 && index != 3)
    throw std::runtime_error("Giant step functions for sign (g1, g2, ...) "
                             "supported only for index 1 or 3 (i.e. g1 or g3)");
  // g1 is a cubic of two levels, g3 a polynomial of degree 7 in three.
  fe_checks::Needs needs = signNeeds(1, 0, 1);
  if (index == 1)
    needs.depth = 2;
  fe_checks::requireEvaluable("FunctionEvaluator::signGiant", he, src, needs);
  if (index == 3) {
    evalDegree7Sign(src, G3, zeroOne);
  } else if (index == 1) {
    // Each coefficient of the 0/1 vector is half of the ±1 one, with 0.5 added in the first entry,
    // so the 0/1 vector evaluates (p + 1) / 2 directly.
    deg3PolyEvalInPlace(src, zeroOne ? std::vector<double>{0.5, 1.0380859375, 0,
                                                           -0.66357421875}
                                     : std::vector<double>{0, 2.076171875, 0,
                                                           -1.3271484375});
  } else {
    throw std::runtime_error("Giant step functions for sign (g1, g2, ...) "
                             "supported only for index 1 or 3 (i.e. g1 or g3)");
  }
}

void FunctionEvaluator::signBaby(CTile& src, int index, bool zeroOne) const
{
  if (index != 3)
    throw std::runtime_error("baby step functions for sign (f1, f2, ...) "
                             "supported only for index 3 (i.e. f3)");
  fe_checks::requireEvaluable("FunctionEvaluator::signBaby", he, src,
                              signNeeds(0, 1, 1));
  evalDegree7Sign(src, F3, zeroOne);
}

void FunctionEvaluator::compositeRemezDepth12Poly1(CTile& src)
{
  // Same product form as g3 and f3 with its own constants: degree 7 in three levels.
  fe_checks::requireEvaluable("FunctionEvaluator::compositeRemezDepth12Poly1",
                              src.getHeContext(), src, remezNeeds(3));
  bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 3);
  CTile s = src;
  s.square();
  // t is copied from s before s is shifted by its root; reversing these steps would feed the
  // shifted value into t.
  CTile t = s;
  t.addScalar(-0.81359646924872);
  t.multiply(s);
  t.addScalar(0.1671002894451792);
  s.addScalar(-1.001733934208482);
  src.multiplyScalar(-69.0142908232934);
  src.multiply(s);
  src.multiply(t);
}

void FunctionEvaluator::compositeRemezDepth12Poly2(CTile& src)
{
  // Degree 15 in four levels: x times one linear factor in s and three quadratics in s (1 + 2 + 3
  // * 4).
  fe_checks::requireEvaluable("FunctionEvaluator::compositeRemezDepth12Poly2",
                              src.getHeContext(), src, remezNeeds(4));
  bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 4);
  CTile s = src;
  s.square();
  CTile q = s;
  q.square();
  CTile a = remezQuadraticInS(s, q, -6.4381750271689, 10.406028342626783);
  const CTile b = remezQuadraticInS(s, q, -3.47207737258835, 3.091802281317467);
  const CTile c = remezQuadraticInS(s, q, -0.76712865592315, 0.174711594942524);
  // s is shifted only after a, b and c have been built from the unshifted square.
  s.addScalar(-3.8532403201229966);
  src.multiplyScalar(-0.445613365723361);
  src.multiply(s);
  src.multiply(c);
  a.multiply(b);
  src.multiply(a);
}

void FunctionEvaluator::compositeRemezDepth12Poly3(CTile& src, bool zeroOne)
{
  // Degree 27 in five levels: x, one linear factor in s and three quartics in s (1 + 2 + 3 * 8).
  fe_checks::requireEvaluable("FunctionEvaluator::compositeRemezDepth12Poly3",
                              src.getHeContext(), src, remezNeeds(5));
  bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 5);
  CTile s = src;
  s.square();
  CTile q = s;
  q.square();
  CTile a = remezQuarticFactor(s, q, 36.4861437325013, 6.258944948035531,
                               -9.796892953070389, 39.35615139861883);
  const CTile e = remezQuarticFactor(s, q, 11.22399988819429, 2.230094843225788,
                                     -5.19814652056648, 5.24849575098608);
  const CTile f =
      remezQuarticFactor(s, q, 0.677433236415669, 0.12732207930330736,
                         -0.865259918121674, 0.0480959247884507);
  s.addScalar(-2.8141339555685962);
  // The two leads differ by a factor of two; zeroOne folds (p + 1) / 2 into this scalar and the
  // final addition, as evalDegree7Sign does.
  src.multiplyScalar(zeroOne ? -0.0940509182789395 : -0.188101836557879);
  src.multiply(s);
  src.multiply(f);
  a.multiply(e);
  src.multiply(a);
  if (zeroOne)
    src.addScalar(0.5);
}

void FunctionEvaluator::compositeRemezDepth12SignInPlace(CTile& src,
                                                         double maxAbsVal,
                                                         bool zeroOne) const
{
  fe_checks::validateMaxAbsVal(
      "FunctionEvaluator::compositeRemezDepth12SignInPlace", maxAbsVal);
  // Depth is 3 + 4 + 5 = 12 for the three polynomials, plus 1 for scaling when maxAbsVal is not 1;
  // maxAbsVal 2 needs 13.
  fe_checks::requireEvaluable(
      "FunctionEvaluator::compositeRemezDepth12SignInPlace", he, src,
      remezNeeds((maxAbsVal != 1 ? 1 : 0) + 3 + 4 + 5));
  ScopedTimerSection section(
      "FunctionEvaluator::compositeRemezDepth12SignInPlace");
  scaleInput(src, maxAbsVal);
  // Only the last polynomial receives zeroOne, so the first two pass on values in the ±1 range.
  compositeRemezDepth12Poly1(src);
  compositeRemezDepth12Poly2(src);
  compositeRemezDepth12Poly3(src, zeroOne);
}

CTile FunctionEvaluator::compositeRemezDepth12Sign(const CTile& src,
                                                   double maxAbsVal,
                                                   bool zeroOne) const
{
  CTile res = src;
  compositeRemezDepth12SignInPlace(res, maxAbsVal, zeroOne);
  return res;
}

} // namespace vantelis
