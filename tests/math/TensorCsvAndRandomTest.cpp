// The foundation services that work on plain tensors: random filling and CSV
// matrices.
#include "hebase/utils/TextIoUtils.h"
#include "math/DoubleTensor.h"
#include "math/RandUtils.h"

#include "tests/math/TensorTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

using namespace vantelis;
using tensortest::failsAssertion;
using tensortest::messageOf;

namespace {

// Rebuilds a double in [0,1) the way the test expects RandUtils to: it takes two 32-bit mt19937
// draws, the first as the low word and the second as the high word, and scales the sum by 2^-64.
double canonical(std::mt19937& g)
{
  const double r1 = g();
  const double r2 = g();
  return (r1 + r2 * 4294967296.0) * std::ldexp(1.0, -64);
}

} // namespace

TEST(RandUtilsTensor, InitRandomFollowsTheDefinedDraws)
{
  for (double sparseRate : {0.0, 0.5, 1.0}) {
    RandUtils rand(1234);
    DoubleTensor t({3, 4, 2});
    rand.initRandom(t, -1, 2, sparseRate);
    std::mt19937 reference(1234);
    int zeros = 0;
    for (int i = 0; i < t.size(); ++i) {
      double u = canonical(reference);
      // Each element spends one draw on the sparse test. Only when the element is not zeroed does
      // it spend a second draw, scaled to [min,max). With min -1 and max 2, a draw of 0.5 gives
      // 0.5*3 - 1 = 0.5.
      double expected = sparseRate > u ? 0 : canonical(reference) * 3 - 1;
      EXPECT_EQ(t.at(i), expected) << sparseRate << " at " << i;
      zeros += t.at(i) == 0;
    }
    if (sparseRate == 1.0) {
      // A rate of 1 exceeds every draw in [0,1), so every element is zero.
      EXPECT_EQ(zeros, t.size());
    }
    if (sparseRate == 0.0) {
      EXPECT_EQ(zeros, 0);
    }
    // The generator continues right after the tensor's draws.
    EXPECT_EQ(rand.randDouble(0, 1), canonical(reference));
  }

  RandUtils defaults(7);
  // An empty shape gives a tensor with a single element, at index 0.
  DoubleTensor scalar({});
  defaults.initRandom(scalar);
  std::mt19937 reference(7);
  // Even with the default arguments, the sparse-test draw is consumed first, and the value draw
  // then lands in [-0.5,0.5).
  canonical(reference);
  EXPECT_EQ(scalar.at(0), canonical(reference) - 0.5);
}

TEST(RandUtilsTensor, InitRandomChecksItsArgumentsBeforeDrawing)
{
  RandUtils rand(5);
  DoubleTensor t({4});
  EXPECT_TRUE(failsAssertion([&] { rand.initRandom(t, 0, 1, 1.5); },
                             "math/RandUtils", "initRandom",
                             "sparseRate >= 0 && sparseRate <= 1"));
  EXPECT_TRUE(failsAssertion([&] { rand.initRandom(t, 2, 1, 0); },
                             "math/RandUtils", "initRandom", "min <= max"));
  // Both failed calls leave the tensor untouched, and the next check shows they consume no draws
  // from the generator.
  EXPECT_EQ(t.getFlattened(true), (std::vector<double>{0, 0, 0, 0}));
  std::mt19937 reference(5);
  EXPECT_EQ(rand.randDouble(0, 1), canonical(reference));
}

TEST(TextIoUtilsMatrix, WritesRowsAsCsvLines)
{
  DoubleTensor m({2, 2});
  m.init(std::vector<std::vector<double>>{{1, 2.5}, {3.14159265, 4}});
  std::ostringstream out;
  TextIoUtils::writeMatrixToCsv(m, out);
  // The stream's default of six significant digits shortens 3.14159265 to 3.14159.
  EXPECT_EQ(out.str(), "1,2.5\n3.14159,4\n");
  EXPECT_TRUE(failsAssertion(
      [] {
        std::ostringstream o;
        TextIoUtils::writeMatrixToCsv(DoubleTensor({2, 2, 2}), o);
      },
      "hebase/utils/TextIoUtils", "writeMatrixToCsv", "dt.order() == 2"));

  auto stream = TextIoUtils::getCsvMatrixStream(m);
  DoubleTensor back = TextIoUtils::readMatrixFromCsvStream(*stream, false);
  EXPECT_EQ(back.getShape(), (std::vector<int>{2, 2}));
  // Reading back yields the shortened value, with rows flattened last index fastest.
  EXPECT_EQ(back.getFlattened(false), (std::vector<double>{1, 2.5, 3.14159, 4}));

  // Writes matrix.csv in the working directory and reads it back through the file-path overloads.
  TextIoUtils::writeMatrixToCsv(m, "matrix.csv");
  DoubleTensor fromFile = TextIoUtils::readMatrixFromCsvFile("matrix.csv", false);
  EXPECT_EQ(fromFile.getFlattened(false), back.getFlattened(false));
  EXPECT_THROW(TextIoUtils::readMatrixFromCsvFile("missing/none.csv", false),
               std::runtime_error);
}

TEST(TextIoUtilsMatrix, ReadsUpToTheFirstEmptyLine)
{
  struct Case
  {
    std::string text;
    bool skipHeader;
    std::vector<int> shape;
    std::vector<double> values;
  };
  std::vector<Case> cases = {
      {"x,y\n1,2\n3,4\n", true, {2, 2}, {1, 2, 3, 4}},
      {"1,2\n\n3,4\n", false, {1, 2}, {1, 2}},
      {"5\n6\n7", false, {3, 1}, {5, 6, 7}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    DoubleTensor m = TextIoUtils::readMatrixFromCsvStream(in, c.skipHeader);
    EXPECT_EQ(m.getShape(), c.shape) << c.text;
    EXPECT_EQ(m.getFlattened(false), c.values) << c.text;
  }
  // A stream that is empty or starts with an empty line has no first row.
  for (const std::string& empty : {std::string(""), std::string("\n1,2\n")}) {
    std::istringstream in(empty);
    EXPECT_EQ(messageOf([&] { TextIoUtils::readMatrixFromCsvStream(in, false); }),
              "Illegal CSV file: could not read any row, file must start with "
              "a valid row of values");
  }
  std::istringstream ragged("1,2\n3,4,5\n");
  EXPECT_EQ(messageOf([&] { TextIoUtils::readMatrixFromCsvStream(ragged, false); }),
            "Illegal CSV file: all rows must have the same number of columns");
}
