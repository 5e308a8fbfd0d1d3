/*
 * Holds the argument checks and cost estimates that FunctionEvaluator operations run before
 * evaluating; each validator throws std::invalid_argument naming the operation and the offending
 * value. DecidingParts walks a context, splitting a debug context into its halves, and marks which
 * backend leaves decide a check; simulating backends are skipped unless Backends::ALL is asked.
 * The require functions ask only those contexts for rotation keys, relinearization and levels, and
 * compare the context ids of tiles and tensor tiles. The depth and step functions compute how many
 * levels and which rotations an operation consumes, feeding Needs into requireLevels and
 * requireRotationSteps.
 */
#include "math/impl/FunctionEvaluatorChecks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/PublicFunctions.h"
#include "hebase/mockup/DebugCiphertext.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/utils/DecimalText.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"

namespace vantelis {

void fe_checks::validateFinite(const std::string& operation, const char* name,
                               double value)
{
  // Rejects NaN and both infinities.
  if (!std::isfinite(value))
    throw std::invalid_argument(operation + " failed: " + name +
                                " must be a finite number. The given value "
                                "is " +
                                sixDecimals(value) + ".");
}

void fe_checks::validatePositiveFinite(const std::string& operation,
                                       const char* name, double value)
{
  // Written as !(value > 0) so NaN fails here too, since any comparison with NaN is false;
  // +infinity passes this test and is caught by validateFinite next.
  if (!(value > 0))
    throw std::invalid_argument(operation + " failed: " + name +
                                " must be strictly positive. The given value "
                                "is " +
                                sixDecimals(value) + ".");
  validateFinite(operation, name, value);
}

void fe_checks::validateMaxAbsVal(const std::string& operation, double maxAbsVal)
{
  validatePositiveFinite(operation, "maxAbsVal", maxAbsVal);
}

void fe_checks::validateScale(const std::string& operation, double scale)
{
  validatePositiveFinite(operation, "scale", scale);
}

void fe_checks::validateCoefficients(const std::string& operation,
                                     const std::vector<double>& coefs)
{
  // An empty list is refused before the finiteness scan, which would otherwise accept it.
  if (coefs.empty())
    throw std::invalid_argument(
        operation +
        " failed: the list of polynomial coefficients is empty; give at least "
        "the free coefficient.");
  for (size_t i = 0; i < coefs.size(); ++i)
    if (!std::isfinite(coefs[i]))
      throw std::invalid_argument(
          operation +
          " failed: polynomial coefficients must be finite numbers, but "
          "coefficient #" +
          std::to_string(i) + " is " + sixDecimals(coefs[i]) + ".");
}

void fe_checks::validateFiniteDistinct(const std::string& operation,
                                       const char* plural, const char* singular,
                                       const std::vector<double>& values)
{
  // The first position of each value seen: a repeat is found in one pass
  // (0 and -0 are one value, as they compare equal).
  std::unordered_map<double, size_t> firstSeen;
  firstSeen.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]))
      throw std::invalid_argument(operation + " failed: the " + plural +
                                  " must be finite, but " + singular + " #" +
                                  std::to_string(i) + " is " +
                                  sixDecimals(values[i]) + ".");
    // emplace leaves an existing entry untouched and returns it, so the message gives the first
    // position and the current one. For example, {1, 2, 1} reports positions 0 and 2.
    const auto seen = firstSeen.emplace(values[i], i);
    if (!seen.second)
      throw std::invalid_argument(
          operation + " failed: the " + plural + " must be distinct, but " +
          sixDecimals(values[i]) + " appears at positions " +
          std::to_string(seen.first->second) + " and " + std::to_string(i) +
          ".");
  }
}

void fe_checks::validateInterpolationPoints(const std::string& operation,
                                            const std::vector<double>& points)
{
  validateFiniteDistinct(operation, "points", "point", points);
}

void fe_checks::validateScalingFactor(const std::string& operation,
                                      const char* bounds, double factor)
{
  // isnormal is false for zero, subnormals, infinities and NaN, and the sign test catches negative
  // normals. For example, bounds near 1e308 whose factor falls to about 1e-310 are refused.
  if (!std::isnormal(factor) || factor < 0)
    throw std::invalid_argument(
        operation + " failed: " + bounds +
        " scale the input by a factor that is no finite, positive and normal "
        "number; give bounds further from the ends of the double range.");
}

void fe_checks::validateIterations(const std::string& operation,
                                   const char* name, int iterations)
{
  if (iterations < 1)
    throw std::invalid_argument(operation + " failed: " + name +
                                " must be at least 1. The given value is " +
                                std::to_string(iterations) + ".");
  // A count of at least 1 is checked here; validateIterationLimit alone accepts zero and negative
  // counts.
  validateIterationLimit(operation, name, iterations);
}

void fe_checks::validateIterationLimit(const std::string& operation,
                                       const char* name, int iterations)
{
  if (iterations > maxIterations)
    throw std::invalid_argument(operation + " failed: " + name +
                                " must be at most " +
                                std::to_string(maxIterations) +
                                ". The given value is " +
                                std::to_string(iterations) + ".");
}

// Smallest d with 2^d >= value. For example, 5 gives 3, since 1, 2 and 4 are below it, and 8 also
// gives 3. Values up to 1 give 0. The d < 63 bound stops before 1 << 63, which does not fit a
// signed 64-bit value.
int fe_checks::ceilLog2(std::int64_t value)
{
  int d = 0;
  while (d < 63 && (std::int64_t{1} << d) < value)
    ++d;
  return d;
}

void fe_checks::validateNormalisingProduct(const std::string& operation,
                                           const char* basis, const char* plural,
                                           double point, double product)
{
  // Both the product and its reciprocal must be normal, so dividing by the product stays in range.
  // A product of 1e308 fails because its reciprocal, about 1e-308, is below the smallest normal
  // double.
  if (std::isnormal(product) && std::isnormal(1 / product))
    return;
  TextStream text;
  text << operation << " failed: " << basis << " " << point
       << " cannot be normalised in double precision: the product of its "
          "differences from the other "
       << plural << " is " << product << ". Use " << plural
       << " whose differences are neither that small nor that large.";
  throw std::invalid_argument(text.str());
}

void fe_checks::validateSignRepetitions(const std::string& operation, int gRep,
                                        int fRep)
{
  // Both counts zero is refused, so at least one repetition runs.
  if (gRep < 0 || fRep < 0 || (gRep == 0 && fRep == 0))
    throw std::invalid_argument(operation + " - given gRep and fRep are invalid.");
  if (gRep > maxIterations || fRep > maxIterations)
    throw std::invalid_argument(operation +
                                " - given gRep and fRep are invalid: each may "
                                "be at most " +
                                std::to_string(maxIterations) + ".");
}

} // namespace vantelis

// ------------------------------------------------ what an evaluation needs

namespace vantelis {

namespace {

/// Goes over the backend contexts under he, the halves of a debug context
/// in order, noting for each whether it decides.
void collectDeciding(const HeContext& he, fe_checks::Backends backends,
                     std::vector<const HeContext*>& deciding,
                     std::vector<bool>& decides)
{
  // Depth first: all leaves of the first half come before those of the second, and
  // DecidingParts::collect relies on that order.
  if (const auto* debug = dynamic_cast<const DebugContext*>(&he)) {
    collectDeciding(debug->getFirstContext(), backends, deciding, decides);
    collectDeciding(debug->getSecondContext(), backends, deciding, decides);
    return;
  }
  // Each leaf gets one entry in decides, whether or not it decides; only deciding leaves enter the
  // context list.
  const bool decidesHere =
      backends == fe_checks::Backends::ALL || !fe_checks::simulates(he);
  decides.push_back(decidesHere);
  if (decidesHere)
    deciding.push_back(&he);
}

std::vector<const HeContext*> decidingContexts(const HeContext& he,
                                               fe_checks::Backends backends)
{
  // Builds a whole DecidingParts just to read its context list.
  return fe_checks::DecidingParts(he, backends).contexts();
}

} // namespace

fe_checks::DecidingParts::DecidingParts(const HeContext& he, Backends backends)
    : debug(dynamic_cast<const DebugContext*>(&he) != nullptr)
{
  collectDeciding(he, backends, deciding, decides);
}

const std::vector<const AbstractCiphertext*>&
fe_checks::DecidingParts::of(const AbstractCiphertext& c)
{
  // parts is reused, so the returned reference holds only until the next call of of.
  parts.clear();
  // A context of one backend is decided by itself or not at all: its
  // ciphertexts need no going through.
  if (!debug) {
    if (decides[0])
      parts.push_back(&c);
    return parts;
  }
  size_t leaf = 0;
  collect(c, leaf);
  // The ciphertext must have exactly as many leaves as its context; fewer ends here, more ends in
  // collect.
  if (leaf != decides.size())
    throwHalvesMismatch();
  return parts;
}

void fe_checks::DecidingParts::collect(const AbstractCiphertext& c,
                                       size_t& leaf)
{
  // The halves of a ciphertext follow those of its context, in the order
  // the contexts were gone through.
  if (const auto* halves = dynamic_cast<const DebugCiphertext*>(&c)) {
    collect(*halves->getFirst(), leaf);
    collect(*halves->getSecond(), leaf);
    return;
  }
  if (leaf == decides.size())
    throwHalvesMismatch();
  if (decides[leaf++])
    parts.push_back(&c);
}

void fe_checks::DecidingParts::throwHalvesMismatch()
{
  // Only a ciphertext of another context with the same id gets here.
  throw std::invalid_argument(
      "A ciphertext of a debug context holds other halves than its context "
      "has");
}

// Mockup, circuit and debug-empty contexts count as simulating, so by default they do not decide
// checks.
bool fe_checks::simulates(const HeContext& he)
{
  const HeTraits& traits = he.getTraits();
  return traits.isMockup() || traits.isCircuit() || traits.isDebugEmpty();
}

// The wordings below are the same from every door, so that a refusal reads
// alike whether an evaluation, a tensor operation or the engine itself
// finds the missing key first.

void fe_checks::requireRotationKeys(const std::string& operation,
                                    const HeContext& he, Backends backends)
{
  // Any deciding context without rotation keys refuses the operation.
  for (const HeContext* c : decidingContexts(he, backends))
    if (c->getPublicFunctions().getRotate() == NO_ROTATIONS)
      throw std::runtime_error(
          operation + " failed: this context does not support rotations");
}

void fe_checks::requireRelinearization(const std::string& operation,
                                       const HeContext& he, Backends backends)
{
  for (const HeContext* c : decidingContexts(he, backends))
    if (!c->getPublicFunctions().getRelinearize())
      throw std::runtime_error(
          operation +
          " failed: this context doesn't have reliniarization keys, which "
          "every product of two ciphertexts needs");
}

// Uses the default backends of the require functions.
void fe_checks::requireKeys(const std::string& operation, const HeContext& he,
                            const Needs& needs)
{
  if (needs.rotations)
    requireRotationKeys(operation, he);
  if (needs.products)
    requireRelinearization(operation, he);
}

void fe_checks::requireLevels(const std::string& operation, const HeContext& he,
                              int chainIndex, const Needs& needs,
                              Backends backends)
{
  // Enough levels remain, so refreshing does not matter. For example, depth 7 at chain index 5
  // goes on to the refresh tests and throws unless a refresh applies or no context decides.
  if (chainIndex >= needs.depth)
    return;
  // The refreshing is the tiles' own, told by the context they consult.
  if (needs.refresh == Refresh::AUTOMATIC && he.getAutomaticBootstrapping())
    return;
  // A check that refreshes ahead accepts either a bootstrappable context or automatic
  // bootstrapping.
  if (needs.refresh == Refresh::AHEAD &&
      (he.getBootstrappable() || he.getAutomaticBootstrapping()))
    return;
  // When only simulating backends are present, the missing levels do not refuse the operation.
  if (decidingContexts(he, backends).empty())
    return;
  throw std::invalid_argument(
      operation + " failed: it consumes " + std::to_string(needs.depth) +
      " levels, while its input is at chain index " +
      std::to_string(chainIndex) + " and this context does not refresh it "
      "on the way.");
}

void fe_checks::requireContext(const std::string& operation,
                               const HeContext& he, const CTile& input)
{
  Saveable::requireContext(he.getContextId(), input.getContextId(),
                           "a tile given to " + operation);
}

void fe_checks::requireContext(const std::string& operation,
                               const HeContext& he, const CTileTensor& input)
{
  const std::string what = "a tile tensor given to " + operation;
  Saveable::requireContext(he.getContextId(), input.getContextId(), what);
  // An unpacked tensor has only its own id checked.
  if (!input.getIsPacked())
    return;
  // A tile put into the tensor from elsewhere may belong to another context
  // than the tensor itself.
  const int n = input.getNumUsedTiles();
  for (int i = 0; i < n; ++i)
    Saveable::requireContext(he.getContextId(),
                             input.getTileByFlatIndex(i).getContextId(), what);
}

void fe_checks::requireEvaluable(const std::string& operation,
                                 const HeContext& he, const CTile& input,
                                 const Needs& needs)
{
  requireContext(operation, he, input);
  requireKeys(operation, he, needs);
  requireLevels(operation, he, input.getChainIndex(), needs);
}

void fe_checks::requireEvaluable(const std::string& operation,
                                 const HeContext& he, const CTileTensor& input,
                                 const Needs& needs)
{
  requireContext(operation, he, input);
  requireKeys(operation, he, needs);
  // The most consumed tile decides: tiles at chain indices 9 and 4 are checked as 4.
  int lowest = input.getChainIndex();
  if (input.getIsPacked()) {
    const int n = input.getNumUsedTiles();
    for (int i = 0; i < n; ++i)
      lowest = std::min(lowest, input.getTileByFlatIndex(i).getChainIndex());
  }
  requireLevels(operation, he, lowest, needs);
}

void fe_checks::requireRotationSteps(const std::string& operation,
                                     const HeContext& he,
                                     const std::vector<int>& steps,
                                     Backends backends)
{
  const int slots = he.slotCount();
  for (const HeContext* c : decidingContexts(he, backends)) {
    const RotationSetType keys = c->getPublicFunctions().getRotate();
    for (int step : steps) {
      // A step that is a multiple of the slot count is no rotation and needs no key.
      const int k = MathUtils::mod(step, slots);
      if (k == 0)
        continue;
      // Hands this context to requireRotationKeys so the refusal reads as it does there.
      if (keys == NO_ROTATIONS)
        requireRotationKeys(operation, *c);
      // With custom keys, each amount must be composable from the keys this context holds.
      if (keys == CUSTOM_ROTATIONS && !c->canComposeRotate(k))
        throw std::runtime_error(
            operation + " failed: it rotates by " + std::to_string(step) +
            ", which the rotation keys of this context do not compose.");
    }
  }
}

// Comparisons multiply ciphertexts and rotate, and expect levels to be refreshed ahead.
fe_checks::Needs fe_checks::comparisonNeeds(int depth)
{
  Needs needs;
  needs.products = true;
  needs.rotations = true;
  needs.depth = depth;
  needs.refresh = Refresh::AHEAD;
  return needs;
}

int fe_checks::signDepth(int gRep, int fRep, double maxAbsVal)
{
  // Three levels per repetition of either kind, plus one for scaling when maxAbsVal is not 1. For
  // example, gRep 2, fRep 3 and maxAbsVal 10 give 1 + 15 = 16.
  return (maxAbsVal != 1 ? 1 : 0) + 3 * (gRep + fRep);
}

int fe_checks::tileScalingDepth(double factor)
{
  // A factor MathUtils::isInt64 accepts costs no level, and any other factor costs one.
  return MathUtils::isInt64(factor) ? 0 : 1;
}

int fe_checks::inversePositiveDepth(int iterations)
{
  // One iteration costs nothing; otherwise each iteration costs one level, so 5 gives 5.
  return iterations == 1 ? 0 : iterations;
}

int fe_checks::tileSignDepth(int gRep, int fRep, double maxAbsVal)
{
  // The scaling here is by 1/maxAbsVal. For example, maxAbsVal 0.5 gives factor 2, which is
  // integral and so costs 0.
  return tileScalingDepth(1 / maxAbsVal) + 3 * (gRep + fRep);
}

int fe_checks::tournamentRoundDepth(int gRep, int fRep, double maxDiff)
{
  // Each round adds three levels on top of the sign evaluation.
  return tileSignDepth(gRep, fRep, maxDiff) + 3;
}

int fe_checks::tournamentRounds(int startRot, int endRot)
{
  int rounds = 0;
  // Counts doublings from startRot while below endRot: 1 and 16 give rounds at 1, 2, 4 and 8, so
  // 4. The 64-bit counter keeps the doubling from overflowing int, and a non-positive startRot
  // gives 0.
  for (std::int64_t r = startRot; r > 0 && r < endRot; r *= 2)
    ++rounds;
  return rounds;
}

std::vector<int> fe_checks::tournamentSteps(int startRot, int endRot)
{
  std::vector<int> steps;
  // Each round needs both directions: 1 and 8 give 1, -1, 2, -2, 4, -4.
  for (std::int64_t r = startRot; r > 0 && r < endRot; r *= 2) {
    steps.push_back(static_cast<int>(r));
    steps.push_back(-static_cast<int>(r));
  }
  return steps;
}

std::vector<int> fe_checks::innerSumSteps(int rot1, int rot2, bool reverse)
{
  std::vector<int> steps;
  // One direction per doubling: rot1 2, rot2 16 with reverse give -2, -4, -8.
  for (std::int64_t r = rot1; r > 0 && r < rot2; r *= 2)
    steps.push_back(reverse ? -static_cast<int>(r) : static_cast<int>(r));
  return steps;
}

} // namespace vantelis
