// Turning approximate argmax indicators into a clean one-hot: round every
// indicator, then keep only the first candidate rounded up.
#include "math/MinMaxEvaluator.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTFunctionEvaluator.h"
#include "math/TTShape.h"

namespace vantelis {

void MinMaxEvaluator::postProcessArgmaxIndicatorsValidateInput(
    const CTileTensor& indicators, int dim, double eps) const
{
  // Written as a negated range test so that NaN is rejected too.
  if (!(eps > 0 && eps < 1))
    throw std::invalid_argument(
        "postProcessArgmaxIndicators failed: eps must be in the range (0, 1), "
        "but " +
        sixDecimals(eps) + " is given.");
  const TTShape& shape = indicators.getShape();
  shape.validateDimExists(dim);
  if (shape.getDim(dim).getExternalSize() > 1)
    shape.reportError("postProcessArgmaxIndicators requires the argmax "
                      "dimension of the input indicators to have an external "
                      "size of 1",
                      dim);
}

void MinMaxEvaluator::postProcessArgmaxIndicators(CTileTensor& indicators,
                                                  int dim, double eps) const
{
  ScopedTimerSection section("postProcessArgmaxIndicators");
  postProcessArgmaxIndicatorsValidateInput(indicators, dim, eps);
  // Bits of precision asked of the sign approximation. Example: eps = 0.1 gives -log2(0.025) ≈
  // 5.32, so 6.
  const int bits = static_cast<int>(std::ceil(-std::log2(eps * 0.25)));
  int g = -1;
  int f = -1;
  signOptimizer.optimizeGRepFRepForSign(g, f, bits, 1e-6);
  // The optimizer signals failure by leaving g or f negative.
  if (g < 0 || f < 0)
    throw std::invalid_argument(
        "postProcessArgmaxIndicators failed: no sign approximation reaches "
        "the precision that eps " +
        sixDecimals(eps) + " requires.");
  const TTFunctionEvaluator tfe(he);
  // Moves the rounding threshold from 0 to eps/2, so values near 0 fall below it and values near 1
  // stay above. The shifted range stays inside the sign bound of 1 + eps.
  indicators.addScalar(-0.5 * eps, false);
  tfe.signInPlace(indicators, g, f, 1 + eps, true);
  indicators.clearUnknowns();
  CTileTensor prefix = indicators;
  // The prefix minus one is zero exactly from the first candidate up to the next one. Example:
  // indicators {0,1,0,1} give prefixes {0,1,1,2}, then {-1,0,0,1}; 1 - sign² gives {0,1,1,0}, and
  // the product gives {0,1,0,0}.
  sumPrefixesOverDim(prefix, dim);
  prefix.addScalar(-1.0, false);
  tfe.signInPlace(prefix, g, f, 2.5 / eps, false);
  prefix.square();
  prefix.negate();
  prefix.addScalar(1.0, true);
  indicators.multiply(prefix);
  indicators.clearUnknowns();
}

void MinMaxEvaluator::sumPrefixesOverDim(CTileTensor& ctt, int dim) const
{
  ScopedTimerSection section("sumPrefixesOverDim");
  const TTShape& shape = ctt.getShape();
  shape.validateDimExists(dim);
  if (shape.getDim(dim).getExternalSize() > 1)
    shape.reportError("sumPrefixesOverDim() failed, the dimension to sum over "
                      "must have an external size of 1",
                      dim);
  const int a = shape.getDim(dim).getOriginalSize();
  // Doubling scan: positions take sums over windows of length 1, 2, 4, and so on, until they cover
  // the whole size. Example: a = 5 takes steps 1, 2 and 4.
  for (int s = 1; s < a; s *= 2) {
    CTileTensor shifted = ctt;
    shifted.rotateTilesAlongDim(dim, -s);
    // The wrapped positions and the spill beyond the original size are
    // cleared in every step, so the sums are exact for every size.
    zeroFirstISlotsOverDim(shifted, s, dim);
    ctt.add(shifted);
  }
}

void MinMaxEvaluator::zeroFirstISlotsOverDim(CTileTensor& ctt, int i,
                                             int dim) const
{
  const TTShape& shape = ctt.getShape();
  shape.validateDimExists(dim);
  const int extSize = shape.getDim(dim).getExternalSize();
  always_assert(extSize == 1);
  // The mask spans the original sizes in column-major order, matching the stride computation
  // below.
  const std::vector<int> sizes = shape.getOriginalSizes(false);
  DoubleTensor mask;
  mask.init(sizes, 1.0);
  int stride = 1;
  for (int d = 0; d < dim; ++d)
    stride *= sizes[d];
  for (int k = 0; k < mask.size(); ++k)
    if ((k / stride) % sizes[dim] < i)
      mask.at(k) = 0;
  TTShape maskShape = shape;
  maskShape.clearUnknowns();
  PTileTensor p(he);
  // Encoded at ctt's chain index so that the plaintext product lines up with the ciphertext's
  // level.
  TTEncoder(he, NONE).encode(p, maskShape, mask, ctt.getChainIndex());
  ctt.multiplyPlain(p);
}

} // namespace vantelis
