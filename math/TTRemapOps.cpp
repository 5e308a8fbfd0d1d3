/*
 * Rearranges encrypted tile tensors between layouts: compressing partly unused tiles, slicing,
 * moving or reordering dimensions, reshaping, flattening and changing interleaving. Most
 * operations build a map from destination to source coordinates or slots and hand it to
 * TTPermutator, which does the rotations, masks and additions. getMoveDim instead duplicates the
 * tensor and multiplies it by a plaintext diagonal mask. The valid-shape compress and decompress
 * pair moves whole tiles by rotation and addition while keeping a TensorDimensionMapping in step
 * with the shape. Compression plans depend only on the shape, so they are kept in one process-wide
 * list shared by all callers and guarded by a mutex.
 */
#include "math/TTRemapOps.h"

#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/HeTensorMetadata.h"
#include "math/MathUtils.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTIterator.h"
#include "math/TTPermutator.h"
#include "math/TensorDimensionMapping.h"
#include "math/TensorIterator.h"
#include "math/impl/LayoutAssert.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace vantelis {

// Searched linearly by shape key; it only grows, and both lookups and appends hold cacheMutex.
std::vector<CompressionCacheItem> TTRemapOps::compressionCache;
std::mutex TTRemapOps::cacheMutex;

namespace {

using CoordinateMap = std::map<std::vector<int>, std::vector<int>>;

// The map goes from destination coordinates to source coordinates, both counted in the tensors'
// original sizes. The result is bound to the source's context because getPermutation needs a
// tensor bound to one.
CTileTensor permute(const CTileTensor& src, const CoordinateMap& map,
                    const TTShape& dest, double factor)
{
  TTPermutator permutator(src, map, dest, factor);
  CTileTensor res(src.getHeContext());
  permutator.getPermutation(res);
  return res;
}

// A factor within 1e-10 of 1 returns a plain copy, so no scalar multiplication is done in that
// case.
CTileTensor scaledCopy(const CTileTensor& ctt, double factor)
{
  if (MathUtils::isEqual(factor, 1.0, 1e-10))
    return ctt;
  return ctt.getMultiplyScalar(factor);
}

} // namespace

// ---- layouts that keep a dimension mapping valid ----

namespace {

// Number of bits needed to index x values, e.g. 1 -> 0, 5 -> 3, 8 -> 3; used to compare slot
// capacity in powers of two.
int log2Ceil(int x) { return static_cast<int>(std::ceil(std::log2(static_cast<double>(x)))); }

// Natural-log counterpart of log2Ceil, e.g. 8 -> ceil(2.08) = 3; only used for the rough cost
// comparison in compressWithValidShapeInPlace.
int lnCeil(int x) { return static_cast<int>(std::ceil(std::log(static_cast<double>(x)))); }

} // namespace

// Finds a dimension whose tile has room for ext[dim] copies, so that splitDimensionExcessLogical
// can move the external tiles of dim into it; the returned index is passed there as the
// destination, which must have original size 1. Returns -1 when dim has no external tiles or no
// dimension has any free slots.
int TTRemapOps::findVacantDim(CTileTensor& ctt, int dim, TensorDimensionMapping& mapping)
{
  const TTShape& shape = ctt.getShape();
  const std::vector<int> ext = shape.getExternalSizes();
  if (ext.at(dim) == 0)
    return -1;
  // lo and lt hold, per dimension, the bits used by original elements and the bits of the tile; lt
  // - lo is the free room in bits.
  const std::vector<int> orig = shape.getOriginalSizes(true);
  const std::vector<int> tiles = shape.getTileSizes();
  const int n = shape.getNumDims();
  std::vector<int> lo(n), lt(n);
  for (int i = 0; i < n; ++i) {
    lo[i] = log2Ceil(orig[i]);
    lt[i] = log2Ceil(tiles[i]);
  }
  // For example 5 external tiles need 3 bits, so a candidate tile must offer at least 8 free
  // positions.
  const int need = log2Ceil(ext[dim]);

  // First choice: a dimension with original size 1 whose tile already fits all the tiles, taking
  // the smallest such tile so larger ones stay free.
  int found = -1;
  for (int i = 0; i < n; ++i)
    if (lo[i] == 0 && lt[i] >= need && (found == -1 || lt[i] < lt[found]))
      found = i;
  if (found != -1)
    return found;
  // Second choice: a dimension holding real elements but with enough spare bits; it has to be
  // split before it can receive anything.
  int split = -1;
  for (int i = 0; i < n; ++i)
    if (lo[i] > 0 && lt[i] - lo[i] >= need && (split == -1 || lt[i] < lt[split]))
      split = i;
  // Neither fits fully. The next pass takes the largest tile of size-1 dimensions without
  // splitting; since it is smaller than needed, splitDimensionExcessLogical then spreads the
  // copies over several external tiles of it.
  if (split == -1) {
    for (int i = 0; i < n; ++i)
      if (lo[i] == 0 && lt[i] > 0 && (found == -1 || lt[i] > lt[found]))
        found = i;
    if (found != -1)
      return found;
    // Last resort: the dimension with the most spare bits, even if too few.
    for (int i = 0; i < n; ++i)
      if (lt[i] - lo[i] > 0 &&
          (split == -1 || lt[i] - lo[i] > lt[split] - lo[split]))
        split = i;
    if (split == -1)
      return -1;
  }
  // The tile of split is divided into a factor of 2^(lt - lo) and one of 2^lo that still holds its
  // elements, e.g. original 3 with tile 16 gives 4 and 4. The extra dimension is recorded in
  // mapping as unmapped, so the caller's indexes may shift by one.
  TTShape newShape = shape;
  newShape.splitDimTile(split, 1 << (lt[split] - lo[split]), 1 << lo[split]);
  ctt.internalChangeMetadata(newShape);
  mapping.addUnmappedDim(split);
  return split;
}

// Folds the external tiles of srcDimIndex into the slots of dstDimIndex: src keeps one tile's
// worth of elements (t) and dst gains original size e = s / t. For s = 32, t = 8 and a dst tile of
// 4, the four tiles along src are rotated into dst slots 0..3 of one tile.
void TTRemapOps::splitDimensionExcessLogical(CTileTensor& ctt, int srcDimIndex,
                                             int dstDimIndex)
{
  const TTShape& shape = ctt.getShape();
  shape.allowDimPacking(srcDimIndex, {BASIC_TILING}, {}, "splitDimensionExcessLogical");
  shape.allowDimPacking(dstDimIndex, {BASIC_TILING}, {}, "splitDimensionExcessLogical");
  const TTDim& srcDim = shape.getDim(srcDimIndex);
  const TTDim& dstDim = shape.getDim(dstDimIndex);
  const int s = srcDim.getOriginalSize();
  const int t = srcDim.getTileSize();
  // Nothing to move when the dimension already fits in one tile.
  if (s <= t)
    return;
  always_assert_msg(srcDim.getOriginalSize() % srcDim.getTileSize() == 0,
                    "src dim must not have unused slots that are unknown");
  always_assert_msg(dstDim.getOriginalSize() == 1, "Dst dim must have original size 1");
  always_assert_msg(!dstDim.getAreUnusedSlotsUnknown(),
                    "Dst dim must not have unknown slots");
  // e is exact because s is a multiple of t, asserted above.
  const int e = s / t;
  TTShape newShape = shape;
  newShape.getDim(srcDimIndex).setOriginalSize(t, false);
  newShape.getDim(dstDimIndex).setOriginalSize(e, false);
  CTileTensor result(ctt.getHeContext(), newShape);
  const int dstTile = dstDim.getTileSize();
  const int r = shape.getRotateOffsetOfDim(dstDimIndex);

  // Walks every combination of external indexes with src fixed at 0; dst has original size 1 and
  // so a single external tile, and each step gathers all e source tiles along src.
  std::vector<int> walk = shape.getExternalSizes();
  walk[srcDimIndex] = 1;
  TensorIterator it(walk, true);
  do {
    std::vector<int> oldInds = it.getIndexes();
    std::vector<int> newInds = oldInds;
    // Tile k goes to dst external tile k / dstTile and to slot k % dstTile within it; the dst
    // slots other than 0 are zero in the source (the unknown flag is asserted off), so adding
    // rotated tiles does not mix values.
    for (int k = 0; k < e; ++k) {
      oldInds[srcDimIndex] = k;
      newInds[srcDimIndex] = 0;
      newInds[dstDimIndex] = k / dstTile;
      const CTile& old = ctt.getTileAt(oldInds);
      CTile& target = result.getTileByIndsImpl(newInds);
      // The first tile landing in each target has k % dstTile == 0, so it is copied without
      // rotation; later ones are rotated by (k % dstTile) dst strides and added.
      if (target.isEmpty()) {
        target = old;
      } else {
        CTile rotated(old);
        rotated.rotate(-(k % dstTile) * r);
        target.add(rotated);
      }
    }
  } while (it.next());
  // Marks the result as holding valid data before it replaces the input.
  result.internalSetPacked();
  ctt = std::move(result);
}

// Inverse of splitDimensionExcessLogical: the elements along srcDimIndex become extra external
// tiles of dstDimIndex, so dst's original size is multiplied by s and src drops to original size
// 1. dst must fill its tiles exactly, otherwise the appended blocks would not line up with tile
// boundaries.
void TTRemapOps::mergeLogicalDimensions(CTileTensor& ctt, int srcDimIndex,
                                        int dstDimIndex)
{
  const TTShape& shape = ctt.getShape();
  shape.allowDimPacking(srcDimIndex, {BASIC_TILING}, {}, "mergeLogicalDimensions");
  shape.allowDimPacking(dstDimIndex, {BASIC_TILING}, {}, "mergeLogicalDimensions");
  const TTDim& dstDim = shape.getDim(dstDimIndex);
  always_assert_msg(dstDim.getOriginalSize() % dstDim.getTileSize() == 0,
                    "dst dim must not have unused slots");
  const int s = shape.getDim(srcDimIndex).getOriginalSize();
  if (s == 1)
    return;
  // For src original size 3 and dst original size 8 with tile 4, dst becomes 24 elements over 6
  // external tiles.
  TTShape newShape = shape;
  newShape.getDim(dstDimIndex).setOriginalSize(s * dstDim.getOriginalSize(), false);
  newShape.getDim(srcDimIndex).setOriginalSize(1, false);
  // The remaining src slots still hold rotated copies of other elements, so they are declared
  // unknown rather than zero.
  newShape.getDim(srcDimIndex).setAreUnusedSlotsUnknown(true);
  CTileTensor result(ctt.getHeContext(), newShape);
  const int r = shape.getRotateOffsetOfDim(srcDimIndex);
  const int externalDst = dstDim.getExternalSize();
  const int tileSrc = shape.getDim(srcDimIndex).getTileSize();
  TensorIterator it(newShape.getExternalSizes(), true);
  do {
    // Target tile index l along dst splits into q, the src element it carries, and l %
    // externalDst, the dst tile it came from. With externalDst 2 and src tile 4, l = 5 gives q =
    // 2, source dst tile 1, source src tile 0, rotated by 2 src strides.
    const std::vector<int>& g = it.getIndexes();
    const int l = g[dstDimIndex];
    const int q = l / externalDst;
    std::vector<int> source = g;
    source[dstDimIndex] = l % externalDst;
    source[srcDimIndex] = q / tileSrc;
    CTile& tile = result.getTileByFlatIndexImpl(it.getPos());
    tile = ctt.getTileAt(source);
    // The rotation brings src slot q % tileSrc to slot 0, the only src slot the new shape keeps;
    // its sign is the opposite of the one in splitDimensionExcessLogical.
    tile.rotate((q % tileSrc) * r);
  } while (it.next());
  result.internalSetPacked();
  ctt = std::move(result);
}

// Repeatedly moves the external tiles of one dimension into the free slots of another until no
// dimension qualifies or no room is found, updating mapping so it still describes the layout. The
// shape may gain dimensions along the way through findVacantDim.
void TTRemapOps::compressWithValidShapeInPlace(CTileTensor& ctt,
                                               TensorDimensionMapping& mapping)
{
  TTShape copy = ctt.getShape();
  // Rough log-size comparison: if the unused room (unusedLog) is smaller than the number of
  // external tiles (extLog) and fully duplicated dims exist, their duplicates are dropped and
  // marked unknown so those slots become room.
  if (copy.getNumDims() > 0) {
    const std::vector<int> tiles = copy.getTileSizes();
    const std::vector<int> ext = copy.getExternalSizes();
    const std::vector<int> orig = copy.getOriginalSizes(false);
    int extLog = 0, dupLog = 0, unusedLog = 0;
    for (int d = 0; d < copy.getNumDims(); ++d) {
      extLog += lnCeil(ext[d]);
      if (copy.getDim(d).getNumDuplicated() == tiles[d])
        dupLog += lnCeil(tiles[d]);
      else if (tiles[d] > orig[d])
        unusedLog += lnCeil(tiles[d]) - lnCeil(orig[d]);
    }
    if (unusedLog < extLog && dupLog > 0) {
      copy.removeDuplications();
      copy.setAllUnusedSlotsUnknown();
      ctt.internalChangeMetadata(copy);
    }
  }
  // Clears the unknown marks, which splitDimensionExcessLogical asserts are absent on its
  // destination.
  ctt.clearUnknowns();
  while (true) {
    const TTShape& shape = ctt.getShape();
    const int n = shape.getNumDims();
    if (n == 0)
      break;
    const std::vector<int> ext = shape.getExternalSizes();
    const std::vector<int> orig = shape.getOriginalSizes(false);
    const std::vector<int> tiles = shape.getTileSizes();
    int best = -1;
    // Candidate: the dimension with the most external tiles among those whose original size is a
    // multiple of the tile size, as splitDimensionExcessLogical requires no unused slots in its
    // source.
    for (int d = 0; d < n; ++d)
      if (ext[d] != 1 && orig[d] % tiles[d] == 0 && (best == -1 || ext[d] > ext[best]))
        best = d;
    if (best == -1)
      break;
    // Returns -1 when nothing can take the tiles, which ends the loop with the layout reached so
    // far.
    const int vac = findVacantDim(ctt, best, mapping);
    if (vac == -1)
      break;
    // If findVacantDim added a dimension before best, best's index has moved up by one.
    if (ctt.getShape().getNumDims() > n && vac < best)
      ++best;
    splitDimensionExcessLogical(ctt, best, vac);
    // The vacant dim now carries part of best's original dimension, so any previous mapping of it
    // is dropped and it is inserted before best in the mapping's list.
    if (mapping.packedToOrigDim(vac))
      mapping.unmapPackedDim(vac);
    mapping.insertDimBefore(best, vac);
  }
}

// Works on a copy; mapping is updated through the reference exactly as in the in-place form.
CTileTensor TTRemapOps::getCompressWithValidShape(const CTileTensor& src,
                                                  TensorDimensionMapping& mapping)
{
  CTileTensor res = src;
  compressWithValidShapeInPlace(res, mapping);
  return res;
}

// Reverses compressWithValidShapeInPlace toward targetShape: current dims are grouped by the
// target dim whose tile they cover, dims belonging to the same original dimension are merged, and
// each group is flattened into one dim. Throws when a current dim straddles two target dims or
// when the target mapping cannot be reached.
void TTRemapOps::decompressWithValidShapeInPlace(
    CTileTensor& ctt, const TensorDimensionMapping& curMapping,
    const TTShape& targetShape, const TensorDimensionMapping& targetMapping)
{
  const TTShape curShape = ctt.getShape();
  // curToTarget[i] is the target dim whose tile contains current dim i; tile sizes are multiplied
  // until they equal the next target tile. Current tiles [2, 4, 8] against target [8, 8] give [0,
  // 0, 1].
  std::vector<int> curToTarget(curShape.getNumDims(), 0);
  int iTarget = 0;
  int accCur = 1;
  int accTarget = 1;
  int iCur = 0;
  for (; iCur < curShape.getNumDims(); ++iCur) {
    // Target dims are exhausted while current dims remain, which stops with an assertion.
    if (iTarget == targetShape.getNumDims())
      always_assert(iCur == curShape.getNumDims());
    curToTarget[iCur] = iTarget;
    accCur *= curShape.getDim(iCur).getTileSize();
    const int next = accTarget * targetShape.getDim(iTarget).getTileSize();
    if (accCur > next)
      throw std::runtime_error(
          "TTRO1193: A current dimension is split between 2 target dimensions.");
    if (accCur == next) {
      accTarget = accCur;
      ++iTarget;
    }
  }
  // Both lists must be consumed together, so the tile-size products of the two shapes match.
  always_assert(iTarget == targetShape.getNumDims());
  always_assert(iCur == curShape.getNumDims());

  // Each original dimension's packed dims are compared from last to first; the last ones must fall
  // in the same target dim.
  for (int o = 0; o < curMapping.getOrigOrder(); ++o) {
    if (!curMapping.isOrigDimMapped(o))
      continue;
    std::vector<int> curDims = curMapping.origToPackedDims(o);
    const std::vector<int>& targetDims = targetMapping.origToPackedDims(o);
    if (targetDims.empty())
      throw std::out_of_range("Original dimension " + std::to_string(o) +
                              " is not mapped in the target mapping");
    // The indexes move backward while the current dim before matches the target dim before;
    // otherwise the earlier current dim is merged into the later one.
    int iCurDim = static_cast<int>(curDims.size()) - 1;
    int iTargetDim = static_cast<int>(targetDims.size()) - 1;
    always_assert(curToTarget[curDims.at(iCurDim)] == targetDims.at(iTargetDim));
    while (true) {
      if (iCurDim == 0 && iTargetDim == 0)
        break;
      if (iCurDim == 0)
        throw std::runtime_error(
            "TTRO1226: DecompressWithValidShape got a target it cannot reach");
      // Both predecessors fall in matching target dims, so these dims already line up.
      if (iTargetDim > 0 &&
          curToTarget.at(curDims[iCurDim - 1]) == targetDims[iTargetDim - 1]) {
        --iCurDim;
        --iTargetDim;
        continue;
      }
      // Merging moves the earlier dim's logical size into the later dim; the merged dim then takes
      // the earlier position in curDims so the comparison continues from it.
      mergeLogicalDimensions(ctt, curDims[iCurDim - 1], curDims[iCurDim]);
      curDims[iCurDim - 1] = curDims[iCurDim];
      --iCurDim;
    }
  }

  // Each run of consecutive dims mapped to the same target dim is flattened into one, and
  // curToTarget is shortened alike so its indexes stay aligned with the tensor's dims.
  int first = 0;
  while (first < static_cast<int>(curToTarget.size())) {
    int runLength = 1;
    while (first + runLength < static_cast<int>(curToTarget.size()) &&
           curToTarget[first + runLength] == curToTarget[first])
      ++runLength;
    if (runLength > 1) {
      ctt.flatten(first, first + runLength);
      curToTarget.erase(curToTarget.begin() + first + 1,
                        curToTarget.begin() + first + runLength);
    }
    ++first;
  }
  // Unknowns may come from mergeLogicalDimensions; clearing them comes before duplication so
  // copies are made from clean slots.
  if (ctt.getShape().containsUnknownUnusedSlots())
    ctt.clearUnknowns();
  // Restores full duplication where the target has it; this assumes the dim counts now match those
  // of targetShape.
  for (int d = 0; d < ctt.getShape().getNumDims(); ++d)
    if (targetShape.getDim(d).isFullyDuplicated())
      ctt.duplicateOverDim(d);
}

// Changes metadata only: one dim becomes several whose logical sizes multiply to its original size
// and tile sizes to its tile size. Only the first part may have unused slots; e.g. original 12
// with tile 16 splits into logical [3, 4] and tiles [4, 4]. The new dims have duplication count 1
// and are not interleaved.
void TTRemapOps::splitDimensionTile(CTileTensor& ctt, int dim,
                                    const std::vector<int>& newLogicalShape,
                                    const std::vector<int>& newTileShape)
{
  always_assert(newTileShape.size() == newLogicalShape.size());
  always_assert(newTileShape.size() > 1);
  const TTShape& shape = ctt.getShape();
  shape.allowDimPacking(dim, {BASIC_TILING}, {}, "");
  int logical = 1;
  for (int v : newLogicalShape)
    logical *= v;
  if (logical != shape.getDim(dim).getOriginalSize())
    shape.reportError("Cannot split this dimension to logical sizes " +
                          PrintUtils::toString<int>(newLogicalShape, false, false),
                      dim);
  int tiles = 1;
  for (int v : newTileShape)
    tiles *= v;
  if (tiles != shape.getDim(dim).getTileSize())
    shape.reportError("Cannot split this dimension to tile sizes " +
                          PrintUtils::toString<int>(newTileShape, false, false),
                      dim);
  // Every part after the first must fill its tile exactly.
  for (size_t k = 1; k < newTileShape.size(); ++k)
    if (newTileShape[k] != newLogicalShape[k])
      throw std::invalid_argument(
          "New tile shape must equal new logical shape for all but first dimension");
  // Other dims are copied unchanged, and the diagonalized flag is carried over.
  TTShape newShape;
  for (int d = 0; d < shape.getNumDims(); ++d) {
    if (d != dim) {
      newShape.addDim(shape.getDim(d));
      continue;
    }
    for (size_t k = 0; k < newTileShape.size(); ++k)
      newShape.addDim(
          TTDim(newLogicalShape[k], newTileShape[k], 1, false, false, false));
  }
  newShape.setDiagonalized(shape.isDiagonalized());
  ctt.internalChangeMetadata(newShape);
}

// ---- compression of unused slots ----

bool TTRemapOps::requiresCompress(const TTShape& shape)
{
  // True exactly when one compression step applies to shape; the outputs are discarded.
  int tilesDim, slotsDim, factor;
  return getSingleIterationCompressDims(shape, tilesDim, slotsDim, factor);
}

// Picks the dim with the most external tiles (tilesDim) and, among dims held in one tile, the one
// with the largest whole ratio tile / original (slotsDim); factor is the smaller of the two, the
// number of tiles that can be packed into one. Ties keep the earlier dim. Returns false unless
// both exist with values above 1.
bool TTRemapOps::getSingleIterationCompressDims(const TTShape& shape, int& tilesDim,
                                                int& slotsDim, int& factor)
{
  tilesDim = -1;
  slotsDim = -1;
  int bestExternal = 1;
  int bestRoom = 1;
  for (int n = 0; n < shape.getNumDims(); ++n) {
    const TTDim& dim = shape.getDim(n);
    const int e = dim.getExternalSize();
    // Only external sizes above 1 qualify, since bestExternal starts at 1.
    if (e > bestExternal) {
      tilesDim = n;
      bestExternal = e;
    }
    // For original 3 in tile 16, the room is floor(16 / 3) = 5 copies.
    if (e == 1) {
      const int room = static_cast<int>(static_cast<double>(dim.getTileSize()) /
                                        dim.getOriginalSize());
      if (room > bestRoom) {
        slotsDim = n;
        bestRoom = room;
      }
    }
  }
  if (tilesDim == -1 || slotsDim == -1)
    return false;
  // With 13 external tiles and room 5, factor is 5: tiles are gathered five at a time.
  factor = std::min(bestExternal, bestRoom);
  return true;
}

// Plans one compression step: tiles along p are packed k at a time into the free slots of q.
// Returns false when no step applies, leaving the outputs untouched.
bool TTRemapOps::getSingleIterationCompressInfo(const TTShape& shape,
                                                TTShape& compressedShape,
                                                PermutationList& moves)
{
  int p, q, k;
  if (!getSingleIterationCompressDims(shape, p, q, k))
    return false;
  const TTDim& dimP = shape.getDim(p);
  const TTDim& dimQ = shape.getDim(q);
  // p keeps its tile size and now has ceil(ext / k) tiles, each filled completely; q holds k
  // copies of its original extent.
  const int newTiles = MathUtils::integerDivisionCeil(dimP.getExternalSize(), k);
  const int origQ = dimQ.getOriginalSize();

  // The compressed shape drops unknown marks and duplications, so a step never carries duplicated
  // slots over.
  TTShape compressed = shape;
  compressed.clearUnknowns();
  compressed.removeDuplications();
  compressed.getDim(p) = TTDim(newTiles * dimP.getTileSize(), dimP.getTileSize());
  compressed.getDim(q) = TTDim(origQ * k, dimQ.getTileSize());
  const std::vector<int> tileSizes = compressed.getTileSizes();
  const std::vector<int> externalSizes = compressed.getExternalSizes();

  // Indexed by original position; each entry pairs the destination slot with the source slot.
  PermutationList plan(shape.getNumOriginalSlots());
  TTShape walked = shape;
  walked.removeDuplications();
  TTIterator it(walked);
  do {
    // Tile a along p goes to tile a / k and its q slots are shifted by (a % k) * origQ. With k = 5
    // and origQ = 3, tile 7 goes to tile 1 and q slot 2 to slot 8.
    std::vector<int> tileCords = it.getExternalIterator().getIndexes();
    const int a = tileCords.at(p);
    const int shift = (a % k) * origQ;
    tileCords[p] = a / k;
    const int destTile = PermutationUtils::cordsToFlat(externalSizes, tileCords, true);
    do {
      // Unused slots get no entry, so only real elements are moved.
      if (!it.isUsed())
        continue;
      std::vector<int> slotCords = it.getInternalIterator().getIndexes();
      slotCords[q] += shift;
      const int destSlot = PermutationUtils::cordsToFlat(tileSizes, slotCords, false);
      plan.at(it.getOriginalPos()) =
          std::make_pair(FlatIndexDetails(destTile, destSlot),
                         FlatIndexDetails(it.getExternalPos(), it.getInternalPos()));
    } while (it.nextInTile());
  } while (it.nextTile());
  compressedShape = compressed;
  moves = plan;
  return true;
}

// Applies single steps until none applies, composing each step's moves onto those so far, so the
// result maps the original shape's slots to the final compressed layout. compressedShape is
// written only when at least one step was found.
bool TTRemapOps::getMultiIterationsCompressInfo(const TTShape& shape,
                                                TTShape& compressedShape,
                                                PermutationList& moves)
{
  ScopedTimerSection section("TTRemapOps::getMultiIterationsCompressInfo");
  TTShape current = shape;
  bool found = false;
  while (true) {
    PermutationList step;
    TTShape next;
    if (!getSingleIterationCompressInfo(current, next, step))
      break;
    current = next;
    moves = PermutationUtils::composePermutations(moves, step);
    found = true;
  }
  if (found)
    compressedShape = current;
  return found;
}

// Caches results keyed by shape without duplications and unknown marks, so shapes that differ only
// in those share one entry; shapes that cannot be compressed are cached too.
bool TTRemapOps::getCompressInfo(const TTShape& shape, TTShape& compressedShape,
                                 PermutationList& moves)
{
  ScopedTimerSection section("TTRemapOps::getCompressInfo");
  TTShape key = shape;
  key.removeDuplications();
  key.clearUnknowns();
  {
    // On a hit with no compression, the outputs are left unchanged.
    std::lock_guard<std::mutex> guard(cacheMutex);
    for (const CompressionCacheItem& item : compressionCache)
      if (item.key == key) {
        if (item.found) {
          compressedShape = item.compressedShape;
          moves = item.moves;
        }
        return item.found;
      }
  }
  // Computed outside the lock, so two threads missing the same key may both compute and append it;
  // lookups take the first matching entry.
  TTShape computedShape;
  PermutationList computedMoves;
  const bool found =
      getMultiIterationsCompressInfo(shape, computedShape, computedMoves);
  CompressionCacheItem item;
  item.key = key;
  item.found = found;
  if (found) {
    item.compressedShape = computedShape;
    item.moves = computedMoves;
    compressedShape = computedShape;
    moves = computedMoves;
  }
  std::lock_guard<std::mutex> guard(cacheMutex);
  compressionCache.push_back(std::move(item));
  return found;
}

std::size_t TTRemapOps::getCompressionCacheSize()
{
  std::lock_guard<std::mutex> guard(cacheMutex);
  return compressionCache.size();
}

// Moves the values into the compressed layout with factor 1. A shape with no compression step
// returns a copy of the input.
CTileTensor TTRemapOps::getCompress(const CTileTensor& ctt)
{
  ScopedTimerSection section("TTRemapOps::getCompress");
  ctt.validatePacked();
  TTShape compressedShape;
  PermutationList moves;
  if (!getCompressInfo(ctt.getShape(), compressedShape, moves))
    return ctt;
  TTPermutator permutator(ctt, moves, compressedShape, 1.0);
  CTileTensor res(ctt.getHeContext());
  permutator.getPermutation(res);
  return res;
}

// Recomputes the compression plan of uncompressedShape and runs its moves in reverse. The input
// must have that plan's compressed shape, and the original sizes must differ from the uncompressed
// ones, or the assertions stop.
CTileTensor TTRemapOps::getUncompress(const CTileTensor& ctt,
                                      const TTShape& uncompressedShape)
{
  ScopedTimerSection section("TTRemapOps::getUncompress");
  ctt.validatePacked();
  TTShape compressedShape;
  PermutationList moves;
  if (!getCompressInfo(uncompressedShape, compressedShape, moves))
    return ctt;
  const TTShape& shape = ctt.getShape();
  always_assert(shape.getIncompleteTileSizesAndInterleaved() ==
                compressedShape.getIncompleteTileSizesAndInterleaved());
  always_assert_as(shape.getOriginalSizes(false) ==
                       compressedShape.getOriginalSizes(false),
                   "shape.getOriginalSizes() == compressedShape.getOriginalSizes()");
  always_assert(shape.getTileSizes() == uncompressedShape.getTileSizes());
  always_assert_as(shape.getOriginalSizes(false) !=
                       uncompressedShape.getOriginalSizes(false),
                   "shape.getOriginalSizes() != uncompressedShape.getOriginalSizes()");
  // Duplications and unknown marks are not restored; the result has plain zero-free semantics only
  // for used slots.
  TTShape target = uncompressedShape;
  target.clearUnknowns();
  target.removeDuplications();
  TTPermutator permutator(ctt, PermutationUtils::getReversedPermutation(moves),
                          target, 1.0);
  CTileTensor res(ctt.getHeContext());
  permutator.getPermutation(res);
  return res;
}

// ---- slicing ----

CTileTensor TTRemapOps::getSlice(const CTileTensor& ctt,
                                 const std::vector<int>& starts,
                                 const std::vector<int>& ends,
                                 const std::vector<int>& dims)
{
  // Each sliced dim n gets original size ends[j] - starts[j] with the same tile size, keeping
  // interleaving and its external size; duplication and unknown marks are dropped. Slicing [2, 7)
  // of a dim of 10 maps destination 0..4 to source 2..6.
  ScopedTimerSection section("TTRemapOps::getSlice");
  ctt.validatePacked();
  if (starts.size() != dims.size() || ends.size() != dims.size())
    throw std::invalid_argument(
        "getSlice needs one start and one end per sliced dimension");
  TTShape shape = ctt.getShape();
  for (size_t j = 0; j < dims.size(); ++j) {
    const int n = dims[j];
    ctt.getShape().allowDimPacking(
        n, {BASIC_TILING, INTERLEAVED_TILING},
        {UNKNOWN_VALUES_DIM, FULLY_DUPLICATED_DIM, CUSTOM_DUPLICATED_DIM},
        "getSlice");
    const TTDim d = shape.getDim(n);
    TTDim sliced(ends[j] - starts[j], d.getTileSize(), 1, false, d.isInterleaved(),
                 false);
    if (d.isInterleaved())
      sliced.setInterleavedExternalSize(d.getExternalSize());
    shape.getDim(n) = sliced;
  }
  shape.clearUnknowns();
  CoordinateMap map;
  const std::vector<int> sizes = shape.getOriginalSizes(false);
  // An empty slice leaves the map empty, and the permutator gets no moves.
  if (std::all_of(sizes.begin(), sizes.end(), [](int s) { return s > 0; })) {
    TensorIterator it(sizes, true);
    do {
      std::vector<int> source = it.getIndexes();
      for (size_t j = 0; j < dims.size(); ++j)
        source.at(dims[j]) += starts[j];
      map.emplace(it.getIndexes(), source);
    } while (it.next());
  }
  return permute(ctt, map, shape, 1.0);
}

// ---- moving a dimension ----

bool TTRemapOps::isShapeValidForMoveDim(const TTShape& shape, int src, int dst)
{
  // A move needs a source that is not duplicated and a destination of original size 1, either not
  // duplicated or fully duplicated, whose unused slots are not unknown.
  const TTDim& s = shape.getDim(src);
  const TTDim& d = shape.getDim(dst);
  return s.getNumDuplicated() == 1 && d.getOriginalSize() == 1 &&
         (d.getNumDuplicated() == 1 || d.isFullyDuplicated()) &&
         !d.getAreUnusedSlotsUnknown();
}

bool TTRemapOps::reorderFitsMoveDim(const TTShape& shape,
                                    const std::vector<int>& dimOrder,
                                    const TTShape& newTileLayout, int& src, int& dst)
{
  // True when dimOrder, once completed by fillPerm, swaps at most two dims and the layout
  // otherwise matches: same tile sizes, and unchanged dims of original size above 1 keep their
  // interleaving and, when newTileLayout gives one (not -1), their interleaved external size. src
  // and dst stay -1 when nothing moves.
  src = -1;
  dst = -1;
  if (shape.getTileSizes() != newTileLayout.getTileSizes())
    return false;
  std::vector<int> perm = dimOrder;
  MathUtils::fillPerm(perm);
  std::vector<int> changed;
  for (int dim = 0; dim < shape.getNumDims(); ++dim) {
    always_assert(perm.at(dim) != -1);
    if (perm[dim] != dim) {
      changed.push_back(dim);
      continue;
    }
    const TTDim& d = shape.getDim(dim);
    const TTDim& l = newTileLayout.getDim(dim);
    if (d.getOriginalSize() == 1)
      continue;
    if (d.isInterleaved() != l.isInterleaved())
      return false;
    if (l.isInterleaved() && l.getExternalSize() != -1 &&
        l.getExternalSize() != d.getExternalSize())
      return false;
  }
  if (changed.empty())
    return true;
  // Only a single pair can be handled, trying each direction.
  if (changed.size() != 2)
    return false;
  const int a = changed[0];
  const int b = changed[1];
  if (isShapeValidForMoveDim(shape, a, b)) {
    src = a;
    dst = b;
    return true;
  }
  if (isShapeValidForMoveDim(shape, b, a)) {
    src = b;
    dst = a;
    return true;
  }
  return false;
}

CTileTensor TTRemapOps::getMoveDim(const CTileTensor& ctt,
                                   const std::vector<int>& dimOrder,
                                   const TTShape& newTileLayout, double factor)
{
  // Moves the data of dim src into the singleton dim dst without a general permutation: duplicate
  // along dst, multiply by a diagonal plaintext mask, then sum over src.
  ScopedTimerSection section("TTRemapOps::getMoveDim");
  ctt.validatePacked();
  const TTShape shape = ctt.getShape();
  int src = -1;
  int dst = -1;
  always_assert(reorderFitsMoveDim(shape, dimOrder, newTileLayout, src, dst));
  CTileTensor res = ctt;
  TTShape resShape = res.getShape();
  // Interleaving of the other dims can change only on dims of original size 1, where it moves no
  // data.
  for (int i = 0; i < resShape.getNumDims(); ++i) {
    if (i == src || i == dst)
      continue;
    TTDim& resDim = resShape.getDim(i);
    const TTDim& layoutDim = newTileLayout.getDim(i);
    if (resDim.isInterleaved() != layoutDim.isInterleaved()) {
      always_assert(resDim.getOriginalSize() == 1);
      resDim.setInterleaved(layoutDim.isInterleaved(), 1);
    }
  }
  res.internalChangeMetadata(resShape);
  if (src == -1 || dst == -1) {
    always_assert(src == -1 && dst == -1);
    return scaledCopy(res, factor);
  }
  always_assert(src != dst);

  // The mask shape has src as in res, dst with original size n, and every other dim of original
  // size 1 fully duplicated over its tile, so the mask applies to all positions of those dims.
  const int n = shape.getDim(src).getOriginalSize();
  TTShape maskShape;
  for (int i = 0; i < shape.getNumDims(); ++i) {
    if (i == src) {
      maskShape.addDim(res.getShape().getDim(src));
    } else if (i == dst) {
      TTDim dim = newTileLayout.getDim(dst);
      dim.setOriginalSize(n, true);
      maskShape.addDim(dim);
      // After duplication each element with src index j is present in every dst slot.
      if (!res.getShape().getDim(dst).isFullyDuplicated())
        res.duplicateOverDim(dst);
      TTShape s = res.getShape();
      s.getDim(dst).setInterleaved(newTileLayout.getDim(dst).isInterleaved(), 1);
      res.internalChangeMetadata(s);
    } else {
      const TTDim& layoutDim = newTileLayout.getDim(i);
      const int t = layoutDim.getTileSize();
      maskShape.addDim(TTDim(1, t, t, false, layoutDim.isInterleaved(), false));
    }
  }
  maskShape.clearUnknowns();

  // n x n matrix with factor on the diagonal, index j + n * j; being symmetric, its orientation in
  // the reshape does not matter. With n = 3, the copy of element j at dst slot j is kept and the
  // others are zeroed.
  DoubleTensor mask({n, n});
  for (int j = 0; j < n; ++j)
    mask.at(j + n * j) = factor;
  // Places the two n-sized axes at the positions of src and dst, with size 1 elsewhere, before
  // encoding at res's chain index.
  mask.reshape(maskShape.getOriginalSizes(false), false, true);
  PTileTensor plainMask(ctt.getHeContext());
  TTEncoder(ctt.getHeContext(), NONE)
      .encode(plainMask, maskShape, mask, res.getChainIndex());
  // Summing over src leaves each element only at dst slot j, so the values now lie along dst,
  // scaled by factor.
  res.multiplyPlainAndSum(plainMask, src);
  TTShape s = res.getShape();
  s.getDim(src).setInterleaved(newTileLayout.getDim(src).isInterleaved(), 1);
  res.internalChangeMetadata(s);
  return res;
}

// ---- changing mapping and layout ----

bool TTRemapOps::shouldModifyMappingAndShape(
    const TensorDimensionMapping& currentMapping,
    const TensorDimensionMapping& targetMapping, const TTShape& currentShape,
    const TTShape& targetShape)
{
  // Both shapes must be complete and have equal numbers of original slots. A change is needed when
  // original sizes, tile sizes or interleaving differ, or when the mappings differ after
  // degenerate dims are removed from each.
  always_assert(!currentShape.isIncomplete());
  always_assert(!targetShape.isIncomplete());
  always_assert(currentShape.getNumOriginalSlots() ==
                targetShape.getNumOriginalSlots());
  currentMapping.validateCompatible(currentShape);
  targetMapping.validateCompatible(targetShape);
  if (currentShape.getOriginalSizes(false) != targetShape.getOriginalSizes(false))
    return true;
  if (currentShape.getIncompleteTileSizesAndInterleaved() !=
      targetShape.getIncompleteTileSizesAndInterleaved())
    return true;
  TensorDimensionMapping current = currentMapping;
  TensorDimensionMapping target = targetMapping;
  current.removeDegenerateDims(currentShape, {});
  target.removeDegenerateDims(targetShape, {});
  return current != target;
}

CTileTensor TTRemapOps::getModifyMappingAndShape(
    const CTileTensor& ctt, const TensorDimensionMapping& currentMapping,
    const TensorDimensionMapping& targetMapping, const TTShape& targetShapeIn,
    bool firstDimFastest, double factor, bool forcePermutation)
{
  ScopedTimerSection section("TTRemapOps::getModifyMappingAndShape");
  ctt.validatePacked();
  // Unknown-valued and fully duplicated dims are accepted in the input; the target may only have
  // full duplication.
  for (int d = 0; d < ctt.getShape().getNumDims(); ++d)
    ctt.getShape().allowDimPacking(d, {BASIC_TILING, INTERLEAVED_TILING},
                                   {UNKNOWN_VALUES_DIM, FULLY_DUPLICATED_DIM},
                                   "getModifyMappingAndShape");
  TTShape targetShape = targetShapeIn;
  for (int d = 0; d < targetShape.getNumDims(); ++d)
    targetShape.allowDimPacking(d, {BASIC_TILING, INTERLEAVED_TILING},
                                {FULLY_DUPLICATED_DIM}, "getModifyMappingAndShape");
  always_assert(targetShape.getNumSlotsInTile() ==
                ctt.getShape().getNumSlotsInTile());
  // An incomplete target gets its original sizes from the input's original shape through
  // targetMapping; any size it already gives must agree.
  if (targetShape.isIncomplete()) {
    always_assert(targetShape.getNumDims() == targetMapping.getOrder());
    always_assert(currentMapping.getOrigOrder() == targetMapping.getOrigOrder());
    HeTensorMetadata helper;
    helper.plainShape =
        PlainShape(currentMapping.computeOriginalShape(ctt.getShape()), std::nullopt);
    helper.dimensionMapping = targetMapping;
    helper.ttShape = targetShape;
    helper.fillOrigSizesFromPlain();
    for (int i = 0; i < targetShape.getNumDims(); ++i)
      if (targetShape.getDim(i).getOriginalSize() != -1)
        always_assert_as(targetShape.getOriginalSizes(false).at(i) ==
                             helper.ttShape.getOriginalSizes(false).at(i),
                         "targetShape.getOriginalSizes().at(i) == "
                         "helper.ttShape.getOriginalSizes().at(i)");
    targetShape.setOriginalSizes(helper.ttShape.getOriginalSizes(false), true);
  }
  always_assert(targetShape.getNumOriginalSlots() ==
                ctt.getShape().getNumOriginalSlots());
  currentMapping.validateCompatible(ctt.getShape());
  targetMapping.validateCompatible(targetShape);
  if (!shouldModifyMappingAndShape(currentMapping, targetMapping, ctt.getShape(),
                                   targetShape))
    return scaledCopy(ctt, factor);

  // Mappings with split original dims give one coordinate per split part, so each part maps to one
  // packed dim.
  const TensorDimensionMapping currentSplit =
      TensorDimensionMapping::createWithSplitOrigDims(currentMapping);
  const TensorDimensionMapping targetSplit =
      TensorDimensionMapping::createWithSplitOrigDims(targetMapping);
  const std::vector<int> currentO2P = currentSplit.getOrigToPackedMapping();
  const std::vector<int> targetO2P = targetSplit.getOrigToPackedMapping();
  const std::vector<int> currentOrig = currentSplit.computeOriginalShape(ctt.getShape());
  const std::vector<int> targetOrig = targetSplit.computeOriginalShape(targetShape);

  // When the original shapes match and permutation is not forced, a reorder that is one swap into
  // a singleton dim uses getMoveDim instead of a general permutation.
  if (!forcePermutation && !currentMapping.isGeneral() && !targetMapping.isGeneral() &&
      currentOrig == targetOrig) {
    const std::vector<int> dimOrder =
        targetMapping.computePackedDimsConvertingPermutation(currentMapping);
    int src, dst;
    if (reorderFitsMoveDim(ctt.getShape(), dimOrder, targetShape, src, dst))
      return getMoveDim(ctt, dimOrder, targetShape, factor);
  }

  // Both original shapes are walked in lockstep in the same order, so the k-th element of the
  // current tensor goes to the k-th of the target. Reshaping 2x3 to 3x2 with first dim fastest
  // maps element 3 from (1, 1) to (0, 1).
  CoordinateMap map;
  TensorIterator cur(currentOrig, firstDimFastest);
  TensorIterator tgt(targetOrig, firstDimFastest);
  // Packed dims not covered by a mapping stay at coordinate 0.
  if (cur.getTotalSize() > 0 && tgt.getTotalSize() > 0) {
    do {
      std::vector<int> source(currentMapping.getOrder(), 0);
      for (size_t j = 0; j < currentO2P.size(); ++j)
        source.at(currentO2P[j]) = cur.getIndex(static_cast<int>(j));
      std::vector<int> dest(targetMapping.getOrder(), 0);
      for (size_t j = 0; j < targetO2P.size(); ++j)
        dest.at(targetO2P[j]) = tgt.getIndex(static_cast<int>(j));
      map[dest] = source;
    } while (cur.next() && tgt.next());
  }
  return permute(ctt, map, targetShape, factor);
}

CTileTensor TTRemapOps::getReorderDims(const CTileTensor& ctt,
                                       const std::vector<int>& newOrder,
                                       double factor)
{
  // newOrder must name each dim once; position n of the result takes dim newOrder[n].
  ScopedTimerSection section("TTRemapOps::getReorderDims");
  ctt.validatePacked();
  const TTShape& shape = ctt.getShape();
  const int numDims = shape.getNumDims();
  std::vector<bool> seen(numDims, false);
  bool valid = static_cast<int>(newOrder.size()) == numDims;
  for (int d : newOrder) {
    if (!valid)
      break;
    if (d < 0 || d >= numDims || seen[d])
      valid = false;
    else
      seen[d] = true;
  }
  if (!valid)
    throw std::invalid_argument(
        "New order of dimensions must include all the dimensions of the tile "
        "tensor");
  // Tile sizes stay by position; interleaving follows the moved dim, and its external size is kept
  // only when the dim stays in place.
  TTShape layout(shape.getTileSizes());
  for (int n = 0; n < numDims; ++n) {
    const TTDim& d = shape.getDim(newOrder[n]);
    layout.getDim(n).setInterleaved(d.isInterleaved(), 1);
    if (d.isInterleaved() && newOrder[n] == n)
      layout.getDim(n).setInterleavedExternalSize(d.getExternalSize());
  }
  return getModifyMappingAndShape(ctt, TensorDimensionMapping::createTrivial(numDims, -1),
                                  TensorDimensionMapping::createFromPerm(newOrder),
                                  layout, false, factor, false);
}

CTileTensor TTRemapOps::getReshape(const CTileTensor& ctt,
                                   const std::vector<int>& newShape,
                                   const TensorDimensionMapping& currentMapping,
                                   const TensorDimensionMapping& targetMapping,
                                   bool firstDimFastest, double factor)
{
  // Diagonalized shapes and complex-packed dims are refused.
  ScopedTimerSection section("TTRemapOps::getReshape");
  ctt.validatePacked();
  const TTShape& shape = ctt.getShape();
  if (shape.isDiagonalized())
    shape.reportError("Currently reshape is not supported for diagonalized shapes",
                      -1);
  if (shape.getNumComplexPackedDims() > 0)
    shape.reportError(
        "Currently reshape is not supported for shapes with complex-packed "
        "dimensions",
        -1);
  // The target keeps the input's tile sizes and interleaving, and permutation is forced, so
  // reshape never takes the getMoveDim route.
  const TTShape targetShape = targetMapping.buildSimpleTtShape(
      PlainShape(newShape, std::nullopt), shape.getIncompleteTileSizesAndInterleaved(),
      false);
  return getModifyMappingAndShape(ctt, currentMapping, targetMapping, targetShape,
                                  firstDimFastest, factor, true);
}

CTileTensor TTRemapOps::getFlatten(const CTileTensor& ctt, int axis,
                                   const TensorDimensionMapping& currentMapping,
                                   const TensorDimensionMapping& targetMapping,
                                   bool firstDimFastest, double factor)
{
  ScopedTimerSection section("TTRemapOps::getFlatten");
  ctt.validatePacked();
  if (axis < 0)
    throw std::runtime_error("Illegal flatten axis " + std::to_string(axis) +
                             ", axis cannot be negative");
  if (axis > currentMapping.getOrigOrder())
    throw std::runtime_error(
        "Illegal flatten axis " + std::to_string(axis) +
        ", axis cannot be greater than the order of the original shape, defined "
        "by the mapping: " +
        currentMapping.toString());
  // d1 is the product of the original dims before axis and d2 of the rest: [2, 3, 4] with axis 1
  // gives [2, 12]; axis 0 gives [1, 24] and axis equal to the order gives [24, 1].
  const std::vector<int> orig = currentMapping.computeOriginalShape(ctt.getShape());
  int d1 = 1;
  int d2 = 1;
  for (int i = 0; i < static_cast<int>(orig.size()); ++i)
    (i < axis ? d1 : d2) *= orig[i];
  return getReshape(ctt, {d1, d2}, currentMapping, targetMapping, firstDimFastest,
                    factor);
}

CTileTensor TTRemapOps::getModifyInterleavedDims(const CTileTensor& ctt,
                                                 const std::vector<int>& externalSizes,
                                                 double factor)
{
  // An entry of -1 keeps that dim as it is; any other entry makes the dim interleaved with that
  // external size.
  ScopedTimerSection section("TTRemapOps::getModifyInterleavedDims");
  ctt.validatePacked();
  const TTShape& shape = ctt.getShape();
  if (shape.isDiagonalized())
    shape.reportError(
        "Currently modify interleaved dims is not supported for diagonalized "
        "shapes",
        -1);
  if (static_cast<int>(externalSizes.size()) != shape.getNumDims())
    shape.reportError(
        "Interleaved external sizes info should be of the same order as the "
        "current shape",
        -1);
  TTShape target = shape;
  target.clearUnknowns();
  for (int n = 0; n < target.getNumDims(); ++n) {
    if (externalSizes[n] == -1)
      continue;
    target.getDim(n).setInterleaved(true, 1);
    target.getDim(n).setInterleavedExternalSize(externalSizes[n]);
  }
  // The identity permutation keeps each element's coordinates; only its slot changes with the new
  // interleaving.
  return permute(ctt,
                 PermutationUtils::getIdentityPermutation(shape.getOriginalSizes(false)),
                 target, factor);
}

} // namespace vantelis
