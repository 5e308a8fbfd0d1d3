#ifndef VANTELIS_MATH_BOOTSTRAP_MOCKUP_CIRCUITBOOTSTRAPEVALUATOR_H
#define VANTELIS_MATH_BOOTSTRAP_MOCKUP_CIRCUITBOOTSTRAPEVALUATOR_H

#include <optional>

#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {

class CircuitContext;

/// Bootstrapping of the recording backend: a bootstrap becomes a node of the
/// circuit, a joint bootstrap of two real tiles one node with two selector
/// outputs. The tiles take the new ids and the target chain index.
class CircuitBootstrapEvaluator : public AbstractBootstrapEvaluator
{
  bool configDiffers = false;

  /// -1 becomes the context's target; any other value must equal it.
  void resolveTarget(BootstrapConfig& cfg) const;

public:
  CircuitBootstrapEvaluator(const CircuitContext& he,
                            const BootstrapConfig& config);
  ~CircuitBootstrapEvaluator() override;

  void bootstrap(CTile& c, std::optional<BootstrapConfig> config) const override;
  void bootstrapReal(CTile& a, CTile& b) const override;

  bool getConfigDiffers() const { return configDiffers; }
};

} // namespace vantelis

#endif
