/*
 * Checks that a context supports CKKS bootstrapping and that a configuration is usable, then
 * forwards each bootstrap request to a backend evaluator. The two-argument constructor gets that
 * backend from the context and delegates to the three-argument one, which stores it before
 * validating. A per-call configuration is checked only for its target chain index, against the
 * tile's own context, before the backend receives the tile.
 */
#include "hebase/BootstrapEvaluator.h"

#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {

BootstrapEvaluator::BootstrapEvaluator(const HeContext& he,
                                       const BootstrapConfig& config)
    : BootstrapEvaluator(he, config,
                         he.createAbstractBootstrapEvaluator(config))
{}

BootstrapEvaluator::BootstrapEvaluator(
    const HeContext& he,
    const BootstrapConfig& config,
    std::shared_ptr<AbstractBootstrapEvaluator> impl)
    : impl(std::move(impl))
{
  validate(he, config);
}

BootstrapEvaluator::~BootstrapEvaluator() = default;

void BootstrapEvaluator::validate(const HeContext& he,
                                  const BootstrapConfig& config) const
{
  if (!he.getTraits().supportsCKKSBootstrapping())
    throw std::runtime_error(
        "Expecting HeContext that supports CKKS Bootstrapping, and given " +
        he.getLibraryName() + "-" + he.getSchemeName());
  // Only slot2coef by FFT without coef2slot by FFT is refused; the other three combinations pass.
  if (!config.coef2slot_fft && config.slot2coef_fft)
    throw std::runtime_error(
        "!coef2slotViaFFT & slot2coefViaFFT not supported together");
}

void BootstrapEvaluator::bootstrap(CTile& c,
                                   std::optional<BootstrapConfig> config) const
{
  // With no per-call configuration, no check runs and nullopt is passed on unchanged.
  if (config)
    validateTarget(c.getHeContext(), *config);
  impl->bootstrap(c, config);
}

void BootstrapEvaluator::validateTarget(const HeContext& he,
                                        const BootstrapConfig& config)
{
  validateTarget(he.getTopChainIndex(), config);
}

void BootstrapEvaluator::validateTarget(int top, const BootstrapConfig& config)
{
  // -1 leaves the target to the evaluator; any other value is where the
  // tile will live, so it must be a chain index the context has.
  const int target = config.target_chain_index;
  // With top 5, targets -1 and 0 through 5 return; -2 or 6 throw.
  if (target == -1 || (target >= 0 && target <= top))
    return;
  throw std::invalid_argument(
      "The given BootstrapConfig specifies a target chain index of " +
      std::to_string(target) + ", while the chain indices of the HE context "
      "run from 0 to " + std::to_string(top) +
      " (or -1 for the bootstrap evaluator's own target).");
}

void BootstrapEvaluator::bootstrapReal(CTile& c1, CTile& c2) const
{
  impl->bootstrapReal(c1, c2);
}

void BootstrapEvaluator::bootstrapMockup(CTile& c) const
{
  impl->bootstrapMockup(c);
}

bool BootstrapEvaluator::supportsComplexData() const
{
  return impl->supportsComplexData();
}

} // namespace vantelis
