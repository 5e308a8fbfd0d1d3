// The parallel tile loops of tile-tensor operations, on the mockup and on
// CKKS: run with one thread and with several, each must give the same
// result. Under ThreadSanitizer (docs/sanitizers-and-fuzzing.md) these runs
// are the ones that show a data race between the iterations of a loop.
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTConvolution.h"
#include "math/TTFunctionEvaluator.h"
#include "math/TTPermutator.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

#include <omp.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vantelis {
namespace {

using tttest::sampleTensor;
using tttest::shapeOf;

/// Threads of the parallel run: more than the tiles of some loops, fewer
/// than those of others, so both the capped and the shared schedules run.
const int parallelThreads = 4;

/// Sets the OpenMP thread count of the calling thread for one scope.
class ScopedThreads
{
public:
  explicit ScopedThreads(int threads) : saved(omp_get_max_threads())
  {
    omp_set_num_threads(threads);
  }
  ~ScopedThreads() { omp_set_num_threads(saved); }
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
  int saved;
};

/// A row of the table: an operation on fresh copies of its inputs.
struct ParallelCase
{
  std::string name;
  std::function<CTileTensor(HeContext&)> run;
};

class ParallelTileOpsTest : public ::testing::TestWithParam<std::string>
{
protected:
  HeContext& he() const { return tttest::algebraContext(GetParam()); }

  /// Runs the case once on one thread and once on several, and expects the
  /// same shape, level and decrypted values, and unused slots that hold what
  /// the parallel result's shape says they hold. The inputs are made inside run,
  /// so both runs start from the same ciphertexts only on the mockup; CKKS
  /// encryption noise differs between them, within the tolerance.
  void expectSameAsSequential(const ParallelCase& c) const
  {
    SCOPED_TRACE(c.name);
    CTileTensor sequential(he());
    {
      ScopedThreads one(1);
      sequential = c.run(he());
    }
    CTileTensor parallel(he());
    {
      ScopedThreads many(parallelThreads);
      parallel = c.run(he());
    }
    EXPECT_EQ(sequential.getShape(), parallel.getShape());
    EXPECT_EQ(sequential.getChainIndex(), parallel.getChainIndex());
    const double eps = tttest::algebraEps(GetParam());
    tttest::expectTensorNear(tttest::decryptTensor(he(), sequential),
                             tttest::decryptTensor(he(), parallel), eps, c.name);
    EXPECT_LE(parallel.assertIntegrity(eps), eps);
  }

  CTileTensor encrypt(const TTShape& shape, const DoubleTensor& values) const
  {
    return tttest::encryptTensor(he(), shape, values);
  }
};

/// [8/4, 12/4]: a 2 x 3 grid of tiles of 16 slots.
TTShape gridShape() { return shapeOf({TTDim(8, 4), TTDim(12, 4)}); }

TEST_P(ParallelTileOpsTest, ElementWiseOperationsMatchTheSequentialRun)
{
  const DoubleTensor a = sampleTensor({8, 12}, -12);
  const DoubleTensor b = tttest::nearOneTensor({8, 12});
  const DoubleTensor row = sampleTensor({1, 12}, -1);
  const TTShape rowShape = shapeOf({TTDim(1, 4, 4), TTDim(12, 4)});
  const std::vector<ParallelCase> cases = {
      {"add", [&](HeContext&) { return encrypt(gridShape(), a).getAdd(encrypt(gridShape(), b)); }},
      {"multiply", [&](HeContext&) { return encrypt(gridShape(), a).getMultiply(encrypt(gridShape(), b)); }},
      {"broadcast multiply",
       [&](HeContext&) { return encrypt(gridShape(), a).getMultiply(encrypt(rowShape, row)); }},
      {"multiply plain",
       [&](HeContext& h) {
         return encrypt(gridShape(), a).getMultiplyPlain(tttest::encodeTensor(h, gridShape(), b));
       }},
      {"square and rescale", [&](HeContext&) { return encrypt(gridShape(), a).getSquare(); }},
      {"scalar and negate",
       [&](HeContext&) {
         CTileTensor c = encrypt(gridShape(), a);
         c.addScalar(0.5);
         c.negate();
         c.multiplyScalar(3);
         return c;
       }},
  };
  for (const ParallelCase& c : cases)
    expectSameAsSequential(c);
}

TEST_P(ParallelTileOpsTest, SumsAndRotationsMatchTheSequentialRun)
{
  const DoubleTensor a = sampleTensor({8, 12}, -12);
  const std::vector<ParallelCase> cases = {
      {"sum over the tile dim", [&](HeContext&) { return encrypt(gridShape(), a).getSumOverDim(1); }},
      {"sum over the first dim", [&](HeContext&) { return encrypt(gridShape(), a).getSumOverDim(0); }},
      {"rotate along the first dim",
       [&](HeContext&) { return encrypt(gridShape(), a).getRotateAlongDim(0, 3); }},
      {"rotate along the second dim",
       [&](HeContext&) { return encrypt(gridShape(), a).getRotateAlongDim(1, -5); }},
  };
  for (const ParallelCase& c : cases)
    expectSameAsSequential(c);
}

TEST_P(ParallelTileOpsTest, MultiplyAndSumAndMatrixProductsMatchTheSequentialRun)
{
  // (5, 6, 1) x (1, 6, 3) over dim 1: a product over several tiles each way.
  const TTShape aShape = shapeOf({TTDim(5, 2), TTDim(6, 4), TTDim(1, 2, 2)});
  const TTShape bShape = shapeOf({TTDim(1, 2, 2), TTDim(6, 4), TTDim(3, 2)});
  const DoubleTensor a = tttest::nearOneTensor({5, 6, 1});
  const DoubleTensor b = sampleTensor({1, 6, 3}, -2);

  // The diagonal layout: 20 rows over row blocks of 16 slots, 6 columns.
  DoubleTensor m({20, 6, 1});
  for (int i = 0; i < m.size(); ++i)
    m.at(i) = 0.05 * ((i * 5) % 13) - 0.2;
  DoubleTensor x({20, 2});
  for (int i = 0; i < x.size(); ++i)
    x.at(i) = 0.1 * ((i * 7) % 11) - 0.3;
  TTShape matrixShape = shapeOf({TTDim(20, 4), TTDim(6, 4), TTDim(1, 1)});
  matrixShape.setDiagonalized(true);
  const TTShape vectorShape = shapeOf({TTDim(20, 16), TTDim(2, 1)});

  const std::vector<ParallelCase> cases = {
      {"multiply and sum",
       [&](HeContext&) { return encrypt(aShape, a).getMultiplyAndSum(encrypt(bShape, b), 1); }},
      {"multiply plain and sum",
       [&](HeContext& h) {
         return encrypt(aShape, a).getMultiplyPlainAndSum(tttest::encodeTensor(h, bShape, b), 1);
       }},
      {"diagonal matrix-vector product",
       [&](HeContext&) {
         return encrypt(vectorShape, x).getMatrixMultiplication(encrypt(matrixShape, m), 0);
       }},
  };
  for (bool optimized : {false, true}) {
    const tttest::ScopedFlag flag("useGpuOptimizedDiagonalizedMatVecMul", optimized);
    SCOPED_TRACE(optimized ? "optimized diagonal schedule" : "standard diagonal schedule");
    for (const ParallelCase& c : cases)
      expectSameAsSequential(c);
  }
}

TEST_P(ParallelTileOpsTest, ConvolutionTasksMatchTheSequentialRun)
{
  // A 3 x 3 image of 5 channels, 2 x 2 filters, 2 of them: 8 output tiles.
  const DoubleTensor image = sampleTensor({3, 3, 5}, -2);
  const DoubleTensor filters = sampleTensor({2, 2, 2, 1}, -0.5);
  const TTShape imageShape = shapeOf({TTDim(3, 1), TTDim(3, 1), TTDim(5, 16)});
  const TTShape filtersShape =
      shapeOf({TTDim(2, 1), TTDim(2, 1), TTDim(2, 1), TTDim(1, 16, 16)});
  expectSameAsSequential({"convolution", [&](HeContext&) {
                            const CTileTensor img = encrypt(imageShape, image);
                            return TTConvolution::getConvolution(
                                img, encrypt(filtersShape, filters), nullptr, 1, 1);
                          }});
}

TEST_P(ParallelTileOpsTest, PermutatorNestedLoopsMatchTheSequentialRun)
{
  // A transpose of [6, 5] over 2 x 2 tiles into [5, 6] over 3 tiles: every
  // source tile feeds several destinations and every destination gathers
  // from several rotations, so the nested loops contend for the same tiles.
  const DoubleTensor values = sampleTensor({6, 5}, -4);
  std::map<std::vector<int>, std::vector<int>> perm;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j)
      perm[{j, i}] = {i, j};
  const TTShape dest = shapeOf({TTDim(5, 2), TTDim(6, 8)});
  expectSameAsSequential({"transpose", [&](HeContext& h) {
                            const CTileTensor src =
                                encrypt(shapeOf({TTDim(6, 4), TTDim(5, 4)}), values);
                            TTPermutator permutator(src, perm, dest, 1.0);
                            CTileTensor res(h);
                            permutator.getPermutation(res);
                            return res;
                          }});
}

TEST_P(ParallelTileOpsTest, FunctionEvaluatorTileLoopsMatchTheSequentialRun)
{
  // Values in [-0.36, 0.36): the polynomials stay well within range.
  DoubleTensor a = sampleTensor({8, 12}, -12);
  for (int i = 0; i < a.size(); ++i)
    a.at(i) *= 0.03;
  // Twenty 0/1 indicators interleaved over two tiles.
  TTShape indicatorShape;
  indicatorShape.addDim(TTDim(20, 16, 1, false, true, false));
  indicatorShape.addDim(TTDim(1, 1, 1, false, false, false));
  DoubleTensor indicators({20, 1});
  for (int i = 0; i < 20; ++i)
    indicators.at(i, 0) = (i * 3) % 5 < 2 ? 1 : 0;

  const std::vector<ParallelCase> cases = {
      {"polynomial per tile",
       [&](HeContext& h) {
         CTileTensor c = encrypt(gridShape(), a);
         TTFunctionEvaluator(h).polyEvalInPlace(c, {0.25, 1, -0.5, 0.125}, MIN_DEPTH);
         return c;
       }},
      {"power per tile",
       [&](HeContext& h) {
         CTileTensor c = encrypt(gridShape(), a);
         TTFunctionEvaluator(h).powInPlace(c, 3);
         return c;
       }},
      {"reshape a vector into a row of tiles",
       [&](HeContext& h) {
         CTileTensor res(h);
         TTFunctionEvaluator(h).reshapeVectorHorizontalToVertical(
             res, encrypt(indicatorShape, indicators));
         return res;
       }},
      {"partial sums, layer one",
       [&](HeContext& h) {
         CTileTensor res(h);
         TTFunctionEvaluator(h).partialSumsIndicatorsGetLayerOne(
             res, encrypt(indicatorShape, indicators));
         return res;
       }},
  };
  for (const ParallelCase& c : cases)
    expectSameAsSequential(c);
}

TEST_P(ParallelTileOpsTest, SharedContextServesSeveralCallerThreadsAtOnce)
{
  // Each caller thread runs its own parallel loops over the one context:
  // the teams of the callers work on the context's state side by side.
  const DoubleTensor a = sampleTensor({8, 12}, -12);
  const DoubleTensor b = tttest::nearOneTensor({8, 12});
  const auto compute = [&](int k) {
    CTileTensor c = encrypt(gridShape(), a);
    c.multiplyScalar(static_cast<double>(k + 1));
    c.multiply(encrypt(gridShape(), b));
    c.rotateAlongDim(1, k + 1);
    c.sumOverDim(0);
    return c;
  };
  const int callers = 3;
  std::vector<DoubleTensor> expected;
  for (int k = 0; k < callers; ++k) {
    ScopedThreads one(1);
    expected.push_back(tttest::decryptTensor(he(), compute(k)));
  }
  std::vector<DoubleTensor> got(callers, DoubleTensor());
  std::vector<std::string> errors(callers);
  std::vector<std::thread> threads;
  for (int k = 0; k < callers; ++k)
    threads.emplace_back([&, k] {
      ScopedThreads many(2);
      try {
        got[k] = tttest::decryptTensor(he(), compute(k));
      } catch (const std::exception& e) {
        errors[k] = e.what();
      }
    });
  for (std::thread& t : threads)
    t.join();
  for (int k = 0; k < callers; ++k) {
    EXPECT_EQ("", errors[k]) << "caller " << k;
    tttest::expectTensorNear(expected[k], got[k], tttest::algebraEps(GetParam()),
                             "caller " + std::to_string(k));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ParallelTileOpsTest,
                         ::testing::Values("mockup", "seal"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

} // namespace
} // namespace vantelis
