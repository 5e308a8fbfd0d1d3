#ifndef VANTELIS_MATH_GENERICPACKINGCONFIG_H
#define VANTELIS_MATH_GENERICPACKINGCONFIG_H

#include <optional>

namespace vantelis {

/// How generic packing lays a tensor into tiles.
enum GenericPackingOption
{
  /// As few slots as possible: every dimension may share a tile.
  LOW_SPACE = 0,
  /// Each element of the batch dimension in tiles of its own.
  SEPARATE_ELEMENTS = 1,
  /// The batch dimension alone fills the slots of a tile.
  BATCH_PACKING = 2
};

/// The choice a caller makes when it lets the library pick a tile layout.
class GenericPackingConfig
{
public:
  GenericPackingOption option = LOW_SPACE;
  std::optional<int> batchDim;
};

} // namespace vantelis

#endif
