// Functions on encrypted tile tensors, tile by tile or with tensor operations.
#include "math/TTFunctionEvaluator.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

/// Runs op on every tile of src, in parallel unless the tensor is a single
/// tile or lives on a GPU.
void forEachTile(CTileTensor& src, const std::function<void(CTile&)>& op)
{
  // Tiles are reached by flat index up to the number of used tiles, and each call of op gets a
  // different tile.
  const int n = src.getNumUsedTiles();
  parallelFor(
      0, n,
      [&](std::int64_t i) { op(src.getTileByFlatIndexImpl(static_cast<int>(i))); },
      src.shouldParallelize());
}

/// Marks every unused slot of src as holding unknown values.
void setAllUnusedSlotsUnknown(CTileTensor& src)
{
  // Only metadata changes: a modified copy of the shape replaces src's, and the ciphertexts are
  // not touched.
  TTShape shape = src.getShape();
  shape.setAllUnusedSlotsUnknown();
  src.internalChangeMetadata(shape);
}

/// An iteration of products of the given depth, refreshed by the context's
/// automatic bootstrapping where it is on.
fe_checks::Needs inverseNeeds(int depth)
{
  return fe_checks::productNeeds(depth, fe_checks::Refresh::AUTOMATIC);
}

int minChainIndexForBootstrapping(const HeContext& he)
{
  return he.getMinChainIndexForBootstrapping();
}

} // namespace

// fe is the tile-level evaluator that every per-tile step delegates to; it is built with no
// verbosity.
TTFunctionEvaluator::TTFunctionEvaluator(const HeContext& he)
    : he(he), fe(he, VERBOSITY_NONE)
{
}

TTFunctionEvaluator::~TTFunctionEvaluator() = default;

void TTFunctionEvaluator::requirePositive(double value, const std::string& what,
                                          const std::string& operation)
{
  fe_checks::validatePositiveFinite(operation, what.c_str(), value);
}

// Bootstraps only when the context can, and only when fewer than depth levels remain above the
// bootstrapping minimum. Example: with minimum 3 and depth 4, chain index 6 bootstraps (6 < 7)
// while chain index 7 does not.
void TTFunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth(
    CTileTensor& src, int depth)
{
  const HeContext& ctx = src.getHeContext();
  if (!ctx.getBootstrappable())
    return;
  if (src.getChainIndex() < minChainIndexForBootstrapping(ctx) + depth)
    src.bootstrap();
}

// ------------------------------------------------------------ polynomials

void TTFunctionEvaluator::polyEvalInPlace(CTileTensor& src,
                                          const std::vector<double>& coefs,
                                          EvalType type) const
{
  ScopedTimerSection section(
      "TTFunctionEvaluator::polyEvalInPlace(CTileTensor, vector<double>, "
      "EvalType)");
  src.validatePackedReal("polyEvalInPlace");
  fe_checks::validateCoefficients("polyEvalInPlace", coefs);
  // The free coefficient is removed before the tile evaluation and added back afterwards as a
  // scalar; a value within 1e-10 of zero counts as absent. Example: {2, 1, 3} is evaluated per
  // tile as {0, 1, 3}, then 2 is added. The needs are computed for the zeroed list.
  std::vector<double> c = coefs;
  const double c0 = c.at(0);
  const bool addFree = !MathUtils::isEqual(c0, 0, 1e-10);
  if (addFree)
    c[0] = 0;
  fe_checks::requireEvaluable("polyEvalInPlace", he, src,
                              FunctionEvaluator::polyEvalNeeds(c, type));
  // The first tile decides for all of them: if it needs a bootstrap, the whole tensor is
  // bootstrapped once, before the tile loop.
  if (fe.polyEvalNeedBs(src.getTileByFlatIndex(0), c, type))
    src.bootstrap();
  forEachTile(src, [&](CTile& t) { fe.polyEvalInPlace(t, c, type); });
  if (addFree)
    src.addScalar(c0, true);
}

void TTFunctionEvaluator::polyEvalInPlace(CTileTensor& src,
                                          const std::vector<CTile>& coefs,
                                          bool normalized) const
{
  ScopedTimerSection section(
      "TTFunctionEvaluator::polyEvalInPlace(CTileTensor, vector<CTile>, bool)");
  src.validatePackedReal("polyEvalInPlace");
  // An empty list is refused here, and every coefficient must then belong to this context.
  if (coefs.empty())
    throw std::invalid_argument(
        "polyEvalInPlace failed: the list of encrypted coefficients is empty.");
  for (const CTile& coef : coefs)
    fe_checks::requireContext("polyEvalInPlace", he, coef);
  {
    fe_checks::Needs needs;
    // Products are needed for two or more coefficients or for a normalized evaluation; a lone
    // unnormalized constant needs depth 0.
    needs.products = coefs.size() >= 2 || normalized;
    needs.depth = needs.products ? FunctionEvaluator::getPolyEvalMulDepth(
                                       static_cast<int>(coefs.size()), normalized)
                                 : 0;
    needs.refresh = fe_checks::Refresh::AUTOMATIC;
    fe_checks::requireEvaluable("polyEvalInPlace", he, src, needs);
  }
  if (coefs.size() == 1 && !normalized) {
    // A constant polynomial: the tensor takes the free coefficient alone.
    src = src.internalDuplicateAndMaskTile(coefs[0]);
    return;
  }
  const int numCoefs = static_cast<int>(coefs.size());
  // As in the real-coefficient overload, the first tile decides the bootstrap for the whole
  // tensor.
  if (fe.polyEvalNeedBs(src.getTileByFlatIndex(0), numCoefs, normalized))
    src.bootstrap();
  forEachTile(src,
              [&](CTile& t) { fe.polyEvalInPlace(t, coefs, normalized, true); });
  // After the tile loop, coefs[0], duplicated and masked over the tensor, is added; this is the
  // same tensor that the constant case returns.
  src.add(src.internalDuplicateAndMaskTile(coefs[0]));
}

void TTFunctionEvaluator::powInPlace(CTileTensor& src, int degree) const
{
  ScopedTimerSection section("TTFunctionEvaluator::powInPlace");
  src.validatePackedReal("powInPlace");
  if (degree < 0)
    throw std::runtime_error("degree must be >= 0");
  // Degrees 0 and 1 skip the evaluability check. From degree 2 on, the depth is ceilLog2(degree),
  // for example 3 for degree 5 or for degree 8.
  if (degree >= 2) {
    fe_checks::Needs needs;
    needs.products = true;
    needs.depth = fe_checks::ceilLog2(degree);
    needs.refresh = fe_checks::Refresh::AUTOMATIC;
    fe_checks::requireEvaluable("powInPlace", he, src, needs);
  }
  forEachTile(src, [&](CTile& t) { fe.powInPlace(t, degree, false, false, 0); });
}

// ------------------------------------------------------------ activations

void TTFunctionEvaluator::sigmoidInPlace(CTileTensor& src,
                                         SigmoidType type) const
{
  // Refused before any of the forms scales src.
  src.validatePackedReal("sigmoidInPlace");
  // Every case returns, so only a value outside the three listed types reaches the assertion.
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
  always_assert(false);
}

void TTFunctionEvaluator::sigmoid3InPlace(CTileTensor& src) const
{
  ScopedTimerSection section("TTFunctionEvaluator::sigmoid3InPlace");
  src.validatePacked();
  {
    fe_checks::Needs needs;
    needs.products = true;
    needs.depth = 2;
    needs.refresh = fe_checks::Refresh::AUTOMATIC;
    fe_checks::requireEvaluable("sigmoid3InPlace", he, src, needs);
  }
  // With automatic bootstrapping, a tensor less than two levels above the bootstrapping minimum is
  // refreshed first, since the two products below need depth 2.
  if (he.getAutomaticBootstrapping() &&
      src.getChainIndex() - minChainIndexForBootstrapping(he) < 2)
    src.bootstrap();
  // The polynomial is taken in s·x, so a1 = k1·s and a3 = k3·s³. Example: k1 = 0.2, k3 = -0.01 and
  // s = 2 give a1 = 0.4 and a3 = -0.08.
  const double s = FunctionEvaluator::sig3Factor;
  const std::vector<double>& k = FunctionEvaluator::sig3Coeffs;
  const double a1 = k.at(1) * s;
  const double a3 = k.at(3) * s * s * s;
  // a3·x times x² gives the cubic term at depth 2. The a1 term and then k0 are added, and src is
  // replaced only at the end.
  const CTileTensor q = src.getSquare();
  CTileTensor t = src.getMultiplyScalar(a3);
  t.multiply(q);
  CTileTensor l = src;
  l.multiplyScalar(a1);
  CTileTensor r = t.getAdd(l);
  r.addScalar(k.at(0), true);
  src = std::move(r);
}

void TTFunctionEvaluator::sigmoid7InPlace(CTileTensor& src) const
{
  ScopedTimerSection section("TTFunctionEvaluator::sigmoid7InPlace");
  {
    fe_checks::Needs needs = FunctionEvaluator::polyEvalNeeds(
        FunctionEvaluator::sig7Coeffs, MIN_DEPTH);
    // One level beyond the polynomial's own needs pays for the product by the scaling factor.
    needs.depth += 1;
    fe_checks::requireEvaluable("sigmoid7InPlace", he, src, needs);
  }
  // Scaling comes first, so the coefficients apply to factor·x; polyEvalInPlace then repeats its
  // own checks on the scaled tensor.
  src.multiplyScalar(FunctionEvaluator::sig7Factor);
  polyEvalInPlace(src, FunctionEvaluator::sig7Coeffs, MIN_DEPTH);
}

void TTFunctionEvaluator::sigmoid9InPlace(CTileTensor& src) const
{
  ScopedTimerSection section("TTFunctionEvaluator::sigmoid9InPlace");
  {
    fe_checks::Needs needs = FunctionEvaluator::polyEvalNeeds(
        FunctionEvaluator::sig9Coeffs, MIN_DEPTH);
    needs.depth += 1;
    fe_checks::requireEvaluable("sigmoid9InPlace", he, src, needs);
  }
  src.multiplyScalar(FunctionEvaluator::sig9Factor);
  polyEvalInPlace(src, FunctionEvaluator::sig9Coeffs, MIN_DEPTH);
}

void TTFunctionEvaluator::relu(CTileTensor& src, double minVal,
                               double maxVal) const
{
  ScopedTimerSection section("TTFunctionEvaluator::relu");
  src.validatePackedReal("relu");
  fe_checks::validateFinite("relu", "minVal", minVal);
  fe_checks::validateFinite("relu", "maxVal", maxVal);
  // Inputs are scaled into [-1, 1] by the larger bound magnitude. Example: minVal -4 and maxVal 2
  // give bound 4 and a scale of 0.25.
  const double bound = std::max(std::abs(minVal), std::abs(maxVal));
  fe_checks::validateMaxAbsVal("relu", bound);
  {
    // The scaling, the two sign polynomials of depth 4 and the product by
    // the input.
    fe_checks::Needs needs;
    needs.products = true;
    needs.depth = 1 + 4 + 4 + 1;
    needs.refresh = fe_checks::Refresh::AHEAD;
    fe_checks::requireEvaluable("relu", he, src, needs);
  }
  // x0 keeps the unscaled input for the final product.
  const CTileTensor x0 = src;
  src.multiplyScalar(1 / bound);
  // Each four-level polynomial stage gets its own refresh check, so the tensor needs four free
  // levels per stage, not eight at once.
  bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 4);
  forEachTile(src, [](CTile& t) {
    FunctionEvaluator::evalProductOfPolyDeg4Or3(t,
                                                FunctionEvaluator::sign15Apolys);
  });
  bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 4);
  forEachTile(src, [](CTile& t) {
    FunctionEvaluator::evalProductOfPolyDeg4Or3(t,
                                                FunctionEvaluator::sign15Bpolys);
  });
  // The output of the two stages, plus 0.5, is multiplied by x0.
  src.addScalar(0.5, false);
  src.multiply(x0);
}

void TTFunctionEvaluator::sigmoidBySignScaled(CTileTensor& src, double scale,
                                              const std::string& composition) const
{
  // The extra depth of 1 pays for the scaling by 1/scale; the composition then runs with zeroOne
  // set.
  src.validatePackedReal("sigmoidBySignScaled");
  fe_checks::validateScale("sigmoidBySignScaled", scale);
  requireSignEvaluable("sigmoidBySignScaled", src, composition, 1);
  src.multiplyScalar(1 / scale);
  signByGiantBabyCompositionInPlace(src, composition, true);
}

void TTFunctionEvaluator::geluBySigmoid(CTileTensor& src, double scale,
                                        const std::string& composition) const
{
  ScopedTimerSection section("TTFunctionEvaluator::geluBySigmoid");
  src.validatePackedReal("geluBySigmoid");
  fe_checks::validateScale("geluBySigmoid", scale);
  // Both scales are checked up front: the one given, and the one that is passed on to
  // sigmoidBySignScaled.
  fe_checks::validateScale("geluBySigmoid",
                           scale / FunctionEvaluator::GELU_FROM_SIGMOID_SCALE);
  // Extra depth 2 covers the scaling inside sigmoidBySignScaled and the final product with x0.
  requireSignEvaluable("geluBySigmoid", src, composition, 2);
  const CTileTensor x0 = src;
  sigmoidBySignScaled(src, scale / FunctionEvaluator::GELU_FROM_SIGMOID_SCALE,
                      composition);
  src.multiply(x0);
}

// ---------------------------------------------------- sign and comparison

void TTFunctionEvaluator::signInPlace(CTileTensor& src, int gRep, int fRep,
                                      double maxAbsVal, bool zeroOne) const
{
  ScopedTimerSection section("TTFunctionEvaluator::signInPlace");
  src.validatePackedReal("signInPlace");
  fe_checks::validateSignRepetitions("TTFunctionEvaluator::signInPlace", gRep, fRep);
  fe_checks::validateMaxAbsVal("signInPlace", maxAbsVal);
  {
    fe_checks::Needs needs;
    needs.products = true;
    needs.depth = fe_checks::signDepth(gRep, fRep, maxAbsVal);
    needs.refresh = fe_checks::Refresh::AHEAD;
    fe_checks::requireEvaluable("signInPlace", he, src, needs);
  }
  // A maxAbsVal of exactly 1 skips the scaling product.
  if (maxAbsVal != 1)
    src.multiplyScalar(1 / maxAbsVal);
  // Giant steps run first, then baby steps, each refreshed ahead of depth 3. Only the very last
  // step gets the zeroOne flag, and that is the last giant step when fRep is 0.
  for (int g = 1; g <= gRep; ++g) {
    bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 3);
    const bool last = zeroOne && g == gRep && fRep == 0;
    forEachTile(src, [&](CTile& t) { fe.signGiant(t, 3, last); });
    // Every fifth giant step clears the imaginary part, and after the loops one more clear runs
    // when gRep + 1 is a multiple of 5. Example: gRep 4 clears once at the end; gRep 5 clears
    // inside the loop at g = 5 and not at the end.
    if (g % 5 == 0)
      src.nullifyImaginaryPart();
  }
  for (int f = 1; f <= fRep; ++f) {
    bootstrapAheadOfUncomposedComputationOfGivenDepth(src, 3);
    const bool last = zeroOne && f == fRep;
    forEachTile(src, [&](CTile& t) { fe.signBaby(t, 3, last); });
  }
  // Unused slots are marked unknown before the final clear of the imaginary part.
  setAllUnusedSlotsUnknown(src);
  if (gRep >= 1 && (gRep + 1) % 5 == 0)
    src.nullifyImaginaryPart();
}

CTileTensor TTFunctionEvaluator::compare(const CTileTensor& a,
                                         const TileTensor& b, int gRep,
                                         int fRep, double maxDiff) const
{
  ScopedTimerSection section("TTFunctionEvaluator::compare");
  // maxDiff is checked before the subtraction. a − b is then scaled by 1/maxDiff inside
  // signInPlace, with zeroOne set.
  requirePositive(maxDiff, "maxDiff", "compare");
  CTileTensor res = a.getSubTileTensor(b);
  signInPlace(res, gRep, fRep, maxDiff, true);
  return res;
}

std::vector<TTFunctionEvaluator::ComponentFunction>
TTFunctionEvaluator::getCompositionList(const std::string& composition)
{
  std::vector<ComponentFunction> res;
  std::string rest = composition;
  // Splits on '_' into tokens, each a name letter followed by a digit. Characters after the digit
  // are ignored, and an empty string or an empty token, as in "g3__f2", throws.
  for (;;) {
    const size_t p = rest.find('_');
    const std::string token = p == std::string::npos ? rest : rest.substr(0, p);
    if (token.size() < 2 || token[1] < '0' || token[1] > '9')
      throw std::invalid_argument(
          "getCompositionList failed: every token of the composition \"" +
          composition +
          "\" must be a letter followed by a digit, while the token \"" +
          token + "\" is not.");
    ComponentFunction c;
    c.name = token.substr(0, 1);
    c.index = token[1] - '0';
    // For a digit d the log's argument is 2d + 2, so depth = ceil(log2(2d + 2)). Example: "g3_f2"
    // gives g with index 3 and depth 3 (log2 8), and f with index 2 and depth 3 (log2 6 ≈ 2.58).
    c.depth = static_cast<int>(std::ceil(std::log2(2.0 * token[1] - 94)));
    res.push_back(c);
    if (p == std::string::npos)
      break;
    rest = rest.substr(p + 1);
  }
  return res;
}

void TTFunctionEvaluator::requireSignEvaluable(const std::string& operation,
                                               const CTileTensor& src,
                                               const std::string& composition,
                                               int extraDepth) const
{
  // The total depth is extraDepth plus the depth of each component. Only the names g and f are
  // accepted, and the check runs before src changes.
  fe_checks::Needs needs;
  needs.products = true;
  needs.depth = extraDepth;
  needs.refresh = fe_checks::Refresh::AHEAD;
  for (const ComponentFunction& c : getCompositionList(composition)) {
    if (c.name != "g" && c.name != "f")
      throw std::invalid_argument(
          "signByGiantBabyCompositionInPlace() failed: The given composition "
          "string contains an unknown sign polynomial " +
          c.name);
    needs.depth += c.depth;
  }
  fe_checks::requireEvaluable(operation, he, src, needs);
}

void TTFunctionEvaluator::signByGiantBabyCompositionInPlace(
    CTileTensor& src, const std::string& composition, bool zeroOne) const
{
  src.validatePackedReal("signByGiantBabyCompositionInPlace");
  const std::vector<ComponentFunction> list = getCompositionList(composition);
  requireSignEvaluable("signByGiantBabyCompositionInPlace", src, composition,
                       0);
  // Each component is refreshed ahead of its own depth, and only the last one gets the zeroOne
  // flag. c.index is passed as the parameter of the tile step.
  for (size_t k = 0; k < list.size(); ++k) {
    const ComponentFunction& c = list[k];
    bootstrapAheadOfUncomposedComputationOfGivenDepth(src, c.depth);
    const bool last = zeroOne && k + 1 == list.size();
    if (c.name == "g")
      forEachTile(src, [&](CTile& t) { fe.signGiant(t, c.index, last); });
    else
      forEachTile(src, [&](CTile& t) { fe.signBaby(t, c.index, last); });
  }
}

// ------------------------------------------------- inverse and square root

void TTFunctionEvaluator::sqrt(CTileTensor& src, int bitResolution) const
{
  ScopedTimerSection section("TTFunctionEvaluator::sqrt");
  src.validatePackedReal("sqrt");
  // Refused here, not by the first tile inside the loop.
  fe_checks::validateIterations("sqrt", "bitResolution", bitResolution);
  {
    fe_checks::Needs needs;
    needs.products = true;
    // Two levels per bit of resolution, refreshed ahead.
    needs.depth = 2 * bitResolution;
    needs.refresh = fe_checks::Refresh::AHEAD;
    fe_checks::requireEvaluable("sqrt", he, src, needs);
  }
  forEachTile(src, [&](CTile& t) { fe.sqrt(t, bitResolution); });
}

void TTFunctionEvaluator::inverseWithoutScaling(CTileTensor& src,
                                                int iterations) const
{
  ScopedTimerSection section("TTFunctionEvaluator::inverseWithoutScaling");
  src.validatePackedReal("inverseWithoutScaling");
  fe_checks::validateIterations("inverseWithoutScaling", "iterations",
                                iterations);
  fe_checks::requireEvaluable("inverseWithoutScaling", he, src,
                              inverseNeeds(iterations + 1));
  // Computes c = 1 − x², then multiplies src by 1 + c, 1 + c², 1 + c⁴ and so on, squaring c each
  // time. Since 1 − c = x², n iterations give (1 − c^(2^n))/x, which tends to 1/x when |c| < 1.
  // Example: x = 0.5 and n = 2 give c = 0.75 and 0.5·1.75·1.5625 ≈ 1.367, against 2.
  CTileTensor c = src;
  c.square();
  c.negate();
  c.addScalar(1, false);
  for (int i = 0; i < iterations; ++i) {
    CTileTensor t = c;
    t.addScalar(1, false);
    src.multiply(t);
    c.square();
  }
}

void TTFunctionEvaluator::inverse(CTileTensor& src, double absUpperBound,
                                  int iterations) const
{
  ScopedTimerSection section("TTFunctionEvaluator::inverse");
  src.validatePackedReal("inverse");
  // The test is written negated so that NaN is refused too, before the finiteness check.
  if (!(absUpperBound > 0))
    throw std::invalid_argument(
        "inverse() failed: absUpperBound must be strictly positive. The given "
        "value is " +
        sixDecimals(absUpperBound) + ".");
  fe_checks::validateFinite("inverse()", "absUpperBound", absUpperBound);
  fe_checks::validateIterations("inverse()", "iterations", iterations);
  // src is scaled by a both before and after the iteration: the iteration gives about 1/(a·x), and
  // the second product turns that into 1/x. The needs add the two scalings to the iteration's own
  // depth.
  const double a = 1.314213562373095 / absUpperBound;
  fe_checks::validateScalingFactor("inverse()", "absUpperBound", a);
  fe_checks::requireEvaluable("inverse()", he, src,
                              inverseNeeds(1 + iterations + 1 + 1));
  src.multiplyScalar(a);
  inverseWithoutScaling(src, iterations);
  src.multiplyScalar(a);
}

void TTFunctionEvaluator::inversePositive(CTileTensor& src, double lowerBound,
                                          double upperBound,
                                          int bitResolution) const
{
  ScopedTimerSection section("TTFunctionEvaluator::inversePositive");
  src.validatePackedReal("inversePositive");
  FunctionEvaluator::inverseValidateBounds(lowerBound, upperBound);
  FunctionEvaluator::inverseValidateResolution(lowerBound, upperBound,
                                               bitResolution);
  // A bitResolution of 1 runs no loop step, so only the two scalings are counted.
  fe_checks::requireEvaluable(
      "inversePositive", he, src,
      inverseNeeds(1 + (bitResolution == 1 ? 0 : bitResolution) + 1));
  setAllUnusedSlotsUnknown(src);
  const bool autoBs = he.getAutomaticBootstrapping();
  std::unique_ptr<BootstrapEvaluator> extended;
  int bsMin = 0;
  // With automatic bootstrapping, src is refreshed through a second evaluator configured for
  // EXTENDED_RANGE, while c uses the tensor's default. Both refresh only when they land exactly on
  // the configured minimum chain index.
  if (autoBs) {
    BootstrapConfig config = he.getBootstrapConfig();
    config.range = EXTENDED_RANGE;
    extended = std::make_unique<BootstrapEvaluator>(he, config);
    bsMin = config.min_chain_index_for_bootstrapping;
  }
  // With s = 2/(L + U), c = 1 − s·x and src = 1 + c. Each step squares c and multiplies src by the
  // new 1 + c, and the final product by s tends to 1/x. Example: L = 1, U = 3 and x = 1.5 give s =
  // 0.5 and c = 0.25; with bitResolution 2 the result is 0.5·1.25·1.0625 ≈ 0.664, against 0.667.
  const double s = 2 / (lowerBound + upperBound);
  src.multiplyScalar(s);
  src.negate();
  src.addScalar(1, false);
  CTileTensor c = src;
  src.addScalar(1, false);
  for (int k = 1; k < bitResolution; ++k) {
    c.square();
    if (autoBs && c.getChainIndex() == bsMin)
      c.bootstrap();
    CTileTensor t = c;
    t.addScalar(1, false);
    src.multiply(t);
    if (autoBs && src.getChainIndex() == bsMin)
      src.bootstrap(extended.get());
  }
  src.multiplyScalar(s);
}

void TTFunctionEvaluator::multiplyAndBootstrapIfNeeded(
    CTileTensor& a, const CTileTensor& b, int chainIndexForBootstrapping) const
{
  a.validatePackedReal("multiplyAndBootstrapIfNeeded");
  b.validatePackedReal("multiplyAndBootstrapIfNeeded");
  {
    fe_checks::Needs needs;
    needs.products = true;
    needs.depth = 1;
    needs.refresh = fe_checks::Refresh::AUTOMATIC;
    fe_checks::requireEvaluable("multiplyAndBootstrapIfNeeded", he, a, needs);
    fe_checks::requireEvaluable("multiplyAndBootstrapIfNeeded", he, b, needs);
  }
  const bool autoBs = he.getAutomaticBootstrapping();
  // A context that cannot bootstrap has no such index to ask for; without
  // automatic bootstrapping this is a plain product.
  const int minCI = autoBs ? minChainIndexForBootstrapping(he) : 0;
  if (autoBs)
    always_assert(chainIndexForBootstrapping >=
                  he.getMinChainIndexForBootstrapping());
  const int ciA = a.getChainIndex();
  const int ciB = b.getChainIndex();
  std::unique_ptr<CTileTensor> bCopy;
  // b is copied only when it is the higher operand (ciA < ciB), so b itself is never scaled;
  // otherwise a is the operand that gets scaled.
  if (ciA < ciB)
    bCopy = std::make_unique<CTileTensor>(b);
  const int ciMax = std::max(ciA, ciB);
  const int ciNext = std::min(ciA, ciB) - 1;
  // Scaling applies when automatic bootstrapping is on, chainIndexForBootstrapping is at least
  // ciNext (one below the lower operand's index), and the higher operand sits above the minimum.
  const bool scaled =
      autoBs && chainIndexForBootstrapping >= ciNext && minCI < ciMax;
  if (scaled) {
    CTileTensor& higher = bCopy ? *bCopy : a;
    // The higher operand is scaled down before the product, and the result is multiplied by 3000
    // afterwards, which cancels it (3000 × 0.000333… = 1). Example: ciA 5, ciB 7,
    // chainIndexForBootstrapping 4 and minimum 2 give ciNext 4, so bCopy is scaled, and the
    // product is bootstrapped if its index is 4 or less.
    higher.multiplyScalar(0.0003333333333333333);
  }
  a.multiply(bCopy ? *bCopy : b);
  if (autoBs && chainIndexForBootstrapping >= a.getChainIndex())
    a.bootstrap();
  if (scaled)
    a.multiplyScalar(3000);
}

} // namespace vantelis
