#include "math/bootstrap/seal/Chebyshev.h"

#include <cmath>
#include <stdexcept>

namespace vantelis {

namespace {

const int TABLE_ROWS = 52;
const int FIRST_INTERPOLATED_ROW = 4;
const int LAST_INTERPOLATED_ROW = 50;

// The interpolant's coefficients are accumulated in long double and then
// rounded to double, so each stored entry is the double nearest (or next to)
// the exact coefficient; entries that vanish by symmetry are stored as +0.
std::vector<std::vector<long double>> makeTable(bool sine)
{
  const long double pi = 3.141592653589793238462643383279502884L;
  std::vector<std::vector<long double>> rows(TABLE_ROWS,
                                             std::vector<long double>(1, 0.0L));
  for (int n = FIRST_INTERPOLATED_ROW; n <= LAST_INTERPOLATED_ROW; ++n) {
    const int d = n - 1;
    std::vector<long double> f(n);
    for (int l = 0; l < n; ++l)
      f[l] = sine ? std::sin(pi * std::cos(l * pi / d))
                  : std::cos(pi * std::cos(l * pi / d));
    std::vector<long double> row(n, 0.0L);
    for (int j = 0; j < n; ++j) {
      if ((j % 2 == 0) == sine)
        continue;
      long double sum = 0;
      for (int l = 0; l < n; ++l) {
        const long double w = (l == 0 || l == d) ? 0.5L : 1.0L;
        // cos(j l pi / d) through the reduced angle keeps it exact at the
        // multiples of pi/2.
        const int k = (j * l) % (2 * d);
        sum += w * f[l] * std::cos(k * pi / d);
      }
      long double c = 2.0L * sum / d;
      if (j == 0 || j == d)
        c /= 2;
      row[j] = static_cast<long double>(static_cast<double>(c));
    }
    rows[n] = row;
  }
  return rows;
}

} // namespace

const std::vector<std::vector<long double>> manyCsins = makeTable(true);
const std::vector<std::vector<long double>> manyCcoss = makeTable(false);

Chebyshev::Chebyshev() : minIndex(13), maxIndex(50) {}

void Chebyshev::checkIndex(int i) const
{
  if (i < minIndex)
    throw std::runtime_error("i too small");
  if (i > maxIndex)
    throw std::runtime_error("i too big");
}

std::vector<long double> Chebyshev::getCsin(int i) const
{
  checkIndex(i);
  return manyCsins[i];
}

std::vector<long double> Chebyshev::getCcos(int i) const
{
  checkIndex(i);
  return manyCcoss[i];
}

} // namespace vantelis
