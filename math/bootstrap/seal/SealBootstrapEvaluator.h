#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPEVALUATOR_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPEVALUATOR_H

#include <optional>

#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {

/// CKKS bootstrapping on the SEAL backend. It can be built only over a
/// context that announces CKKS bootstrapping; the pipeline itself is not part
/// of this library yet, so bootstrapping a tile is refused.
class SealBootstrapEvaluator : public AbstractBootstrapEvaluator
{
public:
  SealBootstrapEvaluator(const HeContext& he, const BootstrapConfig& config);
  ~SealBootstrapEvaluator() override;

  void bootstrap(CTile& c, std::optional<BootstrapConfig> config) const override;
  void bootstrapMockup(CTile& c) const override;

  const HeContext& getHeContext() const { return he; }
};

} // namespace vantelis

#endif
