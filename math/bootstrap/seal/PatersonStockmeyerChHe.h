#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_PATERSONSTOCKMEYERCHHE_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_PATERSONSTOCKMEYERCHHE_H

#include <utility>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/PTile.h"

namespace vantelis {

class HeContext;
class SealBootstrapUtils;

/// Evaluates a polynomial given in the Chebyshev basis on an encrypted tile
/// by the Paterson-Stockmeyer method: baby steps T_1..T_k, giant steps
/// T_k, T_2k, T_4k, ..., and a recursive division of the coefficients by the
/// giant steps, done in the clear in extended precision. One precomputation
/// of the powers serves every coefficient vector of the same length.
class PatersonStockmeyerChHe
{
public:
  using Coefficients = std::vector<long double>;

  PatersonStockmeyerChHe(const HeContext& he, const SealBootstrapUtils& utils);
  ~PatersonStockmeyerChHe();

  void precompute(int n, const CTile& x);
  CTile eval(const Coefficients& c) const;
  CTile eval(const Coefficients& c, const CTile& x);

  int sp0(int d, const CTile& x);
  CTile sp1(const Coefficients& p, int l) const;
  void sp1_eval(Coefficients c, int l, CTile& tile, PTile& constant,
                bool& constantDone) const;
  PTile sp1_deg0(const Coefficients& p, int chainIndex, double scale) const;
  void calculateBs(const CTile& x, int k, const CTile& one);
  void calculateGs(int m, const CTile& x, const CTile& one, const CTile& tk);

  static std::pair<Coefficients, Coefficients> t_div(const Coefficients& a,
                                                     Coefficients b);
  static Coefficients add_coef(const Coefficients& p, int index, long double value);

  /// The chain levels eval consumes for these coefficients: the same
  /// recursion run on level counts instead of ciphertexts.
  static int levelsUsed(const Coefficients& p);

  int getK() const { return k; }
  int getM() const { return m; }
  const std::vector<CTile>& getBs() const { return Bs; }
  const std::vector<CTile>& getGs() const { return Gs; }
  const std::vector<CTile>& getCorrections() const { return corrections; }

private:
  std::vector<CTile> Bs;
  std::vector<CTile> Gs;
  std::vector<CTile> corrections;
  const HeContext& he;
  const SealBootstrapUtils& utils;
  int k = 0;
  int m = 0;
  int numCoefficients = 0;
  int inputChainIndex = 0;
  double inputScale = 0;
};

/// Kept for callers that link against it; it does nothing.
void IMPORTANT_NOTE_ABOUT_PRECISION1();

} // namespace vantelis

#endif
