// The choice of repetition counts of the repeated sign.
#include "math/SignOptimizer.h"

#include "tests/TestUtils.h"

#include <cmath>
#include <thread>

namespace vantelis {
namespace {

TEST(SignOptimizerTest, ClearCompositionOfTheSignPolynomials)
{
  // The second and third arguments count applications of g and of f. Both results are near 1, so
  // four g steps and one f step push positive inputs close to the sign value 1.
  EXPECT_NEAR(0.99658, SignOptimizer::sign(0.5, 4, 1), 1e-5);
  EXPECT_NEAR(0.99989, SignOptimizer::sign(1, 4, 1), 1e-5);
  // With no repetitions the input comes back unchanged, exactly equal.
  EXPECT_EQ(0.3, SignOptimizer::sign(0.3, 0, 0));
  // A negative f count adds no f step, so the result equals g applied twice.
  EXPECT_EQ(SignOptimizer::gPoly(SignOptimizer::gPoly(0.3)),
            SignOptimizer::sign(0.3, 2, -4));
  // gPoly is the odd degree-7 polynomial with coefficients 4589, -16577, 25614, -12860 over 1024.
  // The powers 0.5, 0.5^3, 0.5^5 and 0.5^7 are written out as decimals.
  EXPECT_NEAR((4589 * 0.5 - 16577 * 0.125 + 25614 * 0.03125 - 12860 * 0.0078125) /
                  1024,
              SignOptimizer::gPoly(0.5), 1e-15);
  // fPoly has the same odd form with coefficients 35, -35, 21, -5 over 16.
  EXPECT_NEAR((35 * 0.5 - 35 * 0.125 + 21 * 0.03125 - 5 * 0.0078125) / 16,
              SignOptimizer::fPoly(0.5), 1e-15);
}

TEST(SignOptimizerTest, MaximalErrorOverTheSamples)
{
  // With one sample the only point taken is 2^-5, the exponent coming from the third field of
  // SignParams. The maximal error is then the distance of that one value from 1.
  EXPECT_EQ(std::abs(1 - SignOptimizer::sign(std::pow(2, -5), 1, 1)),
            SignOptimizer::calculateSignMaxErr(SignParams{1, 1, 5}, 1));
  // Zero samples are refused with an exception naming the given value.
  EXPECT_THROW_MSG(SignOptimizer::calculateSignMaxErr(SignParams{1, 1, 5}, 0),
                   std::invalid_argument,
                   "calculateSignMaxErr: numSamples must be strictly positive. "
                   "The given value is 0");
  // At the same third field (10), more repetitions give a smaller maximal error over 100 samples.
  EXPECT_GT(SignOptimizer::calculateSignMaxErr(SignParams{1, 0, 10}, 100),
            SignOptimizer::calculateSignMaxErr(SignParams{4, 1, 10}, 100));
}

TEST(SignOptimizerTest, CheapestRepetitionsForAnAccuracy)
{
  const SignOptimizer optimizer;
  struct Case
  {
    int bits;
    double maxError;
    int gRep;
    int fRep;
  };
  // A bound that no table entry meets, such as 1e-300 at 30 bits, yields -1 for both counts.
  const std::vector<Case> cases = {
      {8, 0.1, 4, 1},    {8, 0.001, 4, 2}, {8, 1e-12, 3, 4}, {4, 0.1, 2, 1},
      {12, 0.001, 5, 3}, {1, 1.0, 0, 1},   {2, 1.0, 1, 0},   {30, 1.0, 1, 0},
      {17, 1.0, 1, 0},   {30, 0.1, 14, 1}, {30, 1e-300, -1, -1},
  };
  for (const Case& c : cases) {
    // Both outputs start at 99, so each case shows that the method wrote both of them.
    int gRep = 99, fRep = 99;
    optimizer.optimizeGRepFRepForSign(gRep, fRep, c.bits, c.maxError);
    EXPECT_EQ(c.gRep, gRep) << c.bits << " bits, " << c.maxError;
    EXPECT_EQ(c.fRep, fRep) << c.bits << " bits, " << c.maxError;
  }
  int gRep = 0, fRep = 0;
  // Bit counts 31 and 0 lie outside the table (see the count checks further down), so the lookup
  // assertion fires.
  EXPECT_THROW_ASSERT(optimizer.optimizeGRepFRepForSign(gRep, fRep, 31, 0.1),
                      "math/SignOptimizer", "optimizeGRepFRepForSign",
                      "it != signAccuracyTable.end()");
  EXPECT_THROW_ASSERT(optimizer.optimizeGRepFRepForSign(gRep, fRep, 0, 0.1),
                      "math/SignOptimizer", "optimizeGRepFRepForSign",
                      "it != signAccuracyTable.end()");
}

TEST(SignOptimizerTest, OneTableSharedByEveryOptimizer)
{
  SignOptimizer fresh;
  // A new optimizer sees an empty table until some optimizer calculates it.
  EXPECT_TRUE(fresh.getSignAccuracyTable().empty());

  std::vector<SignOptimizer> optimizers(4);
  std::vector<std::thread> threads;
  // Four optimizers calculate at once; the address checks below show they all end up with one
  // table.
  for (SignOptimizer& o : optimizers)
    threads.emplace_back([&o] { o.calculateSignAccuracyTable(); });
  for (std::thread& t : threads)
    t.join();

  const SignOptimizer::Table& table = optimizers[0].getSignAccuracyTable();
  EXPECT_EQ(13200u, table.size());
  for (const SignOptimizer& o : optimizers)
    EXPECT_EQ(&table, &o.getSignAccuracyTable());
  // Entries with no repetitions at all, or with a third field of 0 or 31, are never stored.
  EXPECT_EQ(0u, table.count(SignParams{0, 0, 5}));
  EXPECT_EQ(0u, table.count(SignParams{2, 3, 0}));
  EXPECT_EQ(0u, table.count(SignParams{2, 3, 31}));
  // Stored errors equal calculateSignMaxErr over 100 samples.
  EXPECT_EQ(SignOptimizer::calculateSignMaxErr(SignParams{3, 2, 9}, 100),
            table.at(SignParams{3, 2, 9}));

  // Calculating again after the table exists gives back the same table, and a copy of the
  // optimizer shares it too.
  fresh.calculateSignAccuracyTable();
  EXPECT_EQ(&table, &fresh.getSignAccuracyTable());
  const SignOptimizer copy(fresh);
  EXPECT_EQ(&table, &copy.getSignAccuracyTable());
}

TEST(SignOptimizerTest, KeyHashIsTheXorOfTheFields)
{
  // 3 ^ 5 is 6, and 6 ^ 9 is 15.
  EXPECT_EQ(static_cast<std::size_t>(3 ^ 5 ^ 9), SignParamsHash()(SignParams{3, 5, 9}));
  // A negative field is XORed in two's complement: -1 ^ 2 is -3 and -3 ^ 4 is -7, which then wraps
  // on conversion to size_t.
  EXPECT_EQ(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(-1 ^ 2 ^ 4)),
            SignParamsHash()(SignParams{-1, 2, 4}));
  EXPECT_TRUE((SignParams{1, 2, 3} == SignParams{1, 2, 3}));
  EXPECT_FALSE((SignParams{1, 2, 3} == SignParams{1, 2, 4}));
}

} // namespace
} // namespace vantelis
