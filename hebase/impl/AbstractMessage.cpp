/*
 * Prints a plain message for debugging: a title, the device when the backend supports GPUs, the
 * bit usage when the backend reports scales, and the largest absolute value. Below low verbosity
 * nothing else is printed; above it, every value is printed.
 */
#include "hebase/impl/AbstractMessage.h"

#include <vector>

#include "hebase/HeContext.h"
#include "hebase/VantelisTimer.h"
#include "hebase/impl/TilePrintUtils.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

AbstractMessage::~AbstractMessage() = default;

void AbstractMessage::debugPrint(const std::string& title,
                                 Verbosity verbosity,
                                 std::ostream& out) const
{
  VantelisTimer timer("AbstractMessage::debugPrint");
  if (verbosity == VERBOSITY_NONE)
    return;
  const HeTraits& traits = he.getTraits();
  PrintUtils::printTitle(out, "AbstractMessage", title);
  // The comma before "bit usage" or "max value" is written only when the device field was written.
  const bool printedDevice = traits.supportsGpu();
  if (printedDevice)
    out << "," << " current device=" << getCurrentDevice().toString();
  const std::vector<std::complex<double>> values = getValues();
  const double m = TilePrintUtils::maxAbs(values);
  if (printedDevice)
    out << ",";
  // A message has no scale: its largest value itself is measured.
  if (traits.supportsScaleReporting())
    out << " bit usage=" << TilePrintUtils::bitUsage(m) << ",";
  out << " max value=" << m << std::endl;
  // Low verbosity stops at the one-line summary; regular and higher verbosity add the full value
  // list.
  if (verbosity != VERBOSITY_LOW) {
    PrintUtils::printComplexArray(out, values);
    out << std::endl;
  }
}

} // namespace vantelis
