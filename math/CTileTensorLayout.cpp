// Layout changes of an encrypted tile tensor that touch no ciphertext: the
// same slots are read under another shape, and the grid is re-indexed.
#include "math/CTileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "math/TensorIterator.h"
#include "math/TensorIteratorTarget.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace vantelis {

namespace {

/// Kinds of dims, as the merge order of flatten sees them.
enum class FlattenKind
{
  NONE,
  TRIVIAL,
  FULL,
  SINGLE,
  PARTIAL,
  OVER
};

FlattenKind flattenKindOf(const TTDim& d)
{
  const int t = d.getTileSize();
  const int s = d.getOriginalSize();
  if (t == 1)
    return FlattenKind::TRIVIAL;
  if (s == t)
    return FlattenKind::FULL;
  if (s == 1)
    return FlattenKind::SINGLE;
  if (s < t)
    return FlattenKind::PARTIAL;
  return FlattenKind::OVER;
}

/// Tile index and in-tile index of element x of a dim of tile size t and
/// external size e.
void placeAlongDim(int x, int t, int e, bool interleaved, int& tile, int& slot)
{
  if (t == 1) {
    tile = x;
    slot = 0;
  } else if (interleaved) {
    tile = x % e;
    slot = x / e;
  } else {
    tile = x / t;
    slot = x % t;
  }
}

/// Whether the merged dim puts every element of the dims [start, end) into
/// the tile and slot where it already is, with the tiles in their column-major
/// grid order and the merged index read in row-major order over the range.
bool mergedLayoutMatches(const TTShape& shape, int start, int end,
                         const TTDim& merged)
{
  const int n = end - start;
  std::vector<int> sizes(n);
  std::vector<int> tileStride(n);
  std::vector<int> slotStride(n);
  int numTiles = 1;
  for (int k = 0; k < n; ++k) {
    const TTDim& d = shape.getDim(start + k);
    sizes[k] = d.isFullyDuplicated() ? 1 : d.getOriginalSize();
    tileStride[k] = numTiles;
    numTiles *= d.getExternalSize();
  }
  if (merged.getExternalSize() != numTiles)
    return false;
  int slots = 1;
  for (int k = n - 1; k >= 0; --k) {
    slotStride[k] = slots;
    slots *= shape.getDim(start + k).getTileSize();
  }
  std::vector<int> x(n, 0);
  const int mergedT = merged.getTileSize();
  const int mergedE = merged.getExternalSize();
  for (int index = 0;; ++index) {
    int tile = 0;
    int slot = 0;
    for (int k = 0; k < n; ++k) {
      const TTDim& d = shape.getDim(start + k);
      int j = 0;
      int i = 0;
      placeAlongDim(x[k], d.getTileSize(), d.getExternalSize(),
                    d.isInterleaved(), j, i);
      tile += j * tileStride[k];
      slot += i * slotStride[k];
    }
    int mergedTile = 0;
    int mergedSlot = 0;
    placeAlongDim(index, mergedT, mergedE, merged.isInterleaved(), mergedTile,
                  mergedSlot);
    if (tile != mergedTile || slot != mergedSlot)
      return false;
    // Row-major walk: the last dim of the range runs fastest.
    int k = n - 1;
    while (k >= 0 && ++x[k] == sizes[k]) {
      x[k] = 0;
      --k;
    }
    if (k < 0)
      return true;
  }
}

/// The merged shape has no diagonal layout to carry over, so merging any
/// range of a diagonalized shape is refused.
void refuseDiagonalized(const TTShape& shape)
{
  if (shape.isDiagonalized())
    shape.reportError("Flattening dimensions of a diagonalized shape is not "
                      "supported",
                      -1);
}

} // namespace

void CTileTensor::internalChangeMetadata(const TTShape& newShape)
{
  always_assert(shape.getNumUsedTiles() == newShape.getNumUsedTiles());
  always_assert(shape.getNumUsedTiles() == tiles.size());
  shape = newShape;
  tiles.relabel(shape.getExternalSizes());
}

void CTileTensor::addDim(int position)
{
  editOwnShape([&](TTShape& next) {
    next.addDim(TTDim(1, 1, 1, false, false, false), position);
  });
  if (!tiles.empty())
    tiles.relabel(shape.getExternalSizes());
}

void CTileTensor::removeDim(int dim)
{
  shape.validateDimExists(dim);
  const TTDim& d = shape.getDim(dim);
  if (d.getOriginalSize() != 1 || d.getTileSize() != 1)
    shape.reportError(
        "Cannot remove dimension: it must have original size 1 and tile size 1.",
        -1);
  editOwnShape([&](TTShape& next) { next.removeDim(dim); });
  if (!tiles.empty())
    tiles.relabel(shape.getExternalSizes());
}

void CTileTensor::flatten(int startDim, int endDim)
{
  ScopedTimerSection section("CTileTensor::flatten");
  validatePacked();
  if (startDim >= endDim)
    throw std::runtime_error("In flatten, startDim must be < endDim");
  if (endDim == startDim + 1)
    return;
  const std::string refusal = "The given dimensions cannot be flatten";
  int tile = 1;
  int orig = 1;
  bool allFull = true;
  bool allInterleaved = true;
  bool plain = true;
  FlattenKind later = FlattenKind::NONE;
  for (int dim = endDim - 1; dim >= startDim; --dim) {
    shape.allowDimPacking(
        dim, {BASIC_TILING, INTERLEAVED_TILING},
        {UNKNOWN_VALUES_DIM, FULLY_DUPLICATED_DIM, CUSTOM_DUPLICATED_DIM},
        "flatten");
    const TTDim& d = shape.getDim(dim);
    const FlattenKind kind = flattenKindOf(d);
    if (kind != FlattenKind::TRIVIAL) {
      const bool laterAllows =
          later == FlattenKind::NONE || later == FlattenKind::FULL;
      if (kind == FlattenKind::SINGLE) {
        if (later == FlattenKind::OVER)
          shape.reportError(refusal, -1);
      } else if (!laterAllows ||
                 (kind == FlattenKind::OVER && d.isInterleaved())) {
        shape.reportError(refusal, -1);
      }
      later = kind;
    }
    tile *= d.getTileSize();
    if (!d.isFullyDuplicated())
      orig *= d.getOriginalSize();
    allFull = allFull && d.isFullyDuplicated();
    allInterleaved = allInterleaved && d.isInterleaved();
    plain = plain && d.getNumDuplicated() == 1 && !d.getAreUnusedSlotsUnknown();
  }

  refuseDiagonalized(shape);
  TTDim merged(orig, tile, allFull ? tile : 1, false, allInterleaved, false);
  if (!plain && !allFull)
    merged.setUnusedSlotsUnknown();
  // The tiles keep their grid order while the merged index is read row-major
  // over the range: only layouts where both agree, on the same number of
  // tiles, describe the elements.
  if (!mergedLayoutMatches(shape, startDim, endDim, merged))
    shape.reportError(refusal, -1);

  TTShape newShape;
  for (int i = 0; i < startDim; ++i)
    newShape.addDim(shape.getDim(i));
  newShape.addDim(merged);
  for (int i = endDim; i < shape.getNumDims(); ++i)
    newShape.addDim(shape.getDim(i));
  internalChangeMetadata(newShape);
}

CTileTensor CTileTensor::getFlatten(int startDim, int endDim) const
{
  return changed(&CTileTensor::flatten, startDim, endDim);
}

void CTileTensor::flattenFullDims(int startDim, int endDim)
{
  ScopedTimerSection section("CTileTensor::flattenFullDims");
  validatePacked();
  if (startDim >= endDim)
    throw std::runtime_error("In flatten, startDim must be < endDim");
  if (endDim == startDim + 1)
    return;
  int orig = 1;
  int tile = 1;
  for (int dim = startDim; dim < endDim; ++dim) {
    shape.allowDimPacking(dim, {BASIC_TILING}, {UNKNOWN_VALUES_DIM}, "flatten");
    const TTDim& d = shape.getDim(dim);
    if (dim > startDim) {
      if (d.getExternalSize() > 1)
        shape.reportError("All flattened dimensions after the first one must "
                          "have external size 1",
                          dim);
      if (d.getNumUnusedSlots() > 0)
        shape.reportError("All flattened dimensions after the first one must "
                          "have no unused slots",
                          dim);
    }
    orig *= d.getOriginalSize();
    tile *= d.getTileSize();
  }
  refuseDiagonalized(shape);
  TTDim merged(orig, tile, 1, false, false, false);
  if (shape.getDim(startDim).getAreUnusedSlotsUnknown())
    merged.setUnusedSlotsUnknown();
  TTShape newShape;
  for (int i = 0; i < startDim; ++i)
    newShape.addDim(shape.getDim(i));
  newShape.addDim(merged);
  for (int i = endDim; i < shape.getNumDims(); ++i)
    newShape.addDim(shape.getDim(i));
  internalChangeMetadata(newShape);
}

void CTileTensor::reorderDims(const std::vector<int>& dimOrder)
{
  ScopedTimerSection section("CTileTensor::reorderDims");
  if (shape.isDiagonalized())
    shape.reportError(
        "Currently reordering dims of  a diagonal shape is not supported", -1);
  const int numDims = shape.getNumDims();
  if (static_cast<int>(dimOrder.size()) != numDims)
    throw std::runtime_error("dimOrder size doesn't match number of dims.");
  std::vector<bool> seen(numDims, false);
  for (int d : dimOrder) {
    if (d < 0 || d >= numDims)
      throw std::runtime_error("dimOrder entry " + std::to_string(d) +
                               " is not a dim of this shape.");
    if (seen[d])
      throw std::runtime_error("dimOrder entry " + std::to_string(d) +
                               " appears more than once.");
    seen[d] = true;
  }
  int nextLarge = 0;
  for (int d : dimOrder) {
    if (shape.getDim(d).getTileSize() <= 1)
      continue;
    while (nextLarge < numDims && shape.getDim(nextLarge).getTileSize() <= 1)
      ++nextLarge;
    if (d != nextLarge)
      throw std::runtime_error("The relative order of dimensions with tile "
                               "size > 1 is not the same as in dimOrder.");
    ++nextLarge;
  }

  const std::vector<int> oldExternal = shape.getExternalSizes();
  TTShape newShape(shape);
  newShape.reorderDims(dimOrder);
  if (tiles.empty()) {
    shape = newShape;
    return;
  }
  const std::vector<int> newExternal = newShape.getExternalSizes();
  // Where each tile comes from is worked out, the new grid made whole and
  // the shape taken before the first tile moves: the moves cannot fail.
  std::vector<int> source(tiles.size());
  TensorIterator newIt(newExternal, true);
  TensorIterator oldIt(oldExternal, true);
  ReorderingTensorIteratorTarget follow(oldIt);
  follow.setDimMap(dimOrder);
  newIt.setTarget(follow);
  do {
    source[newIt.getPos()] = oldIt.getPos();
  } while (newIt.next());
  TileGrid<CTile> reordered;
  reordered.reshape(newExternal, CTile(*he));
  shape = newShape;
  for (int i = 0; i < reordered.size(); ++i)
    reordered[i] = std::move(tiles[source[i]]);
  tiles.swap(reordered);
}

void CTileTensor::setDimInterleaved(int dim, bool interleaved)
{
  if ((dim == 0 || dim == 1) && shape.isDiagonalized() && interleaved)
    shape.reportError("Setting interleaved is not supported for first and "
                      "second dimensions of a diagonalized shapes",
                      -1);
  shape.validateDimExists(dim);
  // With tile size 1 or original size 1 the basic and the interleaved index
  // of every slot coincide; the grid must keep its extent as well.
  TTDim changed = shape.getDim(dim);
  const bool layoutKept =
      changed.getTileSize() == 1 || changed.getOriginalSize() == 1;
  if (layoutKept)
    changed.setInterleaved(interleaved, 1);
  if (!layoutKept ||
      changed.getExternalSize() != shape.getDim(dim).getExternalSize())
    throw std::runtime_error("setDimInterleaved - dim tile size must be 1.");
  shape.getDim(dim) = changed;
}

} // namespace vantelis
