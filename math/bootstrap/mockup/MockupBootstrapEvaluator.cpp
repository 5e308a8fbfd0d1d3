/*
 * Adds the mockup context's checks to the tracking bootstrap. TrackingBootstrapEvaluator first
 * moves the tile and counts the operation. The context then records the tile's values as seen by
 * bootstrapping, and those values are checked against the configured range.
 */
#include "math/bootstrap/mockup/MockupBootstrapEvaluator.h"

#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/mockup/MockupCiphertext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/impl/ScopedTimerSection.h"

namespace vantelis {

namespace {
// Exponent of the allowed magnitude of bootstrap inputs outside the unit
// range.
const int WIDE_RANGE_PRECISION = 20;
} // namespace

MockupBootstrapEvaluator::MockupBootstrapEvaluator(
    const MockupContext& he, const BootstrapConfig& config)
    : TrackingBootstrapEvaluator(he, config), mockupContext(he)
{
}

MockupBootstrapEvaluator::~MockupBootstrapEvaluator() = default;

void MockupBootstrapEvaluator::checkOverflow(const CTile& c,
                                             BootstrapRange range) const
{
  const auto& cipher = dynamic_cast<const MockupCiphertext&>(c.getImpl());
  // UNIT_RANGE allows exponent 0; DEFAULT_RANGE and EXTENDED_RANGE both get WIDE_RANGE_PRECISION.
  cipher.checkOverflow(range == UNIT_RANGE ? 0 : WIDE_RANGE_PRECISION);
}

void MockupBootstrapEvaluator::bootstrap(
    CTile& c, std::optional<BootstrapConfig> given) const
{
  ScopedTimerSection section("MockupBootstrapEvaluator::bootstrap");
  if (c.isEmpty())
    throw std::runtime_error(
        "MockupBootstrapEvaluator::bootstrap - ciphertext is empty.");
  TrackingBootstrapEvaluator::bootstrap(c, given);
  mockupContext.updateBsSeenValues(c.getImpl());
  // A per-call configuration's range takes precedence over the evaluator's when one is given.
  checkOverflow(c, given ? given->range : config.range);
}

void MockupBootstrapEvaluator::bootstrapReal(CTile& c1, CTile& c2) const
{
  ScopedTimerSection section("MockupBootstrapEvaluator::bootstrapReal");
  if (c1.isEmpty() || c2.isEmpty())
    throw std::runtime_error(
        "MockupBootstrapEvaluator::bootstrapReal - ciphertext is empty.");
  TrackingBootstrapEvaluator::bootstrapReal(c1, c2);
  mockupContext.updateBsSeenValues(c1.getImpl());
  mockupContext.updateBsSeenValues(c2.getImpl());
  // A joint bootstrap takes no per-call configuration, so both tiles are checked against the
  // evaluator's range.
  checkOverflow(c1, config.range);
  checkOverflow(c2, config.range);
}

} // namespace vantelis
