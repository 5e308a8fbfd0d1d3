// Timings of loading a mockup context of 2^20 slots whose public functions
// list 5,000 custom rotation steps: all repeats of two steps, and all
// distinct. Loading builds the rotation composition table, whose work
// follows the distinct steps, not the listed ones: repeats cost nothing,
// while distinct steps in arithmetic progression still cost up to slots
// times steps, as the search must reach offsets one level at a time.
// And of loading a SEAL CKKS context with every default key, whose load
// checks its parameters, Galois keys and scale table.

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
