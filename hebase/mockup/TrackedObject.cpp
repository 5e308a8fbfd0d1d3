/*
 * Keeps chain-index and device bookkeeping shared by simulated ciphertexts and plaintexts,
 * templated on the base class. Kind supplies, for each base, a name for error messages, the save
 * and load counter ids, and whether the chain index may only go down. save and load handle only
 * the 32-bit chain index; derived classes stream their own data after it. Every count is sent to
 * the context with the object's chain index and device type.
 */
#include "hebase/mockup/TrackedObject.h"

#include <stdexcept>
#include <string>

#include "hebase/mockup/TrackingContext.h"
#include "hebase/utils/BinIoUtils.h"

namespace vantelis {

namespace {

// How a ciphertext and a plaintext differ in what they count and report.
template <class Base>
struct Kind;

template <>
struct Kind<AbstractCiphertext>
{
  static constexpr const char* name = "TrackingCiphertext";
  static constexpr RunStats::OperationType saveOp = RunStats::OP_C_SAVE;
  static constexpr RunStats::OperationType loadOp = RunStats::OP_C_LOAD;
  // A ciphertext's chain index only goes down.
  static constexpr bool bounded = true;
};

template <>
struct Kind<AbstractPlaintext>
{
  static constexpr const char* name = "TrackingPlaintext";
  static constexpr RunStats::OperationType saveOp = RunStats::OP_P_SAVE;
  static constexpr RunStats::OperationType loadOp = RunStats::OP_P_LOAD;
  static constexpr bool bounded = false;
};

} // namespace

template <class Base>
TrackedObject<Base>::TrackedObject(const TrackingContext& he)
    : Base(he), trackingContext(he)
{
}

template <class Base>
TrackedObject<Base>::~TrackedObject() = default;

template <class Base>
std::streamoff TrackedObject<Base>::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  BinIoUtils::writeInt32(out, chainIndex);
  // The byte count is measured before the counter is updated, from the stream positions.
  std::streamoff written = out.tellp() - start;
  increaseOpCounter(Kind<Base>::saveOp);
  return written;
}

template <class Base>
std::streamoff TrackedObject<Base>::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  const int32_t loaded = BinIoUtils::readOrReport(
      std::string(Kind<Base>::name) + ": the stream ended before the chain index",
      [&] { return BinIoUtils::readInt32(in); });
  // Every operation indexes the context's tables by the chain index.
  const int top = trackingContext.getTopChainIndex();
  // The range is checked only when the traits support explicit chain indices; with a top of 5, a
  // saved 7 or -1 throws.
  if (trackingContext.getTraits().supportsExplicitChainIndices() &&
      (loaded < 0 || loaded > top))
    throw std::runtime_error(std::string(Kind<Base>::name) +
                             ": the saved chain index " +
                             std::to_string(loaded) + " is outside 0 to " +
                             std::to_string(top));
  // The index is assigned only after the check, so a refused stream leaves the object's chain
  // index unchanged.
  chainIndex = loaded;
  std::streamoff read = in.tellg() - start;
  // A loaded object is placed on the context's default device only after
  // this returns, so count the load where it is about to live.
  DeviceType device = currentDevice.first == DEVICE_NOT_SET
                          ? trackingContext.getDefaultDevice().first
                          : currentDevice.first;
  // The load is counted at the loaded chain index.
  trackingContext.increaseOpCounter(Kind<Base>::loadOp, getChainIndex(), device, 1);
  return read;
}

template <class Base>
void TrackedObject<Base>::toDevice(DeviceType type, int id)
{
  currentDevice = Device(type, id);
}

template <class Base>
Device TrackedObject<Base>::getCurrentDevice() const
{
  return currentDevice;
}

template <class Base>
void TrackedObject<Base>::setChainIndex(int ci)
{
  // Without explicit chain-index support, setting does nothing and getChainIndex reports -1.
  if (!trackingContext.getTraits().supportsExplicitChainIndices())
    return;
  // validateChainIndex receives the current index as the bound for a ciphertext, and -1 for a
  // plaintext.
  trackingContext.validateChainIndex(ci, Kind<Base>::bounded ? chainIndex : -1);
  chainIndex = ci;
  trackingContext.addChainIndex(ci);
}

template <class Base>
int TrackedObject<Base>::getChainIndex() const
{
  if (!trackingContext.getTraits().supportsExplicitChainIndices())
    return -1;
  return chainIndex;
}

template <class Base>
int TrackedObject<Base>::slotCount() const
{
  return trackingContext.slotCount();
}

template <class Base>
void TrackedObject<Base>::increaseOpCounter(RunStats::OperationType op) const
{
  trackingContext.increaseOpCounter(op, getChainIndex(),
                                    getCurrentDevice().first, 1);
}

// The member definitions live in this file, so both bases are instantiated here.
template class TrackedObject<AbstractCiphertext>;
template class TrackedObject<AbstractPlaintext>;

} // namespace vantelis
