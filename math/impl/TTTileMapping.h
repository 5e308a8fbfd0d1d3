#ifndef VANTELIS_MATH_IMPL_TTTILEMAPPING_H
#define VANTELIS_MATH_IMPL_TTTILEMAPPING_H

#include "math/TTShape.h"

#include <complex>
#include <vector>

namespace vantelis {

class ComplexTensor;
class DoubleTensor;
class TTTileMappingRepository;

/// The slot-to-element table of one layout: for every tile and slot, the flat
/// index of the plain-tensor element the slot holds, or -1 for an unused
/// slot. Tiles are then filled by lookups instead of an iterator walk. The
/// table is fixed at construction and read without locks.
class TTTileMapping
{
public:
  explicit TTTileMapping(const TTShape& shape);

  /// vals becomes the values of one tile: src's element for a used slot, 0
  /// otherwise. A tile outside the table is a std::out_of_range.
  void fillTile(std::vector<double>& vals, const DoubleTensor& src,
                int tile) const;
  void fillTile(std::vector<std::complex<double>>& vals,
                const ComplexTensor& src, int tile) const;

  /// The size of the table in bytes.
  long getMemoryUsage() const;

  const TTShape& getShape() const { return shape; }
  int getServedCount() const { return servedCount; }
  const std::vector<int>& getTileSlots(int tile) const
  {
    return tileSlots.at(tile);
  }

private:
  friend class TTTileMappingRepository;

  /// Changed only under the repository's lock.
  int servedCount;
  TTShape shape;
  std::vector<std::vector<int>> tileSlots;
};

} // namespace vantelis

#endif
