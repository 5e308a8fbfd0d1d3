#ifndef VANTELIS_TESTS_MATH_MINMAXTESTUTILS_H
#define VANTELIS_TESTS_MATH_MINMAXTESTUTILS_H

// Contexts and clear references of the maximum, argmax and sorting tests.

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "math/SignOptimizer.h"
#include "math/bootstrap/BootstrapConfig.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vantelis {
namespace mmtest {

/// A mockup of the given slot count that bootstraps by itself whenever a
/// tile comes down to chain index 2, so that deep comparisons can run.
inline std::unique_ptr<MockupContext> makeMockup(int slots, int depth = 20)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(slots, depth, 40, 10);
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->min_chain_index_for_bootstrapping = 2;
  req.bootstrapConfig->target_chain_index = depth;
  auto he = std::make_unique<MockupContext>();
  he->init(req);
  return he;
}

/// The clear counterpart of the encrypted two-value maximum.
inline double clearMax(double a, double b, int gRep, int fRep, double maxDiff)
{
  const double d = a - b;
  return (a + b + d * SignOptimizer::sign(d / maxDiff, gRep, fRep)) / 2;
}

/// The clear indicator that a is the larger: 1, 0, or 0.5 on a tie.
inline double clearMaxIndicator(double a, double b, int gRep, int fRep,
                                double maxDiff)
{
  return (SignOptimizer::sign((a - b) / maxDiff, gRep, fRep) + 1) / 2;
}

} // namespace mmtest
} // namespace vantelis

#endif
