// Layout changes of encrypted tile tensors under SEAL CKKS, checked against
// the same operations on plain tensors.
#include "hebase/seal/SealCkksContext.h"
#include "math/TTPermutator.h"
#include "math/TTRemapOps.h"
#include "math/TensorDimensionMapping.h"
#include "tests/math/TileTensorTestUtils.h"

#include <memory>

namespace vantelis {
namespace {

using tttest::expectTensorNear;
using tttest::sampleTensor;
using tttest::shapeOf;

// Tolerance for both the integrity value of each result and the comparison of decrypted values
// with the plain reference.
const double remapEps = 1e-3;

class TTRemapOpsSealTest : public ::testing::Test
{
protected:
  // One context is created per suite and shared by every test; encrypt and open dereference it, so
  // they work only between SetUpTestSuite and TearDownTestSuite.
  static std::unique_ptr<SealCkksContext> he;
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(512, 3, 40, 10));
  }
  static void TearDownTestSuite() { he.reset(); }

  static CTileTensor encrypt(const std::vector<TTDim>& dims, const DoubleTensor& v)
  {
    return tttest::encryptTensor(*he, shapeOf(dims), v);
  }

  static DoubleTensor open(const CTileTensor& c)
  {
    // The result's integrity value must stay within remapEps before its contents are decrypted and
    // compared.
    EXPECT_LE(c.assertIntegrity(remapEps), remapEps);
    return tttest::decryptTensor(*he, c);
  }
};

std::unique_ptr<SealCkksContext> TTRemapOpsSealTest::he;

TEST_F(TTRemapOpsSealTest, SliceReorderReshapeAndFlatten)
{
  const DoubleTensor values = sampleTensor({12, 5});
  const CTileTensor src = encrypt({TTDim(12, 16), TTDim(5, 32)}, values);

  // The encrypted slice is checked against the same getMultiDimSlice call on the plain values.
  expectTensorNear(values.getMultiDimSlice({3}, {10}, {0}),
                   open(TTRemapOps::getSlice(src, {3}, {10}, {0})), remapEps, "slice");

  DoubleTensor reordered = values;
  reordered.reorderDims({1, 0});
  expectTensorNear(reordered, open(TTRemapOps::getReorderDims(src, {1, 0})), remapEps,
                   "reorder");

  // The trivial 2-dimension mapping is passed as both mappings to reshape and flatten, so their
  // results can be compared with the plain reshape and flatten.
  const TensorDimensionMapping trivial = TensorDimensionMapping::createTrivial(2);
  DoubleTensor reshaped = values;
  reshaped.reshape({6, 10}, false, false);
  expectTensorNear(reshaped,
                   open(TTRemapOps::getReshape(src, {6, 10}, trivial, trivial, false)),
                   remapEps, "reshape");

  DoubleTensor flat = values;
  flat.flatten(0, false);
  expectTensorNear(flat, open(TTRemapOps::getFlatten(src, 0, trivial, trivial, false)),
                   remapEps, "flatten");
}

TEST_F(TTRemapOpsSealTest, ConcatenationAndComplexRoundTrips)
{
  const DoubleTensor a = sampleTensor({5, 8});
  const DoubleTensor b = sampleTensor({7, 8}, 10);
  const CTileTensor res = TTRemapOps::getConcatenate(
      encrypt({TTDim(5, 4), TTDim(8, 128)}, a), encrypt({TTDim(7, 4), TTDim(8, 128)}, b), 0);
  // Concatenating along dimension 0 stacks the 5 rows of a over the 7 rows of b, so the reference
  // is a 12x8 tensor with a written at row 0 and b at row 5.
  DoubleTensor expected({12, 8});
  expected.putSlice(0, 0, a);
  expected.putSlice(0, 5, b);
  expectTensorNear(expected, open(res), remapEps, "concatenate");

  // The 12-row reference is encrypted again, compressed along dimension 0 by complex packing and
  // then uncompressed in place; the round trip must give back the same values.
  CTileTensor packed = encrypt({TTDim(12, 4), TTDim(8, 128)}, expected);
  TTRemapOps::compressDimensionByComplexPacking(packed, 0, false);
  TTRemapOps::uncompressComplexPackedDimension(packed, 0, true);
  expectTensorNear(expected, open(packed), remapEps, "complex packing of a dim");

  const DoubleTensor x = sampleTensor({1, 8});
  const DoubleTensor y = sampleTensor({1, 8}, 3);
  CTileTensor c1 = encrypt({TTDim(1, 4), TTDim(8, 128)}, x);
  // After this call c1 carries both x and y; deconcatenate splits them again, leaving x in c1 and
  // moving y into c2.
  TTRemapOps::concatenateUsingComplexPacking(c1, encrypt({TTDim(1, 4), TTDim(8, 128)}, y), 0);
  // c2 starts empty, tied to the shared context, for deconcatenate to fill.
  CTileTensor c2(*he);
  TTRemapOps::deconcatenateUsingComplexPacking(c1, c2, 0, true);
  expectTensorNear(x, open(c1), remapEps, "real part");
  expectTensorNear(y, open(c2), remapEps, "imaginary part");
}

TEST_F(TTRemapOpsSealTest, CompressionRoundTrip)
{
  const DoubleTensor values = sampleTensor({40, 3});
  const CTileTensor src = encrypt({TTDim(40, 16), TTDim(3, 32)}, values);
  const CTileTensor compressed = TTRemapOps::getCompress(src);
  // Compressing the 40x3 tensor must leave it in fewer used tiles than the source.
  EXPECT_LT(compressed.getNumUsedTiles(), src.getNumUsedTiles());
  expectTensorNear(values, open(TTRemapOps::getUncompress(compressed, src.getShape())),
                   remapEps, "compression");
}

TEST_F(TTRemapOpsSealTest, PermutatorFactorOneKeepsTheLevelAndFactorTwoSpendsOne)
{
  const DoubleTensor values = sampleTensor({512});
  const CTileTensor src = encrypt({TTDim(512, 512)}, values);
  // Each of the 512 slots maps to itself, so the permutation can only scale the values by factor.
  PermutationList identity;
  for (int s = 0; s < 512; ++s)
    identity.push_back({FlatIndexDetails(0, s), FlatIndexDetails(0, s)});
  for (double factor : {1.0, 2.0}) {
    TTPermutator permutator(src, identity, src.getShape(), factor);
    CTileTensor res(*he);
    permutator.getPermutation(res);
    // Factor 1 must keep the chain index, while factor 2 must lower it by one.
    EXPECT_EQ(src.getChainIndex() - (factor == 1.0 ? 0 : 1), res.getChainIndex());
    DoubleTensor expected = values;
    // The expected values are the inputs times factor, matching that scaling.
    for (int i = 0; i < expected.size(); ++i)
      expected.at(i) *= factor;
    expectTensorNear(expected, open(res), remapEps, "identity move");
  }
}

} // namespace
} // namespace vantelis
