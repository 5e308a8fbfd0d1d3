/*
 * Formats a device as its type name followed directly by its id.
 */
#include "hebase/Device.h"

namespace vantelis {

std::string Device::toString() const
{
  return std::string(first == DEVICE_CPU ? "CPU" : "GPU") +
         std::to_string(second);
}

} // namespace vantelis
