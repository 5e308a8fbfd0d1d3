/*
 * Checks plaintext tile tensors built by TTEncoder from a DoubleTensor on a shared mockup of
 * 16-slot tiles: round trips over many layouts, slot placement, and refusal of bad shapes and of
 * other contexts. It also checks the exact saved byte layout and the refusal of malformed streams.
 * Lazy encoding and lazy loading are covered through sleep and wakeup, which swap the stored tiles
 * for raw data or a file and back. Slicing, chain-index bookkeeping, rotation, copies and debug
 * printing follow, and most tests decode with TTEncoder to compare against the values that were
 * sampled.
 */
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/SaveableHeader.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/math/TileTensorTestUtils.h"

#include <fstream>
#include <sstream>

namespace vantelis {
namespace {

using tttest::expectTensorNear;
using tttest::Layout;
using tttest::savedBytes;
using tttest::sampleTensor;
using tttest::shapeOf;

class PTileTensorTest : public ::testing::Test
{
protected:
  // Every test uses this one context; a tensor made on another context is refused, as one test
  // checks.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(); }
  static void TearDownTestSuite() { he.reset(); }

  // A thin wrapper over tttest::encodeTensor on the shared context that passes chainIndex through
  // unchanged.
  static PTileTensor encode(const TTShape& shape, const DoubleTensor& values,
                            int chainIndex = -1)
  {
    return tttest::encodeTensor(*he, shape, values, chainIndex);
  }
};

std::unique_ptr<MockupContext> PTileTensorTest::he;

/// Layouts of 16-slot tiles: one to three dims, several tiles, unused slots,
/// duplicated, interleaved and complex-packed dims.
std::vector<Layout> layouts()
{
  // Every layout's tile sizes multiply to the 16 slots of the context: 2 x 8, 4 x 4 or 2 x 2 x 4.
  return {
      {"1d one tile with unused slots", {TTDim(5, 16)}, {5}},
      {"1d two tiles", {TTDim(20, 16)}, {20}},
      {"1d interleaved", {TTDim(20, 16, 1, false, true)}, {20}},
      {"2d", {TTDim(3, 2), TTDim(5, 8)}, {3, 5}},
      {"2d duplicated", {TTDim(3, 2), TTDim(1, 8, 8)}, {3, 1}},
      {"2d interleaved", {TTDim(5, 4, 1, false, true), TTDim(3, 4)}, {5, 3}},
      {"3d", {TTDim(3, 2), TTDim(2, 2), TTDim(5, 4)}, {3, 2, 5}},
      {"3d interleaved and duplicated",
       {TTDim(3, 2, 1, false, true), TTDim(1, 2, 2), TTDim(6, 4)},
       {3, 1, 6}},
      {"2d complex packed",
       {TTDim(3, 2), TTDim(12, 8, 1, false, false, true)},
       {3, 12}},
  };
}

TEST_F(PTileTensorTest, EncodeAndDecodeRoundTripEveryLayout)
{
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const DoubleTensor values = sampleTensor(layout.sizes);
    const PTileTensor p = encode(shapeOf(layout.dims), values);
    EXPECT_TRUE(p.getIsPacked());
    expectTensorNear(values, TTEncoder(*he).decodeDouble(p), 1e-9, layout.name);
    EXPECT_LE(p.assertIntegrity(1e-9), 1e-9);
  }
}

TEST_F(PTileTensorTest, SlotsHoldTheirElementsAndUnusedSlotsZero)
{
  // [2,3] under tile sizes [2,8]: slot s holds element (s / 8, s mod 8) when
  // s mod 8 < 3, else 0.
  const DoubleTensor values = sampleTensor({2, 3});
  const PTileTensor p = encode(TTShape({2, 8}), values);
  ASSERT_EQ(1, p.getNumUsedTiles());
  const std::vector<double> slots =
      Encoder(*he).decodeDouble(p.getTileByFlatIndex(0));
  for (int s = 0; s < 16; ++s) {
    // Example: slot 10 gives 10 mod 8 = 2, which is below 3, so it holds element (1, 2). Slot 13
    // gives 5, an unused slot that has to read 0.
    const double expected = s % 8 < 3 ? values.at(s / 8, s % 8) : 0.0;
    EXPECT_EQ(expected, slots[s]) << "slot " << s;
  }
}

TEST_F(PTileTensorTest, DuplicatedDimRepeatsItsElementInEverySlot)
{
  const DoubleTensor values = sampleTensor({2, 1});
  // The size-1 dim duplicated over 8 slots repeats its element across its tile row, so slots 8 to
  // 15 all hold element (1, 0).
  const PTileTensor p = encode(shapeOf({TTDim(2, 2), TTDim(1, 8, 8)}), values);
  const std::vector<double> slots =
      Encoder(*he).decodeDouble(p.getTileByFlatIndex(0));
  for (int s = 0; s < 16; ++s)
    EXPECT_EQ(values.at(s / 8, 0), slots[s]) << "slot " << s;
}

TEST_F(PTileTensorTest, EncodeRefusesBadShapeBeforeChangingResult)
{
  const DoubleTensor values = sampleTensor({3, 5});
  PTileTensor p = encode(TTShape({2, 8}), values);
  const TTShape before = p.getShape();

  // A 4 x 8 tile needs 32 slots, twice the 16 of the context, and is refused with exactly this
  // text.
  EXPECT_THROW_MSG(TTEncoder(*he).encode(p, TTShape({4, 8}), values),
                   std::invalid_argument,
                   "Tile Tensor shape defines tiles with incompatible "
                   "number of slots (32 slots, while 16 were expected)");
  ::testing::internal::CaptureStderr();
  // An original size of 4 along dim 0 does not match the 3 rows of values. This error also writes
  // a "TT shape error:" line to stderr, which is captured and checked.
  EXPECT_THROW_HAS(
      TTEncoder(*he).encode(p, shapeOf({TTDim(4, 2), TTDim(5, 8)}), values),
      std::invalid_argument, "Dimension 0 has size 3");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("TT shape error:"),
            std::string::npos);

  // Both refusals come before p is touched, so its shape, packing and values are still those of
  // the first encode.
  EXPECT_EQ(before, p.getShape());
  EXPECT_TRUE(p.getIsPacked());
  expectTensorNear(values, TTEncoder(*he).decodeDouble(p), 1e-9, "unchanged");
}

TEST_F(PTileTensorTest, EncodeOfAnotherContextsTensorIsRefused)
{
  auto other = tttest::makeMockup();
  PTileTensor p(*other);
  // Encoding into a tensor of another context throws before any packing, so the tensor stays
  // unpacked.
  EXPECT_THROW_HAS(TTEncoder(*he).encode(p, TTShape({16}), 1.5),
                   std::invalid_argument,
                   "Cannot encode into a tile tensor of another context: "
                   "the tensor has context id ");
  EXPECT_FALSE(p.getIsPacked());
}

TEST_F(PTileTensorTest, ScalarEncodeFillsAFullyDuplicatedShape)
{
  PTileTensor p(*he);
  // A fully duplicated dim of size 1 puts the scalar into each of the 16 slots.
  TTEncoder(*he).encode(p, shapeOf({TTDim(1, 16, 16)}), 2.5);
  EXPECT_EQ(std::vector<double>(16, 2.5),
            Encoder(*he).decodeDouble(p.getTileByFlatIndex(0)));

  ::testing::internal::CaptureStderr();
  // A scalar counts as size 1, so a dim of original size 3 is refused.
  EXPECT_THROW_HAS(TTEncoder(*he).encode(p, shapeOf({TTDim(3, 16)}), 2.5),
                   std::invalid_argument, "Dimension 0 has size 1");
  ::testing::internal::GetCapturedStderr();
}

TEST_F(PTileTensorTest, SavedFormIsCommonPartThenTiles)
{
  const PTileTensor p = encode(TTShape({2, 8}), sampleTensor({3, 5}), 2);
  std::ostringstream expected;
  SaveableHeader("PTileTensor", he->getContextId()).save(expected);
  p.getShape().save(expected);
  // After the shape, the common part holds the packed flag, the lazy mode, an int32 and a string.
  // The int32 is -1 here even though the tiles are at chain index 2, which the load below still
  // restores.
  BinIoUtils::writeBool(expected, true);
  BinIoUtils::writeInt32(expected, NONE);
  BinIoUtils::writeInt32(expected, -1);
  BinIoUtils::writeString(expected, "");
  // The tiles follow in flat order, each in its own saved form.
  for (int i = 0; i < p.getNumUsedTiles(); ++i)
    p.getTileByFlatIndex(i).save(expected);
  EXPECT_EQ(expected.str(), savedBytes(p));

  std::istringstream in(savedBytes(p));
  // Saveable::load reads the header and returns a Saveable, so the cast checks that a PTileTensor
  // came back.
  std::shared_ptr<Saveable> loaded = Saveable::load(*he, in);
  auto back = std::dynamic_pointer_cast<PTileTensor>(loaded);
  ASSERT_TRUE(back);
  EXPECT_EQ(p.getShape(), back->getShape());
  EXPECT_EQ(2, back->getChainIndex());
  expectTensorNear(sampleTensor({3, 5}), TTEncoder(*he).decodeDouble(*back),
                   1e-9, "loaded");
}

TEST_F(PTileTensorTest, LazyEncodedTensorSavesItsRawDataAndNoTiles)
{
  PTileTensor p(*he);
  // Lazy encoding keeps the raw values and makes no tiles, here at chain index 3.
  TTEncoder(*he, LAZY_ENCODING).encode(p, TTShape({2, 8}), sampleTensor({3, 5}),
                                       3);
  std::ostringstream expected;
  SaveableHeader("PTileTensor", he->getContextId()).save(expected);
  p.getShape().save(expected);
  // The tensor is not packed, so the int32 field holds the chain index 3, and one more bool and
  // the raw tensor follow instead of tiles.
  BinIoUtils::writeBool(expected, false);
  BinIoUtils::writeInt32(expected, LAZY_ENCODING);
  BinIoUtils::writeInt32(expected, 3);
  BinIoUtils::writeString(expected, "");
  BinIoUtils::writeBool(expected, false);
  sampleTensor({3, 5}).save(expected);
  EXPECT_EQ(expected.str(), savedBytes(p));

  // Loading into an existing object restores the lazy mode and the chain index and leaves the
  // object unpacked.
  PTileTensor back(*he);
  std::istringstream in(savedBytes(p));
  back.load(in);
  EXPECT_EQ(LAZY_ENCODING, back.getLazyMode());
  EXPECT_EQ(3, back.getChainIndex());
  EXPECT_FALSE(back.getIsPacked());
  expectTensorNear(sampleTensor({3, 5}), TTEncoder(*he).decodeDouble(back),
                   1e-9, "raw data");
}

TEST_F(PTileTensorTest, LazyEncodedComplexRawDataLoadsBack)
{
  // With a complex-packed dim, the loaded raw data is flagged complex and keeps the same
  // preprocessed shape. Wakeup then packs tiles that pass the integrity check, while the lazy mode
  // stays LAZY_ENCODING.
  const TTShape shape = shapeOf({TTDim(3, 2), TTDim(12, 8, 1, false, false, true)});
  PTileTensor p(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(p, shape, sampleTensor({3, 12}));
  PTileTensor back(*he);
  std::istringstream in(savedBytes(p));
  back.load(in);
  EXPECT_TRUE(back.getRawDataIsComplex());
  EXPECT_EQ(p.getPreprocessedShape(), back.getPreprocessedShape());
  back.wakeup();
  EXPECT_TRUE(back.getIsPacked());
  EXPECT_EQ(LAZY_ENCODING, back.getLazyMode());
  EXPECT_LE(back.assertIntegrity(1e-9), 1e-9);
}

/// Writes a saved PTileTensor whose parts can be chosen wrong one at a time.
struct SavedParts
{
  // The default shape has no original sizes, which load refuses as incomplete, so every case below
  // supplies its own shape.
  TTShape shape = TTShape({2, 8});
  bool packed = true;
  int lazyMode = NONE;
  std::vector<int> rawSizes;
  int tilesWritten = -1; // -1: as many as the shape has
};

// Writes the same common part that saved tensors have, then raw data only under LAZY_ENCODING.
// When packed, it writes copies of one tile encoding 1.0, tilesWritten times or as many times as
// the shape uses.
std::string writeSaved(const HeContext& he, const SavedParts& parts)
{
  std::ostringstream out;
  SaveableHeader("PTileTensor", he.getContextId()).save(out);
  parts.shape.save(out);
  BinIoUtils::writeBool(out, parts.packed);
  BinIoUtils::writeInt32(out, parts.lazyMode);
  BinIoUtils::writeInt32(out, -1);
  BinIoUtils::writeString(out, "");
  if (parts.lazyMode == LAZY_ENCODING) {
    BinIoUtils::writeBool(out, false);
    sampleTensor(parts.rawSizes).save(out);
  }
  if (parts.packed) {
    PTile tile(he);
    Encoder(he).encode(tile, 1.0);
    const int count = parts.tilesWritten >= 0
                          ? parts.tilesWritten
                          : parts.shape.getNumUsedTiles();
    for (int i = 0; i < count; ++i)
      tile.save(out);
  }
  return out.str();
}

TEST_F(PTileTensorTest, LoadRefusesMalformedSavedTensors)
{
  // wideTiles needs 32 slots per tile. complete spreads {3, 5} over 2 tiles of 2 x 8. manyTiles
  // claims 2000 / 2 = 1000 tiles.
  TTShape wideTiles({4, 8});
  wideTiles.setOriginalSizes({4, 8}, false);
  TTShape complete({2, 8});
  complete.setOriginalSizes({3, 5}, false);
  TTShape manyTiles({2, 8});
  manyTiles.setOriginalSizes({2000, 8}, false);

  struct Case
  {
    std::string name;
    SavedParts parts;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"tiles of another slot count", {wideTiles, true, NONE, {}, -1}, "defines tiles of 32 slots"});
  cases.push_back({"incomplete packed shape", {TTShape({2, 8}), true, NONE, {}, -1}, "is incomplete"});
  cases.push_back({"unknown lazy mode", {complete, true, 7, {}, -1}, "unknown lazy mode 7"});
  // The empty messages match any text, since find("") returns 0. These two loads only have to
  // fail, running out of stream after 1 of 2 tiles or 3 of 1000.
  cases.push_back({"truncated tiles", {complete, true, NONE, {}, 1}, ""});
  cases.push_back({"grid larger than the stream", {manyTiles, true, NONE, {}, 3}, ""});
  cases.push_back({"raw data of other sizes",
                   {complete, false, LAZY_ENCODING, {3, 4}},
                   "does not have the original sizes"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // p is packed first with 2 x 2 values, so a partial load would show in the check after the
    // catch.
    PTileTensor p = encode(TTShape({2, 8}), sampleTensor({2, 2}));
    std::istringstream in(writeSaved(*he, c.parts));
    try {
      p.load(in);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
    // A refused load leaves the tensor as it was.
    expectTensorNear(sampleTensor({2, 2}), TTEncoder(*he).decodeDouble(p), 1e-9,
                     c.name);
  }
}

TEST_F(PTileTensorTest, SleepingTensorWakesUpToTheSameValues)
{
  PTileTensor p(*he);
  // Encoding under LAZY_LOADING writes this file in the working directory and leaves the tensor
  // sleeping and unpacked, with its chain index still known.
  p.setLazyLoadFile("ptt_sleep.bin");
  TTEncoder(*he, LAZY_LOADING).encode(p, TTShape({2, 8}), sampleTensor({3, 5}), 2);
  EXPECT_FALSE(p.getIsPacked());
  EXPECT_TRUE(p.isSleeping());
  EXPECT_EQ(2, p.getChainIndex());
  EXPECT_TRUE(std::ifstream("ptt_sleep.bin").good());

  p.wakeup();
  EXPECT_TRUE(p.getIsPacked());
  EXPECT_EQ(2, p.getChainIndex());
  EXPECT_EQ(2, p.getTileByFlatIndex(0).getChainIndex());
  expectTensorNear(sampleTensor({3, 5}), TTEncoder(*he).decodeDouble(p), 1e-9,
                   "woken");

  // A second cycle rewrites the same file.
  p.sleep(true);
  // A second sleep on a sleeping tensor, and a second wakeup on an awake one, have to leave the
  // values intact.
  p.sleep(true);
  EXPECT_TRUE(p.isSleeping());
  p.wakeup();
  p.wakeup();
  expectTensorNear(sampleTensor({3, 5}), TTEncoder(*he).decodeDouble(p), 1e-9,
                   "woken twice");
}

TEST_F(PTileTensorTest, WakeupRefusesAFileOfAnotherShape)
{
  PTileTensor p(*he);
  p.setLazyLoadFile("ptt_a.bin");
  TTEncoder(*he, LAZY_LOADING).encode(p, TTShape({2, 8}), sampleTensor({3, 5}));
  PTileTensor other(*he);
  other.setLazyLoadFile("ptt_a.bin");
  // Both tensors name the same file, so encoding other overwrites it with a 2 x 5 tensor. p's
  // wakeup then fails the shape assertion, and p stays asleep.
  TTEncoder(*he, LAZY_LOADING).encode(other, TTShape({2, 8}), sampleTensor({2, 5}));

  EXPECT_THROW_ASSERT(p.wakeup(), "math/PTileTensor", "wakeup",
                      "tmp.getShape() == shape");
  EXPECT_TRUE(p.isSleeping());
}

TEST_F(PTileTensorTest, SleepAssertsLazyLoadingAndAFile)
{
  PTileTensor lazy(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(lazy, TTShape({2, 8}), sampleTensor({3, 5}));
  lazy.wakeup();
  // sleep asserts LAZY_LOADING, so a lazily encoded tensor refuses to sleep even after wakeup, and
  // it keeps its tiles.
  EXPECT_THROW_ASSERT(lazy.sleep(true), "math/PTileTensor", "sleep",
                      "lazyMode == LAZY_LOADING");
  EXPECT_TRUE(lazy.getIsPacked());

  PTileTensor noFile = encode(TTShape({2, 8}), sampleTensor({3, 5}));
  // Switching to LAZY_LOADING without naming a file fails the other assertion of sleep.
  noFile.setLazyMode(LAZY_LOADING);
  EXPECT_THROW_ASSERT(noFile.sleep(true), "math/PTileTensor", "sleep",
                      "!lazyLoadFile.empty()");
  EXPECT_TRUE(noFile.getIsPacked());

  PTileTensor plain = encode(TTShape({2, 8}), sampleTensor({3, 5}));
  // Under lazy mode NONE, sleep and wakeup leave the tensor packed.
  plain.sleep(true);
  plain.wakeup();
  EXPECT_TRUE(plain.getIsPacked());
}

TEST_F(PTileTensorTest, LazyEncodedTensorMakesTilesOnDemand)
{
  const DoubleTensor values = sampleTensor({3, 12});
  const TTShape shape = TTShape({2, 8});
  const PTileTensor packed = encode(shape, values, 2);
  PTileTensor lazy(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(lazy, shape, values, 2);
  EXPECT_FALSE(lazy.getIsPacked());
  EXPECT_EQ(2, lazy.getChainIndex());
  expectTensorNear(values, TTEncoder(*he).decodeDouble(lazy), 1e-9, "raw");

  Encoder encoder(*he);
  for (int t = 0; t < packed.getNumUsedTiles(); ++t) {
    // Each call builds a new tile from the raw data, owned by the caller. The tile is at the chain
    // index of the tensor and equals the eagerly encoded tile slot for slot.
    std::unique_ptr<PTile> tile(lazy.getTileByFlatIndexLazy(t, {}));
    EXPECT_EQ(2, tile->getChainIndex());
    EXPECT_EQ(encoder.decodeDouble(packed.getTileByFlatIndex(t)),
              encoder.decodeDouble(*tile))
        << "tile " << t;
  }

  lazy.wakeup();
  EXPECT_TRUE(lazy.getIsPacked());
  EXPECT_EQ(LAZY_ENCODING, lazy.getLazyMode());
  EXPECT_LE(lazy.assertIntegrity(1e-9), 1e-9);
  // sleep(false) drops the tiles but keeps the raw data, from which decodeDouble still reads the
  // values.
  lazy.sleep(false);
  EXPECT_FALSE(lazy.getIsPacked());
  expectTensorNear(values, TTEncoder(*he).decodeDouble(lazy), 1e-9, "raw kept");
}

TEST_F(PTileTensorTest, StoredTilesAreServedLazilyOnlyUnderLazyGpu)
{
  const PTileTensor p = encode(TTShape({2, 8}), sampleTensor({3, 5}));
  // A tensor with stored tiles serves getTileByFlatIndexLazy only when the internal lazyGpu flag
  // is on, and the assertion shows it is off here.
  EXPECT_THROW_ASSERT(p.getTileByFlatIndexLazy(0, {}), "math/PTileTensor",
                      "getTileByFlatIndexLazy",
                      "vantelisInternalFlags().lazyGpu()");
}

TEST_F(PTileTensorTest, IntegrityCheckCatchesCorruptedUnusedSlot)
{
  PTileTensor p = encode(TTShape({2, 8}), sampleTensor({2, 5}));
  EXPECT_EQ(0.0, p.assertIntegrity(1e-9));
  std::vector<double> slots =
      Encoder(*he).decodeDouble(p.getTileByFlatIndex(0));
  slots[7] = 0.5; // element (0, 7) does not exist: an unused slot
  // Writes the changed slots straight into the stored tile, which getTileByFlatIndexImpl exposes
  // for modification.
  Encoder(*he).encode(p.getTileByFlatIndexImpl(0), slots);

  ::testing::internal::CaptureStdout();
  // The failure report goes to stdout, which is captured to find the kind of slot and the value
  // found there.
  EXPECT_THROW_MSG(p.assertIntegrity(1e-6), std::runtime_error,
                   "Tile tensor integrity check failed.");
  const std::string report = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("At an unused slot location"), std::string::npos);
  EXPECT_NE(report.find("Actual value: 0.5"), std::string::npos) << report;

  // Declared unknown, the same slot is no longer checked.
  p.setDimUnknown(1);
  EXPECT_EQ(0.0, p.assertIntegrity(1e-6));
  // An unpacked tensor has no slots to check and also reports 0.
  EXPECT_EQ(0.0, PTileTensor(*he).assertIntegrity(1e-6));
}

TEST_F(PTileTensorTest, SliceKeepsTheTilesOfTheRange)
{
  const DoubleTensor values = sampleTensor({8, 2});
  const PTileTensor p = encode(TTShape({2, 8}), values);
  // Tile size 2 along dim 0 makes 4 tiles of rows. Three rows need 2 tiles, and row 3 still sits
  // in the second one, so dim 0's unused slots are marked unknown.
  const PTileTensor slice = p.getSlice(0, 0, 3);
  EXPECT_EQ(3, slice.getShape().getDim(0).getOriginalSize());
  EXPECT_TRUE(slice.getShape().getDim(0).getAreUnusedSlotsUnknown());
  EXPECT_EQ(2, slice.getNumUsedTiles());
  expectTensorNear(values.getSlice(0, 0, 3), TTEncoder(*he).decodeDouble(slice),
                   1e-9, "slice");

  // A negative dim counts from the end, so -2 is dim 0 of this two-dim tensor.
  const PTileTensor last = p.getSlice(-2, 4, 4);
  expectTensorNear(values.getSlice(0, 4, 4), TTEncoder(*he).decodeDouble(last),
                   1e-9, "slice from the end");

  // In order, these fail because start 1 is not a multiple of tile size 2, dim 2 does not exist,
  // start 8 is past the last row, and 4 + 5 exceeds the 8 rows.
  EXPECT_THROW_MSG(p.getSlice(0, 1, 2), std::invalid_argument,
                   "StartIndex must be a multiple of dim tile size");
  EXPECT_THROW_MSG(p.getSlice(2, 0, 1), std::invalid_argument, "Invalid dim");
  EXPECT_THROW_MSG(p.getSlice(0, 8, 1), std::invalid_argument,
                   "Invalid startIndex");
  EXPECT_THROW_MSG(p.getSlice(0, 4, 5), std::invalid_argument,
                   "Invalid sliceDepth");
}

TEST_F(PTileTensorTest, SliceOfInterleavedDimMarksLeftBehindSlotsUnknown)
{
  // Dim 0 interleaved over 2 tiles: element j sits in tile j mod 2, slot
  // j / 2. A slice of 5 keeps both tiles, whose slots for the elements 5, 6
  // and 7 are now unused but still hold those elements.
  const DoubleTensor values = sampleTensor({8, 4});
  const PTileTensor p =
      encode(shapeOf({TTDim(8, 4, 1, false, true), TTDim(4, 4)}), values);
  const PTileTensor slice = p.getSlice(0, 0, 5);
  EXPECT_TRUE(slice.getShape().getDim(0).getAreUnusedSlotsUnknown());
  EXPECT_EQ(2, slice.getNumUsedTiles());
  EXPECT_LE(slice.assertIntegrity(1e-9), 1e-9);
  expectTensorNear(values.getSlice(0, 0, 5), TTEncoder(*he).decodeDouble(slice),
                   1e-9, "interleaved slice");
  // An interleaved dim spreads each element over every tile, so only slices that start at 0 are
  // accepted.
  EXPECT_THROW_MSG(p.getSlice(0, 4, 4), std::invalid_argument,
                   "StartIndex must be a 0 for interleaved dim");
}

TEST_F(PTileTensorTest, SliceOfDimWithUnknownSlotsKeepsThemOnlyWhereSlotsRemain)
{
  // 10?/4: the last tile's two unused slots hold leftovers of an earlier
  // slice. Whole tiles cut from it leave no unused slot to be unknown; a
  // slice that keeps the last tile keeps its unknown tail.
  const DoubleTensor values = sampleTensor({12, 2});
  const PTileTensor whole =
      encode(shapeOf({TTDim(12, 4), TTDim(2, 4)}), values);
  const PTileTensor p = whole.getSlice(0, 0, 10);
  ASSERT_EQ("[10?/4, 2/4]", p.getShape().toString(VERBOSITY_REGULAR));
  struct Case
  {
    int start;
    int depth;
    std::string shape;
  };
  // Slices that end at element 8 stop at a tile boundary and show no '?'. Slices that end at 10
  // keep the third tile, elements 8 to 11, and with it the unknown tail.
  for (const Case& c : {Case{0, 8, "[8/4, 2/4]"}, Case{4, 4, "[4/4, 2/4]"},
                        Case{4, 6, "[6?/4, 2/4]"}, Case{8, 2, "[2?/4, 2/4]"}}) {
    SCOPED_TRACE(c.shape);
    const PTileTensor s = p.getSlice(0, c.start, c.depth);
    EXPECT_EQ(c.shape, s.getShape().toString(VERBOSITY_REGULAR));
    EXPECT_LE(s.assertIntegrity(1e-9), 1e-9);
    expectTensorNear(values.getSlice(0, c.start, c.depth),
                     TTEncoder(*he).decodeDouble(s), 1e-9, c.shape);
  }
}

TEST_F(PTileTensorTest, ChainIndexOfLazyTensorIsRecordedWithoutTiles)
{
  PTileTensor lazy(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(lazy, TTShape({2, 8}), sampleTensor({3, 5}), 3);
  // Without tiles, setChainIndex only records the index, and tiles made later carry it.
  lazy.setChainIndex(2);
  EXPECT_EQ(2, lazy.getChainIndex());
  std::unique_ptr<PTile> tile(lazy.getTileByFlatIndexLazy(0, {}));
  EXPECT_EQ(2, tile->getChainIndex());

  PTileTensor p = encode(TTShape({2, 8}), sampleTensor({3, 5}), 3);
  // reduceChainIndex lowers every stored tile in place from 3 to 2. getReduceChainIndex returns a
  // copy lowered once more, to 1, and leaves p at 2.
  p.reduceChainIndex();
  for (int t = 0; t < p.getNumUsedTiles(); ++t)
    EXPECT_EQ(2, p.getTileByFlatIndex(t).getChainIndex());
  EXPECT_EQ(1, p.getReduceChainIndex().getChainIndex());
  EXPECT_EQ(2, p.getChainIndex());

  // An unpacked tensor has no chain index to report and throws instead.
  EXPECT_THROW_MSG(PTileTensor(*he).getChainIndex(), std::runtime_error,
                   "This tile tensor has not been packed");
}

TEST_F(PTileTensorTest, RotationMovesEveryTileByTheDimsSlotDistance)
{
  const PTileTensor p = encode(TTShape({2, 8}), sampleTensor({4, 8}));
  Encoder encoder(*he);
  // Each step along dim 0 moves 8 slots. Rotating by 2 shifts 16 slots, a whole tile, and changes
  // nothing. Rotating by -1 shifts the tile by 8.
  const PTileTensor same = p.getRotateTilesAlongDim(0, 2);
  const PTileTensor rotated = p.getRotateTilesAlongDim(0, -1);
  for (int t = 0; t < p.getNumUsedTiles(); ++t) {
    const std::vector<double> before = encoder.decodeDouble(p.getTileByFlatIndex(t));
    EXPECT_EQ(before, encoder.decodeDouble(same.getTileByFlatIndex(t)));
    const std::vector<double> after =
        encoder.decodeDouble(rotated.getTileByFlatIndex(t));
    // Example: after[0] is before[8], and after[8] is before[0].
    for (int s = 0; s < 16; ++s)
      EXPECT_EQ(before[(s - 8 + 16) % 16], after[s]) << "tile " << t << " slot " << s;
  }
}

TEST_F(PTileTensorTest, CreateFromTileVectorChecksTheCount)
{
  TTShape shape({2, 8});
  // 8 rows over a tile size of 2 make 4 tiles, one more than the 3 given.
  shape.setOriginalSizes({8, 8}, false);
  std::vector<PTile> tiles(3, PTile(*he));
  ::testing::internal::CaptureStderr();
  EXPECT_THROW_MSG(PTileTensor::internalCreateFromPTileVector(*he, shape, tiles, shape),
                   std::invalid_argument,
                   "Number of tiles in the given shape doesn't match the "
                   "vector size. The given shape has 4 tiles. While the "
                   "given vector is of size 3.");
  ::testing::internal::GetCapturedStderr();
}

TEST_F(PTileTensorTest, CopiesAreIndependent)
{
  PTileTensor p = encode(TTShape({2, 8}), sampleTensor({3, 5}), 3);
  PTileTensor copy(p);
  // Changing the chain index of p leaves the copy's at 3.
  p.setChainIndex(1);
  EXPECT_EQ(3, copy.getChainIndex());
  // Self-assignment has to leave the copy's chain index and values intact.
  copy = copy;
  EXPECT_EQ(3, copy.getChainIndex());
  expectTensorNear(sampleTensor({3, 5}), TTEncoder(*he).decodeDouble(copy), 1e-9,
                   "copy");
}

TEST_F(PTileTensorTest, DebugPrintFirstLineAndContent)
{
  const PTileTensor p = encode(TTShape({2, 8}), sampleTensor({3, 5}));
  std::ostringstream none;
  // VERBOSITY_NONE prints nothing. LOW prints one line of name, shape and packed flag with no
  // newline. REGULAR also prints the logical content.
  p.debugPrint("t", VERBOSITY_NONE, none);
  EXPECT_EQ("", none.str());
  std::ostringstream low;
  p.debugPrint("t", VERBOSITY_LOW, low);
  EXPECT_EQ("PTileTensor t: " + p.getShape().toString() + " packed=1", low.str());
  std::ostringstream regular;
  p.debugPrint("", VERBOSITY_REGULAR, regular);
  EXPECT_NE(regular.str().find("Tile tensor logical content:"), std::string::npos);
}

TEST_F(PTileTensorTest, UnpackedTensorSavesOnlyTheCommonPart)
{
  TTShape shape({2, 8});
  shape.setOriginalSizes({3, 5}, false);
  // A tensor made from a shape alone is unpacked, so its saved form stops after the common part.
  const PTileTensor p(*he, shape);
  std::ostringstream expected;
  SaveableHeader("PTileTensor", he->getContextId()).save(expected);
  shape.save(expected);
  BinIoUtils::writeBool(expected, false);
  BinIoUtils::writeInt32(expected, NONE);
  BinIoUtils::writeInt32(expected, -1);
  BinIoUtils::writeString(expected, "");
  EXPECT_EQ(expected.str(), savedBytes(p));

  PTileTensor back(*he);
  std::istringstream in(savedBytes(p));
  back.load(in);
  EXPECT_FALSE(back.getIsPacked());
  EXPECT_EQ(shape, back.getShape());
  // No tiles are stored, so none are made: an unpacked tensor that was
  // loaded holds no grid, as an unpacked encrypted one does.
  EXPECT_TRUE(back.getImplTensorStrides().empty());
  // With no grid there is no tile 0, and asking for it throws.
  EXPECT_THROW(back.getTileByFlatIndex(0), std::invalid_argument);
}

TEST_F(PTileTensorTest, UnpackedLoadAllocatesNothingForTheTilesItsShapeClaims)
{
  // An unpacked stream of a few dozen bytes whose shape claims 2^24 tiles of
  // the context's 16 slots: loading it must not make one tile per claim.
  const int claimedTiles = 1 << 24;
  TTShape shape({16});
  shape.setOriginalSizes({16 * claimedTiles}, false);
  std::ostringstream forged;
  SaveableHeader("PTileTensor", he->getContextId()).save(forged);
  shape.save(forged);
  BinIoUtils::writeBool(forged, false);
  BinIoUtils::writeInt32(forged, NONE);
  BinIoUtils::writeInt32(forged, -1);
  BinIoUtils::writeString(forged, "");
  // The whole forged stream stays under 100 bytes while its shape claims 2^24 tiles.
  ASSERT_LT(forged.str().size(), 100u);

  PTileTensor back(*he);
  std::istringstream in(forged.str());
  back.load(in);
  EXPECT_FALSE(back.getIsPacked());
  // The shape still reports the claimed count while no strides are allocated.
  EXPECT_EQ(claimedTiles, back.getShape().getNumUsedTiles());
  EXPECT_TRUE(back.getImplTensorStrides().empty());

  // The same claim on a packed tensor fails at the end of the stream.
  std::string packed = forged.str();
  // Counts back from the end over the string, the two int32 fields and the flag itself to land on
  // the packed flag. Setting it to 1 makes the same stream claim 2^24 stored tiles.
  const std::size_t packedFlag = packed.size() - 5 - 4 - 4 - 1;
  packed[packedFlag] = 1;
  std::istringstream packedIn(packed);
  PTileTensor refused(*he);
  // The packed claim ends in std::ios_base::failure once the stream runs out.
  EXPECT_THROW(refused.load(packedIn), std::ios_base::failure);
}


TEST_F(PTileTensorTest, ReencodingALazilyEncodedTensorReplacesItsValues)
{
  PTileTensor p(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(p, TTShape({2, 8}), sampleTensor({3, 5}), 2);
  const DoubleTensor fresh = sampleTensor({3, 5}, 10);
  // A normal encode over a lazily encoded tensor sets the lazy mode back to NONE and takes the new
  // chain index 1.
  TTEncoder(*he).encode(p, TTShape({2, 8}), fresh, 1);
  EXPECT_EQ(NONE, p.getLazyMode());
  EXPECT_EQ(1, p.getChainIndex());
  expectTensorNear(fresh, TTEncoder(*he).decodeDouble(p), 1e-9, "re-encoded");

  // Decrypting into it replaces its values too.
  PTileTensor q(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(q, TTShape({2, 8}), sampleTensor({3, 5}), 2);
  CTileTensor c(*he);
  TTEncoder(*he).encodeEncrypt(c, TTShape({2, 8}), fresh, 1);
  // Decrypting into a lazily encoded tensor also replaces its values and takes the chain index of
  // the ciphertext.
  TTEncoder(*he).decrypt(q, c);
  EXPECT_EQ(1, q.getChainIndex());
  expectTensorNear(fresh, TTEncoder(*he).decodeDouble(q), 1e-9, "decrypted");
}

} // namespace
} // namespace vantelis
