#include "hebase/Tile.h"

#include <stdexcept>
#include <string>

#include "math/MathUtils.h"

namespace vantelis {

Tile::~Tile() = default;

int Tile::mod(int k, int n)
{
  if (k >= n)
    k = MathUtils::mod(k, n);
  if (k > -n)
    return k;
  const int r = MathUtils::mod(k, n);
  return r != 0 ? r - n : 0;
}

void Tile::requireContext(int contextId, const Tile& tile)
{
  const int tileContextId = tile.getContextId();
  if (tileContextId != contextId)
    throw std::invalid_argument(
        "Objects of different HE contexts cannot be combined: a tile of "
        "context id " +
        std::to_string(tileContextId) +
        " was given to an object of context id " + std::to_string(contextId));
}

} // namespace vantelis
