// Rotations of encrypted tile tensors along a dimension, checked against a
// cyclic roll of the plain tensor, on the mockup and on CKKS.
#include "hebase/Encoder.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/PTileTensor.h"
#include "tests/math/TileTensorTestUtils.h"

#include <climits>
#include <functional>

namespace vantelis {
namespace {

using tttest::expectTensorNear;
using tttest::flatOf;
using tttest::indexOf;
using tttest::sampleTensor;
using tttest::shapeOf;

/// Element k along dim of the result is element k + offset of the source,
/// cyclically.
DoubleTensor rollReference(const DoubleTensor& src, int dim, int offset)
{
  // For example, with size 4 and offset 1, result element 3 comes from source element 0, since (3
  // + 1) % 4 = 0. Reducing the offset before the addition keeps index plus offset from overflowing
  // for INT_MAX.
  const std::vector<int> sizes = src.getShape();
  DoubleTensor res(sizes);
  for (int i = 0; i < res.size(); ++i) {
    std::vector<int> index = indexOf(i, sizes);
    index[dim] = (index[dim] + MathUtils::mod(offset, sizes[dim])) % sizes[dim];
    res.at(i) = src.at(flatOf(index, sizes));
  }
  return res;
}

/// A layout and the dim rotated under it.
struct RotationCase
{
  std::string name;
  std::vector<TTDim> dims;
  std::vector<int> sizes;
  // The dim rotated. The other dims keep their indices.
  int dim;
};

/// Offsets of every kind for a dim of original size s and tile size t: none,
/// one either way, multiples of the tile size, and beyond the size.
std::vector<int> offsetsFor(int s, int t)
{
  // For s = 8 and t = 4 this gives 0, 1, -1, 2, 4, -4, 8, 8, -8, 9, 23, -11 and the three extreme
  // ints.
  return {0,     1,     -1,          2,          t,       -t,
          2 * t, s,     -s,          s + 1,      3 * s - 1, -(s + 3),
          INT_MAX, INT_MIN, INT_MIN + 1};
}

/// The offset a pseudo-rotation acts as: offsets that differ by a whole
/// cycle of the slots of the tiles, E * t_0 * ... * t_dim, act the same; the
/// representative nearest 0 is returned.
int reducedPseudoOffset(const TTShape& shape, int dim, int offset)
{
  // For {TTDim(3,4), TTDim(4,4)} and dim 0, the period is 1 × 4 = 4, and offset 3 gives r = 3 > 2,
  // so it is returned as -1. For dim 1 of {TTDim(4,4), TTDim(3,4)}, the period is 1 × 4 × 4 = 16.
  int period = shape.getDim(dim).getExternalSize();
  for (int i = 0; i <= dim; ++i)
    period *= shape.getDim(i).getTileSize();
  const int r = MathUtils::mod(offset, period);
  return r > period / 2 ? r - period : r;
}

// One mockup context is made when the suite starts, shared by every test in it, and released when
// the suite ends.
class CTileTensorRotationTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(16, 6); }
  static void TearDownTestSuite() { he.reset(); }

  static CTileTensor encrypt(const std::vector<TTDim>& dims,
                             const DoubleTensor& values)
  {
    return tttest::encryptTensor(*he, shapeOf(dims), values);
  }
  static DoubleTensor decrypt(const CTileTensor& c)
  {
    return tttest::decryptTensor(*he, c);
  }
};

// The static pointer needs this definition outside the class.
std::unique_ptr<MockupContext> CTileTensorRotationTest::he;

TEST_F(CTileTensorRotationTest, RotateAlongDimMatchesCyclicRollForEveryOffset)
{
  const std::vector<RotationCase> cases = {
      {"first basic dim, one tile", {TTDim(4, 4), TTDim(4, 4)}, {4, 4}, 0},
      {"first basic dim, two tiles", {TTDim(8, 4), TTDim(4, 4)}, {8, 4}, 0},
      {"first basic dim behind a tile-size-1 dim, two tiles",
       {TTDim(2, 1), TTDim(8, 4), TTDim(4, 4)}, {2, 8, 4}, 1},
      {"non-first basic dim, one tile", {TTDim(4, 4), TTDim(4, 4)}, {4, 4}, 1},
      {"non-first basic dim, two tiles",
       {TTDim(2, 2), TTDim(16, 8)}, {2, 16}, 1},
      {"non-first basic dim in the middle, three tiles",
       {TTDim(2, 2), TTDim(12, 4), TTDim(2, 2)}, {2, 12, 2}, 1},
      {"interleaved non-rotatable dim of external size 1",
       {TTDim(4, 4), TTDim(4, 4, 1, false, true)}, {4, 4}, 1},
      {"interleaved rotatable dim, two tiles",
       {TTDim(8, 4, 1, false, true), TTDim(4, 4)}, {8, 4}, 0},
      {"interleaved dim rotatable behind a fully duplicated dim",
       {TTDim(1, 2, 2), TTDim(16, 8, 1, false, true)}, {1, 16}, 1},
      {"non-first basic dim behind a dim with unused slots",
       {TTDim(3, 4), TTDim(4, 4)}, {3, 4}, 1},
      {"first basic dim, two tiles, before a dim with unused slots",
       {TTDim(8, 4), TTDim(3, 4)}, {8, 3}, 0},
      {"interleaved dim of external size 1 behind a dim with unused slots",
       {TTDim(3, 4), TTDim(4, 4, 1, false, true)}, {3, 4}, 1},
      {"dim of tile size 1", {TTDim(3, 1), TTDim(16, 16)}, {3, 16}, 0},
      {"last dim of tile size 1", {TTDim(16, 16), TTDim(5, 1)}, {16, 5}, 1},
  };
  // Each case is checked at every offset from offsetsFor. The tolerance is 0, because the mockup's
  // rotations are expected to be exact.
  for (const RotationCase& c : cases) {
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor source = encrypt(c.dims, values);
    // The offsets depend on the rotated dim's original size and tile size as packed in the source.
    const TTDim& d = source.getShape().getDim(c.dim);
    for (int offset : offsetsFor(d.getOriginalSize(), d.getTileSize())) {
      const std::string what = c.name + ", offset " + std::to_string(offset);
      SCOPED_TRACE(what);
      const CTileTensor rotated = source.getRotateAlongDim(c.dim, offset);
      EXPECT_EQ(source.getShape(), rotated.getShape());
      expectTensorNear(rollReference(values, c.dim, offset), decrypt(rotated),
                       0, what);
      EXPECT_LE(rotated.assertIntegrity(1e-12), 1e-12);
    }
    // getRotateAlongDim returns a new tensor, so the source must still decrypt to the original
    // values.
    expectTensorNear(values, decrypt(source), 0, c.name + ": source kept");
  }
}

// Dim 0 uses 3 of 4 slots, which is refused for a real move (see "unused slots" below). Offsets
// that are multiples of 3 must be accepted and use no level.
TEST_F(CTileTensorRotationTest, OffsetMultipleOfSizeTouchesNothing)
{
  // A dim with unused slots is refused only when something would move.
  const CTileTensor source =
      encrypt({TTDim(3, 4), TTDim(4, 4)}, sampleTensor({3, 4}));
  for (int offset : {0, 3, -3, 9}) {
    CTileTensor c = source;
    c.rotateAlongDim(0, offset);
    EXPECT_EQ(source.getChainIndex(), c.getChainIndex()) << offset;
    expectTensorNear(sampleTensor({3, 4}), decrypt(c), 0, "unchanged");
  }
}

TEST_F(CTileTensorRotationTest, MaskedRotationCostsOneLevelAndTileMovesNone)
{
  const CTileTensor source =
      encrypt({TTDim(8, 4), TTDim(4, 4)}, sampleTensor({8, 4}));
  const int top = source.getChainIndex();
  // Offset 4 equals the tile size, so whole tiles move and no mask is needed.
  EXPECT_EQ(top, source.getRotateAlongDim(0, 4).getChainIndex())
      << "a multiple of the tile size only moves tiles";
  // Offset 1 on either dim needs a masked combination, which uses one level.
  EXPECT_EQ(top - 1, source.getRotateAlongDim(0, 1).getChainIndex());
  EXPECT_EQ(top - 1, source.getRotateAlongDim(1, 1).getChainIndex());
}

TEST_F(CTileTensorRotationTest, RotationRefusals)
{
  struct Refusal
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes;
    int dim;
    bool pseudo;
    std::string message;
  };
  // "unused slots" and "unknown unused slots" share a layout. They differ only by the
  // setDimUnknown call below, which changes the expected message.
  const std::vector<Refusal> refusals = {
      {"unused slots", {TTDim(3, 4), TTDim(4, 4)}, {3, 4}, 0, false,
       "Can not rotate along a dimension with unused slots"},
      {"unknown unused slots", {TTDim(3, 4), TTDim(4, 4)}, {3, 4}, 0, false,
       "Operation rotateAlongDim is not applicable to a dimension with unknown "
       "values in unused slots"},
      {"fully duplicated", {TTDim(1, 4, 4), TTDim(4, 4)}, {1, 4}, 0, false,
       "Operation rotateAlongDim is not applicable to fully duplicated "
       "dimension"},
      {"fully duplicated, pseudo", {TTDim(1, 4, 4), TTDim(4, 4)}, {1, 4}, 0,
       true,
       "Operation pseudoRotateAlongDim is not applicable to fully duplicated "
       "dimension"},
      {"custom duplicated", {TTDim(4, 4), TTDim(1, 4, 2)}, {4, 1}, 1, false,
       "Operation rotateAlongDim is not applicable to custom duplicated "
       "dimension"},
      {"complex packed",
       {TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}, {4, 8}, 1, false,
       "Operation rotateAlongDim is not applicable to complex packed dimension"},
      {"complex packed, pseudo",
       {TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}, {4, 8}, 1, true,
       "Operation pseudoRotateAlongDim is not applicable to complex packed "
       "dimension"},
      {"interleaved, not rotatable, two tiles",
       {TTDim(2, 2), TTDim(8, 4, 1, false, true), TTDim(2, 2)}, {2, 8, 2}, 1,
       false,
       "Rotations along an interleaved dimension are only supported if the "
       "rotated dimension has an external size of 1 or if it is the first non "
       "trivial dimension"},
      {"pseudo on a basic dim of two tiles", {TTDim(8, 4), TTDim(4, 4)}, {8, 4},
       0, true,
       "pseudo-rotation failed: When the rotated dimension is not interleaved, "
       "it must have an external size of 1"},
      {"missing dim", {TTDim(4, 4), TTDim(4, 4)}, {4, 4}, 2, false,
       "Dimension 2 does not exist for this shape"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    CTileTensor c = encrypt(r.dims, sampleTensor(r.sizes));
    // The only case whose set-up differs is chosen by its name.
    if (r.name == "unknown unused slots")
      c.setDimUnknown(r.dim);
    const TTShape before = c.getShape();
    if (r.pseudo)
      EXPECT_THROW_MSG(c.pseudoRotateAlongDim(r.dim, 1), std::invalid_argument,
                       r.message);
    else
      EXPECT_THROW_MSG(c.rotateAlongDim(r.dim, 1), std::invalid_argument,
                       r.message);
    EXPECT_EQ(before, c.getShape());
    // A refusal leaves both the shape and the chain index as they were, so no level has been used.
    EXPECT_EQ(he->getTopChainIndex(), c.getChainIndex());
  }
}

TEST_F(CTileTensorRotationTest, DiagonalizedDimIsRefusedByBoth)
{
  TTShape shape = shapeOf({TTDim(4, 4), TTDim(4, 4)});
  shape.setDiagonalized(true);
  CTile tile(*he);
  Encoder(*he).encodeEncrypt(tile, 1.0);
  // The tensor is built directly from copies of one tile that encrypts 1.0, with the diagonalized
  // shape passed in.
  CTileTensor c = CTileTensor::internalCreateFromCTileVector(
      *he, shape, std::vector<CTile>(shape.getNumUsedTiles(), tile), shape);
  EXPECT_THROW_MSG(
      c.rotateAlongDim(0, 1), std::invalid_argument,
      "Operation rotateAlongDim is not applicable to diagonalized dimension");
  // The pseudo-rotation is tried on dim 1 and the plain rotation on dim 0, so both dims of the
  // diagonalized shape are refused.
  EXPECT_THROW_MSG(c.pseudoRotateAlongDim(1, 1), std::invalid_argument,
                   "Operation pseudoRotateAlongDim is not applicable to "
                   "diagonalized dimension");
}

TEST_F(CTileTensorRotationTest, UnpackedTensorIsRefused)
{
  // A tensor made from a shape alone has no tiles. Both operations throw runtime_error rather than
  // invalid_argument.
  CTileTensor c(*he, shapeOf({TTDim(4, 4), TTDim(4, 4)}));
  EXPECT_THROW_MSG(c.rotateAlongDim(0, 1), std::runtime_error,
                   "This tile tensor has not been packed");
  EXPECT_THROW_MSG(c.pseudoRotateAlongDim(0, 1), std::runtime_error,
                   "This tile tensor has not been packed");
}

TEST_F(CTileTensorRotationTest, PseudoRotationKeepsElementsThatStayInTheirBlock)
{
  // Every kind of dim is covered: basic or interleaved, rotatable or not, with unused slots, and a
  // full dim.
  const std::vector<RotationCase> cases = {
      {"rotatable basic dim with unused slots",
       {TTDim(3, 4), TTDim(4, 4)}, {3, 4}, 0},
      {"non-first basic dim with unused slots",
       {TTDim(4, 4), TTDim(3, 4)}, {4, 3}, 1},
      {"rotatable interleaved dim with unused slots",
       {TTDim(6, 4, 1, false, true), TTDim(4, 4)}, {6, 4}, 0},
      {"non-first interleaved dim with unused slots",
       {TTDim(2, 2), TTDim(6, 4, 1, false, true), TTDim(2, 2)}, {2, 6, 2}, 1},
      {"full dim", {TTDim(4, 4), TTDim(4, 4)}, {4, 4}, 1},
  };
  for (const RotationCase& c : cases) {
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor source = encrypt(c.dims, values);
    // Only source positions 0..s-1 are real elements. Positions pulled in from outside that range
    // are not checked.
    const int s = c.sizes[c.dim];
    for (int offset : {1, -1, 2, -2, INT_MIN + 1, INT_MAX - 2}) {
      const std::string what = c.name + ", offset " + std::to_string(offset);
      SCOPED_TRACE(what);
      const CTileTensor rotated = source.getPseudoRotateAlongDim(c.dim, offset);
      const TTDim& d = rotated.getShape().getDim(c.dim);
      // The rotated dim's unused slots become unknown exactly when the dim has unused slots.
      EXPECT_EQ(d.getNumUnusedSlots() > 0, d.getAreUnusedSlotsUnknown());
      // A pseudo-rotation uses no level on any of these layouts.
      EXPECT_EQ(source.getChainIndex(), rotated.getChainIndex());
      const DoubleTensor out = decrypt(rotated);
      const std::vector<int> sizes = values.getShape();
      int checked = 0;
      for (int i = 0; i < out.size(); ++i) {
        std::vector<int> index = indexOf(i, sizes);
        // Extreme offsets act as their remainder modulo the tile count of
        // the dim times the tile sizes up to it: one rotation of every slot.
        const int from = index[c.dim] + reducedPseudoOffset(source.getShape(),
                                                            c.dim, offset);
        if (from < 0 || from >= s)
          continue;
        index[c.dim] = from;
        ASSERT_EQ(values.at(flatOf(index, sizes)), out.at(i))
            << what << ": element " << i;
        ++checked;
      }
      // For INT_MAX - 2 on the "full dim" case the period is 16, and the remainder 13 acts as -3.
      // A large reduced offset can leave no element to check, so a check is required only for
      // small offsets.
      if (offset > -3 && offset < 3) {
        EXPECT_GT(checked, 0);
      }
      EXPECT_LE(rotated.assertIntegrity(1e-12), 1e-12);
    }
  }
}

TEST_F(CTileTensorRotationTest, PseudoRotationAcceptsUnknownUnusedSlots)
{
  const DoubleTensor values = sampleTensor({4, 3});
  CTileTensor c = encrypt({TTDim(4, 4), TTDim(3, 4)}, values);
  // Dim 1 uses 3 of 4 slots. It is marked unknown before the pseudo-rotation by 1, which moves
  // element k + 1 to k for k = 0 and 1.
  c.setDimUnknown(1);
  c.pseudoRotateAlongDim(1, 1);
  const DoubleTensor out = decrypt(c);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(values.at(r, k + 1), out.at(r, k)) << r << "," << k;
  EXPECT_TRUE(c.getShape().getDim(1).getAreUnusedSlotsUnknown());
}

TEST_F(CTileTensorRotationTest, RotateTilesAlongDimShiftsEveryBlock)
{
  const DoubleTensor values = sampleTensor({4, 4});
  CTileTensor c = encrypt({TTDim(4, 4), TTDim(4, 4)}, values);
  // With a single tile along dim 0, offset 1 gives the same result as the roll.
  c.rotateTilesAlongDim(0, 1);
  expectTensorNear(rollReference(values, 0, 1), decrypt(c), 0, "dim 0 by 1");
  // Offset 4, the tile size, has no effect after the first rotation, so the expected result is
  // still the roll by 1.
  c.rotateTilesAlongDim(0, 4);
  expectTensorNear(rollReference(values, 0, 1), decrypt(c), 0,
                   "a multiple of the tile size changes nothing");
}

/// Rotations on real CKKS encryption: the mask product and the tile
/// rotations carry the noise of the scheme.
class CTileTensorRotationSealTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;
  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    // One SEAL context serves the suite, made from the insecure configuration once, in the same
    // pattern as the mockup fixture.
    he->init(HeConfigRequirement::insecure(512, 2, 40, 10));
  }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<SealCkksContext> CTileTensorRotationSealTest::he;

TEST_F(CTileTensorRotationSealTest, RotateAlongDimMatchesCyclicRoll)
{
  // The tile sizes multiply to 512 in every case: 8×64, 4×128 or 3-row tile size 1×512.
  const std::vector<RotationCase> cases = {
      {"first basic dim, one tile", {TTDim(8, 8), TTDim(64, 64)}, {8, 64}, 0},
      {"first basic dim, two tiles", {TTDim(16, 8), TTDim(64, 64)}, {16, 64}, 0},
      {"non-first basic dim, one tile", {TTDim(8, 8), TTDim(64, 64)}, {8, 64}, 1},
      {"non-first basic dim, two tiles",
       {TTDim(4, 4), TTDim(256, 128)}, {4, 256}, 1},
      {"interleaved dim of external size 1",
       {TTDim(8, 8), TTDim(64, 64, 1, false, true)}, {8, 64}, 1},
      {"interleaved rotatable dim, two tiles",
       {TTDim(16, 8, 1, false, true), TTDim(64, 64)}, {16, 64}, 0},
      {"dim of tile size 1", {TTDim(3, 1), TTDim(512, 512)}, {3, 512}, 0},
  };
  for (const RotationCase& c : cases) {
    const DoubleTensor values = sampleTensor(c.sizes);
    const CTileTensor source = tttest::encryptTensor(*he, shapeOf(c.dims), values);
    const int s = c.sizes[c.dim];
    const int t = c.dims[c.dim].getTileSize();
    // The offsets are one either way, the tile size, and 3 past the size. CKKS noise is why the
    // comparison uses a tolerance of 1e-3 instead of 0.
    for (int offset : {1, -1, t, s + 3}) {
      const std::string what = c.name + ", offset " + std::to_string(offset);
      SCOPED_TRACE(what);
      const CTileTensor rotated = source.getRotateAlongDim(c.dim, offset);
      expectTensorNear(rollReference(values, c.dim, offset),
                       tttest::decryptTensor(*he, rotated), 1e-3, what);
      EXPECT_LE(rotated.assertIntegrity(1e-3), 1e-3);
    }
  }
}

TEST_F(CTileTensorRotationSealTest, PseudoRotationDeclaresUnusedSlotsUnknown)
{
  const DoubleTensor values = sampleTensor({8, 40});
  const CTileTensor source = tttest::encryptTensor(
      *he, shapeOf({TTDim(8, 8), TTDim(40, 64)}), values);
  // Dim 1 uses 40 of its 64 slots. After a shift by 3, the last 3 positions come from unused slots
  // and are not checked.
  const CTileTensor rotated = source.getPseudoRotateAlongDim(1, 3);
  EXPECT_TRUE(rotated.getShape().getDim(1).getAreUnusedSlotsUnknown());
  const DoubleTensor out = tttest::decryptTensor(*he, rotated);
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k + 3 < 40; ++k)
      ASSERT_NEAR(values.at(r, k + 3), out.at(r, k), 1e-3) << r << "," << k;
}

} // namespace
} // namespace vantelis
