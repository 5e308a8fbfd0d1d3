#ifndef VANTELIS_HEBASE_MOCKUP_TRACKEDOBJECT_H
#define VANTELIS_HEBASE_MOCKUP_TRACKEDOBJECT_H

#include <cstdint>
#include <iosfwd>

#include "hebase/Device.h"
#include "hebase/RunStats.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/AbstractPlaintext.h"

namespace vantelis {

class TrackingContext;

/// Device type of a simulated object that has not been placed yet: it is
/// neither DEVICE_CPU nor DEVICE_GPU, so counting such an object fails.
const DeviceType DEVICE_NOT_SET = static_cast<DeviceType>(2);

/// What the simulated ciphertexts and plaintexts share: a chain index and a
/// device, every operation counted through the context. Base is
/// AbstractCiphertext or AbstractPlaintext; only those two are instantiated.
template <class Base>
class TrackedObject : public Base
{
protected:
  int32_t chainIndex = -1;
  Device currentDevice{DEVICE_NOT_SET, 0};
  const TrackingContext& trackingContext;

  explicit TrackedObject(const TrackingContext& he);
  TrackedObject(const TrackedObject& src) = default;

public:
  ~TrackedObject() override;

  using Base::setChainIndex;

  /// Writes the chain index as stored and counts a save.
  std::streamoff save(std::ostream& out) const override;

  /// Reads the chain index unchecked and counts a load.
  std::streamoff load(std::istream& in) override;

  void toDevice(DeviceType type, int id) override;
  Device getCurrentDevice() const override;

  /// A ciphertext's chain index can only go down (or be set when none is
  /// held yet); a plaintext takes any index in the context's range.
  void setChainIndex(int ci) override;
  int getChainIndex() const override;
  int slotCount() const override;

  void increaseOpCounter(RunStats::OperationType op) const;
};

extern template class TrackedObject<AbstractCiphertext>;
extern template class TrackedObject<AbstractPlaintext>;

} // namespace vantelis

#endif
