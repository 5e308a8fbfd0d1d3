// The checks an in-place operation of CTileTensor runs before its first tile
// changes. Tiles in the same state are refused alike by the tile operation,
// each before it changes, so a refusal that hits one hits all and the
// tensor stays as it was; what the checks here refuse is what would set
// tiles apart (another context, chain index 0 beside tiles above it, a
// scale that matches in some pairs and not in others), and what an
// operation of several steps would meet only after its first step.
#include "math/CTileTensor.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/PublicFunctions.h"
#include "hebase/impl/AbstractCiphertext.h"
#include "hebase/utils/DecimalText.h"
#include "math/MathUtils.h"
#include "math/TensorIterator.h"
#include "math/impl/FunctionEvaluatorChecks.h"
#include "math/impl/OperandTile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {

namespace {

/// Refuses a level-using operation when some of the given chain indices are
/// 0 and others are not: the tiles at 0 would be refused after the others
/// had changed. All at 0 are refused alike by the tiles themselves (or not
/// at all, for a product whose scale fits).
void requireLevelsAlike(int lowest, int highest)
{
  if (lowest == 0 && highest > 0)
    AbstractCiphertext::throwNoLevelLeft();
}

/// The chain index from which a tile meets an operation that uses a level:
/// before a product, one that automatic bootstrapping refreshes first counts
/// where the refresh leaves it.
int chainIndexFor(const Tile& t, bool product)
{
  if (product && t.isEncrypted())
    return static_cast<const CTile&>(t).getChainIndexForProducts();
  return t.getChainIndex();
}

/// Scales an engine takes as the same, up to the rounding of its own
/// arithmetic on them.
bool sameScale(double a, double b)
{
  return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

} // namespace

void CTileTensor::requireTilesAlike(LevelUse use,
                                    const TileTensor* other) const
{
  const int id = getContextId();
  const bool needsLevel = use != LevelUse::NONE;
  int lowest = -1;
  int highest = -1;
  for (int i = 0; i < tiles.size(); ++i) {
    const CTile& t = tiles[i];
    Tile::requireContext(id, t);
    if (!needsLevel)
      continue;
    const int ci = chainIndexFor(t, use == LevelUse::PRODUCT);
    lowest = i == 0 ? ci : std::min(lowest, ci);
    highest = i == 0 ? ci : std::max(highest, ci);
  }
  if (other != nullptr)
    for (int i = 0; i < other->getNumStoredTiles(); ++i)
      if (const Tile* t = other->findStoredTile(i))
        Tile::requireContext(id, *t);
  if (needsLevel)
    requireLevelsAlike(lowest, highest);
}

void CTileTensor::checkBinary(const TileTensor& other, ActionType action) const
{
  validateActionValidity(other, action);
  TTShape adjusted(shape);
  adjusted.applyCompatibilityAdjustments(other.getShape(), action);
  const TensorProjector projector(adjusted.getExternalSizes(),
                                  shape.getExternalSizes(),
                                  other.getShape().getExternalSizes());
  const int numTiles = adjusted.getNumUsedTiles();
  const bool onDemand = OperandTile::madeOnDemand(other);
  const bool product = action == MULTIPLICATIVE_ACTION_TYPE;
  // Sums of ciphertexts need matching scales, which a backend checks per
  // pair; products and plaintext operands bring the scales together.
  const bool scalesMatter =
      !product && other.isEncrypted() && !fe_checks::simulates(*he);
  const int id = getContextId();
  int lowest = -1;
  int highest = -1;
  int matching = 0;
  int firstMismatch = -1;
  for (int i = 0; i < numTiles; ++i) {
    int a = 0;
    int b = 0;
    projector.project(i, a, b);
    const CTile& mine = tiles[a];
    Tile::requireContext(id, mine);
    if (onDemand)
      continue;
    const Tile& theirs = other.getTileByFlatIndex(b);
    Tile::requireContext(id, theirs);
    if (product) {
      const int ci =
          std::min(chainIndexFor(mine, true), chainIndexFor(theirs, true));
      lowest = i == 0 ? ci : std::min(lowest, ci);
      highest = i == 0 ? ci : std::max(highest, ci);
    }
    if (scalesMatter) {
      if (sameScale(mine.getScale(), theirs.getScale()))
        ++matching;
      else if (firstMismatch == -1)
        firstMismatch = i;
    }
  }
  if (product && !onDemand)
    requireLevelsAlike(lowest, highest);
  if (firstMismatch != -1 && matching > 0) {
    int a = 0;
    int b = 0;
    projector.project(firstMismatch, a, b);
    throw std::invalid_argument(
        "Cannot add tile tensors whose tiles are at different scales (scale "
        "mismatch): tile " +
        std::to_string(a) + " is at scale " + sixDecimals(tiles[a].getScale()) +
        " and the other operand's tile " + std::to_string(b) + " at " +
        sixDecimals(other.getTileByFlatIndex(b).getScale()));
  }
  if (onDemand)
    OperandTile::requireEncodable(other);
}

void CTileTensor::requireEncodableAtLowestTile(
    bool product,
    const std::function<void(Encoder&, PTile&, int)>& encode) const
{
  // The simulating backends take every value, and their encodings count.
  if (fe_checks::simulates(*he))
    return;
  int lowest = chainIndexFor(tiles[0], product);
  int highest = lowest;
  for (int i = 1; i < tiles.size(); ++i) {
    const int ci = chainIndexFor(tiles[i], product);
    lowest = std::min(lowest, ci);
    highest = std::max(highest, ci);
  }
  if (lowest == highest)
    return;
  Encoder encoder(*he);
  PTile probe(*he);
  encode(encoder, probe, lowest);
}

void CTileTensor::requireIntegerFactorEncodable(long factor) const
{
  // No level is used, so no bootstrap comes first.
  requireEncodableAtLowestTile(
      false, [factor](Encoder& e, PTile& p, int chainIndex) {
        e.setDefaultScale(1.0);
        e.encode(p, factor, chainIndex);
      });
}

void CTileTensor::requireScalarFactorEncodable(double factor) const
{
  requireEncodableAtLowestTile(
      true, [factor](Encoder& e, PTile& p, int chainIndex) {
        e.encode(p, factor, chainIndex);
      });
}

void CTileTensor::requireRotations(const std::string& operation,
                                   const std::vector<int>& offsets) const
{
  fe_checks::requireRotationSteps(operation, *he, offsets,
                                  fe_checks::Backends::REFUSING);
}

void CTileTensor::requireRelinearization(const std::string& operation) const
{
  fe_checks::requireRelinearization(operation, *he,
                                    fe_checks::Backends::REFUSING);
}

void CTileTensor::requireLevels(const std::string& operation, int levels) const
{
  if (levels <= 0 || tiles.size() == 0)
    return;
  int lowest = tiles[0].getChainIndex();
  for (int i = 1; i < tiles.size(); ++i)
    lowest = std::min(lowest, tiles[i].getChainIndex());
  fe_checks::Needs needs;
  needs.depth = levels;
  // Automatic bootstrapping refreshes the tiles on the way.
  needs.refresh = fe_checks::Refresh::AUTOMATIC;
  fe_checks::requireLevels(operation, *he, lowest, needs,
                           fe_checks::Backends::REFUSING);
}

void CTileTensor::toDevice(DeviceType type, int deviceId)
{
  requireTilesAlike(LevelUse::NONE);
  TileTensor::toDevice(type, deviceId);
}

} // namespace vantelis
