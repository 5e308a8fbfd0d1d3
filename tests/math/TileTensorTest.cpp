/*
 * Tests a tile tensor's tile-index arithmetic and its error messages, its one-line info print, its
 * checks against an original size or a shape that no longer fits the tiles, operations called
 * through the base TileTensor, and lazy save and load. All tests share one mockup context, built
 * once per suite and reset after the last test. gridOf builds packed tensors whose tile count per
 * dimension is set directly for the index tests; the others encode sample tensors through
 * TTEncoder.
 */
#include "hebase/mockup/EmptyContext.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/math/TileTensorTestUtils.h"

#include <fstream>
#include <sstream>

namespace vantelis {
namespace {

using tttest::sampleTensor;
using tttest::shapeOf;

class TileTensorTest : public ::testing::Test
{
protected:
  // Every test of the suite shares this context; the lazy-loading test builds its own empty one.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> TileTensorTest::he;

/// A packed tensor of empty tiles whose external sizes are the given ones.
PTileTensor gridOf(const HeContext& he, const std::vector<int>& external)
{
  // Every dimension but the last has tile size 1 and the last has 16, the mockup's slot count, so
  // the tile sizes fill one tile; original size external[d] * tile then spans external[d] tiles,
  // e.g. {3, 2} gives dims (3, 1) and (32, 16), six tiles.
  TTShape shape;
  for (size_t d = 0; d < external.size(); ++d) {
    const int tile = d + 1 == external.size() ? 16 : 1;
    shape.addDim(TTDim(external[d] * tile, tile));
  }
  std::vector<PTile> tiles(shape.getNumUsedTiles(), PTile(he));
  return PTileTensor::internalCreateFromPTileVector(he, shape, tiles, shape);
}

TEST_F(TileTensorTest, FlatTileIndexFollowsColumnMajorStrides)
{
  struct Case
  {
    std::vector<int> external;
    std::vector<int> inds;
    std::uint64_t flat;
  };
  // Flat tile index is column-major over the tile counts: {1, 2, 1} on {2, 3, 2} is 1 + 2*2 + 1*6
  // = 11. Missing trailing indices are allowed where the remaining dimensions have one tile, so
  // {2} on {4, 1, 1} gives 2.
  const std::vector<Case> cases = {
      {{1, 1}, {}, 0},
      {{4, 1, 1}, {2}, 2},
      {{3, 2}, {1, 1}, 4},
      {{3, 2}, {2, 1}, 5},
      {{2, 3, 2}, {1, 2, 1}, 11},
  };
  for (const Case& c : cases) {
    const PTileTensor t = gridOf(*he, c.external);
    EXPECT_EQ(c.flat, t.tileIndsToFlatInd(c.inds))
        << "external " << ::testing::PrintToString(c.external) << " indices "
        << ::testing::PrintToString(c.inds);
  }
}

TEST_F(TileTensorTest, GridOfOneDimensionKeepsItsStrides)
{
  // A one-dimensional tensor of three tiles: the grid needs no second
  // dimension.
  const PTileTensor t = gridOf(*he, {3});
  // One dimension keeps only the unit stride, so tile index 2 is flat index 2 and both accessors
  // return the same tile object.
  EXPECT_EQ(std::vector<std::uint64_t>({1}), t.getImplTensorStrides());
  EXPECT_EQ(2u, t.tileIndsToFlatInd({2}));
  EXPECT_EQ(&t.getTileByFlatIndex(2), &t.getTileAt({2}));

  CTileTensor c(*he);
  TTEncoder(*he).encodeEncrypt(c, TTShape({16}), sampleTensor({40}));
  // 40 values in tiles of 16 need 3 tiles.
  EXPECT_EQ(3, c.getNumUsedTiles());
  EXPECT_EQ(std::vector<std::uint64_t>({1}), c.getImplTensorStrides());
  tttest::expectTensorNear(sampleTensor({40}),
                           TTEncoder(*he).decryptDecodeDouble(c), 1e-9, "1d");
}

TEST_F(TileTensorTest, BadTileIndicesAreReported)
{
  struct Case
  {
    std::vector<int> external;
    std::vector<int> inds;
    std::string message;
  };
  // Too many indices, too few while dimension 1 still has two tiles, and an index past the last
  // tile or below zero each throw their own message; on {4, 1} the single-tile second dimension
  // leaves index 4 reported as an order 1 access.
  const std::vector<Case> cases = {
      {{3, 2}, {1, 1, 0}, "Accessing a tensor with too many indices: 3"},
      {{4, 2}, {2},
       "Accessing a tensor with 1 indices, but the tensor has additional "
       "non-trivial dimensions"},
      {{3, 2}, {3, 0}, "Accessing a tensor with illegal tile index 3"},
      {{3, 2}, {-1, 0}, "Accessing a tensor with illegal tile index -1"},
      {{4, 1}, {4}, "Accessing order 1 tensor with illegal tile index 4"},
  };
  for (const Case& c : cases) {
    const PTileTensor t = gridOf(*he, c.external);
    ::testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(t.tileIndsToFlatInd(c.inds), std::invalid_argument,
                     c.message);
    // The library also prints the error to stderr under a "TT shape error:" prefix.
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("TT shape error:"),
              std::string::npos);
  }
}

TEST_F(TileTensorTest, InformationLineOfPackedAndUnpackedTensors)
{
  std::ostringstream nullInfo;
  TileTensor::printTtInfo(nullptr, "", nullInfo);
  EXPECT_EQ(" not initialized\n", nullInfo.str());

  CTileTensor c(*he);
  // {4, 4} in tiles of 2 by 8 takes 2 tiles along dim 0 and 1 along dim 1, so tiles=2; 16 values
  // in 32 slots give utilization=50%, and ci=3 is the chain index passed in.
  TTEncoder(*he).encodeEncrypt(c, TTShape({2, 8}), sampleTensor({4, 4}), 3);
  std::ostringstream info;
  c.printInfo("x", info);
  EXPECT_EQ(0u, info.str().find("x: [C] " + c.getShape().toString() +
                                " tiles=2 ci=3 utilization=50%"))
      << info.str();
  EXPECT_NE(info.str().find(" dev=CPU0\n"), std::string::npos) << info.str();

  PTileTensor lazy(*he);
  lazy.setLazyLoadFile("tt_info.bin");
  TTEncoder(*he, LAZY_LOADING).encode(lazy, TTShape({2, 8}), sampleTensor({4, 4}), 3);
  // Lazily encoded, the tensor sleeps at once, so its memory estimate is -1 and its info line
  // shows "[sleep]" and "[not packed]".
  EXPECT_EQ(-1, lazy.getEstimatedMemoryUsageBytes());
  std::ostringstream sleeping;
  lazy.printInfo("", sleeping);
  EXPECT_EQ(0u, sleeping.str().find("[P] [sleep] ")) << sleeping.str();
  EXPECT_NE(sleeping.str().find("memory=-0.00 GB[not packed]\n"),
            std::string::npos)
      << sleeping.str();
}

TEST_F(TileTensorTest, ReinterpretOriginalSizeChecksTheDim)
{
  CTileTensor c(*he);
  TTEncoder(*he).encodeEncrypt(c, TTShape({2, 8}), sampleTensor({4, 4}));
  ::testing::internal::CaptureStderr();
  // Dim 1 may shrink from 4 to 3 within its tile of 8; an unpacked tensor throws runtime_error
  // instead.
  EXPECT_THROW_MSG(c.reinterpretOriginalSize(-1, 3), std::invalid_argument,
                   "Given dim -1 doesn't exists");
  ::testing::internal::GetCapturedStderr();
  c.reinterpretOriginalSize(1, 3);
  EXPECT_EQ(3, c.getShape().getDim(1).getOriginalSize());
  EXPECT_THROW_MSG(CTileTensor(*he).reinterpretOriginalSize(0, 1),
                   std::runtime_error, "This tile tensor has not been packed");
}

TEST_F(TileTensorTest, ShapeOutOfStepWithTheTilesIsRefused)
{
  // Python hands out the tensor's own shape; an edit of it that no longer
  // fits the tiles is refused before it takes effect. A shape replaced
  // wholesale (assignment, the tensor's own door) is still refused by every
  // operation, rather than walked past the tiles.
  CTileTensor c(*he);
  TTEncoder(*he).encodeEncrypt(c, TTShape({2, 8}), sampleTensor({4, 4}));
  auto& shape = const_cast<TTShape&>(c.getShape());
  const TTShape before = shape;
  // Dim 0 holds 4 values in tiles of 2, i.e. 2 tiles; an original size of 8 would need 4, so the
  // edit throws and leaves the shape as it was.
  EXPECT_THROW(shape.getDim(0).setOriginalSize(8, false), std::invalid_argument);
  EXPECT_EQ(before, c.getShape());
  TTShape grown = before;
  grown.getDim(0).setOriginalSize(8, false);
  shape = grown;
  EXPECT_THROW_MSG(c.validatePacked(), std::runtime_error,
                   "This tile tensor holds 2 tiles while its shape asks for 4");
  EXPECT_THROW_MSG(c.sumOverDim(0), std::runtime_error,
                   "This tile tensor holds 2 tiles while its shape asks for 4");
  shape = before;
  EXPECT_NO_THROW(c.validatePacked());
}

TEST_F(TileTensorTest, KindIndependentOperationsDispatchOnTheOperand)
{
  const DoubleTensor a = sampleTensor({4, 5});
  const DoubleTensor b = sampleTensor({4, 5}, 2);
  CTileTensor c(*he);
  TTEncoder(*he).encodeEncrypt(c, TTShape({2, 8}), a);
  PTileTensor p(*he);
  TTEncoder(*he).encode(p, TTShape({2, 8}), b);
  CTileTensor cb(*he);
  TTEncoder(*he).encodeEncrypt(cb, TTShape({2, 8}), b);

  // Seen only as TileTensor, each operand must pick its plaintext or ciphertext path from the
  // object itself, and both kinds must agree.
  const TileTensor& plain = p;
  const TileTensor& cipher = cb;
  const auto minus = [](double x, double y) { return x - y; };
  const auto times = [](double x, double y) { return x * y; };
  // b is a shifted by 2, so with equal shapes the reference is element-wise: every difference is
  // -2.
  tttest::expectTensorNear(tttest::broadcastReference(a, b, minus),
                           TTEncoder(*he).decryptDecodeDouble(
                               c.getSubTileTensor(plain)),
                           1e-9, "minus plain");
  tttest::expectTensorNear(tttest::broadcastReference(a, b, minus),
                           TTEncoder(*he).decryptDecodeDouble(
                               c.getSubTileTensor(cipher)),
                           1e-9, "minus cipher");
  tttest::expectTensorNear(tttest::broadcastReference(a, b, times),
                           TTEncoder(*he).decryptDecodeDouble(
                               plain.getMultiply(c)),
                           1e-9, "plain times cipher");
  tttest::expectTensorNear(tttest::broadcastReference(a, b, times),
                           TTEncoder(*he).decryptDecodeDouble(
                               cipher.getMultiplyRaw(c)),
                           1e-9, "cipher times cipher");
}

TEST_F(TileTensorTest, FakeSaveRequiresADebugEmptyContext)
{
  PTileTensor p(*he);
  TTEncoder(*he).encode(p, TTShape({16}), sampleTensor({4}));
  p.setLazyMode(LAZY_LOADING);
  // The mockup is not debug-empty, so the assertion fails and the tensor stays packed.
  EXPECT_THROW_ASSERT(p.fakeSaveToFile(), "math/TileTensor", "fakeSaveToFile",
                      "he->getTraits().isDebugEmpty()");
  EXPECT_TRUE(p.getIsPacked());
}

TEST_F(TileTensorTest, LazyLoadingOnAContextWithoutValuesOnlyCounts)
{
  EmptyContext empty;
  empty.init(HeConfigRequirement::insecure(16, 4, 40, 10));
  empty.startOperationCountTrack();

  PTileTensor p(empty);
  p.setLazyLoadFile("tt_empty_p.bin");
  TTEncoder(empty, LAZY_LOADING).encode(p, TTShape({2, 8}), sampleTensor({4, 4}), 3);
  EXPECT_TRUE(p.isSleeping());
  p.wakeup();
  EXPECT_TRUE(p.getIsPacked());
  EXPECT_EQ(2, p.getNumUsedTiles());

  CTileTensor c(empty);
  c.setLazyLoadFile("tt_empty_c.bin");
  TTEncoder(empty, LAZY_LOADING).encrypt(c, p);
  EXPECT_TRUE(c.isSleeping());
  c.wakeup();
  // Sleeping without a save keeps the tiles, which waking up cannot bring
  // back on such a context.
  c.sleep(false);
  c.wakeup();
  EXPECT_TRUE(c.getIsPacked());
  EXPECT_NO_THROW(c.getTileByFlatIndex(1));

  // Each save or load counts once per tile of the two-tile tensor.
  const auto stats = empty.getRunStats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(2, stats->getOperationCount(RunStats::OP_P_SAVE, 3));
  EXPECT_EQ(2, stats->getOperationCount(RunStats::OP_P_LOAD, 3));
  EXPECT_EQ(2, stats->getOperationCount(RunStats::OP_C_SAVE, 3));
  // The ciphertext woke twice, after lazy encryption and after sleep(false), two tiles each: 4
  // loads against 2 saves, since sleep(false) saved nothing.
  EXPECT_EQ(4, stats->getOperationCount(RunStats::OP_C_LOAD, 3));
  EXPECT_FALSE(std::ifstream("tt_empty_p.bin").good());
  EXPECT_FALSE(std::ifstream("tt_empty_c.bin").good());
}

} // namespace
} // namespace vantelis
