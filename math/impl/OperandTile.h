#ifndef VANTELIS_MATH_IMPL_OPERANDTILE_H
#define VANTELIS_MATH_IMPL_OPERANDTILE_H

#include "hebase/PTile.h"
#include "math/CTileTensor.h"

#include <memory>
#include <vector>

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

  /// The tile at flatIndex of t, or matched in its place when given.
  OperandTile(const TileTensor& t, int flatIndex, bool onDemand,
              const Tile* matched = nullptr);
  OperandTile(const OperandTile&) = delete;
  OperandTile& operator=(const OperandTile&) = delete;

  const Tile& get() const { return *tile; }

private:
  std::unique_ptr<Tile> owned;
  const Tile* tile = nullptr;
};

/// The tiles of a plaintext operand that the tile pairs of an operation
/// meet at another chain index than their own, each already brought to the
/// chain index of its pair. Bringing a plaintext down re-encodes its
/// values, which a lower chain index may not hold: made before the first
/// tile changes, they refuse such values while the target is still whole,
/// and the operation then meets them at its own chain index and refuses
/// nothing more for them. A tile that several pairs meet at one chain index
/// is brought there once.
class MatchedPlainTiles
{
public:
  MatchedPlainTiles() = default;
  MatchedPlainTiles(MatchedPlainTiles&&) = default;
  MatchedPlainTiles& operator=(MatchedPlainTiles&&) = default;

  /// The matched tile pair meets, or null when it meets the operand's own.
  const Tile* forPair(int pair) const
  {
    if (slotOfPair.empty() || slotOfPair[pair] < 0)
      return nullptr;
    return slots[slotOfPair[pair]].get();
  }

private:
  friend class CTileTensor;

  /// For each pair, its entry in slots, or -1.
  std::vector<int> slotOfPair;
  std::vector<std::shared_ptr<PTile>> slots;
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
