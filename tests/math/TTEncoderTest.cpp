/*
 * Tests the encoder that places a DoubleTensor's values into the slots of tile-tensor tiles.
 * completeShape fills in and checks the shape's original sizes against the values. The static
 * extractTileValues and insertTileValues calls move values per tile without a context, while
 * encodeTiles and decodeTiles go through a mockup HE context. Expected slot contents come from
 * tttest::referenceSlotValue, given the complex-packing chunk from referenceChunk. Complex-packed
 * shapes pass through complexPackingPreprocessing before extraction and through unpack after
 * insertion.
 */
#include "math/TTEncoder.h"

#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/InternalFlags.h"
#include "hebase/PTile.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTComplexPackUtils.h"
#include "math/impl/TTTileMappingRepository.h"
#include "tests/math/TTShapeTestUtils.h"

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::referenceSlotValue;
using tttest::text;
using tttest::thrownMessage;

namespace {

// Every shape in these tests has 16 slots per tile (16, 4 * 4, 2 * 8, 2 * 2 * 4, 1 * 4 * 4), to
// match the context.
const int numSlots = 16;

/// Values that tell their position apart: element i holds 100 + 3i.
DoubleTensor distinct(const std::vector<int>& sizes)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 100 + 3 * i;
  return t;
}

// The shape is built by a factory, so each call yields a new shape. The sizes are those of the
// values, and the completed shape's original sizes must come out equal to them.
struct PackCase
{
  std::string name;
  std::function<TTShape()> shape;
  std::vector<int> sizes;
};

TTShape tiles(std::initializer_list<int> t) { return TTShape(t); }

// Covers the layouts one by one and in combination. Duplicated dims get size 1, since only such
// dims can be duplicated. Diagonalized cases set original sizes before setDiagonalized. "2D
// interleaved" rounds ceil(10/4) = 3 column tiles up to 4 with divisor 4.
std::vector<PackCase> packCases()
{
  return {
      {"1D unused slots", [] { return tiles({16}); }, {5}},
      {"1D several tiles", [] { return tiles({16}); }, {40}},
      {"1D interleaved",
       [] {
         TTShape s({16});
         s.getDim(0).setInterleaved(true, 1);
         return s;
       },
       {40}},
      {"1D duplicated",
       [] {
         TTShape s({16});
         s.getDim(0).duplicate();
         return s;
       },
       {1}},
      {"1D complex", 
       [] {
         TTShape s({16});
         s.getDim(0).setIsComplexPacked(true);
         return s;
       },
       {10}},
      {"1D complex partial block",
       [] {
         TTShape s({16});
         s.getDim(0).setIsComplexPacked(true);
         return s;
       },
       {50}},
      {"2D unused slots", [] { return tiles({4, 4}); }, {3, 6}},
      {"2D interleaved",
       [] {
         TTShape s({4, 4});
         s.getDim(1).setInterleaved(true, 4);
         return s;
       },
       {3, 10}},
      {"2D duplicated",
       [] {
         TTShape s({2, 8});
         s.getDim(0).duplicate();
         return s;
       },
       {1, 5}},
      {"2D partly duplicated",
       [] {
         TTShape s({4, 4});
         s.getDim(1).duplicate(3);
         return s;
       },
       {6, 1}},
      {"2D complex",
       [] {
         TTShape s({4, 4});
         s.getDim(1).setIsComplexPacked(true);
         return s;
       },
       {5, 12}},
      {"2D complex first dim",
       [] {
         TTShape s({2, 8});
         s.getDim(0).setIsComplexPacked(true);
         return s;
       },
       {6, 3}},
      {"2D diagonalized",
       [] {
         TTShape s({4, 4});
         s.setOriginalSizes({6, 5}, false);
         s.setDiagonalized(true);
         return s;
       },
       {6, 5}},
      {"3D duplicated and interleaved",
       [] {
         TTShape s({2, 2, 4});
         s.getDim(0).setInterleaved(true, 1);
         s.getDim(1).duplicate();
         return s;
       },
       {3, 1, 5}},
      {"3D complex",
       [] {
         TTShape s({2, 2, 4});
         s.getDim(2).setIsComplexPacked(true);
         return s;
       },
       {2, 3, 6}},
      {"3D complex duplicated",
       [] {
         TTShape s({2, 2, 4});
         s.getDim(2).setIsComplexPacked(true);
         s.getDim(2).duplicate();
         return s;
       },
       {3, 2, 1}},
      {"3D diagonalized",
       [] {
         TTShape s({1, 4, 4});
         s.setOriginalSizes({5, 6, 3}, false);
         s.setDiagonalized(true);
         return s;
       },
       {5, 6, 3}},
      {"3D diagonalized complex first dim",
       [] {
         TTShape s({1, 4, 4});
         s.setOriginalSizes({8, 3, 2}, false);
         s.getDim(0).setIsComplexPacked(true);
         s.setDiagonalized(true);
         return s;
       },
       {8, 3, 2}},
  };
}

/// The chunk of a complex-packed layout, from the layout rules.
int referenceChunk(const TTShape& shape)
{
  // With no complex-packed dim, each slot takes one value. A diagonalized shape packed on dim 0
  // uses a whole tile as its chunk, so for 1 by 4 by 4 tiles the chunk is 1 * 4 = 4. Otherwise the
  // chunk is the packed dim's tile size.
  const int c = shape.getComplexPackedDim();
  if (c < 0)
    return 1;
  if (shape.isDiagonalized() && c == 0)
    return shape.getDim(0).getTileSize() * shape.getDim(1).getTileSize();
  return shape.getDim(c).getTileSize();
}

/// The slot values of every tile through the encoder core, without a context.
std::vector<std::vector<std::complex<double>>>
coreSlots(const TTShape& completed, const DoubleTensor& src)
{
  std::vector<std::vector<std::complex<double>>> res;
  // Real values are widened to complex with a zero imaginary part, so both paths return the same
  // type.
  if (completed.getComplexPackedDim() < 0) {
    for (int t = 0; t < completed.getNumUsedTiles(); ++t) {
      std::vector<double> vals;
      TTEncoder::extractTileValues(vals, src, completed, t, nullptr);
      res.emplace_back(vals.begin(), vals.end());
    }
    return res;
  }
  // Complex packing first rewrites the values into a ComplexTensor under a preprocessed shape, and
  // tiles are counted on that shape.
  TTShape pre;
  ComplexTensor packed;
  TTComplexPackUtils::complexPackingPreprocessing(completed, src, pre, packed);
  for (int t = 0; t < pre.getNumUsedTiles(); ++t) {
    std::vector<std::complex<double>> vals;
    TTEncoder::extractTileValues(vals, packed, pre, t, nullptr);
    res.push_back(vals);
  }
  return res;
}

class TTEncoderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The slot count given to the context must equal the 16 slots per tile of the test shapes.
    he.init(HeConfigRequirement::insecure(numSlots, 2, 40, 10));
  }

  void TearDown() override
  {
    // Restores the mapping flag and empties the repository, so one test's flag setting and cached
    // mappings do not reach the next test.
    vantelisInternalFlags().setBool("useTTTileMappingRepository",
                                    savedMappingFlag);
    TTTileMappingRepository::get().clear();
  }

  MockupContext he;
  // Read when the fixture is constructed, before any test body changes the flag.
  bool savedMappingFlag = vantelisInternalFlags().useTTTileMappingRepository();
};

} // namespace

TEST_F(TTEncoderTest, CorePacksEveryValueIntoItsSlot)
{
  const TTEncoder encoder(he);
  for (const PackCase& c : packCases()) {
    const DoubleTensor src = distinct(c.sizes);
    // Completion must fill the original sizes from the values, which the later slot comparison
    // relies on.
    const TTShape completed = encoder.completeShape(c.shape(), src);
    EXPECT_EQ(completed.getOriginalSizes(false), c.sizes) << c.name;
    const auto slots = coreSlots(completed, src);
    ASSERT_EQ(static_cast<int>(slots.size()), completed.getNumUsedTiles())
        << c.name;
    for (size_t t = 0; t < slots.size(); ++t)
      for (int s = 0; s < numSlots; ++s)
        EXPECT_EQ(slots[t][s],
                  referenceSlotValue(completed, src, referenceChunk(completed),
                                     static_cast<int>(t), s))
            << c.name << ": " << text(completed) << " tile " << t << " slot "
            << s;
  }
}

TEST_F(TTEncoderTest, CoreUnpacksTheTilesItPacked)
{
  for (const PackCase& c : packCases()) {
    const DoubleTensor src = distinct(c.sizes);
    // Uses the static form with an explicit slot count, with complex support switched on.
    const TTShape completed = TTEncoder::completeShape(c.shape(), src, numSlots,
                                                       true);
    const auto slots = coreSlots(completed, src);
    DoubleTensor back;
    // Without complex packing, only the real parts are fed back. With it, the tiles are inserted
    // into a ComplexTensor shaped like the preprocessed layout, and unpack then restores the
    // original shape.
    if (completed.getComplexPackedDim() < 0) {
      back = DoubleTensor(c.sizes);
      for (size_t t = 0; t < slots.size(); ++t) {
        std::vector<double> re;
        for (const auto& v : slots[t])
          re.push_back(v.real());
        TTEncoder::insertTileValues(back, completed, static_cast<int>(t), re);
      }
    } else {
      const TTShape pre =
          TTComplexPackUtils::createPreprocessedShapeForComplexPacking(completed);
      ComplexTensor packed(pre.getOriginalSizes(false));
      for (size_t t = 0; t < slots.size(); ++t)
        TTEncoder::insertTileValues(packed, pre, static_cast<int>(t), slots[t]);
      back = TTComplexPackUtils::unpack(packed, completed);
    }
    ASSERT_EQ(back.getShape(), c.sizes) << c.name;
    for (int i = 0; i < src.size(); ++i)
      EXPECT_EQ(back.at(i), src.at(i)) << c.name << " flat index " << i;
  }
}

TEST_F(TTEncoderTest, EncodedTilesRoundTripThroughTheContext)
{
  // Runs every case with the tile-mapping repository off and on, and the decoded slots must match
  // the reference either way. The final check requires that the second pass stored at least one
  // tile tensor.
  for (bool useMapping : {false, true}) {
    vantelisInternalFlags().setBool("useTTTileMappingRepository", useMapping);
    const TTEncoder encoder(he);
    for (const PackCase& c : packCases()) {
      const DoubleTensor src = distinct(c.sizes);
      const TTShape completed = encoder.completeShape(c.shape(), src);
      std::vector<PTile> tiles;
      encoder.encodeTiles(tiles, completed, src, -1);
      ASSERT_EQ(static_cast<int>(tiles.size()), completed.getNumUsedTiles());
      for (size_t t = 0; t < tiles.size(); ++t) {
        // Decoding as complex values also checks the imaginary parts that complex packing fills.
        const auto vals = encoder.getEncoder().decodeComplex(tiles[t]);
        for (int s = 0; s < numSlots; ++s) {
          const auto expected = referenceSlotValue(
              completed, src, referenceChunk(completed), static_cast<int>(t), s);
          EXPECT_NEAR(vals[s].real(), expected.real(), 1e-9)
              << c.name << " mapping " << useMapping << " tile " << t
              << " slot " << s;
          EXPECT_NEAR(vals[s].imag(), expected.imag(), 1e-9)
              << c.name << " mapping " << useMapping << " tile " << t
              << " slot " << s;
        }
      }
      const DoubleTensor back = encoder.decodeTiles(tiles, completed);
      ASSERT_EQ(back.getShape(), c.sizes) << c.name;
      for (int i = 0; i < src.size(); ++i)
        EXPECT_NEAR(back.at(i), src.at(i), 1e-9) << c.name << " flat " << i;
    }
  }
  EXPECT_GT(TTTileMappingRepository::get().getNumTileTensors(), 0);
}

TEST_F(TTEncoderTest, CompletingAShapeChecksItAgainstTheValues)
{
  const TTEncoder encoder(he);
  const DoubleTensor v3x5 = distinct({3, 5});
  TTShape unknown({4, 4});
  unknown.setOriginalSizes({3, 5}, false);
  unknown.setAllUnusedSlotsUnknown();
  TTShape fixedSize({4, 4});
  fixedSize.getDim(1).setOriginalSize(6, false);
  TTShape twoComplex({4, 4});
  twoComplex.getDim(0).setIsComplexPacked(true);
  twoComplex.getDim(1).setIsComplexPacked(true);

  struct Case
  {
    TTShape shape;
    DoubleTensor values;
    bool supportsComplex;
    std::string message;
  };
  const std::vector<Case> cases = {
      {TTShape(), v3x5, true,
       "Tile Tensor shape must be populated with at least one dimension"},
      {TTShape({4, 8}), v3x5, true,
       "Tile Tensor shape defines tiles with incompatible number of slots (32 "
       "slots, while 16 were expected)"},
      {unknown, v3x5, true, "Tile Tensor shape defines unknown unused slots"},
      {TTShape({16}), v3x5, true,
       "Values are of mismatched shape: received 2 dimensions, expecting 1 "
       "dimensions"},
      {fixedSize, v3x5, true,
       "Attempting to encode a tensor with shape [3,5] to a mismatching tile "
       "tensor shape. Dimension 1 has size 5, mismatching tile tensor shape "
       "dimension."},
      {twoComplex, distinct({4, 4}), false,
       "Cannot perform complex packing: complex numbers not supported by HE "
       "context"},
      {twoComplex, distinct({4, 4}), true,
       "Cannot encode with more than one complex packed dim"},
  };
  // Each bad shape or value set must be refused with exactly this message, and the case's shape
  // must remain equal to its copy.
  for (const Case& c : cases) {
    const TTShape before = c.shape;
    std::string err;
    EXPECT_EQ(thrownMessage<std::invalid_argument>(
                  [&] {
                    TTEncoder::completeShape(c.shape, c.values, numSlots,
                                             c.supportsComplex);
                  },
                  &err),
              c.message);
    EXPECT_EQ(c.shape, before);
  }
  std::string err;
  thrownMessage<std::invalid_argument>(
      [&] { encoder.completeShape(fixedSize, v3x5); }, &err);
  // The full text adds the shape and the failing dimension. The shape shows dim 0 already filled
  // in as 3/4 before dim 1's fixed size of 6 was found to mismatch the 5 columns.
  EXPECT_EQ(err, "TT shape error:\n" + cases[4].message +
                     "\nIn this shape: [3/4, 6/4]\nIn dimension 1: 6/4\n");
}

TEST_F(TTEncoderTest, OneTileWithAMask)
{
  const TTEncoder encoder(he);
  const DoubleTensor src = distinct({40});
  TTShape shape({16});
  shape.setOriginalSizes({40}, false);
  std::vector<int> mask(numSlots, 0);
  for (int i = 0; i < numSlots; i += 2)
    mask[i] = 1;
  PTile tile(he);
  // The slot offsets are compared against 2 * 16 = 32 onward. Slots past the 40 values (s of 8 and
  // up) and slots where the mask is 0 must decode as 0. For example, slot 4 holds src.at(36),
  // while slot 10 would be 42, past the end, so it is 0.
  encoder.encodeOneTile(tile, shape, src, -1, 2, mask, -1, nullptr);
  const std::vector<double> vals = encoder.getEncoder().decodeDouble(tile);
  for (int s = 0; s < numSlots; ++s) {
    const double expected =
        (32 + s < 40 && s % 2 == 0) ? src.at(32 + s) : 0.0;
    EXPECT_NEAR(vals[s], expected, 1e-9) << "slot " << s;
  }
}

TEST_F(TTEncoderTest, EncoderErrorsInsideTheTileLoopReachTheCaller)
{
  const TTEncoder encoder(he);
  const DoubleTensor src = distinct({40});
  const TTShape completed = encoder.completeShape(TTShape({16}), src);
  std::vector<PTile> tiles;
  // An error raised while encoding one tile of the loop must propagate. Passing 99 where the other
  // tests pass -1 triggers one.
  EXPECT_THROW(encoder.encodeTiles(tiles, completed, src, 99),
               std::exception);
  // 40 values need 3 tiles of 16, so decoding a single tile is refused.
  std::vector<PTile> tooFew(1, PTile(he));
  EXPECT_THROW(encoder.decodeTiles(tooFew, completed), std::invalid_argument);
}

// EmptyContext produces tiles without values, so only the tile count is checked, here for a
// complex-packed layout.
TEST(TTEncoderDebugEmpty, EncodesEmptyTilesWithoutValues)
{
  EmptyContext he;
  he.init(HeConfigRequirement::insecure(numSlots, 2, 40, 10));
  const TTEncoder encoder(he);
  TTShape shape({4, 4});
  shape.getDim(1).setIsComplexPacked(true);
  const DoubleTensor src = distinct({5, 12});
  const TTShape completed = encoder.completeShape(shape, src);
  std::vector<PTile> tiles;
  encoder.encodeTiles(tiles, completed, src, -1);
  EXPECT_EQ(static_cast<int>(tiles.size()), completed.getNumUsedTiles());
}
