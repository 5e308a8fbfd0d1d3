/*
 * Matches a simulated ciphertext's chain index with another operand's before a binary operation.
 * Both overloads first require the two operands to be on the same device, then accept equal chain
 * indices as they are. When the indices differ, the traits decide. Against a ciphertext, this
 * ciphertext may drop to the lower index. Against a plaintext, the plaintext may be re-encoded up
 * to the ciphertext's index, or a lower ciphertext may go ahead unchanged. Any other mismatch
 * throws std::invalid_argument.
 */
#include "hebase/mockup/TrackingCiphertext.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "hebase/mockup/TrackingContext.h"

namespace vantelis {

TrackingCiphertext::TrackingCiphertext(const TrackingContext& he)
    : TrackedObject(he)
{
}

TrackingCiphertext::~TrackingCiphertext() = default;

void TrackingCiphertext::increaseRotationCounter(int rotation) const
{
  // Rotations are counted with their amount, at the current chain index and device.
  trackingContext.increaseRotationCounter(rotation, getChainIndex(),
                                          getCurrentDevice().first);
}

void TrackingCiphertext::validateAndMakeCompatible(
    const AbstractCiphertext& other)
{
  // Only this operand changes: with an own index of 5 and another of 3, this one becomes 3; with
  // an own index of 3 and another of 5, it stays 3 and the other is left at 5.
  const int compatible = compatibleChainIndex(other);
  if (compatible != getChainIndex())
    chainIndex = compatible;
}

int TrackingCiphertext::compatibleChainIndex(
    const AbstractCiphertext& other) const
{
  Device mine = getCurrentDevice();
  Device theirs = other.getCurrentDevice();
  if (mine != theirs)
    throw std::runtime_error(
        "Operands are not in the same device (CPU / GPU). This ciphertext is "
        "on " +
        mine.toString() + " while the other ciphertext is on " +
        theirs.toString());
  int otherIndex = other.getChainIndex();
  int ownIndex = getChainIndex();
  if (ownIndex == otherIndex)
    return ownIndex;
  if (trackingContext.getTraits().automaticallyMatchChainIndicesReduce())
    return std::min(otherIndex, ownIndex);
  throw std::invalid_argument(
      "TrackingCiphertext: mismatching chain indexes. This ciphertext: " +
      std::to_string(ownIndex) +
      ", other ciphertext: " + std::to_string(otherIndex));
}

std::shared_ptr<AbstractPlaintext>
TrackingCiphertext::validateAndMakeCompatible(const AbstractPlaintext& p)
{
  Device mine = getCurrentDevice();
  Device theirs = p.getCurrentDevice();
  if (mine != theirs)
    throw std::runtime_error(
        "Operands are not in the same device (CPU / GPU). This ciphertext is "
        "on " +
        mine.toString() + " while the plaintext is on " + theirs.toString());
  int c = getChainIndex();
  int q = p.getChainIndex();
  // A null result tells the caller to use p as it is.
  if (c == q)
    return nullptr;
  const HeTraits& traits = trackingContext.getTraits();
  // With c = 5 and q = 3, a fresh plaintext re-encoded at index 5 is returned, and p itself is not
  // changed.
  if (c > q && traits.automaticallyMatchChainIndicesIncreasePTile()) {
    std::shared_ptr<AbstractPlaintext> raised =
        trackingContext.createAbstractPlain();
    p.reencode(*raised, c);
    return raised;
  }
  // A ciphertext below the plaintext goes ahead at its own index, with the plaintext unchanged and
  // a null result.
  if (c < q && traits.automaticallyMatchChainIndicesReduce()) {
    chainIndex = std::min(chainIndex, static_cast<int32_t>(q));
    return nullptr;
  }
  // For example, c > q without traits that allow raising the plaintext ends here.
  throw std::invalid_argument(
      "TrackingCiphertext: mismatching chain indexes. This ciphertext: " +
      std::to_string(c) + ", other plaintext: " + std::to_string(q));
}

} // namespace vantelis
