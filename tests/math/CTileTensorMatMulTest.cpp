// Multiply-and-sum, matrix products and the diagonal matrix-vector product
// of encrypted tile tensors, on the mockup and on CKKS, against plain
// references.
#include "hebase/seal/SealCkksCiphertext.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/impl/TTDiagUtils.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

#include <algorithm>
#include <utility>

namespace vantelis {
namespace {

using tttest::expectDecrypts;
using tttest::Layout;
using tttest::sampleTensor;
using tttest::shapeOf;

// Each TEST_P runs once per backend named in the instantiation at the end of this file. The two
// helpers bind the fixture's context, so a test only supplies a shape and values.
class CTileTensorMatMulTest : public tttest::AlgebraBackendTest
{
protected:
  CTileTensor encrypt(const TTShape& shape, const DoubleTensor& values) const
  {
    return tttest::encryptTensor(he(), shape, values);
  }
  PTileTensor encode(const TTShape& shape, const DoubleTensor& values) const
  {
    return tttest::encodeTensor(he(), shape, values);
  }
};

/// A product of a by b summed over sumDim, each operand with its layout.
struct MatMulCase
{
  std::string name;
  Layout a;
  Layout b;
  int sumDim;
};

// In every case both operands have the same size on the sum dim, and each other dim has size 1 in
// one of the operands, so that operand is broadcast. In the second case, 5 over tile size 2 and 6
// over tile size 4 each need more than one tile. The third case makes the sum dim interleaved. The
// fourth sums over dim 0.
std::vector<MatMulCase> matMulCases()
{
  return {
      {"one tile (2,4,1) x (1,4,2) over dim 1",
       {"a", {TTDim(2, 2), TTDim(4, 4), TTDim(1, 2, 2)}, {2, 4, 1}},
       {"b", {TTDim(1, 2, 2), TTDim(4, 4), TTDim(2, 2)}, {1, 4, 2}},
       1},
      {"several tiles with broadcasting (5,6,1) x (1,6,3)",
       {"a", {TTDim(5, 2), TTDim(6, 4), TTDim(1, 2, 2)}, {5, 6, 1}},
       {"b", {TTDim(1, 2, 2), TTDim(6, 4), TTDim(3, 2)}, {1, 6, 3}},
       1},
      {"interleaved sum dim (3,10,1) x (1,10,2)",
       {"a",
        {TTDim(3, 2), TTDim(10, 4, 1, false, true), TTDim(1, 2, 2)},
        {3, 10, 1}},
       {"b",
        {TTDim(1, 2, 2), TTDim(10, 4, 1, false, true), TTDim(2, 2)},
        {1, 10, 2}},
       1},
      {"sum over the first dim (4,2,1) x (4,1,3)",
       {"a", {TTDim(4, 4), TTDim(2, 2), TTDim(1, 2, 2)}, {4, 2, 1}},
       {"b", {TTDim(4, 4), TTDim(1, 2, 2), TTDim(3, 2)}, {4, 1, 3}},
       0},
  };
}

/// b with zeros in whole tiles: dim 1 positions 4 and up (a tile of its own
/// when dim 1 spans 2 tiles) and the last element of dim 2 (a tile of its
/// own when dim 2 spans 2 tiles), so that zero tiles can be skipped.
DoubleTensor withZeroTiles(DoubleTensor b)
{
  // b is taken by value, so the caller's tensor is not changed. For the first case nothing is
  // zeroed, because dim 1 has size 4 and dim 2 has size 2. For the second case, b has sizes
  // (1,6,3): j = 4 and 5 fill the second tile of dim 1 (tile size 4), and k = 2 fills the second
  // tile of dim 2 (tile size 2).
  const std::vector<int> s = b.getShape();
  for (int i = 0; i < s[0]; ++i)
    for (int j = 0; j < s[1]; ++j)
      for (int k = 0; k < s[2]; ++k)
        if (j >= 4 || (s[2] == 3 && k == 2))
          b.at(i, j, k) = 0;
  return b;
}

// Both operands are encrypted. The product must collapse the sum dim to size 1 and use exactly one
// level, one below the top chain index.
TEST_P(CTileTensorMatMulTest, MatrixProductOfEncryptedOperands)
{
  for (const MatMulCase& c : matMulCases()) {
    SCOPED_TRACE(c.name);
    const DoubleTensor a = sampleTensor(c.a.sizes);
    const DoubleTensor b = sampleTensor(c.b.sizes, 0.5);
    const CTileTensor ca = encrypt(shapeOf(c.a.dims), a);
    const CTileTensor cb = encrypt(shapeOf(c.b.dims), b);
    const CTileTensor product = ca.getMatrixMultiplication(cb, c.sumDim);
    expectDecrypts(he(), product, tttest::multiplyAndSumReference(a, b, c.sumDim),
                   eps(), c.name);
    EXPECT_EQ(1, product.getShape().getDim(c.sumDim).getOriginalSize());
    EXPECT_EQ(he().getTopChainIndex() - 1, product.getChainIndex());

    // The same through multiplyAndSum: its result lands in this tensor.
    CTileTensor left = ca;
    left.multiplyAndSum(cb, c.sumDim);
    expectDecrypts(he(), left, tttest::multiplyAndSumReference(a, b, c.sumDim),
                   eps(), c.name + ", multiplyAndSum");
  }
}

// This runs 4 cases × pruning on/off × zero tiles on/off, which is 16 runs. Each run also repeats
// the product with a lazily encoded plaintext.
TEST_P(CTileTensorMatMulTest, MatrixProductWithPlaintextWithAndWithoutPruning)
{
  for (const MatMulCase& c : matMulCases()) {
    for (bool prune : {false, true}) {
      for (bool zeros : {false, true}) {
        const std::string what = c.name + (prune ? ", pruned" : "") +
                                 (zeros ? ", zero tiles" : "");
        SCOPED_TRACE(what);
        // The flag holds only for this iteration. The next pass through the loop sets it again.
        const tttest::ScopedFlag flag("pruneZeroPTiles", prune);
        const DoubleTensor a = sampleTensor(c.a.sizes);
        DoubleTensor b = sampleTensor(c.b.sizes, 0.5);
        // Without pruning, the zero tiles are multiplied like any other tile, so that run shows
        // the zeros alone do not change the result.
        if (zeros)
          b = withZeroTiles(b);
        const CTileTensor ca = encrypt(shapeOf(c.a.dims), a);
        const PTileTensor pb = encode(shapeOf(c.b.dims), b);
        const CTileTensor product = ca.getMatrixMultiplication(pb, c.sumDim);
        expectDecrypts(he(), product,
                       tttest::multiplyAndSumReference(a, b, c.sumDim), eps(),
                       what);
        // Tiles made on demand, one at a time, give the same product.
        PTileTensor lazy(he());
        // The same values and shape are given to a separate lazy tensor, so both products use the
        // same b.
        TTEncoder(he(), LAZY_ENCODING).encode(lazy, shapeOf(c.b.dims), b);
        expectDecrypts(he(), ca.getMatrixMultiplication(lazy, c.sumDim),
                       tttest::multiplyAndSumReference(a, b, c.sumDim), eps(),
                       what + ", lazily encoded");
      }
    }
  }
}

/// Whether every word of polynomial poly of a CKKS tile is zero.
bool polynomialIsZero(const CTile& tile, std::size_t poly)
{
  // The reference dynamic_cast throws std::bad_cast when the tile does not hold a SEAL ciphertext.
  // That is why the caller uses it only on the seal backend.
  const seal::Ciphertext& c =
      dynamic_cast<const SealCkksCiphertext&>(tile.getImpl()).getCiphertext();
  // One polynomial has poly_modulus_degree coefficients for each prime of the coefficient modulus.
  // data(poly) points to the first of these words.
  const std::size_t words = c.poly_modulus_degree() * c.coeff_modulus_size();
  const auto* data = c.data(poly);
  return std::all_of(data, data + words, [](auto w) { return w == 0; });
}

TEST_P(CTileTensorMatMulTest, PrunedProductIsAFreshEncryptionOfZero)
{
  // Output tiles whose plaintext factors are all zero are skipped; they must
  // still look like any other ciphertext and fit the tiles next to them.
  const MatMulCase c = matMulCases()[1];
  const DoubleTensor a = sampleTensor(c.a.sizes);
  const CTileTensor ca = encrypt(shapeOf(c.a.dims), a);
  const std::vector<std::pair<std::string, DoubleTensor>> factors = {
      {"all zero", DoubleTensor(c.b.sizes)},
      {"zero tiles", withZeroTiles(sampleTensor(c.b.sizes, 0.5))}};
  for (const auto& [what, b] : factors) {
    SCOPED_TRACE(what);
    const PTileTensor pb = encode(shapeOf(c.b.dims), b);
    CTileTensor unpruned = ca;
    CTileTensor pruned = ca;
    {
      const tttest::ScopedFlag flag("pruneZeroPTiles", false);
      unpruned.multiplyPlainAndSum(pb, c.sumDim);
    }
    {
      const tttest::ScopedFlag flag("pruneZeroPTiles", true);
      pruned.multiplyPlainAndSum(pb, c.sumDim);
    }
    expectDecrypts(he(), pruned,
                   tttest::multiplyAndSumReference(a, b, c.sumDim), eps(),
                   what);
    // Pruning must not drop tiles. A skipped tile is still stored in the same flat position.
    ASSERT_EQ(unpruned.getNumUsedTiles(), pruned.getNumUsedTiles());
    for (int i = 0; i < pruned.getNumUsedTiles(); ++i) {
      const CTile& tile = pruned.getTileByFlatIndex(i);
      EXPECT_EQ(unpruned.getTileByFlatIndex(i).getChainIndex(),
                tile.getChainIndex())
          << "tile " << i;
      EXPECT_EQ(unpruned.getTileByFlatIndex(i).getScale(), tile.getScale())
          << "tile " << i;
      // The mockup's tiles are not SEAL ciphertexts, and the cast in polynomialIsZero would throw
      // on them.
      if (GetParam() == "seal") {
        // Only polynomials 0 and 1 are inspected. An all-zero polynomial would give away a skipped
        // tile.
        for (std::size_t poly = 0; poly < 2; ++poly)
          EXPECT_FALSE(polynomialIsZero(tile, poly))
              << "tile " << i << ", polynomial " << poly;
      }
    }
    // The pruned tiles add to the unpruned ones as any product does.
    pruned.add(unpruned);
    DoubleTensor twice = tttest::multiplyAndSumReference(a, b, c.sumDim);
    twice.multiplyScalar(2);
    expectDecrypts(he(), pruned, twice, eps(), what + ", added");
  }
}

// multiplyAndSumTo writes its result into the argument rather than into this tensor. target is the
// left operand here, so the reference is taken with b first.
TEST_P(CTileTensorMatMulTest, MultiplyAndSumToLeavesThisTensorUnchanged)
{
  const MatMulCase c = matMulCases()[1];
  const DoubleTensor a = sampleTensor(c.a.sizes);
  const DoubleTensor b = sampleTensor(c.b.sizes, 0.5);
  const CTileTensor ca = encrypt(shapeOf(c.a.dims), a);
  CTileTensor target = encrypt(shapeOf(c.b.dims), b);
  ca.multiplyAndSumTo(target, c.sumDim);
  expectDecrypts(he(), target, tttest::multiplyAndSumReference(b, a, c.sumDim),
                 eps(), "target");
  expectDecrypts(he(), ca, a, eps(), "this tensor");

  CTileTensor plainTarget = ca;
  // The plaintext version takes its sum dims as a list. The ciphertext it writes into is the left
  // operand, so a comes first in the reference.
  encode(shapeOf(c.b.dims), b).multiplyAndSumTo(plainTarget, {c.sumDim});
  expectDecrypts(he(), plainTarget,
                 tttest::multiplyAndSumReference(a, b, c.sumDim), eps(),
                 "plaintext multiplyAndSumTo");
}

// Case 2 gives a (5,6,1) times b (1,6,3), which is (5,1,3) after summing dim 1. Summing dim 2 then
// gives (5,1,1).
TEST_P(CTileTensorMatMulTest, MultiplyAndSumOverTwoDims)
{
  const MatMulCase c = matMulCases()[1];
  const DoubleTensor a = sampleTensor(c.a.sizes);
  const DoubleTensor b = sampleTensor(c.b.sizes, 0.5);
  CTileTensor ca = encrypt(shapeOf(c.a.dims), a);
  ca.multiplyAndSum(encrypt(shapeOf(c.b.dims), b), {2, 1});
  DoubleTensor expected = tttest::multiplyAndSumReference(a, b, 1);
  expected.sumOverDim(2);
  expectDecrypts(he(), ca, expected, eps(), "dims 1 and 2");
}

/// The diagonal layout: a matrix of 20 rows (two row blocks of 16) and 6
/// columns, with a batch dim of size 1 broadcast against a vector batch of 2.
struct DiagCase
{
  // The tile size of the matrix's column dim. The row dim gets 16 / t1, so every matrix tile holds
  // 16 slots.
  int t1;
  // The value given to the "useGpuOptimizedDiagonalizedMatVecMul" flag for this case.
  bool optimized;
};

TEST_P(CTileTensorMatMulTest, DiagonalMatrixVectorProductInBothSchedules)
{
  const int rows = 20;
  const int cols = 6;
  // ((i * 7) % 11) lies in 0..10, so x lies in [-0.3, 0.7]. For example, i = 1 gives 0.7 - 0.3 =
  // 0.4.
  DoubleTensor x({rows, 2});
  for (int i = 0; i < x.size(); ++i)
    x.at(i) = 0.1 * ((i * 7) % 11) - 0.3;
  // ((i * 5) % 13) lies in 0..12, so m lies in [-0.2, 0.4].
  DoubleTensor m({rows, cols, 1});
  for (int i = 0; i < m.size(); ++i)
    m.at(i) = 0.05 * ((i * 5) % 13) - 0.2;
  // y[0, c, b] = sum over r of x[r, b] * m[r, c, 0].
  DoubleTensor expected({1, cols, 2});
  for (int c = 0; c < cols; ++c)
    for (int b = 0; b < 2; ++b) {
      double sum = 0;
      for (int r = 0; r < rows; ++r)
        sum += x.at(r, b) * m.at(r, c, 0);
      expected.at(0, c, b) = sum;
    }

  // 20 rows over tile size 16 need 2 tiles. The vector batch of 2 has tile size 1.
  TTShape vectorShape = shapeOf({TTDim(rows, 16), TTDim(2, 1)});
  for (const DiagCase& d : std::vector<DiagCase>{{1, false},
                                                 {2, false},
                                                 {4, false},
                                                 {8, false},
                                                 {1, true},
                                                 {2, true},
                                                 {4, true},
                                                 {8, true}}) {
    const std::string what = "T1=" + std::to_string(d.t1) +
                             (d.optimized ? ", optimized schedule" : "");
    SCOPED_TRACE(what);
    const tttest::ScopedFlag flag("useGpuOptimizedDiagonalizedMatVecMul",
                                  d.optimized);
    // For t1 = 8 the row tile size is 2, so the 20 rows span 10 tiles.
    TTShape matrixShape =
        shapeOf({TTDim(rows, 16 / d.t1), TTDim(cols, d.t1), TTDim(1, 1)});
    matrixShape.setDiagonalized(true);
    const CTileTensor cx = encrypt(vectorShape, x);
    PTileTensor lazy(he());
    TTEncoder(he(), LAZY_ENCODING).encode(lazy, matrixShape, m);
    // The same product is taken with the matrix in each of three forms: freshly encoded,
    // encrypted, and lazily encoded.
    for (const std::string kind0 : {"plaintext", "encrypted", "lazy"}) {
      CTileTensor y(he());
      if (kind0 == "plaintext")
        y = cx.getMatrixMultiplication(encode(matrixShape, m), 0);
      else if (kind0 == "encrypted")
        y = cx.getMatrixMultiplication(encrypt(matrixShape, m), 0);
      else
        y = cx.getMatrixMultiplication(lazy, 0);
      const std::string kind = what + ", " + kind0;
      expectDecrypts(he(), y, expected, eps(), kind);
      // Every t1 listed is at most 8, so 16 / t1 is at least 2, and each case here expects dim 0
      // of the result to be fully duplicated.
      EXPECT_EQ(16 / d.t1 > 1, y.getShape().getDim(0).isFullyDuplicated())
          << kind;
      // The product uses one level, whichever form the matrix operand takes.
      EXPECT_EQ(he().getTopChainIndex() - 1, y.getChainIndex()) << kind;
    }
  }
}

TEST_P(CTileTensorMatMulTest, DiagonalProductWithTheFirstDimComplexPackedInBoth)
{
  // Rows s and s + 16 share a slot, as real and imaginary part, in both.
  const int rows = 32;
  const int cols = 4;
  DoubleTensor x({rows});
  for (int i = 0; i < rows; ++i)
    x.at(i) = 0.02 * (i + 1) - 0.3;
  DoubleTensor m({rows, cols});
  for (int i = 0; i < m.size(); ++i)
    m.at(i) = 0.05 * ((i * 5) % 13) - 0.2;
  DoubleTensor expected({1, cols});
  for (int c = 0; c < cols; ++c) {
    double sum = 0;
    for (int r = 0; r < rows; ++r)
      sum += x.at(r) * m.at(r, c);
    expected.at(0, c) = sum;
  }
  // The sixth TTDim argument marks the complex-packed dim, the same argument the rotation tests
  // use for complex packing. In the matrix it is the row dim with tile size 1, beside 16 columns
  // per tile.
  TTShape matrixShape = shapeOf(
      {TTDim(rows, 1, 1, false, false, true), TTDim(cols, 16)});
  matrixShape.setDiagonalized(true);
  const CTileTensor cx =
      encrypt(shapeOf({TTDim(rows, 16, 1, false, false, true)}), x);
  for (bool optimized : {false, true}) {
    SCOPED_TRACE(optimized ? "optimized schedule" : "standard schedule");
    const tttest::ScopedFlag flag("useGpuOptimizedDiagonalizedMatVecMul",
                                  optimized);
    const CTileTensor y = cx.getMatrixMultiplication(encode(matrixShape, m), 0);
    // The contracted dim 0 of the result has lost its complex packing, under both schedules.
    EXPECT_FALSE(y.getShape().getDim(0).getIsComplexPacked());
    expectDecrypts(he(), y, expected, eps(), "complex packed");
  }
}

// Every TEST_P in this file runs once with "mockup" and once with "seal". backendName turns the
// parameter into the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, CTileTensorMatMulTest, ::testing::Values("mockup", "seal"),
                         tttest::backendName);

} // namespace
} // namespace vantelis
