#include "math/impl/OperandTile.h"

#include "hebase/InternalFlags.h"
#include "hebase/Tile.h"
#include "math/TileTensor.h"

#include <stdexcept>

namespace vantelis {

bool OperandTile::madeOnDemand(const TileTensor& t, bool lazyGpuApplies)
{
  return (t.getLazyMode() != NONE && !t.getIsPacked()) ||
         (lazyGpuApplies && vantelisInternalFlags().lazyGpu());
}

OperandTile::OperandTile(const TileTensor& t, int flatIndex, bool onDemand)
{
  if (onDemand) {
    owned.reset(t.getTileByFlatIndexLazy(flatIndex, {}));
    tile = owned.get();
  } else {
    tile = &t.getTileByFlatIndex(flatIndex);
  }
}

TileOperation::TileOperation(CTileTensor::TileMethod method,
                             const CTileTensor::TileFunction& function)
    : method(method), function(function)
{
  if (method && function)
    throw std::invalid_argument(
        "Internal error: Both method pointer and function pointer were "
        "supplied.");
  if (!method && !function)
    throw std::invalid_argument(
        "Internal error: No operator supplied. Either the method pointer or "
        "function pointer must be supplied.");
}

} // namespace vantelis
