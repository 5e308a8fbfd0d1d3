// Timings of polynomial evaluation on one ciphertext tile by each method, and
// of the repeated sign, under real CKKS encryption with small insecure
// parameters. The context and the input are made once, outside the timed loops.

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/FunctionEvaluator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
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

} // namespace

BENCHMARK(BM_PolyEval)
    ->ArgsProduct({{PATERSONSTOCKMAYER, EFFICIENT_POWERS, MIN_DEPTH,
                    NUMERICAL_STABILITY},
                   {7, 15, 27}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedSign)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
