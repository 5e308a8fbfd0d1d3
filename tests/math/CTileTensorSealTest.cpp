// Tile tensors over real CKKS encryption, with small insecure parameters.
#include "hebase/PTile.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Loaders.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/math/TileTensorTestUtils.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace {

using tttest::broadcastReference;
using tttest::expectTensorNear;
using tttest::sampleTensor;
using tttest::shapeOf;

// Tolerance for CKKS noise, used both for decrypted values and as the bound on assertIntegrity;
// the integer-factor test scales it by the factor's magnitude, so times 1000 allows an error of
// 1.0.
const double sealEps = 1e-3;

/// One context per suite: key generation is the slow part.
class CTileTensorSealTest : public ::testing::Test
{
protected:
  // Shared by all tests of the suite: built once in SetUpTestSuite and released in
  // TearDownTestSuite.
  static std::unique_ptr<SealCkksContext> he;
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    // Every tile shape in this suite spans 512 slots (16 x 32, 4 x 8 x 16, 2 x 256 or a single dim
    // of 512).
    he->init(HeConfigRequirement::insecure(512, 2, 40, 10));
  }
  static void TearDownTestSuite() { he.reset(); }

  static CTileTensor encrypt(const TTShape& shape, const DoubleTensor& values)
  {
    return tttest::encryptTensor(*he, shape, values);
  }

  static DoubleTensor decrypt(const CTileTensor& c)
  {
    return tttest::decryptTensor(*he, c);
  }
};

std::unique_ptr<SealCkksContext> CTileTensorSealTest::he;

TEST_F(CTileTensorSealTest, EncryptAndDecryptRoundTripEveryLayout)
{
  // Each entry gives a name, the tile dims and the logical sizes to sample. With 512-slot tiles,
  // 600 elements need two tiles and leave 1024 - 600 = 424 slots unused, which assertIntegrity
  // then checks.
  const std::vector<tttest::Layout> layouts = {
      {"1d two tiles with unused slots", {TTDim(600, 512)}, {600}},
      {"2d interleaved", {TTDim(20, 16, 1, false, true), TTDim(30, 32)}, {20, 30}},
      {"2d duplicated", {TTDim(1, 16, 16), TTDim(30, 32)}, {1, 30}},
      {"3d", {TTDim(3, 4), TTDim(10, 8), TTDim(9, 16)}, {3, 10, 9}},
      {"2d complex packed",
       {TTDim(5, 16), TTDim(40, 32, 1, false, false, true)},
       {5, 40}},
  };
  for (const tttest::Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const DoubleTensor values = sampleTensor(layout.sizes);
    const CTileTensor c = encrypt(shapeOf(layout.dims), values);
    expectTensorNear(values, decrypt(c), sealEps, layout.name);
    // assertIntegrity returns a measured error, so its value is bounded here by the same tolerance
    // as the decrypted values.
    EXPECT_LE(c.assertIntegrity(sealEps), sealEps);
  }
}

TEST_F(CTileTensorSealTest, ElementWiseOperationsAgreeWithPlainReference)
{
  const TTShape shape({16, 32});
  // The 1 x 30 row is duplicated along dim 0, so it has one tile that multiply must match against
  // both 16-row tiles of the 20 x 30 operands (ceil(20/16) = 2).
  const TTShape rowShape = shapeOf({TTDim(1, 16, 16), TTDim(30, 32)});
  const DoubleTensor a = sampleTensor({20, 30});
  const DoubleTensor b = sampleTensor({20, 30}, -2);
  const DoubleTensor row = sampleTensor({1, 30}, 0.5);

  CTileTensor sum = encrypt(shape, a);
  sum.add(encrypt(shape, b));
  expectTensorNear(broadcastReference(a, b, [](double x, double y) { return x + y; }),
                   decrypt(sum), sealEps, "add");

  CTileTensor product = encrypt(rowShape, row);
  product.multiply(encrypt(shape, a));
  expectTensorNear(broadcastReference(row, a, [](double x, double y) { return x * y; }),
                   decrypt(product), sealEps, "broadcast multiply");
  // A product of two ciphertexts consumes exactly one chain index, so the result sits one below
  // the top, where both fresh operands were encrypted.
  EXPECT_EQ(he->getTopChainIndex() - 1, product.getChainIndex());

  PTileTensor p(*he);
  TTEncoder(*he).encode(p, shape, b);
  CTileTensor difference = encrypt(shape, a);
  difference.subPlain(p);
  expectTensorNear(broadcastReference(a, b, [](double x, double y) { return x - y; }),
                   decrypt(difference), sealEps, "subPlain");
  EXPECT_LE(product.assertIntegrity(sealEps), sealEps);
}

TEST_F(CTileTensorSealTest, IntegerFactorsReachATileAtChainIndexZero)
{
  // An integer product takes no level: a tile at chain index 0 beside tiles
  // above it adds the small factors to itself and takes a larger one at
  // scale 1. The values stay small enough for the products to fit what
  // chain index 0 holds.
  const TTShape shape({16, 32});
  DoubleTensor a = sampleTensor({40, 30});
  // Dividing by 1024 means the largest factor, 1000, leaves each value at 1000/1024 of its sample.
  a.multiplyScalar(1.0 / 1024);
  for (long factor : {3L, -3L, -4L, 5L, 6L, 7L, -5L, 1000L}) {
    SCOPED_TRACE(factor);
    CTileTensor t = encrypt(shape, a);
    // 40 rows over 16-row tiles give ceil(40/16) = 3 tiles, so flat index 2 is the last; the Impl
    // accessor gives mutable access to lower only that tile to chain index 0.
    t.getTileByFlatIndexImpl(2).setChainIndex(0);
    t.multiplyScalar(factor);
    EXPECT_EQ(0, t.getTileByFlatIndex(2).getChainIndex());
    DoubleTensor expected = a;
    expected.multiplyScalar(static_cast<double>(factor));
    // Error grows with the factor, so the tolerance is scaled: factor -5 allows 5e-3, factor 1000
    // allows 1.
    expectTensorNear(expected, decrypt(t), sealEps * std::abs(factor),
                     "times " + std::to_string(factor));
  }
}

TEST_F(CTileTensorSealTest, PlainOperandsMeetEveryTileAsTheTileAloneWould)
{
  // Tiles at several chain indices meet plaintexts above, at and below
  // them, stored, on demand and broadcast: every tile of the result holds
  // the words that the tile operation on its pair alone gives, the
  // plaintext brought to the tile's chain index by the tile itself.
  const TTShape shape({16, 32});
  // 128 rows over 16-row tiles give 8 tiles in one column, so flat indices 2, 3, 5 and 7 used
  // below all exist.
  const DoubleTensor values = sampleTensor({128, 30});
  // Sums: tiles at 2, 1 and 0. Products need a level: tiles at 2 and 1.
  CTileTensor forSums = encrypt(shape, values);
  forSums.getTileByFlatIndexImpl(3).setChainIndex(1);
  forSums.getTileByFlatIndexImpl(7).setChainIndex(0);
  CTileTensor forProducts = encrypt(shape, values);
  forProducts.getTileByFlatIndexImpl(2).setChainIndex(1);
  forProducts.getTileByFlatIndexImpl(5).setChainIndex(1);

  const DoubleTensor other = sampleTensor({128, 30}, -400);
  PTileTensor onDemand(*he);
  // LAZY_ENCODING leaves the plaintext unpacked, so its tiles are built only when asked for, which
  // is the on-demand case below.
  TTEncoder(*he, LAZY_ENCODING).encode(onDemand, shape, other);
  struct Operand
  {
    std::string name;
    PTileTensor plain;
  };
  // The broadcast operand encodes one row into a shape duplicated along dim 0, which gives it a
  // single tile that every ciphertext tile meets.
  const std::vector<Operand> operands = {
      {"at the top", tttest::encodeTensor(*he, shape, other)},
      {"at chain index 1", tttest::encodeTensor(*he, shape, other, 1)},
      {"broadcast along dim 0",
       tttest::encodeTensor(*he, shape.getWithDuplicatedDims({0}),
                            sampleTensor({1, 30}, -10))},
      {"on demand", onDemand},
  };
  using TensorMethod = void (CTileTensor::*)(const PTileTensor&);
  using TileMethod = void (CTile::*)(const PTile&);
  struct Operation
  {
    std::string name;
    TensorMethod tensorMethod;
    TileMethod tileMethod;
    const CTileTensor& target;
  };
  const std::vector<Operation> operations = {
      {"addPlain", &CTileTensor::addPlain, &CTile::addPlain, forSums},
      {"subPlain", &CTileTensor::subPlain, &CTile::subPlain, forSums},
      {"addPlainRaw", &CTileTensor::addPlainRaw, &CTile::addPlainRaw, forSums},
      {"subPlainRaw", &CTileTensor::subPlainRaw, &CTile::subPlainRaw, forSums},
      {"multiplyPlain", &CTileTensor::multiplyPlain, &CTile::multiplyPlain,
       forProducts},
      {"multiplyPlainRaw", &CTileTensor::multiplyPlainRaw,
       &CTile::multiplyPlainRaw, forProducts},
  };
  for (const Operand& operand : operands) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(op.name + " of a plaintext " + operand.name);
      CTileTensor result = op.target;
      (result.*op.tensorMethod)(operand.plain);
      // A one-tile operand is the broadcast case; the others have all 8 tiles, so each result tile
      // pairs with the operand tile of the same flat index.
      const bool broadcast = operand.plain.getNumUsedTiles() == 1;
      for (int i = 0; i < result.getNumUsedTiles(); ++i) {
        const int b = broadcast ? 0 : i;
        // An unpacked plaintext has no stored tiles, so the tile is built with
        // getTileByFlatIndexLazy and owned by the unique_ptr; for packed operands it stays null
        // and the stored tile is read by reference.
        const std::unique_ptr<PTile> made(
            operand.plain.getIsPacked()
                ? nullptr
                : operand.plain.getTileByFlatIndexLazy(b, {}));
        const PTile& theirs =
            made ? *made : operand.plain.getTileByFlatIndex(b);
        CTile expected = op.target.getTileByFlatIndex(i);
        (expected.*op.tileMethod)(theirs);
        // Compared as saved bytes, not within a tolerance, so any difference in the words fails.
        EXPECT_TRUE(tttest::savedBytes(result.getTileByFlatIndex(i)) ==
                    tttest::savedBytes(expected))
            << "tile " << i;
      }
    }
  }
}

TEST_F(CTileTensorSealTest, SavedTensorLoadsBackEqual)
{
  const DoubleTensor a = sampleTensor({20, 30});
  const CTileTensor c = encrypt(TTShape({16, 32}), a);
  std::stringstream stream;
  c.save(stream);
  CTileTensor back(*he);
  back.load(stream);
  EXPECT_EQ(c.getShape(), back.getShape());
  EXPECT_EQ(c.getChainIndex(), back.getChainIndex());
  expectTensorNear(a, decrypt(back), sealEps, "loaded");
}


TEST_F(CTileTensorSealTest, DebugPrintHidesContentWithoutSecretKeyButListsTiles)
{
  std::stringstream saved;
  he->save(saved);
  // Saving the context and loading it back yields a context without the secret key, which the next
  // assertion relies on; encryption still works with what remains.
  std::shared_ptr<HeContext> keyless = loadHeContext(saved);
  ASSERT_FALSE(keyless->hasSecretKey());
  // A 3 x 5 tensor over 2 x 256 tiles takes ceil(3/2) = 2 tiles along dim 0, listed below as [0,
  // 0] and [1, 0].
  CTileTensor c = tttest::encryptTensor(*keyless, TTShape({2, 256}),
                                        sampleTensor({3, 5}));
  std::ostringstream regular;
  c.debugPrint("", VERBOSITY_REGULAR, regular);
  EXPECT_NE(regular.str().find("\nNO SECRET KEY - content hidden\n"),
            std::string::npos)
      << regular.str();
  // At regular verbosity the hidden-content notice replaces the tile listing entirely.
  EXPECT_EQ(regular.str().find("Tile Tensor Tiles:"), std::string::npos);

  std::ostringstream detailed;
  c.debugPrint("", VERBOSITY_DETAILED, detailed);
  const std::string text = detailed.str();
  // At detailed verbosity the notice is followed directly by the tile listing; the later searches
  // start from its position, so they match only inside it.
  const size_t tiles = text.find("NO SECRET KEY - content hidden\n\nTile Tensor "
                                 "Tiles:\n[0, 0]\n");
  ASSERT_NE(tiles, std::string::npos) << text;
  EXPECT_NE(text.find("Tile index 0", tiles), std::string::npos) << text;
  EXPECT_NE(text.find("\n[1, 0]\n", tiles), std::string::npos) << text;
  EXPECT_NE(text.find("Tile index 1", tiles), std::string::npos) << text;
}

} // namespace
} // namespace vantelis
