#ifndef VANTELIS_HEBASE_MOCKUP_TRACKINGCIPHERTEXT_H
#define VANTELIS_HEBASE_MOCKUP_TRACKINGCIPHERTEXT_H

#include <cstdint>
#include <iostream>
#include <memory>

#include "hebase/Device.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/impl/AbstractPlaintext.h"
#include "hebase/RunStats.h"

namespace vantelis {

class TrackingContext;

/// Device type of a simulated object that has not been placed yet: it is
/// neither DEVICE_CPU nor DEVICE_GPU, so counting such an object fails.
const DeviceType DEVICE_NOT_SET = static_cast<DeviceType>(2);

/// Common base of the simulated ciphertexts: a chain index and a device,
/// counting through the context, and the checks that make two operands
/// compatible. Subclasses hold the values, if any.
class TrackingCiphertext : public AbstractCiphertext
{
protected:
  int32_t chainIndex = -1;
  Device currentDevice{DEVICE_NOT_SET, 0};
  const TrackingContext& trackingContext;

  explicit TrackingCiphertext(const TrackingContext& he);
  TrackingCiphertext(const TrackingCiphertext& src) = default;

public:
  ~TrackingCiphertext() override;

  using AbstractCiphertext::setChainIndex;

  /// Writes the chain index as stored and counts a save.
  std::streamoff save(std::ostream& out) const override;

  /// Reads the chain index unchecked and counts a load.
  std::streamoff load(std::istream& in) override;

  void toDevice(DeviceType type, int id) override;
  Device getCurrentDevice() const override;

  /// Can only go down (or be set when none is held yet).
  void setChainIndex(int ci) override;
  int getChainIndex() const override;
  int slotCount() const override;

  /// Places the ciphertext at a chain index without validation or
  /// recording, as a simulated bootstrap does.
  void forceChainIndex(int ci) { chainIndex = ci; }

  void increaseOpCounter(RunStats::OperationType op) const;
  void increaseRotationCounter(int rotation) const;

  /// Refuses operands on different devices and, where the traits allow,
  /// lowers this ciphertext to the other's chain index.
  void validateAndMakeCompatible(const AbstractCiphertext& other);

  /// As above for a plaintext operand. Returns null when p can be used as
  /// it is, otherwise a re-encoded copy of p to use in its place.
  std::shared_ptr<AbstractPlaintext>
  validateAndMakeCompatible(const AbstractPlaintext& p);
};

} // namespace vantelis

#endif
