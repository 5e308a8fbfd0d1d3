// The SEAL CKKS backend's encodes and scale-changing operations, one thread,
// on a context of 4096 slots (N = 8192) and depth 2: the value and scale
// checks every encode and every scale change makes cost little beside the
// engine's own work.
//
//   EncodeScalar/ci       a double in every slot at chain index ci;
//   EncodeScalarLarge     a scalar the engine's own spare bits refuse at
//                         chain index 0 (encoded wider, then narrowed);
//   EncodeVector/ci       a vector of 4096 doubles at chain index ci;
//   EncodeVectorLarge     a vector the engine's own spare bits refuse at
//                         chain index 0;
//   SetScale              the scale of a ciphertext set (and checked);
//   MultiplyScalar        a product by a double, with its rescale;
//   MultiplyRescale       a ciphertext product, relinearized and rescaled;
//   RescaleNotNeeded      a rescale of a fresh ciphertext, which keeps it.
//
// Needs VANTELIS_RESOURCES_DIR pointing at resources/ when run from elsewhere
// than build/.

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace vantelis;

SealCkksContext& context()
{
  static SealCkksContext* he = [] {
    auto* created = new SealCkksContext();
    created->init(HeConfigRequirement(4096, 2, 40, 10));
    return created;
  }();
  return *he;
}

std::vector<double> vectorValues()
{
  std::vector<double> values(context().slotCount());
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<double>(i % 97) / 97.0 - 0.5;
  return values;
}

SealCkksCiphertext encrypted(int chainIndex)
{
  SealCkksEncoder encoder(context());
  SealCkksPlaintext plain(context());
  encoder.encode(plain, vectorValues(), chainIndex);
  SealCkksCiphertext c(context());
  encoder.encrypt(c, plain);
  return c;
}

void BM_EncodeScalar(benchmark::State& state)
{
  SealCkksEncoder encoder(context());
  SealCkksPlaintext plain(context());
  const int chainIndex = static_cast<int>(state.range(0));
  for (auto _ : state)
    encoder.encode(plain, 0.75, chainIndex);
}

void BM_EncodeScalarLarge(benchmark::State& state)
{
  SealCkksEncoder encoder(context());
  SealCkksPlaintext plain(context());
  for (auto _ : state)
    encoder.encode(plain, 600.0, 0);
}

void BM_EncodeVector(benchmark::State& state)
{
  SealCkksEncoder encoder(context());
  SealCkksPlaintext plain(context());
  const std::vector<double> values = vectorValues();
  const int chainIndex = static_cast<int>(state.range(0));
  for (auto _ : state)
    encoder.encode(plain, values, chainIndex);
}

void BM_EncodeVectorLarge(benchmark::State& state)
{
  SealCkksEncoder encoder(context());
  SealCkksPlaintext plain(context());
  std::vector<double> values = vectorValues();
  for (double& v : values)
    v += 600.0;
  for (auto _ : state)
    encoder.encode(plain, values, 0);
}

void BM_SetScale(benchmark::State& state)
{
  SealCkksCiphertext c = encrypted(2);
  const double scale = c.getScale();
  for (auto _ : state)
    c.setScale(scale);
}

// Times op on a fresh copy of one ciphertext each run, the copy untimed.
template <typename Op>
void timeOnFreshCopies(benchmark::State& state, Op op)
{
  const SealCkksCiphertext fresh = encrypted(2);
  for (auto _ : state) {
    state.PauseTiming();
    SealCkksCiphertext c(fresh);
    state.ResumeTiming();
    op(c, fresh);
  }
}

void BM_MultiplyScalar(benchmark::State& state)
{
  timeOnFreshCopies(state, [](SealCkksCiphertext& c, const SealCkksCiphertext&) {
    c.multiplyScalar(0.5);
  });
}

void BM_MultiplyRescale(benchmark::State& state)
{
  timeOnFreshCopies(state, [](SealCkksCiphertext& c, const SealCkksCiphertext& fresh) {
    c.multiply(fresh);
  });
}

void BM_RescaleNotNeeded(benchmark::State& state)
{
  SealCkksCiphertext c = encrypted(2);
  for (auto _ : state)
    c.rescale();
}

} // namespace

BENCHMARK(BM_EncodeScalar)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeScalarLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeVector)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeVectorLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetScale)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_MultiplyScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MultiplyRescale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RescaleNotNeeded)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
