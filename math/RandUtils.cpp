/*
 * Wraps one std::mt19937 behind a mutex and derives integers and doubles from its raw 32-bit
 * output by hand instead of through standard distributions. Each public draw holds the mutex for
 * its whole run, and the static uniformInt and canonicalDouble work on any generator passed in.
 * initRandom and the fill methods consume the sequence element by element in storage order.
 */
#include "math/RandUtils.h"

#include "hebase/utils/Assert.h"
#include "math/DoubleTensor.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace vantelis {

namespace {

void checkIntRange(int min, int max)
{
  if (min > max)
    throw std::invalid_argument("randInt: min (" + std::to_string(min) +
                                ") is greater than max (" +
                                std::to_string(max) + ")");
}

std::uint32_t seedFromDevice()
{
  std::random_device device("default");
  return device();
}

} // namespace

RandUtils::RandUtils() : generator(seedFromDevice()) {}

// A negative seed wraps to unsigned: -1 seeds with 4294967295.
RandUtils::RandUtils(int seed)
    : generator(static_cast<std::uint32_t>(seed))
{
}

void RandUtils::setSeed(int seed)
{
  std::lock_guard<std::mutex> guard(lock);
  generator.seed(static_cast<std::uint32_t>(seed));
}

void RandUtils::setSeedForTest(const std::string&) {}

int RandUtils::uniformInt(int min, int max, std::mt19937& generator)
{
  checkIntRange(min, max);
  // The range is formed in 64 bits so that INT_MIN to INT_MAX, a span of 2^32 - 1, does not
  // overflow.
  const std::uint64_t range = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(max) - static_cast<std::int64_t>(min));
  const std::uint64_t rawMax = 0xFFFFFFFFULL;
  // When the range spans all 2^32 values every draw is usable, and unsigned addition wraps it onto
  // min.
  if (range == rawMax)
    return static_cast<int>(static_cast<std::uint32_t>(
        static_cast<std::uint32_t>(min) + static_cast<std::uint32_t>(generator())));
  // Example 0 to 2: buckets 3, scaling 1431655765, limit 4294967295, so only the single top draw
  // is rejected and draw / scaling lands in 0..2.
  const std::uint64_t buckets = range + 1;
  const std::uint64_t scaling = rawMax / buckets;
  const std::uint64_t limit = buckets * scaling;
  std::uint64_t draw;
  do {
    draw = generator();
  } while (draw >= limit);
  return static_cast<int>(static_cast<std::int64_t>(min) +
                          static_cast<std::int64_t>(draw / scaling));
}

double RandUtils::canonicalDouble(std::mt19937& generator)
{
  // Two 32-bit draws form a 64-bit value, the first in the low half.
  const double r1 = static_cast<double>(generator());
  const double r2 = static_cast<double>(generator());
  double u = (r1 + r2 * 4294967296.0) * std::ldexp(1.0, -64);
  // Rounding the 64-bit sum to a double can reach exactly 1.0, which is replaced by the largest
  // double below 1 to keep the range half-open.
  if (u >= 1.0)
    u = std::nextafter(1.0, 0.0);
  return u;
}

int RandUtils::randInt(int min, int max)
{
  checkIntRange(min, max);
  std::lock_guard<std::mutex> guard(lock);
  return uniformInt(min, max, generator);
}

double RandUtils::randDouble(double min, double max)
{
  std::lock_guard<std::mutex> guard(lock);
  return canonicalDouble(generator) * (max - min) + min;
}

void RandUtils::fillRandIntVector(std::vector<int>& v, int min, int max)
{
  checkIntRange(min, max);
  std::lock_guard<std::mutex> guard(lock);
  for (int& x : v)
    x = uniformInt(min, max, generator);
}

void RandUtils::fillRandDoubleVector(std::vector<double>& v, double min,
                                     double max)
{
  std::lock_guard<std::mutex> guard(lock);
  for (double& x : v)
    x = canonicalDouble(generator) * (max - min) + min;
}

void RandUtils::initRandom(DoubleTensor& t, double min, double max,
                           double sparseRate)
{
  always_assert(sparseRate >= 0 && sparseRate <= 1);
  always_assert(min <= max);
  std::lock_guard<std::mutex> guard(lock);
  for (int i = 0; i < t.size(); ++i) {
    const double u = canonicalDouble(generator);
    // With sparseRate 0 no element becomes 0, with 1 every element does; the value draw is taken
    // only for nonzero elements, so how far the sequence advances depends on the outcomes.
    if (sparseRate > u)
      t.at(i) = 0;
    else
      t.at(i) = canonicalDouble(generator) * (max - min) + min;
  }
}

} // namespace vantelis
