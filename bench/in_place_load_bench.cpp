// Timings of loads over existing objects, each from a file holding one
// saved object: a SEAL CKKS context of 4096 slots with its keys, a mockup
// context, and a tile tensor of 64 SEAL tiles. An in-place load reads into a
// new object and takes it over only when the whole file was read, so that a
// refused file leaves the object as it was.

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace vantelis;

const std::shared_ptr<SealCkksContext>& sealContext()
{
  static const std::shared_ptr<SealCkksContext> he = [] {
    auto res = std::make_shared<SealCkksContext>();
    res->init(HeConfigRequirement(4096, 2, 40, 10));
    return res;
  }();
  return he;
}

void BM_SealContextLoadFromFile(benchmark::State& state)
{
  static const bool saved = (sealContext()->saveToFile("bench-seal.context"), true);
  benchmark::DoNotOptimize(saved);
  for (auto _ : state) {
    SealCkksContext he;
    benchmark::DoNotOptimize(he.loadFromFile("bench-seal.context"));
  }
}
BENCHMARK(BM_SealContextLoadFromFile)->Unit(benchmark::kMillisecond);

void BM_MockupContextLoadFromFile(benchmark::State& state)
{
  static const bool saved = [] {
    MockupContext he;
    he.init(HeConfigRequirement::insecure(1 << 14, 8, 40, 10));
    he.saveToFile("bench-mockup.context");
    return true;
  }();
  benchmark::DoNotOptimize(saved);
  for (auto _ : state) {
    MockupContext he;
    benchmark::DoNotOptimize(he.loadFromFile("bench-mockup.context"));
  }
}
BENCHMARK(BM_MockupContextLoadFromFile)->Unit(benchmark::kMicrosecond);

void BM_TileTensorLoadFromFile(benchmark::State& state)
{
  const HeContext& he = *sealContext();
  static const bool saved = [&] {
    DoubleTensor values({64, 4096});
    for (int i = 0; i < values.size(); ++i)
      values.at(i) = (i % 97) / 97.0;
    CTileTensor c(he);
    TTEncoder(he).encodeEncrypt(c, TTShape({1, 4096}), values);
    c.saveToFile("bench-tensor.bin");
    return true;
  }();
  benchmark::DoNotOptimize(saved);
  CTileTensor target(he);
  for (auto _ : state)
    benchmark::DoNotOptimize(target.loadFromFile("bench-tensor.bin"));
}
BENCHMARK(BM_TileTensorLoadFromFile)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
