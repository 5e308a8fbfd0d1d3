// Editing a dimension mapping, deriving shapes from it and converting plain
// tensors between the original and the packed layout.
#include "math/TensorDimensionMapping.h"

#include "hebase/utils/Assert.h"
#include "math/impl/LayoutAssert.h"
#include "math/DoubleTensor.h"
#include "math/PlainShape.h"
#include "math/TTShape.h"
#include "math/TensorIterator.h"
#include "math/TensorIteratorTarget.h"

#include <algorithm>
#include <stdexcept>

namespace vantelis {

namespace {

// Renders sizes for error messages; for example, {2,3} gives "[2,3]".
std::string sizesText(const std::vector<int>& values)
{
  std::string res = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0)
      res += ",";
    res += std::to_string(values[i]);
  }
  return res + "]";
}

} // namespace

// Scans the packed dims with no origin and returns the one with the largest tile. Only a strictly
// larger tile replaces the current best, so ties go to the lowest index; for example, unmapped
// dims 1 and 3 with tiles 8 and 8 give 1.
int TensorDimensionMapping::getUnmappedPackedDimWithLargestTile(
    const TTShape& ttShape) const
{
  // Tiles are read by packed index, so the shape must have exactly one dim per packed dim.
  if (ttShape.getNumDims() != static_cast<int>(packedToOrig.size()))
    throw std::runtime_error("Tile layout: " + ttShape.toString() +
                             " mismatches tensor dimension mapping: " + toString());
  int best = -1;
  int bestTile = 0;
  for (int p = 0; p < static_cast<int>(packedToOrig.size()); ++p) {
    if (packedToOrig[p])
      continue;
    const int tile = ttShape.getDim(p).getTileSize();
    if (best == -1 || tile > bestTile) {
      best = p;
      bestTile = tile;
    }
  }
  if (best == -1)
    throw std::runtime_error(
        "No unmapped packed dims left in tensor dimension mapping " + toString());
  return best;
}

// A packed dim with no origin carries no data of the plain tensor, so the shape must give it
// original size 1. The shape must also be complete and of the packed order.
void TensorDimensionMapping::validateCompatible(const TTShape& ttShape) const
{
  always_assert(ttShape.getNumDims() == getOrder());
  always_assert(!ttShape.isIncomplete());
  for (int packedDim = 0; packedDim < packedOrder; ++packedDim)
    if (!packedToOrig.at(packedDim))
      always_assert(ttShape.getDim(packedDim).getOriginalSize() == 1);
}

// Overwrites the list for origDim and then rebuilds packedToOrig from all lists.
void TensorDimensionMapping::setOrigToPackedDims(int origDim,
                                                 const std::vector<int>& dims)
{
  origToPacked.at(origDim) = dims;
  computeInverseMap();
}

void TensorDimensionMapping::addMapping(int origDim, const std::vector<int>& dims)
{
  always_assert(!isOrigDimMapped(origDim));
  setOrigToPackedDims(origDim, dims);
}

// Every packed index at or after packedDim moves up by one. For example, lists {0},{1,2} with
// packedDim 1 become {0},{2,3}, leaving 1 free; packedOrder then grows by one to cover it.
void TensorDimensionMapping::addUnmappedDim(int packedDim)
{
  for (auto& list : origToPacked)
    for (int& p : list)
      if (p >= packedDim)
        ++p;
  ++packedOrder;
  computeInverseMap();
}

// For example, first 1 and count 2 on lists {0},{1,2},{3} yield {0},{},{1}: dims 1 and 2 vanish
// and 3 shifts down to 1.
void TensorDimensionMapping::removeMergedPackedDims(int first, int count)
{
  for (auto& list : origToPacked) {
    std::vector<int> kept;
    for (int p : list) {
      if (p >= first && p < first + count)
        continue;
      kept.push_back(p >= first + count ? p - count : p);
    }
    list = kept;
  }
  computeInverseMap();
}

// Only an original dim that feeds exactly one packed dim can be unmapped. Afterwards its list is
// empty and packedDim has no origin; both tables are edited in place, without computeInverseMap.
void TensorDimensionMapping::unmapPackedDim(int packedDim)
{
  const std::optional<int> o = packedToOrig.at(packedDim);
  if (!o)
    throw std::runtime_error("Trying to unmap a dimension that has no origin");
  if (origToPacked.at(*o).size() > 1)
    throw std::runtime_error(
        "unmapping a dimension but it is not a trivial mapping");
  origToPacked.at(*o).clear();
  packedToOrig[packedDim].reset();
}

void TensorDimensionMapping::insertDim(int packedDim, int newDim, bool after)
{
  // newDim must have no origin yet; otherwise it would sit in two lists.
  if (packedToOrig.at(newDim))
    throw std::runtime_error("compressing a dimension into a non-empty dimension");
  const std::optional<int> o = packedToOrig.at(packedDim);
  if (!o)
    throw std::runtime_error("compressing an empty dimension");
  std::vector<int>& list = origToPacked.at(*o);
  auto it = std::find(list.begin(), list.end(), packedDim);
  if (it == list.end())
    throw std::runtime_error("dimension not found in map when compressing");
  // Lists run outer part first, so this chooses whether newDim becomes the inner or the outer
  // part. For example, list {4} with newDim 5 gives {4,5} with after and {5,4} without.
  list.insert(after ? it + 1 : it, newDim);
  packedToOrig[newDim] = *o;
  // A list of two entries is a split dim: leaving the flag behind would let
  // the non-general accessors answer for one packed dim only.
  general = general || list.size() > 1;
}

void TensorDimensionMapping::insertDimAfter(int packedDim, int newDim)
{
  insertDim(packedDim, newDim, true);
}

void TensorDimensionMapping::insertDimBefore(int packedDim, int newDim)
{
  insertDim(packedDim, newDim, false);
}

// Keeps the unflagged original dims in their order, renumbered from 0. A dim repeated in dims is
// simply flagged twice, while an out-of-range one throws through at.
void TensorDimensionMapping::removeDimsFromOrig(const std::vector<int>& dims)
{
  std::vector<bool> flagged(getOrigOrder(), false);
  for (int d : dims)
    flagged.at(d) = true;
  std::vector<std::vector<int>> kept;
  for (int o = 0; o < getOrigOrder(); ++o)
    if (!flagged[o])
      kept.push_back(origToPacked[o]);
  origToPacked = kept;
  computeInverseMap();
}

// Removes the packed dims of original size 1 from every list, except the lists of original dims
// named in keepOrigDims, which stay whole. A list can become empty this way.
void TensorDimensionMapping::removeDegenerateDims(const TTShape& ttShape,
                                                  const std::vector<int>& keepOrigDims)
{
  always_assert(ttShape.getNumDims() == getOrder());
  std::vector<std::vector<int>> lists;
  for (int o = 0; o < getOrigOrder(); ++o) {
    if (std::find(keepOrigDims.begin(), keepOrigDims.end(), o) != keepOrigDims.end()) {
      lists.push_back(origToPacked[o]);
      continue;
    }
    std::vector<int> list;
    for (int p : origToPacked[o])
      if (ttShape.getDim(p).getOriginalSize() != 1)
        list.push_back(p);
    lists.push_back(list);
  }
  origToPacked = lists;
  computeInverseMap();
}

// Builds a new original order: each entry d takes the old list of d, and -1 adds an original dim
// that feeds nothing. For example, dims {2,-1,0} on lists {0},{1},{2} give {2},{},{0}. A repeated
// dim throws std::invalid_argument and an out-of-range one throws std::out_of_range.
void TensorDimensionMapping::selectOriginalDims(const std::vector<int>& dims)
{
  always_assert_as(dims.size() <= static_cast<size_t>(getOrigOrder()),
                   "dims.size() <= getOrigOrder()");
  std::vector<std::vector<int>> lists;
  std::vector<bool> seen(getOrigOrder(), false);
  for (int d : dims) {
    if (d == -1) {
      lists.emplace_back();
      continue;
    }
    if (seen.at(d))
      throw std::invalid_argument("Dimension " + std::to_string(d) +
                                  " repeats twice in dimension list");
    seen[d] = true;
    lists.push_back(origToPacked.at(d));
  }
  origToPacked = lists;
  computeInverseMap();
}

// Requiring the same length, no -1 and (through selectOriginalDims) no repeats makes newOrder a
// permutation of the old dims.
void TensorDimensionMapping::reorderOriginalDims(const std::vector<int>& newOrder)
{
  always_assert_as(newOrder.size() == static_cast<size_t>(getOrigOrder()),
                   "newOrder.size() == getOrigOrder()");
  for (int dim : newOrder)
    always_assert(dim >= 0);
  selectOriginalDims(newOrder);
}

// Keeps original dims first to last-1; for example, (1,3) keeps dims 1 and 2 as the new 0 and 1.
void TensorDimensionMapping::sliceOriginalDims(int first, int last)
{
  always_assert(first <= last);
  std::vector<int> dims;
  for (int d = first; d < last; ++d)
    dims.push_back(d);
  selectOriginalDims(dims);
}

// Each original size is the product of the sizes of its packed dims, and an empty list gives 1.
// For example, list {1,3} with packedSizes {5,2,4,3} gives 2*3 = 6.
std::vector<int>
TensorDimensionMapping::computeOriginalShape(const std::vector<int>& packedSizes) const
{
  std::vector<int> res;
  for (const auto& list : origToPacked) {
    int size = 1;
    for (int p : list)
      size *= packedSizes.at(p);
    res.push_back(size);
  }
  return res;
}

std::vector<int> TensorDimensionMapping::computeOriginalShape(const TTShape& ttShape) const
{
  validateCompatible(ttShape);
  return computeOriginalShape(ttShape.getOriginalSizes(false));
}

// Original sizes of the packed dims that origDim feeds, in list order, outer part first.
std::vector<int> TensorDimensionMapping::extractOriginalSizes(const TTShape& ttShape,
                                                              int origDim) const
{
  always_assert(ttShape.getNumDims() == getOrder());
  always_assert(!ttShape.isIncomplete());
  std::vector<int> res;
  for (int p : origToPacked.at(origDim))
    res.push_back(ttShape.getDim(p).getOriginalSize());
  return res;
}

// Splits each original size over its packed dims: every part but the last takes that packed dim's
// tile size, and the last takes what is left. For example, 64 over list {2,5} with tile 8 at dim 2
// gives 8 at dim 2 and 8 at dim 5. Packed dims with no origin stay 1.
std::vector<int>
TensorDimensionMapping::defaultSplitSizes(const std::vector<int>& originalShape,
                                          const std::vector<int>& tileShape) const
{
  always_assert_as(tileShape.size() == static_cast<size_t>(getOrder()),
                   "tileShape.size() == getOrder()");
  always_assert_as(originalShape.size() == static_cast<size_t>(getOrigOrder()),
                   "originalShape.size() == getOrigOrder()");
  std::vector<int> result(packedOrder, 1);
  int batchDim = -1;
  for (int n = 0; n < getOrigOrder(); ++n) {
    int logSize = originalShape[n];
    const std::vector<int>& list = origToPacked[n];
    // -1 marks a dynamic batch size. At most one original dim may have it, and that dim must map
    // to exactly one packed dim, which then gets -1 as well.
    if (logSize == -1) {
      if (batchDim != -1)
        throw std::runtime_error("Duplicate dynamic batch dim: " +
                                 std::to_string(batchDim) + " and " +
                                 std::to_string(n));
      if (list.empty())
        throw std::runtime_error("TensorDimensionMapping: " + toString() +
                                 " must map a dynamic batch dimension " +
                                 std::to_string(n));
      if (list.size() > 1)
        throw std::runtime_error("TensorDimensionMapping: " + toString() +
                                 " maps the dynamic batch dimension " +
                                 std::to_string(n) +
                                 " to multiple packed dimensions");
      result.at(list[0]) = -1;
      batchDim = n;
      continue;
    }
    // An original dim with no packed dims carries no data, so its size must be 1.
    if (list.empty()) {
      if (logSize != 1)
        throw std::runtime_error(
            "Plain shape " + sizesText(originalShape) +
            " mismatches tensor dimension mapping: " + toString() +
            ", unmapped original dimension " + std::to_string(n) +
            " has a non-trivial size");
      continue;
    }
    for (size_t k = 0; k + 1 < list.size(); ++k) {
      const int ts = tileShape.at(list[k]);
      // Each outer part must divide the remaining size evenly; for example, 60 over tile 8 fails
      // this assert.
      always_assert(logSize % ts == 0);
      result.at(list[k]) = ts;
      logSize /= ts;
    }
    result.at(list.back()) = logSize;
  }
  return result;
}

// The first loop gives every packed dim the layout's tile size. duplicateUnmappedDims only matters
// for the dims the second loop does not overwrite, which are those with no origin. Mapped dims
// then take their size from defaultSplitSizes, or become incomplete for the dynamic batch.
// Finally, interleaving is copied from the layout.
TTShape TensorDimensionMapping::buildSimpleTtShape(const PlainShape& plainShape,
                                                   const TTShape& tileLayout,
                                                   bool duplicateUnmappedDims) const
{
  if (plainShape.getOrder() != getOrigOrder())
    throw std::runtime_error(
        "Plain tensor metadata: " + plainShape.toString() +
        " has order that mismatches the original order of tensor dimension "
        "mapping: " +
        toString());
  if (packedOrder != tileLayout.getNumDims())
    throw std::runtime_error(
        "Tile layout: " + tileLayout.toString() +
        " has number of dims that mismatches the order of tensor dimension "
        "mapping: " +
        toString());
  always_assert(tileLayout.areAllDimsIncomplete());
  TTShape res;
  for (int p = 0; p < packedOrder; ++p) {
    const int t = tileLayout.getDim(p).getTileSize();
    res.addDim(TTDim(1, t, duplicateUnmappedDims ? t : 1, false, false, false));
  }
  const std::vector<int> sizes =
      defaultSplitSizes(plainShape.getShape(), tileLayout.getTileSizes());
  for (const auto& list : origToPacked)
    for (int p : list) {
      const int t = tileLayout.getDim(p).getTileSize();
      TTDim dim(1, t, 1, false, false, false);
      if (sizes[p] == -1)
        dim.setIncomplete();
      else
        dim.setOriginalSize(sizes[p], false);
      res.getDim(p) = dim;
    }
  for (int d = 0; d < res.getNumDims(); ++d) {
    const TTDim& layoutDim = tileLayout.getDim(d);
    TTDim& dim = res.getDim(d);
    dim.setInterleaved(layoutDim.isInterleaved(), 1);
    // The layout's external size is copied only when it is non-negative and no larger than the
    // dim's original size.
    if (layoutDim.isInterleaved() && layoutDim.getExternalSize() >= 0 &&
        layoutDim.getExternalSize() <= dim.getOriginalSize())
      dim.setInterleavedExternalSize(layoutDim.getExternalSize());
  }
  return res;
}

// For each packed dim here, gives the packed dim of src that holds the same original dim, or -1
// when either map leaves it unmapped. For example, this {1},{0} against src {0},{1} gives {1,0}:
// packed 0 here is original 1, which src holds at packed 1.
std::vector<int> TensorDimensionMapping::computePackedDimsConvertingPermutation(
    const TensorDimensionMapping& src) const
{
  if (general || src.general)
    throw std::invalid_argument(
        "computePackedDimsConvertingPermutation is currently not supported for "
        "general maps (split dimensions)");
  std::vector<int> res;
  for (int p = 0; p < packedOrder; ++p) {
    const std::optional<int> o = packedToOrig.at(p);
    if (!o) {
      res.push_back(-1);
      continue;
    }
    // An original dim beyond src's order cannot be looked up, so it is an error rather than -1.
    if (*o >= src.getOrigOrder())
      throw std::runtime_error("Destination map " + toString() +
                               " has logical dimensions " + std::to_string(*o) +
                               " out of range for source map " + src.toString());
    const std::vector<int>& srcPacked = src.origToPacked.at(*o);
    if (srcPacked.empty()) {
      res.push_back(-1);
      continue;
    }
    always_assert(srcPacked.size() == 1);
    res.push_back(srcPacked[0]);
  }
  return res;
}

// src walks the old shape column-major, and each of its index changes is forwarded to the target
// built from origToPacked, which positions dst. Each element is therefore written at its position
// in newShape. The tensor is replaced only after the whole copy.
void TensorDimensionMapping::mapTensor(DoubleTensor& tensor,
                                       const std::vector<int>& newShape) const
{
  DoubleTensor out(newShape);
  const std::vector<int> shape = tensor.getShape();
  TensorIterator src(shape, true);
  TensorIterator dst(newShape, true);
  GeneralRemapIteratorTarget target(dst, origToPacked);
  target.validate(shape);
  src.setTarget(target);
  // The do-while reads an element before testing, so an empty tensor must skip it.
  if (tensor.size() > 0)
    do {
      out.at(dst.getPos()) = tensor.at(src.getPos());
    } while (src.next());
  tensor = out;
}

// Without a tile shape, each original dim may feed only one packed dim, whose size is copied
// straight from it; packed dims with no origin get size 1. For example, shape {3,4} with lists
// {2},{0} and packed order 3 gives {4,1,3}.
void TensorDimensionMapping::convertTensorFromOrigToPacked(DoubleTensor& tensor) const
{
  if (general)
    throw std::runtime_error(
        "convertTensorFromOrigToPacked without ttshape not implemented for "
        "generalized");
  const std::vector<int> shape = tensor.getShape();
  if (tensor.getOrder() != getOrigOrder())
    throw std::runtime_error(
        "Original tensor of shape: " + sizesText(shape) +
        " has order that mismatches the original order of tensor dimension "
        "mapping: " +
        toString());
  std::vector<int> sizes(packedOrder, 1);
  for (int d = 0; d < getOrigOrder(); ++d) {
    const std::vector<int>& dims = origToPacked[d];
    if (!dims.empty()) {
      always_assert(dims.size() == 1);
      sizes.at(dims[0]) = shape[d];
    } else if (shape[d] != 1) {
      throw std::runtime_error("Original tensor of shape: " + sizesText(shape) +
                               " mismatches tensor dimension mapping: " +
                               toString() + ", unmapped original dimension " +
                               std::to_string(d) + " must be of size 1 in the tensor");
    }
  }
  mapTensor(tensor, sizes);
}

// Split dims need a size per part: taken from ttShape when it is complete, otherwise derived by
// defaultSplitSizes from the tensor's shape and the tile sizes.
void TensorDimensionMapping::convertTensorFromOrigToPacked(DoubleTensor& tensor,
                                                           const TTShape& ttShape) const
{
  if (!general) {
    convertTensorFromOrigToPacked(tensor);
    return;
  }
  const std::vector<int> sizes =
      ttShape.isIncomplete()
          ? defaultSplitSizes(tensor.getShape(), ttShape.getTileSizes())
          : ttShape.getOriginalSizes(false);
  mapTensor(tensor, sizes);
}

// The reverse of mapTensor. The original shape is the product of the packed sizes per list, o
// walks it, and the target moves p over the packed tensor; each element is read at p and written
// at o.
void TensorDimensionMapping::convertTensorFromPackedToOrig(DoubleTensor& tensor) const
{
  const std::vector<int> shape = tensor.getShape();
  if (tensor.getOrder() != packedOrder)
    throw std::runtime_error(
        "Packed tensor of shape: " + sizesText(shape) +
        " has order that mismatches the order of tensor dimension mapping: " +
        toString());
  const std::vector<int> origShape = computeOriginalShape(shape);
  DoubleTensor out(origShape);
  TensorIterator o(origShape, true);
  TensorIterator p(shape, true);
  GeneralRemapIteratorTarget target(p, origToPacked);
  target.validate(origShape);
  o.setTarget(target);
  if (out.size() > 0)
    do {
      out.at(o.getPos()) = tensor.at(p.getPos());
    } while (o.next());
  tensor = out;
}

} // namespace vantelis
