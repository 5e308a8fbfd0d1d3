/*
 * Holds the numeric helpers of the shared tile debug print: one finds how many bits a rounded-up
 * value uses, the other finds the largest modulus among complex values.
 */
#include "hebase/impl/TilePrintUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "math/MathUtils.h"

namespace vantelis {

int TilePrintUtils::bitUsage(double x)
{
  // The value is rounded up before counting: 2.3 becomes 3.
  const double c = std::ceil(x);
  int32_t used = 0;
  // Clamping keeps the cast below defined, and a NaN leaves used at 0. A negative result converts
  // to uint64_t modulo 2^64, so -1 becomes 2^64-1.
  if (c >= 2147483647.0)
    used = INT32_MAX;
  else if (c <= -2147483648.0)
    used = INT32_MIN;
  else if (!std::isnan(c))
    used = static_cast<int32_t>(c);
  return MathUtils::getMsbPosition(static_cast<uint64_t>(used));
}

double TilePrintUtils::maxAbs(const std::vector<std::complex<double>>& values)
{
  // Starting at 0 gives the result for an empty vector.
  double m = 0;
  for (const std::complex<double>& v : values)
    m = std::max(m, std::abs(v));
  return m;
}

} // namespace vantelis
