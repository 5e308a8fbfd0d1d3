/*
 * Checks the precomputed Chebyshev rows for sin(πx) and cos(πx) in manyCsins and manyCcoss in
 * three ways: a few rows against listed coefficients, every row by size and parity, and every row
 * by evaluating it with a local Clenshaw recurrence at its Chebyshev nodes. It also pins which
 * rows the Chebyshev accessor serves and how PatersonStockmeyerChHe divides and adds coefficients
 * in the Chebyshev basis.
 */
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "math/bootstrap/seal/Chebyshev.h"
#include "math/bootstrap/seal/PatersonStockmeyerChHe.h"
#include "tests/TestUtils.h"

using namespace vantelis;

namespace {

using Row = std::vector<long double>;

void expectRow(const Row& expected, const Row& actual, const char* what)
{
  // ASSERT stops the helper on a size mismatch, so entries are never read past the shorter row.
  // Entries are compared as doubles within 6e-17, so long double digits beyond that are not
  // checked.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t j = 0; j < expected.size(); ++j)
    EXPECT_NEAR(static_cast<double>(expected[j]), static_cast<double>(actual[j]),
                6e-17)
        << what << " entry " << j;
}

// Clenshaw evaluation of a Chebyshev series.
long double chebyshevValue(const Row& c, long double x)
{
  // Runs b_j = 2x·b_{j+1} − b_{j+2} + c_j from the top index down to 1. For the sine row {0, 2/3,
  // 0, −2/3} at x = 1, b takes the values −2/3, −4/3 and −4/3. The final step then gives −4/3 +
  // 4/3 + 0 = 0, which is sin(π).
  long double b1 = 0, b2 = 0;
  for (int j = static_cast<int>(c.size()) - 1; j >= 1; --j) {
    const long double b0 = 2 * x * b1 - b2 + c[j];
    b2 = b1;
    b1 = b0;
  }
  // The last step uses x instead of 2x because T_1(x) = x.
  return x * b1 - b2 + c[0];
}

} // namespace

TEST(ChebyshevTables, TellingRowsHoldTheListedCoefficients)
{
  expectRow({0, 0.6666666666666666, 0, -0.6666666666666666}, manyCsins[4], "sin 4");
  expectRow({-0.3333333333333333, 0, -0.6666666666666666, 0}, manyCcoss[4], "cos 4");
  expectRow({0, 0.5692306863595055, 0, -0.6669166724059791, 0, 0.10428236873423741,
             0, -0.0068406335370689315, 0, 0.00025000689552465887, 0,
             -5.851393947080853e-06, 0, 9.534772750299402e-08},
            manyCsins[14], "sin 14");
  expectRow({-0.3042421776440939, 0, -0.9708678652630183, 0, 0.3028491552626994, 0,
             -0.02909193396500501, 0, 0.0013922439902467022, 0,
             -4.018983099983715e-05, 0, 7.674501708396723e-07, 0},
            manyCcoss[14], "cos 14");
}

TEST(ChebyshevTables, RowsHaveTheirLayoutAndParity)
{
  // Rows are indexed by coefficient count. Rows 0 to 3 and row 51 hold a single zero, and each row
  // n from 4 to 50 holds n coefficients.
  ASSERT_EQ(52u, manyCsins.size());
  ASSERT_EQ(52u, manyCcoss.size());
  for (int n : {0, 1, 2, 3, 51}) {
    EXPECT_EQ(Row{0}, manyCsins[n]) << n;
    EXPECT_EQ(Row{0}, manyCcoss[n]) << n;
  }
  for (int n = 4; n <= 50; ++n) {
    ASSERT_EQ(static_cast<size_t>(n), manyCsins[n].size());
    for (int j = 0; j < n; ++j) {
      // Sine is odd and cosine is even, so even-index sine entries and odd-index cosine entries
      // must be exactly +0. signbit also rejects a stored −0.
      if (j % 2 == 0)
        EXPECT_FALSE(std::signbit(manyCsins[n][j]) || manyCsins[n][j] != 0) << n;
      else
        EXPECT_FALSE(std::signbit(manyCcoss[n][j]) || manyCcoss[n][j] != 0) << n;
    }
    // The interpolant reproduces the function at its nodes.
    for (int l = 0; l < n; ++l) {
      // The nodes are cos(lπ/(n−1)) for l = 0..n−1, so both ends ±1 are included. An n-entry row
      // must match sin(πx) and cos(πx) at every node within 1e-14.
      const long double x = std::cos(l * M_PIl / (n - 1));
      EXPECT_NEAR(std::sin(M_PI * static_cast<double>(x)),
                  static_cast<double>(chebyshevValue(manyCsins[n], x)), 1e-14);
      EXPECT_NEAR(std::cos(M_PI * static_cast<double>(x)),
                  static_cast<double>(chebyshevValue(manyCcoss[n], x)), 1e-14);
    }
  }
}

TEST(ChebyshevTables, LookupRefusesRowsOutsideTheBudget)
{
  Chebyshev chebyshev;
  // The accessor serves counts 13 and 50 and refuses 12 and 51, each with its own message.
  EXPECT_EQ(13u, chebyshev.getCsin(13).size());
  EXPECT_EQ(50u, chebyshev.getCcos(50).size());
  EXPECT_EQ(manyCcoss[14], chebyshev.getCcos(14));
  EXPECT_THROW_MSG(chebyshev.getCsin(12), std::runtime_error, "i too small");
  EXPECT_THROW_MSG(chebyshev.getCcos(51), std::runtime_error, "i too big");
}

TEST(ChebyshevDivision, DividesInTheChebyshevBasis)
{
  using PS = PatersonStockmeyerChHe;
  // 2 T_2 T_2 = T_4 + T_0.
  const auto qr = PS::t_div({1, 0, 0, 0, 1}, {0, 0, 1});
  // {1,0,0,0,1} is T_0 + T_4 and the divisor is T_2, so the quotient is 2T_2. The remainder is
  // zero and is kept at the divisor's length minus one.
  EXPECT_EQ((Row{0, 0, 2}), qr.first);
  EXPECT_EQ((Row{0, 0}), qr.second);
  // A dividend one shorter than the divisor is its own remainder.
  const auto small = PS::t_div({3, 4}, {0, 0, 1});
  EXPECT_TRUE(small.first.empty());
  EXPECT_EQ((Row{3, 4}), small.second);

  // add_coef pads with zeros up to the given index before adding. Index 4 on {1,2} gives
  // {1,2,0,0,3}, while index 1 adds 3 into the existing 2.
  EXPECT_EQ((Row{1, 2, 0, 0, 3}), PS::add_coef({1, 2}, 4, 3));
  EXPECT_EQ((Row{1, 5}), PS::add_coef({1, 2}, 1, 3));
}
