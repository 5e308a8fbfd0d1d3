#ifndef VANTELIS_MATH_IMPL_OPERANDTILE_H
#define VANTELIS_MATH_IMPL_OPERANDTILE_H

#include "math/CTileTensor.h"

#include <memory>

namespace vantelis {

/// A tile of the other operand of a tile-wise operation: the one the tensor
/// holds, or a fresh one that the lazy rules make and that is released with
/// this object.
class OperandTile
{
public:
  /// Whether the tiles of t are made on demand: t is lazy and holds none, or
  /// lazy GPU use is asked for where it applies.
  static bool madeOnDemand(const TileTensor& t, bool lazyGpuApplies = true);

  /// Refuses, before any tile is made, an operand whose tiles made on
  /// demand would not encode: a lazily encoded plaintext holding a value the
  /// encoder refuses (a NaN, one beyond what its chain index holds). The
  /// encoder refuses its largest magnitude in its own words.
  static void requireEncodable(const TileTensor& t);

  OperandTile(const TileTensor& t, int flatIndex, bool onDemand);
  OperandTile(const OperandTile&) = delete;
  OperandTile& operator=(const OperandTile&) = delete;

  const Tile& get() const { return *tile; }

private:
  std::unique_ptr<Tile> owned;
  const Tile* tile = nullptr;
};

/// The operation applied tile by tile: a CTile method or a function, given
/// exactly one of them.
class TileOperation
{
public:
  /// Refuses neither and both.
  TileOperation(CTileTensor::TileMethod method,
                const CTileTensor::TileFunction& function);

  void operator()(CTile& out, const Tile& other) const
  {
    if (method)
      (out.*method)(other);
    else
      function(out, other);
  }

private:
  CTileTensor::TileMethod method;
  const CTileTensor::TileFunction& function;
};

} // namespace vantelis

#endif
