// Timings of loading a mockup context of 2^20 slots whose public functions
// list custom rotation steps: 5,000 repeats of two steps, 5,000 distinct
// steps, and 524,287 distinct steps (a 3.6 MB requirement). Loading keeps
// the steps only; the search for rotation compositions runs when a rotation
// first asks for one, and stops at the offset asked for. The last rows time
// that first rotation after a load: by a listed step, and by an offset the
// steps reach only in two. And of loading a SEAL CKKS context with every
// default key, whose load checks its parameters, Galois keys and scale table.

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vantelis;

std::string savedWithSteps(const std::vector<int>& steps)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(1 << 20, 3, 40, 10);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps(steps);
  MockupContext he;
  he.init(req);
  std::ostringstream out;
  he.save(out);
  return out.str();
}

template <typename Context = MockupContext>
void loadContext(benchmark::State& state, const std::string& bytes)
{
  for (auto _ : state) {
    Context he;
    std::istringstream in(bytes);
    he.load(in);
    benchmark::DoNotOptimize(he.isInitialized());
  }
}

void BM_LoadRepeatedSteps(benchmark::State& state)
{
  // A context keeps each step once, so the repeats are written into the
  // public-functions line of its stream, as a file made elsewhere may list.
  static const std::string bytes = [] {
    std::string saved = savedWithSteps({1, -1});
    std::string repeated = "\"rotationSteps\":[1";
    for (int i = 1; i < 5000; ++i)
      repeated += i % 2 == 0 ? ",1" : ",-1";
    repeated += "]";
    const std::string listed = "\"rotationSteps\":[1,-1]";
    saved.replace(saved.find(listed), listed.size(), repeated);
    return saved;
  }();
  loadContext(state, bytes);
}
BENCHMARK(BM_LoadRepeatedSteps)->Unit(benchmark::kMillisecond);

void BM_LoadDistinctSteps(benchmark::State& state)
{
  std::vector<int> steps;
  for (int i = 1; i <= 5000; ++i)
    steps.push_back(i * 209);
  static const std::string bytes = savedWithSteps(steps);
  loadContext(state, bytes);
}
BENCHMARK(BM_LoadDistinctSteps)->Unit(benchmark::kMillisecond);

void BM_LoadHalfTheSlotsAsSteps(benchmark::State& state)
{
  std::vector<int> steps;
  for (int i = 1; i < (1 << 19); ++i)
    steps.push_back(i);
  static const std::string bytes = savedWithSteps(steps);
  loadContext(state, bytes);
}
BENCHMARK(BM_LoadHalfTheSlotsAsSteps)->Unit(benchmark::kMillisecond);

void firstRotationAfterLoad(benchmark::State& state, int rotation)
{
  std::vector<int> steps;
  for (int i = 1; i <= 5000; ++i)
    steps.push_back(i * 209);
  static const std::string bytes = savedWithSteps(steps);
  for (auto _ : state) {
    MockupContext he;
    std::istringstream in(bytes);
    he.load(in);
    std::vector<int> composed;
    benchmark::DoNotOptimize(he.composeRotate(rotation, composed));
  }
}

void BM_LoadAndRotateByAListedStep(benchmark::State& state)
{
  firstRotationAfterLoad(state, 4000 * 209);
}
BENCHMARK(BM_LoadAndRotateByAListedStep)->Unit(benchmark::kMillisecond);

void BM_LoadAndRotateByTwoSteps(benchmark::State& state)
{
  firstRotationAfterLoad(state, 4000 * 209 + 4999 * 209);
}
BENCHMARK(BM_LoadAndRotateByTwoSteps)->Unit(benchmark::kMillisecond);

void BM_LoadSealContextWithDefaultKeys(benchmark::State& state)
{
  static const std::string bytes = [] {
    SealCkksContext he;
    he.init(HeConfigRequirement(4096, 2, 40, 10));
    std::ostringstream out;
    he.save(out);
    return out.str();
  }();
  loadContext<SealCkksContext>(state, bytes);
}
BENCHMARK(BM_LoadSealContextWithDefaultKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
