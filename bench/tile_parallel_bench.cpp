// Tile-parallel scaling on SEAL CKKS (N = 16384): element-wise multiply,
// rotation and sum over a CTileTensor of 64 tiles, at 1, 2, 4 and 8 threads.
// Each row reports its parallel efficiency, t(1 thread) / (threads t), as the
// counter "efficiency" (the one-thread row of the same operation runs first).
// Needs VANTELIS_RESOURCES_DIR pointing at resources/ when run from elsewhere
// than build/.

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <chrono>
#include <map>
#include <string>

namespace {

using namespace vantelis;

struct Setup
{
  Setup()
  {
    he.init(HeConfigRequirement(8192, 2, 40, 10));
    DoubleTensor values({512, 1024});
    for (int i = 0; i < values.size(); ++i)
      values.at(i) = (i % 97) / 97.0 - 0.5;
    // Tiles of 8 x 1024 slots: 64 tiles.
    TTEncoder(he).encodeEncrypt(x, TTShape({8, 1024}), values);
    TTEncoder(he).encodeEncrypt(y, TTShape({8, 1024}), values);
  }
  SealCkksContext he;
  CTileTensor x{he};
  CTileTensor y{he};
};

Setup& setup()
{
  static Setup s;
  return s;
}

// Seconds per run at one thread, by operation.
std::map<std::string, double>& oneThreadSeconds()
{
  static std::map<std::string, double> seconds;
  return seconds;
}

template <typename Operation>
void timeThreads(benchmark::State& state, const std::string& name,
                 Operation operation)
{
  const int threads = static_cast<int>(state.range(0));
  Setup& s = setup();
  const int saved = omp_get_max_threads();
  omp_set_num_threads(threads);
  // One untimed run lets every thread fill its scratch caches first.
  operation(s);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    operation(s);
    const auto stop = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  omp_set_num_threads(saved);
  const double perRun = total / static_cast<double>(state.iterations());
  if (threads == 1)
    oneThreadSeconds()[name] = perRun;
  const auto one = oneThreadSeconds().find(name);
  if (one != oneThreadSeconds().end())
    state.counters["efficiency"] = one->second / (threads * perRun);
}

void BM_TileMultiply(benchmark::State& state)
{
  timeThreads(state, "multiply", [](Setup& s) {
    CTileTensor product = s.x;
    product.multiply(s.y);
    benchmark::DoNotOptimize(product);
  });
}

void BM_TileRotate(benchmark::State& state)
{
  timeThreads(state, "rotate", [](Setup& s) {
    CTileTensor rotated = s.x.getRotateAlongDim(0, 1);
    benchmark::DoNotOptimize(rotated);
  });
}

void BM_TileSum(benchmark::State& state)
{
  timeThreads(state, "sum", [](Setup& s) {
    CTileTensor sum = s.x;
    sum.sumOverDim(0);
    benchmark::DoNotOptimize(sum);
  });
}

#define TILE_BENCH(name)                                                      \
  BENCHMARK(name)                                                             \
      ->Arg(1)                                                                \
      ->Arg(2)                                                                \
      ->Arg(4)                                                                \
      ->Arg(8)                                                                \
      ->UseManualTime()                                                       \
      ->Unit(benchmark::kMillisecond)

TILE_BENCH(BM_TileMultiply);
TILE_BENCH(BM_TileRotate);
TILE_BENCH(BM_TileSum);

} // namespace

BENCHMARK_MAIN();
