// The descriptors of how the items of a data set are packed.
#include "math/DataPacking.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vantelis {
namespace {

using testutil::failsAssertion;

TEST(DataPackingTest, NewTableHasUnsetSlotCountsAndFailsValidation)
{
  // The constructor takes the item count first and the batch count second. Every item's slot count
  // starts at -1, and validate requires each count to be positive, so a fresh table never
  // validates.
  DataPacking packing(3, 2);
  EXPECT_EQ(3u, packing.getNumItems());
  EXPECT_EQ(2u, packing.getNumBatches());
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(-1, packing.getNumSlotsInOrigTensor(i));
  EXPECT_TRUE(failsAssertion([&] { packing.validate(); }, "math/DataPacking",
                             "validate", "numSlotsInOrigTensors.at(item) > 0"));
}

TEST(DataPackingTest, ValidationNeedsEveryBatchToMatchTheSlotCount)
{
  DataPacking packing(1, 2);
  // The slot count comes first and the item index second, so (784, 0) gives item 0 the 784 slots
  // of a 28 x 28 shape.
  packing.setNumSlotsInOrigTensor(784, 0);
  EXPECT_EQ(784, packing.getNumSlotsInOrigTensor(0));
  EXPECT_EQ(std::vector<std::int64_t>({784}), packing.getNumSlotsInOrigTensors());
  // Only batch 0 gets a shape. Batch 1 keeps an empty shape, whose element count is 1 (see the
  // empty-shape case below), and 1 differs from 784, so validate fails.
  packing.at(0, 0).origShape = {28, 28};
  EXPECT_TRUE(failsAssertion([&] { packing.validate(); }, "math/DataPacking",
                             "validate",
                             "numSlotsInOrigTensor == numSlotsInOrigTensors.at(item)"));
  // With both batches at 28 x 28, every batch of item 0 now matches its 784 slots.
  packing.at(0, 1).origShape = {28, 28};
  EXPECT_NO_THROW(packing.validate());
}

TEST(DataPackingTest, ElementCountsBeyondAnIntAreCountedWhole)
{
  // 3 x 1431655766 elements are 2^32 + 2: once counted as 2, which the
  // packing then took for the right count of these sizes.
  const std::int64_t count = 3LL * 1431655766LL;
  EXPECT_EQ(count, DataPacking::countElements({3, 1431655766}));
  // 65536 x 65536 is exactly 2^32, which a 32-bit product would wrap to 0.
  EXPECT_EQ(4294967296LL, DataPacking::countElements({65536, 65536}));
  DataPacking packing(1, 1);
  packing.at(0, 0).origShape = {3, 1431655766};
  packing.setNumSlotsInOrigTensor(count, 0);
  EXPECT_EQ(count, packing.getNumSlotsInOrigTensor(0));
  EXPECT_NO_THROW(packing.validate());
  // A slot count of 2 no longer matches the full 2^32 + 2 element count, so validate must reject
  // it.
  packing.setNumSlotsInOrigTensor(2, 0);
  EXPECT_TRUE(failsAssertion([&] { packing.validate(); }, "math/DataPacking", "validate",
                             "numSlotsInOrigTensor == numSlotsInOrigTensors.at(item)"));

  // 2147483647^2 x 4 is about 1.8e19, past the int64 maximum of about 9.2e18, so countElements
  // throws rather than wrapping. A negative size also throws, a zero size gives 0, and an empty
  // shape gives the empty product 1.
  EXPECT_THROW(DataPacking::countElements({2147483647, 2147483647, 4}),
               std::invalid_argument);
  EXPECT_THROW(DataPacking::countElements({4, -1}), std::invalid_argument);
  EXPECT_EQ(0, DataPacking::countElements({4, 0}));
  EXPECT_EQ(1, DataPacking::countElements({}));
}

TEST(DataPackingTest, ItemComesBeforeBatchAndIndicesAreChecked)
{
  // at takes the item first and the batch second; entries never set keep an empty origShape.
  DataPacking packing(2, 2);
  packing.at(1, 0).origShape = {7};
  EXPECT_EQ(std::vector<int>({7}), packing.at(1, 0).origShape);
  EXPECT_TRUE(packing.at(0, 1).origShape.empty());
  // Batch 2 is past the two batches, and items 2 and 5 are past the two items.
  EXPECT_THROW(packing.at(0, 2), std::out_of_range);
  EXPECT_THROW(packing.getNumSlotsInOrigTensor(2), std::out_of_range);
  EXPECT_THROW(packing.setNumSlotsInOrigTensor(1, 5), std::out_of_range);
  // With zero batches even getNumItems throws out_of_range, so a table needs at least one batch
  // before it can be queried.
  EXPECT_THROW(DataPacking(2, 0).getNumItems(), std::out_of_range);
}

TEST(DataPackingTest, PackingValidationChecksMappingSizeAndUnknownSlots)
{
  TensorPacking packing;
  // The packed tensor is 4 x 2, but only 3 x 2 of it holds original data, which gives 6 original
  // slots.
  packing.shape = TTShape({4, 2});
  packing.shape.getDim(0).setOriginalSize(3, false);
  packing.shape.getDim(1).setOriginalSize(2, false);
  EXPECT_NO_THROW(packing.validate()) << "an empty mapping fits any shape";
  // Five entries don't match the 6 original slots; pushing a sixth makes the sizes agree.
  packing.packedToOrigTensorMapping = {0, 1, 2, 3, 4};
  EXPECT_TRUE(failsAssertion(
      [&] { packing.validate(); }, "math/DataPacking", "validate",
      "packedToOrigTensorMapping.size() == shape.getNumOriginalSlots()"));
  packing.packedToOrigTensorMapping.push_back(5);
  EXPECT_NO_THROW(packing.validate());
  // Marking dimension 0's unused slots as unknown makes validate fail, even though the mapping
  // size is right.
  packing.shape.getDim(0).setAreUnusedSlotsUnknown(true);
  EXPECT_TRUE(failsAssertion([&] { packing.validate(); }, "math/DataPacking",
                             "validate", "!shape.containsUnknownUnusedSlots()"));
}

// Builds a 32 x 32 packed shape whose first 28 x 28 slots hold a 28 x 28 original.
TensorPacking packing28x28()
{
  TensorPacking packing;
  packing.shape = TTShape({32, 32});
  packing.shape.getDim(0).setOriginalSize(28, false);
  packing.shape.getDim(1).setOriginalSize(28, false);
  packing.origShape = {28, 28};
  return packing;
}

TEST(DataPackingTest, EmptyMappingGivesTheIdentityCoordinates)
{
  const TensorPacking packing = packing28x28();
  // With no explicit mapping, each used packed coordinate maps to the same original coordinate,
  // padded with zeros to 4 entries. Only the 784 used slots appear, so padding slots 28..31 have
  // no entry.
  const auto mapping = packing.getPackedToOrigCordsMapping(4);
  EXPECT_EQ(784u, mapping.size());
  EXPECT_EQ(std::vector<int>({5, 7, 0, 0}), mapping.at({5, 7}));
  EXPECT_EQ(std::vector<int>({27, 27, 0, 0}), mapping.at({27, 27}));
  // Asking for one coordinate per entry is refused for this two-dimensional original.
  EXPECT_TRUE(failsAssertion([&] { packing.getPackedToOrigCordsMapping(1); },
                             "math/DataPacking", "getPackedToOrigCordsMapping",
                             "origActualShape.back() == 1"));
}

TEST(DataPackingTest, ExplicitMappingIsFollowed)
{
  // Packed [2, 3] holds the transpose of an original [3, 2].
  TensorPacking packing;
  packing.shape = TTShape({2, 4});
  packing.shape.getDim(0).setOriginalSize(2, false);
  packing.shape.getDim(1).setOriginalSize(3, false);
  packing.origShape = {3, 2};
  // Both flat indices run first dimension fastest. Packed slot i + 2*j, at packed coordinates (i,
  // j), gets original index j + 3*i, which is original coordinates (j, i) in the 3 x 2 original.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i)
      packing.packedToOrigTensorMapping.push_back(j + 3 * i);
  ASSERT_NO_THROW(packing.validate());
  const auto mapping = packing.getPackedToOrigCordsMapping(2);
  ASSERT_EQ(6u, mapping.size());
  for (const auto& entry : mapping)
    EXPECT_EQ(std::vector<int>({entry.first[1], entry.first[0]}), entry.second);
  // Index 6 lies past the 6 original elements (0..5), so building the coordinate map throws
  // out_of_range.
  packing.packedToOrigTensorMapping[5] = 6;
  EXPECT_THROW(packing.getPackedToOrigCordsMapping(2), std::out_of_range);
}

} // namespace
} // namespace vantelis
