// Evaluations over whole tile tensors: products of many tensors, power norm,
// inverse square root, Lagrange basis, reshaping and partial-sum layers.
#include "math/TTFunctionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/TTShape.h"
#include "math/impl/FunctionEvaluatorChecks.h"
#include "math/impl/LagrangeErrorBound.h"

namespace vantelis {

namespace {

using ChainIndexMap = std::multimap<int, CTileTensor, std::greater<int>>;

/// The layer shape: the indicators' dim 0 and a column for every count.
TTShape layerShape(const TTShape& indicatorsShape, int n)
{
  TTShape shape;
  // The layers fill whole tiles: column 0 holds 1 in every slot of layer
  // zero and 1 - 0 = 1 in the unused slots of layer one, so those slots are
  // declared unknown rather than left claiming zeros they do not hold.
  TTDim windows = indicatorsShape.getDim(0);
  windows.setAreUnusedSlotsUnknown(true);
  shape.addDim(windows);
  shape.addDim(TTDim(n, 1, 1, false, false, false));
  return shape;
}

/// Pairs the first entry with the last, the second with the second-last,
/// and so on, halving the count until one entry holds the product of all:
/// a balanced tree for a power-of-two count. The factors of
/// computeLagrangeBasis, their normalising product and the bound of their
/// error all go through it. multiply(a, b) sets a to a * b.
template <typename Entry, typename Multiply>
void foldInHalves(std::vector<Entry>& entries, const Multiply& multiply)
{
  for (size_t d = entries.size(); d > 1; d /= 2)
    for (size_t k = 0; k < d / 2; ++k)
      multiply(entries[k], entries[d - 1 - k]);
}

CTile encryptedConstant(const HeContext& he, int value)
{
  CTile c(he);
  Encoder(he).encodeEncrypt(c, std::vector<int>(he.slotCount(), value));
  return c;
}

} // namespace

void TTFunctionEvaluator::multiplyMany(CTileTensor& output,
                                       const std::vector<CTileTensor>& ctts) const
{
  fe_checks::Needs needs;
  needs.products = ctts.size() >= 2;
  for (const CTileTensor& t : ctts)
    fe_checks::requireEvaluable("multiplyMany", he, t, needs);
  ChainIndexMap cIToCTileTensor;
  for (const CTileTensor& t : ctts) {
    int d = t.getChainIndex();
    cIToCTileTensor.emplace(d, t);
    for (;;) {
      auto it = cIToCTileTensor.find(d);
      always_assert(it != cIToCTileTensor.end());
      auto nx = std::next(it);
      if (nx == cIToCTileTensor.end() || nx->first != d)
        break;
      it->second.multiply(nx->second);
      d = it->second.getChainIndex();
      CTileTensor product = it->second;
      cIToCTileTensor.erase(nx);
      cIToCTileTensor.erase(it);
      cIToCTileTensor.emplace(d, std::move(product));
    }
  }
  while (cIToCTileTensor.size() > 1) {
    auto a = cIToCTileTensor.begin();
    auto b = std::next(a);
    a->second.multiply(b->second);
    CTileTensor product = a->second;
    cIToCTileTensor.erase(b);
    cIToCTileTensor.erase(a);
    const int ci = product.getChainIndex();
    cIToCTileTensor.emplace(ci, std::move(product));
  }
  always_assert(!cIToCTileTensor.empty());
  output = cIToCTileTensor.begin()->second;
}

void TTFunctionEvaluator::powerNorm(CTileTensor& src, int dim, int power,
                                    int numOfIterations, double epsilon,
                                    double maxDenominator) const
{
  ScopedTimerSection section("TTFunctionEvaluator::powerNorm");
  src.validatePackedReal("powerNorm");
  if (!(epsilon > 0))
    throw std::invalid_argument("expecting small positive epsilon and got " +
                                sixDecimals(epsilon));
  // The bounds of the inverse are checked before src is touched.
  FunctionEvaluator::inverseValidateBounds(epsilon, maxDenominator + epsilon);
  FunctionEvaluator::inverseValidateResolution(
      epsilon, maxDenominator + epsilon, numOfIterations);
  {
    // Sums over the dim rotate; powers and the inverse multiply.
    fe_checks::Needs needs;
    needs.products = true;
    needs.rotations = true;
    fe_checks::requireEvaluable("powerNorm", he, src, needs);
  }
  src.getShape().validateDimExists(dim);
  {
    // The sum and its spreading rotate, and the inverse and the product
    // after it use their levels, only after the power has changed src.
    const std::vector<int> spreadSteps = src.getSumOverDimRotations(dim, true);
    fe_checks::requireRotationSteps("powerNorm", he, spreadSteps,
                                    fe_checks::Backends::REFUSING);
    // A sum left unspread over the dim is masked (a level) before the
    // spreading rotations.
    const bool masked =
        spreadSteps.size() > src.getSumOverDimRotations(dim, false).size();
    const int depth = fe_checks::ceilLog2(power) + (masked ? 1 : 0) + 1 +
                      fe_checks::inversePositiveDepth(numOfIterations) + 1 + 1;
    fe_checks::requireEvaluable(
        "powerNorm", he, src,
        fe_checks::productNeeds(depth, fe_checks::Refresh::AUTOMATIC));
  }
  powInPlace(src, power);
  CTileTensor den = src;
  den.sumOverDim(dim);
  if (!den.getShape().getDim(dim).isFullyDuplicated()) {
    den.clearUnknowns();
    den.duplicateOverDim(dim);
  }
  den.addScalar(epsilon, false);
  inversePositive(den, epsilon, maxDenominator + epsilon, numOfIterations);
  src.multiply(den);
}

void TTFunctionEvaluator::requireGoldschmidtDepth(const CTileTensor& src,
                                                  int iterations,
                                                  double inputFactor,
                                                  double outputFactor)
{
  // A scaling by 1 is skipped; any other costs a level (complex-packed
  // tensors, whose integer factors would cost none, are refused earlier).
  const auto levelsOf = [](double factor) { return factor == 1 ? 0 : 1; };
  // y0 stays at the input's chain index; h_1 and r_1 lie two levels lower,
  // each further step two more; multiplyMany pairs the factors from the
  // highest down, so the product lands one below the last factor.
  // Counted wide: a huge iteration count must not wrap into a small depth.
  const long long steps = std::max(iterations, 1);
  const long long needed =
      levelsOf(inputFactor) + 2 * steps + 1 + levelsOf(outputFactor);
  const int chainIndex = src.getChainIndex();
  if (chainIndex >= needed)
    return;
  throw std::invalid_argument(
      "goldschmidtInverseSqrt failed: without bootstrapping, the given "
      "number of iterations (" +
      std::to_string(iterations) + ") needs a depth of " +
      std::to_string(needed) + ", while src is at chain index " +
      std::to_string(chainIndex) +
      ". Encrypt src at chain index " + std::to_string(needed) +
      " or higher (a context of depth " + std::to_string(needed) +
      " or more), or use a bootstrappable context with automatic "
      "bootstrapping.");
}

void TTFunctionEvaluator::goldschmidtInverseSqrt(CTileTensor& src,
                                                 int iterations,
                                                 double maxAbsVal,
                                                 double inputScale,
                                                 double requiredOutputScale) const
{
  ScopedTimerSection section("TTFunctionEvaluator::goldschmidtInverseSqrt");
  src.validatePackedReal("goldschmidtInverseSqrt");
  if (!(maxAbsVal > 0))
    throw std::invalid_argument(
        "1/sqrt approximation failed: the given maxAbsVal (" +
        sixDecimals(maxAbsVal) + ") is not positive.");
  fe_checks::validateFinite("goldschmidtInverseSqrt", "maxAbsVal", maxAbsVal);
  // Either scale may be negative (src / inputScale is what must be positive),
  // but a NaN, an infinity or a zero input scale would give NaN slots.
  fe_checks::validateFinite("goldschmidtInverseSqrt", "inputScale", inputScale);
  if (inputScale == 0)
    throw std::invalid_argument(
        "goldschmidtInverseSqrt failed: inputScale must not be zero.");
  fe_checks::validateFinite("goldschmidtInverseSqrt", "requiredOutputScale",
                            requiredOutputScale);
  // A count below 1 runs the one step of a count of 1.
  fe_checks::validateIterationLimit("goldschmidtInverseSqrt", "iterations",
                                    iterations);
  const double s = inputScale * maxAbsVal;
  const bool scaleInput = !MathUtils::isEqual(s, 1, 1e-10);
  const double f = requiredOutputScale / std::sqrt(maxAbsVal);
  const bool autoBs = he.getAutomaticBootstrapping();
  {
    fe_checks::Needs needs;
    needs.products = true;
    fe_checks::requireEvaluable("goldschmidtInverseSqrt", he, src, needs);
  }
  if (!autoBs)
    requireGoldschmidtDepth(src, iterations, scaleInput ? 1 / s : 1,
                            MathUtils::isEqual(f, 1, 1e-10) ? 1 : f);
  if (scaleInput)
    src.multiplyScalar(1 / s);
  const int e = autoBs ? he.getMinChainIndexForBootstrapping() : 0;
  if (autoBs && src.getChainIndex() <= e + 1)
    src.bootstrap();
  std::vector<CTileTensor> factors;
  CTileTensor y0 = src;
  y0.negate();
  y0.addScalar(2, false);
  factors.push_back(y0);
  CTileTensor h = src;
  h.multiplyScalar(0.5);
  h.multiply(y0.getSquare());
  auto nextFactor = [&]() {
    CTileTensor r = h;
    r.negate();
    r.addScalar(1.5, false);
    factors.push_back(std::move(r));
  };
  nextFactor();
  for (int k = 1; k < iterations; ++k) {
    const CTileTensor q = factors.back().getSquare();
    multiplyAndBootstrapIfNeeded(h, q, e + 1);
    nextFactor();
  }
  multiplyMany(src, factors);
  if (!MathUtils::isEqual(f, 1, 1e-10))
    src.multiplyScalar(f);
}

namespace {

/// The factors of a Lagrange basis and its normalisation, the data
/// checked.
struct LagrangePlan
{
  /// The points of the factors src - data[i], i != index, in order.
  std::vector<int> others;
  /// 1 / prod(data[index] - data[i]), multiplied in the order of the
  /// ciphertexts.
  double factor = 0;
};

LagrangePlan planLagrangeBasis(const std::vector<double>& data, int index)
{
  const int m = static_cast<int>(data.size()) - 1;
  if (m < 1 || !MathUtils::isPowerOf2(m))
    throw std::runtime_error("we don't support non powers of 2 right now");
  if (index < 0 || index > m)
    throw std::invalid_argument(
        "computeLagrangeBasis failed: index must lie in [0, " +
        std::to_string(m) + "], while the given index is " +
        std::to_string(index) + ".");
  fe_checks::validateInterpolationPoints("computeLagrangeBasis", data);
  LagrangePlan plan;
  for (int i = 0; i <= m; ++i)
    if (i != index)
      plan.others.push_back(i);
  std::vector<double> den(m);
  for (int k = 0; k < m; ++k)
    den[k] = data[index] - data[plan.others[k]];
  foldInHalves(den, [](double& a, double b) { a *= b; });
  fe_checks::validateNormalisingProduct("computeLagrangeBasis",
                                        "the basis polynomial that is 1 at",
                                        "points", data[index], den[0]);
  plan.factor = 1 / den[0];
  return plan;
}

/// Hands use the bound of the basis computeLagrangeBasis makes, with its
/// bases and the evaluation that follows its products point by point.
template <typename Use>
auto followLagrangeBasis(const HeContext& he, const CTileTensor& src,
                         const std::vector<double>& data, int index,
                         const LagrangePlan& plan, const Use& use)
{
  using Term = LagrangeErrorBound::Term;
  const LagrangeErrorBound bound(
      he, {"computeLagrangeBasis", "basis polynomial", "points", "src"}, data,
      src.getChainIndex());
  return use(bound, std::vector<int>{index},
             [&](int point, std::vector<Term>& results) {
               std::vector<Term> terms;
               for (int i : plan.others)
                 terms.push_back(bound.difference(data[point], i));
               foldInHalves(terms, [&](Term& a, const Term& b) {
                 a = bound.product(a, b);
               });
               results.assign(1, bound.scaledByMask(terms[0], plan.factor));
             });
}

} // namespace

void TTFunctionEvaluator::computeLagrangeBasis(CTileTensor& res,
                                               const CTileTensor& src,
                                               const std::vector<double>& data,
                                               int index) const
{
  const LagrangePlan plan = planLagrangeBasis(data, index);
  followLagrangeBasis(he, src, data, index, plan,
                      [](const LagrangeErrorBound& bound,
                         const std::vector<int>& bases,
                         const LagrangeErrorBound::Evaluation& evaluate) {
                        bound.require(bases, evaluate);
                      });
  std::vector<CTileTensor> factors;
  for (int i : plan.others)
    factors.push_back(src.getAddScalar(-data[i]));
  foldInHalves(factors,
               [](CTileTensor& a, const CTileTensor& b) { a.multiply(b); });
  factors[0].multiplyScalar(plan.factor);
  res = factors[0];
}

double TTFunctionEvaluator::lagrangeBasisErrorBound(
    const CTileTensor& src, const std::vector<double>& data, int index) const
{
  const LagrangePlan plan = planLagrangeBasis(data, index);
  return followLagrangeBasis(
      he, src, data, index, plan,
      [](const LagrangeErrorBound& bound, const std::vector<int>& bases,
         const LagrangeErrorBound::Evaluation& evaluate) {
        return bound.largestDeviation(bases, evaluate);
      });
}

void TTFunctionEvaluator::reshapeVectorHorizontalToVertical(
    CTileTensor& res, const CTileTensor& src) const
{
  ScopedTimerSection section(
      "TTFunctionEvaluator::reshapeVectorHorizontalToVertical");
  src.validatePacked();
  const TTShape& srcShape = src.getShape();
  if (srcShape.getNumDims() != 2)
    throw std::runtime_error("reshapeVector: src must be of 2 dimension");
  const int n = srcShape.getDim(0).getOriginalSize();
  const int S = he.slotCount();
  const bool interleaved = srcShape.getDim(0).isInterleaved();
  TTDim d0(1, S, 1, false, false, false);
  d0.setInterleaved(interleaved, 1);
  d0.setAreUnusedSlotsUnknown(true);
  TTShape shape;
  shape.addDim(d0);
  shape.addDim(TTDim(n, 1, 1, false, false, false));
  CTileTensor out(res.getHeContext(), shape);
  const int T = src.getNumUsedTiles();
  parallelFor(0, n, [&](std::int64_t i64) {
    const int i = static_cast<int>(i64);
    CTile t = interleaved ? src.getTileByFlatIndex(i % T)
                          : src.getTileByFlatIndex(i / S);
    t.rotate(interleaved ? i / T : i % S);
    out.getTileByFlatIndexImpl(i) = std::move(t);
  });
  out.internalSetPacked();
  res = std::move(out);
}

void TTFunctionEvaluator::validatePartialSumsIndicators(
    const CTileTensor& indicators)
{
  indicators.validatePacked();
  const TTShape& s = indicators.getShape();
  if (s.getNumDims() != 2)
    throw std::runtime_error("partialSumsIndicators: src must be of 2 dimension");
  if (!s.getDim(0).isInterleaved())
    throw std::runtime_error("partialSumsIndicators: src must be interleaved.");
  if (s.getDim(0).getOriginalSize() < 2)
    throw std::runtime_error(
        "partialSumsIndicators: src must contain at least 2 entries");
}

void TTFunctionEvaluator::partialSumsIndicatorsGetLayerZero(
    CTileTensor& res, const CTileTensor& indicators) const
{
  validatePartialSumsIndicators(indicators);
  const int n = indicators.getShape().getDim(0).getOriginalSize();
  CTileTensor out(res.getHeContext(), layerShape(indicators.getShape(), n));
  const CTile zero = encryptedConstant(he, 0);
  const CTile one = encryptedConstant(he, 1);
  const int T = indicators.getNumUsedTiles();
  // Every empty window holds zero ones, whichever tile it starts in.
  parallelFor(0, static_cast<std::int64_t>(T) * n, [&](std::int64_t k) {
    const int i = static_cast<int>(k / n);
    const int j = static_cast<int>(k % n);
    out.getTileByFlatIndexImpl(i + T * j) = j == 0 ? one : zero;
  });
  out.internalSetPacked();
  res = std::move(out);
}

void TTFunctionEvaluator::partialSumsIndicatorsGetLayerOne(
    CTileTensor& res, const CTileTensor& indicators) const
{
  validatePartialSumsIndicators(indicators);
  const int n = indicators.getShape().getDim(0).getOriginalSize();
  CTileTensor out(res.getHeContext(), layerShape(indicators.getShape(), n));
  const CTile zero = encryptedConstant(he, 0);
  const int T = indicators.getNumUsedTiles();
  parallelFor(0, static_cast<std::int64_t>(T) * n, [&](std::int64_t k) {
    const int i = static_cast<int>(k / n);
    const int j = static_cast<int>(k % n);
    out.getTileByFlatIndexImpl(i + T * j) = zero;
  });
  parallelFor(0, T, [&](std::int64_t i64) {
    const int i = static_cast<int>(i64);
    const CTile& x = indicators.getTileByFlatIndex(i);
    out.getTileByFlatIndexImpl(i + T) = x;
    CTile complement = x;
    complement.addScalar(-1);
    complement.multiplyScalar(-1);
    out.getTileByFlatIndexImpl(i) = std::move(complement);
  });
  out.internalSetPacked();
  res = std::move(out);
}

void TTFunctionEvaluator::partialSumsIndicatorsGetLayer(
    CTileTensor& res, const CTileTensor& layerOne, const CTileTensor& prevLayer,
    int len) const
{
  layerOne.validatePacked();
  prevLayer.validatePacked();
  const int n = layerOne.getShape().getDim(0).getOriginalSize();
  if (len < 1 || len >= n)
    throw std::invalid_argument(
        "partialSumsIndicatorsGetLayer failed: len must lie in [1, " +
        std::to_string(n - 1) + "], while the given len is " +
        std::to_string(len) + ".");
  CTileTensor out(res.getHeContext(), layerOne.getShape());
  const CTile zero = encryptedConstant(he, 0);
  const int T = MathUtils::integerDivisionCeil(n, he.slotCount());
  parallelFor(0, static_cast<std::int64_t>(T) * n, [&](std::int64_t k) {
    const int i = static_cast<int>(k / n);
    const int j = static_cast<int>(k % n);
    out.getTileByFlatIndexImpl(i + T * j) = zero;
  });
  parallelFor(0, static_cast<std::int64_t>(len + 1) * T, [&](std::int64_t k) {
    const int j = static_cast<int>(k / T);
    const int l = static_cast<int>(k % T);
    CTile g = zero;
    CTile h = zero;
    const int a = (l + len - 1) % T;
    const int r = (l + len - 1) / T;
    if (j > 0) {
      g = layerOne.getTileByFlatIndex(a + T);
      g.rotate(r);
      g.multiply(prevLayer.getTileByFlatIndex(l + T * (j - 1)));
    }
    if (j < len) {
      h = layerOne.getTileByFlatIndex(a);
      h.rotate(r);
      h.multiply(prevLayer.getTileByFlatIndex(l + T * j));
    }
    g.add(h);
    out.getTileByFlatIndexImpl(l + T * j) = std::move(g);
  });
  out.internalSetPacked();
  res = std::move(out);
}

} // namespace vantelis
