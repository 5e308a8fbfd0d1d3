#include "hebase/BootstrapEvaluator.h"

#include <stdexcept>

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
  if (!config.coef2slot_fft && config.slot2coef_fft)
    throw std::runtime_error(
        "!coef2slotViaFFT & slot2coefViaFFT not supported together");
}

void BootstrapEvaluator::bootstrap(CTile& c,
                                   std::optional<BootstrapConfig> config) const
{
  impl->bootstrap(c, config);
}

void BootstrapEvaluator::bootstrapReal(CTile& c1, CTile& c2) const
{
  impl->bootstrapReal(c1, c2);
}

void BootstrapEvaluator::bootstrapMockup(CTile& c) const
{
  impl->bootstrapMockup(c);
}

} // namespace vantelis
