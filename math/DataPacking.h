#ifndef VANTELIS_MATH_DATAPACKING_H
#define VANTELIS_MATH_DATAPACKING_H

#include "math/TTShape.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vantelis {

/// How one item of one batch is laid out: the tile-tensor shape it is packed
/// into, the sizes of its original tensor and, optionally, which original
/// element (column-major flat index) each packed element holds. An empty
/// mapping is the identity.
struct TensorPacking
{
  TTShape shape;
  std::vector<int> origShape;
  std::vector<int> packedToOrigTensorMapping;

  void validate() const;

  /// Packed coordinates -> original coordinates, the original shape padded
  /// with (or stripped of trailing) size-1 dims to numOrigDims dims.
  std::map<std::vector<int>, std::vector<int>>
  getPackedToOrigCordsMapping(int numOrigDims) const;
};

/// The packings of every item of every batch of a data set, with the number
/// of elements of each item's original tensor, counted in 64 bits: a tensor
/// of int-sized dimensions easily holds more elements than an int counts.
class DataPacking
{
public:
  DataPacking(std::size_t numItems, std::size_t numBatches);

  std::size_t getNumItems() const;
  std::size_t getNumBatches() const { return packings.size(); }

  TensorPacking& at(std::size_t item, std::size_t batch);
  const TensorPacking& at(std::size_t item, std::size_t batch) const;

  std::int64_t getNumSlotsInOrigTensor(std::size_t item) const;
  const std::vector<std::int64_t>& getNumSlotsInOrigTensors() const
  {
    return numSlotsInOrigTensors;
  }
  void setNumSlotsInOrigTensor(std::int64_t numSlots, std::size_t item);

  /// The number of elements of a tensor of the sizes; a negative size, or a
  /// count beyond 64 bits, is a std::invalid_argument.
  static std::int64_t countElements(const std::vector<int>& sizes);

  void validate() const;

private:
  std::vector<std::vector<TensorPacking>> packings;
  std::vector<std::int64_t> numSlotsInOrigTensors;
};

} // namespace vantelis

#endif
