/*
 * Gives backends default behaviour for the optional plaintext operations: the arithmetic and zero
 * checks throw, the device is always CPU 0, and the memory estimate is -1. It also implements
 * chain-index helpers on top of the backend's setChainIndex. reencode and debugPrint decode the
 * plaintext through the context's encoder.
 */
#include "hebase/impl/AbstractPlaintext.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "hebase/HeContext.h"
#include "hebase/VantelisTimer.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/TilePrintUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"

namespace vantelis {

AbstractPlaintext::~AbstractPlaintext() = default;

void AbstractPlaintext::add(const AbstractPlaintext&)
{
  throw std::runtime_error("not implemented");
}

// This does nothing, so a backend without devices stays on the CPU that getCurrentDevice reports.
void AbstractPlaintext::toDevice(DeviceType, int) {}

Device AbstractPlaintext::getCurrentDevice() const
{
  return Device(DEVICE_CPU, 0);
}

bool AbstractPlaintext::isEmpty() const { return false; }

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

// Steps one level down through the backend's setChainIndex; for example, chain index 3 becomes 2.
void AbstractPlaintext::reduceChainIndex()
{
  setChainIndex(getChainIndex() - 1);
}

void AbstractPlaintext::setChainIndex(const AbstractPlaintext& other)
{
  setChainIndex(other.getChainIndex());
}

// Decodes the plaintext and encodes it again at chainIndex. Complex values are used when the
// scheme supports them; otherwise doubles are used, so no imaginary part is carried through. The
// encoder's default device is set to this plaintext's device and is left that way.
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
  const bool printedField =
      TilePrintUtils::printFields(out, traits, "PTile", title, *this);
  const std::vector<std::complex<double>> values =
      he.getEncoder()->decodeComplex(*this);
  const double m = TilePrintUtils::maxAbs(values);
  if (printedField)
    out << ",";
  // Bit usage is measured on the scaled magnitude, scale times the largest value, because a
  // plaintext stores its values multiplied by its scale.
  if (traits.supportsScaleReporting())
    out << " bit usage=" << TilePrintUtils::bitUsage(getScale() * m) << ",";
  out << " max value=" << m << std::endl;
  if (verbosity != VERBOSITY_LOW) {
    PrintUtils::printComplexArray(out, values);
    out << std::endl;
  }
}

} // namespace vantelis
