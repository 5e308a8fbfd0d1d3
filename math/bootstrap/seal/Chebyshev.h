#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_CHEBYSHEV_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_CHEBYSHEV_H

#include <vector>

namespace vantelis {

/// Chebyshev coefficients of sin(pi x) and cos(pi x) on [-1, 1]: row n
/// (4..50) holds the n coefficients of the degree n-1 interpolant at the
/// Chebyshev-Lobatto points; rows 0..3 and 51 hold a single zero.
extern const std::vector<std::vector<long double>> manyCsins;
extern const std::vector<std::vector<long double>> manyCcoss;

/// Hands out rows of the sine and cosine tables, refusing rows outside the
/// range the bootstrap budget is designed for.
class Chebyshev
{
public:
  Chebyshev();

  std::vector<long double> getCsin(int i) const;
  std::vector<long double> getCcos(int i) const;

  int getMinIndex() const { return minIndex; }
  int getMaxIndex() const { return maxIndex; }

private:
  void checkIndex(int i) const;

  int minIndex;
  int maxIndex;
};

} // namespace vantelis

#endif
