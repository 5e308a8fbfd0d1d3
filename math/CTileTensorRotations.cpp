// Cyclic rotations of an encrypted tile tensor along one dimension: tiles
// move in the grid, slots move inside the tiles, and the slots that cross a
// tile edge are separated with a plaintext mask.
#include "math/CTileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/DoubleTensor.h"
#include "math/MathUtils.h"
#include "math/impl/TilingChoices.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"

#include <cstdint>
#include <utility>

namespace vantelis {

void CTileTensor::rotateAlongDim(int dim, int offset)
{
  validatePacked();
  shape.allowDimPacking(dim, anyTiling, {}, "rotateAlongDim");
  const TTDim& d = shape.getDim(dim);
  if (offset % d.getOriginalSize() == 0)
    return;
  if (d.getNumUnusedSlots() > 0)
    shape.reportError("Can not rotate along a dimension with unused slots", dim);
  // The dim is cyclic over its s = t * E positions, so the remainder rotates
  // the same, and the tile and slot arithmetic below cannot overflow.
  offset = MathUtils::mod(offset, d.getOriginalSize());
  const int t = d.getTileSize();
  if (t == 1) {
    rotateExternalTensor(dim, offset);
    return;
  }
  if (d.isInterleaved()) {
    rotateAlongInterleavedDim(dim, offset);
    return;
  }
  if (MathUtils::mod(offset, t) == 0) {
    rotateExternalTensor(dim, offset / t);
    return;
  }
  if (shape.isRotatable(dim))
    rotateAlongFirstDim(dim, offset);
  else
    rotateAlongNonFirstDim(dim, offset);
}

CTileTensor CTileTensor::getRotateAlongDim(int dim, int offset) const
{
  return changed(&CTileTensor::rotateAlongDim, dim, offset);
}

void CTileTensor::pseudoRotateAlongDim(int dim, int offset)
{
  validatePacked();
  shape.allowDimPacking(dim, anyTiling, {UNKNOWN_VALUES_DIM},
                        "pseudoRotateAlongDim");
  const TTDim& d = shape.getDim(dim);
  if (offset % d.getOriginalSize() == 0)
    return;
  if (d.getTileSize() == 1) {
    rotateExternalTensor(dim, offset);
    return;
  }
  if (!d.isInterleaved() && d.getExternalSize() != 1)
    shape.reportError("pseudo-rotation failed: When the rotated dimension is "
                      "not interleaved, it must have an external size of 1",
                      dim);
  // Every tile moves modulo E and every slot rotation is cyclic over the
  // slots of a tile, so offsets that differ by E times the tile sizes of the
  // dims up to this one act the same; the remainder keeps the arithmetic
  // from overflowing.
  std::int64_t period = d.getExternalSize();
  for (int i = 0; i <= dim; ++i)
    period *= shape.getDim(i).getTileSize();
  if (period <= INT32_MAX)
    offset = MathUtils::mod(offset, static_cast<int>(period));
  pseudoRotateAlongInterleavedDim(dim, offset);
}

CTileTensor CTileTensor::getPseudoRotateAlongDim(int dim, int offset) const
{
  return changed(&CTileTensor::pseudoRotateAlongDim, dim, offset);
}

void CTileTensor::rotateTilesAlongDim(int dim, int offset)
{
  validatePacked();
  shape.validateDimExists(dim);
  if (MathUtils::mod(offset, shape.getDim(dim).getTileSize()) == 0)
    return;
  // The offset itself, not its remainder: a non-first dim relies on a
  // rotation by b - t moving the other way.
  // A tile rotation is cyclic over the slots of the tile, so the product is
  // reduced modulo their number before it can overflow.
  const std::int64_t slots = shape.getNumSlotsInTile();
  const int rotation = static_cast<int>(
      (static_cast<std::int64_t>(offset) * shape.getRotateOffsetOfDim(dim)) %
      slots);
  requireTilesAlike(LevelUse::NONE);
  parallelFor(
      0, tiles.size(), [&](std::int64_t i) { tiles[i].rotate(rotation); },
      shouldParallelize());
}

void CTileTensor::rotateExternalTensor(int dim, int offset)
{
  shape.validateDimExists(dim);
  const int e = shape.getDim(dim).getExternalSize();
  if (offset == 0 || e == 1)
    return;
  const int n = tiles.size();
  const int stride = static_cast<int>(tiles.getStrides().at(dim));
  const int shift = MathUtils::mod(offset, e);
  std::vector<int> permutation(n);
  for (int i = 0; i < n; ++i) {
    const int j = (i / stride) % e;
    permutation[i] = i + (MathUtils::mod(j - shift, e) - j) * stride;
  }
  permuteTiles(permutation);
}

void CTileTensor::permuteTiles(const std::vector<int>& permutation)
{
  always_assert(static_cast<int>(permutation.size()) == tiles.size());
  // The new grid is made whole before the first tile moves, and moves do
  // not fail.
  TileGrid<CTile> moved;
  moved.reshape(tiles.getExtentsAsInts(), CTile(*he));
  for (int i = 0; i < tiles.size(); ++i)
    moved[permutation[i]] = std::move(tiles[i]);
  tiles.swap(moved);
}

void CTileTensor::rotateAlongFirstDim(int dim, int offset)
{
  const TTDim& d = shape.getDim(dim);
  const int t = d.getTileSize();
  const int b = MathUtils::mod(offset, t);
  // The slots are rotated first, each tile refused before it changes; the
  // mask product that follows over several tiles needs a level.
  const bool wraps = d.getExternalSize() > 1;
  requireTilesAlike(wraps ? LevelUse::PRODUCT : LevelUse::NONE);
  if (wraps)
    requireLevels("rotateAlongDim", 1);
  rotateTilesAlongDim(dim, b);
  if (d.getExternalSize() == 1)
    return;
  // After the slot rotation, the positions t - b .. t - 1 hold elements of
  // the tile one further along the dim than the other positions.
  CTileTensor wrapped = extractCyclingSlots(dim, b);
  wrapped.rotateExternalTensor(dim, MathUtils::integerDivisionCeil(offset, t));
  rotateExternalTensor(dim, MathUtils::integerDivisionCeil(offset - b, t));
  add(wrapped);
}

void CTileTensor::rotateAlongNonFirstDim(int dim, int offset)
{
  const int t = shape.getDim(dim).getTileSize();
  const int b = MathUtils::mod(offset, t);
  // The crossing slots are taken out of this tensor by a mask product
  // before anything rotates: the level and the rotations are checked first.
  const int r = shape.getRotateOffsetOfDim(dim);
  requireTilesAlike(LevelUse::PRODUCT);
  requireLevels("rotateAlongDim", 1);
  requireRotations("rotateAlongDim", {b * r, (b - t) * r});
  // Taken before the slot rotation, which would push them into the
  // neighbouring block of the earlier dims.
  CTileTensor crossing = extractCyclingSlots(dim, b);
  rotateTilesAlongDim(dim, b);
  rotateExternalTensor(dim, MathUtils::integerDivisionCeil(offset - b, t));
  crossing.rotateTilesAlongDim(dim, b - t);
  crossing.rotateExternalTensor(dim, MathUtils::integerDivisionCeil(offset, t));
  add(crossing);
}

void CTileTensor::rotateAlongInterleavedDim(int dim, int offset)
{
  if (shape.isRotatable(dim)) {
    pseudoRotateAlongInterleavedDim(dim, offset);
    return;
  }
  // In a single tile the interleaved and the basic index of every element
  // coincide, and a plain slot rotation would carry the wrapping elements
  // into the neighbouring block.
  if (shape.getDim(dim).getExternalSize() == 1) {
    rotateAlongNonFirstDim(dim, offset);
    return;
  }
  shape.reportError("Rotations along an interleaved dimension are only "
                    "supported if the rotated dimension has an external size "
                    "of 1 or if it is the first non trivial dimension",
                    dim);
}

void CTileTensor::pseudoRotateAlongInterleavedDim(int dim, int offset)
{
  // The shape takes the unknown slots once the tiles have rotated.
  TTShape next(shape);
  next.getDim(dim).setUnusedSlotsUnknown();
  const int e = shape.getDim(dim).getExternalSize();
  if (offset % e == 0) {
    rotateTilesAlongDim(dim, offset / e);
  } else {
    std::vector<int> permutation;
    std::vector<int> rotations;
    prepareRotateOffsets(permutation, rotations, dim, offset);
    doRotations(permutation, rotations);
  }
  shape = std::move(next);
}

void CTileTensor::prepareRotateOffsets(std::vector<int>& permutation,
                                       std::vector<int>& rotations, int dim,
                                       int offset) const
{
  const int e = shape.getDim(dim).getExternalSize();
  const int r = shape.getRotateOffsetOfDim(dim);
  const int n = shape.getNumUsedTiles();
  int stride = 1;
  for (int i = 0; i < dim; ++i)
    stride *= shape.getDim(i).getExternalSize();
  permutation.assign(n, 0);
  rotations.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    const int v = (i / stride) % e;
    const int diff = v - offset;
    permutation[i] = i + (MathUtils::mod(diff, e) - v) * stride;
    const int shift = diff < 0 ? MathUtils::integerDivisionCeil(offset - v, e)
                               : -(diff / e);
    rotations[i] = shift * r;
  }
}

void CTileTensor::doRotations(const std::vector<int>& permutation,
                              const std::vector<int>& rotations)
{
  always_assert(static_cast<int>(permutation.size()) == tiles.size());
  requireTilesAlike(LevelUse::NONE);
  // Rotated copies in a new grid, which takes the place of this one once
  // whole.
  TileGrid<CTile> moved;
  moved.reshape(tiles.getExtentsAsInts(), CTile(*he));
  parallelFor(
      0, tiles.size(),
      [&](std::int64_t i) {
        CTile& target = moved[permutation[i]];
        target = tiles[i];
        if (rotations[i] != 0)
          target.rotate(rotations[i]);
      },
      shouldParallelize());
  tiles.swap(moved);
}

CTileTensor CTileTensor::extractCyclingSlots(int dim, int rot)
{
  const PTileTensor mask = createMaskForRotate(dim, rot);
  always_assert(mask.getShape().getNumUsedTiles() == 1);
  const PTile& maskTile = mask.getTileByFlatIndex(0);
  CTileTensor res(*he);
  res = *this;
  parallelFor(
      0, res.tiles.size(),
      [&](std::int64_t i) {
        res.tiles[i].multiplyPlain(maskTile);
      },
      res.shouldParallelize());
  sub(res);
  return res;
}

PTileTensor CTileTensor::createMaskForRotate(int dim, int rot) const
{
  TTShape maskShape(shape);
  const int t = shape.getDim(dim).getTileSize();
  for (int i = 0; i < maskShape.getNumDims(); ++i) {
    TTDim& d = maskShape.getDim(i);
    d.setAreUnusedSlotsUnknown(false);
    if (i == dim) {
      d.setOriginalSize(t, false);
    } else {
      d.setOriginalSize(1, false);
      d.setFullyDuplicated();
    }
  }
  DoubleTensor values(maskShape.getOriginalSizes(false));
  values.init(maskShape.getOriginalSizes(false), 0.0);
  const int r = MathUtils::mod(rot, t);
  always_assert(r > 0);
  const bool wrapsInsideBlock = t > 1 && shape.isRotatable(dim);
  const int first = wrapsInsideBlock ? t - r : 0;
  const int last = wrapsInsideBlock ? t : r;
  for (int k = first; k < last; ++k)
    values.at(k) = 1.0;
  PTileTensor res(*he);
  TTEncoder(*he, NONE).encode(res, maskShape, values, getChainIndex());
  return res;
}

} // namespace vantelis
