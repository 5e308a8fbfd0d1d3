/*
 * Validates a diagonalized shape and derives, from the tile sizes of its first two dimensions, the
 * block sizes and baby-step count that the matrix-vector product uses. It also maps any slot of
 * that layout back to its matrix row and column.
 */
#include "math/impl/TTDiagUtils.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"

#include <cmath>

namespace vantelis {

TTDiagUtils::TTDiagUtils(const TTShape& shape) : shape(shape)
{
  validateShape(shape);
  tileSize[0] = shape.getDim(0).getTileSize();
  tileSize[1] = shape.getDim(1).getTileSize();
  blockSize[0] = tileSize[0] * tileSize[1];
  blockSize[1] = tileSize[1];
  tilesInBlock = tileSize[1];
  numBabySteps =
      static_cast<int>(std::ceil(std::sqrt(static_cast<double>(tileSize[1]))));
  always_assert(numBabySteps >= 1);
}

TTDiagUtils::~TTDiagUtils() = default;

void TTDiagUtils::validateShape(const TTShape& shape)
{
  if (!shape.isDiagonalized())
    shape.reportError(
        "Internal error: TTDiagUtils::validate called on shape without diag",
        -1);
  shape.validateDimExists(0);
  shape.validateDimExists(1);
  for (int i = 0; i < 2; ++i)
    if (shape.getDim(i).isInterleaved())
      shape.reportError("Diagonal shapes must not have interleaved flags in "
                        "their first two dimensions",
                        -1);
  for (int i = 0; i < 2; ++i)
    if (shape.getDim(i).getNumDuplicated() > 1)
      shape.reportError("Diagonal shaped must not have duplications in the "
                        "first two dimensions",
                        -1);
}

std::pair<int, int> TTDiagUtils::computeLogicalInTile(int ext0, int ext1,
                                                      int in0, int in1) const
{
  const int b = blockSize[0];
  const int t1 = tileSize[1];
  // s is the flat in-tile slot, q the row block and h the diagonal within it. g rounds h down to
  // the first diagonal of its giant step, undoing the pre-rotation, and adding b keeps t
  // nonnegative before the modulo. Example: T0 = 2, T1 = 4, nb = 2, tile (3, 0), slot (1, 2) give
  // s = 6, q = 0, h = 3, g = 2, t = 12: row 7, column 0.
  const int s = in0 * t1 + in1;
  const int q = ext0 / tilesInBlock;
  const int h = ext0 % tilesInBlock;
  const int g = numBabySteps * (h / numBabySteps);
  const int t = s + b - g;
  return {q * b + ((h + t) % b), ext1 * t1 + (t % t1)};
}

void TTDiagUtils::debugPrint(const std::string& title, Verbosity verbosity,
                             std::ostream& out) const
{
  // Prints nothing at all for VERBOSITY_NONE.
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "TTDiagUtils", title);
  out << std::endl;
  out << "Diagonalized matrix shape: " << shape.toString(VERBOSITY_REGULAR)
      << std::endl;
  out << "On dims 0,1:"
      << " tile sizes [" << tileSize[0] << "," << tileSize[1] << "], "
      << " block size [" << blockSize[0] << "," << blockSize[1] << "], "
      << " tiles in block: " << tilesInBlock << std::endl;
}

} // namespace vantelis
