/*
 * Checks RandUtils against a std::mt19937 seeded the same way. Integers come from a raw 32-bit
 * draw divided by a scaling factor, with raw values above a limit rejected, and each double
 * combines two raw draws. Each test keeps a reference engine in step with the object under test by
 * consuming the same number of raw draws. Bounds, reseeding and concurrent fills are checked the
 * same way.
 */
#include "math/RandUtils.h"

#include <gtest/gtest.h>
#include <climits>
#include <cmath>
#include <random>
#include <thread>

using namespace vantelis;

namespace {

// The canonical double from two reference draws.
double canonical(std::mt19937& reference)
{
  // The first draw forms the low 32 bits and the second the high 32 bits, and multiplying by 2^-64
  // maps the 64-bit value into the unit interval.
  double r1 = reference();
  double r2 = reference();
  return (r1 + r2 * 4294967296.0) * std::ldexp(1.0, -64);
}

} // namespace

TEST(RandUtils, IntegerDrawFollowsScalingWithRejection)
{
  EXPECT_EQ(RandUtils(5489).randInt(0, 2147483647), 581869302);

  // randInt(0, 9): scaling 429496729, every raw value below the limit.
  RandUtils rand(5489);
  std::mt19937 reference(5489);
  for (int i = 0; i < 20; ++i) {
    std::uint32_t raw = reference();
    // The limit is 10 * 429496729 = 4294967290. A raw value at or above it would be rejected and
    // throw the reference out of step, so the test requires that none occurs.
    ASSERT_LT(raw, 4294967290u);
    // For example, raw 4294967289 gives 4294967289 / 429496729 = 9, the top of the range.
    EXPECT_EQ(rand.randInt(0, 9), static_cast<int>(raw / 429496729u)) << i;
  }
}

TEST(RandUtils, FullIntRangeUsesOneRawDraw)
{
  RandUtils rand(77);
  std::mt19937 reference(77);
  for (int i = 0; i < 5; ++i) {
    std::uint32_t raw = reference();
    // A range of 2^32 values needs no rejection: the raw value is shifted down by 2^31, so raw 0
    // maps to INT_MIN.
    EXPECT_EQ(rand.randInt(INT_MIN, INT_MAX),
              static_cast<int>(raw - 2147483648u));
  }
}

TEST(RandUtils, SingleValueRangeStillConsumesADraw)
{
  RandUtils rand(11);
  std::mt19937 reference(11);
  EXPECT_EQ(rand.randInt(3, 3), 3);
  // randInt(3, 3) still consumed one raw draw, so the reference skips one too before the next
  // result is compared.
  reference();
  EXPECT_EQ(rand.randInt(0, 2147483647),
            [&] {
              std::uint32_t r;
              do
                r = reference();
              while (r >= 2147483648u);
              return static_cast<int>(r);
            }());
}

TEST(RandUtils, DoublesUseTwoDrawsEach)
{
  RandUtils rand(123);
  std::mt19937 reference(123);
  for (int i = 0; i < 10; ++i) {
    double u = canonical(reference);
    // randDouble(a, b) is a + u * (b - a); for example, u = 0.5 gives -2 + 0.5 * 8 = 2.
    EXPECT_EQ(rand.randDouble(-2, 6), u * 8 - 2);
  }
  EXPECT_EQ(rand.randDouble(1, 1), 1);
  // A zero-width range returns the bound but still uses two draws.
  canonical(reference);
  std::vector<double> v(3);
  rand.fillRandDoubleVector(v, 0, 1);
  for (double x : v)
    EXPECT_EQ(x, canonical(reference));
}

TEST(RandUtils, SameSeedSameSequenceAndSetSeedRestarts)
{
  RandUtils a(42), b(42);
  std::vector<int> va(100), vb(100);
  a.fillRandIntVector(va, -5, 5);
  b.fillRandIntVector(vb, -5, 5);
  EXPECT_EQ(va, vb);
  for (int x : va) {
    EXPECT_GE(x, -5);
    EXPECT_LE(x, 5);
  }
  a.setSeed(42);
  std::vector<int> again(100);
  a.fillRandIntVector(again, -5, 5);
  EXPECT_EQ(again, va);
  // a and b still agree afterwards, so setSeedForTest leaves the position in the sequence
  // unchanged.
  a.setSeedForTest("ignored");
  EXPECT_EQ(a.randInt(0, 1000), b.randInt(0, 1000));

  std::vector<int> empty;
  a.fillRandIntVector(empty, 0, 1);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(a.randInt(0, 1000), b.randInt(0, 1000)) << "an empty fill draws nothing";
}

TEST(RandUtils, ReversedBoundsAreRefusedWithoutDrawing)
{
  RandUtils a(9), b(9);
  EXPECT_THROW(a.randInt(5, 4), std::invalid_argument);
  std::vector<int> v{1, 2, 3};
  EXPECT_THROW(a.fillRandIntVector(v, 1, 0), std::invalid_argument);
  // A refused fill leaves the vector as it was, and the next comparison shows it consumed no draw.
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a.randInt(0, 100), b.randInt(0, 100));
}

TEST(RandUtils, SharedObjectFillsContiguousStretches)
{
  RandUtils shared(5);
  std::vector<double> first(1000), second(1000);
  std::thread t1([&] { shared.fillRandDoubleVector(first, 0, 1); });
  std::thread t2([&] { shared.fillRandDoubleVector(second, 0, 1); });
  t1.join();
  t2.join();
  // Whichever ran first got the first 1000 values of the sequence.
  RandUtils reference(5);
  std::vector<double> expected(1000);
  reference.fillRandDoubleVector(expected, 0, 1);
  // Each fill takes one contiguous stretch of the shared sequence, so one of the two vectors
  // matches the first 1000 values; the other vector is not checked.
  EXPECT_TRUE(first == expected || second == expected);
}

TEST(RandUtils, DefaultSeedDrawsInRange)
{
  RandUtils rand;
  for (int i = 0; i < 20; ++i) {
    double d = rand.randDouble(0, 1);
    EXPECT_GE(d, 0);
    EXPECT_LT(d, 1);
  }
}
