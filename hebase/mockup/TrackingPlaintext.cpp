#include "hebase/mockup/TrackingPlaintext.h"

#include <stdexcept>

#include "hebase/mockup/TrackingContext.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {

TrackingPlaintext::TrackingPlaintext(const TrackingContext& he)
    : AbstractPlaintext(he), trackingContext(he)
{
}

TrackingPlaintext::~TrackingPlaintext() = default;

std::streamoff TrackingPlaintext::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  BinIoUtils::writeInt32(out, chainIndex);
  std::streamoff written = out.tellp() - start;
  increaseOpCounter(RunStats::OP_P_SAVE);
  return written;
}

std::streamoff TrackingPlaintext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  const int32_t loaded = BinIoUtils::readOrReport(
      "TrackingPlaintext: the stream ended before the chain index",
      [&] { return BinIoUtils::readInt32(in); });
  chainIndex = loaded;
  std::streamoff read = in.tellg() - start;
  // A loaded object is placed on the context's default device only after
  // this returns, so count the load where it is about to live.
  DeviceType device = currentDevice.first == DEVICE_NOT_SET
                          ? trackingContext.getDefaultDevice().first
                          : currentDevice.first;
  trackingContext.increaseOpCounter(RunStats::OP_P_LOAD, getChainIndex(), device, 1);
  return read;
}

void TrackingPlaintext::toDevice(DeviceType type, int id)
{
  currentDevice = Device(type, id);
}

Device TrackingPlaintext::getCurrentDevice() const { return currentDevice; }

void TrackingPlaintext::setChainIndex(int ci)
{
  if (!trackingContext.getTraits().supportsExplicitChainIndices())
    return;
  trackingContext.validateChainIndex(ci, -1);
  chainIndex = ci;
  trackingContext.addChainIndex(ci);
}

int TrackingPlaintext::getChainIndex() const
{
  if (!trackingContext.getTraits().supportsExplicitChainIndices())
    return -1;
  return chainIndex;
}

int TrackingPlaintext::slotCount() const
{
  return trackingContext.slotCount();
}

void TrackingPlaintext::increaseOpCounter(RunStats::OperationType op) const
{
  trackingContext.increaseOpCounter(op, getChainIndex(),
                                    getCurrentDevice().first, 1);
}

} // namespace vantelis
