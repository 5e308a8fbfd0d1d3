// Sums of CTileTensor along dimensions: across the tiles along a dim, then
// inside the tiles by rotate-and-add, and duplication of a single value
// over a dim, which is the same step run the other way.
#include "math/CTileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/MathUtils.h"
#include "math/impl/TilingChoices.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>


namespace vantelis {

namespace {

// The tiles of one group at one chain index: then their sum does not depend
// on the order of the additions, which are exact modular additions of the
// residues. A mixed group lowers the running sum to each lower tile it
// meets, and with accurate scaling that step is not exact, so such a group
// keeps the order of its tiles.
bool sameChainIndex(const std::vector<CTile>& tiles,
                    const std::vector<int>& group)
{
  const int first = tiles[group[0]].getChainIndex();
  for (size_t k = 1; k < group.size(); ++k)
    if (tiles[group[k]].getChainIndex() != first)
      return false;
  return true;
}

} // namespace

void CTileTensor::sumGroups(const std::vector<std::vector<int>>& groups,
                            TileGrid<CTile>& result, bool parallel) const
{
  // Summing each group as one chain of additions left a single group (a sum
  // of all tiles into one) on one thread while the others waited. A group is
  // cut into as many contiguous chunks as there are threads to spare, the
  // chunks are summed at once, and their sums are then added pairwise in
  // rounds. The source tiles stay untouched, so a failing addition leaves
  // the tensor as it was.
  const int numGroups = static_cast<int>(groups.size());
  // Only additions that are exact may be regrouped: on contexts that add
  // doubles (mockup, debug) or record the operations (circuit) the result
  // would depend on the number of threads.
  const HeTraits& traits = he->getTraits();
  const bool exactAdditions =
      !traits.isMockup() && !traits.isDebug() && !traits.isCircuit();
  const int threads = parallel && exactAdditions ? parallelThreadCount() : 1;
  const int wanted = std::max(1, (threads + numGroups - 1) / numGroups);
  const std::vector<CTile>& source = tiles.getTiles();

  struct Chunk
  {
    int group;
    int begin;
    int end;
  };
  std::vector<Chunk> chunks;
  std::vector<int> firstChunk(numGroups + 1, 0);
  for (int g = 0; g < numGroups; ++g) {
    firstChunk[g] = static_cast<int>(chunks.size());
    const int n = static_cast<int>(groups[g].size());
    const int count = (wanted > 1 && n > 1 && sameChainIndex(source, groups[g]))
                          ? std::min(wanted, n)
                          : 1;
    for (int c = 0; c < count; ++c)
      chunks.push_back({g, c * n / count, (c + 1) * n / count});
  }
  firstChunk[numGroups] = static_cast<int>(chunks.size());

  std::vector<CTile> partial(chunks.size(), CTile(*he));
  parallelFor(
      0, static_cast<std::int64_t>(chunks.size()),
      [&](std::int64_t i) {
        const Chunk& chunk = chunks[i];
        const std::vector<int>& group = groups[chunk.group];
        CTile& out = partial[i];
        out = source[group[chunk.begin]];
        for (int k = chunk.begin + 1; k < chunk.end; ++k)
          out.add(source[group[k]]);
      },
      parallel);

  // Round by round, chunk k of a group takes in chunk k + step.
  for (int step = 1;; step *= 2) {
    std::vector<std::pair<int, int>> pairs;
    for (int g = 0; g < numGroups; ++g)
      for (int k = firstChunk[g]; k + step < firstChunk[g + 1]; k += 2 * step)
        pairs.emplace_back(k, k + step);
    if (pairs.empty())
      break;
    parallelFor(
        0, static_cast<std::int64_t>(pairs.size()),
        [&](std::int64_t i) {
          partial[pairs[i].first].add(partial[pairs[i].second]);
        },
        parallel);
  }
  for (int g = 0; g < numGroups; ++g)
    result[g] = std::move(partial[firstChunk[g]]);
}

std::vector<std::vector<int>>
CTileTensor::groupTiles(const std::vector<int>& from, const std::vector<int>& to)
{
  always_assert(from.size() == to.size());
  std::vector<int> toStrides(to.size());
  int count = 1;
  for (size_t d = 0; d < to.size(); ++d) {
    toStrides[d] = count;
    count *= to[d];
  }
  std::vector<std::vector<int>> groups(count);
  int total = 1;
  for (int e : from)
    total *= e;
  // Walks the source grid in flat order, dim 0 fastest, so each group lists
  // its tiles in increasing order.
  std::vector<int> index(from.size(), 0);
  for (int flat = 0; flat < total; ++flat) {
    int target = 0;
    for (size_t d = 0; d < from.size(); ++d)
      if (to[d] > 1)
        target += index[d] * toStrides[d];
    groups[target].push_back(flat);
    for (size_t d = 0; d < from.size(); ++d) {
      if (++index[d] < from[d])
        break;
      index[d] = 0;
    }
  }
  return groups;
}

// ---- sum over dims ----

void CTileTensor::sumOverDim(int dim) { sumOverDim(std::vector<int>{dim}); }

void CTileTensor::sumOverDim(const std::vector<int>& dims)
{
  ScopedTimerSection section("CTileTensor::sumOverDims");
  validatePacked();
  for (int d : dims)
    shape.allowDimPacking(d, anyTiling, {}, "sumOverDims");
  // The sums inside the tiles rotate after the tiles have been summed: what
  // they would refuse is refused first, on the planned shapes.
  std::vector<int> spread;
  TTShape planned = planSumTiles(dims, spread);
  requireRotations("sumOverDim", planSumsInTiles(planned, dims));
  requireTilesAlike(LevelUse::NONE);
  sumTilesOverDim(dims);
  sumInTilesOverDim(std::vector<int>(dims));
}

CTileTensor CTileTensor::getSumOverDim(int dim) const
{
  return changed<int>(&CTileTensor::sumOverDim, dim);
}

std::vector<int> CTileTensor::getSumOverDimRotations(int dim,
                                                     bool duplicate) const
{
  validatePacked();
  shape.allowDimPacking(dim, anyTiling, {}, "sumOverDims");
  std::vector<int> spread;
  TTShape planned = planSumTiles({dim}, spread);
  std::vector<int> rotations = planSumsInTiles(planned, {dim});
  const TTDim& summed = planned.getDim(dim);
  if (duplicate && !summed.isFullyDuplicated()) {
    // As sumOrDuplicateOverDim spreads a value over the whole tile.
    const int offset = planned.getRotateOffsetOfDim(dim);
    for (int r = 1; r < summed.getTileSize(); r *= 2)
      rotations.push_back(-offset * r);
  }
  return rotations;
}

// ---- sum over tiles ----

void CTileTensor::sumTilesOverDim(int dim)
{
  sumTilesOverDim(std::vector<int>{dim});
}

void CTileTensor::sumTilesOverDim(const std::vector<int>& dims)
{
  ScopedTimerSection section("CTileTensor::sumTilesOverDim");
  validatePacked();
  std::vector<int> spread;
  TTShape summed = planSumTiles(dims, spread);
  if (spread.empty())
    return;
  requireTilesAlike(LevelUse::NONE);

  const std::vector<int> from = shape.getExternalSizes();
  const std::vector<int> to = summed.getExternalSizes();
  const std::vector<std::vector<int>> groups = groupTiles(from, to);

  // Summed into a new grid, which takes the place of this one once whole.
  TileGrid<CTile> result;
  result.reshape(to, CTile(*he));
  sumGroups(groups, result, shouldParallelize());
  shape = summed;
  tiles.swap(result);
}

TTShape CTileTensor::planSumTiles(const std::vector<int>& dims,
                                  std::vector<int>& spread) const
{
  for (int d : dims)
    shape.allowDimPacking(d, anyTiling,
                          {COMPLEX_PACKED_DIM, FULLY_DUPLICATED_DIM},
                          "sumTilesOverDim");
  TTShape summed(shape);
  for (int d : dims) {
    TTDim& dim = summed.getDim(d);
    if (dim.getExternalSize() <= 1)
      continue;
    spread.push_back(d);
    dim.setOriginalSize(dim.getMaxUsedSlotsInTile(), false);
  }
  return summed;
}

std::vector<int> CTileTensor::planSumsInTiles(TTShape& planned,
                                              std::vector<int> dims)
{
  std::vector<int> rotations;
  std::sort(dims.begin(), dims.end());
  for (int d : dims) {
    // The offset is the dim's before its sum, as sumOrDuplicateOverDim
    // takes it.
    int rotateSize = 0;
    planned.validateDimExists(d);
    const int offset = planned.getRotateOffsetOfDim(d);
    const int tileSize = planned.getDim(d).getTileSize();
    if (!planSumInTiles(planned, d, rotateSize))
      continue;
    const int n = rotateSize < 0
                      ? tileSize
                      : static_cast<int>(MathUtils::roundUpToPowerOf2(
                            static_cast<std::uint64_t>(rotateSize)));
    for (int r = 1; r < n; r *= 2)
      rotations.push_back(offset * r);
  }
  return rotations;
}

CTileTensor CTileTensor::getSumTilesOverDim(int dim) const
{
  return changed<int>(&CTileTensor::sumTilesOverDim, dim);
}

// ---- sum inside tiles ----

bool CTileTensor::planSumInTiles(TTShape& s, int dim, int& rotateSize)
{
  s.allowDimPacking(dim, anyTiling, {}, "sumInTilesOverDim");
  TTDim& d = s.getDim(dim);
  if (d.getExternalSize() > 1)
    s.reportError(
        "Dimension has external size larger than one. Sum over tiles first.",
        dim);
  // Behind fully duplicated dims the block of this dim repeats over the
  // whole tile, so every position receives the whole sum.
  const bool fullDup = s.isRotatable(dim);
  const int tileSize = d.getTileSize();
  if (tileSize == 1 || (d.getOriginalSize() == 1 && !fullDup))
    return false;
  rotateSize = fullDup ? -1 : d.getOriginalSize();
  d.setOriginalSize(1, false);
  if (fullDup) {
    d.setNumDuplicated(tileSize);
    d.setAreUnusedSlotsUnknown(false);
  } else {
    d.setNumDuplicated(1);
    d.setAreUnusedSlotsUnknown(true);
  }
  return true;
}

void CTileTensor::sumInTilesOverDim(int dim)
{
  ScopedTimerSection section("CTileTensor::sumInTilesOverDim");
  validatePacked();
  TTShape summed(shape);
  int rotateSize = 0;
  if (!planSumInTiles(summed, dim, rotateSize))
    return;
  requireTilesAlike(LevelUse::NONE);
  sumOrDuplicateOverDim(dim, rotateSize, false);
  shape = summed;
}

void CTileTensor::sumInTilesOverDim(std::vector<int> dims)
{
  validatePacked();
  // Every dim's sum is planned, and its rotations checked, before the
  // first one changes the tiles.
  TTShape planned(shape);
  requireRotations("sumInTilesOverDim", planSumsInTiles(planned, dims));
  // A dim that ends fully duplicated makes the next one rotatable.
  std::sort(dims.begin(), dims.end());
  for (int d : dims)
    sumInTilesOverDim(d);
}

CTileTensor CTileTensor::getSumInTilesOverDim(int dim) const
{
  return changed<int>(&CTileTensor::sumInTilesOverDim, dim);
}

void CTileTensor::sumOrDuplicateOverDim(int dim, int originalSize,
                                        bool reverse)
{
  const int offset = shape.getRotateOffsetOfDim(dim);
  const int n = originalSize < 0
                    ? shape.getDim(dim).getTileSize()
                    : static_cast<int>(MathUtils::roundUpToPowerOf2(
                          static_cast<std::uint64_t>(originalSize)));
  forEachTile([offset, n, reverse](CTile& t) {
    t.innerSum(offset, offset * n, reverse);
  });
}

// ---- duplication ----

void CTileTensor::duplicateOverDim(int dim)
{
  ScopedTimerSection section("CTileTensor::duplicateOverDim");
  validatePacked();
  shape.allowDimPacking(dim, anyTiling, {FULLY_DUPLICATED_DIM},
                        "duplicateOverDim");
  const TTDim& d = shape.getDim(dim);
  if (d.getOriginalSize() != 1)
    shape.reportError(
        "Duplicate operator not allowed with original size larger than one",
        dim);
  if (d.getTileSize() == 1 || d.isFullyDuplicated())
    return;
  always_assert(!shape.getDim(dim).getIsComplexPacked());
  TTShape next(shape);
  TTDim& changed = next.getDim(dim);
  changed.setAreUnusedSlotsUnknown(false);
  changed.setNumDuplicated(changed.getTileSize());
  requireTilesAlike(LevelUse::NONE);
  sumOrDuplicateOverDim(dim, -1, true);
  shape = std::move(next);
}

CTileTensor CTileTensor::getDuplicateOverDim(int dim) const
{
  return changed(&CTileTensor::duplicateOverDim, dim);
}

} // namespace vantelis
