// Inverse and square root by short multiplicative iterations.
#include "math/FunctionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/DecimalText.h"
#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

// The double nearest to sqrt(2) - 0.1: inputs scaled into this bound keep
// the iteration of inverseWithoutScaling well inside its interval.
const double INVERSE_SCALED_BOUND = 1.314213562373095;

} // namespace

void FunctionEvaluator::inverseValidateBounds(double lowerBound,
                                              double upperBound)
{
  const std::string prefix = "inverse failed: ";
  // NaN passes every comparison below, and an infinite bound scales the
  // input to zero: both would give garbage without a word.
  for (const auto& [name, value] :
       {std::pair<const char*, double>{"lowerBound", lowerBound},
        std::pair<const char*, double>{"upperBound", upperBound}})
    if (!std::isfinite(value))
      throw std::invalid_argument(prefix + "\"" + name +
                                  "\" must be a finite number, while the "
                                  "given \"" +
                                  name + "\" is " + sixDecimals(value) + ".");
  if (lowerBound > upperBound)
    throw std::invalid_argument(prefix + "The given \"lowerBound\" (" +
                                sixDecimals(lowerBound) +
                                ") is larger than \"upperBound\" (" +
                                sixDecimals(upperBound) + ").");
  if (lowerBound < 0)
    throw std::invalid_argument(
        prefix +
        "\"lowerBound\" must be non-negative, while the given \"lowerBound\" "
        "is " +
        sixDecimals(lowerBound) + ".");
  if (upperBound <= 0)
    throw std::invalid_argument(
        prefix +
        "\"upperBound\" must be strictly positive, while the given "
        "\"upperBound\" is " +
        sixDecimals(upperBound) + ".");
}

namespace {

/// The smallest iteration count n >= 1 whose worst relative error over the
/// range, r^(2^n), is at most 2^-n; 0 when no count reaches it (a lowerBound
/// of 0, or a range so wide that r is 1 in double precision).
int inverseIterationsNeeded(double lowerBound, double upperBound)
{
  if (lowerBound == upperBound)
    return 1;
  // log2(1/r), taken through log1p: for a wide range r is 1 - tiny, which
  // r itself would round away.
  const double bitsPerFactor =
      std::log1p(2 * lowerBound / (upperBound - lowerBound)) / std::log(2.0);
  if (!(bitsPerFactor > 0))
    return 0;
  // Each iteration doubles the correct bits; 2^n overflows to infinity long
  // before n reaches the int range, so the loop ends.
  int n = 1;
  while (std::ldexp(bitsPerFactor, n) < n)
    ++n;
  return n;
}

/// The levels of inverseWithoutScaling: the square of the input, then one
/// product for each iteration.
int inverseDepth(int iterations) { return iterations + 1; }


std::string boundText(double value)
{
  TextStream out;
  out << value;
  return out.str();
}

} // namespace

void FunctionEvaluator::inverseValidateResolution(double lowerBound,
                                                  double upperBound,
                                                  int bitResolution)
{
  fe_checks::validateIterations("inverse", "bitResolution", bitResolution);
  const int needed = inverseIterationsNeeded(lowerBound, upperBound);
  const std::string range =
      "[" + boundText(lowerBound) + ", " + boundText(upperBound) + "]";
  if (needed == 0 || needed > fe_checks::maxIterations)
    throw std::invalid_argument(
        "inverse failed: for inputs in " + range + " no bitResolution up to " +
        std::to_string(fe_checks::maxIterations) +
        " keeps the relative error within 2^-bitResolution: the range needs a "
        "positive lowerBound and a smaller ratio upperBound / lowerBound.");
  if (bitResolution < needed)
    throw std::invalid_argument(
        "inverse failed: for inputs in " + range + " a bitResolution of " +
        std::to_string(bitResolution) +
        " leaves a relative error above 2^-" + std::to_string(bitResolution) +
        "; the range needs a bitResolution of at least " +
        std::to_string(needed) +
        " (more iterations), or a smaller ratio upperBound / lowerBound.");
  fe_checks::validateScalingFactor("inverse", "the bounds",
                                   2 / (lowerBound + upperBound));
}

void FunctionEvaluator::inverseWithoutScaling(CTile& src,
                                              int bitResolution) const
{
  ScopedTimerSection section("FunctionEvaluator::inverseWithoutScaling");
  // No iteration would leave x itself, which is no inverse.
  fe_checks::validateIterations("inverseWithoutScaling", "bitResolution",
                                bitResolution);
  fe_checks::requireEvaluable(
      "inverseWithoutScaling", he, src,
      fe_checks::productNeeds(inverseDepth(bitResolution),
                              fe_checks::Refresh::AUTOMATIC));
  if (verbosity > VERBOSITY_LOW)
    std::cout << "Starting FunctionEvaluator::inverseWithoutScaling"
              << std::endl;
  src.debugPrint("src at start", verbosity, std::cout);
  CTile c = src;
  c.square();
  c.negate();
  c.addScalar(1.0);
  for (int i = 0; i < bitResolution; ++i) {
    src.debugPrint("src at start of iteration #" + std::to_string(i), verbosity,
                   std::cout);
    c.debugPrint("c at start of iteration #" + std::to_string(i), verbosity,
                 std::cout);
    CTile t = c;
    t.addScalar(1.0);
    src.multiply(t);
    c.square();
  }
}

void FunctionEvaluator::inverse(CTile& src, double absUpperBound,
                                int bitResolution) const
{
  ScopedTimerSection section("FunctionEvaluator::inverse");
  if (absUpperBound <= 0 || !(absUpperBound == absUpperBound))
    throw std::invalid_argument(
        "inverse() failed: absUpperBound must be strictly positive. The given "
        "value is " +
        sixDecimals(absUpperBound) + ".");
  fe_checks::validateFinite("inverse()", "absUpperBound", absUpperBound);
  fe_checks::validateIterations("inverse()", "bitResolution", bitResolution);
  const double b = INVERSE_SCALED_BOUND / absUpperBound;
  fe_checks::validateScalingFactor("inverse()", "absUpperBound", b);
  fe_checks::requireEvaluable(
      "inverse()", he, src,
      fe_checks::productNeeds(1 + inverseDepth(bitResolution) + 1,
                              fe_checks::Refresh::AUTOMATIC));
  src.multiplyScalar(b);
  inverseWithoutScaling(src, bitResolution);
  src.multiplyScalar(b);
}

void FunctionEvaluator::inversePositiveWithoutScaling(CTile& src,
                                                      int bitResolution) const
{
  ScopedTimerSection section("FunctionEvaluator::inversePositiveWithoutScaling");
  // No iteration would still leave 2 - x, which is no inverse.
  fe_checks::validateIterations("inversePositiveWithoutScaling",
                                "bitResolution", bitResolution);
  fe_checks::requireEvaluable(
      "inversePositiveWithoutScaling", he, src,
      fe_checks::productNeeds(fe_checks::inversePositiveDepth(bitResolution),
                              fe_checks::Refresh::AUTOMATIC));
  if (verbosity > VERBOSITY_LOW)
    std::cout << "Starting FunctionEvaluator::inversePositiveWithoutScaling"
              << std::endl;
  src.debugPrint("src at start", verbosity, std::cout);

  const bool automatic = he.getAutomaticBootstrapping();
  // The running product grows towards 1/x, beyond the unit range: it is
  // refreshed by an evaluator of the extended range.
  std::unique_ptr<BootstrapEvaluator> extended;
  int extendedMinChainIndex = -1;
  if (automatic) {
    BootstrapConfig config = he.getBootstrapConfig();
    config.range = EXTENDED_RANGE;
    const std::shared_ptr<AbstractBootstrapEvaluator> backend =
        he.createAbstractBootstrapEvaluator(config);
    extended = std::make_unique<BootstrapEvaluator>(he, config, backend);
    extendedMinChainIndex = backend->getMinChainIndexForBootstrapping();
  }

  src.negate();
  src.addScalar(1.0);
  CTile c = src;
  src.addScalar(1.0);
  for (int i = 1; i < bitResolution; ++i) {
    src.debugPrint("src at start of iteration #" + std::to_string(i), verbosity,
                   std::cout);
    c.debugPrint("c at start of iteration #" + std::to_string(i), verbosity,
                 std::cout);
    c.square();
    if (automatic &&
        c.getChainIndex() == extendedMinChainIndex)
      c.bootstrap();
    CTile t = c;
    t.addScalar(1.0);
    if (automatic &&
        src.getChainIndex() == extendedMinChainIndex)
      extended->bootstrap(src);
    src.multiply(t);
  }
}

void FunctionEvaluator::inversePositive(CTile& src, double lowerBound,
                                        double upperBound,
                                        int bitResolution) const
{
  ScopedTimerSection section("FunctionEvaluator::inversePositive");
  inverseValidateBounds(lowerBound, upperBound);
  inverseValidateResolution(lowerBound, upperBound, bitResolution);
  fe_checks::requireEvaluable(
      "inversePositive", he, src,
      fe_checks::productNeeds(1 + fe_checks::inversePositiveDepth(bitResolution) + 1,
                              fe_checks::Refresh::AUTOMATIC));
  const double f = 2 / (lowerBound + upperBound);
  src.multiplyScalar(f);
  inversePositiveWithoutScaling(src, bitResolution);
  src.multiplyScalar(f);
}

void FunctionEvaluator::sqrt(CTile& a, int bitResolution) const
{
  fe_checks::validateIterations("sqrt", "bitResolution", bitResolution);
  // Each iteration takes two levels of c and of a; bootstrapping ahead of
  // each refreshes them where the context can.
  fe_checks::requireEvaluable(
      "sqrt", he, a,
      fe_checks::productNeeds(2 * bitResolution, fe_checks::Refresh::AHEAD));
  CTile c = a;
  c.addScalar(-1.0);
  for (int i = 0; i < bitResolution; ++i) {
    bootstrapAheadOfUncomposedComputationOfGivenDepth(c, 2);
    const int m = std::min(c.getChainIndex() - 2, a.getChainIndex() - 1);
    bootstrapAheadOfUncomposedComputationOfGivenDepth(a, a.getChainIndex() - m);
    CTile t = c;
    t.multiplyScalar(0.5);
    t.negate();
    t.addScalar(1.0);
    a.multiply(t);
    CTile s = c;
    s.square();
    c.addScalar(-3.0);
    c.multiplyScalar(0.25);
    c.multiply(s);
  }
}

} // namespace vantelis
