#ifndef VANTELIS_HEBASE_BOOTSTRAPEVALUATOR_H
#define VANTELIS_HEBASE_BOOTSTRAPEVALUATOR_H

#include <memory>
#include <optional>

#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {

class HeContext;
class CTile;
class AbstractBootstrapEvaluator;

/// Checks that a context can bootstrap with a configuration and forwards
/// each request to the backend's bootstrapper.
class BootstrapEvaluator
{
public:
  /// Obtains the backend evaluator from the context.
  BootstrapEvaluator(const HeContext& he, const BootstrapConfig& config);

  BootstrapEvaluator(const HeContext& he,
                     const BootstrapConfig& config,
                     std::shared_ptr<AbstractBootstrapEvaluator> impl);

  ~BootstrapEvaluator();

  void bootstrap(CTile& c,
                 std::optional<BootstrapConfig> config = std::nullopt) const;

  /// Two tiles holding real values are refreshed together, both in place.
  void bootstrapReal(CTile& c1, CTile& c2) const;

  void bootstrapMockup(CTile& c) const;

  /// Whether bootstrap refreshes both parts of each slot (the configuration
  /// asks for complex data); otherwise only the real parts keep their values.
  bool supportsComplexData() const;

  /// Refuses a target chain index outside [0, topChainIndex] other than -1:
  /// the check of a per-call configuration, also applied to the one a
  /// context is created or loaded with.
  static void validateTarget(int topChainIndex, const BootstrapConfig& config);

private:
  void validate(const HeContext& he, const BootstrapConfig& config) const;
  /// Refuses a per-call target outside the context's chain, before any tile
  /// changes.
  static void validateTarget(const HeContext& he, const BootstrapConfig& config);

  std::shared_ptr<AbstractBootstrapEvaluator> impl;
};

} // namespace vantelis

#endif
