/*
 * Checks that sixDecimals writes a double in fixed notation with six decimals and every integer
 * digit, matching std::to_string for each power of ten up to 1e308, with inf and nan named. It
 * also checks that FunctionEvaluator validation messages embed bounds in the same full form.
 */
#include "hebase/utils/DecimalText.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "math/FunctionEvaluator.h"
#include "math/impl/FunctionEvaluatorChecks.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

namespace vantelis {
namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

TEST(DecimalTextTest, NumbersAreWrittenWithSixDecimals)
{
  // 1e-7 rounds to 0.000000, and -0.0 keeps its minus sign.
  const std::pair<double, std::string> cases[] = {
      {0, "0.000000"},
      {-0.0, "-0.000000"},
      {1e-7, "0.000000"},
      {-2.5, "-2.500000"},
      {1e12, "1000000000000.000000"},
      // The first power of ten whose text is longer than 63 characters.
      {1e55, "10000000000000000102350670204085511496304388135324745728.000000"},
      {1e56, "100000000000000009190283508143378238084034459715684532224.000000"},
      {-1e56,
       "-100000000000000009190283508143378238084034459715684532224.000000"},
  };
  for (const auto& [value, text] : cases)
    EXPECT_EQ(sixDecimals(value), text) << value;
}

TEST(DecimalTextTest, NoDigitIsCutUpToTheLargestDouble)
{
  // Each power is checked with both signs, so no length cut applies anywhere in the double range.
  for (int exponent = 0; exponent <= 308; ++exponent) {
    const double value = std::pow(10.0, exponent);
    EXPECT_EQ(sixDecimals(value), std::to_string(value)) << "1e" << exponent;
    EXPECT_EQ(sixDecimals(-value), std::to_string(-value)) << "-1e" << exponent;
  }
  const std::string largest = sixDecimals(std::numeric_limits<double>::max());
  // The largest double has 309 integer digits, which with ".000000" gives 316 characters.
  EXPECT_EQ(largest.size(), 316u);
  EXPECT_EQ(largest.substr(0, 17), "17976931348623157");
  EXPECT_EQ(largest.substr(largest.size() - 7), ".000000");
}

TEST(DecimalTextTest, InfinitiesAndNotANumberHaveTheirNames)
{
  EXPECT_EQ(sixDecimals(INF), "inf");
  EXPECT_EQ(sixDecimals(-INF), "-inf");
  EXPECT_EQ(sixDecimals(NAN_VALUE), "nan");
  // The sign of NaN is dropped, so -NaN also prints as "nan".
  EXPECT_EQ(sixDecimals(-NAN_VALUE), "nan");
}

TEST(DecimalTextTest, AMessageShowsALargeBoundWhole)
{
  // 1e60 prints longer than 63 characters, so matching the full std::to_string text shows the
  // message keeps the bound whole.
  EXPECT_THROW_MSG(
      FunctionEvaluator::inverseValidateBounds(1e60, 1), std::invalid_argument,
      "inverse failed: The given \"lowerBound\" (" + std::to_string(1e60) +
          ") is larger than \"upperBound\" (1.000000).");
  EXPECT_THROW_MSG(fe_checks::validateMaxAbsVal("sign", -NAN_VALUE),
                   std::invalid_argument,
                   "sign failed: maxAbsVal must be strictly positive. The "
                   "given value is nan.");
  EXPECT_THROW_MSG(fe_checks::validateMaxAbsVal("sign", -INF),
                   std::invalid_argument,
                   "sign failed: maxAbsVal must be strictly positive. The "
                   "given value is -inf.");
}

} // namespace
} // namespace vantelis
