#ifndef VANTELIS_MATH_BOOTSTRAP_IMPL_ABSTRACTBOOTSTRAPEVALUATOR_H
#define VANTELIS_MATH_BOOTSTRAP_IMPL_ABSTRACTBOOTSTRAPEVALUATOR_H

#include <optional>

#include "hebase/Device.h"
#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {

class HeContext;
class CTile;

/// The interface of a backend's bootstrapper, reached through the
/// BootstrapEvaluator facade.
class AbstractBootstrapEvaluator
{
public:
  virtual ~AbstractBootstrapEvaluator();

  /// Leaves c a valid ciphertext of the same values at a higher chain index.
  virtual void bootstrap(CTile& c,
                         std::optional<BootstrapConfig> config) const = 0;

  /// Refreshes two tiles of real values together.
  virtual void bootstrapReal(CTile& c1, CTile& c2) const;

  virtual void bootstrapMockup(CTile& c) const;

  virtual int getMinChainIndexForBootstrapping() const;

  /// Whether bootstrap refreshes both parts of each slot; a bootstrap for
  /// real data refreshes the real parts only.
  bool supportsComplexData() const { return config.support_complex_data; }

protected:
  AbstractBootstrapEvaluator(const HeContext& he, const BootstrapConfig& config)
      : he(he), config(config)
  {}

  /// Moves a CPU tile to a random GPU when the context uses hybrid devices;
  /// returns where the tile was before.
  Device moveToGpuIfHybrid(CTile& c) const;

  /// Moves c back to the device type and id of d when its type differs.
  void switchBackFromGpuIfHybrid(CTile& c, const Device& d) const;

  const HeContext& he;
  BootstrapConfig config;
};

} // namespace vantelis

#endif
