#ifndef VANTELIS_MATH_POLYROOTSSAVER_H
#define VANTELIS_MATH_POLYROOTSSAVER_H

#include <complex>
#include <vector>

namespace vantelis {

/// A polynomial kept together with its roots, so that it can be evaluated
/// by its roots, which behaves far better numerically than its expanded
/// coefficients.
class PolyRootsSaver
{
public:
  /// Stores the coefficients divided by the last one; there must be one
  /// coefficient more than roots.
  PolyRootsSaver(const std::vector<double>& coefs,
                 const std::vector<std::complex<double>>& roots);
  ~PolyRootsSaver();

  /// Whether coefs, divided by its own last coefficient, matches the stored
  /// coefficients within eps.
  bool isEqual(const std::vector<double>& coefs, double eps) const;

  const std::vector<double>& getCoefs() const { return coefs; }
  const std::vector<std::complex<double>>& getRoots() const { return roots; }

private:
  std::vector<double> coefs;
  std::vector<std::complex<double>> roots;
};

} // namespace vantelis

#endif
