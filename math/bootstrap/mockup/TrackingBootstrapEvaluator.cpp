/*
 * Simulated bootstrap for tracking contexts: no values are computed. The tile is moved to a target
 * chain index, the context records that index and the ciphertext counts the operation. The
 * constructor settles the evaluator's target once, and each call brackets its work with the base
 * class's hybrid GPU move.
 */
#include "math/bootstrap/mockup/TrackingBootstrapEvaluator.h"

#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "hebase/mockup/TrackingCiphertext.h"
#include "hebase/mockup/TrackingContext.h"
#include "hebase/utils/Assert.h"

namespace vantelis {

TrackingBootstrapEvaluator::TrackingBootstrapEvaluator(
    const TrackingContext& he, const BootstrapConfig& bsConfig)
    : AbstractBootstrapEvaluator(he, bsConfig), trackingContext(he)
{
  always_assert(getHeContext().getTraits().supportsCKKSBootstrapping());
  int expected = he.getChainIndexAfterBootstrapping();
  // -1 leaves the target to the context, and any other value must equal it; for example, with a
  // context target of 9, a value of 7 throws std::invalid_argument.
  if (config.target_chain_index == -1) {
    config.target_chain_index = expected;
  } else if (config.target_chain_index != expected) {
    throw std::invalid_argument(
        "The given BootstrapConfig specifies a target chain index of " +
        std::to_string(config.target_chain_index) +
        ", while the target chain index of the given HE context is " +
        std::to_string(expected));
  }
}

TrackingBootstrapEvaluator::~TrackingBootstrapEvaluator() = default;

void TrackingBootstrapEvaluator::bootstrap(
    CTile& c, std::optional<BootstrapConfig> given) const
{
  Device previous = moveToGpuIfHybrid(c);
  // A per-call -1 stands for the evaluator's own target, not chain index -1.
  int target = given && given->target_chain_index != -1
                   ? given->target_chain_index
                   : config.target_chain_index;
  trackingContext.addChainIndex(target);
  auto& cipher = dynamic_cast<TrackingCiphertext&>(c.getImpl());
  cipher.forceChainIndex(target);
  cipher.increaseOpCounter(RunStats::OP_BOOTSTRAP);
  switchBackFromGpuIfHybrid(c, previous);
}

void TrackingBootstrapEvaluator::bootstrapReal(CTile& c1, CTile& c2) const
{
  // Throws before either tile moves when the scheme's traits lack the two-tile optimization.
  if (!he.getTraits().supportsBootstrapRealOptimization())
    throw std::runtime_error("HE scheme does not support bootstrap "
                             "optimization for two ciphertexts at once");
  Device previous1 = moveToGpuIfHybrid(c1);
  Device previous2 = moveToGpuIfHybrid(c2);
  int target = config.target_chain_index;
  trackingContext.addChainIndex(target);
  auto& first = dynamic_cast<TrackingCiphertext&>(c1.getImpl());
  auto& second = dynamic_cast<TrackingCiphertext&>(c2.getImpl());
  first.forceChainIndex(target);
  second.forceChainIndex(target);
  // Only the first tile counts OP_BOOTSTRAP_REAL, so the pair is counted as one operation.
  first.increaseOpCounter(RunStats::OP_BOOTSTRAP_REAL);
  switchBackFromGpuIfHybrid(c1, previous1);
  switchBackFromGpuIfHybrid(c2, previous2);
}

} // namespace vantelis
