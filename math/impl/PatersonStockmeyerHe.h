#ifndef VANTELIS_MATH_IMPL_PATERSONSTOCKMEYERHE_H
#define VANTELIS_MATH_IMPL_PATERSONSTOCKMEYERHE_H

#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"

namespace vantelis {

class HeContext;

/// Paterson-Stockmeyer evaluation of a polynomial with plain coefficients:
/// the baby steps x^1 .. x^k and the giant steps x^k, x^2k, x^4k, ... are
/// computed once, and the polynomial is split recursively by polynomial
/// division into pieces of degree below k evaluated with scalar products
/// only. One object serves one polynomial.
class PatersonStockmeyerHe
{
public:
  explicit PatersonStockmeyerHe(const HeContext& he);
  ~PatersonStockmeyerHe();

  CTile sp(const CTile& x, const std::vector<double>& coefs);
  /// Chooses k and m for degree n and fills the power lists; returns m.
  int sp0(const CTile& x, int n);
  CTile sp1(const CTile& x, const std::vector<double>& coefs, int m) const;
  CTile evalLinearPoly(const CTile& x, const std::vector<double>& coefs) const;
  static bool isZeroPolynomial(const std::vector<double>& coefs);
  CTile horner(const CTile& x, const std::vector<double>& coefs);
  double psAssertEquals(const CTile& a, const CTile& b,
                        const std::string& title) const;

  int getK() const { return k; }

private:
  /// As sp1, with p + addend * x^N split instead of p + x^N.
  CTile sp1(const CTile& x, const std::vector<double>& coefs, int m,
            int addend) const;

  const HeContext& he;
  Encoder encoder;
  int k = 0;
  std::vector<CTile> babySteps;
  std::vector<CTile> giantSteps;
  std::vector<CTile> giantStepProducts;
};

/// Precision of Paterson-Stockmeyer evaluation: the input polynomial is
/// scaled so that its coefficients lie in [-1, 1] and the factor, a whole
/// number, is applied to the result without a level; the x^N term added at
/// the top is doubled when the scaled top coefficient is below -1/2, so no
/// divisor of the recursion falls below 1/2 in magnitude.
void PATESRSON_STOCKMEYER_HE_IMPORTANT_NOTE_ABOUT_PRECISION();

} // namespace vantelis

#endif
