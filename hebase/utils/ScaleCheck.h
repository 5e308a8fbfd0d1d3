#ifndef VANTELIS_HEBASE_UTILS_SCALECHECK_H
#define VANTELIS_HEBASE_UTILS_SCALECHECK_H

#include "hebase/utils/DecimalText.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantelis {

/// Whether a scale is finite, positive and normal: a NaN or infinite scale
/// has no logarithm a backend can bound, and a subnormal one turns decoded
/// values into infinities and NaNs.
inline bool isUsableScale(double scale)
{
  return std::isnormal(scale) && scale > 0;
}

/// Refuses a scale that is not usable (see isUsableScale).
inline void checkScale(double scale)
{
  if (!isUsableScale(scale))
    throw std::invalid_argument(
        "scale must be a finite, positive and normal number");
}

/// As checkScale for a scale read from a saved form: the refusal is the
/// loader's runtime_error, naming what was being loaded and the scale read.
inline void checkLoadedScale(double scale, const std::string& what)
{
  if (isUsableScale(scale))
    return;
  TextStream text;
  text.precision(17);
  text << what << ": the saved scale " << scale
       << " is refused: scale must be a finite, positive and normal number";
  throw std::runtime_error(text.str());
}

} // namespace vantelis

#endif
