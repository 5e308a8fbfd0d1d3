// Timings of homomorphic AES: the round steps of one AES state on CKKS, on
// one thread and on all threads, and a whole AES-128 batch on the mockup.

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/aes/AesConverter.h"
#include "math/aes/AesKey.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesState.h"
#include "math/aes/impl/AesUtils.h"
#include "math/bootstrap/BootstrapConfig.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <functional>
#include <memory>

namespace {

using namespace vantelis;
using Blocks = std::vector<std::vector<std::uint8_t>>;

const int ckksSlots = 2048;

Blocks sampleBlocks(int n)
{
  Blocks blocks(n, std::vector<std::uint8_t>(16));
  for (int j = 0; j < n; ++j)
    for (int b = 0; b < 16; ++b)
      blocks[j][b] = static_cast<std::uint8_t>(31 * j + 7 * b);
  return blocks;
}

struct CkksSetup
{
  CkksSetup()
  {
    // Deep enough for one round; insecure, so that the ring stays small.
    he.init(HeConfigRequirement::insecure(ckksSlots, 9, 40, 10));
    key.heEncrypt(AesUtils::expandPlain(std::vector<std::uint8_t>(16, 7))[1],
                  he.getTopChainIndex());
  }
  SealCkksContext he;
  AesBitwiseKey key{he};
};

CkksSetup& ckks()
{
  static CkksSetup s;
  return s;
}

/// Times one step on a fresh state at the top chain index; the state is
/// built outside the timed region.
void timeStep(benchmark::State& state,
              const std::function<void(AesState&)>& step)
{
  int threads = state.range(0) == 0 ? omp_get_num_procs() : 1;
  int previous = omp_get_max_threads();
  omp_set_num_threads(threads);
  for (auto _ : state) {
    state.PauseTiming();
    AesState aes(ckks().he, true);
    aes.heEncrypt(sampleBlocks(ckksSlots), -1);
    state.ResumeTiming();
    step(aes);
  }
  omp_set_num_threads(previous);
  state.SetLabel(std::to_string(threads) + " threads");
}

void BM_CkksAddRoundKey(benchmark::State& state)
{
  timeStep(state, [](AesState& s) { s.addRoundKey(ckks().key); });
}
void BM_CkksSubBytes(benchmark::State& state)
{
  timeStep(state, [](AesState& s) { s.subBytes(); });
}
void BM_CkksShiftRows(benchmark::State& state)
{
  timeStep(state, [](AesState& s) { s.shiftRows(); });
}
void BM_CkksMixColumns(benchmark::State& state)
{
  timeStep(state, [](AesState& s) { s.mixColumns(); });
}

void BM_MockupAes128Batch(benchmark::State& state)
{
  MockupContext he;
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 12, 40, 10);
  req.bootstrappable = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->min_chain_index_for_bootstrapping = 2;
  req.bootstrapConfig->target_chain_index = 10;
  he.init(req);
  AesKey key(he);
  key.heEncrypt(std::vector<std::uint8_t>(16, 7), false);
  AesConverter converter(he, key);
  Blocks blocks = sampleBlocks(16);
  for (auto _ : state)
    benchmark::DoNotOptimize(converter.encryptAesBatchEcb(blocks));
}

BENCHMARK(BM_CkksAddRoundKey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CkksSubBytes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CkksShiftRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CkksMixColumns)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MockupAes128Batch)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
