// A tile tensor's shape describes the tiles it holds: every change of the
// shape it hands out, through any setter of the shape or of one of its dims,
// is put to the tensor first, and a tensor made from tiles takes no shape
// that claims what the tiles are not known to hold.
#include "math/CTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTPermutator.h"
#include "tests/math/TileTensorTestUtils.h"

#include <map>
#include <memory>
#include <sstream>

namespace vantelis {
namespace {

using testutil::messageOf;
using tttest::decryptTensor;
using tttest::sampleTensor;
using tttest::savedBytes;
using tttest::shapeOf;

// Shares one mockup context across the suite, built in SetUpTestSuite and released after the last
// test. Every tensor below is made on *he.
class TensorShapeGuardTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(); }
  static void TearDownTestSuite() { he.reset(); }

  /// A 4x4 tensor summed over dim 1: its shape is [4/4, 1?/4], the unused
  /// slots of dim 1 holding partial sums.
  static CTileTensor summed()
  {
    // Each call builds a fresh tensor, so edits made in one step cannot reach another.
    CTileTensor c = tttest::encryptTensor(*he, TTShape({4, 4}), sampleTensor({4, 4}));
    c.sumOverDim(1);
    return c;
  }

  /// The shape the tensor hands out, as Python holds it.
  static TTShape& live(const CTileTensor& c)
  {
    // The const_cast gives write access to the very shape object the tensor keeps. Every edit
    // below therefore goes through the shape's own setters and must be checked there.
    return const_cast<TTShape&>(c.getShape());
  }

  static std::string saved(const TTShape& shape)
  {
    std::ostringstream out;
    // Feeds the load and loadInPlace doors with a valid saved shape.
    shape.save(out);
    return out.str();
  }
};

// Defines the static context declared in the fixture.
std::unique_ptr<MockupContext> TensorShapeGuardTest::he;

TEST_F(TensorShapeGuardTest, NoDoorTurnsUnknownSlotsIntoElementsOrZeros)
{
  // The computed values, read before any door is tried, to compare against after each refused
  // edit.
  const DoubleTensor sums = decryptTensor(*he, summed());
  // ASSERT is used rather than EXPECT because every door below presumes this starting shape, where
  // "?" marks the unknown unused slots of dim 1.
  ASSERT_EQ(summed().getShape().toString(VERBOSITY_REGULAR), "[4/4, 1?/4]");
  // A complete 4x4 shape, used by the doors that load or adjust against another shape.
  const TTShape other = shapeOf({TTDim(4, 4), TTDim(4, 4)});
  struct Door
  {
    std::string name;
    std::function<void(TTShape&)> edit;
  };
  // Each door is a setter of the whole shape or of one of its dims, and every one is expected to
  // throw on this summed tensor.
  const std::vector<Door> doors = {
      {"clearUnknowns", [](TTShape& s) { s.clearUnknowns(); }},
      {"setOriginalSizes", [](TTShape& s) { s.setOriginalSizes({4, 3}, false); }},
      {"setAllInterleaved", [](TTShape& s) { s.setAllInterleaved(); }},
      {"setDiagonalized", [](TTShape& s) { s.setDiagonalized(true); }},
      {"addDim", [](TTShape& s) { s.addDim(TTDim(1, 1)); }},
      {"insertDimAt", [](TTShape& s) { s.insertDimAt(TTDim(1, 1), 0); }},
      {"reorderDims", [](TTShape& s) { s.reorderDims({1, 0}); }},
      {"splitDimTile", [](TTShape& s) { s.splitDimTile(0, 2, 2); }},
      {"applyCompatibilityAdjustments",
       [&](TTShape& s) { s.applyCompatibilityAdjustments(other, ADDITIVE_ACTION_TYPE); }},
      {"load", [&](TTShape& s) {
         std::istringstream in(saved(other));
         s.load(in);
       }},
      {"loadInPlace", [&](TTShape& s) {
         std::istringstream in(saved(other));
         s.loadInPlace(in, "The buffer");
       }},
      {"dim setOriginalSize", [](TTShape& s) { s.getDim(1).setOriginalSize(3, false); }},
      {"dim setAreUnusedSlotsUnknown",
       [](TTShape& s) { s.getDim(1).setAreUnusedSlotsUnknown(false); }},
      {"dim setIncomplete", [](TTShape& s) { s.getDim(1).setIncomplete(); }},
      {"dim setNumDuplicated", [](TTShape& s) { s.getDim(1).setNumDuplicated(2); }},
      {"dim setFullyDuplicated", [](TTShape& s) { s.getDim(1).setFullyDuplicated(); }},
      {"dim duplicate", [](TTShape& s) { s.getDim(1).duplicate(2); }},
      {"dim setTileSize", [](TTShape& s) { s.getDim(1).setTileSize(8); }},
      {"dim setInterleaved", [](TTShape& s) { s.getDim(1).setInterleaved(true, 2); }},
      {"dim setIsComplexPacked", [](TTShape& s) { s.getDim(0).setIsComplexPacked(true); }},
      {"dim setDiagonalized", [](TTShape& s) { s.getDim(0).setDiagonalized(true, 16, 0); }},
      {"dim reduceOriginalSize", [](TTShape& s) { s.getDim(0).reduceOriginalSize(2, -1); }},
      {"dim reinterpretOriginalSize",
       [](TTShape& s) { s.getDim(1).reinterpretOriginalSize(4); }},
      {"dim applyCompatibilityAdjustments",
       [&](TTShape& s) {
         s.getDim(1).applyCompatibilityAdjustments(other.getDim(1), ADDITIVE_ACTION_TYPE);
       }},
      {"dim load", [](TTShape& s) {
         std::ostringstream out;
         TTDim(4, 4).save(out);
         std::istringstream in(out.str());
         s.getDim(1).load(in);
       }},
  };
  ::testing::internal::CaptureStderr();
  for (const Door& door : doors) {
    // A fresh tensor per door, so an edit that got through one door cannot hide the next door's
    // result.
    CTileTensor c = summed();
    const TTShape before = c.getShape();
    // messageOf yields "<no exception>" when the call returns, so this checks that the door threw.
    EXPECT_NE(messageOf([&] { door.edit(live(c)); }), "<no exception>") << door.name;
    // The shape must be left exactly as it was, and the decrypted values must still match.
    EXPECT_EQ(before, c.getShape()) << door.name;
    tttest::expectTensorNear(sums, decryptTensor(*he, c), 1e-9, door.name);
  }
  ::testing::internal::GetCapturedStderr();
  CTileTensor c = summed();
  // The shape's clearUnknowns would only relabel slots, so it is refused. The message points to
  // the tile tensor's clearUnknowns, which computes them.
  EXPECT_EQ(messageOf([&] { live(c).clearUnknowns(); }),
            "Cannot change the shape of this tile tensor from [4/4, 1?/4] to "
            "[4/4, 1/4]: in dim 1, its unused slots hold unknown values, which "
            "would be declared zeros. Unknown values become known only by "
            "computing: clear them with the tile tensor's clearUnknowns");
}

TEST_F(TensorShapeGuardTest, WhatTheTilesHoldMayBeForgottenOrComputed)
{
  CTileTensor c = summed();
  // Forgetting is always true to the tiles.
  live(c).setAllUnusedSlotsUnknown();
  live(c).getDim(1).setUnusedSlotsUnknown();
  // Computing clears the unknowns, after which the zeros may become elements.
  c.clearUnknowns();
  live(c).setOriginalSizes({4, 3}, false);
  const DoubleTensor values = decryptTensor(*he, c);
  const DoubleTensor full = sampleTensor({4, 4});
  for (int i = 0; i < 4; ++i) {
    // Column 0 holds each row's full sum over dim 1.
    double sum = 0;
    for (int j = 0; j < 4; ++j)
      sum += full.at(i, j);
    EXPECT_NEAR(values.at(i, 0), sum, 1e-9);
    EXPECT_NEAR(values.at(i, 1), 0, 1e-9);
    EXPECT_NEAR(values.at(i, 2), 0, 1e-9);
  }
  // Elements are not declared zeros, unless declared unknown.
  CTileTensor t = tttest::encryptTensor(*he, TTShape({4, 4}), sampleTensor({4, 4}));
  // Dim 1 holds four real elements, and reducing it to 3 would declare the fourth a zero, so the
  // edit is refused.
  EXPECT_NE(messageOf([&] { live(t).getDim(1).reduceOriginalSize(3, -1); }),
            "<no exception>");
  // Reinterpreting to 3 marks the dropped slot unknown instead, shown as "3?/4".
  live(t).getDim(1).reinterpretOriginalSize(3);
  EXPECT_EQ(t.getShape().toString(VERBOSITY_REGULAR), "[4/4, 3?/4]");
}

TEST_F(TensorShapeGuardTest, TheGuardFollowsTheTensorObject)
{
  CTileTensor c = summed();
  // A copy guards its own shape by its own tiles.
  CTileTensor copy(c);
  EXPECT_NE(messageOf([&] { live(copy).clearUnknowns(); }), "<no exception>");
  // An empty tensor holds no values: its shape is free to edit, and a shape
  // copied out of a tensor belongs to no tensor.
  CTileTensor empty(*he);
  // A tensor made from the context alone holds no tiles, so its shape takes any edit.
  live(empty).addDim(TTDim(4, 4));
  // A shape copied out is a plain value, free of any tensor's check.
  TTShape out = c.getShape();
  out.clearUnknowns();
  EXPECT_EQ(out.toString(VERBOSITY_REGULAR), "[4/4, 1/4]");
  // Assigned a tensor, the empty one guards the values it now holds.
  empty = c;
  EXPECT_NE(messageOf([&] { live(empty).clearUnknowns(); }), "<no exception>");
  EXPECT_EQ(empty.getShape(), c.getShape());
}

TEST_F(TensorShapeGuardTest, ASleepingTensorKeepsTheShapeItWakesUpUnder)
{
  CTileTensor c = tttest::encryptTensor(*he, TTShape({4, 4}), sampleTensor({3, 4}));
  c.setLazyMode(LAZY_LOADING);
  c.setLazyLoadFile("guard-lazy.bin");
  c.sleep(true);
  // Even forgetting: the file holds the shape as it was.
  EXPECT_NE(messageOf([&] { live(c).setAllUnusedSlotsUnknown(); }), "<no exception>");
  // Waking up gives back the 3x4 values, unchanged by the refused edit.
  c.wakeup();
  tttest::expectTensorNear(sampleTensor({3, 4}), decryptTensor(*he, c), 1e-9,
                           "woken up");
}

TEST_F(TensorShapeGuardTest, TilesMadeElsewhereTakeNoShapeThatClaimsTheirZeros)
{
  const CTileTensor c = summed();
  // One tile from the summed tensor, whose dim 1 slots 1 to 3 hold partial sums.
  const std::vector<CTile> tiles = {c.getTileByFlatIndex(0)};
  ::testing::internal::CaptureStderr();
  // Declaring dim 1 as one element with known zeros would claim the partial sums are zeros.
  EXPECT_EQ(messageOf([&] {
              CTileTensor::internalCreateFromCTileVector(
                  *he, shapeOf({TTDim(4, 4), TTDim(3, 4)}), tiles, c.getShape());
            }),
            "Unused slots must be unknown");
  ::testing::internal::GetCapturedStderr();
  // Tile sizes 4 and 8 make 32 slots per tile, twice the context's 16, so each creator below
  // refuses the shape for the same reason.
  const TTShape unfit = shapeOf({TTDim(4, 4), TTDim(8, 8)});
  const std::string tooLarge = "its shape [4/4, 8/8] defines tiles of 32 slots, "
                               "while the context has 16 slots";
  EXPECT_EQ(messageOf([&] {
              CTileTensor::internalCreateFromCTileVector(*he, unfit, tiles, unfit);
            }),
            "Cannot create a CTileTensor: " + tooLarge);
  EXPECT_EQ(messageOf([&] {
              CTileTensor::createSingleTile(*he, unfit, tiles[0], unfit);
            }),
            "Cannot create a CTileTensor: " + tooLarge);
  EXPECT_EQ(messageOf([&] {
              PTileTensor::internalCreateFromPTileVector(*he, unfit, {PTile(*he)},
                                                         unfit);
            }),
            "Cannot create a PTileTensor: " + tooLarge);

  // An encrypted vector holds a value of its own in every slot: its tiles
  // may forget some, and are then guarded as any tensor's.
  const CTileTensor full =
      tttest::encryptTensor(*he, TTShape({4, 4}), sampleTensor({4, 4}));
  const std::vector<CTile> fullTiles = {full.getTileByFlatIndex(0)};
  // Every slot of an encrypted 4x4 tensor holds an element, so these tiles may be viewed as three
  // known columns with the fourth forgotten, shown as "3?/4".
  const CTileTensor made = CTileTensor::internalCreateFromCTileVector(
      *he, shapeOf({TTDim(4, 4), TTDim(3, 4, 1, true)}), fullTiles, full.getShape());
  tttest::expectTensorNear(sampleTensor({4, 3}), decryptTensor(*he, made), 1e-9,
                           "three columns of four");
  // That forgotten slot is then guarded, because declaring it known would call its value a zero.
  EXPECT_NE(messageOf([&] { live(made).getDim(1).setAreUnusedSlotsUnknown(false); }),
            "<no exception>");
}

TEST_F(TensorShapeGuardTest, TilesTakenOutOfASumKeepItsUnknownsThroughEveryDoor)
{
  // Slots 1 to 3 of each row of the summed tiles hold partial sums
  // (10.25, 11.25, ...), which no door may hand on as elements.
  const CTileTensor sum = summed();
  // The shape the tiles hold their values under; each door below names it as the source.
  const TTShape& held = sum.getShape();
  const std::vector<CTile> tiles = {sum.getTileByFlatIndex(0)};
  const std::vector<std::shared_ptr<CTile>> shared = {
      std::make_shared<CTile>(tiles[0])};
  // Plain tiles with the same unknown slots, for the PTileTensor doors.
  PTileTensor plain(*he);
  TTEncoder(*he).decrypt(plain, sum);
  const std::vector<PTile> plainTiles = {plain.getTileByFlatIndex(0)};
  // Four shapes that misdescribe the tiles. three claims two partial sums as elements, and zeros
  // claims them as zeros. incomplete has no original sizes, and twoTiles describes two tiles along
  // dim 0 where only one is given.
  const TTShape three = shapeOf({TTDim(4, 4), TTDim(3, 4, 1, true)});
  const TTShape zeros = shapeOf({TTDim(4, 4), TTDim(1, 4)});
  const TTShape incomplete({4, 4});
  const TTShape twoTiles = shapeOf({TTDim(8, 4), TTDim(4, 4)});
  const std::string unknownSlots =
      "in dim 1, its unused slots hold unknown values, which would ";
  const std::string computing = ". Unknown values become known only by "
                                "computing: clear them with the tile tensor's "
                                "clearUnknowns";
  // Shared message parts, joined per door below.
  const std::string heldUnder = " of tiles held under [4/4, 1?/4] as ";
  struct Door
  {
    std::string name;
    std::function<void()> open;
    std::string message;
  };
  const std::vector<Door> doors = {
      {"createSingleTile",
       [&] { CTileTensor::createSingleTile(*he, three, tiles[0], held); },
       "Cannot create a CTileTensor" + heldUnder + "[4/4, 3?/4]: " + unknownSlots +
           "become elements" + computing},
      {"createSingleTile declaring zeros",
       [&] { CTileTensor::createSingleTile(*he, zeros, tiles[0], held); },
       "Unused slots must be unknown"},
      {"createSingleTile held under an incomplete shape of more tiles",
       [&] {
         // The held dim 1 is 8 long in tiles of 4, while the new one is 3 in a single tile of 4.
         // The slots would therefore not stay where the tiles hold them, which the message reports
         // for dim 1.
         CTileTensor::createSingleTile(*he, three, tiles[0],
                                       shapeOf({TTDim(-1, 4), TTDim(8, 4)}));
       },
       "Cannot create a CTileTensor of tiles held under [4/4, 8/4] as "
       "[4/4, 3?/4]: in dim 1, its slots would no longer be where the tiles "
       "hold them"},
      {"internalCreateFromCTileVector",
       [&] { CTileTensor::internalCreateFromCTileVector(*he, three, tiles, held); },
       "Cannot create a CTileTensor" + heldUnder + "[4/4, 3?/4]: " + unknownSlots +
           "become elements" + computing},
      {"internalCreateFromCTileVector declaring zeros",
       [&] { CTileTensor::internalCreateFromCTileVector(*he, zeros, tiles, held); },
       "Unused slots must be unknown"},
      {"internalCreateFromPTileVector declaring zeros",
       [&] {
         PTileTensor::internalCreateFromPTileVector(*he, zeros, plainTiles, held);
       },
       "Cannot create a PTileTensor" + heldUnder + "[4/4, 1/4]: " + unknownSlots +
           "be declared zeros" + computing},
      {"internalCreateFromCTileVector held under an incomplete shape",
       [&] {
         CTileTensor::internalCreateFromCTileVector(*he, three, tiles, incomplete);
       },
       "Cannot create a CTileTensor: the shape the tiles hold their values "
       "under must be complete"},
      {"internalCreateFromCTileVector held under another grid",
       [&] { CTileTensor::internalCreateFromCTileVector(*he, three, tiles, twoTiles); },
       "Cannot create a CTileTensor of tiles held under [8/4, 4/4] as "
       "[4/4, 3?/4]: in dim 0, its slots would no longer be where the tiles "
       "hold them"},
      {"internalCreateFromCTileVector held under a shape of no dims",
       [&] { CTileTensor::internalCreateFromCTileVector(*he, three, tiles, TTShape()); },
       "Cannot create a CTileTensor of tiles held under [] as [4/4, 3?/4]: its "
       "number of dims would change"},
      {"internalCreateFromPTileVector",
       [&] {
         PTileTensor::internalCreateFromPTileVector(*he, three, plainTiles, held);
       },
       "Cannot create a PTileTensor" + heldUnder + "[4/4, 3?/4]: " + unknownSlots +
           "become elements" + computing},
      {"TTPermutator of tiles",
       [&] {
         // The permutation takes its target (0, 0) from slot 1 of tile 0, which holds one of the
         // partial sums.
         TTPermutator(shared, held, {{{0, 0}, FlatIndexDetails(0, 1)}}, zeros, 1.0);
       },
       "The permutation of TTPermutator names source slot 1 of tile 0, which "
       "holds an unknown value in the source shape [4/4, 1?/4]"},
      {"TTPermutator of tiles, last partial sum",
       [&] {
         // Slot 0 holds row 0's total and is allowed. Slot 15, row 3 column 3 at 4 * 3 + 3, holds
         // a partial sum and is the one the message names.
         TTPermutator(shared, held,
                      {{{0, 0}, FlatIndexDetails(0, 0)},
                       {{3, 0}, FlatIndexDetails(0, 15)}},
                      zeros, 1.0);
       },
       "The permutation of TTPermutator names source slot 15 of tile 0, which "
       "holds an unknown value in the source shape [4/4, 1?/4]"},
  };
  ::testing::internal::CaptureStderr();
  // Each door must fail with exactly its own message, so a refusal by a different check is also
  // caught.
  for (const Door& door : doors)
    EXPECT_EQ(messageOf(door.open), door.message) << door.name;
  ::testing::internal::GetCapturedStderr();

  // The totals themselves pass every door, and so do the zeros computing
  // made known.
  DoubleTensor totals({4, 1});
  // Row r of the sample tensor sums to 10 + r, the value held in slot 0 of that row.
  for (int r = 0; r < 4; ++r)
    totals.at(r) = 10 + r;
  // One element per row with the rest unknown claims only the totals, which the tiles do hold.
  const TTShape total = shapeOf({TTDim(4, 4), TTDim(1, 4, 1, true)});
  tttest::expectTensorNear(
      totals,
      decryptTensor(*he, CTileTensor::createSingleTile(*he, total, tiles[0], held)),
      1e-9, "createSingleTile");
  tttest::expectTensorNear(
      totals,
      decryptTensor(*he,
                    CTileTensor::internalCreateFromCTileVector(*he, total, tiles, held)),
      1e-9, "internalCreateFromCTileVector");
  tttest::expectTensorNear(
      totals,
      TTEncoder(*he).decodeDouble(
          PTileTensor::internalCreateFromPTileVector(*he, total, plainTiles, held)),
      1e-9, "internalCreateFromPTileVector");
  std::map<std::vector<int>, FlatIndexDetails> moves;
  for (int r = 0; r < 4; ++r)
    moves[{r, 0}] = FlatIndexDetails(0, 4 * r);
  CTileTensor permuted(*he);
  // getPermutation writes the permuted tensor into permuted.
  TTPermutator(shared, held, moves, zeros, 1.0).getPermutation(permuted);
  tttest::expectTensorNear(totals, decryptTensor(*he, permuted), 1e-9,
                           "TTPermutator of tiles");

  CTileTensor cleared = summed();
  // Computing the unknowns away turns those slots into zeros. The three-column shape refused above
  // is then accepted, and its added columns read 0.
  cleared.clearUnknowns();
  const CTileTensor widened = CTileTensor::internalCreateFromCTileVector(
      *he, three, {cleared.getTileByFlatIndex(0)}, cleared.getShape());
  const DoubleTensor got = decryptTensor(*he, widened);
  for (int r = 0; r < 4; ++r) {
    EXPECT_NEAR(10 + r, got.at(r, 0), 1e-9) << r;
    EXPECT_NEAR(0.0, got.at(r, 1), 1e-9) << r;
    EXPECT_NEAR(0.0, got.at(r, 2), 1e-9) << r;
  }
}

TEST_F(TensorShapeGuardTest, SaveRefusesWhatTheLoaderRefuses)
{
  // Neither form below could be loaded back: the save refuses it instead of
  // writing it, so a good file it would replace is kept.
  const CTileTensor good = summed();
  // The good bytes, whose length a later load of the file must report.
  const std::string goodBytes = savedBytes(good);
  // A good file that the refused saves below must leave in place.
  good.saveToFile("guard-good.bin");
  // A tensor of 32-slot tiles, more than the context's 16.
  CTileTensor unfit(*he, shapeOf({TTDim(4, 4), TTDim(8, 8)}));
  CTileTensor incomplete = summed();
  // Replaces the held shape through the live reference with one that has no original sizes,
  // printed as [-1/4, -1/4] below.
  live(incomplete) = TTShape({4, 4});
  const std::vector<std::pair<const CTileTensor*, std::string>> cases = {
      {&unfit, "Cannot save a CTileTensor: its shape [4/4, 8/8] defines tiles "
               "of 32 slots, while the context has 16 slots"},
      {&incomplete,
       "Cannot save a CTileTensor: its shape [-1/4, -1/4] is incomplete"},
  };
  for (const auto& [tensor, message] : cases) {
    // Both saves, to memory and to the file, must refuse before writing anything.
    EXPECT_EQ(messageOf([&] { savedBytes(*tensor); }), message);
    EXPECT_EQ(messageOf([&] { tensor->saveToFile("guard-good.bin"); }), message);
    // Loading the file still gives the good tensor's full byte count and shape, so the refused
    // save wrote nothing to it.
    CTileTensor back(*he);
    EXPECT_EQ(back.loadFromFile("guard-good.bin"),
              static_cast<std::streamoff>(goodBytes.size()));
    EXPECT_EQ(back.getShape(), good.getShape());
  }
}

} // namespace
} // namespace vantelis
