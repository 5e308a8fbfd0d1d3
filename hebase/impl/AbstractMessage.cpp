#include "hebase/impl/AbstractMessage.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "hebase/HeContext.h"
#include "hebase/VantelisTimer.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"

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
  const bool printedDevice = traits.supportsGpu();
  if (printedDevice)
    out << "," << " current device=" << getCurrentDevice().toString();
  const std::vector<std::complex<double>> values = getValues();
  double m = 0;
  for (const std::complex<double>& v : values)
    m = std::max(m, std::abs(v));
  if (printedDevice)
    out << ",";
  if (traits.supportsScaleReporting()) {
    // A message has no scale: its largest value itself is measured. Values
    // beyond the int range are clamped rather than converted with undefined
    // results.
    const double c = std::ceil(m);
    const int32_t used =
        c >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(c);
    out << " bit usage="
        << MathUtils::getMsbPosition(static_cast<uint64_t>(used)) << ",";
  }
  out << " max value=" << m << std::endl;
  if (verbosity != VERBOSITY_LOW) {
    PrintUtils::printComplexArray(out, values);
    out << std::endl;
  }
}

} // namespace vantelis
