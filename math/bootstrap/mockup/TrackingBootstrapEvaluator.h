#ifndef VANTELIS_MATH_BOOTSTRAP_MOCKUP_TRACKINGBOOTSTRAPEVALUATOR_H
#define VANTELIS_MATH_BOOTSTRAP_MOCKUP_TRACKINGBOOTSTRAPEVALUATOR_H

#include <optional>

#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

namespace vantelis {

class TrackingContext;

/// Simulated bootstrapping of the tracking contexts: it computes nothing,
/// moves the tile to the target chain index and counts the operation.
class TrackingBootstrapEvaluator : public AbstractBootstrapEvaluator
{
public:
  TrackingBootstrapEvaluator(const TrackingContext& he,
                             const BootstrapConfig& config);
  ~TrackingBootstrapEvaluator() override;

  void bootstrap(CTile& c, std::optional<BootstrapConfig> config) const override;
  void bootstrapReal(CTile& c1, CTile& c2) const override;

protected:
  const HeContext& getHeContext() const { return he; }

  const TrackingContext& trackingContext;
};

} // namespace vantelis

#endif
