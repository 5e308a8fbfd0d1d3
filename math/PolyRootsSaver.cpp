/*
 * Stores a polynomial's coefficients, scaled so that the last one is 1, alongside its roots, and
 * compares other coefficient vectors against it after the same scaling.
 */
#include "math/PolyRootsSaver.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantelis {

PolyRootsSaver::PolyRootsSaver(const std::vector<double>& coefs,
                               const std::vector<std::complex<double>>& roots)
    : coefs(coefs), roots(roots)
{
  // Example: [2, 4] is stored as [0.5, 1]; an empty vector is left as is.
  if (!this->coefs.empty()) {
    const double leading = this->coefs.back();
    for (double& c : this->coefs)
      c /= leading;
  }
  // The count check uses the parameters, so it reflects the caller's sizes rather than the scaled
  // copy.
  if (roots.size() + 1 != coefs.size())
    throw std::invalid_argument(
        "Can not create PolyRootsSaver: The number of coefficients should be "
        "greater by one than the number of roots. " +
        std::to_string(coefs.size()) + " coefficients are given, while " +
        std::to_string(roots.size()) + " roots are given.");
}

PolyRootsSaver::~PolyRootsSaver() = default;

bool PolyRootsSaver::isEqual(const std::vector<double>& other, double eps) const
{
  if (other.size() != coefs.size())
    return false;
  if (other.empty())
    return true;
  const double leading = other.back();
  for (size_t i = 0; i < coefs.size(); ++i)
    if (!(std::abs(coefs[i] - other[i] / leading) <= eps))
      return false;
  return true;
}

} // namespace vantelis
