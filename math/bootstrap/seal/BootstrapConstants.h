#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_BOOTSTRAPCONSTANTS_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_BOOTSTRAPCONSTANTS_H

#include <cmath>

#include "hebase/HeContext.h"

namespace vantelis {

// The doubles nearest to pi, 2 pi and 4 pi (the last two are exact multiples).
constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;
constexpr double FOUR_PI = 12.566370614359172;

/// Whether a polynomial coefficient survives encoding at the default scale;
/// smaller terms are skipped rather than encoded as zero.
inline bool isSignificantCoefficient(const HeContext& he, double coefficient)
{
  return std::abs(coefficient) > 1.0 / he.getDefaultScale();
}

} // namespace vantelis

#endif
