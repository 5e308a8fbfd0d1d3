// The cost of the library's parallel loop itself, on bodies too small to
// hide it: what a loop over a few cheap tiles (the mockup's) pays to start.
//
//   SameSize     loops of 8 iterations, one after another: every loop finds
//                the threads of the last one parked and ready;
//   Alternating  a loop of 2 iterations, then one of 8: a runtime left to
//                shrink its parked team to 2 would end 6 threads and create
//                them again for the next loop of 8;
//   Sequential   the same 8 iterations on the calling thread, for scale.
//
// Run with OMP_NUM_THREADS=8 (or the machine's count) to see a full team.

#include "hebase/utils/ParallelFor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using vantelis::parallelFor;

constexpr int kWords = 256;

void work(std::vector<double>& out, std::int64_t i)
{
  double sum = 0;
  for (int k = 0; k < kWords; ++k)
    sum += static_cast<double>((i + 1) * k) * 1e-9;
  out[static_cast<std::size_t>(i)] = sum;
}

void SameSize(benchmark::State& state)
{
  std::vector<double> out(8);
  for (auto _ : state) {
    parallelFor(0, 8, [&](std::int64_t i) { work(out, i); });
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(SameSize);

void Alternating(benchmark::State& state)
{
  std::vector<double> out(8);
  for (auto _ : state) {
    parallelFor(0, 2, [&](std::int64_t i) { work(out, i); });
    parallelFor(0, 8, [&](std::int64_t i) { work(out, i); });
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Alternating);

void Sequential(benchmark::State& state)
{
  std::vector<double> out(8);
  for (auto _ : state) {
    parallelFor(0, 8, [&](std::int64_t i) { work(out, i); }, false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Sequential);

} // namespace

BENCHMARK_MAIN();
