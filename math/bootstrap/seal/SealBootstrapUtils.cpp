#include "math/bootstrap/seal/SealBootstrapUtils.h"

#include <cmath>

namespace vantelis {

int SealBootstrapUtils::computeR(int) { return 72; }

int SealBootstrapUtils::getExpectedBSCost(const BootstrapConfig& config,
                                          int numSlots)
{
  const int angleLevels =
      static_cast<int>(std::ceil(std::log2(static_cast<double>(computeR(numSlots)))));
  return angleLevels + 7 + (config.coef2slot_fft ? 1 : 0) +
         (config.slot2coef_fft ? 1 : 0);
}

int SealBootstrapUtils::getDefaultExpectedBSCost()
{
  return getExpectedBSCost(BootstrapConfig(), -1);
}

} // namespace vantelis
