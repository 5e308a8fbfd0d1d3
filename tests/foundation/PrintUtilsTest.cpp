/*
 * Checks the text that PrintUtils and Printable produce: titles, separators, doubles, complex
 * numbers, elided and complete arrays, containers, an array profile, and the text and ordering of
 * Device. Most of this output follows the process-wide options returned by getPrintOptions, which
 * the tests change directly. The fixture copies those options before each test and restores them
 * afterward. The printed helper runs a writer lambda against a fresh string stream and returns
 * what it wrote, so each case compares whole strings.
 */
#include "hebase/Device.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/Printable.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>

using namespace vantelis;

namespace {

// Restores the process-wide print options after each test.
class PrintUtilsTest : public ::testing::Test
{
protected:
  // Option changes are process-wide, so without this restore later tests would inherit a changed
  // precision or changed element counts.
  void SetUp() override { saved = getPrintOptions(); }
  void TearDown() override { getPrintOptions() = saved; }

  PrintOptions saved;
};

class Greeting : public Printable
{
public:
  // Prints the verbosity as a number so a test can see which level was passed in. At
  // VERBOSITY_NONE it prints nothing, not even the title.
  void debugPrint(const std::string& title, Verbosity verbosity,
                  std::ostream& out) const override
  {
    if (verbosity == VERBOSITY_NONE)
      return;
    PrintUtils::printTitle(out, "Greeting", title);
    out << "hello at " << static_cast<int>(verbosity) << "\n";
  }
};

template <typename F>
std::string printed(F f)
{
  std::ostringstream out;
  f(out);
  return out.str();
}

} // namespace

TEST_F(PrintUtilsTest, OperatorAndToStringPrintRegularWithEmptyTitle)
{
  Greeting g;
  std::ostringstream viaOperator;
  viaOperator << g;
  // Both forms pass an empty title, and printTitle then writes the prefix alone with no space or
  // colon, hence "Greetinghello". The default level prints as 2.
  EXPECT_EQ(viaOperator.str(), "Greetinghello at 2\n");
  EXPECT_EQ(g.toString(), "Greetinghello at 2\n");
  EXPECT_EQ(g.toString(VERBOSITY_DETAILED), "Greetinghello at 3\n");
  EXPECT_EQ(g.toString(VERBOSITY_NONE), "");
}

TEST_F(PrintUtilsTest, TitlesAndSeparators)
{
  struct Case
  {
    std::string prefix, title, expected;
  };
  for (const auto& c : std::vector<Case>{{"P", "T", "P T:"},
                                         {"", "T", "T:"},
                                         {"P", "", "P"},
                                         {"", "", ""}}) {
    EXPECT_EQ(printed([&](std::ostream& o) {
                PrintUtils::printTitle(o, c.prefix, c.title);
              }),
              c.expected)
        << "prefix '" << c.prefix << "' title '" << c.title << "'";
  }
  const std::string line = std::string(53, '=') + "\n";
  EXPECT_EQ(printed([](std::ostream& o) { PrintUtils::printSeparator(o); }),
            line);
  EXPECT_EQ(printed([](std::ostream& o) {
              PrintUtils::printLargeTitle(o, "P", "T");
            }),
            line + "P T:\n" + line);
  // An empty prefix and an empty title leave a blank line between the two separators.
  EXPECT_EQ(printed([](std::ostream& o) {
              PrintUtils::printLargeTitle(o, "", "");
            }),
            line + "\n" + line);
}

TEST_F(PrintUtilsTest, BoolTextAndLowerVerbosity)
{
  EXPECT_STREQ(PrintUtils::boolToString(true), "true");
  EXPECT_STREQ(PrintUtils::boolToString(false), "false");
  EXPECT_EQ(PrintUtils::lowerVerbosity(VERBOSITY_NONE), VERBOSITY_NONE);
  EXPECT_EQ(PrintUtils::lowerVerbosity(VERBOSITY_LOW), VERBOSITY_NONE);
  EXPECT_EQ(PrintUtils::lowerVerbosity(VERBOSITY_EXTRA_DETAILED),
            VERBOSITY_DETAILED);
}

// With the defaults, 1/3 prints with three significant digits and 1234.5678 switches to exponent
// form. With scientific notation off, the precision counts decimals instead, giving 1234.568.
TEST_F(PrintUtilsTest, DoublesFollowNotationAndPrecision)
{
  auto dbl = [](double v) {
    return printed([&](std::ostream& o) { PrintUtils::printDouble(o, v); });
  };
  EXPECT_EQ(dbl(1.0 / 3), "0.333");
  EXPECT_EQ(dbl(1234.5678), "1.23e+03");
  getPrintOptions().useScientificNotation = false;
  EXPECT_EQ(dbl(1.0 / 3), "0.333");
  EXPECT_EQ(dbl(1234.5678), "1234.568");
  getPrintOptions().precision = 1;
  // The expected text 2.2 shows that the exact tie 2.25 is not rounded up at one decimal.
  EXPECT_EQ(dbl(2.25), "2.2");
}

TEST_F(PrintUtilsTest, FieldWidthAppliesToWholeNumber)
{
  // The stream width pads the complete text of the number, so "0.5" grows to 8 characters.
  std::ostringstream out;
  out.width(8);
  PrintUtils::printDouble(out, 0.5);
  EXPECT_EQ(out.str(), "     0.5");
}

TEST_F(PrintUtilsTest, ComplexNumbers)
{
  auto cpx = [](std::complex<double> v) {
    return printed([&](std::ostream& o) { PrintUtils::printComplex(o, v); });
  };
  EXPECT_EQ(cpx({1.5, -2}), "(1.5,-2)");
  getPrintOptions().printComplexNumbers = false;
  EXPECT_EQ(cpx({1.5, -2}), "1.5");
}

TEST_F(PrintUtilsTest, ElidedArrayPrint)
{
  auto range = [](int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i)
      v[i] = i;
    return v;
  };
  struct Case
  {
    int size;
    bool withIndices;
    std::string expected;
  };
  // By default four leading elements and one trailing element are shown, with "..." between them
  // when any are skipped. At size 5 nothing is skipped, yet the last element still follows a space
  // instead of a comma. With indices each element reads " [i]=v", and an empty vector prints
  // nothing.
  std::vector<Case> cases = {
      {10, false, "[0,1,2,3 ...  9]"},
      {5, false, "[0,1,2,3 4]"},
      {4, false, "[0,1,2,3]"},
      {2, false, "[0,1]"},
      {0, false, "[]"},
      {0, true, ""},
      {10, true, " [0]=0  [1]=1  [2]=2  [3]=3 ...   [9]=9"},
      {5, true, " [0]=0  [1]=1  [2]=2  [3]=3  [4]=4"},
  };
  for (const auto& c : cases) {
    auto v = range(c.size);
    EXPECT_EQ(printed([&](std::ostream& o) {
                PrintUtils::printArray(o, v, c.withIndices);
              }),
              c.expected)
        << "size " << c.size << " indices " << c.withIndices;
  }
  // Between head and tail, without a gap: no element is repeated.
  getPrintOptions().numPrintedLastElements = 3;
  // With a tail of 3 and six elements, the head 0..3 and the tail 3..5 overlap at 3, which is
  // printed once. With seven elements the head and tail meet exactly.
  auto v = range(6);
  EXPECT_EQ(printed([&](std::ostream& o) { PrintUtils::printArray(o, v, false); }),
            "[0,1,2,3 4 5]");
  EXPECT_EQ(PrintUtils::toString(range(7), false, false), "[0,1,2,3 4 5 6]");
  // The final true prints every element with commas, ignoring the head and tail counts.
  EXPECT_EQ(PrintUtils::toString(range(7), false, true), "[0,1,2,3,4,5,6]");
}

TEST_F(PrintUtilsTest, NegativeElementCountsShowNothingOfTheirPart)
{
  const std::vector<int> three = {0, 1, 2};
  const std::vector<std::complex<double>> complexThree = {{0, 0}, {1, 0}, {2, 0}};
  getPrintOptions().printComplexNumbers = false;
  struct Case
  {
    int first, last;
    std::string ints, complexes;
  };
  // A negative head count leaves only the tail, and a negative tail count leaves the marker with
  // nothing after it. Complex arrays drop the brackets and separate head elements with spaces.
  const std::vector<Case> cases = {
      // A tail longer than the vector never reaches before its first element.
      {-5, 10, "[0 1 2]", "0 1 2"},
      {-10, 5, "[0 1 2]", "0 1 2"},
      {-1, 3, "[0 1 2]", "0 1 2"},
      {-1, 1, "[ ...  2]", " ...  2"},
      {2, -4, "[0,1 ... ]", "0 1 ... "},
  };
  for (const auto& c : cases) {
    getPrintOptions().numPrintedElements = c.first;
    getPrintOptions().numPrintedLastElements = c.last;
    EXPECT_EQ(printed([&](std::ostream& o) { PrintUtils::printArray(o, three, false); }),
              c.ints)
        << "first " << c.first << " last " << c.last;
    EXPECT_EQ(printed([&](std::ostream& o) {
                PrintUtils::printComplexArray(o, complexThree);
              }),
              c.complexes)
        << "first " << c.first << " last " << c.last;
  }
}

TEST_F(PrintUtilsTest, ComplexNumbersFollowNotationAndPrecision)
{
  auto cpx = [](std::complex<double> v) {
    return printed([&](std::ostream& o) { PrintUtils::printComplex(o, v); });
  };
  EXPECT_EQ(cpx({1.0 / 3, 1234.5678}), "(0.333,1.23e+03)");
  getPrintOptions().useScientificNotation = false;
  EXPECT_EQ(cpx({1.0 / 3, 1234.5678}), "(0.333,1234.568)");
  getPrintOptions().printComplexNumbers = false;
  getPrintOptions().precision = 1;
  EXPECT_EQ(cpx({2.25, 9}), "2.2");
  // Restores the defaults in the middle of the test so the width check below runs with complex
  // printing back on.
  getPrintOptions() = saved;
  std::ostringstream wide;
  wide.width(9);
  PrintUtils::printComplex(wide, {1, -2});
  EXPECT_EQ(wide.str(), "   (1,-2)");
  // Array elements keep the stream's own format, not the print options.
  getPrintOptions().precision = 1;
  EXPECT_EQ(PrintUtils::toString(std::vector<double>{0.125}, false, false), "[0.125]");
}

TEST_F(PrintUtilsTest, ComplexArrayWithAndWithoutIndices)
{
  std::vector<std::complex<double>> v;
  for (int i = 0; i < 7; ++i)
    v.emplace_back(i, 1);
  EXPECT_EQ(printed([&](std::ostream& o) { PrintUtils::printComplexArray(o, v); }),
            "(0,1) (1,1) (2,1) (3,1) ...  (6,1)");
  getPrintOptions().printIndices = true;
  getPrintOptions().printComplexNumbers = false;
  // With indices on and only real parts shown, each element reads index:value.
  EXPECT_EQ(printed([&](std::ostream& o) { PrintUtils::printComplexArray(o, v); }),
            "0:0 1:1 2:2 3:3 ...  6:6");
  getPrintOptions() = saved;
  EXPECT_EQ(printed([](std::ostream& o) {
              // Each element is multiplied by the factor, so (1,1) times 2 gives (2,2), and the
              // prefix names the factor.
              PrintUtils::printFactoredComplexArray(o, {{1, 1}}, 2);
            }),
            "Factored (by 2): (2,2)");
}

TEST_F(PrintUtilsTest, CompleteContainerPrint)
{
  std::set<std::string> names = {"b", "a"};
  // A set prints in its own sorted order, so {"b","a"} gives a then b.
  EXPECT_EQ(PrintUtils::containerToString(names, false), "[a,b]");
  EXPECT_EQ(PrintUtils::containerToString(names, true), " [0]=a  [1]=b");
  EXPECT_EQ(PrintUtils::containerToString(std::set<std::string>{}, false), "[]");
  EXPECT_EQ(PrintUtils::containerToString(std::set<std::string>{}, true), "");
  EXPECT_EQ(printed([](std::ostream& o) {
              PrintUtils::printContainerAll(o, std::vector<int>{1, 2, 3}, false,
                                            "; ");
            }),
            "[1; 2; 3]");
}

TEST_F(PrintUtilsTest, DoubleArrayProfile)
{
  // Worked profile of {1, -3}: mean (1 - 3) / 2 = -1, mean of squares (1 + 9) / 2 = 5, largest
  // magnitude 3, smallest 1.
  EXPECT_EQ(printed([](std::ostream& o) {
              PrintUtils::printDoubleArrayProfile(o, "v", {1, -3});
            }),
            "v: N=2, mean=-1, meanSquares=5, maxMag=3, minMag=1\n");
  // With no elements the mean is 0 / 0, a NaN whose printed sign may differ by platform, so both
  // spellings are accepted. Both magnitudes print as 0.
  std::string empty = printed(
      [](std::ostream& o) { PrintUtils::printDoubleArrayProfile(o, "e", {}); });
  std::ostringstream nan;
  nan << std::numeric_limits<double>::quiet_NaN();
  std::ostringstream negNan;
  negNan << -std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(empty == "e: N=0, mean=" + nan.str() + ", meanSquares=" +
                           nan.str() + ", maxMag=0, minMag=0\n" ||
              empty == "e: N=0, mean=" + negNan.str() + ", meanSquares=" +
                           negNan.str() + ", maxMag=0, minMag=0\n")
      << empty;
}

TEST(Device, TextNamesTypeThenId)
{
  EXPECT_EQ(Device(DEVICE_CPU, 0).toString(), "CPU0");
  EXPECT_EQ(Device(DEVICE_GPU, 3).toString(), "GPU3");
  // A type value outside the named ones, here 5, also prints as GPU.
  EXPECT_EQ(Device(static_cast<DeviceType>(5), 1).toString(), "GPU1");
  EXPECT_EQ(Device(DEVICE_CPU, -1).toString(), "CPU-1");
  EXPECT_EQ(PrintUtils::deviceToString(Device(DEVICE_GPU, 1)), "GPU1");
  // At equal ids a CPU device orders before a GPU device.
  EXPECT_TRUE(Device(DEVICE_CPU, 0) < Device(DEVICE_GPU, 0));
  EXPECT_EQ(Device(DEVICE_GPU, 2), Device(DEVICE_GPU, 2));
}
