/*
 * Tests the text helpers: splitting CSV lines into strings or numbers, removing and skipping
 * whitespace, and MemoryUtils reading memory figures from a meminfo-style file and from the
 * running process.
 */
#include "hebase/utils/MemoryUtils.h"
#include "hebase/utils/TextIoUtils.h"

#include <gtest/gtest.h>
#include <fstream>
#include <regex>
#include <sstream>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

TEST(TextIoUtils, SplitsLinesIntoCells)
{
  std::istringstream in("\"a\",b,\na,,b\n\nx;y\n");
  // "stale" shows the vector is cleared before each line is parsed.
  std::vector<std::string> cells{"stale"};
  // Quotes around a cell are dropped, and a trailing delimiter adds no empty cell, though an empty
  // cell between two delimiters is kept.
  EXPECT_TRUE(TextIoUtils::parseCsvLine(cells, in, ','));
  EXPECT_EQ(cells, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(TextIoUtils::parseCsvLine(cells, in, ','));
  EXPECT_EQ(cells, (std::vector<std::string>{"a", "", "b"}));
  // An empty line still returns true with no cells; only the end of input returns false.
  EXPECT_TRUE(TextIoUtils::parseCsvLine(cells, in, ','));
  EXPECT_TRUE(cells.empty());
  EXPECT_TRUE(TextIoUtils::parseCsvLine(cells, in, ';'));
  EXPECT_EQ(cells, (std::vector<std::string>{"x", "y"}));
  EXPECT_FALSE(TextIoUtils::parseCsvLine(cells, in, ','));
  EXPECT_TRUE(cells.empty());

  std::istringstream raw(" a\r,\"q,u\"\n");
  TextIoUtils::parseCsvLine(cells, raw, ',');
  EXPECT_EQ(cells, (std::vector<std::string>{" a\r", "q", "u"}))
      << "nothing is trimmed, and quotes do not protect a delimiter";
}

TEST(TextIoUtils, ConvertsCellsToNumbers)
{
  // Conversion reads a numeric prefix, so "7abc" gives 7, and a leading space is accepted.
  std::istringstream in("1,\"2.5\",7abc\n 4,-5\n");
  std::vector<double> values;
  EXPECT_TRUE(TextIoUtils::parseCsvLine(values, in, ','));
  EXPECT_EQ(values, (std::vector<double>{1, 2.5, 7}));
  std::vector<int> ints;
  EXPECT_TRUE(TextIoUtils::parseCsvLine(ints, in, ','));
  EXPECT_EQ(ints, (std::vector<int>{4, -5}));
  EXPECT_FALSE(TextIoUtils::parseCsvLine(ints, in, ','));
}

TEST(TextIoUtils, ConversionErrorsNameTheCellAndNestTheCause)
{
  std::istringstream in("1,\"2.5\",x3\n");
  std::vector<double> values;
  try {
    // The conversion error is wrapped as a nested exception, and cells converted before the bad
    // one stay in `values`.
    TextIoUtils::parseCsvLine(values, in, ',');
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "parseCsvLine(vector<double>, istream, delimiter) failed: Can't "
              "parse \"x3\" to a double.: stod");
    EXPECT_THROW(std::rethrow_if_nested(e), std::invalid_argument);
  }
  EXPECT_EQ(values, (std::vector<double>{1, 2.5}));

  // 3000000000 lies outside int's range where int is 32 bits, so stoi's out_of_range is the nested
  // cause.
  std::istringstream big("3000000000\n");
  std::vector<int> ints;
  try {
    TextIoUtils::parseCsvLine(ints, big, ',');
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "parseCsvLine(vector<int>, istream, delimiter) failed: Can't "
              "parse \"3000000000\" to an int.: stoi");
    EXPECT_THROW(std::rethrow_if_nested(e), std::out_of_range);
  }
}

TEST(TextIoUtils, WhiteSpaceHelpers)
{
  std::string s = " a\tb\nc\v\f\rd ";
  // Every whitespace kind is removed, \v, \f and \r included.
  TextIoUtils::removeWhiteSpaces(s);
  EXPECT_EQ(s, "abcd");

  std::istringstream in("  \n x  ,");
  // Newlines are skipped too; with an expected character a mismatch throws, and at the end of
  // input the eof value is returned.
  EXPECT_EQ(TextIoUtils::readNextNonWhiteSpace(in), 'x');
  EXPECT_EQ(TextIoUtils::readNextNonWhiteSpace(in, ','), ',');
  EXPECT_EQ(TextIoUtils::readNextNonWhiteSpace(in), std::char_traits<char>::eof());

  std::istringstream wrong("  ;");
  try {
    TextIoUtils::readNextNonWhiteSpace(wrong, ',');
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Read failed. ',' charecter was expected. Got: ';'.");
  }
}

TEST(MemoryUtils, FieldsAreReadInMebibytes)
{
  {
    // Values in kB come back as whole MiB rounded down: 2048 gives 2, 9999 gives 9, 1023 gives 0;
    // an unparsable or absent field gives -1, and the field's position in the file does not
    // matter.
    std::ofstream("meminfo") << "MemTotal: 9999 kB\nMemAvailable:    2048 kB\n"
                                "Small: 1023 kB\nBad: x kB\n";
  }
  struct Case
  {
    std::string field;
    int expected;
  };
  for (auto c : std::vector<Case>{{"MemAvailable:", 2},
                                  {"MemTotal:", 9},
                                  {"Small:", 0},
                                  {"Bad:", -1},
                                  {"Missing:", -1}}) {
    // Reopened for each case so every search starts from the first line.
    std::ifstream in("meminfo");
    EXPECT_EQ(MemoryUtils::extractMemInfoField(in, c.field), c.expected)
        << c.field;
  }
}

TEST(MemoryUtils, ProbesAndReport)
{
  // These read the live process, so only the signs are checked.
  EXPECT_GT(MemoryUtils::getUsedRam(), 0);
  EXPECT_GE(MemoryUtils::getAvailableMemory(), 0);
  std::ostringstream out;
  MemoryUtils::printMemoryStatus("step", out);
  EXPECT_TRUE(std::regex_match(
      out.str(),
      std::regex(R"(^MEMORY step: Used \(RSS\)=[0-9]+ MB, Free=[0-9]+ MB, Total used \(virtual\)=[0-9]+ MB\.\n$)")))
      << out.str();
  std::ostringstream untitled;
  MemoryUtils::printMemoryStatus("", untitled);
  // With an empty title, no space comes before the colon.
  EXPECT_EQ(untitled.str().rfind("MEMORY: Used (RSS)=", 0), 0u);
}
