#ifndef VANTELIS_HEBASE_UTILS_SCALECHECK_H
#define VANTELIS_HEBASE_UTILS_SCALECHECK_H

#include <cmath>
#include <stdexcept>

namespace vantelis {

/// Refuses a scale that is not finite, positive and normal: a NaN or infinite
/// scale has no logarithm a backend can bound, and a subnormal one turns
/// decoded values into infinities and NaNs.
inline void checkScale(double scale)
{
  if (!std::isnormal(scale) || scale < 0)
    throw std::invalid_argument(
        "scale must be a finite, positive and normal number");
}

} // namespace vantelis

#endif
