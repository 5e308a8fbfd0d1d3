#ifndef VANTELIS_HEBASE_MOCKUP_TRACKINGPLAINTEXT_H
#define VANTELIS_HEBASE_MOCKUP_TRACKINGPLAINTEXT_H

#include <cstdint>
#include <iostream>

#include "hebase/Device.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "hebase/mockup/TrackingCiphertext.h"
#include "hebase/RunStats.h"

namespace vantelis {

class TrackingContext;

/// Common base of the simulated plaintexts: a chain index and a device,
/// counted through the context. Subclasses hold the values, if any.
class TrackingPlaintext : public AbstractPlaintext
{
protected:
  int32_t chainIndex = -1;
  Device currentDevice{DEVICE_NOT_SET, 0};
  const TrackingContext& trackingContext;

  explicit TrackingPlaintext(const TrackingContext& he);
  TrackingPlaintext(const TrackingPlaintext& src) = default;

public:
  ~TrackingPlaintext() override;

  using AbstractPlaintext::setChainIndex;

  std::streamoff save(std::ostream& out) const override;
  std::streamoff load(std::istream& in) override;

  void toDevice(DeviceType type, int id) override;
  Device getCurrentDevice() const override;

  /// Any chain index in the context's range.
  void setChainIndex(int ci) override;
  int getChainIndex() const override;
  int slotCount() const override;

  void increaseOpCounter(RunStats::OperationType op) const;
};

} // namespace vantelis

#endif
