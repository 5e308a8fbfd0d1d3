#ifndef VANTELIS_MATH_BOOTSTRAP_MOCKUP_MOCKUPBOOTSTRAPEVALUATOR_H
#define VANTELIS_MATH_BOOTSTRAP_MOCKUP_MOCKUPBOOTSTRAPEVALUATOR_H

#include "math/bootstrap/mockup/TrackingBootstrapEvaluator.h"

namespace vantelis {

class MockupContext;

/// Simulated bootstrapping of the mockup context: values are exact, so a
/// bootstrap leaves them unchanged; it records the largest input values and
/// warns about values outside the range the configuration allows.
class MockupBootstrapEvaluator : public TrackingBootstrapEvaluator
{
  const MockupContext& mockupContext;

  void checkOverflow(const CTile& c, BootstrapRange range) const;

public:
  MockupBootstrapEvaluator(const MockupContext& he,
                           const BootstrapConfig& config);
  ~MockupBootstrapEvaluator() override;

  void bootstrap(CTile& c, std::optional<BootstrapConfig> config) const override;
  void bootstrapReal(CTile& c1, CTile& c2) const override;
};

} // namespace vantelis

#endif
