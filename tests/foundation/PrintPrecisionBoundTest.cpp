#include "hebase/utils/PrintUtils.h"

#include <gtest/gtest.h>
#include <complex>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

using namespace vantelis;

namespace {

class PrintPrecisionBoundTest : public ::testing::Test
{
protected:
  void SetUp() override { saved = getPrintOptions(); }
  void TearDown() override { getPrintOptions() = saved; }

  PrintOptions saved;
};

std::string printedDouble(double value)
{
  std::ostringstream out;
  PrintUtils::printDouble(out, value);
  return out.str();
}

} // namespace

// A precision far beyond what a double can show used to make each printed
// number gigabytes long, so a Python print never returned.
TEST_F(PrintPrecisionBoundTest, HugePrecisionPrintsEveryDigitAndStops)
{
  getPrintOptions().useScientificNotation = false;
  getPrintOptions().precision = std::numeric_limits<std::int32_t>::max();
  const std::string text = printedDouble(0.5);
  EXPECT_EQ(text.substr(0, 4), "0.50");
  EXPECT_EQ(text.size(), 2u + 1074u);
  // The smallest subnormal has exactly 1074 fractional digits: none is lost.
  const std::string tiny = printedDouble(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.size(), 2u + 1074u);
  EXPECT_NE(tiny.back(), '0');

  getPrintOptions().useScientificNotation = true;
  EXPECT_EQ(printedDouble(0.25), "0.25");
  std::ostringstream out;
  PrintUtils::printComplex(out, {1.5, -2});
  EXPECT_EQ(out.str(), "(1.5,-2)");
}

TEST_F(PrintPrecisionBoundTest, OrdinaryPrecisionIsKept)
{
  getPrintOptions().useScientificNotation = false;
  getPrintOptions().precision = 1074;
  EXPECT_EQ(printedDouble(0.5).size(), 2u + 1074u);
  getPrintOptions().precision = 2;
  EXPECT_EQ(printedDouble(2.125), "2.12");
}
