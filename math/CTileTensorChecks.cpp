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
#include "math/impl/TilePairs.h"

#include <algorithm>
#include <cmath>
#include <optional>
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

/// As chainIndexFor, for part, the ciphertext of t that lives in one of the
/// deciding contexts (t's own, or a half of a debug tile): the bootstrap
/// due before a product refreshes the first half and copies it into the
/// second, so both halves meet the product where it leaves the tile.
int chainIndexFor(const CTile& t, const AbstractCiphertext& part, bool product)
{
  if (product) {
    const int after = t.getChainIndexForProducts();
    if (after != t.getChainIndex())
      return after;
  }
  return part.getChainIndex();
}

/// For one context that decides the values a tensor takes: the lowest and
/// the highest chain index from which the parts of its tiles living there
/// meet an operation, and a part at the lowest.
struct DecidingSpan
{
  const HeContext* context = nullptr;
  const AbstractCiphertext* lowestPart = nullptr;
  int lowest = 0;
  int highest = 0;
};

/// The spans of the contexts that decide the values the tiles (of he,
/// whose id is id) take.
std::vector<DecidingSpan>
decidingSpans(const HeContext& he, int id,
              const TileTensor::TileGrid<CTile>& tiles, bool product)
{
  // A debug context is decided by both halves, each by its own rule: its
  // traits are its first half's, and a mockup there would take for both
  // what the other half refuses after some tiles had changed.
  fe_checks::DecidingParts deciding(he, fe_checks::Backends::REFUSING);
  std::vector<DecidingSpan> spans(deciding.contexts().size());
  if (spans.empty())
    return spans;
  for (size_t k = 0; k < spans.size(); ++k)
    spans[k].context = deciding.contexts()[k];
  for (int i = 0; i < tiles.size(); ++i) {
    const CTile& t = tiles[i];
    // The halves of a tile are known only once the tile is of this context.
    Tile::requireContext(id, t);
    const std::vector<const AbstractCiphertext*>& parts =
        deciding.of(t.getImpl());
    for (size_t k = 0; k < spans.size(); ++k) {
      DecidingSpan& span = spans[k];
      const int ci = chainIndexFor(t, *parts[k], product);
      if (i == 0 || ci < span.lowest) {
        span.lowest = ci;
        span.lowestPart = parts[k];
      }
      if (i == 0 || ci > span.highest)
        span.highest = ci;
    }
  }
  return spans;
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
  const TilePairs pairs(shape, other.getShape(), action);
  const int numTiles = pairs.size();
  const bool onDemand = OperandTile::madeOnDemand(other);
  const bool product = action == MULTIPLICATIVE_ACTION_TYPE;
  // Sums of ciphertexts need matching scales, which a backend checks per
  // pair; products and plaintext operands bring the scales together. Each
  // context that decides is asked by the scales of its own parts: a debug
  // context's halves each keep theirs.
  std::optional<fe_checks::DecidingParts> deciding;
  if (!product && other.isEncrypted())
    deciding.emplace(*he, fe_checks::Backends::REFUSING);
  const size_t numDeciding = deciding ? deciding->contexts().size() : 0;
  std::vector<const AbstractCiphertext*> mineParts;
  std::vector<const AbstractCiphertext*> theirParts;
  const auto partsOf = [&](int a, int b) {
    mineParts = deciding->of(tiles[a].getImpl());
    theirParts = deciding->of(
        static_cast<const CTile&>(other.getTileByFlatIndex(b)).getImpl());
  };
  const int id = getContextId();
  int lowest = -1;
  int highest = -1;
  std::vector<int> matching(numDeciding, 0);
  std::vector<int> firstMismatch(numDeciding, -1);
  for (int i = 0; i < numTiles; ++i) {
    int a = 0;
    int b = 0;
    pairs.project(i, a, b);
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
    if (numDeciding == 0)
      continue;
    partsOf(a, b);
    for (size_t k = 0; k < numDeciding; ++k) {
      if (sameScale(mineParts[k]->getScale(), theirParts[k]->getScale()))
        ++matching[k];
      else if (firstMismatch[k] == -1)
        firstMismatch[k] = i;
    }
  }
  if (product && !onDemand)
    requireLevelsAlike(lowest, highest);
  for (size_t k = 0; k < numDeciding; ++k) {
    if (firstMismatch[k] == -1 || matching[k] == 0)
      continue;
    int a = 0;
    int b = 0;
    pairs.project(firstMismatch[k], a, b);
    partsOf(a, b);
    throw std::invalid_argument(
        "Cannot add tile tensors whose tiles are at different scales (scale "
        "mismatch): tile " +
        std::to_string(a) + " is at scale " +
        sixDecimals(mineParts[k]->getScale()) +
        " and the other operand's tile " + std::to_string(b) + " at " +
        sixDecimals(theirParts[k]->getScale()));
  }
  if (onDemand)
    OperandTile::requireEncodable(other);
}

void CTileTensor::requireEncodableAtLowestTile(
    bool product,
    const std::function<void(Encoder&, PTile&, int)>& encode) const
{
  // The simulating backends take every value, and their encodings count:
  // they are not asked.
  for (const DecidingSpan& span :
       decidingSpans(*he, getContextId(), tiles, product)) {
    if (span.lowest == span.highest)
      continue;
    Encoder encoder(*span.context);
    PTile probe(*span.context);
    encode(encoder, probe, span.lowest);
  }
}

void CTileTensor::requireIntegerFactorEncodable(long factor) const
{
  // No level is used, so no bootstrap comes first. The lowest tile is asked
  // what its product would refuse: a backend that makes a small factor by
  // additions encodes nothing and so refuses nothing, and is spared an
  // encoding that no tile makes.
  for (const DecidingSpan& span :
       decidingSpans(*he, getContextId(), tiles, false))
    if (span.lowest != span.highest)
      span.lowestPart->checkUnary(AbstractCiphertext::Unary::MULTIPLY_INTEGER,
                                  static_cast<double>(factor));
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
