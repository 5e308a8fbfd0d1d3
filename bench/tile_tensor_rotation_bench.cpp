// Timings of rotations of an encrypted tile tensor along one dimension on
// CKKS: a tile move, a rotatable dim and a non-first dim, which pays the
// mask product and two slot rotations per tile.

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vantelis;

struct Setup
{
  Setup()
  {
    he.init(HeConfigRequirement::insecure(4096, 2, 40, 10));
    DoubleTensor values({64, 128});
    for (int i = 0; i < values.size(); ++i)
      values.at(i) = (i % 97) / 97.0;
    TTEncoder(he).encodeEncrypt(tensor, TTShape({32, 128}), values);
  }
  SealCkksContext he;
  CTileTensor tensor{he};
};

Setup& setup()
{
  static Setup s;
  return s;
}

void rotate(benchmark::State& state, int dim, int offset)
{
  const CTileTensor& source = setup().tensor;
  for (auto _ : state) {
    CTileTensor rotated = source.getRotateAlongDim(dim, offset);
    benchmark::DoNotOptimize(rotated);
  }
}

void BM_RotateByTileSize(benchmark::State& state) { rotate(state, 0, 32); }
void BM_RotateFirstDim(benchmark::State& state) { rotate(state, 0, 5); }
void BM_RotateNonFirstDim(benchmark::State& state) { rotate(state, 1, 5); }

BENCHMARK(BM_RotateByTileSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateFirstDim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateNonFirstDim)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
