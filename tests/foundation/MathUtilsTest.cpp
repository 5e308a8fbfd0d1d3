/*
 * Checks the integer and floating-point helpers of MathUtils, and one rotation helper of HeUtils,
 * against fixed expected values, including the limits of int and 64-bit integers and the inputs
 * each helper refuses. A refusal shows up in one of two ways. A failed assertion has its message
 * captured by messageOf and matched by expectAssertion. A thrown standard exception is checked
 * with EXPECT_THROW. The tests share no state.
 */
#include "hebase/HeUtils.h"
#include "math/MathUtils.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <regex>
#include <sstream>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// Matches the whole message against the form path-without-extension, line, function and
// expression. Any run of digits is accepted as the line, so edits to MathUtils do not break these
// tests. The expression is inserted into the regex as given, so callers must escape special
// characters, as the "0\\.0" case does.
void expectAssertion(const std::string& message, const std::string& function,
                     const std::string& expression)
{
  std::string pattern = "^math/MathUtils:[0-9]+: " + function +
                        ": Assertion failed: " + expression + "$";
  EXPECT_TRUE(std::regex_match(message, std::regex(pattern))) << message;
}

} // namespace

TEST(MathUtils, ModAndCeilingDivision)
{
  // The result takes the sign of the modulus: -1 mod 5 is 4, not the -1 that % gives. The double
  // overload behaves the same way, so -7.5 gives 2.5.
  EXPECT_EQ(MathUtils::mod(-1, 5), 4);
  EXPECT_EQ(MathUtils::mod(5, 5), 0);
  EXPECT_EQ(MathUtils::mod(12, 5), 2);
  EXPECT_DOUBLE_EQ(MathUtils::mod(-7.5, 5.0), 2.5);
  EXPECT_DOUBLE_EQ(MathUtils::mod(7.5, 5.0), 2.5);
  expectAssertion(messageOf([] { MathUtils::mod(3, 0); }), "mod", "modulus != 0");
  expectAssertion(messageOf([] { MathUtils::mod(3.0, 0.0); }), "mod",
                  "modulus != 0\\.0");

  struct Case
  {
    int a, d, expected;
  };
  // The quotient rounds toward positive infinity whatever the signs: -7/2 = -3.5 becomes -3 and
  // -7/-2 = 3.5 becomes 4. Exact quotients such as 6/3 stay as they are.
  for (auto c : std::vector<Case>{{7, 2, 4}, {-7, 2, -3}, {7, -2, -3},
                                  {-7, -2, 4}, {0, 5, 0}, {6, 3, 2}}) {
    EXPECT_EQ(MathUtils::integerDivisionCeil(c.a, c.d), c.expected)
        << c.a << " / " << c.d;
  }
  expectAssertion(messageOf([] { MathUtils::integerDivisionCeil(1, 0); }),
                  "integerDivisionCeil", "denominator != 0");
}

TEST(MathUtils, CeilingDivisionAtTheIntLimits)
{
  const int maxInt = std::numeric_limits<int>::max();
  const int minInt = std::numeric_limits<int>::min();
  struct Case
  {
    int a, d, expected;
  };
  // Worked limits: max/2 = 1073741823.5 rounds up to 1073741824, max/-2 = -1073741823.5 rounds up
  // to -1073741823, and min/-2 is exactly 1073741824.
  for (auto c : std::vector<Case>{{maxInt, 2, 1073741824},
                                  {maxInt, 1, maxInt},
                                  {maxInt, maxInt, 1},
                                  {maxInt - 1, maxInt, 1},
                                  {minInt, -2, 1073741824},
                                  {minInt + 1, -1, maxInt},
                                  {minInt, 2, -1073741824},
                                  {maxInt, -2, -1073741823}}) {
    EXPECT_EQ(MathUtils::integerDivisionCeil(c.a, c.d), c.expected)
        << c.a << " / " << c.d;
  }
  // The true quotient is 2147483648, one past the int range, so it is refused with an exception
  // instead of being wrapped.
  EXPECT_THROW(MathUtils::integerDivisionCeil(minInt, -1), std::overflow_error);
}

TEST(MathUtils, ConvolutionOutputSize)
{
  // The expected sizes agree with (5 + 0 + 0 - 3) / 1 + 1 = 3 and (5 + 1 + 1 - 3) / 2 + 1 = 3.
  EXPECT_EQ(MathUtils::getConvolutionOutputSize(5, 3, 1, 0, 0), 3);
  EXPECT_EQ(MathUtils::getConvolutionOutputSize(5, 3, 2, 1, 1), 3);
  EXPECT_EQ(messageOf([] { MathUtils::getConvolutionOutputSize(5, 3, 1, -1, 0); }),
            "Illegal padding");
  EXPECT_THROW(MathUtils::getConvolutionOutputSize(5, 3, 1, 0, -1),
               std::invalid_argument);
  // A zero stride would divide by zero and end the process.
  EXPECT_EQ(messageOf([] { MathUtils::getConvolutionOutputSize(5, 3, 0, 0, 0); }),
            "Illegal stride");
}

TEST(MathUtils, ModByMinusOneIsZeroEvenForTheSmallestInt)
{
  // The remainder of the smallest int by -1 overflows in the hardware
  // division and ends the process.
  EXPECT_EQ(MathUtils::mod(std::numeric_limits<int>::min(), -1), 0);
  EXPECT_EQ(MathUtils::mod(7, -1), 0);
}

TEST(MathUtils, PowersOfTwo)
{
  // top is 2^63, the largest power of two a uint64 can hold. Anything above it would round up to
  // 2^64, which does not fit, hence the refusal. Zero maps to zero, not 1.
  const std::uint64_t top = 1ULL << 63;
  EXPECT_EQ(MathUtils::roundUpToPowerOf2(0), 0u);
  EXPECT_EQ(MathUtils::roundUpToPowerOf2(1), 1u);
  EXPECT_EQ(MathUtils::roundUpToPowerOf2(5), 8u);
  EXPECT_EQ(MathUtils::roundUpToPowerOf2(8), 8u);
  EXPECT_EQ(MathUtils::roundUpToPowerOf2(top - 5), top);
  EXPECT_EQ(MathUtils::roundUpToPowerOf2(top), top);
  EXPECT_EQ(messageOf([&] { MathUtils::roundUpToPowerOf2(top + 1); }),
            "Can't round up, value to large: 9223372036854775809");
  EXPECT_EQ(MathUtils::roundDownToPowerOf2(0), 0u);
  EXPECT_EQ(MathUtils::roundDownToPowerOf2(5), 4u);
  EXPECT_EQ(MathUtils::roundDownToPowerOf2(~0ULL), top);
  EXPECT_EQ(MathUtils::integerPow2(0), 1u);
  EXPECT_EQ(MathUtils::integerPow2(63), top);
  expectAssertion(messageOf([] { MathUtils::integerPow2(64); }), "integerPow2",
                  "x >= 0 && x < 64");
  expectAssertion(messageOf([] { MathUtils::integerPow2(-1); }), "integerPow2",
                  "x >= 0 && x < 64");
  EXPECT_FALSE(MathUtils::isPowerOf2(0));
  EXPECT_TRUE(MathUtils::isPowerOf2(1));
  EXPECT_TRUE(MathUtils::isPowerOf2(top));
  EXPECT_FALSE(MathUtils::isPowerOf2(6));
  struct Msb
  {
    std::uint64_t x;
    int expected;
  };
  // Positions count from 1 at the lowest bit, so 8 is at position 4 and 255 at position 8. Zero
  // gets position 1, the same as 1.
  for (auto c : std::vector<Msb>{{0, 1}, {1, 1}, {2, 2}, {8, 4}, {255, 8}, {~0ULL, 64}})
    EXPECT_EQ(MathUtils::getMsbPosition(c.x), c.expected) << c.x;
}

TEST(MathUtils, IntegralDoubles)
{
  // Both int limits are refused even though they are whole numbers, so only values strictly
  // between them count. The 64-bit check likewise refuses plus and minus 2^63.
  EXPECT_TRUE(MathUtils::isInt(2147483646.0));
  EXPECT_FALSE(MathUtils::isInt(2147483647.0));
  EXPECT_FALSE(MathUtils::isInt(-2147483648.0));
  EXPECT_TRUE(MathUtils::isInt(-2147483647.0));
  EXPECT_FALSE(MathUtils::isInt(1.5));
  EXPECT_FALSE(MathUtils::isInt(std::nan("")));
  EXPECT_TRUE(MathUtils::isInt64(4e18));
  EXPECT_FALSE(MathUtils::isInt64(9223372036854775808.0));
  EXPECT_FALSE(MathUtils::isInt64(-9223372036854775808.0));
  EXPECT_FALSE(MathUtils::isInt64(0.25));
}

TEST(MathUtils, TolerantComparison)
{
  // Near zero the tolerance acts as an absolute bound. For larger numbers it is relative: 1000 and
  // 1000.5 differ by a relative 5e-4, under 1e-3, so they count as equal, and isLess therefore
  // answers false for them.
  EXPECT_TRUE(MathUtils::isEqual(0, 1e-9, 1e-8));
  EXPECT_FALSE(MathUtils::isEqual(0, 1e-7, 1e-8));
  EXPECT_TRUE(MathUtils::isEqual(1000, 1000.5, 1e-3));
  EXPECT_FALSE(MathUtils::isEqual(1, 1.5, 1e-3));
  EXPECT_TRUE(MathUtils::isLess(1, 1.5, 1e-3));
  EXPECT_FALSE(MathUtils::isLess(1000, 1000.5, 1e-3));
  EXPECT_TRUE(MathUtils::isLessOrEqual(1000.5, 1000, 1e-3));
  EXPECT_FALSE(MathUtils::isLessOrEqual(2, 1, 1e-3));
  // The expected values match |a - b| divided by the larger magnitude: |-4 - 2| / 4 = 1.5 and |0 -
  // 2| / 2 = 1. Two zeros give 0.
  EXPECT_EQ(MathUtils::getRelativeError(0, 0), 0);
  EXPECT_EQ(MathUtils::getRelativeError(0, 2), 1);
  EXPECT_DOUBLE_EQ(MathUtils::getRelativeError(-4, 2), 1.5);
}

TEST(MathUtils, VectorsAndText)
{
  EXPECT_TRUE(MathUtils::vecIsAllZeros(std::vector<double>{}, 0));
  EXPECT_TRUE(MathUtils::vecIsAllZeros(std::vector<double>{1e-9, -1e-9}, 1e-8));
  EXPECT_FALSE(MathUtils::vecIsAllZeros(std::vector<double>{0, -0.1}, 1e-8));
  EXPECT_TRUE(MathUtils::vecIsAllZeros(std::vector<int>{0, 0}));
  EXPECT_FALSE(MathUtils::vecIsAllZeros(std::vector<int>{0, 1}));
  // Complex elements are judged by magnitude: (3e-9, 4e-9) has magnitude 5e-9, which exceeds 4e-9
  // although neither part does.
  EXPECT_FALSE(MathUtils::vecIsAllZeros(
      std::vector<std::complex<double>>{{0, 0}, {3e-9, 4e-9}}, 4e-9));
  EXPECT_TRUE(MathUtils::vecIsAllZeros(
      std::vector<std::complex<double>>{{3e-9, 4e-9}}, 5e-9));
  EXPECT_EQ(MathUtils::toString(1.0 / 3, 2), "0.33");
  EXPECT_EQ(MathUtils::toString(123456.0, 3), "1.23e+05");
  EXPECT_EQ(MathUtils::getInverse({2, -4}), (std::vector<double>{0.5, -0.25}));
  EXPECT_EQ(messageOf([] { MathUtils::getInverse({1, -0.0}); }),
            "Cannot inverse vector that contains zero value(s)");
  std::ostringstream out;
  out << std::vector<int>{1, -2, 3} << std::vector<int>{};
  EXPECT_EQ(out.str(), "[1, -2, 3][]");
}

TEST(MathUtils, FillPermutation)
{
  struct Case
  {
    std::vector<int> in, expected;
  };
  // Entries of -1 are free slots. Entries already set stay where they are, and the free slots
  // receive the unused indices so that the result is a permutation.
  for (auto c : std::vector<Case>{{{-1, 0, -1, -1}, {1, 0, 2, 3}},
                                  {{2, -1, -1}, {2, 1, 0}},
                                  {{-1, -1}, {0, 1}},
                                  {{1, 0}, {1, 0}},
                                  {{}, {}}}) {
    std::vector<int> p = c.in;
    MathUtils::fillPerm(p);
    EXPECT_EQ(p, c.expected) << ::testing::PrintToString(c.in);
  }
}

TEST(MathUtils, RandIntStaysInRangeAndRefusesReversedBounds)
{
  for (int i = 0; i < 50; ++i) {
    int r = MathUtils::randInt(100000, 999999);
    EXPECT_GE(r, 100000);
    EXPECT_LE(r, 999999);
  }
  EXPECT_THROW(MathUtils::randInt(2, 1), std::invalid_argument);
  std::mt19937 generator(5489);
  EXPECT_EQ(MathUtils::randInt(0, 2147483647, generator), 581869302);
}

TEST(HeUtils, PowerOfTwoRotations)
{
  struct Case
  {
    int n;
    std::vector<int> expected;
  };
  // Each power of two below n appears with both signs, except n/2, whose two directions are the
  // same rotation and so appear once. For 8 that gives 1, -1, 2, -2, 4, while 6 keeps -4 because 4
  // is not half of 6.
  for (auto c : std::vector<Case>{{8, {1, -1, 2, -2, 4}},
                                  {6, {1, -1, 2, -2, 4, -4}},
                                  {2, {1}},
                                  {1, {}},
                                  {0, {}},
                                  {16, {1, -1, 2, -2, 4, -4, 8}}}) {
    EXPECT_EQ(HeUtils::getPowerOf2Rotations(c.n), c.expected) << c.n;
  }
}
