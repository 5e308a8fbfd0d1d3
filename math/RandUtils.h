#ifndef VANTELIS_MATH_RANDUTILS_H
#define VANTELIS_MATH_RANDUTILS_H

#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vantelis {

class DoubleTensor;

/// A seedable, thread-safe source of pseudo-random numbers. The draws are
/// defined exactly on top of the 32-bit Mersenne Twister, so a seed gives
/// the same numbers on every platform and standard library.
class RandUtils
{
public:
  /// Seeded from the platform's random device.
  RandUtils();
  explicit RandUtils(int seed);

  RandUtils(const RandUtils&) = delete;
  RandUtils& operator=(const RandUtils&) = delete;

  /// Restarts the sequence of that seed.
  void setSeed(int seed);
  void setSeedForTest(const std::string& seed);

  /// A uniform integer in [min, max]; min > max is refused.
  int randInt(int min, int max);
  /// A uniform double in [min, max).
  double randDouble(double min, double max);

  void fillRandIntVector(std::vector<int>& v, int min, int max);
  void fillRandDoubleVector(std::vector<double>& v, double min, double max);

  /// Fills every element of t in flat storage order: a canonical draw below
  /// sparseRate gives 0, otherwise a uniform double in [min, max). Requires
  /// 0 <= sparseRate <= 1 and min <= max.
  void initRandom(DoubleTensor& t, double min = -0.5, double max = 0.5,
                  double sparseRate = 0);

  /// The integer draw of every RandUtils: the classic scaling of a 32-bit
  /// draw with rejection above the largest multiple of the range.
  static int uniformInt(int min, int max, std::mt19937& generator);
  /// (r1 + r2 × 2^32) × 2^-64 from two draws, kept below 1.
  static double canonicalDouble(std::mt19937& generator);

private:
  std::mt19937 generator;
  std::mutex lock;
};

} // namespace vantelis

#endif
