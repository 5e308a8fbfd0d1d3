/*
 * Plans and applies a slot-level permutation of encrypted tiles into a destination tile-tensor
 * layout. Each constructor checks the shapes and the moves, given as destination coordinates
 * mapped to source coordinates or to source slots, or as a slot-to-slot list. It then records each
 * move in rotationDetailsMap, under its source tile and rotation, then destination tile and slot.
 * The map must be complete before bootstrapIfNeeded reads it, and the zero tile is encrypted last,
 * at the possibly bootstrapped source's chain index. getPermutation rotates each source tile once
 * per recorded rotation, masks and sums the pieces into destination tiles, rescales, and fills or
 * duplicates what no move wrote.
 */
#include "math/TTPermutator.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "math/impl/LayoutAssert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/TTIterator.h"
#include "math/TensorIterator.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vantelis {

namespace {

// Formats a bound error: value 9 and limit 8 give "9 outside [0, 8)".
std::string rangeText(int value, int limit)
{
  return std::to_string(value) + " outside [0, " + std::to_string(limit) + ")";
}

// Coordinates must name an element: flattening adds them up weighted by the
// sizes, so a negative or oversized one would land on another element.
void validateCoordinates(const std::vector<int>& cords,
                         const std::vector<int>& sizes, const std::string& which)
{
  // The size check comes first because the loop reads sizes[d] for every d of cords.
  if (cords.size() != sizes.size())
    throw std::invalid_argument(
        "The permutation of TTPermutator names " + which + " coordinates of " +
        std::to_string(cords.size()) + " dimensions, while the " + which +
        " tensor has " + std::to_string(sizes.size()));
  for (size_t d = 0; d < cords.size(); ++d)
    if (cords[d] < 0 || cords[d] >= sizes[d])
      throw std::invalid_argument("The permutation of TTPermutator names " +
                                  which + " coordinate " +
                                  rangeText(cords[d], sizes[d]) +
                                  " in dimension " + std::to_string(d));
}

} // namespace

// Packs a tile and slot into one sortable number: with 8 slots, tile 2 slot 3 gives 19. Keys of
// different slots stay distinct while each slot index is below slotCount. The 64-bit product keeps
// a large tile count from overflowing int.
std::int64_t TTPermutator::slotKey(const FlatIndexDetails& d) const
{
  return static_cast<std::int64_t>(d.tileIndex) * he.slotCount() + d.indexInTile;
}

// Lists the keys of slots that hold no element and whose value the shape marks unknown, sorted for
// binary_search. The list is empty, with no walk, when the shape has none.
std::vector<std::int64_t> TTPermutator::unknownSlotKeys(const TTShape& shape) const
{
  std::vector<std::int64_t> keys;
  if (!shape.containsUnknownUnusedSlots())
    return keys;
  TTIterator it(shape);
  // The do-while loops visit tile 0, slot 0 first, where a fresh iterator stands. Each next call
  // returns false only after wrapping back.
  do {
    do {
      if (!it.isUsed() && it.isUnknown())
        keys.push_back(
            slotKey(FlatIndexDetails(it.getExternalPos(), it.getInternalPos())));
    } while (it.nextInTile());
  } while (it.nextTile());
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Coordinate form: each destination element coordinate maps to a source element coordinate.
TTPermutator::TTPermutator(const CTileTensor& src,
                           const std::map<std::vector<int>, std::vector<int>>& perm,
                           const TTShape& destShape, double factor)
    : he(src.getHeContext()), src(&src), destShape(destShape), zeroTile(he)
{
  init(factor);
  src.validatePacked();
  validateShapes();
  validatePermutation(perm);
  // The destination address table must exist before moves are translated. The moves must be
  // recorded before bootstrapIfNeeded, which asks whether they multiply.
  destFlatToDetails = mapFlatToDetails(this->destShape);
  updateRotationDetailsMap(perm);
  bootstrapIfNeeded();
  // Reads this->src, not the parameter, so the zero tile follows a bootstrapped copy's chain
  // index.
  initZeroes(this->src->getChainIndex());
}

// Slot form: each destination slot maps to a source slot, and the per-entry checks happen inside
// updateRotationDetailsMap.
TTPermutator::TTPermutator(const CTileTensor& src, const PermutationList& perm,
                           const TTShape& destShape, double factor)
    : he(src.getHeContext()), src(&src), destShape(destShape), zeroTile(he)
{
  init(factor);
  src.validatePacked();
  validateShapes();
  updateRotationDetailsMap(perm);
  bootstrapIfNeeded();
  initZeroes(this->src->getChainIndex());
}

// Tile form: the source is a list of tiles described by srcShape, and each destination coordinate
// maps to a source slot. he comes from tile 0, so a null first tile throws while initializing it,
// and an empty list makes at(0) throw std::out_of_range.
TTPermutator::TTPermutator(const std::vector<std::shared_ptr<CTile>>& tiles,
                           const TTShape& srcShape,
                           const std::map<std::vector<int>, FlatIndexDetails>& perm,
                           const TTShape& destShape, double factor)
    : he(tiles.at(0) ? tiles.at(0)->getHeContext()
                     : throw std::invalid_argument(
                           "The source tiles of TTPermutator cannot be null")),
      srcTiles(tiles), srcTilesShape(srcShape), destShape(destShape), zeroTile(he)
{
  // The remaining tiles are checked before validateShapes and the slot work dereference them.
  for (size_t i = 0; i < srcTiles.size(); ++i)
    if (!srcTiles[i])
      throw std::invalid_argument(
          "The source tiles of TTPermutator cannot be null (tile " +
          std::to_string(i) + ")");
  init(factor);
  validateShapes();
  // init gathers unknown source slots only when src is set, so the tile form gathers them here,
  // before any move is checked against them.
  unknownSourceSlots = unknownSlotKeys(srcTilesShape);
  validatePermutation(perm);
  destFlatToDetails = mapFlatToDetails(this->destShape);
  updateRotationDetailsMap(perm);
  bootstrapIfNeeded();
  initZeroes(srcTiles.at(0)->getChainIndex());
}

// Shared first step of every constructor. destOrigSizes holds the destination sizes with
// duplicated copies counted, the space in which destination coordinates are flattened.
void TTPermutator::init(double f)
{
  destOrigSizes = destShape.getOriginalSizes(true);
  factor = f;
  if (src)
    unknownSourceSlots = unknownSlotKeys(src->getShape());
}

const TTShape& TTPermutator::getSourceShape() const
{
  return src ? src->getShape() : srcTilesShape;
}

// Source checks run only for the tile form, since a CTileTensor carries its own shape. The tile
// count must match the used tiles because moves address tiles by flat index.
void TTPermutator::validateShapes() const
{
  if (!src) {
    if (srcTilesShape.isIncomplete())
      srcTilesShape.reportError(
          "The shape of the source tiles of TTPermutator cannot be incomplete", -1);
    if (srcTilesShape.getNumSlotsInTile() != he.slotCount())
      srcTilesShape.reportError(
          "The shape of the source tiles of TTPermutator must have " +
              std::to_string(he.slotCount()) + " slots",
          -1);
    if (srcTilesShape.getNumUsedTiles() != static_cast<std::int64_t>(srcTiles.size()))
      srcTilesShape.reportError(
          "The shape of the source tiles of TTPermutator has " +
              std::to_string(srcTilesShape.getNumUsedTiles()) + " tiles, while " +
              std::to_string(srcTiles.size()) + " tiles are given",
          -1);
  }
  if (getSourceShape().getNumComplexPackedDims() > 0)
    getSourceShape().reportError(
        "The source TT of TTPermutator cannot be complex packed", -1);
  if (destShape.isIncomplete())
    destShape.reportError(
        "The destination shape of TTPermutator cannot be incomplete", -1);
  if (destShape.getNumSlotsInTile() != he.slotCount())
    destShape.reportError("The destination shape of TTPermutator must have " +
                              std::to_string(he.slotCount()) + " slots",
                          -1);
  // Rejected because every slot no move writes ends up zero in the result.
  if (destShape.containsUnknownUnusedSlots())
    destShape.reportError("The destination shape of TTPermutator cannot "
                          "contain unknown unused slots",
                          -1);
  if (destShape.getNumComplexPackedDims() > 0)
    destShape.reportError(
        "The destination shape of TTPermutator cannot be complex packed", -1);
}

// True when some entry writes a copy above index 0 of a duplicated destination dim, meaning the
// permutation itself creates the copies.
template <typename V>
bool TTPermutator::hasMappingToDuplicatedSlots(
    const std::map<std::vector<int>, V>& perm) const
{
  for (const auto& entry : perm)
    for (int d = 0; d < destShape.getNumDims(); ++d)
      if (destShape.getDim(d).getNumDuplicated() > 1 && entry.first.at(d) > 0)
        return true;
  return false;
}

// getPermutation duplicates afterwards only fully duplicated dims (it asserts so), so any other
// duplicated dim needs its copies written by the permutation.
bool TTPermutator::hasPartiallyDuplicatedDims() const
{
  for (int d = 0; d < destShape.getNumDims(); ++d) {
    const TTDim& dim = destShape.getDim(d);
    if (dim.getNumDuplicated() > 1 && !dim.isFullyDuplicated())
      return true;
  }
  return false;
}

// Zeroes source coordinates in duplicated dims, so two copies of one source element compare equal:
// with dim 1 duplicated, {2, 3} becomes {2, 0}. It reads src, so only the coordinate form can use
// it.
std::vector<int> TTPermutator::getOrigSrcElement(const std::vector<int>& cords) const
{
  std::vector<int> res = cords;
  const TTShape& shape = src->getShape();
  for (int d = 0; d < shape.getNumDims() && d < static_cast<int>(res.size()); ++d)
    if (shape.getDim(d).getNumDuplicated() > 1)
      res[d] = 0;
  return res;
}

template <typename V>
void TTPermutator::validatePermutation(const std::map<std::vector<int>, V>& perm)
{
  for (const auto& entry : perm)
    validateCoordinates(entry.first, destOrigSizes, "destination");
  // Only the coordinate form has source coordinates; the other forms name slots, which are
  // range-checked later.
  if constexpr (std::is_same_v<V, std::vector<int>>) {
    const std::vector<int> srcSizes = src->getShape().getOriginalSizes(true);
    for (const auto& entry : perm)
      validateCoordinates(entry.second, srcSizes, "source");
  }
  if (!destShape.includesDuplicatedSlots())
    return;
  // No entry writes a copy, so the copies must come from duplicating the result afterwards, which
  // needs every duplicated dim to be fully duplicated.
  if (!hasMappingToDuplicatedSlots(perm)) {
    if (hasPartiallyDuplicatedDims())
      destShape.reportError(
          "The destination shape of TTPermutator has partially duplicated "
          "dims. In such case, the permutation must define mappings that "
          "create the duplications",
          -1);
    duplicateAfterPermutation = true;
    return;
  }
  // Each duplicated dim d is walked along the copies of every element. Once a copy lacks a
  // mapping, no later copy may have one, and all mapped copies must reduce to one source element.
  // Three copies mapped from {4, 0}, {4, 0} and {5, 0} fail at the third.
  for (int d = 0; d < destShape.getNumDims(); ++d) {
    if (destShape.getDim(d).getNumDuplicated() == 1)
      continue;
    // it walks element positions and, through setTarget, keeps withCopies on the matching
    // coordinates; copy then steps only along d.
    TensorIterator it(destShape.getOriginalSizes(false), true);
    TensorIterator withCopies(destShape.getOriginalSizes(true), true);
    it.setTarget(withCopies);
    do {
      TensorIterator copy = withCopies;
      bool missing = false;
      bool hasValue = false;
      V first{};
      do {
        const auto found = perm.find(copy.getIndexes());
        if (found == perm.end()) {
          missing = true;
          // continue in a do-while jumps to the condition, so copy still advances.
          continue;
        }
        if (missing)
          destShape.reportError(
              "The destination shape of TTPermutator has a duplicated "
              "dimension in which, for slots that should contain the same "
              "value, the permutation defines mapping to one and not to "
              "another",
              d);
        const V orig = getOrigSrcElement(found->second);
        if (hasValue && orig != first)
          destShape.reportError(
              "The destination shape of TTPermutator has a duplicated "
              "dimension in which, for slots that should contain the same "
              "value, the permutation defines mappings from two different "
              "slots in the original tensor of the source",
              d);
        if (!hasValue) {
          first = orig;
          hasValue = true;
        }
      } while (copy.nextDim(d));
    } while (it.next());
  }
}

// Builds a table from each element's flat index to its tile and slot. Duplicated dims first become
// ordinary dims as long as their copy count, so each copy gets its own flat index; 3 copies give a
// dim of size 3.
std::vector<FlatIndexDetails> TTPermutator::mapFlatToDetails(const TTShape& shape)
{
  TTShape copy = shape;
  for (int d = 0; d < copy.getNumDims(); ++d) {
    TTDim& dim = copy.getDim(d);
    const int k = dim.getNumDuplicated();
    if (k > 1) {
      dim.setNumDuplicated(1);
      dim.setOriginalSize(k, false);
    }
  }
  // Slots that hold no element (padding, and the first slots of tiles that
  // interleaving leaves empty) must not claim an element's address.
  std::vector<FlatIndexDetails> res(copy.getNumOriginalSlots(),
                                    FlatIndexDetails(-1, -1));
  // Only used slots are written. Entries never reached stay (-1, -1), which the slot range checks
  // reject.
  TTIterator it(copy);
  do {
    // A padding tile has no used slot and is skipped. nextUsedInTile needs a used start, which
    // moveToFirstUsedInTile provides.
    if (!it.moveToFirstUsedInTile())
      continue;
    do {
      res.at(it.getOriginalPos()) =
          FlatIndexDetails(it.getExternalPos(), it.getInternalPos());
    } while (it.nextUsedInTile());
  } while (it.nextTile());
  return res;
}

int TTPermutator::getNumSourceTiles() const
{
  return src ? src->getShape().getNumUsedTiles()
             : static_cast<int>(srcTiles.size());
}

// Range checks come before slotKey and the rotation math, which assume an existing tile and a slot
// below slotCount.
void TTPermutator::validateSourceSlot(const FlatIndexDetails& s) const
{
  const int numTiles = getNumSourceTiles();
  if (s.tileIndex < 0 || s.tileIndex >= numTiles)
    throw std::invalid_argument(
        "The permutation of TTPermutator names source tile " +
        rangeText(s.tileIndex, numTiles));
  if (s.indexInTile < 0 || s.indexInTile >= he.slotCount())
    throw std::invalid_argument(
        "The permutation of TTPermutator names source slot " +
        rangeText(s.indexInTile, he.slotCount()));
}

// This also rejects the (-1, -1) entries of destFlatToDetails, since -1 is out of range.
void TTPermutator::validateDestinationSlot(const FlatIndexDetails& d) const
{
  const int numTiles = destShape.getNumUsedTiles();
  if (d.tileIndex < 0 || d.tileIndex >= numTiles)
    throw std::invalid_argument(
        "The permutation of TTPermutator names destination tile " +
        rangeText(d.tileIndex, numTiles));
  if (d.indexInTile < 0 || d.indexInTile >= he.slotCount())
    throw std::invalid_argument(
        "The permutation of TTPermutator names destination slot " +
        rangeText(d.indexInTile, he.slotCount()));
}

// Records one move after rejecting a source slot listed as unknown and a destination slot already
// written by an earlier move.
void TTPermutator::updateRotationDetailsMapForGivenSlot(int srcTile, int srcSlot,
                                                        int dstTile, int dstSlot)
{
  // A moved unknown (a partial sum left by a sum over a dim, say) would
  // become an element, and the moves into one slot would be added up.
  if (std::binary_search(unknownSourceSlots.begin(), unknownSourceSlots.end(),
                         slotKey(FlatIndexDetails(srcTile, srcSlot))))
    throw std::invalid_argument(
        "The permutation of TTPermutator names source slot " +
        std::to_string(srcSlot) + " of tile " + std::to_string(srcTile) +
        ", which holds an unknown value in the source shape " +
        getSourceShape().toString(VERBOSITY_REGULAR));
  if (!filledDestinations.insert(slotKey(FlatIndexDetails(dstTile, dstSlot)))
           .second)
    throw std::invalid_argument(
        "The permutation of TTPermutator names destination slot " +
        std::to_string(dstSlot) + " of tile " + std::to_string(dstTile) +
        " in more than one move, whose values would be added up");
  // The source slot minus the destination slot, wrapped into [0, slotCount): with 8 slots, source
  // 2 and destination 5 give -3 + 8 = 5.
  int rotation = srcSlot - dstSlot;
  if (rotation < 0)
    rotation += he.slotCount();
  // Moves sharing a source tile and rotation share one rotated ciphertext in getPermutation. Under
  // it, each destination tile collects the slots that become its mask.
  rotationDetailsMap[RotationDetails(srcTile, rotation)][dstTile].insert(dstSlot);
}

// Slot form: destination and source are given as tile and slot.
void TTPermutator::updateRotationDetailsMap(const PermutationList& perm)
{
  // A slot list may name any slot of the grid; only those that hold an
  // element of the destination are an address. Writing elsewhere leaves a
  // value where the shape promises zero (or a copy of a duplicated element).
  std::vector<std::int64_t> elementSlots;
  // The table is built only for a non-empty list, sparing the walk over the destination.
  if (!perm.empty()) {
    for (const FlatIndexDetails& d : mapFlatToDetails(destShape))
      elementSlots.push_back(slotKey(d));
    std::sort(elementSlots.begin(), elementSlots.end());
  }
  // Every range and element check runs before the first move is recorded.
  for (const auto& p : perm) {
    validateDestinationSlot(p.first);
    if (!std::binary_search(elementSlots.begin(), elementSlots.end(),
                            slotKey(p.first)))
      throw std::invalid_argument(
          "The permutation of TTPermutator names destination slot " +
          std::to_string(p.first.indexInTile) + " of tile " +
          std::to_string(p.first.tileIndex) +
          ", which holds no element of the destination shape " +
          destShape.toString(VERBOSITY_REGULAR));
    validateSourceSlot(p.second);
  }
  for (const auto& p : perm)
    updateRotationDetailsMapForGivenSlot(p.second.tileIndex, p.second.indexInTile,
                                         p.first.tileIndex, p.first.indexInTile);
}

// Destination coordinates are flattened in destOrigSizes and looked up in destFlatToDetails. Every
// entry is translated and checked before any move is recorded.
void TTPermutator::updateRotationDetailsMap(
    const std::map<std::vector<int>, FlatIndexDetails>& perm)
{
  std::vector<std::pair<FlatIndexDetails, FlatIndexDetails>> moves;
  moves.reserve(perm.size());
  for (const auto& entry : perm) {
    const int n = PermutationUtils::cordsToFlat(destOrigSizes, entry.first, true);
    const FlatIndexDetails d = destFlatToDetails.at(n);
    validateDestinationSlot(d);
    validateSourceSlot(entry.second);
    moves.emplace_back(d, entry.second);
  }
  for (const auto& m : moves)
    updateRotationDetailsMapForGivenSlot(m.second.tileIndex, m.second.indexInTile,
                                         m.first.tileIndex, m.first.indexInTile);
}

// Coordinate form: both sides are flattened and looked up in their own address tables. Every entry
// is translated and checked before any move is recorded.
void TTPermutator::updateRotationDetailsMap(
    const std::map<std::vector<int>, std::vector<int>>& perm)
{
  const TTShape& srcShape = src->getShape();
  // The source table treats duplicated source dims the same way, so each copy names its own slot.
  const std::vector<FlatIndexDetails> srcTable = mapFlatToDetails(srcShape);
  const std::vector<int> srcSizes = srcShape.getOriginalSizes(true);
  std::vector<std::pair<FlatIndexDetails, FlatIndexDetails>> moves;
  moves.reserve(perm.size());
  for (const auto& entry : perm) {
    const int a = PermutationUtils::cordsToFlat(srcSizes, entry.second, true);
    const int b = PermutationUtils::cordsToFlat(destOrigSizes, entry.first, true);
    const FlatIndexDetails d = destFlatToDetails.at(b);
    const FlatIndexDetails s = srcTable.at(a);
    validateDestinationSlot(d);
    validateSourceSlot(s);
    moves.emplace_back(d, s);
  }
  for (const auto& m : moves)
    updateRotationDetailsMapForGivenSlot(m.second.tileIndex, m.second.indexInTile,
                                         m.first.tileIndex, m.first.indexInTile);
}

// Tells whether getPermutation will multiply by a mask, which uses up a chain level. With factor
// other than 1 any move does. With factor 1, only a destination tile that a group fills on fewer
// than all slots does. An empty plan multiplies nothing.
bool TTPermutator::consumesChainIndex() const
{
  if (!MathUtils::isEqual(factor, 1.0, 1e-10)) {
    for (const auto& group : rotationDetailsMap)
      if (!group.second.empty())
        return true;
    return false;
  }
  for (const auto& group : rotationDetailsMap)
    for (const auto& dest : group.second)
      if (static_cast<int>(dest.second.size()) != he.slotCount())
        return true;
  return false;
}

// Bootstraps only with automatic bootstrapping on, a source at exactly the minimum chain index for
// bootstrapping, and a plan that multiplies.
void TTPermutator::bootstrapIfNeeded()
{
  if (!he.getAutomaticBootstrapping())
    return;
  const int chainIndex =
      src ? src->getChainIndex() : srcTiles.at(0)->getChainIndex();
  if (chainIndex != he.getMinChainIndexForBootstrapping() || !consumesChainIndex())
    return;
  // The caller's tensor is copied, not changed; bootstrappedSrc owns the copy that src now points
  // to.
  if (src) {
    bootstrappedSrc = std::make_shared<CTileTensor>(*src);
    bootstrappedSrc->bootstrap(nullptr);
    src = bootstrappedSrc.get();
    return;
  }
  // Each entry of srcTiles is replaced by a bootstrapped copy, leaving the caller's tiles as they
  // were.
  for (auto& tile : srcTiles) {
    auto copy = std::make_shared<CTile>(*tile);
    copy->bootstrap();
    tile = copy;
  }
}

// zeroTile stands in for destination tiles no move reaches. It is encrypted at the source chain
// index, and getPermutation aligns chain indexes afterwards.
void TTPermutator::initZeroes(int chainIndex)
{
  Encoder(he).encodeEncrypt(
      zeroTile, std::vector<double>(he.slotCount(), 0.0), chainIndex);
}

// Multiplies res by a plaintext holding factor at the kept slots and 0 elsewhere, which scales
// them and clears whatever else the rotation brought. Returns whether it multiplied; the product
// stays unrescaled until one rescale per tile. A full set with factor 1 would change nothing, so
// it is skipped.
bool TTPermutator::applyMask(CTile& res, const std::set<int>& indexes) const
{
  always_assert(!res.isEmpty());
  always_assert(indexes.size() > 0);
  always_assert_as(indexes.size() <= static_cast<size_t>(res.slotCount()),
                   "indexes.size() <= res.slotCount()");
  if (static_cast<int>(indexes.size()) == res.slotCount() &&
      MathUtils::isEqual(factor, 1.0, 1e-10))
    return false;
  std::vector<double> values(res.slotCount(), 0.0);
  for (int slot : indexes)
    values.at(slot) = factor;
  PTile mask(he);
  Encoder(he).encode(mask, values, res.getChainIndex());
  res.multiplyPlainRaw(mask);
  return true;
}

// The first contribution to a tile is assigned, and later ones are added only when both are
// unrescaled products. An unmasked contribution covers every slot, and each slot accepts one move,
// so such a tile has no other contribution.
void TTPermutator::addIntermediateValues(CTile& res, const CTile& intermediate,
                                         bool isResUnrescaled,
                                         bool isIntermediateUnrescaled)
{
  if (res.isEmpty()) {
    always_assert(!isResUnrescaled);
    res = intermediate;
    return;
  }
  always_assert(isResUnrescaled);
  always_assert(isIntermediateUnrescaled);
  res.add(intermediate);
}

// res is replaced by an empty tensor of destShape. Rotated, masked pieces are summed into its
// tiles in parallel. Each tile is then rescaled or set to zero, and last the copies are made if
// the permutation did not write them.
void TTPermutator::getPermutation(CTileTensor& res) const
{
  ScopedTimerSection section("TTPermutator::getPermutation");
  res = CTileTensor(res.getHeContext(), destShape);
  const int n = res.getNumUsedTiles();
  // One mutex per destination tile serializes adds from different groups into that tile.
  std::vector<std::mutex> mutexes(n);
  // Marks tiles holding an unrescaled product. int, not bool, because std::vector<bool> packs
  // entries into shared words, so writes under different tiles' mutexes could race.
  std::vector<int> unrescaledTiles(n, 0);

  using Group = std::map<RotationDetails, std::map<int, std::set<int>>>::const_iterator;
  // Group iterators are copied into a vector so parallelFor can reach them by index.
  std::vector<Group> groups;
  groups.reserve(rotationDetailsMap.size());
  for (Group g = rotationDetailsMap.begin(); g != rotationDetailsMap.end(); ++g)
    groups.push_back(g);

  // Each group rotates its source tile once, and every destination tile it feeds reuses that
  // rotation.
  parallelFor(0, static_cast<std::int64_t>(groups.size()), [&](std::int64_t i) {
    const RotationDetails& key = groups[i]->first;
    const CTile& source = src ? src->getTileByFlatIndex(key.srcTileIndex)
                              : *srcTiles.at(key.srcTileIndex);
    CTile rotated(source);
    rotated.rotate(key.rotation);
    std::vector<std::map<int, std::set<int>>::const_iterator> dests;
    for (auto d = groups[i]->second.begin(); d != groups[i]->second.end(); ++d)
      dests.push_back(d);
    parallelFor(0, static_cast<std::int64_t>(dests.size()), [&](std::int64_t j) {
      const int tile = dests[j]->first;
      CTile t(rotated);
      const bool masked = applyMask(t, dests[j]->second);
      // The lock covers both the add and the flag, which must agree for the next contributor to
      // this tile.
      std::lock_guard<std::mutex> guard(mutexes.at(tile));
      addIntermediateValues(res.getTileByFlatIndexImpl(tile), t,
                            unrescaledTiles.at(tile) != 0, masked);
      unrescaledTiles.at(tile) = masked ? 1 : 0;
    });
  });

  res.internalSetPacked();

  // Tiles no move reached become the zero tile; tiles holding a masked product are rescaled once
  // here.
  parallelFor(0, n, [&](std::int64_t i) {
    CTile& tile = res.getTileByFlatIndexImpl(static_cast<int>(i));
    always_assert(!(tile.isEmpty() && unrescaledTiles.at(i) == 1));
    if (tile.isEmpty())
      tile = zeroTile;
    else if (unrescaledTiles.at(i) == 1)
      tile.rescale();
  });

  // Chain indexes differ after rescaling some tiles and not others, so they are aligned here.
  res.internalAlignChainIndexes();

  // Copies are made only now, one duplicated dim at a time: d is first marked as not duplicated,
  // then duplicateOverDim fills its copies.
  if (duplicateAfterPermutation) {
    for (int d = 0; d < res.getShape().getNumDims(); ++d) {
      const TTDim& dim = res.getShape().getDim(d);
      if (dim.getNumDuplicated() == 1)
        continue;
      always_assert(dim.isFullyDuplicated());
      TTShape shape = res.getShape();
      shape.getDim(d).setNumDuplicated(1);
      res.internalChangeMetadata(shape);
      res.duplicateOverDim(d);
    }
  }
}

} // namespace vantelis
