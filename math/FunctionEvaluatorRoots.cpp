// Evaluation of polynomials given by their roots, and the lookup of saved
// polynomials whose roots are known.
#include "math/FunctionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "hebase/CTile.h"
#include "math/CIBasedReducer.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorAssert.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {
// A saved polynomial is used when its isEqual accepts the given coefficients within this
// tolerance.
const double SAVED_POLYNOMIAL_TOLERANCE = 0.01;
// The largest block of roots allowed; expandPoly asserts the same limit on the roots it expands.
const int MAX_BLOCK_SIZE = 30;
// Caps the block size chosen when the caller passes none, so the default grows as sqrt(n) only up
// to 16 roots.
const int DEFAULT_MAX_BLOCK_SIZE = 16;
} // namespace

// Scans the saved polynomials in order and copies the first match into out; out is left untouched
// when none matches.
bool FunctionEvaluator::findSavedPolynomial(PolyRootsSaver& out,
                                            const std::vector<double>& coefs)
{
  for (const PolyRootsSaver& saved : savedPolynomials) {
    if (saved.isEqual(coefs, SAVED_POLYNOMIAL_TOLERANCE)) {
      out = saved;
      return true;
    }
  }
  return false;
}

std::vector<std::complex<double>>
FunctionEvaluator::expandPoly(const std::vector<std::complex<double>>& roots)
{
  const size_t k = roots.size();
  fe_assert(k <= 30);
  // Multiplies the factors (x - r) in one by one: the same coefficients as
  // summing over all subsets of the roots, in k^2 instead of 2^k products.
  std::vector<std::complex<double>> result(k + 1, 0.0);
  // result[i] is the coefficient of x^i, lowest first, with a leading 1. For roots {2, 3} it is
  // [-2, 1, 0] after 2 and [6, -5, 1] after 3, that is x^2 - 5x + 6.
  result[0] = 1;
  for (size_t j = 0; j < k; ++j) {
    // Going down in i reads result[i - 1] before this pass overwrites it.
    for (size_t i = j + 1; i > 0; --i)
      result[i] = result[i - 1] - roots[j] * result[i];
    result[0] = -roots[j] * result[0];
  }
  return result;
}

// Sums coefs[i] * x^i from the top term down, where powersStore[i] holds x^i for every i from 1
// and may hold more powers than coefs uses. Zero coefficients are skipped and unit ones are added
// without a scalar product, but the leading one is always multiplied.
void FunctionEvaluator::polyEvalInPlace(
    CTile& res, const std::vector<std::complex<double>>& coefs,
    std::vector<CTile>& powersStore)
{
  fe_assert(coefs.size() > 1);
  fe_assert((coefs.back().real() != 0) || (coefs.back().imag() != 0));
  fe_assert(powersStore.size() >= coefs.size());
  for (size_t i = 1; i < powersStore.size(); ++i)
    fe_assert(!powersStore[i].isEmpty());

  const size_t d = coefs.size() - 1;
  res = powersStore[d];
  res.multiplyScalar(coefs[d]);
  for (size_t i = d - 1; i >= 1; --i) {
    const std::complex<double>& c = coefs[i];
    if (c.real() == 0 && c.imag() == 0)
      continue;
    if (c.real() == 1 && c.imag() == 0) {
      res.add(powersStore[i]);
      continue;
    }
    CTile term = powersStore[i];
    term.multiplyScalar(c);
    res.add(term);
  }
  res.addScalar(coefs[0]);
}

void FunctionEvaluator::polyEvalByRootsInPlace(
    CTile& src, const std::vector<std::complex<double>>& roots, double coef,
    int blockSize) const
{
  fe_checks::validateFinite("polyEvalByRoots", "coef", coef);
  for (const std::complex<double>& root : roots) {
    fe_checks::validateFinite("polyEvalByRoots", "every root's real part",
                              root.real());
    fe_checks::validateFinite("polyEvalByRoots", "every root's imaginary part",
                              root.imag());
  }
  const int n = static_cast<int>(roots.size());
  fe_assert(roots.size() > 0);
  fe_checks::requireContext("polyEvalByRoots", he, src);
  // A single root needs no product, only coef * (x - r0).
  if (n == 1) {
    src.addScalar(-roots[0]);
    if (coef != 1)
      src.multiplyScalar(coef);
    return;
  }
  // For n = 10 the default is round(sqrt 10) = 3, which gives 4 blocks and a required depth of 2 +
  // 1 + 2 = 5.
  if (blockSize <= 0) {
    blockSize = std::min(static_cast<int>(std::round(std::sqrt(n))),
                         DEFAULT_MAX_BLOCK_SIZE);
    fe_assert(blockSize >= 1);
  }
  if (blockSize > MAX_BLOCK_SIZE)
    throw std::invalid_argument(
        "polyEvalByRoots requires \"blockSize\" to be no more than 30. The "
        "given value is " +
        std::to_string(blockSize));

  const int numBlocks = MathUtils::integerDivisionCeil(n, blockSize);
  // The powers of a block, the scaling of its polynomial, and the product
  // of the blocks: at least that many levels.
  fe_checks::Needs needs;
  needs.products = true;
  needs.depth = fe_checks::ceilLog2(blockSize) + 1 + fe_checks::ceilLog2(numBlocks);
  needs.refresh = fe_checks::Refresh::AUTOMATIC;
  fe_checks::requireEvaluable("polyEvalByRoots", he, src, needs);
  // The leading factor is spread evenly over the blocks.
  const double c = std::pow(std::abs(coef), 1.0 / numBlocks);

  // Only the magnitude of coef is spread over the blocks; the final negate applies its sign. For
  // coef = -8 over 3 blocks, c = 2 per block, and 2^3 = 8 before the negation.
  std::vector<CTile> powers;
  powers.reserve(static_cast<size_t>(blockSize) + 1);
  for (int i = 0; i <= blockSize; ++i)
    powers.emplace_back(he);
  powers[1] = src;
  // With one-root blocks, x itself carries c. Otherwise only the copy that becomes x^blockSize
  // does, so the lower powers stay unscaled for the coefficients that take c per block.
  if (blockSize == 1 && c != 1)
    powers[1].multiplyScalar(c);
  for (int i = 2; i <= blockSize; ++i) {
    // Each power is the product of the largest power of two below it and the remainder, both
    // already built; for example, x^6 = x^4 * x^2.
    const int p = static_cast<int>(MathUtils::roundDownToPowerOf2(i - 1));
    CTile power = powers[i - p];
    if (i == blockSize && c != 1)
      power.multiplyScalar(c);
    power.multiply(powers[p]);
    powers[i] = std::move(power);
  }

  // The powers are taken from src before src becomes the reducer's target. Block values are
  // multiplied together into src, which holds their product only after flush, so the negate must
  // come after it.
  CIBasedReducer reducer(src, &CTile::multiply);
  for (int start = 0; start < n; start += blockSize) {
    const int end = std::min(n, start + blockSize);
    std::vector<std::complex<double>> block(roots.begin() + start,
                                            roots.begin() + end);
    std::vector<std::complex<double>> e = expandPoly(block);
    // Every coefficient below x^blockSize takes c here. In a full block the leading 1 multiplies
    // x^blockSize, which already carries c; a shorter last block has all of its coefficients
    // scaled.
    for (size_t i = 0; i < e.size() && static_cast<int>(i) < blockSize; ++i)
      e[i] *= c;
    CTile value(he);
    polyEvalInPlace(value, e, powers);
    reducer.push(value);
  }
  reducer.flush();
  if (coef < 0)
    src.negate();
}

// Leaves src unchanged and writes the result to res.
void FunctionEvaluator::polyEvalByRoots(
    CTile& res, const CTile& src,
    const std::vector<std::complex<double>>& roots, double coef,
    int blockSize) const
{
  res = src;
  polyEvalByRootsInPlace(res, roots, coef, blockSize);
}

} // namespace vantelis
