#include "hebase/impl/AbstractPlaintext.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/VantelisTimer.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {

// ceil(x) as a 32-bit int, widened, and measured; values beyond the int
// range are clamped rather than converted with undefined results.
int bitUsage(double x)
{
  const double c = std::ceil(x);
  int32_t used = 0;
  if (c >= 2147483647.0)
    used = INT32_MAX;
  else if (c <= -2147483648.0)
    used = INT32_MIN;
  else if (!std::isnan(c))
    used = static_cast<int32_t>(c);
  return MathUtils::getMsbPosition(static_cast<uint64_t>(used));
}

} // namespace

AbstractPlaintext::~AbstractPlaintext() = default;

void AbstractPlaintext::add(const AbstractPlaintext&)
{
  throw std::runtime_error("not implemented");
}

void AbstractPlaintext::toDevice(DeviceType, int) {}

Device AbstractPlaintext::getCurrentDevice() const
{
  return Device(DEVICE_CPU, 0);
}

bool AbstractPlaintext::isAllZeroes() const
{
  throw std::runtime_error("not implemented");
}

int64_t AbstractPlaintext::getEstimatedMemoryUsageBytes() const { return -1; }

void AbstractPlaintext::multiplyPlain(const AbstractPlaintext&)
{
  throw std::runtime_error("not implemented yet.");
}

void AbstractPlaintext::rotate(int)
{
  throw std::runtime_error("not implemented yet.");
}

void AbstractPlaintext::reduceChainIndex()
{
  setChainIndex(getChainIndex() - 1);
}

void AbstractPlaintext::setChainIndex(const AbstractPlaintext& other)
{
  setChainIndex(other.getChainIndex());
}

void AbstractPlaintext::reencode(AbstractPlaintext& out, int chainIndex) const
{
  std::shared_ptr<AbstractEncoder> encoder = he.getEncoder();
  const Device device = getCurrentDevice();
  encoder->setDefaultDevice(device.first, device.second);
  if (he.getTraits().supportsComplexNumbers())
    encoder->encode(out, encoder->decodeComplex(*this), chainIndex);
  else
    encoder->encode(out, encoder->decodeDouble(*this), chainIndex);
}

void AbstractPlaintext::debugPrint(const std::string& title,
                                   Verbosity verbosity,
                                   std::ostream& out) const
{
  VantelisTimer timer("AbstractPlaintext::debugPrint");
  if (verbosity == VERBOSITY_NONE)
    return;
  const HeTraits& traits = he.getTraits();
  PrintUtils::printTitle(out, "PTile", title);
  bool printedField = false;
  auto separate = [&]() {
    if (printedField)
      out << ",";
    printedField = true;
  };
  if (traits.supportsExplicitChainIndices()) {
    separate();
    out << " CI=" << getChainIndex();
  }
  if (traits.supportsScaleReporting()) {
    separate();
    out << " scale=" << std::fixed << getScale();
  }
  if (traits.supportsGpu()) {
    separate();
    out << " current device=" << getCurrentDevice().toString();
  }
  const std::vector<std::complex<double>> values =
      he.getEncoder()->decodeComplex(*this);
  double m = 0;
  for (const std::complex<double>& v : values)
    m = std::max(m, std::abs(v));
  if (printedField)
    out << ",";
  if (traits.supportsScaleReporting())
    out << " bit usage=" << bitUsage(getScale() * m) << ",";
  out << " max value=" << m << std::endl;
  if (verbosity != VERBOSITY_LOW) {
    PrintUtils::printComplexArray(out, values);
    out << std::endl;
  }
}

} // namespace vantelis
