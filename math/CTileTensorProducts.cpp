// Products of CTileTensor along a dimension: a balanced tree of products
// across the tiles along the dim, then rotate-and-multiply inside the tiles.
#include "math/CTileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/ParallelFor.h"
#include "math/MathUtils.h"
#include "math/impl/TilingChoices.h"

#include <vector>

namespace vantelis {

namespace {

int log2Exact(int n)
{
  int res = 0;
  while ((1 << res) < n)
    ++res;
  return res;
}

} // namespace

void CTileTensor::checkProductsOverDim(int dim, bool overTiles,
                                       bool inTiles) const
{
  validatePacked();
  const TTDim& d = shape.getDim(dim);
  const int external = d.getExternalSize();
  if (inTiles && !overTiles && external > 1)
    shape.reportError("Dimension has external size larger than one. Multiply "
                      "over tiles first.",
                      dim);
  int levels = 0;
  if (overTiles)
    levels += log2Exact(external);
  std::vector<int> rotations;
  if (inTiles) {
    // The count the in-tile product runs over once the tiles are
    // multiplied: the used slots of a tile, or the whole tile when ones
    // fill it up to a power of two.
    int count = d.getOriginalSize();
    if (overTiles && external > 1)
      count = d.getMaxUsedSlotsInTile();
    else if (overTiles &&
             !MathUtils::isPowerOf2(static_cast<std::uint64_t>(count)))
      count = d.getTileSize();
    if (count > 1) {
      const int n = static_cast<int>(
          MathUtils::roundUpToPowerOf2(static_cast<std::uint64_t>(count)));
      const int offset = shape.getRotateOffsetOfDim(dim);
      for (int r = 1; r < n; r *= 2)
        rotations.push_back(offset * r);
      levels += log2Exact(n);
    }
  }
  requireTilesAlike(LevelUse::PRODUCT);
  const char* operation = !inTiles    ? "multiplyTilesOverDim"
                          : !overTiles ? "multiplyInTilesOverDim"
                                       : "multiplyOverDim";
  if (levels > 0)
    requireRelinearization(operation);
  requireLevels(operation, levels);
  requireRotations(operation, rotations);
}

void CTileTensor::multiplyOverDim(int dim)
{
  ScopedTimerSection section("CTileTensor::multiplyOverDim");
  shape.allowDimPacking(dim, anyTiling, {}, "multiplyOverDim");
  checkProductsOverDim(dim, true, true);
  multiplyTilesOverDimImpl(dim, false);
  multiplyInTilesOverDim(dim);
}

void CTileTensor::multiplyTilesOverDim(int dim)
{
  multiplyTilesOverDimImpl(dim, true);
}

void CTileTensor::multiplyTilesOverDimImpl(int dim, bool standalone)
{
  ScopedTimerSection section("CTileTensor::multiplyTilesOverDim");
  validatePacked();
  shape.allowDimPacking(dim, anyTiling, {FULLY_DUPLICATED_DIM},
                        "multiplyTilesOverDim");
  if (standalone)
    checkProductsOverDim(dim, true, false);
  const TTDim& d = shape.getDim(dim);
  if (d.getExternalSize() == 1) {
    // The in-tile product runs over a power of two of positions: ones in
    // the rest keep it exact.
    if (!MathUtils::isPowerOf2(static_cast<std::uint64_t>(d.getOriginalSize())))
      fillUnusedSlotsWithOnes(dim);
    return;
  }

  const int maxUsed = d.getMaxUsedSlotsInTile();
  const int tileSize = d.getTileSize();
  const bool interleaved = d.isInterleaved();
  fillUnusedSlotsWithOnes(dim);
  handleAutomaticBs();

  const std::vector<int> from = shape.getExternalSizes();
  TTShape multiplied(shape);
  multiplied.getDim(dim).setOriginalSize(maxUsed, false);
  const std::vector<int> to = multiplied.getExternalSizes();
  const std::vector<std::vector<int>> groups = groupTiles(from, to);

  TileGrid<CTile> result;
  result.reshape(to, CTile(*he));
  const bool parallel = shouldParallelize();
  parallelFor(
      0, result.size(),
      [&](std::int64_t i) {
        const std::vector<int>& group = groups[i];
        const int k = static_cast<int>(group.size());
        // Round s multiplies the pairs (j, j + s): each round halves the
        // number of partial products, so the depth is ceil(log2(k)).
        for (int s = 1; s < k; s *= 2) {
          const int pairs = (k - s + 2 * s - 1) / (2 * s);
          parallelFor(
              0, pairs,
              [&](std::int64_t p) {
                const int j = static_cast<int>(p) * 2 * s;
                tiles[group[j]].multiply(tiles[group[j + s]]);
              },
              parallel);
        }
        result[static_cast<int>(i)] = std::move(tiles[group[0]]);
      },
      parallel);
  shape = multiplied;
  tiles.swap(result);

  // Past the products of an interleaved dim every position multiplied only
  // the ones of the fill: they hold 1, which a standalone call declares by
  // making them elements.
  if (standalone && interleaved && maxUsed < tileSize)
    editOwnShape(
        [&](TTShape& next) { next.getDim(dim).setOriginalSize(tileSize, false); });
}

void CTileTensor::multiplyInTilesOverDim(int dim)
{
  ScopedTimerSection section("CTileTensor::multiplyInTilesOverDim");
  validatePacked();
  shape.allowDimPacking(dim, anyTiling, {}, "multiplyInTilesOverDim");
  const TTDim& d = shape.getDim(dim);
  if (d.getExternalSize() > 1)
    shape.reportError("Dimension has external size larger than one. Multiply "
                      "over tiles first.",
                      dim);
  const int count = d.getOriginalSize();
  if (count == 1)
    return;
  const int n = static_cast<int>(
      MathUtils::roundUpToPowerOf2(static_cast<std::uint64_t>(count)));
  const int tileSize = d.getTileSize();
  const int levels = log2Exact(n);
  const bool rotatable = shape.isRotatable(dim) && tileSize != 1;
  checkProductsOverDim(dim, false, true);

  // One bootstrap ahead of the whole chain of products rather than one
  // inside it.
  if (he->getAutomaticBootstrapping() &&
      getChainIndex() < he->getMinChainIndexForBootstrapping() + levels)
    bootstrap(nullptr);

  const bool fullDup = rotatable && tileSize / 2 < count;
  const int offset = shape.getRotateOffsetOfDim(dim);
  forEachTile([offset, n](CTile& t) { t.multiplySlots(offset, offset * n); });

  editOwnShape([&](TTShape& next) {
    TTDim& changed = next.getDim(dim);
    changed.setOriginalSize(1, false);
    if (fullDup) {
      changed.setNumDuplicated(tileSize);
      changed.setAreUnusedSlotsUnknown(false);
    } else {
      changed.setNumDuplicated(1);
      changed.setAreUnusedSlotsUnknown(true);
    }
  });
}

} // namespace vantelis
