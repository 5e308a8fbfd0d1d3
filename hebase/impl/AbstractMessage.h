#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTMESSAGE_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTMESSAGE_H

#include <complex>
#include <iostream>
#include <string>
#include <vector>

#include "hebase/Device.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

class HeContext;

/// A plain, unencoded vector of complex slot values of a context: what a
/// plaintext holds before it is encoded.
class AbstractMessage : public Printable
{
public:
  ~AbstractMessage() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  virtual void set(const std::vector<std::complex<double>>& vals) = 0;
  virtual void set(unsigned long index, std::complex<double> value) = 0;
  virtual std::vector<std::complex<double>> getValues() const = 0;

  /// The number of held values.
  virtual int slotCount() const = 0;

  virtual void toDevice(DeviceType type, int deviceId) = 0;
  virtual Device getCurrentDevice() const = 0;

protected:
  explicit AbstractMessage(const HeContext& he) : he(he) {}
  AbstractMessage(const AbstractMessage& src) = default;

  const HeContext& he;
};

} // namespace vantelis

#endif
