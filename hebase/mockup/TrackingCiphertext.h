#ifndef VANTELIS_HEBASE_MOCKUP_TRACKINGCIPHERTEXT_H
#define VANTELIS_HEBASE_MOCKUP_TRACKINGCIPHERTEXT_H

#include <memory>

#include "hebase/mockup/TrackedObject.h"

namespace vantelis {

/// Common base of the simulated ciphertexts: a tracked chain index and
/// device, and the checks that make two operands compatible. Subclasses hold
/// the values, if any.
class TrackingCiphertext : public TrackedObject<AbstractCiphertext>
{
protected:
  explicit TrackingCiphertext(const TrackingContext& he);
  TrackingCiphertext(const TrackingCiphertext& src) = default;

public:
  ~TrackingCiphertext() override;

  /// Places the ciphertext at a chain index without validation or
  /// recording, as a simulated bootstrap does.
  void forceChainIndex(int ci) { chainIndex = ci; }

  void increaseRotationCounter(int rotation) const;

  /// Refuses operands on different devices and, where the traits allow,
  /// lowers this ciphertext to the other's chain index.
  void validateAndMakeCompatible(const AbstractCiphertext& other);

  /// The refusals of validateAndMakeCompatible, without its change: the
  /// chain index this ciphertext takes for an operation with other.
  int compatibleChainIndex(const AbstractCiphertext& other) const;

  /// As above for a plaintext operand. Returns null when p can be used as
  /// it is, otherwise a re-encoded copy of p to use in its place.
  std::shared_ptr<AbstractPlaintext>
  validateAndMakeCompatible(const AbstractPlaintext& p);
};

} // namespace vantelis

#endif
