// The tile-parallel frame of CTileTensor and its element-wise operations
// with encrypted and plaintext operands.
#include "math/CTileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/PTileTensor.h"
#include "math/TensorIterator.h"
#include "math/impl/OperandTile.h"
#include "math/impl/TilePairs.h"

#include <map>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vantelis {

// ---- the frame ----

bool CTileTensor::shouldParallelize() const
{
  return shouldParallelizeTiles(tiles.size());
}

void CTileTensor::validateReadableOperand(const TileTensor& other)
{
  if (!other.getIsPacked() && other.getLazyMode() == NONE)
    throw std::invalid_argument("Other has not been encoded yet");
  // Only a lazily encoded plaintext makes its tiles on demand; any other lazy
  // operand without tiles sleeps in its file and must be woken by its owner.
  if (!other.getIsPacked() &&
      !(other.getLazyMode() == LAZY_ENCODING && !other.isEncrypted()))
    throw std::invalid_argument(
        "Other is asleep (lazy mode without tiles in memory): call wakeup() "
        "on it before using it as an operand");
}

void CTileTensor::validateActionValidity(const TileTensor& other,
                                         ActionType action) const
{
  validatePacked();
  validateReadableOperand(other);
  if (!shape.isCompatible(other.getShape(), action))
    shape.reportError("Attempting action with an incompatible shape: " +
                          other.getShape().toString(VERBOSITY_REGULAR),
                      -1);
}

// binaryOperation is the check, then the work: checkBinary runs first, then binaryOperationChecked
// matches plaintext tiles itself. multiply and multiplyPlain call these two halves separately so
// that a bootstrap can run between them.
void CTileTensor::binaryOperation(const TileTensor& other, ActionType action,
                                  TileMethod op, const TileFunction& func)
{
  // The work is reached only if this check passes, so a rejected operand leaves this tensor
  // untouched.
  checkBinary(other, action);
  binaryOperationChecked(other, action, op, func);
}

// Returns, for each tile pair of the action, the slot holding the plaintext operand tile brought
// to the chain index at which this tensor's tile meets it. Pairs whose indices already agree get
// no slot. refreshedFirst is forwarded to chainIndexMeetingPlain, and multiplyPlain passes
// shouldBootstrap() to it. When as is given, pairs are formed against that shape instead of the
// current one, as fillUnusedSlots does before taking its filled shape.
MatchedPlainTiles CTileTensor::matchPlainOperand(const TileTensor& other,
                                                 ActionType action,
                                                 bool refreshedFirst,
                                                 const TTShape* as) const
{
  MatchedPlainTiles matched;
  // The dynamic_cast is the only plaintext test: an encrypted operand returns a result with no
  // slots and makes no copies.
  const PTileTensor* plain = dynamic_cast<const PTileTensor*>(&other);
  if (plain == nullptr)
    return matched;
  const TTShape& mine = as != nullptr ? *as : shape;
  const TilePairs pairs(mine, other.getShape(), action);
  const int numPairs = pairs.size();
  // onDemand tells OperandTile whether to build the operand tile from a lazily encoded plaintext.
  const bool onDemand = OperandTile::madeOnDemand(other);
  const bool product = action == MULTIPLICATIVE_ACTION_TYPE;

  // One entry for each operand tile and chain index it is met at, with a
  // tile of this tensor that meets it there.
  struct Entry
  {
    int a;
    int b;
    int chainIndex;
  };
  std::vector<Entry> entries;
  // entryOf dedups entries by (operand tile, chain index). For example, pairs (a=0,b=0,index 3)
  // and (a=1,b=0,index 3) share entry 0, while (a=2,b=0,index 2) gets entry 1. Each operand tile
  // is copied and matched once per index it is met at.
  std::map<std::pair<int, int>, int> entryOf;
  for (int i = 0; i < numPairs; ++i) {
    int a = 0;
    int b = 0;
    pairs.project(i, a, b);
    const int meets = tiles[a].chainIndexMeetingPlain(product, refreshedFirst);
    // Where the evaluator decides, the tile matches the plaintext itself,
    // after its bootstrap.
    if (meets < 0)
      continue;
    // An unpacked operand has passed validateReadableOperand, so it is a lazily encoded plaintext
    // with no tiles to ask; its index comes from getLazyChainIndex.
    const int theirs = other.getIsPacked()
                           ? other.getTileByFlatIndex(b).getChainIndex()
                           : plain->getLazyChainIndex();
    if (theirs == meets)
      continue;
    // slotOfPair is sized only on the first mismatch, so an operand whose indices all agree leaves
    // it empty and the parallel loop below runs zero times.
    if (matched.slotOfPair.empty())
      matched.slotOfPair.assign(numPairs, -1);
    // emplace keeps the existing value for a known key, so the entry records the first tile a that
    // needed this match. Every later pair reuses that slot index.
    const auto found = entryOf.emplace(std::make_pair(b, meets),
                                       static_cast<int>(entries.size()));
    if (found.second)
      entries.push_back({a, b, meets});
    matched.slotOfPair[i] = found.first->second;
  }
  // Slots are sized before the parallel loop so that each iteration writes only its own index k.
  matched.slots.resize(entries.size());
  parallelFor(
      0, static_cast<std::int64_t>(entries.size()),
      [&](std::int64_t k) {
        const Entry& e = entries[k];
        const OperandTile theirs(other, e.b, onDemand);
        // The static_cast to PTile relies on other being a PTileTensor, which the earlier
        // dynamic_cast established.
        matched.slots[k] = tiles[e.a].makeChainIndexesEqual(
            static_cast<const PTile&>(theirs.get()), e.chainIndex);
      },
      shouldParallelizeTiles(static_cast<int>(entries.size())));
  return matched;
}

// Performs no checks; the caller must already have run checkBinary. A caller that matched earlier
// passes matched, for example before a bootstrap or against a shape not yet taken. Otherwise
// matching is done here against the current shape.
void CTileTensor::binaryOperationChecked(const TileTensor& other,
                                         ActionType action, TileMethod op,
                                         const TileFunction& func,
                                         const MatchedPlainTiles* matched)
{
  ScopedTimerSection section("CTileTensor::binaryOperation");
  // Callers supply either op or func and pass nullptr for the other: runBinary passes no function,
  // and applyBitwiseMethod passes no method.
  const TileOperation operation(op, func);
  MatchedPlainTiles own;
  if (matched == nullptr) {
    own = matchPlainOperand(other, action);
    matched = &own;
  }

  // For each output index i, pairs.project gives this tensor's tile a and the operand's tile b;
  // pairs.shape() is the shape after broadcasting.
  const TilePairs pairs(shape, other.getShape(), action);
  const TTShape& adjusted = pairs.shape();
  const std::vector<int> extA = shape.getExternalSizes();
  const std::vector<int> extN = adjusted.getExternalSizes();
  const bool parallel = shouldParallelize();
  // grow is true only when the external sizes change. For example, extA {1,2} against extN {3,2}
  // means the result needs a new grid with those extents.
  const bool grow = extN != extA;
  const bool otherOnDemand = OperandTile::madeOnDemand(other);
  const int numTiles = pairs.size();

  // A tensor that grows by broadcasting is computed into a new grid, which
  // takes the place of the old one once whole.
  TileGrid<CTile> grown;
  // The placeholder tiles made by reshape are each overwritten by a copy of tiles[a] in the loop.
  if (grow)
    grown.reshape(extN, CTile(*he));
  parallelFor(
      0, numTiles,
      [&](std::int64_t i) {
        int a = 0;
        int b = 0;
        pairs.project(static_cast<int>(i), a, b);
        // In place only when the grid keeps its extents. When it grows, several outputs may read
        // the same tiles[a], so each output is computed on its own copy and tiles stays unchanged
        // as the source until the swap.
        CTile* out = &tiles[a];
        if (grow) {
          grown[i] = tiles[a];
          out = &grown[i];
        }
        // The pair's matched slot, from forPair, is handed to OperandTile together with the
        // operand and its tile index b.
        operation(*out, OperandTile(other, b, otherOnDemand,
                                    matched->forPair(static_cast<int>(i)))
                            .get());
      },
      parallel);
  // Grid and shape change only after every tile is computed, so they are replaced together.
  if (grow)
    tiles.swap(grown);
  shape = adjusted;
}

void CTileTensor::runBinary(const char* sectionName, const TileTensor& other,
                            ActionType action, TileMethod op)
{
  ScopedTimerSection section(sectionName);
  binaryOperation(other, action, op, nullptr);
}

void CTileTensor::applyBitwiseMethod(const CTileTensor& other,
                                     const BitwiseEvaluator& evaluator,
                                     BitwiseMethod method, ActionType action)
{
  ScopedTimerSection section("CTileTensor::applyBitwiseMethod");
  // The evaluator is captured by value, so the parallel calls read the closure's own copy.
  const BitwiseEvaluator ownCopy(evaluator);
  binaryOperation(other, action, nullptr,
                  [ownCopy, method](CTile& out, const Tile& t) {
                    // The operand is a CTileTensor here, so each tile it yields is expected to be
                    // a CTile; otherwise the reference dynamic_cast throws std::bad_cast.
                    const CTile& c = dynamic_cast<const CTile&>(t);
                    out = (ownCopy.*method)(out, c);
                  });
}

// ---- encrypted operand ----

void CTileTensor::add(const CTileTensor& other)
{
  runBinary("CTileTensor::add", other, ADDITIVE_ACTION_TYPE, &CTile::addTile);
}

void CTileTensor::addRaw(const CTileTensor& other)
{
  runBinary("CTileTensor::addRaw", other, ADDITIVE_ACTION_TYPE,
            &CTile::addTileRaw);
}

void CTileTensor::sub(const CTileTensor& other)
{
  runBinary("CTileTensor::sub", other, ADDITIVE_ACTION_TYPE, &CTile::subTile);
}

void CTileTensor::subRaw(const CTileTensor& other)
{
  runBinary("CTileTensor::subRaw", other, ADDITIVE_ACTION_TYPE,
            &CTile::subTileRaw);
}

// The same path serves multiplyRaw below, differing only in the tile method.
void CTileTensor::multiply(const CTileTensor& other)
{
  ScopedTimerSection section("CTileTensor::multiply");
  // Refused operands are refused before anything is bootstrapped.
  checkBinary(other, MULTIPLICATIVE_ACTION_TYPE);
  // handleAutomaticBs may return a bootstrapped operand; when it returns null, the original
  // operand is used.
  std::shared_ptr<CTileTensor> bootstrapped = handleAutomaticBs(other);
  // binaryOperationChecked rather than binaryOperation, because checkBinary has already run before
  // any bootstrap.
  binaryOperationChecked(bootstrapped ? *bootstrapped : other,
                         MULTIPLICATIVE_ACTION_TYPE, &CTile::multiplyTile,
                         nullptr);
}

void CTileTensor::multiplyRaw(const CTileTensor& other)
{
  ScopedTimerSection section("CTileTensor::multiplyRaw");
  checkBinary(other, MULTIPLICATIVE_ACTION_TYPE);
  std::shared_ptr<CTileTensor> bootstrapped = handleAutomaticBs(other);
  binaryOperationChecked(bootstrapped ? *bootstrapped : other,
                         MULTIPLICATIVE_ACTION_TYPE, &CTile::multiplyTileRaw,
                         nullptr);
}

CTileTensor CTileTensor::getAdd(const CTileTensor& other) const
{
  // Every get* form below passes its in-place counterpart and operand to changed, leaving this
  // const tensor as it is.
  return changed(&CTileTensor::add, other);
}

CTileTensor CTileTensor::getAddRaw(const CTileTensor& other) const
{
  return changed(&CTileTensor::addRaw, other);
}

CTileTensor CTileTensor::getSub(const CTileTensor& other) const
{
  return changed(&CTileTensor::sub, other);
}

CTileTensor CTileTensor::getSubRaw(const CTileTensor& other) const
{
  return changed(&CTileTensor::subRaw, other);
}

CTileTensor CTileTensor::getMultiply(const CTileTensor& other) const
{
  return changed(&CTileTensor::multiply, other);
}

CTileTensor CTileTensor::getMultiplyRaw(const CTileTensor& other) const
{
  return changed(&CTileTensor::multiplyRaw, other);
}

// ---- plaintext operand ----

void CTileTensor::addPlain(const PTileTensor& other)
{
  runBinary("CTileTensor::addPlain", other, ADDITIVE_ACTION_TYPE,
            &CTile::addTile);
}

void CTileTensor::addPlainRaw(const PTileTensor& other)
{
  runBinary("CTileTensor::addPlainRaw", other, ADDITIVE_ACTION_TYPE,
            &CTile::addTileRaw);
}

void CTileTensor::subPlain(const PTileTensor& other)
{
  runBinary("CTileTensor::subPlain", other, ADDITIVE_ACTION_TYPE,
            &CTile::subTile);
}

void CTileTensor::subPlainRaw(const PTileTensor& other)
{
  runBinary("CTileTensor::subPlainRaw", other, ADDITIVE_ACTION_TYPE,
            &CTile::subTileRaw);
}

void CTileTensor::multiplyPlain(const PTileTensor& other)
{
  ScopedTimerSection section("CTileTensor::multiplyPlain");
  checkBinary(other, MULTIPLICATIVE_ACTION_TYPE);
  // Matched before the bootstrap, where the bootstrap leaves the tiles.
  const MatchedPlainTiles matched =
      matchPlainOperand(other, MULTIPLICATIVE_ACTION_TYPE, shouldBootstrap());
  // Must follow matchPlainOperand: the matching read shouldBootstrap() on the tensor as it was
  // before this call, so the copied tiles carry the chain index the tiles have after it.
  handleAutomaticBs();
  // The precomputed matches are passed in so the tiles are not matched a second time against the
  // post-bootstrap state.
  binaryOperationChecked(other, MULTIPLICATIVE_ACTION_TYPE,
                         &CTile::multiplyTile, nullptr, &matched);
}

void CTileTensor::multiplyPlainRaw(const PTileTensor& other)
{
  ScopedTimerSection section("CTileTensor::multiplyPlainRaw");
  checkBinary(other, MULTIPLICATIVE_ACTION_TYPE);
  const MatchedPlainTiles matched =
      matchPlainOperand(other, MULTIPLICATIVE_ACTION_TYPE, shouldBootstrap());
  handleAutomaticBs();
  binaryOperationChecked(other, MULTIPLICATIVE_ACTION_TYPE,
                         &CTile::multiplyTileRaw, nullptr, &matched);
}

CTileTensor CTileTensor::getAddPlain(const PTileTensor& other) const
{
  return changed(&CTileTensor::addPlain, other);
}

CTileTensor CTileTensor::getAddPlainRaw(const PTileTensor& other) const
{
  return changed(&CTileTensor::addPlainRaw, other);
}

CTileTensor CTileTensor::getSubPlain(const PTileTensor& other) const
{
  return changed(&CTileTensor::subPlain, other);
}

CTileTensor CTileTensor::getSubPlainRaw(const PTileTensor& other) const
{
  return changed(&CTileTensor::subPlainRaw, other);
}

CTileTensor CTileTensor::getMultiplyPlain(const PTileTensor& other) const
{
  return changed(&CTileTensor::multiplyPlain, other);
}

CTileTensor CTileTensor::getMultiplyPlainRaw(const PTileTensor& other) const
{
  return changed(&CTileTensor::multiplyPlainRaw, other);
}

// ---- operand of either kind ----

void CTileTensor::addTileTensor(const TileTensor& other) { other.addTo(*this); }

// Double dispatch: the operand's virtual addToRaw chooses the encrypted or plaintext method by its
// own type. The same holds for the sub and multiply forms below.
void CTileTensor::addTileTensorRaw(const TileTensor& other)
{
  other.addToRaw(*this);
}

void CTileTensor::subTileTensor(const TileTensor& other)
{
  other.subFrom(*this);
}

void CTileTensor::subTileTensorRaw(const TileTensor& other)
{
  other.subFromRaw(*this);
}

void CTileTensor::multiplyTileTensor(const TileTensor& other)
{
  other.multiplyTo(*this);
}

void CTileTensor::multiplyTileTensorRaw(const TileTensor& other)
{
  other.multiplyToRaw(*this);
}

CTileTensor CTileTensor::getAddTileTensor(const TileTensor& other) const
{
  return changed(&CTileTensor::addTileTensor, other);
}

CTileTensor CTileTensor::getAddTileTensorRaw(const TileTensor& other) const
{
  return changed(&CTileTensor::addTileTensorRaw, other);
}

CTileTensor CTileTensor::getSubTileTensor(const TileTensor& other) const
{
  return changed(&CTileTensor::subTileTensor, other);
}

CTileTensor CTileTensor::getSubTileTensorRaw(const TileTensor& other) const
{
  return changed(&CTileTensor::subTileTensorRaw, other);
}

CTileTensor CTileTensor::getMultiplyTileTensor(const TileTensor& other) const
{
  return changed(&CTileTensor::multiplyTileTensor, other);
}

CTileTensor CTileTensor::getMultiplyTileTensorRaw(const TileTensor& other) const
{
  return changed(&CTileTensor::multiplyTileTensorRaw, other);
}

// As an operand, a CTileTensor calls back the target's encrypted-operand method with itself, so a
// TileTensor operand that is encrypted lands in add, sub or multiply.
void CTileTensor::addTo(CTileTensor& target) const { target.add(*this); }

void CTileTensor::subFrom(CTileTensor& target) const { target.sub(*this); }

void CTileTensor::multiplyTo(CTileTensor& target) const
{
  // Through multiply, an operand passed as a plain TileTensor also receives the automatic
  // bootstrap handling.
  target.multiply(*this);
}

void CTileTensor::addToRaw(CTileTensor& target) const { target.addRaw(*this); }

void CTileTensor::subFromRaw(CTileTensor& target) const
{
  target.subRaw(*this);
}

void CTileTensor::multiplyToRaw(CTileTensor& target) const
{
  target.multiplyRaw(*this);
}

} // namespace vantelis
