// Tensors built from whole tiles of other encrypted tile tensors: slices,
// concatenations and stacks, and changes of how much of a dim is in use.
#include "math/CTileTensor.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace vantelis {

namespace {

/// The per-dim indices of a column-major flat index over the extents.
std::vector<int> gridIndexOf(int flat, const std::vector<int>& extents)
{
  // Peels off one digit per dim, dim 0 fastest: extents {2, 3} and flat 5 give index[0] = 5 % 2 =
  // 1, then flat 2, so index[1] = 2, giving {1, 2}.
  std::vector<int> index(extents.size());
  for (size_t d = 0; d < extents.size(); ++d) {
    index[d] = flat % extents[d];
    flat /= extents[d];
  }
  return index;
}

/// The column-major flat index of per-dim indices over the extents.
int flatIndexOf(const std::vector<int>& index, const std::vector<int>& extents)
{
  // Turns per-dim indices back into a flat index, with dim 0 fastest: {1, 2} over extents {2, 3}
  // gives 1 + 2 * 2 = 5.
  int flat = 0;
  int stride = 1;
  for (size_t d = 0; d < extents.size(); ++d) {
    flat += index[d] * stride;
    stride *= extents[d];
  }
  return flat;
}

/// The checks every combined tensor passes against the first one.
void checkCombinable(const CTileTensor& tensor, const TTShape& first,
                     int chainIndex)
{
  const TTShape& s = tensor.getShape();
  if (s.isDiagonalized())
    s.reportError("Combining is not supported for diagonalized shapes", -1);
  // The whole shape must match, and so must the chain index, because the combined tensor copies
  // tiles unchanged and keeps a single shape and chain index.
  if (s != first)
    throw std::invalid_argument(
        "CTileTensors with different shapes are given. Can not combine");
  if (tensor.getChainIndex() != chainIndex)
    throw std::invalid_argument(
        "CTileTensors with different chain indexes are given. Can not combine");
}

} // namespace

CTileTensor CTileTensor::getSlice(int dim, int startIndex, int sliceDepth) const
{
  const int numDims = shape.getNumDims();
  if (dim < 0) {
    // Named as the caller gave it: the counted-back index would name a
    // dimension the caller never mentioned.
    if (dim < -numDims)
      shape.reportError("Dimension " + std::to_string(dim) +
                            " does not exist for this shape: a negative dim "
                            "counts from the last, from -1 to -" +
                            std::to_string(numDims),
                        -1);
    // Counting back from the last dim, -1 becomes numDims - 1 and -numDims becomes 0.
    dim += numDims;
  }
  shape.allowDimPacking(dim, {BASIC_TILING, INTERLEAVED_TILING},
                        {UNKNOWN_VALUES_DIM}, "getSlice");
  const TTDim& old = shape.getDim(dim);
  const int s = old.getOriginalSize();
  const int t = old.getTileSize();
  const int e = old.getExternalSize();
  // A tile size of 1 holds one element per tile whatever the flag says, so it is sliced by whole
  // tiles, as a basic dim is.
  const bool il = old.isInterleaved() && t > 1;
  if (sliceDepth <= 0)
    throw std::invalid_argument("Slice depth must be positive. Received: " +
                                std::to_string(sliceDepth));
  if (startIndex < 0 || startIndex >= s)
    shape.reportError("getSlice: Invalid startIndex " +
                          std::to_string(startIndex),
                      dim);
  if (startIndex + sliceDepth > s)
    shape.reportError("getSlice: Invalid sliceDepth " +
                          std::to_string(sliceDepth) + " when startIndex is " +
                          std::to_string(startIndex),
                      dim);
  // A basic slice reuses whole source tiles, so it must start on a tile edge: with t = 4,
  // startIndex 8 starts at source tile 2.
  if (!il && startIndex % t != 0)
    shape.reportError("getSlice: for a non-interleaved dimension, startIndex " +
                          std::to_string(startIndex) +
                          " must be a multiple of the current dimension's "
                          "tile size",
                      dim);
  validatePacked();

  TTShape newShape(shape);
  TTDim& nd = newShape.getDim(dim);
  nd.setAreUnusedSlotsUnknown(false);
  nd.setOriginalSize(sliceDepth, il);
  // The unused slots are cleared first and reflagged only if the slice leaves stale elements in
  // them.
  if (computeUnknownFlagAfterSlice(startIndex, sliceDepth, old))
    nd.setUnusedSlotsUnknown();

  CTileTensor res(*he, newShape);
  res.isPacked = true;
  const std::vector<int> resExtents = newShape.getExternalSizes();
  const std::vector<int> srcExtents = shape.getExternalSizes();
  const int rotateOffset = shape.getRotateOffsetOfDim(dim);
  for (int f = 0; f < res.tiles.size(); ++f) {
    std::vector<int> index = gridIndexOf(f, resExtents);
    const int j = index[dim];
    // For an interleaved dim, element i sits in tile i % e at slot i / e. With e = 4 and
    // startIndex 6, j = 0 reads tile 2 and is rotated by one rotate offset, and j = 2 reads tile 0
    // with shift 2. For a basic dim, the tile index just moves by startIndex / t.
    index[dim] = il ? (j + startIndex) % e : j + startIndex / t;
    res.tiles[f] = tiles[flatIndexOf(index, srcExtents)];
    const int shift = il ? (startIndex + j) / e : 0;
    if (shift != 0)
      res.tiles[f].rotate(shift * rotateOffset);
  }
  return res;
}

bool CTileTensor::computeUnknownFlagAfterSlice(int startIndex, int sliceDepth,
                                               const TTDim& dim)
{
  const int s = dim.getOriginalSize();
  const bool whole = startIndex == 0 && startIndex + sliceDepth == s;
  // In an interleaved dim where some tile holds more than one element (E < s), a partial slice
  // leaves elements from outside the slice in the tiles, so they are marked unknown. A whole-dim
  // slice keeps the old flag.
  if (dim.isInterleaved() && dim.getTileSize() > 1) {
    if (dim.getExternalSize() < s && !whole)
      return true;
    return dim.getAreUnusedSlotsUnknown();
  }
  // A depth that is a multiple of t fills every result tile, so no slot is left unused.
  if (sliceDepth % dim.getTileSize() == 0)
    return false;
  // The last tile is partial here, and unless the slice ends at s it still holds elements past the
  // slice. With t = 4 and s = 10, startIndex 4 with depth 5 ends at 9, so the slots are unknown;
  // depth 6 ends at s and keeps the old flag.
  if (startIndex + sliceDepth != s)
    return true;
  return dim.getAreUnusedSlotsUnknown();
}

CTileTensor CTileTensor::combineAlongDim(const std::vector<CTileTensor>& tensors,
                                         int dim)
{
  if (tensors.empty())
    throw std::invalid_argument("Empty vector is given. Can not combine.");
  const TTShape& first = tensors[0].getShape();
  const int chainIndex = tensors[0].getChainIndex();
  for (const CTileTensor& tensor : tensors)
    checkCombinable(tensor, first, chainIndex);
  first.allowDimPacking(dim, {BASIC_TILING, INTERLEAVED_TILING}, {},
                        "combine along dim");
  const TTDim& d = first.getDim(dim);
  // Tiles are laid end to end, so unused slots would become gaps inside the new dim.
  if (d.getNumUnusedSlots() > 0)
    first.reportError(
        "Combining along a dimension with unused slots is not supported", -1);
  if (d.isInterleaved() && d.getOriginalSize() != 1)
    first.reportError("Combining along an interleaved dimension is only "
                      "supported when the original size is 1",
                      dim);

  const int count = static_cast<int>(tensors.size());
  const int e = d.getExternalSize();
  TTShape newShape(first);
  // The count times s elements fill count times E tiles. For example, 3 tensors with s = 8 and t =
  // 4 give E = 2 and 6 new tiles, and u = 5 takes tile 1 of tensor 2.
  newShape.getDim(dim).setOriginalSize(count * d.getOriginalSize(), false);
  newShape.getDim(dim).setInterleaved(false, 1);
  CTileTensor res(tensors[0].getHeContext(), newShape);
  res.isPacked = true;
  const std::vector<int> resExtents = newShape.getExternalSizes();
  const std::vector<int> srcExtents = first.getExternalSizes();
  for (int f = 0; f < res.tiles.size(); ++f) {
    std::vector<int> index = gridIndexOf(f, resExtents);
    const int u = index[dim];
    index[dim] = u % e;
    res.tiles[f] = tensors[u / e].tiles[flatIndexOf(index, srcExtents)];
  }
  return res;
}

CTileTensor CTileTensor::combine(
    const std::vector<std::vector<std::vector<CTileTensor>>>& cts)
{
  // Only the first entry at each level is checked for emptiness here; the size loops below reject
  // ragged nesting.
  if (cts.empty() || cts[0].empty() || cts[0][0].empty())
    throw std::invalid_argument("Empty vector is given. Can not combine.");
  const CTileTensor& origin = cts[0][0][0];
  const TTShape& first = origin.getShape();
  const int chainIndex = origin.getChainIndex();
  for (size_t i = 0; i < cts.size(); ++i) {
    if (cts[i].size() != cts[0].size())
      throw std::invalid_argument(
          "The given vector does not represent a 3D tensor: cts[" +
          std::to_string(i) + "].size() = " + std::to_string(cts[i].size()) +
          ", while cts[0].size() = " + std::to_string(cts[0].size()));
    for (size_t j = 0; j < cts[i].size(); ++j) {
      if (cts[i][j].size() != cts[0][0].size())
        throw std::invalid_argument(
            "The given vector does not represent a 3D tensor: cts[" +
            std::to_string(i) + "][" + std::to_string(j) +
            "].size() = " + std::to_string(cts[i][j].size()) +
            ", while cts[0][0].size() = " + std::to_string(cts[0][0].size()));
      for (const CTileTensor& tensor : cts[i][j])
        checkCombinable(tensor, first, chainIndex);
    }
  }

  const int numI = static_cast<int>(cts.size());
  const int numJ = static_cast<int>(cts[0].size());
  const int numK = static_cast<int>(cts[0][0].size());
  TTShape newShape;
  // Each new leading dim has size numI, numJ or numK with tile size 1, so each source tensor owns
  // a separate block of whole tiles.
  newShape.addDim(TTDim(numI, 1, 1, false, false, false));
  newShape.addDim(TTDim(numJ, 1, 1, false, false, false));
  newShape.addDim(TTDim(numK, 1, 1, false, false, false));
  for (int d = 0; d < first.getNumDims(); ++d)
    newShape.addDim(first.getDim(d));

  CTileTensor res(origin.getHeContext(), newShape);
  res.isPacked = true;
  const int perSource = first.getNumUsedTiles();
  // Dim 0 runs fastest in the grid, so the source's own tile index, behind
  // the three new dims, varies slowest.
  for (int f = 0; f < res.tiles.size(); ++f) {
    // With numI = 2, numJ = 3 and numK = 1, f = 7 gives i = 1, j = 0, k = 0 and source tile e = 7
    // / 6 = 1.
    const int i = f % numI;
    const int j = (f / numI) % numJ;
    const int k = (f / (numI * numJ)) % numK;
    const int e = f / (numI * numJ * numK);
    always_assert(e < perSource);
    res.tiles[f] = cts[i][j][k].tiles[e];
  }
  return res;
}

void CTileTensor::resizeOriginalDim(int dim, int newSize)
{
  shape.allowDimPacking(dim, {BASIC_TILING}, {UNKNOWN_VALUES_DIM},
                        "resizeOriginalDim");
  shape.validateDimExists(dim);
  const TTDim& old = shape.getDim(dim);
  const int s = old.getOriginalSize();
  const int t = old.getTileSize();
  if (newSize == s)
    return;
  if (newSize < 1)
    throw std::runtime_error("Size cannot be non-positive when resizing.");
  // Growth is refused where the unused slots hold unknown values, since they would become
  // elements.
  old.refuseGrowthOverUnknowns(newSize, "resizeOriginalDim",
                               std::to_string(dim));

  // The new dim is built and validated aside, so that a refused size leaves
  // the shape as it was.
  TTDim resized = old;
  // Shrinking first clears the unknown flag. If newSize is not a multiple of t, the last tile
  // keeps elements past newSize, so they are marked unknown again.
  if (newSize < s) {
    resized.setAreUnusedSlotsUnknown(false);
    resized.setOriginalSize(newSize, false);
    if (newSize % t != 0)
      resized.setAreUnusedSlotsUnknown(true);
  } else {
    resized.setOriginalSize(newSize, false);
  }
  const int oldE = old.getExternalSize();
  const int newE = resized.getExternalSize();
  // When the tile count along the dim is unchanged, only the shape changes and the tiles are left
  // as they are. For example, s = 6 and t = 4 shrunk to 5 stays at E = 2.
  if (newE == oldE) {
    shape.getDim(dim) = resized;
    return;
  }

  validatePacked();
  const int chainIndex = getChainIndex();
  TTShape newShape(shape);
  newShape.getDim(dim) = resized;
  const std::vector<int> oldExtents = shape.getExternalSizes();
  const std::vector<int> newExtents = newShape.getExternalSizes();
  TileGrid<CTile> grid;
  grid.reshape(newExtents, CTile(*he));
  // The added tiles are encrypted and the shape taken before a tile of
  // this tensor moves, and the moves cannot fail.
  std::vector<int> source(grid.size(), -1);
  Encoder encoder(*he);
  for (int f = 0; f < grid.size(); ++f) {
    const std::vector<int> index = gridIndexOf(f, newExtents);
    // Tiles below the old external size keep their data at the same per-dim position. With s = 8
    // and t = 4 grown to 12, the tiles at index 2 are new encrypted zeros.
    if (index[dim] < oldE)
      source[f] = flatIndexOf(index, oldExtents);
    else
      // Added tiles take the chain index of the others, so that the tensor
      // keeps one chain index.
      encoder.encodeEncrypt(grid[f], 0.0, chainIndex);
  }
  // After this point nothing can throw, so the shape and the tile moves either both happen or
  // neither does.
  shape = newShape;
  for (int f = 0; f < grid.size(); ++f)
    if (source[f] >= 0)
      grid[f] = std::move(tiles[source[f]]);
  tiles.swap(grid);
}

} // namespace vantelis
