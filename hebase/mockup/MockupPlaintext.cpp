/*
 * Holds a mockup plaintext's slot values as complex long doubles, and supports saving, loading,
 * slot-wise addition and cyclic rotation. save writes the base part, then the scale, then the
 * values; load reads them back in the same order and validates everything before committing.
 * Loading and setChainIndex report the values to the context through updateSeenValues; add and
 * rotate do not.
 */
#include "hebase/mockup/MockupPlaintext.h"

#include <stdexcept>
#include <string>

#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/ScaleCheck.h"
#include "math/MathUtils.h"

namespace vantelis {

MockupPlaintext::MockupPlaintext(const MockupContext& he)
    : TrackingPlaintext(he), mockupContext(he)
{
}

MockupPlaintext::~MockupPlaintext() = default;

std::shared_ptr<AbstractPlaintext> MockupPlaintext::doClone() const
{
  return std::make_shared<MockupPlaintext>(*this);
}

std::streamoff MockupPlaintext::save(std::ostream& out) const
{
  // The return value is the number of bytes written, measured from the stream positions.
  std::streamoff start = out.tellp();
  TrackingPlaintext::save(out);
  BinIoUtils::writeDouble(out, scale);
  BinIoUtils::writeComplexLongDoubleVector(out, rawVals);
  return out.tellp() - start;
}

std::streamoff MockupPlaintext::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  // The base load writes chainIndex before the rest of the data is checked, so the old value is
  // kept here for the catch block to restore.
  int32_t previousChainIndex = chainIndex;
  try {
    TrackingPlaintext::load(in);
    int slots = slotCount();
    double loadedScale = 0;
    std::vector<std::complex<long double>> loaded;
    // A stream that ends early becomes an error carrying this message.
    BinIoUtils::readOrReport(
        "MockupPlaintext::load: the stream ended inside the plaintext", [&] {
          loadedScale = BinIoUtils::readDouble(in);
          loaded = BinIoUtils::readComplexLongDoubleVector(in, slots);
        });
    checkLoadedScale(loadedScale, "MockupPlaintext::load");
    // Every slot-wise operation reads one value per slot of the context.
    if (loaded.size() != static_cast<size_t>(slots))
      throw std::runtime_error(
          "MockupPlaintext::load: the stream holds " +
          std::to_string(loaded.size()) + " values while the context has " +
          std::to_string(slots) + " slots");
    // The values and scale are replaced only after every check has passed, so a failed load leaves
    // both untouched.
    rawVals = std::move(loaded);
    scale = loadedScale;
  } catch (...) {
    chainIndex = previousChainIndex;
    throw;
  }
  mockupContext.updateSeenValues(rawVals, getChainIndex());
  return in.tellg() - start;
}

void MockupPlaintext::add(const AbstractPlaintext& other)
{
  ScopedTimerSection section("MockupPlaintext::add");
  const MockupPlaintext& o = dynamic_cast<const MockupPlaintext&>(other);
  // The other plaintext may hold more values; the extra ones are ignored, so a 4-value plaintext
  // plus an 8-value one adds only the first 4. Scale and chain index are not compared.
  if (o.rawVals.size() < rawVals.size())
    throw std::invalid_argument(
        "MockupPlaintext::add: the other plaintext holds fewer values (" +
        std::to_string(o.rawVals.size()) + ") than this one (" +
        std::to_string(rawVals.size()) + ")");
  for (size_t i = 0; i < rawVals.size(); ++i)
    rawVals[i] += o.rawVals[i];
}

void MockupPlaintext::setChainIndex(int ci)
{
  TrackingPlaintext::setChainIndex(ci);
  mockupContext.updateSeenValues(rawVals, getChainIndex());
}

void MockupPlaintext::setScale(double s) { scale = s; }

double MockupPlaintext::getScale() const { return scale; }

bool MockupPlaintext::isAllZeroes() const { return allZeroes; }

void MockupPlaintext::rotate(int n)
{
  ScopedTimerSection section("MockupPlaintext::rotate");
  int s = static_cast<int>(rawVals.size());
  // An empty plaintext is left as is, which also avoids taking a modulus by zero.
  if (s == 0)
    return;
  std::vector<std::complex<long double>> rotated(s);
  for (int i = 0; i < s; ++i)
    rotated[i] = rawVals[MathUtils::mod(n + i, s)];
  rawVals = std::move(rotated);
}

} // namespace vantelis
