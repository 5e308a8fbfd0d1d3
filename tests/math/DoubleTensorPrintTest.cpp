/*
 * Checks the text DoubleTensor produces: the stream and debugPrint forms, table printing under the
 * process-wide PrintOptions, the choice of table dimensions, and the reports of assertEquals,
 * testMse and calculateError. Tests that change PrintOptions save a copy first and assign it back
 * once printing is done. Reports written to std::cout are captured through gtest, either to
 * compare them or to keep them out of the test log.
 */
#include "math/DoubleTensor.h"

#include "tests/math/TTShapeTestUtils.h"
#include "hebase/utils/PrintOptions.h"
#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

using namespace vantelis;
using tttest::vec;
using tensortest::makeTensor;
using tensortest::messageOf;

namespace {

// Returns everything f wrote to stdout while gtest's capture was active.
std::string captureStdout(const std::function<void()>& f)
{
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(DoubleTensorPrint, DebugPrintShowsShapeThenElements)
{
  // Elements i / 3.0 for i = 0..3 are 0, 0.333, 0.667 and 1; the expected text shows them row by
  // row, with " ; " ending the first row.
  DoubleTensor m = makeTensor({2, 2}, [](int i) { return i / 3.0; });
  std::ostringstream out;
  out << m;
  EXPECT_EQ(out.str(), "Tensor[2,2]\n[ ... \n0 0.333 ; \n0.667 1 ]\n");

  std::ostringstream low;
  // At VERBOSITY_LOW only the label and the shape are printed, without elements.
  m.debugPrint("T", VERBOSITY_LOW, low);
  EXPECT_EQ(low.str(), "T:\nTensor[2,2]\n");

  // An empty shape makes an order-0 scalar, whose single element is at index 0.
  DoubleTensor s({});
  s.at(0) = 2.5;
  std::ostringstream scalar;
  s.debugPrint("", VERBOSITY_REGULAR, scalar);
  EXPECT_EQ(scalar.str(), "Tensor[]\nScalar 2.5\n");

  std::ostringstream v;
  v << makeTensor({6});
  // Six elements print as the first four, an ellipsis and the last one.
  EXPECT_EQ(v.str(), "Tensor[6]\n[0,1,2,3 ...  5]\n");
}

TEST(DoubleTensorPrint, PrecisionBeyondADoublesDigitsPrintsAsTheBound)
{
  const DoubleTensor m = makeTensor({2, 2}, [](int i) { return i / 3.0; });
  const PrintOptions saved = getPrintOptions();
  std::ostringstream bounded;
  // A precision of INT32_MAX must give exactly the text printed at this bound, so too large a
  // precision is capped.
  getPrintOptions().precision = 1074;
  bounded << m;
  std::ostringstream huge;
  getPrintOptions().precision = std::numeric_limits<std::int32_t>::max();
  huge << m;
  // Restored before the check, so later tests see the saved options.
  getPrintOptions() = saved;
  EXPECT_EQ(huge.str(), bounded.str());
}

TEST(DoubleTensorPrint, TableCellsAreRightAlignedUnderThePrintOptions)
{
  DoubleTensor m = makeTensor({2, 3}, [](int i) { return i * 1.25; });
  std::ostringstream out;
  m.printDoubleTable(out, false);
  // Cells are padded to 5 characters and joined by ", ", so 1.25 becomes " 1.25".
  EXPECT_EQ(out.str(), "    0,  1.25,   2.5\n 3.75,     5,  6.25\n");

  PrintOptions saved = getPrintOptions();
  getPrintOptions().tableCellWidth = 7;
  getPrintOptions().useScientificNotation = false;
  getPrintOptions().precision = 2;
  std::ostringstream fixed;
  makeTensor({1, 2}, [](int i) { return i + 0.5; }).printDoubleTable(fixed, true);
  getPrintOptions() = saved;
  // At width 7, fixed notation and precision 2, 0.5 prints as "   0.50". The true flag adds the
  // shape line first.
  EXPECT_EQ(fixed.str(), "Tensor[1,2]\n   0.50,    1.50\n");

  EXPECT_EQ(messageOf([] {
              std::ostringstream o;
              DoubleTensor({2, 2, 2}).printDoubleTable(o, false);
            }),
            "Expecting a 2 dimensional tensor as input");
}

TEST(DoubleTensorPrint, TableLayoutPicksTheNonTrivialDimensions)
{
  struct Case
  {
    std::vector<int> shape;
    std::vector<int> dims;
  };
  // Dimensions larger than 1 are kept. With fewer than two of them, unit dimensions fill in, so
  // {6,1,1} gives {0,2} and {1,1,1} gives {1,2}. Three dimensions larger than 1 give no pair.
  std::vector<Case> cases = {{{7}, {0}},       {{2, 3}, {0, 1}},
                             {{1, 4, 1, 5}, {1, 3}}, {{1, 1, 1}, {1, 2}},
                             {{1, 1, 6}, {1, 2}}, {{6, 1, 1}, {0, 2}},
                             {{2, 3, 4}, {}}};
  for (const auto& c : cases)
    EXPECT_EQ(DoubleTensor::getDimsFor2dArrayPrint(c.shape), c.dims);
  EXPECT_EQ(messageOf([] { DoubleTensor::getDimsFor2dArrayPrint({}); }),
            "internal error: can't compute 2d array dims for empty shape");

  auto lineCount = [](const DoubleTensor& t) {
    std::ostringstream out;
    t.nicePrint(out, false);
    std::string s = out.str();
    return std::count(s.begin(), s.end(), '\n');
  };
  // {1,4,1,5} prints as 4 rows of 5, and {6,1,1} prints as 6 rows.
  EXPECT_EQ(lineCount(DoubleTensor({1, 4, 1, 5})), 4);
  EXPECT_EQ(lineCount(DoubleTensor({6, 1, 1})), 6);
  std::ostringstream row;
  makeTensor({5}).nicePrint(row, false);
  EXPECT_EQ(row.str(), "    0,     1,     2,     3,     4\n");
  std::ostringstream cube;
  DoubleTensor c({2, 3, 4});
  c.nicePrint(cube, false);
  std::ostringstream debug;
  debug << c;
  // A shape with no 2-D layout falls back to the debug print.
  EXPECT_EQ(cube.str(), debug.str());

  // A vector without elements has no table: it gets the debug print.
  std::ostringstream empty;
  DoubleTensor().nicePrint(empty, true);
  std::ostringstream emptyDebug;
  emptyDebug << DoubleTensor();
  EXPECT_EQ(empty.str(), emptyDebug.str());
}

TEST(DoubleTensorPrint, AssertEqualsReportsTheFirstDifference)
{
  DoubleTensor a = vec({1.0, 2.0});
  // The 0.005 difference is within 0.01. The returned value is the mean squared difference: (0 +
  // 0.005²) / 2 = 0.0000125.
  EXPECT_NEAR(a.assertEquals(vec({1.0, 2.005}), "t", 0.01, false), 0.0000125,
              1e-12);
  // On failure the first differing index is printed to stdout before the throw.
  std::string report = captureStdout([&] {
    EXPECT_EQ(messageOf([&] { a.assertEquals(vec({1.0, 2.1}), "t", 0.01, false); }),
              "Assert Equals Failed");
  });
  EXPECT_EQ(report, "Error in checking diff:\nt, at index 1, this value: 2, "
                    "other value: 2.1, diff: 0.1, epsilon: 0.01\n");
  std::cout.precision(6);
  // A negative epsilon accepts values that differ by far more than it.
  EXPECT_NO_THROW(a.assertEquals(vec({5, 5}), "t", -1, false));
  captureStdout([&] {
    // A NaN element fails even with epsilon 1.
    EXPECT_THROW(a.assertEquals(vec({1, std::nan("")}), "t", 1, false),
                 std::runtime_error);
    EXPECT_THROW(a.assertEquals(vec({1, 2.5}), "t", 0.1, true),
                 std::runtime_error);
  });
  std::cout.precision(6);
  EXPECT_NO_THROW(a.assertEquals(vec({1, 2.1}), "t", 0.1, true));
  // A length mismatch is reported with the same message as assertSameShape.
  EXPECT_EQ(messageOf([&] { a.assertEquals(vec({1}), "t", 1, false); }),
            "t: Tensors shape mismatch: [2] vs [1]: Dimension 0 size mismatch");
}

TEST(DoubleTensorPrint, MseTestAndErrorSummary)
{
  DoubleTensor a = vec({1, 2});
  // A zero MSE prints nothing.
  EXPECT_EQ(captureStdout([&] { EXPECT_EQ(a.testMse(a, "", 0), 0); }), "");
  // (0 + 2²) / 2 = 2. A negative limit only prints the MSE and never throws.
  EXPECT_EQ(captureStdout([&] { a.testMse(vec({1, 4}), "m", -1); }), "m MSE: 2\n");
  captureStdout([&] {
    EXPECT_EQ(messageOf([&] { a.testMse(vec({1, 4}), "m", 1); }),
              "m MSE too large: 2.000000, max-allowed: 1.000000");
  });

  const double inf = std::numeric_limits<double>::infinity();
  double mse, maxAbs, maxRel;
  int absIndex = -1, relIndex = -1;
  // An infinite element in this tensor makes both maxima the largest finite double, both found at
  // index 1, with mse left at 0.
  vec({1, inf}).calculateError(vec({1, 5}), mse, maxAbs, absIndex, maxRel,
                               relIndex);
  EXPECT_EQ(maxAbs, std::numeric_limits<double>::max());
  EXPECT_EQ(maxRel, std::numeric_limits<double>::max());
  EXPECT_EQ(absIndex, 1);
  EXPECT_EQ(relIndex, 1);
  EXPECT_EQ(mse, 0);
  // An infinite element in the other tensor gives an infinite maxAbs, but it adds nothing to
  // maxRel, which stays 0 at index 0.
  vec({1, 5}).calculateError(vec({1, inf}), mse, maxAbs, absIndex, maxRel,
                             relIndex);
  EXPECT_EQ(maxAbs, inf);
  EXPECT_EQ(absIndex, 1);
  EXPECT_EQ(maxRel, 0);
  EXPECT_EQ(relIndex, 0);
  // One difference of 1 over two elements gives mse 0.5. maxRel is 1 / 2, measured against this
  // tensor's 2.
  vec({2, -4}).calculateError(vec({1, -4}), mse, maxAbs, absIndex, maxRel,
                              relIndex);
  EXPECT_EQ(mse, 0.5);
  EXPECT_EQ(maxAbs, 1);
  EXPECT_EQ(maxRel, 0.5);
}
