/*
 * Implements the vector message: a context-bounded vector of complex values set whole or by index,
 * with a device that is only recorded.
 */
#include "hebase/impl/VectorMessage.h"

#include <stdexcept>
#include <string>

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"

namespace vantelis {

// Starts with no values, so slotCount() is 0 until set is called.
VectorMessage::VectorMessage(const HeContext& he) : AbstractMessage(he) {}

VectorMessage::VectorMessage(const VectorMessage& src)
    : AbstractMessage(src), values(src.values)
{}

VectorMessage::~VectorMessage() = default;

void VectorMessage::set(const std::vector<std::complex<double>>& vals)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  always_assert(vals.size() <= he.slotCount());
#pragma GCC diagnostic pop
  values = vals;
}

void VectorMessage::set(unsigned long index, std::complex<double> value)
{
  // Only the values already set can be changed; a message never grows here, so set(0, v) on a new
  // message throws.
  if (index >= values.size())
    throw std::out_of_range("VectorMessage::set: index " +
                            std::to_string(index) +
                            " is beyond the message's " +
                            std::to_string(values.size()) + " values");
  values[index] = value;
}

std::vector<std::complex<double>> VectorMessage::getValues() const
{
  return values;
}

// This is the number of values held, not the context's slot count.
int VectorMessage::slotCount() const { return static_cast<int>(values.size()); }

void VectorMessage::toDevice(DeviceType type, int deviceId)
{
  currentDevice = Device(type, deviceId);
}

Device VectorMessage::getCurrentDevice() const { return currentDevice; }

} // namespace vantelis
