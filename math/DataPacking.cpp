/*
 * Holds and checks the layout records of a packed data set: a grid of TensorPacking entries
 * indexed by batch, then item, plus one original element count per item that every batch shares.
 * The counts start at -1 and must be set through setNumSlotsInOrigTensor before validate, which
 * requires each to be positive and equal to the element count of every batch's origShape for that
 * item. getPackedToOrigCordsMapping walks a packing's packed shape and turns each packed element's
 * target flat index into coordinates of the original tensor.
 */
#include "math/DataPacking.h"

#include "hebase/utils/Assert.h"
#include "math/impl/LayoutAssert.h"
#include "math/TensorIterator.h"

#include <stdexcept>
#include <string>

namespace vantelis {

// packings is indexed [batch][item]. The -1 marks an item count that is not yet set, and validate
// rejects it because it requires a positive count.
DataPacking::DataPacking(std::size_t numItems, std::size_t numBatches)
    : packings(numBatches, std::vector<TensorPacking>(numItems)),
      numSlotsInOrigTensors(numItems, -1)
{
}

// Reads the item count from batch 0, so with zero batches vector::at throws std::out_of_range.
std::size_t DataPacking::getNumItems() const { return packings.at(0).size(); }

TensorPacking& DataPacking::at(std::size_t item, std::size_t batch)
{
  return packings.at(batch).at(item);
}

const TensorPacking& DataPacking::at(std::size_t item, std::size_t batch) const
{
  return packings.at(batch).at(item);
}

std::int64_t DataPacking::getNumSlotsInOrigTensor(std::size_t item) const
{
  return numSlotsInOrigTensors.at(item);
}

void DataPacking::setNumSlotsInOrigTensor(std::int64_t numSlots, std::size_t item)
{
  numSlotsInOrigTensors.at(item) = numSlots;
}

std::int64_t DataPacking::countElements(const std::vector<int>& sizes)
{
  std::int64_t count = 1;
  for (int size : sizes) {
    if (size < 0)
      throw std::invalid_argument("A tensor size cannot be negative: " +
                                  std::to_string(size));
    // An empty size list counts as one element, the count of a scalar, and any zero size gives 0.
    // __builtin_mul_overflow reports a product past 64 bits, so a wrapped count is never returned.
    if (__builtin_mul_overflow(count, static_cast<std::int64_t>(size), &count))
      throw std::invalid_argument("A tensor of these sizes holds more elements "
                                  "than a 64-bit count");
  }
  return count;
}

void DataPacking::validate() const
{
  const std::size_t numItems = getNumItems();
  const std::size_t numBatches = getNumBatches();
  always_assert(numSlotsInOrigTensors.size() == numItems);
  always_assert(packings.size() == numBatches);
  for (std::size_t batch = 0; batch < numBatches; ++batch)
    always_assert(packings.at(batch).size() == numItems);
  for (std::size_t item = 0; item < numItems; ++item) {
    always_assert(numSlotsInOrigTensors.at(item) > 0);
    for (std::size_t batch = 0; batch < numBatches; ++batch) {
      const TensorPacking& packing = packings[batch][item];
      packing.validate();
      // Each batch's original shape must hold exactly the element count recorded for its item.
      const std::int64_t numSlotsInOrigTensor = countElements(packing.origShape);
      always_assert(numSlotsInOrigTensor == numSlotsInOrigTensors.at(item));
    }
  }
}

void TensorPacking::validate() const
{
  if (!packedToOrigTensorMapping.empty())
    always_assert_as(packedToOrigTensorMapping.size() ==
                         static_cast<std::size_t>(shape.getNumOriginalSlots()),
                     "packedToOrigTensorMapping.size() == shape.getNumOriginalSlots()");
  always_assert(!shape.containsUnknownUnusedSlots());
}

std::map<std::vector<int>, std::vector<int>>
TensorPacking::getPackedToOrigCordsMapping(int numOrigDims) const
{
  // Pads or strips the shape so the original iterator has exactly numOrigDims dims: {4} with 2
  // becomes {4, 1}, {4, 1, 1} with 2 drops the trailing 1, and a trailing size other than 1 fails
  // the assertion.
  std::vector<int> origActualShape = origShape;
  while (static_cast<int>(origActualShape.size()) < numOrigDims)
    origActualShape.push_back(1);
  while (static_cast<int>(origActualShape.size()) > numOrigDims) {
    always_assert(origActualShape.back() == 1);
    origActualShape.pop_back();
  }
  std::map<std::vector<int>, std::vector<int>> res;
  const std::vector<int> packedSizes = shape.getOriginalSizes(false);
  // A packed shape with a zero or negative size has no elements to walk, so the map stays empty.
  for (int size : packedSizes)
    if (size <= 0)
      return res;
  TensorIterator packed(packedSizes, true);
  TensorIterator orig(origActualShape, true);
  do {
    // An empty mapping keeps every element where it is.
    const int n = packed.getPos();
    const int target =
        packedToOrigTensorMapping.empty() ? n : packedToOrigTensorMapping.at(n);
    if (target < 0 || target >= orig.getTotalSize())
      throw std::out_of_range(
          "Packed element " + std::to_string(n) + " maps to original element " +
          std::to_string(target) + " outside a tensor of " +
          std::to_string(orig.getTotalSize()) + " elements");
    // The target is a column-major flat index into the original tensor; setting it on orig yields
    // the matching coordinates.
    orig.setPos(target);
    res.emplace(packed.getIndexes(), orig.getIndexes());
  } while (packed.next());
  return res;
}

} // namespace vantelis
