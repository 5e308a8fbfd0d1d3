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
// Then the in-place operations of a tile (CTile) on the same context, each
// with what it checks before it starts (and nothing kept aside):
//
//   TileMultiply          a ciphertext product, relinearized and rescaled;
//   TileSquare            the same for a square;
//   TileMultiplyPlain     a product by a plaintext, rescaled;
//   TileMultiplyScalar    a product by a double, rescaled;
//   TileMultiplyInteger   a product by an integer that costs an encoding;
//   TileRelinearize       the relinearization of a raw product;
//   TileRescale           the rescale of a relinearized raw product;
//   TileSetChainIndex     one level down (scaled to stay on the table);
//   TileAdd, TileAddPlain, TileNegate, TileConjugate, TileRotate/k
//                         repeated on one tile (rotations by 1, by 3, which
//                         is composed of two, and by 5 on a context whose
//                         custom steps compose it of 1 and 4).
//
// Needs VANTELIS_RESOURCES_DIR pointing at resources/ when run from elsewhere
// than build/.

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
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

SealCkksContext& customRotationContext()
{
  static SealCkksContext* he = [] {
    auto* created = new SealCkksContext();
    HeConfigRequirement requirement(4096, 2, 40, 10);
    requirement.publicFunctions.setRotate(CUSTOM_ROTATIONS);
    requirement.publicFunctions.setRotationSteps({1, 4});
    created->init(requirement);
    return created;
  }();
  return *he;
}

CTile encryptedTile(const HeContext& he, int chainIndex)
{
  CTile c(he);
  Encoder(he).encodeEncrypt(c, vectorValues(), chainIndex);
  return c;
}

PTile encodedTile(int chainIndex)
{
  PTile p(context());
  Encoder(context()).encode(p, vectorValues(), chainIndex);
  return p;
}

// Times op on a fresh copy of `start` each run, the copy untimed.
template <typename Op>
void timeTileOnFreshCopies(benchmark::State& state, const CTile& start, Op op)
{
  for (auto _ : state) {
    state.PauseTiming();
    CTile c(start);
    state.ResumeTiming();
    op(c);
  }
}

void BM_TileMultiply(benchmark::State& state)
{
  const CTile other = encryptedTile(context(), 2);
  timeTileOnFreshCopies(state, encryptedTile(context(), 2),
                        [&](CTile& c) { c.multiply(other); });
}

void BM_TileSquare(benchmark::State& state)
{
  timeTileOnFreshCopies(state, encryptedTile(context(), 2),
                        [](CTile& c) { c.square(); });
}

void BM_TileMultiplyPlain(benchmark::State& state)
{
  const PTile plain = encodedTile(2);
  timeTileOnFreshCopies(state, encryptedTile(context(), 2),
                        [&](CTile& c) { c.multiplyPlain(plain); });
}

void BM_TileMultiplyScalar(benchmark::State& state)
{
  timeTileOnFreshCopies(state, encryptedTile(context(), 2),
                        [](CTile& c) { c.multiplyScalar(0.5); });
}

void BM_TileMultiplyInteger(benchmark::State& state)
{
  timeTileOnFreshCopies(state, encryptedTile(context(), 2),
                        [](CTile& c) { c.multiplyScalar(7); });
}

void BM_TileRelinearize(benchmark::State& state)
{
  CTile product = encryptedTile(context(), 2);
  product.multiplyRaw(encryptedTile(context(), 2));
  timeTileOnFreshCopies(state, product, [](CTile& c) { c.relinearize(); });
}

void BM_TileRescale(benchmark::State& state)
{
  CTile product = encryptedTile(context(), 2);
  product.multiplyRaw(encryptedTile(context(), 2));
  product.relinearize();
  timeTileOnFreshCopies(state, product, [](CTile& c) { c.rescale(); });
}

void BM_TileSetChainIndex(benchmark::State& state)
{
  timeTileOnFreshCopies(state, encryptedTile(context(), 2),
                        [](CTile& c) { c.setChainIndex(1); });
}

void BM_TileAdd(benchmark::State& state)
{
  CTile c = encryptedTile(context(), 2);
  const CTile other = encryptedTile(context(), 2);
  for (auto _ : state)
    c.add(other);
}

void BM_TileAddPlain(benchmark::State& state)
{
  CTile c = encryptedTile(context(), 2);
  const PTile plain = encodedTile(2);
  for (auto _ : state)
    c.addPlain(plain);
}

void BM_TileNegate(benchmark::State& state)
{
  CTile c = encryptedTile(context(), 2);
  for (auto _ : state)
    c.negate();
}

void BM_TileConjugate(benchmark::State& state)
{
  CTile c = encryptedTile(context(), 2);
  for (auto _ : state)
    c.conjugate();
}

void BM_TileRotate(benchmark::State& state)
{
  const int step = static_cast<int>(state.range(0));
  // 5 is no key of either context: the custom one composes it of 1 and 4.
  const HeContext& he = step == 5 ? static_cast<const HeContext&>(customRotationContext())
                                  : context();
  CTile c = encryptedTile(he, 2);
  for (auto _ : state)
    c.rotate(step);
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
BENCHMARK(BM_TileMultiply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileSquare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileMultiplyPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileMultiplyScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileMultiplyInteger)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileRelinearize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileRescale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileSetChainIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileAdd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileAddPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileNegate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileConjugate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileRotate)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
