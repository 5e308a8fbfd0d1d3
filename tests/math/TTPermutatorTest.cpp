// Slot permutations of encrypted tile tensors by rotations and masks, checked
// on the mockup against the same moves done on plain tensors.
#include "math/TTPermutator.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gmock/gmock.h>

#include <map>
#include <memory>

namespace vantelis {
namespace {

using FID = FlatIndexDetails;
using tttest::decryptTensor;
using tttest::encryptTensor;
using tttest::expectTensorNear;
using tttest::sampleTensor;
using tttest::shapeOf;

// A single mockup context with 16-slot tiles serves the whole suite. It is created in
// SetUpTestSuite and destroyed in TearDownTestSuite, so no test may keep it.
class TTPermutatorTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(16, 4); }
  static void TearDownTestSuite() { he.reset(); }

  // Applies the permutation into a fresh tensor, requires the integrity check's returned value to
  // stay within 1e-9, and returns the decrypted plain tensor. Keys of perm are destination
  // coordinates and values are source coordinates.
  static DoubleTensor permute(const CTileTensor& src,
                              const std::map<std::vector<int>, std::vector<int>>& perm,
                              const TTShape& dest, double factor = 1.0)
  {
    TTPermutator permutator(src, perm, dest, factor);
    CTileTensor res(*he);
    permutator.getPermutation(res);
    EXPECT_LE(res.assertIntegrity(1e-9), 1e-9);
    return decryptTensor(*he, res);
  }
};

std::unique_ptr<MockupContext> TTPermutatorTest::he;

TEST_F(TTPermutatorTest, TransposeIntoAnotherLayoutAgreesWithPlainTranspose)
{
  // [6, 5] over tiles 4x4 -> [5, 6] over tiles 2x8, interleaved source too.
  const std::vector<std::vector<TTDim>> sources = {
      {TTDim(6, 4), TTDim(5, 4)},
      {TTDim(6, 4, 1, false, true), TTDim(5, 4)},
  };
  const DoubleTensor values = sampleTensor({6, 5});
  DoubleTensor expected({5, 6});
  std::map<std::vector<int>, std::vector<int>> perm;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 5; ++j) {
      // Plain tensors flatten with the first dimension fastest. For example, i = 2 and j = 1 puts
      // source flat 2 + 6 * 1 = 8 at destination flat 1 + 5 * 2 = 11.
      perm[{j, i}] = {i, j};
      expected.at(j + 5 * i) = values.at(i + 6 * j);
    }
  for (const auto& dims : sources) {
    const CTileTensor src = encryptTensor(*he, shapeOf(dims), values);
    // The destination tiles are 2 by 8 while the source tiles are 4 by 4, both with 16 slots, so
    // elements change tile as well as slot.
    const DoubleTensor got = permute(src, perm, shapeOf({TTDim(5, 2), TTDim(6, 8)}));
    expectTensorNear(expected, got, 1e-9, "transpose");
  }
}

TEST_F(TTPermutatorTest, UnmappedDestinationsHoldZero)
{
  const DoubleTensor values = sampleTensor({4, 4});
  const CTileTensor src = encryptTensor(*he, shapeOf({TTDim(4, 4), TTDim(4, 4)}), values);
  // Reverse dim 1 of rows 0 and 2 only.
  std::map<std::vector<int>, std::vector<int>> perm;
  // Rows 1 and 3 have no mapping, so their expected entries stay as constructed and the result
  // must match them there.
  DoubleTensor expected({4, 4});
  for (int i : {0, 2})
    for (int j = 0; j < 4; ++j) {
      perm[{i, j}] = {i, 3 - j};
      expected.at(i + 4 * j) = values.at(i + 4 * (3 - j));
    }
  expectTensorNear(expected, permute(src, perm, src.getShape(), 1.0), 1e-9,
                   "partial");
}

TEST_F(TTPermutatorTest, DestinationTileFedByTwoGroupsHoldsTheSumRescaledOnce)
{
  // Two source tiles interleave into one destination tile.
  const DoubleTensor values = sampleTensor({2, 8});
  // Dimension 0 has tiles of size 1, so row 0 lies in tile 0 and row 1 in tile 1, each filling 8
  // of the 16 slots.
  const CTileTensor src =
      encryptTensor(*he, shapeOf({TTDim(2, 1), TTDim(8, 16)}), values);
  PermutationList perm;
  for (int j = 0; j < 8; ++j) {
    // Each entry is {destination, source} as FlatIndexDetails(tile, slot). Slot j of row 0 goes to
    // destination slot 2j and slot j of row 1 to slot 2j + 1, so both source tiles feed the single
    // destination tile.
    perm.push_back({FID(0, 2 * j), FID(0, j)});
    perm.push_back({FID(0, 2 * j + 1), FID(1, j)});
  }
  const TTShape dest = shapeOf({TTDim(1, 1), TTDim(16, 16)});
  TTPermutator permutator(src, perm, dest, 3.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  // Exactly one chain level is spent even though two source tiles add into the destination tile,
  // because the factor 3 is applied once to the sum.
  EXPECT_EQ(src.getChainIndex() - 1, res.getChainIndex());
  const DoubleTensor got = decryptTensor(*he, res);
  for (int j = 0; j < 8; ++j) {
    EXPECT_NEAR(3 * values.at(2 * j), got.at(2 * j), 1e-9);
    EXPECT_NEAR(3 * values.at(2 * j + 1), got.at(2 * j + 1), 1e-9);
  }
}

TEST_F(TTPermutatorTest, EmptyPermutationGivesEncryptedZerosAtTheSourceLevel)
{
  // The last argument sets the chain index, which the zero result must keep.
  const CTileTensor src = encryptTensor(
      *he, shapeOf({TTDim(8, 4), TTDim(4, 4)}), sampleTensor({8, 4}), 2);
  TTPermutator permutator(src, PermutationList(), src.getShape(), 1.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  // The shape [8/4, 4/4] has 2 tiles. Each must be a real encryption of zeros at chain index 2 and
  // not left empty.
  ASSERT_EQ(2, res.getNumUsedTiles());
  for (int t = 0; t < 2; ++t) {
    EXPECT_FALSE(res.getTileByFlatIndex(t).isEmpty());
    EXPECT_EQ(2, res.getTileByFlatIndex(t).getChainIndex());
  }
  const DoubleTensor got = decryptTensor(*he, res);
  for (int i = 0; i < got.size(); ++i)
    EXPECT_EQ(0.0, got.at(i));
}

TEST_F(TTPermutatorTest, FullTileMoveSpendsALevelOnlyWhenScaled)
{
  const DoubleTensor values = sampleTensor({8, 4});
  // The ciphertexts start at chain index 3.
  const CTileTensor src =
      encryptTensor(*he, shapeOf({TTDim(8, 4), TTDim(4, 4)}), values, 3);
  // Every slot of tile t goes to the same slot of tile 1 - t.
  PermutationList perm;
  // Tile 0 holds rows 0 to 3 and tile 1 holds rows 4 to 7, so swapping the tiles puts row (i + 4)
  // % 8 into row i.
  for (int t = 0; t < 2; ++t)
    for (int s = 0; s < 16; ++s)
      perm.push_back({FID(1 - t, s), FID(t, s)});
  DoubleTensor swapped({8, 4});
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      swapped.at(i + 8 * j) = values.at((i + 4) % 8 + 8 * j);

  // factor is the scale passed to the permutator, and levelsSpent is how many chain levels the
  // result must lose.
  struct Case
  {
    double factor;
    int levelsSpent;
  };
  // A move of whole tiles with factor 1 spends no level, while factor 2 spends one for the
  // scaling.
  for (const Case& c : {Case{1.0, 0}, Case{2.0, 1}}) {
    TTPermutator permutator(src, perm, src.getShape(), c.factor);
    CTileTensor res(*he);
    permutator.getPermutation(res);
    EXPECT_EQ(3 - c.levelsSpent, res.getChainIndex()) << c.factor;
    DoubleTensor expected = swapped;
    for (int i = 0; i < expected.size(); ++i)
      expected.at(i) *= c.factor;
    expectTensorNear(expected, decryptTensor(*he, res), 1e-9, "swap");
  }
}

TEST_F(TTPermutatorTest, TileListFormPlacesSlotsOfListedTiles)
{
  std::vector<std::shared_ptr<CTile>> tiles;
  Encoder encoder(*he);
  for (int t = 0; t < 3; ++t) {
    // Slot s of tile t holds 100t + s, so every decrypted value names its origin.
    std::vector<double> v(16);
    for (int s = 0; s < 16; ++s)
      v[s] = 100 * t + s;
    tiles.push_back(std::make_shared<CTile>(*he));
    encoder.encodeEncrypt(*tiles.back(), v);
  }
  // Destination [3, 5]: element (i, j) takes slot j + 1 of tile 2 - i.
  std::map<std::vector<int>, FlatIndexDetails> perm;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      perm[{i, j}] = FID(2 - i, j + 1);
  // The source shape [16/16, 3/1] describes three 16-slot tiles, one per list entry.
  TTPermutator permutator(tiles, shapeOf({TTDim(16, 16), TTDim(3, 1)}), perm,
                          shapeOf({TTDim(3, 2), TTDim(5, 8)}), 1.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  const DoubleTensor got = decryptTensor(*he, res);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_NEAR(100 * (2 - i) + j + 1, got.at(i + 3 * j), 1e-9);
}

TEST_F(TTPermutatorTest, DuplicatedDestinationIsFilledAfterThePermutation)
{
  const DoubleTensor values = sampleTensor({4, 1});
  const CTileTensor src = encryptTensor(*he, shapeOf({TTDim(4, 4), TTDim(1, 4)}), values);
  std::map<std::vector<int>, std::vector<int>> perm;
  for (int i = 0; i < 4; ++i)
    perm[{3 - i, 0}] = {i, 0};
  // TTDim's third argument is the count of duplicated copies. Here 4 of 4 slots make dimension 1
  // fully duplicated in the destination, and the copies are filled after the permutation.
  const TTShape full = shapeOf({TTDim(4, 4), TTDim(1, 4, 4)});
  TTPermutator permutator(src, perm, full, 1.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  EXPECT_TRUE(res.getShape().getDim(1).isFullyDuplicated());
  const DoubleTensor got = decryptTensor(*he, res);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(values.at(3 - i), got.at(i), 1e-9);

  // With only 2 of 4 copies duplicated, the destination is refused when the permutator is
  // constructed.
  const TTShape partial = shapeOf({TTDim(4, 4), TTDim(1, 4, 2)});
  EXPECT_THAT(testutil::messageOf([&] { TTPermutator(src, perm, partial, 1.0); }),
              ::testing::HasSubstr("has partially duplicated dims"));
}

TEST_F(TTPermutatorTest, InconsistentMappingsToDuplicatedCopiesAreRefused)
{
  const DoubleTensor values = sampleTensor({4, 1});
  const CTileTensor src = encryptTensor(*he, shapeOf({TTDim(4, 4), TTDim(1, 4)}), values);
  const TTShape full = shapeOf({TTDim(4, 4), TTDim(1, 4, 4)});
  // The mapping reaches copy 1 of the duplicated dimension but not copies 0, 2 and 3.
  std::map<std::vector<int>, std::vector<int>> oneNotAnother = {{{0, 1}, {0, 0}}};
  EXPECT_THAT(testutil::messageOf([&] { TTPermutator(src, oneNotAnother, full, 1.0); }),
              ::testing::HasSubstr("defines mapping to one and not to another"));
  // Copies 0 and 1 of the same duplicated element would come from different source elements.
  std::map<std::vector<int>, std::vector<int>> twoSources = {{{0, 0}, {0, 0}},
                                                             {{0, 1}, {1, 0}}};
  EXPECT_THAT(testutil::messageOf([&] { TTPermutator(src, twoSources, full, 1.0); }),
              ::testing::HasSubstr("mappings from two different slots"));
  std::map<std::vector<int>, std::vector<int>> allCopies;
  // All four copies take the same source element, so the mapping is consistent.
  for (int c = 0; c < 4; ++c)
    allCopies[{0, c}] = {2, 0};
  EXPECT_NO_THROW(TTPermutator(src, allCopies, full, 1.0));
}

TEST_F(TTPermutatorTest, DestinationShapeIsValidated)
{
  const CTileTensor src =
      encryptTensor(*he, shapeOf({TTDim(4, 4), TTDim(4, 4)}), sampleTensor({4, 4}));
  TTShape unknown = shapeOf({TTDim(3, 4), TTDim(4, 4)});
  // Dimension 0 has 3 elements in a tile of 4, so its unused slot becomes unknown.
  unknown.getDim(0).setAreUnusedSlotsUnknown(true);
  TTShape incomplete({4, 4});
  struct Case
  {
    TTShape dest;
    std::string message;
  };
  // TTDim's fourth, fifth and sixth arguments flag unknown unused slots, interleaving and complex
  // packing. The shape with tiles 4 by 8 has 32 slots against the context's 16.
  const std::vector<Case> cases = {
      {incomplete, "The destination shape of TTPermutator cannot be incomplete"},
      {shapeOf({TTDim(4, 8), TTDim(4, 4)}),
       "The destination shape of TTPermutator must have 16 slots"},
      {unknown,
       "The destination shape of TTPermutator cannot contain unknown unused slots"},
      {shapeOf({TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}),
       "The destination shape of TTPermutator cannot be complex packed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, testutil::messageOf([&] {
                TTPermutator(src, PermutationList(), c.dest, 1.0);
              }));
}

TEST(TTPermutatorSlotsTest, DestinationOfOtherSlotCountIsRefused)
{
  // A separate 512-slot context shows that the message quotes the context's own slot count and not
  // a fixed 16.
  const auto he = tttest::makeMockup(512, 2);
  const CTileTensor src =
      encryptTensor(*he, shapeOf({TTDim(16, 512)}), sampleTensor({16}));
  EXPECT_EQ("The destination shape of TTPermutator must have 512 slots",
            testutil::messageOf([&] {
              TTPermutator(src, PermutationList(), shapeOf({TTDim(16, 1024)}), 1.0);
            }));
}

TEST_F(TTPermutatorTest, ComplexPackedOrUnpackedSourceIsRefused)
{
  const CTileTensor complexSrc = encryptTensor(
      *he, shapeOf({TTDim(4, 4), TTDim(8, 4, 1, false, false, true)}),
      sampleTensor({4, 8}));
  EXPECT_EQ("The source TT of TTPermutator cannot be complex packed",
            testutil::messageOf([&] {
              TTPermutator(complexSrc, PermutationList(),
                           shapeOf({TTDim(4, 4), TTDim(4, 4)}), 1.0);
            }));
  // A default-constructed tensor has no packed shape, and the constructor throws some
  // std::exception for it.
  const CTileTensor unpacked(*he);
  EXPECT_THROW(TTPermutator(unpacked, PermutationList(),
                            shapeOf({TTDim(4, 4), TTDim(4, 4)}), 1.0),
               std::exception);
}

TEST_F(TTPermutatorTest, SlotIndicesOutsideTheLayoutsAreRefused)
{
  const CTileTensor src =
      encryptTensor(*he, shapeOf({TTDim(8, 4), TTDim(4, 4)}), sampleTensor({8, 4}));
  const TTShape dest = src.getShape();
  struct Case
  {
    std::string name;
    FID dst, source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"source tile", FID(0, 0), FID(2, 0), "names source tile 2 outside [0, 2)"},
      {"negative source tile", FID(0, 0), FID(-1, 0),
       "names source tile -1 outside [0, 2)"},
      {"source slot", FID(0, 0), FID(0, 16), "names source slot 16 outside [0, 16)"},
      {"destination tile", FID(2, 0), FID(0, 0),
       "names destination tile 2 outside [0, 2)"},
      {"destination slot", FID(0, -1), FID(0, 0),
       "names destination slot -1 outside [0, 16)"},
  };
  for (const Case& c : cases) {
    // The valid move comes first, so each case also checks that every entry is validated and not
    // just the first. The source has 2 tiles of 16 slots, which sets the ranges [0, 2) and [0,
    // 16).
    const PermutationList perm = {{FID(0, 1), FID(0, 1)}, {c.dst, c.source}};
    EXPECT_THAT(testutil::messageOf([&] { TTPermutator(src, perm, dest, 1.0); }),
                ::testing::HasSubstr(c.message))
        << c.name;
  }

  // A one-tile list sets the source tile range to [0, 1).
  std::vector<std::shared_ptr<CTile>> tiles = {std::make_shared<CTile>(src.getTileByFlatIndex(0))};
  std::map<std::vector<int>, FID> tilePerm = {{{0, 0}, FID(1, 0)}};
  // The first tile of src holds rows 0 to 3.
  const TTShape oneTile = shapeOf({TTDim(4, 4), TTDim(4, 4)});
  EXPECT_THAT(testutil::messageOf(
                  [&] { TTPermutator(tiles, oneTile, tilePerm, dest, 1.0); }),
              ::testing::HasSubstr("names source tile 1 outside [0, 1)"));
  tilePerm = {{{0, 0}, FID(0, 20)}};
  EXPECT_THAT(testutil::messageOf(
                  [&] { TTPermutator(tiles, oneTile, tilePerm, dest, 1.0); }),
              ::testing::HasSubstr("names source slot 20 outside [0, 16)"));
  // With an empty tile list, the failure is a std::out_of_range and not one of the messages above.
  EXPECT_THROW(TTPermutator(std::vector<std::shared_ptr<CTile>>(), oneTile, tilePerm,
                            dest, 1.0),
               std::out_of_range);
}

TEST_F(TTPermutatorTest, TileListFormTakesOnlyAShapeThatHoldsItsTiles)
{
  std::vector<std::shared_ptr<CTile>> tiles;
  for (int t = 0; t < 2; ++t) {
    tiles.push_back(std::make_shared<CTile>(*he));
    // Tile t holds the constant t + 1 in every slot.
    Encoder(*he).encodeEncrypt(*tiles.back(), std::vector<double>(16, t + 1.0));
  }
  const std::map<std::vector<int>, FID> perm = {{{0, 0}, FID(1, 0)}};
  const TTShape dest = shapeOf({TTDim(4, 4), TTDim(4, 4)});
  TTShape complexPacked = shapeOf({TTDim(8, 8), TTDim(4, 2)});
  complexPacked.getDim(0).setIsComplexPacked(true);
  struct Case
  {
    std::string name;
    TTShape srcShape;
    std::string message;
  };
  // Each case checks one rule. TTShape() has no dimensions and is reported as having the wrong
  // slot count. [8/8, 2/1] has 8 slots. [16/16] makes 1 tile and [16/16, 3/1] makes 3, against the
  // 2 tiles given. The complex-packed shape has the right slot and tile counts and is refused for
  // packing alone.
  const std::vector<Case> cases = {
      {"no dims", TTShape(),
       "The shape of the source tiles of TTPermutator must have 16 slots"},
      {"incomplete", TTShape({16, 2}),
       "The shape of the source tiles of TTPermutator cannot be incomplete"},
      {"other slot count", shapeOf({TTDim(8, 8), TTDim(2, 1)}),
       "The shape of the source tiles of TTPermutator must have 16 slots"},
      {"fewer tiles", shapeOf({TTDim(16, 16)}),
       "The shape of the source tiles of TTPermutator has 1 tiles, while 2 "
       "tiles are given"},
      {"more tiles", shapeOf({TTDim(16, 16), TTDim(3, 1)}),
       "The shape of the source tiles of TTPermutator has 3 tiles, while 2 "
       "tiles are given"},
      {"complex packed", complexPacked,
       "The source TT of TTPermutator cannot be complex packed"},
  };
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the refusals and then discarded.
  for (const Case& c : cases)
    EXPECT_EQ(testutil::messageOf(
                  [&] { TTPermutator(tiles, c.srcShape, perm, dest, 1.0); }),
              c.message)
        << c.name;
  ::testing::internal::GetCapturedStderr();

  // Tiles of a value in every slot move from any of them.
  TTPermutator permutator(tiles, shapeOf({TTDim(16, 16), TTDim(2, 1)}), perm, dest,
                          1.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  EXPECT_NEAR(2.0, decryptTensor(*he, res).at(0, 0), 1e-9);
}

TEST_F(TTPermutatorTest, CoordinatesOutsideTheTensorsAreRefused)
{
  // Flattening weighs each coordinate by the sizes before it, so {-1, 2} on
  // [4, 3] would have named element (3, 1).
  const CTileTensor src =
      encryptTensor(*he, shapeOf({TTDim(4, 4), TTDim(3, 4)}), sampleTensor({4, 3}));
  const TTShape dest = src.getShape();
  // The move {1, 1} to {1, 1} is valid, so each case isolates a single bad coordinate list.
  struct Case
  {
    std::string name;
    std::vector<int> dst, source;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"negative destination", {-1, 2}, {0, 0},
       "names destination coordinate -1 outside [0, 4) in dimension 0"},
      {"destination past the end", {0, 3}, {0, 0},
       "names destination coordinate 3 outside [0, 3) in dimension 1"},
      {"negative source", {0, 0}, {1, -1},
       "names source coordinate -1 outside [0, 3) in dimension 1"},
      {"source past the end", {0, 0}, {4, 0},
       "names source coordinate 4 outside [0, 4) in dimension 0"},
      {"short destination", {0}, {0, 0},
       "names destination coordinates of 1 dimensions, while the destination "
       "tensor has 2"},
      {"long source", {0, 0}, {0, 0, 0},
       "names source coordinates of 3 dimensions, while the source tensor has 2"},
  };
  for (const Case& c : cases) {
    const std::map<std::vector<int>, std::vector<int>> perm = {{{1, 1}, {1, 1}},
                                                                {c.dst, c.source}};
    EXPECT_THAT(testutil::messageOf([&] { TTPermutator(src, perm, dest, 1.0); }),
                ::testing::HasSubstr(c.message))
        << c.name;
  }
  std::vector<std::shared_ptr<CTile>> tiles = {std::make_shared<CTile>(src.getTileByFlatIndex(0))};
  const std::map<std::vector<int>, FID> tilePerm = {{{-1, 2}, FID(0, 0)}};
  // The tile-list form applies the same per-dimension check to destination coordinates.
  EXPECT_THAT(testutil::messageOf([&] {
                TTPermutator(tiles, src.getShape(), tilePerm, dest, 1.0);
              }),
              ::testing::HasSubstr("names destination coordinate -1 outside [0, 4)"));

  // The corners of both tensors are still valid moves.
  const std::map<std::vector<int>, std::vector<int>> corners = {{{0, 0}, {3, 2}},
                                                                {{3, 2}, {0, 0}}};
  const DoubleTensor values = sampleTensor({4, 3});
  DoubleTensor expected({4, 3});
  // (3, 2) is flat 3 + 4 * 2 = 11, and the two corners exchange their values.
  expected.at(0) = values.at(3 + 4 * 2);
  expected.at(3 + 4 * 2) = values.at(0);
  expectTensorNear(expected, permute(src, corners, dest), 1e-9, "corners");
}

TEST(TTPermutatorFlatTest, FlatTableNamesOnlySlotsHoldingAnElement)
{
  // An interleaved dim spread over more tiles than it has elements: tiles 2
  // and 3 hold nothing, and must not claim an element.
  TTShape shape = shapeOf({TTDim(2, 2, 1, false, true), TTDim(2, 2)});
  shape.getDim(0).setInterleavedExternalSize(4);
  const std::vector<FID> table = TTPermutator::mapFlatToDetails(shape);
  // The table has one entry per element, 2 x 2 = 4, and every entry points into the 2 tiles that
  // hold elements.
  ASSERT_EQ(4u, table.size());
  for (const FID& d : table) {
    EXPECT_GE(d.tileIndex, 0);
    EXPECT_LT(d.tileIndex, 2);
  }
  const std::vector<FID> plain =
      TTPermutator::mapFlatToDetails(shapeOf({TTDim(3, 2), TTDim(3, 4)}));
  // Entry k names element (k % 3, k / 3), and inside a 2-by-4 tile slot = 4 * row + column. For
  // example, k = 7 is element (1, 2) at tile 0 slot 6, and k = 5 is (2, 1) at tile 1 slot 1.
  const std::vector<FID> expected = {FID(0, 0), FID(0, 4), FID(1, 0),
                                     FID(0, 1), FID(0, 5), FID(1, 1),
                                     FID(0, 2), FID(0, 6), FID(1, 2)};
  EXPECT_EQ(expected, plain);
  // A duplicated dim counts each copy as an element.
  EXPECT_EQ(8u, TTPermutator::mapFlatToDetails(shapeOf({TTDim(2, 2), TTDim(1, 4, 4)})).size());
}

TEST_F(TTPermutatorTest, AutomaticBootstrapWorksOnACopyOnlyWhenMasksAreNeeded)
{
  // The context bootstraps automatically, and 2 is the lowest chain index at which it bootstraps.
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 6, 40, 10);
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->min_chain_index_for_bootstrapping = 2;
  auto bs = std::make_unique<MockupContext>();
  bs->init(req);
  const int minIndex = bs->getMinChainIndexForBootstrapping();
  ASSERT_EQ(2, minIndex);
  const DoubleTensor values = sampleTensor({4, 4});
  const CTileTensor src =
      encryptTensor(*bs, shapeOf({TTDim(4, 4), TTDim(4, 4)}), values, minIndex);
  // A move of a single slot needs a mask, so a multiplication is due at the bootstrapping
  // threshold.
  PermutationList masked = {{FID(0, 0), FID(0, 3)}};
  TTPermutator permutator(src, masked, src.getShape(), 1.0);
  CTileTensor res(*bs);
  permutator.getPermutation(res);
  // The source keeps its chain index, which means any bootstrap ran on a copy. The result ends
  // above minIndex - 1.
  EXPECT_EQ(minIndex, src.getChainIndex());
  EXPECT_GT(res.getChainIndex(), minIndex - 1);
  // Destination slot 0 takes source slot 3, which is element (0, 3) at flat 0 + 4 * 3.
  EXPECT_NEAR(values.at(3 * 4), decryptTensor(*bs, res).at(0), 1e-9);

  PermutationList whole;
  // Moving every slot to itself needs no mask, so the result stays at minIndex.
  for (int s = 0; s < 16; ++s)
    whole.push_back({FID(0, s), FID(0, s)});
  TTPermutator unmasked(src, whole, src.getShape(), 1.0);
  unmasked.getPermutation(res);
  EXPECT_EQ(minIndex, res.getChainIndex());
}

TEST_F(TTPermutatorTest, MovesThatWouldAddUpOrCarryUnknownsAreRefused)
{
  // A sum over dim 1 leaves its total in slot 0 of each row and partial sums
  // in the other slots, which the shape flags unknown: [4/4, 1?/4].
  const DoubleTensor values = sampleTensor({4, 4});
  // The sum over dimension 1 makes the source [4/4, 1?/4], and the destination keeps the same 4 by
  // 4 tile.
  const CTileTensor summed =
      encryptTensor(*he, shapeOf({TTDim(4, 4), TTDim(4, 4)}), values)
          .getSumOverDim(1);
  ASSERT_TRUE(summed.getShape().containsUnknownUnusedSlots());
  const TTShape dest = shapeOf({TTDim(4, 4), TTDim(1, 4)});
  struct Case
  {
    std::string name;
    PermutationList perm;
    std::string message;
  };
  const std::string unknown = ", which holds an unknown value in the source "
                              "shape " +
                              summed.getShape().toString(VERBOSITY_REGULAR);
  // Slots 1 and 15 hold partial sums, while slots 0, 4, 8 and 12 hold totals. A destination slot
  // named by two moves is refused even when both moves are identical.
  const std::vector<Case> cases = {
      {"partial sum", {{FID(0, 0), FID(0, 1)}}, "names source slot 1 of tile 0" + unknown},
      {"last partial sum", {{FID(0, 4), FID(0, 4)}, {FID(0, 8), FID(0, 15)}},
       "names source slot 15 of tile 0" + unknown},
      {"two sources", {{FID(0, 4), FID(0, 0)}, {FID(0, 4), FID(0, 4)}},
       "names destination slot 4 of tile 0 in more than one move, whose values "
       "would be added up"},
      {"one move twice", {{FID(0, 0), FID(0, 0)}, {FID(0, 0), FID(0, 0)}},
       "names destination slot 0 of tile 0 in more than one move, whose values "
       "would be added up"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testutil::messageOf([&] { TTPermutator(summed, c.perm, dest, 1.0); }),
              "The permutation of TTPermutator " + c.message)
        << c.name;

  // The totals themselves move, in any order.
  PermutationList totals;
  for (int r = 0; r < 4; ++r)
    totals.push_back({FID(0, 4 * (3 - r)), FID(0, 4 * r)});
  TTPermutator permutator(summed, totals, dest, 1.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  const DoubleTensor got = decryptTensor(*he, res);
  for (int r = 0; r < 4; ++r) {
    double total = 0;
    for (int c = 0; c < 4; ++c)
      total += values.at(r + 4 * c);
    EXPECT_NEAR(total, got.at(3 - r), 1e-9) << r;
  }
}

} // namespace
} // namespace vantelis
