#ifndef VANTELIS_HEBASE_IMPL_TILEPRINTUTILS_H
#define VANTELIS_HEBASE_IMPL_TILEPRINTUTILS_H

#include <complex>
#include <ostream>
#include <string>
#include <vector>

#include "hebase/HeTraits.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

/// The parts of a backend ciphertext's and plaintext's debug print that the
/// two share.
class TilePrintUtils
{
public:
  /// Bits used by ceil(x) taken as a 32-bit int; values beyond the int range
  /// are clamped rather than converted with undefined results.
  static int bitUsage(double x);

  /// Largest complex modulus of the values, 0 when there are none.
  static double maxAbs(const std::vector<std::complex<double>>& values);

  /// Writes the title line start and the chain index, scale and device
  /// fields the traits report; returns whether any field was written. Only
  /// the fields the traits report are asked of the tile.
  template <typename TileImpl>
  static bool printFields(std::ostream& out,
                          const HeTraits& traits,
                          const std::string& className,
                          const std::string& title,
                          const TileImpl& tile)
  {
    PrintUtils::printTitle(out, className, title);
    bool printedField = false;
    auto separate = [&]() {
      if (printedField)
        out << ",";
      printedField = true;
    };
    if (traits.supportsExplicitChainIndices()) {
      separate();
      out << " CI=" << tile.getChainIndex();
    }
    if (traits.supportsScaleReporting()) {
      separate();
      out << " scale=" << std::fixed << tile.getScale();
    }
    if (traits.supportsGpu()) {
      separate();
      out << " current device=" << tile.getCurrentDevice().toString();
    }
    return printedField;
  }
};

} // namespace vantelis

#endif
