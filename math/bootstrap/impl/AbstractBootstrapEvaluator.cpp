/*
 * Default behaviour shared by the backend bootstrappers. The optional operations throw until a
 * backend overrides them. The device helpers bracket a bootstrap: moveToGpuIfHybrid runs before
 * it, and switchBackFromGpuIfHybrid runs after it with the Device that moveToGpuIfHybrid returned.
 */
#include "math/bootstrap/impl/AbstractBootstrapEvaluator.h"

#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "math/MathUtils.h"

namespace vantelis {

AbstractBootstrapEvaluator::~AbstractBootstrapEvaluator() = default;

// Backends without a joint bootstrap of two real tiles keep this and throw std::runtime_error.
void AbstractBootstrapEvaluator::bootstrapReal(CTile&, CTile&) const
{
  throw std::runtime_error("bootstrapReal not implemented");
}

void AbstractBootstrapEvaluator::bootstrapMockup(CTile&) const
{
  throw std::runtime_error("bootstrapMockup not implemented");
}

int AbstractBootstrapEvaluator::getMinChainIndexForBootstrapping() const
{
  return he.getMinChainIndexForBootstrapping();
}

Device AbstractBootstrapEvaluator::moveToGpuIfHybrid(CTile& c) const
{
  const Device before = c.getCurrentDevice();
  // Only a CPU tile moves, and only in hybrid mode; a tile already on a GPU stays where it is.
  if (before.first == DEVICE_CPU && he.getHybridDeviceUtilization()) {
    const int gpus = he.getNumDevicesOfType(DEVICE_GPU);
    c.toDevice(DEVICE_GPU, MathUtils::randInt(0, gpus - 1));
  }
  return before;
}

void AbstractBootstrapEvaluator::switchBackFromGpuIfHybrid(
    CTile& c, const Device& d) const
{
  // Only the device type is compared, so a tile whose type is unchanged keeps whatever id it has.
  if (c.getCurrentDevice().first == d.first)
    return;
  always_assert(he.getHybridDeviceUtilization());
  c.toDevice(d.first, d.second);
}

} // namespace vantelis
