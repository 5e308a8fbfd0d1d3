/*
 * Precomputes, for every used tile of a shape, which element of the flat original tensor each slot
 * holds. fillTile can then build a tile's values by lookup instead of walking the layout again.
 */
#include "math/impl/TTTileMapping.h"

#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTIterator.h"

namespace vantelis {

TTTileMapping::TTTileMapping(const TTShape& shape)
    : servedCount(1), shape(shape)
{
  // The iterator refuses an incomplete layout before anything is allocated.
  TTIterator it(this->shape);
  const int numTiles = this->shape.getNumUsedTiles();
  const int numSlots = this->shape.getNumSlotsInTile();
  tileSlots.resize(numTiles);
  tileSlots.shrink_to_fit();
  do {
    std::vector<int>& slots = tileSlots[it.getExternalPos()];
    // Slots left at -1 are unused, and fillTile gives them zero.
    slots.assign(numSlots, -1);
    slots.shrink_to_fit();
    do {
      if (it.isUsed())
        slots[it.getInternalPos()] = it.getOriginalPos();
    } while (it.nextInTile());
  } while (it.nextTile());
}

void TTTileMapping::fillTile(std::vector<double>& vals, const DoubleTensor& src,
                             int tile) const
{
  // at() rejects a tile index outside the table.
  const std::vector<int>& slots = tileSlots.at(tile);
  vals.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i)
    vals[i] = slots[i] >= 0 ? src.at(slots[i]) : 0.0;
}

void TTTileMapping::fillTile(std::vector<std::complex<double>>& vals,
                             const ComplexTensor& src, int tile) const
{
  const std::vector<int>& slots = tileSlots.at(tile);
  vals.resize(slots.size());
  for (size_t i = 0; i < slots.size(); ++i)
    vals[i] = slots[i] >= 0 ? src.at(slots[i]) : std::complex<double>(0, 0);
}

long TTTileMapping::getMemoryUsage() const
{
  // Counts four bytes per table entry, one entry per slot of every used tile, without the vectors'
  // own overhead.
  return static_cast<long>(shape.getNumUsedTiles()) *
         static_cast<long>(shape.getNumSlotsInTile()) * 4L;
}

} // namespace vantelis
