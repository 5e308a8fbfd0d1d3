/*
 * Evaluates a sign approximation built from repeated odd polynomials, gPoly applied gRep times and
 * then fPoly fRep times, measures its worst error against 1 on [2^-bits, 1], and picks the
 * smallest total repetition count that meets an error bound. The error table for counts up to 20
 * and resolutions 1 to 30 is built once per process, in parallel, and every SignOptimizer that
 * asks for it keeps a pointer to that one table; copies carry the pointer along.
 * optimizeGRepFRepForSign fills the table on first use and binary-searches it.
 */
#include "math/SignOptimizer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"

namespace vantelis {

namespace {

const int MAX_REPETITIONS = 20;
const int MAX_BITS = 30;
const int SAMPLES = 100;
const double NAN_ERROR = 999999999.0;

// A SignOptimizer that has not asked for the table yet sees this empty one.
const SignOptimizer::Table& emptyTable()
{
  static const SignOptimizer::Table empty;
  return empty;
}

SignOptimizer::Table buildTable()
{
  // One row of 30 resolutions per pair of counts; the rows are independent.
  std::vector<std::pair<int, int>> pairs;
  // Every pair but (0, 0) is measured: 440 pairs times 30 resolutions gives 13200 entries. The
  // search below always uses a total of at least 1, so it never asks for (0, 0).
  for (int g = 0; g <= MAX_REPETITIONS; ++g)
    for (int f = 0; f <= MAX_REPETITIONS; ++f)
      if (g != 0 || f != 0)
        pairs.emplace_back(g, f);
  std::vector<std::vector<double>> errors(pairs.size());
  // Each index writes only its own row of errors, so the parallel loop needs no lock.
  parallelFor(0, static_cast<std::int64_t>(pairs.size()), [&](std::int64_t i) {
    errors[i].resize(MAX_BITS);
    for (int bits = 1; bits <= MAX_BITS; ++bits)
      errors[i][bits - 1] = SignOptimizer::calculateSignMaxErr(
          SignParams{pairs[i].first, pairs[i].second, bits}, SAMPLES);
  });
  SignOptimizer::Table table;
  table.reserve(pairs.size() * MAX_BITS);
  for (size_t i = 0; i < pairs.size(); ++i)
    for (int bits = 1; bits <= MAX_BITS; ++bits)
      table.emplace(SignParams{pairs[i].first, pairs[i].second, bits},
                    errors[i][bits - 1]);
  return table;
}

const SignOptimizer::Table& sharedTable()
{
  // call_once runs the build a single time even if several threads arrive together; the rest wait
  // for it.
  static std::once_flag once;
  static SignOptimizer::Table table;
  std::call_once(once, [] { table = buildTable(); });
  return table;
}

} // namespace

SignOptimizer::SignOptimizer() : signAccuracyTable(nullptr) {}

// A copy shares the table pointer instead of rebuilding, so a copy of a prepared optimizer is
// prepared too.
SignOptimizer::SignOptimizer(const SignOptimizer& other)
    : signAccuracyTable(other.signAccuracyTable.load())
{
}

SignOptimizer& SignOptimizer::operator=(const SignOptimizer& other)
{
  signAccuracyTable.store(other.signAccuracyTable.load());
  return *this;
}

SignOptimizer::~SignOptimizer() = default;

double SignOptimizer::gPoly(double x)
{
  return 25.013671875 * std::pow(x, 5) - 12.55859375 * std::pow(x, 7) -
         (16577.0 / 1024) * std::pow(x, 3) + (4589.0 / 1024) * x;
}

double SignOptimizer::fPoly(double x)
{
  return -5 * std::pow(x, 7) / 16 + 21 * std::pow(x, 5) / 16 -
         35 * std::pow(x, 3) / 16 + 35 * x / 16;
}

double SignOptimizer::sign(double x, int gRep, int fRep)
{
  for (int i = 0; i < gRep; ++i)
    x = gPoly(x);
  for (int i = 0; i < fRep; ++i)
    x = fPoly(x);
  return x;
}

double SignOptimizer::calculateSignMaxErr(const SignParams& params,
                                          int numSamples)
{
  if (numSamples <= 0)
    throw std::invalid_argument("calculateSignMaxErr: numSamples must be "
                                "strictly positive. The given value is " +
                                std::to_string(numSamples));
  const double lo = std::pow(2, -params.bits);
  // Samples are evenly spaced from lo to 1; with one sample the step of 1 ends the loop after x =
  // lo. Example bits 1, 100 samples: lo = 0.5, step 0.5 / 99.
  const double step = numSamples == 1 ? 1 : (1 - lo) / (numSamples - 1);
  double err = 0;
  for (double x = lo; x <= 1; x += step) {
    const double s = sign(x, params.gRep, params.fRep);
    // A NaN result gets a huge error so that it can never meet a bound.
    if (std::isnan(s))
      return NAN_ERROR;
    err = std::max(err, std::abs(1 - s));
  }
  return err;
}

void SignOptimizer::calculateSignAccuracyTable() const
{
  // Two threads racing here both store the same shared pointer, so the outcome does not depend on
  // which wins.
  if (signAccuracyTable.load() == nullptr)
    signAccuracyTable.store(&sharedTable());
}

const SignOptimizer::Table& SignOptimizer::getSignAccuracyTable() const
{
  const Table* table = signAccuracyTable.load();
  return table ? *table : emptyTable();
}

void SignOptimizer::optimizeGRepFRepForSign(int& gRep, int& fRep, int bits,
                                            double maxError) const
{
  calculateSignAccuracyTable();
  const Table& signAccuracyTable = getSignAccuracyTable();
  // -1 in both outputs means no count up to 20 met the bound.
  gRep = -1;
  fRep = -1;
  // Binary search over the total count: a total that meets the bound is recorded and the search
  // moves lower, one that does not moves it higher.
  int lo = 1;
  int hi = MAX_REPETITIONS;
  int best = MAX_REPETITIONS;
  while (lo <= hi) {
    const int total = (lo + hi) / 2;
    double bestError = 99999999.0;
    int bestG = 0;
    // For each total, every split between g and f repetitions is tried and the one with the
    // smallest table error is kept.
    for (int i = 0; i <= total; ++i) {
      const auto it = signAccuracyTable.find(SignParams{i, total - i, bits});
      always_assert(it != signAccuracyTable.end());
      if (it->second < bestError) {
        bestError = it->second;
        bestG = i;
      }
    }
    // The bound must be strictly greater than the best error; equal does not pass.
    if (maxError > bestError) {
      if (total < best) {
        gRep = bestG;
        fRep = total - bestG;
        best = total;
      }
      hi = total - 1;
    } else {
      lo = total + 1;
    }
  }
}

} // namespace vantelis
