// A 64 x 64 by 64 x 64 encrypted matrix product on the SEAL CKKS backend,
// on one thread and on all threads, set against the engine cost of the
// operations it performs: the operations are counted by running the same
// product on a mockup context, and each is timed alone on the CKKS context.
//
// Counters: engine_ms is the sum over the operations of count x time alone;
// ratio is the time of one product over engine_ms (below 1 when the threads
// pay off, above 1 by the overhead of the tensor code on one thread).

#include "hebase/CTile.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace vantelis;

namespace {

const int slots = 4096;
const int size = 64;

TTShape shapeOf(const std::vector<TTDim>& dims)
{
  TTShape shape;
  for (const TTDim& d : dims)
    shape.addDim(d);
  return shape;
}

/// A laid out as (64, 64, 1), its last dim duplicated; B as (1, 64, 64), its
/// first dim duplicated: 16 tiles each, tiles of 16 x 16 x 16 slots.
TTShape leftShape()
{
  return shapeOf({TTDim(size, 16), TTDim(size, 16), TTDim(1, 16, 16)});
}

TTShape rightShape()
{
  return shapeOf({TTDim(1, 16, 16), TTDim(size, 16), TTDim(size, 16)});
}

DoubleTensor values(const std::vector<int>& sizes, double shift)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 0.01 * ((i * 7) % 19) - 0.09 + shift;
  return t;
}

struct Operands
{
  CTileTensor a;
  CTileTensor b;
  explicit Operands(const HeContext& he) : a(he), b(he)
  {
    TTEncoder encoder(he);
    encoder.encodeEncrypt(a, leftShape(), values({size, size, 1}, 0));
    encoder.encodeEncrypt(b, rightShape(), values({1, size, size}, 0.02));
  }
};

/// Seconds per call of op, on the calling thread.
double timeAlone(const std::function<void()>& op)
{
  const int reps = 20;
  op();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i)
    op();
  const std::chrono::duration<double> elapsed =
      std::chrono::steady_clock::now() - start;
  return elapsed.count() / reps;
}

struct Setup
{
  SealCkksContext he;
  std::unique_ptr<Operands> operands;
  double engineSeconds = 0;

  Setup()
  {
    he.init(HeConfigRequirement(slots, 2, 40, 10, 128));
    operands = std::make_unique<Operands>(he);
    engineSeconds = engineCost();
  }

  /// The operations of one product, counted on a mockup of the same slot
  /// count, each priced by its time alone on this context.
  double engineCost()
  {
    MockupContext mockup;
    mockup.init(HeConfigRequirement::insecure(slots, 2, 40, 10));
    const Operands counted(mockup);
    mockup.startOperationCountTrack();
    const CTileTensor product = counted.a.getMatrixMultiplication(counted.b, 1);
    benchmark::DoNotOptimize(product);
    const RunStats& stats = *mockup.getRunStats();

    const CTile& x = operands->a.getTileByFlatIndex(0);
    const CTile& y = operands->b.getTileByFlatIndex(0);
    CTile raw = x;
    raw.multiplyRaw(y);
    CTile relinearized = raw;
    relinearized.relinearize();
    const std::map<RunStats::OperationType, std::function<void()>> ops = {
        {RunStats::OP_C_COPY, [&] { CTile c(x); benchmark::DoNotOptimize(c); }},
        {RunStats::OP_MULTIPLY_RAW, [&] { CTile c(x); c.multiplyRaw(y); }},
        {RunStats::OP_ADD_RAW, [&] { CTile c(raw); c.addRaw(raw); }},
        {RunStats::OP_RELINEARIZE, [&] { CTile c(raw); c.relinearize(); }},
        {RunStats::OP_RESCALE_RAW, [&] { CTile c(relinearized); c.rescaleRaw(); }},
        {RunStats::OP_ROTATE, [&] { CTile c(x); c.rotate(16); }},
    };
    const double copy = timeAlone(ops.at(RunStats::OP_C_COPY));
    double total = 0;
    for (const auto& op : ops) {
      const int count = stats.getOperationCount(op.first);
      double each = timeAlone(op.second);
      // Every timed operation but the copy itself works on a copy.
      if (op.first != RunStats::OP_C_COPY)
        each -= copy;
      total += count * each;
    }
    return total;
  }
};

Setup& setup()
{
  static Setup s;
  return s;
}

/// Arg: the number of threads, 0 for all of them.
void BM_EncryptedMatrixProduct64(benchmark::State& state)
{
  Setup& s = setup();
  const int previous = omp_get_max_threads();
  const int threads =
      state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
  omp_set_num_threads(threads);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CTileTensor product = s.operands->a.getMatrixMultiplication(s.operands->b, 1);
    benchmark::DoNotOptimize(product);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                             start)
                   .count();
  }
  omp_set_num_threads(previous);
  state.counters["threads"] = threads;
  state.counters["engine_ms"] = s.engineSeconds * 1e3;
  state.counters["ratio"] =
      seconds / static_cast<double>(state.iterations()) / s.engineSeconds;
}

BENCHMARK(BM_EncryptedMatrixProduct64)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
