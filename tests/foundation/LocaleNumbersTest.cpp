// Numbers in messages, printouts and text files are written and read with a
// point before the decimals and no grouping of digits, whatever locale the
// program (or Python's locale.setlocale) has chosen.
#include "hebase/utils/DecimalText.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/TextIoUtils.h"
#include "math/DoubleTensor.h"
#include "math/FunctionEvaluator.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace {

using testutil::messageOf;

/// A decimal comma and a point between groups of three digits.
class CommaNumbers : public std::numpunct<char>
{
protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

/// Compiles a C locale named "vantelis_comma" with those numbers, and no
/// other category, into a folder of the test's own temporary folder and
/// points LOCPATH at it. It needs only localedef, which comes with the C
/// library, and no locale sources. False when the locale cannot be made.
bool makeCommaLocale()
{
  const std::filesystem::path dir =
      std::filesystem::absolute("locales");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "comma.src")
      << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
         "grouping 3;3\nEND LC_NUMERIC\n";
  std::ofstream(dir / "ascii.cm")
      << "<code_set_name> ANSI_X3.4-1968\n<comment_char> %\n<escape_char> /\n"
         "CHARMAP\n<U002C> /x2c COMMA\n<U002E> /x2e FULL STOP\nEND CHARMAP\n";
  // localedef reports the categories left out, and exits with 1 for them.
  const std::string command = "localedef -c -i '" + (dir / "comma.src").string() +
                              "' -f '" + (dir / "ascii.cm").string() + "' '" +
                              (dir / "vantelis_comma").string() +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == -1 ||
      !std::filesystem::exists(dir / "vantelis_comma" / "LC_NUMERIC"))
    return false;
  setenv("LOCPATH", dir.c_str(), 1);
  return true;
}

/// Restores the C and C++ global locales to "C", and the locale search
/// path, when the test ends.
class LocaleNumbersTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

/// Messages and parsed cells under the current locale, one case a line.
void expectPointNumbers()
{
  EXPECT_EQ(sixDecimals(1.5), "1.500000");
  EXPECT_EQ(sixDecimals(-1234567.25), "-1234567.250000");
  EXPECT_EQ(messageOf([] { FunctionEvaluator::inverseValidateBounds(2.5, 1); }),
            "inverse failed: The given \"lowerBound\" (2.500000) is larger "
            "than \"upperBound\" (1.000000).");
  const DoubleTensor zeros({2});
  DoubleTensor halves({2});
  halves.at(0) = halves.at(1) = 0.5;
  EXPECT_EQ(messageOf([&] { zeros.testMse(halves, "", 0.125); }),
            " MSE too large: 0.250000, max-allowed: 0.125000");

  MockupContext he;
  he.init(HeConfigRequirement::insecure(8, 2, 40, 10));
  CTile tile(he);
  Encoder(he).encodeEncrypt(tile, std::vector<double>{1});
  tile.setScale(100);
  EXPECT_EQ(messageOf([&] { tile.assertCorrectScale("check", 0, 1e-3, false, 1.5); }),
            "ERROR: check, wrong scale: actual=100.000000 expected=1.500000 "
            "diff=98.500000 epsilon=0.001000");

  std::istringstream cells("1.5,-2.25e3,0x1p-1\n");
  std::vector<double> values;
  ASSERT_TRUE(TextIoUtils::parseCsvLine(values, cells, ','));
  EXPECT_EQ(values, (std::vector<double>{1.5, -2250, 0.5}));
}

TEST_F(LocaleNumbersTest, MessagesAndCellsKeepThePointUnderACommaCLocale)
{
  if (!makeCommaLocale())
    GTEST_SKIP() << "localedef cannot make a locale here";
  // Numbers follow LC_NUMERIC alone; the other categories of this locale are
  // left empty.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "vantelis_comma"), nullptr);
  char printed[16];
  std::snprintf(printed, sizeof(printed), "%.1f", 1.5);
  ASSERT_EQ(std::string(printed), "1,5") << "the locale does not use a comma";
  expectPointNumbers();
}

TEST_F(LocaleNumbersTest, TextsKeepThePointUnderACommaGlobalLocale)
{
  std::ostringstream classicPrint;
  PrintUtils::printDouble(classicPrint, 1234.5);
  std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  std::ostringstream probe;
  probe << 1234.5;
  ASSERT_EQ(probe.str(), "1.234,5") << "the global locale does not apply";

  expectPointNumbers();

  TextStream text;
  text << 1234567 << " " << 0.5;
  EXPECT_EQ(text.str(), "1234567 0.5");

  // Line numbers past 999 are not grouped.
  EXPECT_EQ(messageOf([] { always_assert_fail("x", "math/Unit.cpp", 12345, "f"); }),
            "math/Unit:12345: f: Assertion failed: x");

  std::ostringstream printed;
  PrintUtils::printDouble(printed, 1234.5);
  EXPECT_EQ(printed.str(), classicPrint.str());

  // A CSV file written to a stream of the comma locale keeps one cell per
  // number, and reads back.
  DoubleTensor matrix({2, 2});
  matrix.at(0, 0) = 0.5;
  matrix.at(0, 1) = 1234;
  matrix.at(1, 0) = -2.25;
  matrix.at(1, 1) = 1e-3;
  std::ostringstream csv;
  TextIoUtils::writeMatrixToCsv(matrix, csv);
  EXPECT_EQ(csv.str(), "0.5,1234\n-2.25,0.001\n");
  std::istringstream back(csv.str());
  const DoubleTensor read = TextIoUtils::readMatrixFromCsvStream(back, false);
  EXPECT_EQ(read.getFlattened(false), matrix.getFlattened(false));
}

} // namespace
} // namespace vantelis
