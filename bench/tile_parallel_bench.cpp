// Tile-parallel scaling on SEAL CKKS (N = 16384, 8192 slots): element-wise
// multiply, rotation and sum over a CTileTensor of 64 tiles, at 1, 2, 4 and 8
// threads.
//
// Every row reports, as counters:
//   efficiency  t(1 thread) / (threads * t(threads)), against the one-thread
//               row of the same operation, which runs first;
//   work        process CPU time per run over that of the one-thread row:
//               above 1 when threads spin, wait on each other or fight over
//               memory (independent of how busy the machine is, unlike
//               efficiency);
//   faults      minor page faults per run: fresh pages taken by allocations,
//               near 0 once freed memory is reused;
//   cpu_ms      process CPU time per run, which a busy machine inflates less
//               than the time on the clock.
// After the runs a table of the efficiencies is printed.
//
// Operations (each starts from a copy of the input, as a caller would):
//   Multiply  ciphertext product of two 64-tile tensors (relinearize, rescale);
//   Rotate    rotation by one along the tiled dim 0;
//   Sum       sum over dim 0 of a 64 x 1 grid of tiles: the 64 tiles reduce
//             to one, which then sums inside by three rotate-and-adds;
//   SumGrid   sum over dim 0 of an 8 x 8 grid of tiles: eight sums of eight
//             tiles, then eight in-tile sums side by side.
// The in-place rows time the operation alone, on a copy made before the
// clock starts: what an in-place operation pays for its checks shows there
// undiluted.
//   AddInPlace, AddScalarInPlace, MultiplyInPlace, MultiplyPlainInPlace,
//   SquareInPlace, RotateInPlace, SumInPlace.
// MultiplyIntegerInPlace/<threads>/<factor>/<lowered> multiplies a tensor
// of eight tiles by an integer in place (3 and -3, which SEAL CKKS makes by
// additions, 7 and 2^40, which it encodes), with all tiles at one chain
// index or, with lowered 1, the last tile one below the others.
// MultiplyInPlaceMemory reports, as peak_mb, how far the resident memory
// rises above where it stood when an in-place product of the 64 tiles
// began (the high-water mark is reset first): copies of the tiles kept on
// the way show there.
// AddPlainBelowInPlace and MultiplyPlainBelowInPlace add and multiply by
// the plaintext a tensor of 64 tiles one chain index below it, so that the
// plaintext of every pair is brought down to its tile first;
// PlainBelowInPlaceMemory/<threads>/<product> reports their peak_mb as
// MultiplyInPlaceMemory does (product 0 the sum, 1 the product).
//
// Needs VANTELIS_RESOURCES_DIR pointing at resources/ when run from elsewhere
// than build/.

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"

#include <benchmark/benchmark.h>

#include <omp.h>
#include <sys/resource.h>

#include <fstream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace vantelis;

constexpr int kSlots = 8192;
constexpr int kTiles = 64;
constexpr int kFewTiles = 8;

void fill(DoubleTensor& values)
{
  for (int i = 0; i < values.size(); ++i)
    values.at(i) = (i % 97) / 97.0 - 0.5;
}

struct Setup
{
  Setup()
  {
    he.init(HeConfigRequirement(kSlots, 2, 40, 10));
    // Tiles of 8 x 1024 slots. A 512 x 1024 tensor is a column of 64 tiles,
    // a 64 x 8192 tensor an 8 x 8 grid of them.
    DoubleTensor column({512, 1024});
    fill(column);
    TTEncoder(he).encodeEncrypt(x, TTShape({8, 1024}), column);
    TTEncoder(he).encodeEncrypt(y, TTShape({8, 1024}), column);
    DoubleTensor square({64, 8192});
    fill(square);
    TTEncoder(he).encodeEncrypt(grid, TTShape({8, 1024}), square);
    TTEncoder(he).encode(plain, TTShape({8, 1024}), column);
    DoubleTensor few({8 * kFewTiles, 1024});
    fill(few);
    TTEncoder(he).encodeEncrypt(eight, TTShape({8, 1024}), few);
    eightLowered = eight;
    CTile& last = eightLowered.getTileByFlatIndexImpl(kFewTiles - 1);
    last.setChainIndex(last.getChainIndex() - 1);
    belowPlain = x;
    belowPlain.setChainIndex(plain.getChainIndex() - 1);
  }

  // The sizes the figures are quoted for; anything else is refused.
  std::string mismatch() const
  {
    if (he.slotCount() != kSlots)
      return "the context has " + std::to_string(he.slotCount()) +
             " slots, not " + std::to_string(kSlots);
    for (const CTileTensor* t : {&x, &y, &grid, &belowPlain})
      if (t->getNumUsedTiles() != kTiles)
        return "a tensor has " + std::to_string(t->getNumUsedTiles()) +
               " tiles, not " + std::to_string(kTiles);
    for (const CTileTensor* t : {&eight, &eightLowered})
      if (t->getNumUsedTiles() != kFewTiles)
        return "a tensor has " + std::to_string(t->getNumUsedTiles()) +
               " tiles, not " + std::to_string(kFewTiles);
    return "";
  }

  SealCkksContext he;
  CTileTensor x{he};
  CTileTensor y{he};
  CTileTensor grid{he};
  PTileTensor plain{he};
  CTileTensor eight{he};
  CTileTensor eightLowered{he};
  CTileTensor belowPlain{he};
};

Setup& setup()
{
  static Setup s;
  return s;
}

struct PerRun
{
  double seconds = 0;
  double cpuSeconds = 0;
};

// One-thread figures by operation, and every efficiency by operation and
// thread count for the closing table.
std::map<std::string, PerRun>& oneThread()
{
  static std::map<std::string, PerRun> figures;
  return figures;
}

std::map<std::string, std::map<int, double>>& efficiencies()
{
  static std::map<std::string, std::map<int, double>> table;
  return table;
}

double processCpuSeconds()
{
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

long minorFaults()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

/// The shared inputs, or nullptr once the row is skipped because they do not
/// hold what the rows need.
Setup* readySetup(benchmark::State& state)
{
  Setup& s = setup();
  const std::string wrong = s.mismatch();
  if (!wrong.empty()) {
    state.SkipWithError(wrong.c_str());
    return nullptr;
  }
  return &s;
}

/// Runs the loops of its scope on the row's number of threads.
class RowThreads
{
public:
  explicit RowThreads(int threads) : saved(omp_get_max_threads())
  {
    omp_set_num_threads(threads);
  }
  ~RowThreads() { omp_set_num_threads(saved); }
  RowThreads(const RowThreads&) = delete;
  RowThreads& operator=(const RowThreads&) = delete;

private:
  int saved;
};

/// Times operation on what prepare returns, prepare outside the clock.
template <typename Prepare, typename Operation>
void timeThreads(benchmark::State& state, const std::string& name,
                 Prepare prepare, Operation operation)
{
  const int threads = static_cast<int>(state.range(0));
  Setup* ready = readySetup(state);
  if (ready == nullptr)
    return;
  Setup& s = *ready;
  const RowThreads rowThreads(threads);
  // One untimed run lets every thread warm its caches and the allocator.
  {
    auto input = prepare(s);
    operation(s, input);
  }
  double total = 0;
  double cpuTotal = 0;
  long faultsTotal = 0;
  for (auto _ : state) {
    auto input = prepare(s);
    const double cpuStart = processCpuSeconds();
    const long faultsStart = minorFaults();
    const auto start = std::chrono::steady_clock::now();
    operation(s, input);
    const auto stop = std::chrono::steady_clock::now();
    cpuTotal += processCpuSeconds() - cpuStart;
    faultsTotal += minorFaults() - faultsStart;
    const double seconds = std::chrono::duration<double>(stop - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  const double runs = static_cast<double>(state.iterations());
  const double cpuPerRun = cpuTotal / runs;
  const double faultsPerRun = static_cast<double>(faultsTotal) / runs;

  const double perRun = total / runs;
  if (threads == 1)
    oneThread()[name] = PerRun{perRun, cpuPerRun};
  state.counters["faults"] = faultsPerRun;
  state.counters["cpu_ms"] = cpuPerRun * 1e3;
  const auto one = oneThread().find(name);
  if (one == oneThread().end())
    return;
  const double efficiency = one->second.seconds / (threads * perRun);
  state.counters["efficiency"] = efficiency;
  state.counters["work"] = cpuPerRun / one->second.cpuSeconds;
  efficiencies()[name][threads] = efficiency;
}

/// Times operation alone: it makes its own input, inside the clock.
template <typename Operation>
void timeThreads(benchmark::State& state, const std::string& name,
                 Operation operation)
{
  timeThreads(
      state, name, [](Setup&) { return 0; },
      [&](Setup& s, int) { operation(s); });
}

/// Times the in-place operation op on a copy of input made outside the
/// clock.
template <typename Operation>
void timeInPlace(benchmark::State& state, const std::string& name,
                 const CTileTensor Setup::*input, Operation op)
{
  timeThreads(
      state, name, [input](Setup& s) { return s.*input; },
      [&](Setup& s, CTileTensor& t) { op(s, t); });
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

void BM_TileSumGrid(benchmark::State& state)
{
  timeThreads(state, "sum-grid", [](Setup& s) {
    CTileTensor sum = s.grid;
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

void BM_TileAddInPlace(benchmark::State& state)
{
  timeInPlace(state, "add-in-place", &Setup::x,
              [](Setup& s, CTileTensor& t) { t.add(s.y); });
}

void BM_TileAddScalarInPlace(benchmark::State& state)
{
  timeInPlace(state, "add-scalar-in-place", &Setup::x,
              [](Setup&, CTileTensor& t) { t.addScalar(0.25); });
}

void BM_TileMultiplyPlainInPlace(benchmark::State& state)
{
  timeInPlace(state, "multiply-plain-in-place", &Setup::x,
              [](Setup& s, CTileTensor& t) { t.multiplyPlain(s.plain); });
}

/// A value of /proc/self/status, in kB.
long statusKb(const std::string& key)
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size(), key) == 0)
      return std::stol(line.substr(key.size() + 1));
  return -1;
}

/// Reports as peak_mb how far the resident memory rises, while op runs
/// in place on a copy of input, above where it stood when op began.
template <typename Operation>
void peakInPlace(benchmark::State& state, const CTileTensor Setup::*input,
                 Operation op)
{
  Setup* ready = readySetup(state);
  if (ready == nullptr)
    return;
  Setup& s = *ready;
  const RowThreads rowThreads(static_cast<int>(state.range(0)));
  double peak = 0;
  for (auto _ : state) {
    CTileTensor t = s.*input;
    // Resets the high-water mark of the resident memory to what it is now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long start = statusKb("VmRSS:");
    op(s, t);
    const long high = statusKb("VmHWM:");
    if (start < 0 || high < 0) {
      state.SkipWithError("/proc/self/status tells no resident memory");
      break;
    }
    peak = std::max(peak, (high - start) / 1024.0);
    benchmark::DoNotOptimize(t);
  }
  state.counters["peak_mb"] = peak;
}

void BM_TileMultiplyInPlaceMemory(benchmark::State& state)
{
  peakInPlace(state, &Setup::x,
              [](Setup& s, CTileTensor& t) { t.multiply(s.y); });
}

void BM_TilePlainBelowInPlaceMemory(benchmark::State& state)
{
  const bool product = state.range(1) != 0;
  peakInPlace(state, &Setup::belowPlain, [product](Setup& s, CTileTensor& t) {
    if (product)
      t.multiplyPlain(s.plain);
    else
      t.addPlain(s.plain);
  });
}

void BM_TileAddPlainBelowInPlace(benchmark::State& state)
{
  timeInPlace(state, "add-plain-below-in-place", &Setup::belowPlain,
              [](Setup& s, CTileTensor& t) { t.addPlain(s.plain); });
}

void BM_TileMultiplyPlainBelowInPlace(benchmark::State& state)
{
  timeInPlace(state, "multiply-plain-below-in-place", &Setup::belowPlain,
              [](Setup& s, CTileTensor& t) { t.multiplyPlain(s.plain); });
}

void BM_TileMultiplyIntegerInPlace(benchmark::State& state)
{
  const long factor = static_cast<long>(state.range(1));
  const bool lowered = state.range(2) != 0;
  timeInPlace(state,
              "multiply-integer-in-place/" + std::to_string(factor) +
                  (lowered ? "/lowered" : ""),
              lowered ? &Setup::eightLowered : &Setup::eight,
              [factor](Setup&, CTileTensor& t) { t.multiplyScalar(factor); });
}

void BM_TileMultiplyInPlace(benchmark::State& state)
{
  timeInPlace(state, "multiply-in-place", &Setup::x,
              [](Setup& s, CTileTensor& t) { t.multiply(s.y); });
}

void BM_TileSquareInPlace(benchmark::State& state)
{
  timeInPlace(state, "square-in-place", &Setup::x,
              [](Setup&, CTileTensor& t) { t.square(); });
}

void BM_TileRotateInPlace(benchmark::State& state)
{
  timeInPlace(state, "rotate-in-place", &Setup::x,
              [](Setup&, CTileTensor& t) { t.rotateAlongDim(0, 1); });
}

void BM_TileSumInPlace(benchmark::State& state)
{
  timeInPlace(state, "sum-in-place", &Setup::x,
              [](Setup&, CTileTensor& t) { t.sumOverDim(0); });
}

TILE_BENCH(BM_TileMultiply);
TILE_BENCH(BM_TileRotate);
TILE_BENCH(BM_TileSum);
TILE_BENCH(BM_TileSumGrid);
TILE_BENCH(BM_TileAddInPlace);
TILE_BENCH(BM_TileAddScalarInPlace);
TILE_BENCH(BM_TileMultiplyInPlace);
TILE_BENCH(BM_TileMultiplyPlainInPlace);
TILE_BENCH(BM_TileSquareInPlace);
TILE_BENCH(BM_TileRotateInPlace);
TILE_BENCH(BM_TileSumInPlace);
TILE_BENCH(BM_TileAddPlainBelowInPlace);
TILE_BENCH(BM_TileMultiplyPlainBelowInPlace);
BENCHMARK(BM_TileMultiplyIntegerInPlace)
    ->ArgsProduct({{1, 8}, {3, -3, 7, 1L << 40}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TileMultiplyInPlaceMemory)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilePlainBelowInPlaceMemory)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void printEfficiencyTable()
{
  if (efficiencies().empty())
    return;
  std::vector<int> counts;
  for (const auto& row : efficiencies())
    for (const auto& cell : row.second)
      if (std::find(counts.begin(), counts.end(), cell.first) == counts.end())
        counts.push_back(cell.first);
  std::sort(counts.begin(), counts.end());
  std::printf("\nParallel efficiency, t(1) / (threads x t(threads)), "
              "%d tiles, N = %d:\n%-10s",
              kTiles, 2 * kSlots, "operation");
  for (int c : counts)
    std::printf("  %2d threads", c);
  std::printf("\n");
  for (const auto& row : efficiencies()) {
    std::printf("%-10s", row.first.c_str());
    for (int c : counts) {
      const auto cell = row.second.find(c);
      if (cell == row.second.end())
        std::printf("  %10s", "-");
      else
        std::printf("  %10.2f", cell->second);
    }
    std::printf("\n");
  }
}

} // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  printEfficiencyTable();
  return 0;
}
