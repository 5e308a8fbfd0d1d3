// Timings of polynomial evaluation on one ciphertext tile by each method, of
// the repeated sign and of one-hot indicators, under real CKKS encryption with
// small insecure parameters, and of the checks that come before: the bound of
// the indicators' error and whether a sorting network read from text sorts.
// The context and the input are made once, outside the timed loops.

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/FunctionEvaluator.h"
#include "math/SortNetwork.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vantelis;

namespace {

struct Setup
{
  Setup()
  {
    he.init(HeConfigRequirement::insecure(512, 16, 40, 19));
    std::vector<double> values(512);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = std::sin(0.37 * i);
    Encoder(he).encodeEncrypt(input, values);
  }

  SealCkksContext he;
  CTile input{he};
};

Setup& setup()
{
  static Setup s;
  return s;
}

std::vector<double> polynomialOfDegree(int degree)
{
  std::vector<double> coefs(degree + 1);
  for (int i = 0; i <= degree; ++i)
    coefs[i] = 0.5 * std::cos(1.1 * i);
  return coefs;
}

void BM_PolyEval(benchmark::State& state)
{
  Setup& s = setup();
  const FunctionEvaluator fe(s.he);
  const EvalType type = static_cast<EvalType>(state.range(0));
  const std::vector<double> coefs = polynomialOfDegree(state.range(1));
  for (auto _ : state) {
    CTile c = s.input;
    fe.polyEvalInPlace(c, coefs, type);
    benchmark::DoNotOptimize(c);
  }
}

void BM_RepeatedSign(benchmark::State& state)
{
  Setup& s = setup();
  const FunctionEvaluator fe(s.he);
  for (auto _ : state) {
    CTile c = fe.sign(s.input, 4, 1);
    benchmark::DoNotOptimize(c);
  }
}

/// n values spread evenly over [-1, 1].
std::vector<double> evenValues(int n)
{
  std::vector<double> values(n);
  for (int i = 0; i < n; ++i)
    values[i] = -1 + 2.0 * i / (n - 1);
  return values;
}

void BM_OneHot(benchmark::State& state)
{
  Setup& s = setup();
  const FunctionEvaluator fe(s.he);
  const std::vector<double> values = evenValues(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<CTile> res;
    fe.oneHot(res, s.input, values);
    benchmark::DoNotOptimize(res);
  }
}

void BM_OneHotErrorBound(benchmark::State& state)
{
  Setup& s = setup();
  const FunctionEvaluator fe(s.he);
  const std::vector<double> values = evenValues(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(fe.oneHotErrorBound(s.input, values));
}

/// Batcher's network on n elements, cut to n and read from text, so that
/// it is checked on every input of zeros and ones.
void BM_ValidateSortsFromText(benchmark::State& state)
{
  const int n = static_cast<int>(state.range(0));
  int logN = 1;
  while ((1 << logN) < n)
    ++logN;
  const SortNetwork batcher = SortNetwork::createBatcherSort(logN);
  std::ostringstream text;
  for (const SortNetworkStage& stage : batcher.getStages()) {
    text << stage.getDist();
    for (int e : stage.getEntries())
      text << ", " << e;
    text << "\n";
  }
  SortNetwork net;
  std::istringstream in(text.str());
  net.loadFromTxt(in);
  for (auto _ : state)
    net.validateSorts("sortAlongDim", n);
}

} // namespace

BENCHMARK(BM_PolyEval)
    ->ArgsProduct({{PATERSONSTOCKMAYER, EFFICIENT_POWERS, MIN_DEPTH,
                    NUMERICAL_STABILITY},
                   {7, 15, 27}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneHot)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneHotErrorBound)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateSortsFromText)->Arg(8)->Arg(16)->Arg(20)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
