// Timings of layout transforms of an encrypted tile tensor on CKKS: a
// transpose through the permutator (one rotation per source tile and offset,
// one mask per destination tile) and the compression of sparse tiles, whose
// plan comes from the cache after the first call.

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTRemapOps.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantelis;

struct Setup
{
  Setup()
  {
    he.init(HeConfigRequirement::insecure(1024, 2, 40, 10));
    DoubleTensor square({32, 32});
    for (int i = 0; i < square.size(); ++i)
      square.at(i) = (i % 97) / 97.0;
    TTEncoder(he).encodeEncrypt(matrix, TTShape({32, 32}), square);
    DoubleTensor sparse({256, 3});
    for (int i = 0; i < sparse.size(); ++i)
      sparse.at(i) = (i % 89) / 89.0;
    TTEncoder(he).encodeEncrypt(tall, TTShape({64, 16}), sparse);
  }
  SealCkksContext he;
  CTileTensor matrix{he};
  CTileTensor tall{he};
};

Setup& setup()
{
  static Setup s;
  return s;
}

void BM_TransposeByPermutation(benchmark::State& state)
{
  for (auto _ : state) {
    CTileTensor res = TTRemapOps::getReorderDims(setup().matrix, {1, 0});
    benchmark::DoNotOptimize(res);
  }
}

void BM_CompressSparseTiles(benchmark::State& state)
{
  for (auto _ : state) {
    CTileTensor res = TTRemapOps::getCompress(setup().tall);
    benchmark::DoNotOptimize(res);
  }
}

BENCHMARK(BM_TransposeByPermutation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressSparseTiles)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
