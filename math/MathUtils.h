#ifndef VANTELIS_MATH_MATHUTILS_H
#define VANTELIS_MATH_MATHUTILS_H

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vantelis {

/// Small numeric helpers for slot and index arithmetic, sizes, powers of
/// two, tolerant comparison of doubles and permutations.
class MathUtils
{
public:
  MathUtils() = delete;

  /// a modulo m in [0, m) for m > 0.
  static int mod(int a, int m);
  static double mod(double a, double m);

  /// a / d rounded up.
  static int integerDivisionCeil(int a, int d);

  static int getConvolutionOutputSize(int inputSize, int filterSize, int stride,
                                      int paddingBefore, int paddingAfter);

  static std::uint64_t roundDownToPowerOf2(std::uint64_t x);
  static std::uint64_t roundUpToPowerOf2(std::uint64_t x);
  static std::uint64_t integerPow2(int x);
  static bool isPowerOf2(std::uint64_t x);

  /// x is a whole number strictly between the int32 limits.
  static bool isInt(double x);
  /// x is a whole number strictly between -2^63 and 2^63.
  static bool isInt64(double x);

  /// Absolute comparison when either value is 0, relative otherwise.
  static bool isEqual(double a, double b, double eps);
  static bool isLess(double a, double b, double eps);
  static bool isLessOrEqual(double a, double b, double eps);
  static double getRelativeError(double a, double b);

  /// The number of binary digits of x (1 for 0).
  static int getMsbPosition(std::uint64_t x);

  static bool vecIsAllZeros(const std::vector<double>& v, double eps);
  static bool vecIsAllZeros(const std::vector<int>& v);
  static bool vecIsAllZeros(const std::vector<std::complex<double>>& v,
                            double eps);

  /// x in the stream's default format with the given precision.
  static std::string toString(double x, int precision);

  /// Completes a partial permutation whose open entries are -1: an open
  /// entry takes its own index when that value is free, the remaining open
  /// entries the smallest free values in index order.
  static void fillPerm(std::vector<int>& p);

  static std::vector<double> getInverse(const std::vector<double>& v);

  /// A uniform integer in [min, max] from a generator seeded afresh from the
  /// system's random device; not reproducible.
  static int randInt(int min, int max);
  /// A uniform integer in [min, max] from the caller's generator.
  static int randInt(int min, int max, std::mt19937& generator);

  /// Elements batchIndex * batchSize up to the next batch or the end; the
  /// last batch may be shorter.
  template <typename T>
  static std::vector<T> getBatch(const std::vector<T>& vec,
                                 std::size_t batchIndex,
                                 std::size_t batchSize);
};

template <typename T>
std::vector<T> MathUtils::getBatch(const std::vector<T>& vec,
                                   std::size_t batchIndex,
                                   std::size_t batchSize)
{
  std::size_t start = batchIndex * batchSize;
  if (batchSize == 0 || start / batchSize != batchIndex || start >= vec.size())
    throw std::invalid_argument(
        "Cannot get batch number " + std::to_string(batchIndex) +
        " with batch size " + std::to_string(batchSize) +
        ", vector contains only " + std::to_string(vec.size()) + "elements");
  std::size_t end = start + std::min(vec.size() - start, batchSize);
  return std::vector<T>(vec.begin() + start, vec.begin() + end);
}

/// "[a, b, c]".
std::ostream& operator<<(std::ostream& out, const std::vector<int>& values);

} // namespace vantelis

#endif
