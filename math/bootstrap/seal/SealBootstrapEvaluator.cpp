#include "math/bootstrap/seal/SealBootstrapEvaluator.h"

#include <stdexcept>

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"

namespace vantelis {

SealBootstrapEvaluator::SealBootstrapEvaluator(const HeContext& he,
                                               const BootstrapConfig& config)
    : AbstractBootstrapEvaluator(he, config)
{
  always_assert(getHeContext().getTraits().supportsCKKSBootstrapping());
}

SealBootstrapEvaluator::~SealBootstrapEvaluator() = default;

void SealBootstrapEvaluator::bootstrap(CTile&, std::optional<BootstrapConfig>) const
{
  throw std::runtime_error(
      "SealBootstrapEvaluator::bootstrap: CKKS bootstrapping on the SEAL "
      "backend is not available in this build");
}

void SealBootstrapEvaluator::bootstrapMockup(CTile&) const
{
  throw std::runtime_error(
      "SealBootstrapEvaluator::bootstrapMockup: CKKS bootstrapping on the SEAL "
      "backend is not available in this build");
}

} // namespace vantelis
