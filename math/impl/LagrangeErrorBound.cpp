#include "math/impl/LagrangeErrorBound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {

/// Every CKKS operation (an encryption, a product with its relinearisation
/// and rescale, a plaintext product and its rescale) leaves noise below
/// this many times N / scale in every slot. Measured on the SEAL backend at
/// N = 32 to 16384 and 30 to 50 fractional bits: the largest over every
/// slot of many operations was 1.9 N / scale, the spread of a slot's noise
/// about a fifth of that; 4 lies some ten spreads out.
constexpr double noisePerRingDegree = 4;

/// Two significant digits: a bound, a noise, a magnitude.
std::string roughNumber(double value)
{
  TextStream out;
  out.precision(2);
  out << value;
  return out.str();
}

std::string fullNumber(double value)
{
  TextStream out;
  out.precision(15);
  out << value;
  return out.str();
}

/// How far from expected a result may lie; NaN counts as infinitely far.
double deviationFromBasis(const LagrangeErrorBound::Term& t, double expected)
{
  const double deviation = std::fabs(t.value - expected) + t.error;
  return std::isnan(deviation) ? INFINITY : deviation;
}

} // namespace

LagrangeErrorBound::LagrangeErrorBound(const HeContext& he, Wording wording,
                                       const std::vector<double>& points,
                                       int inputChainIndex)
    : he(he), wording(std::move(wording)), points(points),
      inputChainIndex(inputChainIndex),
      exact(computesExactly(he)),
      automaticBootstrapping(he.getAutomaticBootstrapping()),
      bootstrapChainIndex(automaticBootstrapping
                              ? he.getMinChainIndexForBootstrapping()
                              : -1)
{
  if (exact)
    return;
  ringDegree = 2.0 * he.slotCount();
  const Encoder encoder(he);
  for (int ci = 0; ci <= he.getTopChainIndex(); ++ci)
    scales.push_back(encoder.getDefaultScale(ci));
  capacities = he.getMaxAllowedValues();
  constantRounding = 0.5 / *std::min_element(scales.begin(), scales.end());
}

bool LagrangeErrorBound::computesExactly(const HeContext& he)
{
  // The mockup encodes at 2^F like CKKS, to count its levels as CKKS does,
  // yet computes on the clear values: its traits say so, not its scale.
  if (he.getTraits().isMockup())
    return true;
  const double scale = he.getDefaultScale();
  return !(scale > 1) || !std::isfinite(scale);
}

double LagrangeErrorBound::noiseAt(int chainIndex) const
{
  if (exact)
    return 0;
  const int ci = std::clamp(chainIndex, 0, static_cast<int>(scales.size()) - 1);
  return noisePerRingDegree * ringDegree / scales[ci];
}

bool LagrangeErrorBound::refreshes(int chainIndex) const
{
  return automaticBootstrapping && chainIndex <= bootstrapChainIndex;
}

void LagrangeErrorBound::fillAt(Term& t) const
{
  if (exact || t.chainIndex < 0 ||
      t.chainIndex >= static_cast<int>(capacities.size()))
    return;
  const double magnitude = std::fabs(t.value) + t.error;
  const double capacity = capacities[t.chainIndex];
  double fill = magnitude / capacity;
  if (std::isnan(fill))
    fill = magnitude > 0 || std::isnan(magnitude) ? INFINITY : 0;
  if (fill > t.fill) {
    t.fill = fill;
    t.fullestMagnitude = magnitude;
    t.fullestChainIndex = t.chainIndex;
  }
}

LagrangeErrorBound::Term LagrangeErrorBound::difference(double x, int j) const
{
  Term t;
  t.value = x - points[j];
  t.chainIndex = inputChainIndex;
  // The input's own error, taken as a fresh encryption's, and the rounding
  // of the constant subtracted.
  if (!exact)
    t.error = noiseAt(inputChainIndex) + constantRounding;
  fillAt(t);
  return t;
}

LagrangeErrorBound::Term LagrangeErrorBound::product(const Term& a,
                                                     const Term& b) const
{
  Term t;
  t.bootstraps = a.bootstraps || b.bootstraps || refreshes(a.chainIndex) ||
                 refreshes(b.chainIndex);
  // The higher operand is brought down to the lower one, and the product
  // rescaled one further.
  t.chainIndex = std::min(a.chainIndex, b.chainIndex) - 1;
  t.value = a.value * b.value;
  t.error = std::fabs(a.value) * b.error + std::fabs(b.value) * a.error +
            a.error * b.error + noiseAt(t.chainIndex);
  if (a.fill > b.fill) {
    t.fill = a.fill;
    t.fullestMagnitude = a.fullestMagnitude;
    t.fullestChainIndex = a.fullestChainIndex;
  } else {
    t.fill = b.fill;
    t.fullestMagnitude = b.fullestMagnitude;
    t.fullestChainIndex = b.fullestChainIndex;
  }
  fillAt(t);
  return t;
}

LagrangeErrorBound::Term LagrangeErrorBound::scaled(const Term& a,
                                                    double factor,
                                                    bool mask) const
{
  Term t = a;
  t.value = factor * a.value;
  if (!mask && MathUtils::isInt64(factor)) {
    // An integer multiplies exactly and keeps the chain index.
    t.error = std::fabs(factor) * a.error;
    fillAt(t);
    return t;
  }
  t.bootstraps = a.bootstraps || refreshes(a.chainIndex);
  t.chainIndex = a.chainIndex - 1;
  if (!exact) {
    // Encoding rounds every coefficient of the plaintext to an integer at
    // the operand's scale: a constant has one, a mask up to N, each moving
    // a slot by at most half a unit.
    const int ci = std::clamp(a.chainIndex, 0, static_cast<int>(scales.size()) - 1);
    const double rounding = (mask ? ringDegree : 1.0) * 0.5 / scales[ci];
    t.error = (std::fabs(factor) + rounding) * a.error +
              rounding * std::fabs(a.value) + noiseAt(t.chainIndex);
  }
  fillAt(t);
  return t;
}

LagrangeErrorBound::Term LagrangeErrorBound::scaledByConstant(const Term& a,
                                                              double factor) const
{
  return scaled(a, factor, false);
}

LagrangeErrorBound::Term LagrangeErrorBound::scaledByMask(const Term& a,
                                                          double factor) const
{
  return scaled(a, factor, true);
}

void LagrangeErrorBound::refuseStructure(const std::vector<Term>& results) const
{
  int lowest = inputChainIndex;
  bool bootstraps = false;
  for (const Term& t : results) {
    lowest = std::min(lowest, t.chainIndex);
    bootstraps = bootstraps || t.bootstraps;
  }
  const int depth = inputChainIndex - lowest;
  const std::string count =
      std::to_string(points.size()) + " " + wording.points;
  if (!automaticBootstrapping) {
    if (lowest >= 0 || !he.getTraits().supportsExplicitChainIndices())
      return;
    throw std::invalid_argument(
        wording.operation + " failed: " + count +
        " need a multiplication depth of " + std::to_string(depth) + ", but " +
        wording.input + " is at chain index " +
        std::to_string(inputChainIndex) + ". Use fewer " + wording.points +
        ", or a ciphertext at chain index " + std::to_string(depth) +
        " or more.");
  }
  // Bootstrapping keeps a bounded range and adds its own error; partial
  // products reach far beyond the range and hold the promise only without it.
  if (exact || !bootstraps)
    return;
  const int needed = bootstrapChainIndex + depth;
  std::string text =
      wording.operation + " failed: with " + count +
      " the products would run down to chain index " +
      std::to_string(bootstrapChainIndex) +
      ", where this context bootstraps, and bootstrapping partial products "
      "loses the precision the " +
      wording.result + "s promise. ";
  if (needed <= he.getTopChainIndex())
    text += "Start from a ciphertext at chain index " + std::to_string(needed) +
            " or more, where no bootstrapping is needed.";
  else
    text += "They need a multiplication depth of " + std::to_string(depth) +
            " above chain index " + std::to_string(bootstrapChainIndex) +
            ", more than this context's chain holds: use fewer " +
            wording.points + ".";
  throw std::invalid_argument(text);
}

void LagrangeErrorBound::refuseOverflow(const Term& t, int point) const
{
  throw std::invalid_argument(
      wording.operation + " failed: where " + wording.input + " holds " +
      fullNumber(points[point]) + ", a product over these " + wording.points +
      " reaches about " + roughNumber(t.fullestMagnitude) + " at chain index " +
      std::to_string(t.fullestChainIndex) +
      ", more than the " + roughNumber(capacities[t.fullestChainIndex]) +
      " a ciphertext holds there: it would wrap around and every slot would "
      "be lost. Use " +
      wording.points +
      " closer together, a ciphertext at a higher chain index, or a context "
      "of more integer precision.");
}

void LagrangeErrorBound::refuseError(const Term& t, int basis, int point) const
{
  const double bound = deviationFromBasis(t, basis == point ? 1 : 0);
  std::string text =
      wording.operation + " failed: on this context the " + wording.result +
      " of " + fullNumber(points[basis]) + " could be off by up to " +
      roughNumber(bound) + " where " + wording.input + " holds " +
      fullNumber(points[point]) + ", more than the " + roughNumber(promise) +
      " it promises: the scheme's noise (about " +
      roughNumber(noiseAt(inputChainIndex)) +
      " per operation) and the rounding of the normalising factor grow "
      "through the products over these " +
      wording.points + ".";
  const double bits = std::log2(he.getDefaultScale());
  if (std::isfinite(bound)) {
    // Every source of error shrinks with the scale: each bit of fractional
    // precision halves the bound.
    const int needed =
        static_cast<int>(std::ceil(bits + std::log2(bound / promise)));
    text += " Keeping it would take about " + std::to_string(needed) +
            " bits of fractional precision (this context has " +
            std::to_string(static_cast<int>(std::round(bits))) + ").";
  }
  text += " Use fewer " + wording.points +
          ", ones neither so close together nor so far apart, or a context of "
          "more fractional precision.";
  throw std::invalid_argument(text);
}

LagrangeErrorBound::Assessment
LagrangeErrorBound::assess(const std::vector<int>& bases,
                           const Evaluation& evaluate) const
{
  Assessment worst;
  if (points.empty() || bases.empty())
    return worst;
  // The chain indices are the same at every point.
  std::vector<Term> results;
  evaluate(0, results);
  refuseStructure(results);
  if (exact)
    return worst;

  const int n = static_cast<int>(points.size());
  std::vector<Assessment> atPoints(n);
  parallelFor(0, n, [&](std::int64_t i64) {
    const int i = static_cast<int>(i64);
    std::vector<Term> terms;
    evaluate(i, terms);
    Assessment& a = atPoints[i];
    for (size_t r = 0; r < terms.size(); ++r) {
      const Term& t = terms[r];
      if (t.fill > a.fullest.fill) {
        a.fullest = t;
        a.fullestPoint = i;
      }
      const double d = deviationFromBasis(t, bases[r] == i ? 1 : 0);
      if (d > a.deviation) {
        a.deviation = d;
        a.farthest = t;
        a.farthestBasis = bases[r];
        a.farthestPoint = i;
      }
    }
  });
  // The first of equals, so that a refusal names the same case every time.
  for (const Assessment& a : atPoints) {
    if (a.fullest.fill > worst.fullest.fill) {
      worst.fullest = a.fullest;
      worst.fullestPoint = a.fullestPoint;
    }
    if (a.deviation > worst.deviation) {
      worst.deviation = a.deviation;
      worst.farthest = a.farthest;
      worst.farthestBasis = a.farthestBasis;
      worst.farthestPoint = a.farthestPoint;
    }
  }
  return worst;
}

double LagrangeErrorBound::largestDeviation(const std::vector<int>& bases,
                                            const Evaluation& evaluate) const
{
  const Assessment worst = assess(bases, evaluate);
  return worst.fullest.fill > 1 ? INFINITY : worst.deviation;
}

void LagrangeErrorBound::require(const std::vector<int>& bases,
                                 const Evaluation& evaluate) const
{
  const Assessment worst = assess(bases, evaluate);
  // A wrapped ciphertext loses every slot, so it is named first.
  if (worst.fullest.fill > 1)
    refuseOverflow(worst.fullest, worst.fullestPoint);
  if (worst.deviation > promise)
    refuseError(worst.farthest, worst.farthestBasis, worst.farthestPoint);
}

} // namespace vantelis
