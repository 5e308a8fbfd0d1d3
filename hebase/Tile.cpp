/*
 * Implements the two static helpers of the tile base: sign-keeping reduction of rotation offsets,
 * and the check that a tile belongs to a given context.
 */
#include "hebase/Tile.h"

#include <stdexcept>
#include <string>

#include "hebase/utils/Saveable.h"
#include "math/MathUtils.h"

namespace vantelis {

Tile::~Tile() = default;

int Tile::mod(int k, int n)
{
  if (k >= n)
    k = MathUtils::mod(k, n);
  // An offset already inside (-n, n) is returned unchanged, without a division.
  if (k > -n)
    return k;
  const int r = MathUtils::mod(k, n);
  return r != 0 ? r - n : 0;
}

void Tile::requireContext(int contextId, const Tile& tile)
{
  Saveable::requireContext(contextId, tile.getContextId(), "a tile");
}

} // namespace vantelis
