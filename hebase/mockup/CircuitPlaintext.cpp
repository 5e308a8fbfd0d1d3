/*
 * Holds the recording backend's plaintext: plain slot values, a circuit id taken from the
 * context's counter, and whether it came from a message-tile encoding. Save writes the base
 * tracking state, the values and that flag. Load reads them back in the same order and checks the
 * value count against the slot count.
 */
#include "hebase/mockup/CircuitPlaintext.h"

#include "hebase/mockup/CircuitContext.h"
#include "hebase/utils/BinIoUtils.h"

#include <stdexcept>
#include <string>

namespace vantelis {

CircuitPlaintext::CircuitPlaintext(const CircuitContext& he)
    : TrackingPlaintext(he), circuitContext(he)
{
  // Copies made by the default copy constructor, and so by doClone, keep this same id.
  setNewId();
}

CircuitPlaintext::~CircuitPlaintext() = default;

std::uint64_t& CircuitPlaintext::setNewId()
{
  id = circuitContext.takeNextId();
  return id;
}

std::shared_ptr<AbstractPlaintext> CircuitPlaintext::doClone() const
{
  return std::make_shared<CircuitPlaintext>(*this);
}

std::streamoff CircuitPlaintext::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  TrackingPlaintext::save(out);
  BinIoUtils::writeComplexVector(out, rawVals);
  BinIoUtils::writeBool(out, encodedWithMTile);
  // Returns the number of bytes written.
  return out.tellp() - start;
}

std::streamoff CircuitPlaintext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  TrackingPlaintext::load(in);
  // The count is read against the range 0 to slotCount().
  const int n = BinIoUtils::readInt32Checked(in, 0, slotCount());
  std::vector<std::complex<double>> vals;
  vals.reserve(n);
  for (int i = 0; i < n; ++i)
    vals.push_back(BinIoUtils::readComplex(in));
  const bool mtile = BinIoUtils::readBool(in);
  // None is the empty plaintext, which the tile refuses in its own words;
  // any other count must fill the slots, which decoding and every
  // slot-wise operation read.
  if (n != 0 && n != slotCount())
    throw std::runtime_error("CircuitPlaintext::load: the stream holds " +
                             std::to_string(n) +
                             " values while the context has " +
                             std::to_string(slotCount()) + " slots");
  // Values and flag change only after the check passes, so a rejected stream leaves both as they
  // were.
  rawVals = std::move(vals);
  encodedWithMTile = mtile;
  // A loaded plaintext is a new value with a fresh id, not the one it had when saved.
  setNewId();
  return in.tellg() - start;
}

// Scale is not tracked: setting it does nothing and reading it always gives 1.0.
void CircuitPlaintext::setScale(double) {}

double CircuitPlaintext::getScale() const { return 1.0; }

int CircuitPlaintext::slotCount() const { return circuitContext.slotCount(); }

} // namespace vantelis
