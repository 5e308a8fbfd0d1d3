#include "hebase/mockup/TrackingCiphertext.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "hebase/mockup/TrackingContext.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {

TrackingCiphertext::TrackingCiphertext(const TrackingContext& he)
    : AbstractCiphertext(he), trackingContext(he)
{
}

TrackingCiphertext::~TrackingCiphertext() = default;

std::streamoff TrackingCiphertext::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  BinIoUtils::writeInt32(out, chainIndex);
  std::streamoff written = out.tellp() - start;
  increaseOpCounter(RunStats::OP_C_SAVE);
  return written;
}

std::streamoff TrackingCiphertext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  const int32_t loaded = BinIoUtils::readOrReport(
      "TrackingCiphertext: the stream ended before the chain index",
      [&] { return BinIoUtils::readInt32(in); });
  chainIndex = loaded;
  std::streamoff read = in.tellg() - start;
  // A loaded object is placed on the context's default device only after
  // this returns, so count the load where it is about to live.
  DeviceType device = currentDevice.first == DEVICE_NOT_SET
                          ? trackingContext.getDefaultDevice().first
                          : currentDevice.first;
  trackingContext.increaseOpCounter(RunStats::OP_C_LOAD, getChainIndex(), device, 1);
  return read;
}

void TrackingCiphertext::toDevice(DeviceType type, int id)
{
  currentDevice = Device(type, id);
}

Device TrackingCiphertext::getCurrentDevice() const { return currentDevice; }

void TrackingCiphertext::setChainIndex(int ci)
{
  if (!trackingContext.getTraits().supportsExplicitChainIndices())
    return;
  trackingContext.validateChainIndex(ci, chainIndex);
  chainIndex = ci;
  trackingContext.addChainIndex(ci);
}

int TrackingCiphertext::getChainIndex() const
{
  if (!trackingContext.getTraits().supportsExplicitChainIndices())
    return -1;
  return chainIndex;
}

int TrackingCiphertext::slotCount() const
{
  return trackingContext.slotCount();
}

void TrackingCiphertext::increaseOpCounter(RunStats::OperationType op) const
{
  trackingContext.increaseOpCounter(op, getChainIndex(),
                                    getCurrentDevice().first, 1);
}

void TrackingCiphertext::increaseRotationCounter(int rotation) const
{
  trackingContext.increaseRotationCounter(rotation, getChainIndex(),
                                          getCurrentDevice().first);
}

void TrackingCiphertext::validateAndMakeCompatible(
    const AbstractCiphertext& other)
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
    return;
  if (trackingContext.getTraits().automaticallyMatchChainIndicesReduce()) {
    chainIndex = std::min(otherIndex, chainIndex);
    return;
  }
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
  if (c == q)
    return nullptr;
  const HeTraits& traits = trackingContext.getTraits();
  if (c > q && traits.automaticallyMatchChainIndicesIncreasePTile()) {
    std::shared_ptr<AbstractPlaintext> raised =
        trackingContext.createAbstractPlain();
    p.reencode(*raised, c);
    return raised;
  }
  if (c < q && traits.automaticallyMatchChainIndicesReduce()) {
    chainIndex = std::min(chainIndex, static_cast<int32_t>(q));
    return nullptr;
  }
  throw std::invalid_argument(
      "TrackingCiphertext: mismatching chain indexes. This ciphertext: " +
      std::to_string(c) + ", other plaintext: " + std::to_string(q));
}

} // namespace vantelis
