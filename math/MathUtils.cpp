/*
 * Small numeric helpers for the math layer. It offers modulo that lands in [0, modulus) for a
 * positive modulus, ceiling division that guards against overflow, and power-of-two rounding built
 * on getMsbPosition. It also covers float comparisons with mixed absolute or relative tolerance,
 * zero checks on vectors, completion of partial permutations and random integers.
 */
#include "math/MathUtils.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/RandUtils.h"

#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelis {

int MathUtils::mod(int a, int modulus)
{
  always_assert(modulus != 0);
  // Every int is a multiple of -1; the hardware division of the smallest int
  // by -1 overflows.
  if (modulus == -1)
    return 0;
  // % takes the sign of a, so a negative remainder is shifted up once: mod(-7, 3) gives -1 + 3 =
  // 2.
  int r = a % modulus;
  return r < 0 ? r + modulus : r;
}

double MathUtils::mod(double a, double modulus)
{
  always_assert(modulus != 0.0);
  double r = std::fmod(a, modulus);
  return r < 0 ? r + modulus : r;
}

int MathUtils::integerDivisionCeil(int a, int denominator)
{
  always_assert(denominator != 0);
  // In 64 bits: a + d - 1 overflows an int near INT_MAX, and so does -a for
  // INT_MIN. The rounded-up quotient itself always fits, except for
  // INT_MIN / -1.
  const long long n = a;
  const long long d = denominator;
  long long q;
  // With equal signs the magnitudes are rounded up by adding d - 1: 7 / 2 and -7 / -2 both give 4.
  // With mixed signs, C++ division truncates toward zero, which already is the ceiling of a
  // negative quotient: -7 / 2 gives -3.
  if (n <= 0 && d < 0)
    q = ((-n) + (-d) - 1) / (-d);
  else if (n >= 0 && d > 0)
    q = (n + d - 1) / d;
  else
    q = n / d;
  // Only INT_MIN / -1 gets here, since its quotient 2^31 is one past the largest int.
  if (q > std::numeric_limits<int>::max())
    throw std::overflow_error("integerDivisionCeil: the quotient of " +
                              std::to_string(a) + " and " +
                              std::to_string(denominator) +
                              " does not fit an int");
  return static_cast<int>(q);
}

int MathUtils::getConvolutionOutputSize(int inputSize, int filterSize,
                                        int stride, int paddingBefore,
                                        int paddingAfter)
{
  if (paddingBefore < 0 || paddingAfter < 0)
    throw std::invalid_argument("Illegal padding");
  if (stride == 0)
    throw std::invalid_argument("Illegal stride");
  // Input 5, filter 3, stride 2 and padding 1 and 1 give (5 + 2 - 3) / 2 + 1 = 3.
  return (inputSize + paddingBefore + paddingAfter - filterSize) / stride + 1;
}

std::uint64_t MathUtils::roundDownToPowerOf2(std::uint64_t x)
{
  if (x == 0)
    return 0;
  // getMsbPosition counts bits, so the power is one below the count: 12 has 4 bits and rounds down
  // to 8.
  return std::uint64_t(1) << (getMsbPosition(x) - 1);
}

std::uint64_t MathUtils::roundUpToPowerOf2(std::uint64_t x)
{
  const std::uint64_t top = std::uint64_t(1) << 63;
  // Above 2^63 the next power of two does not fit in 64 bits; 2^63 itself is returned unchanged.
  if (x > top)
    throw std::invalid_argument("Can't round up, value to large: " +
                                std::to_string(x));
  if (x == 0)
    return 0;
  std::uint64_t down = roundDownToPowerOf2(x);
  // 12 rounds down to 8, which is not 12, so the result doubles to 16.
  return down == x ? x : down << 1;
}

std::uint64_t MathUtils::integerPow2(int x)
{
  always_assert(x >= 0 && x < 64);
  return std::uint64_t(1) << x;
}

bool MathUtils::isPowerOf2(std::uint64_t x)
{
  // A power of two has a single set bit, which x & (x - 1) clears.
  return x != 0 && (x & (x - 1)) == 0;
}

bool MathUtils::isInt(double x)
{
  // Passes integral values strictly between the bounds; NaN fails both comparisons.
  return x > -2147483648.0 && x < 2147483647.0 && std::nearbyint(x) == x;
}

bool MathUtils::isInt64(double x)
{
  const double limit = 9223372036854775808.0;
  return x > -limit && x < limit && std::nearbyint(x) == x;
}

bool MathUtils::isEqual(double a, double b, double eps)
{
  // With a zero operand eps is an absolute tolerance; otherwise it is relative to the larger
  // magnitude, so 100 and 100.5 are equal for eps 0.01 because 0.5 <= 1.005.
  if (a == 0 || b == 0)
    return std::abs(a - b) <= eps;
  return std::abs(a - b) <= eps * std::max(std::abs(a), std::abs(b));
}

bool MathUtils::isLess(double a, double b, double eps)
{
  // Values within the tolerance count as equal, not as less.
  return a < b && !isEqual(a, b, eps);
}

bool MathUtils::isLessOrEqual(double a, double b, double eps)
{
  return a < b || isEqual(a, b, eps);
}

double MathUtils::getRelativeError(double a, double b)
{
  if (a == 0 && b == 0)
    return 0;
  return std::abs(a - b) / std::max(std::abs(a), std::abs(b));
}

int MathUtils::getMsbPosition(std::uint64_t x)
{
  // Gives the 1-based position of the highest set bit; both 0 and 1 give 1.
  int digits = 1;
  while (x > 1) {
    x >>= 1;
    ++digits;
  }
  return digits;
}

bool MathUtils::vecIsAllZeros(const std::vector<double>& v, double eps)
{
  for (double x : v)
    if (std::abs(x) > eps)
      return false;
  return true;
}

bool MathUtils::vecIsAllZeros(const std::vector<int>& v)
{
  for (int x : v)
    if (x != 0)
      return false;
  return true;
}

bool MathUtils::vecIsAllZeros(const std::vector<std::complex<double>>& v,
                              double eps)
{
  for (const auto& x : v)
    if (std::abs(x) > eps)
      return false;
  return true;
}

std::string MathUtils::toString(double x, int precision)
{
  TextStream out;
  out.precision(precision);
  out << x;
  return out.str();
}

void MathUtils::fillPerm(std::vector<int>& p)
{
  // Fills each -1 with a value not yet in p: first where the position's own index is free, then
  // with the smallest remaining values in position order. [-1, 0, -1] becomes [-1, 0, 2] and then
  // [1, 0, 2].
  const int n = static_cast<int>(p.size());
  std::set<int> used;
  for (int v : p)
    if (v != -1)
      used.insert(v);
  std::set<int> unused;
  for (int v = 0; v < n; ++v)
    if (used.count(v) == 0)
      unused.insert(v);
  for (int k = 0; k < n; ++k) {
    if (p[k] == -1 && unused.count(k) != 0) {
      p[k] = k;
      unused.erase(k);
    }
  }
  for (int k = 0; k < n; ++k) {
    if (p[k] == -1 && !unused.empty()) {
      p[k] = *unused.begin();
      unused.erase(unused.begin());
    }
  }
}

std::vector<double> MathUtils::getInverse(const std::vector<double>& v)
{
  std::vector<double> inverse;
  inverse.reserve(v.size());
  for (double x : v) {
    // A single zero rejects the whole vector.
    if (x == 0)
      throw std::invalid_argument(
          "Cannot inverse vector that contains zero value(s)");
    inverse.push_back(1.0 / x);
  }
  return inverse;
}

int MathUtils::randInt(int min, int max)
{
  // Seeds a new generator on every call; to draw many values, callers can pass one generator to
  // the overload below.
  std::random_device device("default");
  std::mt19937 generator(device());
  return randInt(min, max, generator);
}

int MathUtils::randInt(int min, int max, std::mt19937& generator)
{
  return RandUtils::uniformInt(min, max, generator);
}

std::ostream& operator<<(std::ostream& out, const std::vector<int>& values)
{
  // Prints as [1, 2, 3], and an empty vector as [].
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0)
      out << ", ";
    out << values[i];
  }
  return out << "]";
}

} // namespace vantelis
