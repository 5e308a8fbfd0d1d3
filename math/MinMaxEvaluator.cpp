// Maxima, minima and argmax indicators of ciphertext tiles.
#include "math/MinMaxEvaluator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/CTileTensor.h"
#include "math/FunctionEvaluator.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

void requirePositiveMaxDiff(double maxDiff, const std::string& operation)
{
  // The negated test also refuses NaN, for which maxDiff > 0 is false, so the finiteness check
  // below is left with only +infinity to catch.
  if (!(maxDiff > 0))
    throw std::invalid_argument(operation +
                                " failed: maxDiff must be strictly positive, "
                                "while the given maxDiff is " +
                                sixDecimals(maxDiff) + ".");
  // An infinite bound scales every difference to zero: all ties.
  if (!std::isfinite(maxDiff))
    throw std::invalid_argument(operation +
                                " failed: maxDiff must be a finite number, "
                                "while the given maxDiff is " +
                                sixDecimals(maxDiff) + ".");
}

void debugPrint(const CTile& c, const std::string& title, Verbosity verbosity)
{
  c.debugPrint(title, verbosity, std::cout);
}

} // namespace

const double MinMaxEvaluator::MAX_DIFF_UPPER_BOUND = 1e12;

// ------------------------------------------------------------- Indicator

Indicator::Indicator(const HeContext& he)
    : context(&he), tile(he), isOne(true), isZero(false)
{
}

// Exactly one of three states must hold: the constant 1, the constant 0, or a non-empty encrypted
// tile. The constants must therefore keep tile empty. The constructor (isOne with an empty tile)
// and multiply (which resets tile on zero) keep this.
void Indicator::validate() const
{
  const int numSetFlags = (isOne ? 1 : 0) + (isZero ? 1 : 0) +
                          (tile.isEmpty() ? 0 : 1);
  always_assert(numSetFlags == 1);
}

// A constant flips by swapping the flags, with no encrypted work. An encrypted tile x becomes 1 -
// x, so a won match (1) turns to 0 and a tie near 0.5 stays near 0.5.
void Indicator::negate()
{
  validate();
  if (isOne || isZero) {
    std::swap(isOne, isZero);
    return;
  }
  tile.negate();
  tile.addScalar(1);
}

// Only a product of two encrypted tiles costs a ciphertext multiplication. By 1 nothing changes.
// By 0 the result becomes the constant 0, with its tile reset to empty so validate still holds. A
// constant 1 takes a copy of other's tile, and a constant 0 stays 0.
void Indicator::multiply(const Indicator& other)
{
  validate();
  other.validate();
  if (other.isOne)
    return;
  if (other.isZero) {
    isOne = false;
    isZero = true;
    tile = CTile(*context);
    return;
  }
  if (isOne) {
    tile = other.tile;
    isOne = false;
    isZero = false;
    return;
  }
  if (isZero)
    return;
  tile.multiply(other.tile);
}

// Works on a copy, so other is unchanged; the complement of a constant is again a constant and
// costs nothing.
void Indicator::multiplyNeg(const Indicator& other)
{
  Indicator complement = other;
  complement.negate();
  multiply(complement);
}

// ------------------------------------------------------- MinMaxEvaluator

MinMaxEvaluator::MinMaxEvaluator(const HeContext& he,
                                 const FunctionEvaluator& fe,
                                 Verbosity verbosity)
    : he(he), fe(fe), verbosity(verbosity)
{
  signOptimizer.calculateSignAccuracyTable();
}

void MinMaxEvaluator::setSignParameters(int gRep, int fRep)
{
  this->gRep = gRep;
  this->fRep = fRep;
}

CTile MinMaxEvaluator::encryptOnes(int chainIndex) const
{
  CTile res(he);
  Encoder(he).encodeEncrypt(res, std::vector<double>(he.slotCount(), 1.0),
                            chainIndex);
  return res;
}

// Every check runs before a tile is touched. res and indicator are assigned only after a and b
// were last read, so a refused call changes nothing and an output may be the same object as an
// input.
void MinMaxEvaluator::maxOrMin(CTile& res, CTile& indicator, const CTile& a,
                               const CTile& b, double maxDiff,
                               bool delayMulByHalf, bool isMax) const
{
  if (gRep < 0)
    throw std::invalid_argument("Invalid gRep");
  if (fRep < 0)
    throw std::invalid_argument("Invalid fRep");
  fe_checks::validateSignRepetitions("MinMaxEvaluator", gRep, fRep);
  requirePositiveMaxDiff(maxDiff, "MinMaxEvaluator");
  // max = (a + b + |a - b|) / 2 and min = (a + b - |a - b|) / 2, where
  // |a - b| = (a - b) * sign(a - b).
  CTile d = a;
  d.sub(b);
  // Example with maxDiff 4, a = 3, b = 1: d = 2 and its sign is about 1, so |a - b| = 2. Then max
  // = (4 + 2) / 2 = 3 and min = (4 - 2) / 2 = 1. The indicator is (1 + 1) / 2 = 1 for max and (-1
  // + 1) / 2 = 0 for min.
  CTile ind = fe.sign(d, gRep, fRep, maxDiff, false);
  d.multiply(ind);
  CTile sum = a;
  sum.add(b);
  if (isMax)
    sum.add(d);
  else
    sum.sub(d);
  // With delayMulByHalf the result stays twice the max or min and the caller must halve it.
  if (!delayMulByHalf)
    sum.multiplyScalar(0.5);
  // The negation must come after d.multiply(ind), which needs the sign of a - b itself; once
  // negated, the min's indicator (1 - sign) / 2 is 1 where a < b.
  if (!isMax)
    ind.negate();
  ind.multiplyScalar(0.5);
  ind.addScalar(0.5);
  res = std::move(sum);
  indicator = std::move(ind);
}

void MinMaxEvaluator::max(CTile& maxRes, CTile& maxIndicator, const CTile& a,
                          const CTile& b, double maxDiff,
                          bool delayMulByHalf) const
{
  ScopedTimerSection section("MinMaxEvaluator::max");
  maxOrMin(maxRes, maxIndicator, a, b, maxDiff, delayMulByHalf, true);
}

void MinMaxEvaluator::min(CTile& minRes, CTile& minIndicator, const CTile& a,
                          const CTile& b, double maxDiff,
                          bool delayMulByHalf) const
{
  ScopedTimerSection section(
      "MinMaxEvaluator::min(...const CTile& a, const CTile& b...)");
  maxOrMin(minRes, minIndicator, a, b, maxDiff, delayMulByHalf, false);
}

void MinMaxEvaluator::min(CTile& minRes, Indicator& minIndicator,
                          const CTile& a, const CTile& b, double maxDiff,
                          bool delayMulByHalf) const
{
  min(minRes, minIndicator.tile, a, b, maxDiff, delayMulByHalf);
  minIndicator.isOne = false;
  minIndicator.isZero = false;
}

void MinMaxEvaluator::min(CTile& minRes,
                          std::vector<CTile>& minIndicators,
                          const std::vector<CTile>& cs, double maxDiff) const
{
  ScopedTimerSection section(
      "MinMaxEvaluator::min(...const vector<CTile>& cs...)");
  const int m = static_cast<int>(cs.size());
  if (m == 0)
    throw std::invalid_argument(
        "MinMaxEvaluator::min failed: the list of tiles is empty.");
  requirePositiveMaxDiff(maxDiff, "MinMaxEvaluator::min");
  fe_checks::Needs needs;
  needs.products = m > 1;
  for (const CTile& c : cs)
    fe_checks::requireEvaluable("MinMaxEvaluator::min", he, c, needs);
  if (m == 1) {
    // Encrypted before anything changes: a context without the encryption
    // key refuses it.
    CTile ones = encryptOnes(cs[0].getChainIndex());
    minRes = cs[0];
    minIndicators.assign(1, std::move(ones));
    return;
  }
  // A knockout tree over n slots, n being m rounded up to a power of two. In the round of c slots,
  // slot j meets slot j + c/2 and the pair's min moves to slot j. match[i] records whether the
  // lower slot won at i, and each round uses its own range [c/2, c) of i. With m = 5, n = 8: slot
  // 0 meets 4 and slots 1 to 3 pass unchanged, so match[5..7] stay the constant 1. The later
  // rounds pair (0, 2), (1, 3), then (0, 1).
  const int n = static_cast<int>(MathUtils::roundUpToPowerOf2(m));
  std::vector<CTile> values(m, CTile(he));
  std::vector<Indicator> match(n, Indicator(he));
  std::vector<Indicator> acc(n, Indicator(he));
  bool firstRound = true;
  for (int c = n; c > 1; c /= 2) {
    const int half = c / 2;
    // The sources of a round are read before its results overwrite values.
    const std::vector<CTile>& source = firstRound ? cs : values;
    std::vector<CTile> next(values);
    for (int j = 0; j < half; ++j) {
      const int i = j + half;
      if (i < m && (firstRound || i < static_cast<int>(values.size())))
        min(next[j], match[i], source[j], source[i], maxDiff, false);
      else
        next[j] = source[j];
    }
    values = std::move(next);
    firstRound = false;
  }
  // The indicators are made (and the ones among them encrypted) before
  // either output changes.
  std::vector<CTile> indicators(m, CTile(he));
  const int minCi = values[0].getChainIndex();
  // Follows candidate k up the tree. Where its slot idx lies in the lower half, it was the lower
  // side of the match at idx + l and multiplies that indicator. Otherwise it was the upper side at
  // idx: it takes the complement and moves to slot idx - l. For k = 4, n = 8 this gives (1 -
  // match[4])·match[2]·match[1]; a bye's constant 1 costs nothing.
  for (int k = 0; k < m; ++k) {
    int idx = k;
    for (int h = n; h > 1; h /= 2) {
      const int l = h / 2;
      if (idx < l) {
        acc[k].multiply(match[idx + l]);
      } else {
        acc[k].multiplyNeg(match[idx]);
        idx -= l;
      }
    }
    indicators[k] = acc[k].isOne ? encryptOnes(minCi) : acc[k].tile;
  }
  minRes = std::move(values[0]);
  minIndicators = std::move(indicators);
}

void MinMaxEvaluator::maxOnListOfTiles(CTile& maxRes, CTileTensor& indicators,
                                       const CTileTensor& src,
                                       const std::vector<int>& flatIndices,
                                       double maxDiff) const
{
  const int m = static_cast<int>(flatIndices.size());
  if (m == 0)
    throw std::invalid_argument(
        "maxOnListOfTiles failed: the list of tiles is empty.");
  requirePositiveMaxDiff(maxDiff, "maxOnListOfTiles");
  // A single tile is its own maximum, and its indicator tile in the tensor receives encrypted
  // ones.
  if (m == 1) {
    maxRes = src.getTileByFlatIndex(flatIndices[0]);
    indicators.getTileByFlatIndexImpl(flatIndices[0]) =
        encryptOnes(maxRes.getChainIndex());
    return;
  }
  // The same knockout tree as the list min: maxes holds one tile per slot, and matchIndicators[i]
  // whether the lower slot won the match at i, left empty for a bye.
  const int n = static_cast<int>(MathUtils::roundUpToPowerOf2(m));
  std::vector<CTile> maxes(m, CTile(he));
  std::vector<CTile> matchIndicators(n, CTile(he));
  for (int c = n; c > 1; c /= 2)
    maxTreeRound(maxes, matchIndicators, src, flatIndices, c, maxDiff);
  maxRes = maxes[0];
  computeMaxIndicators(indicators, flatIndices, matchIndicators);
}

void MinMaxEvaluator::maxTreeRound(std::vector<CTile>& maxes,
                                   std::vector<CTile>& matchIndicators,
                                   const CTileTensor& src,
                                   const std::vector<int>& flatIndices,
                                   int numCandidates, double maxDiff) const
{
  const int half = numCandidates / 2;
  for (int j = 0; j < half; ++j) {
    const int i = j + half;
    // An empty maxes[j] marks the first round, whose operands come from src through flatIndices;
    // later rounds read the winners kept in maxes. A slot whose partner i lies beyond the m
    // candidates passes on unchanged and leaves matchIndicators[i] empty.
    const bool first = maxes[j].isEmpty();
    const CTile left = first ? src.getTileByFlatIndex(flatIndices[j]) : maxes[j];
    if (i < static_cast<int>(maxes.size())) {
      const CTile& right =
          first ? src.getTileByFlatIndex(flatIndices[i]) : maxes[i];
      max(maxes[j], matchIndicators[i], left, right, maxDiff, false);
    } else {
      maxes[j] = left;
    }
  }
}

void MinMaxEvaluator::computeMaxIndicators(
    CTileTensor& indicators, const std::vector<int>& flatIndices,
    const std::vector<CTile>& matchIndicators) const
{
  // Multiplies into each candidate's tensor tile the results along its path, as in the list min.
  // Where it was the lower slot it takes the match result; where it was the upper slot it takes
  // the complement 1 - x. An empty output tile takes the first factor as it is; a non-empty one
  // has the factors multiplied into what it holds.
  const int n = static_cast<int>(MathUtils::roundUpToPowerOf2(flatIndices.size()));
  for (size_t k = 0; k < flatIndices.size(); ++k) {
    CTile& out = indicators.getTileByFlatIndexImpl(flatIndices[k]);
    int idx = static_cast<int>(k);
    for (int c = n; c > 1; c /= 2) {
      const int half = c / 2;
      CTile factor(he);
      if (idx < half) {
        factor = matchIndicators[idx + half];
      } else {
        factor = matchIndicators[idx];
        if (!factor.isEmpty()) {
          factor.negate();
          factor.addScalar(1);
        }
        idx -= half;
      }
      // A bye leaves an empty match tile: it contributes no factor.
      if (factor.isEmpty())
        continue;
      if (out.isEmpty())
        out = factor;
      else
        out.multiply(factor);
    }
  }
}

// ------------------------------------------------------- inside one tile

void MinMaxEvaluator::tournamentMax(CTile& src, CTile& indicators,
                                    int startRot, int endRot,
                                    double maxDiff) const
{
  // The rotation doubles from startRot while below endRot, so both must be powers of two, and
  // endRot, the block size settled at the end, may not exceed the slot count.
  always_assert(MathUtils::isPowerOf2(startRot));
  always_assert(MathUtils::isPowerOf2(endRot));
  const int slots = he.slotCount();
  if (endRot > slots)
    throw std::invalid_argument(
        "tournamentMax failed: endRot (" + std::to_string(endRot) +
        ") must not exceed the slot count (" + std::to_string(slots) + ").");
  requirePositiveMaxDiff(maxDiff, "tournamentMax");
  fe_checks::requireTournament("tournamentMax", he, src, startRot, endRot, gRep,
                               fRep, maxDiff);
  // Reset only after every check, so a refused call leaves indicators as given; each round then
  // multiplies its factor in.
  indicators = CTile(he);
  const Encoder encoder(he);
  for (int r = startRot; r < endRot; r *= 2) {
    CTile rotated = src;
    rotated.rotate(r);
    CTile mx(he);
    CTile ind(he);
    max(mx, ind, src, rotated, maxDiff, false);
    // The mask keeps the first r slots of each block of 2r: with r = 1 it is 1,0,1,0,... and with
    // r = 2 it is 1,1,0,0,1,1,0,0. The masked mx holds each pair's max in the kept half, and
    // adding mx rotated by -r puts it in the other half as well.
    std::vector<double> maskValues(slots, 1.0);
    for (int b = 0; b < slots; b += 2 * r)
      for (int k = b + r; k < b + 2 * r && k < slots; ++k)
        maskValues[k] = 0;
    PTile mask(he);
    encoder.encode(mask, maskValues,
                   std::max(rotated.getChainIndex(), mx.getChainIndex()));
    mx.multiplyPlain(mask);
    src = mx;
    src.rotate(-r);
    src.add(mx);
    // The indicator is built the same way: ind stays in the kept half and its complement mask -
    // ind is rotated into the other half. The product over rounds accumulates in indicators.
    ind.multiplyPlain(mask);
    rotated = ind;
    rotated.negate();
    rotated.addPlain(mask);
    rotated.rotate(-r);
    ind.add(rotated);
    if (indicators.isEmpty())
      indicators = ind;
    else
      indicators.multiply(ind);
  }
}

void MinMaxEvaluator::tournamentArgmax(CTile& src, double maxDiff) const
{
  requirePositiveMaxDiff(maxDiff, "tournamentArgmax");
  fe_checks::validateSignRepetitions("tournamentArgmax", gRep, fRep);
  const int slots = he.slotCount();
  fe_checks::requireEvaluable(
      "tournamentArgmax", he, src,
      fe_checks::comparisonNeeds(
          (maxDiff != 1 ? fe_checks::tileScalingDepth(1 / maxDiff) : 0) +
          fe_checks::tournamentRounds(1, slots) *
              fe_checks::tournamentRoundDepth(gRep, fRep, 1.0)));
  fe_checks::requireRotationSteps("tournamentArgmax", he,
                                  fe_checks::tournamentSteps(1, slots));
  // Scaling by 1 / maxDiff lets the tournament compare with maxDiff 1, as the depth check assumed.
  // src is then replaced by the indicator, so the values themselves are not kept.
  if (maxDiff != 1)
    src.multiplyScalar(1 / maxDiff);
  CTile ind(he);
  tournamentMax(src, ind, 1, he.slotCount(), 1.0);
  src = ind;
}

void MinMaxEvaluator::approxArgmax(CTile& src, int numIterations,
                                   double maxDiff) const
{
  ScopedTimerSection section("MinMaxEvaluator::approxArgmax");
  requirePositiveMaxDiff(maxDiff, "approxArgmax");
  fe_checks::validateSignRepetitions("approxArgmax", gRep, fRep);
  const int M = he.slotCount();
  const int S = numIterations;
  {
    // Each iteration takes two signs, the scaling of the inner sum and the
    // halving of the step; the last one no halving, and the result one more
    // sign after a final scaling.
    const std::int64_t sign = fe_checks::tileSignDepth(gRep, fRep, 1.0);
    const std::int64_t scaling =
        maxDiff != 1 ? fe_checks::tileScalingDepth(1 / maxDiff) : 0;
    const std::int64_t last = fe_checks::tileScalingDepth(std::pow(0.5, S + 2.0));
    std::int64_t depth = scaling + sign + last;
    if (S >= 0)
      depth += (static_cast<std::int64_t>(S) + 1) *
                   (2 * sign + fe_checks::tileScalingDepth(1.0 / (2 * M - 1))) +
               S;
    fe_checks::requireEvaluable(
        "approxArgmax", he, src,
        fe_checks::comparisonNeeds(static_cast<int>(
            std::min<std::int64_t>(depth, std::numeric_limits<int>::max()))));
  }
  if (S >= 0)
    fe_checks::requireRotationSteps("approxArgmax", he,
                                    fe_checks::innerSumSteps(1, M, false));
  // Encrypted before src changes: a context without the encryption key
  // refuses it.
  CTile threshold(he);
  Encoder(he).encodeEncrypt(threshold, 0.5, -1);
  if (maxDiff != 1)
    src.multiplyScalar(1 / maxDiff);
  CTile tmp = src;
  if (S >= 0) {
    // A search for a threshold near the maximum. After subtracting the threshold and taking signs,
    // adding 1 - 1/M maps +1 to 2 - 1/M and -1 to -1/M. The inner sum over M slots is then 2c - 1
    // for c slots above the threshold (M = 4, c = 1: 1.75 - 3·0.25 = 1). Scaled into [-1/(2M-1),
    // 1], its sign is +1 exactly when c ≥ 1. The threshold then moves up or down by 0.5^(it+2):
    // 0.25, 0.125, and so on.
    for (int it = 0; it <= S; ++it) {
      debugPrint(threshold, "threshold", verbosity);
      tmp.sub(threshold);
      debugPrint(tmp, "tmp-threshold", verbosity);
      fe.signInPlace(tmp, gRep, fRep, 1.0, false);
      debugPrint(tmp, "sign(tmp-threshold)", verbosity);
      tmp.addScalar(1 - 1.0 / M);
      debugPrint(tmp, "tmp after offsetting range", verbosity);
      tmp.innerSum(1, M, false);
      debugPrint(tmp, "tmp inner sum", verbosity);
      tmp.multiplyScalar(1.0 / (2 * M - 1));
      debugPrint(tmp, "c0 * (1/(2M-1))", verbosity);
      fe.signInPlace(tmp, gRep, fRep, 1.0, false);
      debugPrint(tmp, "sign(tmp * (1/(2M-1)))", verbosity);
      if (it == S)
        break;
      tmp.multiplyScalar(std::pow(0.5, it + 2));
      debugPrint(tmp,
                 "sign(tmp * (1/(2M-1))) * 0.5^{" + std::to_string(it) + "+2}",
                 verbosity);
      threshold.add(tmp);
      tmp = src;
      if (verbosity > 1)
        std::cout << std::endl;
    }
  }
  // The last sign s becomes (s - 1)·0.5^(S+2): 0 when some slot was above the threshold, and
  // -0.5^(S+1), one more step down, when none was.
  tmp.addScalar(-1);
  tmp.multiplyScalar(std::pow(0.5, S + 2));
  debugPrint(tmp, "(final tmp - 1) * 0.5^{" + std::to_string(S) + "+2}",
             verbosity);
  threshold.add(tmp);
  debugPrint(threshold, "threshold", verbosity);
  src.sub(threshold);
  debugPrint(src, "src-threshold", verbosity);
  // The final sign marks the slots above the threshold the search settled on.
  fe.signInPlace(src, gRep, fRep, 1.0, true);
  debugPrint(src, "sign(src-threshold)", verbosity);
}

void MinMaxEvaluator::argmax(CTile& src, int inverseIterations,
                             int numIterations, double maxDiff) const
{
  ScopedTimerSection section("MinMaxEvaluator::argmax");
  requirePositiveMaxDiff(maxDiff, "argmax");
  // The inverse refuses it too, but only after src was scaled.
  if (numIterations > 0)
    fe_checks::validateIterations("argmax", "inverseIterations",
                                  inverseIterations);
  fe_checks::validateIterationLimit("argmax", "numIterations", numIterations);
  const int M = he.slotCount();
  {
    // Each iteration inverts the inner sum, multiplies by it and squares;
    // they bootstrap only as the context does by itself.
    fe_checks::Needs needs;
    needs.products = numIterations > 0;
    needs.rotations = numIterations > 0;
    needs.depth = fe_checks::tileScalingDepth(1.0 / (M * maxDiff)) +
                  std::max(numIterations, 0) *
                      (fe_checks::inversePositiveDepth(inverseIterations) + 2);
    needs.refresh = fe_checks::Refresh::AUTOMATIC;
    fe_checks::requireEvaluable("argmax", he, src, needs);
    if (numIterations > 0)
      fe_checks::requireRotationSteps("argmax", he,
                                      fe_checks::innerSumSteps(1, M, false));
  }
  if (verbosity > 1)
    std::cout << "Starting MinMaxEvaluator::argmax" << std::endl;
  debugPrint(src, "src at start", verbosity);
  // A value x becomes x / (M·maxDiff) + 0.5 / M, which lies in [0, 1/M] for x in [-maxDiff/2,
  // maxDiff/2], so the M slots sum to at most 1.
  src.multiplyScalar(1.0 / (M * maxDiff));
  src.addScalar(0.5 / M);
  CTile inv = src;
  // Each iteration divides by the sum of the slots and then squares, which widens the lead of the
  // largest. For example, [0.6, 0.4] squares to [0.36, 0.16], normalises to [0.692, 0.308] and
  // squares to [0.479, 0.095], moving toward 1 at the maximum and 0 elsewhere.
  for (int i = 0; i < numIterations; ++i) {
    const std::string n = std::to_string(i);
    debugPrint(src, "src at start of iteration #" + n, verbosity);
    inv.innerSum(1, M, false);
    debugPrint(inv, "inv after inner sum iteration #" + n, verbosity);
    fe.inversePositiveWithoutScaling(inv, inverseIterations);
    debugPrint(inv, "inv after inverse iteration #" + n, verbosity);
    src.multiply(inv);
    debugPrint(src, "src end of iteration #" + n, verbosity);
    if (verbosity > 0)
      std::cout << std::endl;
    src.square();
    inv = src;
  }
  debugPrint(src, "result", verbosity);
}

} // namespace vantelis
