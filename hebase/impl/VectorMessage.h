#ifndef VANTELIS_HEBASE_IMPL_VECTORMESSAGE_H
#define VANTELIS_HEBASE_IMPL_VECTORMESSAGE_H

#include <complex>
#include <vector>

#include "hebase/impl/AbstractMessage.h"

namespace vantelis {

/// The message of every backend: a vector of complex values and a recorded
/// device.
class VectorMessage : public AbstractMessage
{
public:
  explicit VectorMessage(const HeContext& he);

  /// The copy starts on DEVICE_CPU 0 whatever the source's device.
  VectorMessage(const VectorMessage& src);

  ~VectorMessage() override;

  /// At most the context's slot count of values; they are not padded.
  void set(const std::vector<std::complex<double>>& vals) override;

  /// Throws std::out_of_range for an index at or beyond slotCount().
  void set(unsigned long index, std::complex<double> value) override;

  std::vector<std::complex<double>> getValues() const override;

  int slotCount() const override;

  /// Records the device; the values stay where they are.
  void toDevice(DeviceType type, int deviceId) override;

  Device getCurrentDevice() const override;

private:
  std::vector<std::complex<double>> values;
  Device currentDevice{DEVICE_CPU, 0};
};

} // namespace vantelis

#endif
