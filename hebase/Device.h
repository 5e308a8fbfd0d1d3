#ifndef VANTELIS_HEBASE_DEVICE_H
#define VANTELIS_HEBASE_DEVICE_H

#include <string>
#include <utility>

namespace vantelis {

/// The kind of compute device a tile lives on. The underlying type is fixed
/// because other values are held too: the simulated tiles' "not set" marker
/// and whatever a saved file names.
enum DeviceType : int
{
  DEVICE_CPU = 0,
  DEVICE_GPU = 1
};

/// One compute device: its type (first) and its id (second, 0 for the CPU).
class Device : public std::pair<DeviceType, int>
{
public:
  using std::pair<DeviceType, int>::pair;

  Device(DeviceType type, int id) : std::pair<DeviceType, int>(type, id) {}

  /// "CPU" or "GPU" (any type other than DEVICE_CPU), then the id: CPU0, GPU1.
  std::string toString() const;
};

} // namespace vantelis

#endif
