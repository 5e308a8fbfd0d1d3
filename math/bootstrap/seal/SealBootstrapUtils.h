#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPUTILS_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_SEALBOOTSTRAPUTILS_H

#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {

/// The chain-level budget of CKKS bootstrapping on the SEAL backend. Only the
/// static budget queries exist so far: the SEAL CKKS context reserves levels
/// for bootstrapping with them when it judges a requirement.
class SealBootstrapUtils
{
public:
  /// The angle multiplier of the modular reduction; the same for every slot
  /// count.
  static int computeR(int numSlots);

  /// Chain levels one bootstrapping consumes under the given configuration.
  static int getExpectedBSCost(const BootstrapConfig& config, int numSlots);

  /// getExpectedBSCost of the default configuration.
  static int getDefaultExpectedBSCost();
};

} // namespace vantelis

#endif
