/*
 * These tests check how GenericPackingUtils picks a tile-tensor shape for a plain tensor,
 * validates a packing configuration, chooses which dimension to grow and derives the chain index
 * from a context requirement. Each test calls the static helpers directly on small shapes and
 * compares the results with values worked out by hand. The exact error texts are checked through
 * thrownMessage from the tile-tensor test utilities.
 */
#include "math/GenericPackingUtils.h"

#include "hebase/HeConfigRequirement.h"
#include "hebase/utils/Assert.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/math/TTShapeTestUtils.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::text;
using tttest::thrownMessage;

namespace {

// std::nullopt means no batch dimension is given, which validateConfig refuses for
// SEPARATE_ELEMENTS and BATCH_PACKING.
GenericPackingConfig config(GenericPackingOption option,
                            std::optional<int> batchDim = std::nullopt)
{
  GenericPackingConfig c;
  c.option = option;
  c.batchDim = batchDim;
  return c;
}

} // namespace

TEST(GenericPackingUtils, ChoosesTileSizes)
{
  struct Case
  {
    std::vector<int> plainShape;
    GenericPackingConfig config;
    int numSlots;
    std::vector<int> tiles;
  };
  // In each case the tile sizes multiply to numSlots: 4*4 = 16, 2*8 = 16, 1*32*32 = 1024,
  // 1024*1*1, 8*1*1, 16 and 4*1. The {2, 2} and {7} cases still fill every slot, so tiles may be
  // larger than the plain sizes.
  const std::vector<Case> cases = {
      {{100, 10}, config(LOW_SPACE), 16, {4, 4}},
      {{3, 1000}, config(LOW_SPACE), 16, {2, 8}},
      {{2, 2}, config(LOW_SPACE), 16, {4, 4}},
      {{64, 28, 28}, config(SEPARATE_ELEMENTS, 0), 1024, {1, 32, 32}},
      {{64, 28, 28}, config(BATCH_PACKING, 0), 1024, {1024, 1, 1}},
      {{5, 1, 1}, config(LOW_SPACE), 8, {8, 1, 1}},
      {{7}, config(LOW_SPACE), 16, {16}},
      {{1, 1}, config(LOW_SPACE), 4, {4, 1}},
  };
  for (const Case& c : cases) {
    const TTShape shape =
        GenericPackingUtils::getShape(c.plainShape, c.config, c.numSlots);
    EXPECT_EQ(shape.getTileSizes(), c.tiles) << text(shape);
    // Every dimension is expected to be marked incomplete, whatever the option.
    EXPECT_TRUE(shape.areAllDimsIncomplete());
  }
}

TEST(GenericPackingUtils, ValidatesTheConfiguration)
{
  EXPECT_EQ(thrownMessage<std::runtime_error>([] {
              // SEPARATE_ELEMENTS is refused for a 1D tensor even though batch dimension 0 is
              // given.
              GenericPackingUtils::validateConfig({7}, config(SEPARATE_ELEMENTS, 0));
            }),
            "Cannot generically pack a 1D tensor with generic packing option "
            "of SEPARATE_ELEMENTS");
  EXPECT_EQ(thrownMessage<std::runtime_error>([] {
              // Batch dimension 2 is out of range, since [4,4] has only dimensions 0 and 1.
              GenericPackingUtils::validateConfig({4, 4}, config(BATCH_PACKING, 2));
            }),
            "Generic packing configuration indicates a batch dimension of 2 "
            "which is not a valid dimension for a tensor of shape [4,4]");
  EXPECT_EQ(thrownMessage<std::runtime_error>([] {
              GenericPackingUtils::validateConfig({4, 4}, config(BATCH_PACKING));
            }),
            "Generic packing configuration with generic packing option of "
            "SEPARATE_ELEMENTS or BATCH_PACKING must indicate a batch "
            "dimension");
  // LOW_SPACE does not check the batch dimension, so 9 on a 1D shape passes.
  EXPECT_NO_THROW(GenericPackingUtils::validateConfig({3}, config(LOW_SPACE, 9)));
  // An empty plain shape trips an assertion, not a runtime_error.
  EXPECT_THROW(GenericPackingUtils::getShape({}, config(LOW_SPACE), 8),
               assert_error);
}

TEST(GenericPackingUtils, DimensionChoices)
{
  // With shape {8,8,3} and tiles {4,2,1}, dimension 2 has the smallest tile, 1, and doubling it to
  // 2 stays within size 3. Excluding dimension 2 in the third argument gives dimension 1 instead,
  // with tile 2.
  EXPECT_EQ(GenericPackingUtils::getSmallestTileDimThatCanBeDoubled(
                {8, 8, 3}, {4, 2, 1}, {}),
            2);
  EXPECT_EQ(GenericPackingUtils::getSmallestTileDimThatCanBeDoubled(
                {8, 8, 3}, {4, 2, 1}, {2}),
            1);
  // Here no tile can double without passing its size (2*2 > 2), and an empty shape has no
  // dimension at all, so both calls give -1.
  EXPECT_EQ(GenericPackingUtils::getSmallestTileDimThatCanBeDoubled({2, 2},
                                                                    {2, 2}, {}),
            -1);
  EXPECT_EQ(GenericPackingUtils::getSmallestTileDimThatCanBeDoubled({}, {}, {}),
            -1);
  // Taking the external size as ceil(size / tile), both calls have equal counts in the two
  // dimensions (1 and 1, then 3 and 3) and return 0. Excluding both dimensions leaves -1.
  EXPECT_EQ(GenericPackingUtils::getHighestExternalSizeDim({2, 2}, {2, 4}, {}),
            0);
  EXPECT_EQ(GenericPackingUtils::getHighestExternalSizeDim({6, 6}, {2, 2}, {}),
            0);
  EXPECT_EQ(GenericPackingUtils::getHighestExternalSizeDim({6, 6}, {2, 2}, {0, 1}),
            -1);
}

TEST(GenericPackingUtils, ChainIndexOfARequirement)
{
  // Without bootstrapping, the chain index is the requirement's depth, 5.
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 5, 40, 10);
  EXPECT_EQ(GenericPackingUtils::getChainIndex(req), 5);
  req.bootstrappable = true;
  // A bootstrappable requirement without a bootstrap config asserts.
  EXPECT_THROW(GenericPackingUtils::getChainIndex(req), assert_error);
  BootstrapConfig bs;
  bs.min_chain_index_for_bootstrapping = 3;
  req.bootstrapConfig = bs;
  // With min_chain_index_for_bootstrapping set to 3, the result is 4, one level above that index.
  EXPECT_EQ(GenericPackingUtils::getChainIndex(req), 4);
}
