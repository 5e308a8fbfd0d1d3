#ifndef VANTELIS_HEBASE_UTILS_SCALECHECK_H
#define VANTELIS_HEBASE_UTILS_SCALECHECK_H

#include "hebase/utils/DecimalText.h"

#include <cmath>
#include <limits>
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

/// One level of a CKKS modulus chain, as its scale bounds see it.
struct ScaleLevel
{
  int chainIndex;
  /// Bits of the product of the level's primes.
  int modulusBits;
  /// log2 of the ring degree: decoding sums that many coefficients.
  int degreeBits;
};

/// The scales a CKKS level works with. Above: the bits of the scale stay
/// below the bits of the modulus, the bound the engine's evaluator, decoder
/// and plaintext mod-switch hold. Below: a level holds integers up to half
/// its modulus, and decoding divides them by the scale and sums a ring's
/// worth of them; a smaller scale would decode them to infinities and NaNs.
inline bool isScaleWithinLevel(double scale, const ScaleLevel& level)
{
  if (!isUsableScale(scale))
    return false;
  const double bits = std::log2(scale);
  return static_cast<int>(bits) < level.modulusBits &&
         level.modulusBits + level.degreeBits - bits <
             std::numeric_limits<double>::max_exponent;
}

/// Why isScaleWithinLevel refuses a usable scale.
inline std::string scaleOutsideLevelText(double scale, const ScaleLevel& level)
{
  TextStream text;
  text.precision(17);
  text << "the scale " << scale << " is outside the scales chain index "
       << level.chainIndex << " works with: above 2^"
       << level.modulusBits + level.degreeBits -
              std::numeric_limits<double>::max_exponent
       << " and below 2^" << level.modulusBits;
  return text.str();
}

/// Refuses a scale a level does not work with: checkScale's refusal for a
/// scale no level takes, the engine's words and the bounds for the others.
inline void checkScaleWithinLevel(double scale, const ScaleLevel& level)
{
  checkScale(scale);
  if (!isScaleWithinLevel(scale, level))
    throw std::invalid_argument("scale out of bounds: " +
                                scaleOutsideLevelText(scale, level));
}

/// As checkScaleWithinLevel for a scale read from a saved form.
inline void checkLoadedScaleWithinLevel(double scale, const ScaleLevel& level,
                                        const std::string& what)
{
  checkLoadedScale(scale, what);
  if (!isScaleWithinLevel(scale, level))
    throw std::runtime_error(what + ": the saved scale is refused: " +
                             scaleOutsideLevelText(scale, level));
}

} // namespace vantelis

#endif
