/*
 * TTDim derives a dimension's slot and tile counts from a few stored values (original size, tile
 * size, duplication, interleaving, complex packing and the diagonal layout) and enforces the rules
 * between them. Most mutators edit a copy through change(), validate the copy and then take it
 * over through commit(), which lets the owning shape approve the old and new values first. Derived
 * getters check for a positive tile size before dividing, so a dim left invalid reports an error
 * instead of dividing by zero. save() writes the fields in a fixed order with optional fields
 * gated by flags, and load() reads them in the same order and validates them before committing.
 * isCompatible() and applyCompatibilityAdjustments() decide and merge the layouts of the two
 * operands of an element-wise operation.
 */
#include "math/TTDim.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/TTComplexPackUtils.h"
#include "math/TTShape.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace vantelis {

namespace {

// v & (v - 1) clears the lowest set bit, so it is zero only for a single bit: 8 & 7 == 0, 6 & 5 ==
// 4. The v > 0 test also rules out zero and INT_MIN, whose masks would give zero as well.
bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Without the a + b - 1 of the usual form, which overflows for sizes near
// the largest int (a loaded dimension may declare one).
int ceilDiv(int a, int b) { return a / b + (a % b > 0 ? 1 : 0); }

/// a rounded up to a multiple of m > 0, refused where that passes the
/// largest int.
int roundUpToMultiple(int a, int m)
{
  // The product is taken in 64 bits so the check itself cannot overflow: a = 2^31 - 1 and m = 8
  // give 268435456 * 8 = 2^31, which is refused.
  const std::int64_t res = static_cast<std::int64_t>(ceilDiv(a, m)) * m;
  if (res > std::numeric_limits<int>::max())
    throw std::invalid_argument("Dimension size " + std::to_string(a) +
                                " rounded up to a multiple of " +
                                std::to_string(m) + " exceeds the largest int");
  return static_cast<int>(res);
}

// Shared by getExternalSize and validateValues, so both report a bad block with the same text.
std::string blockSizeMessage(int blockSize)
{
  return "Diagonalized dim must have a positive diagonalized block size. "
         "Current block size=" +
         std::to_string(blockSize);
}

std::string blockDivisionMessage(int blockSize, int tileSize)
{
  return "Diagonalized block size must divide tile size. Current block size=" +
         std::to_string(blockSize) + ", tile size=" + std::to_string(tileSize);
}

} // namespace

// externalSize stays -1 unless the tile size is positive. For an interleaved dim it then holds the
// minimal external size, which getExternalSize returns until a setter widens it.
TTDim::TTDim(int originalSize, int tileSize, int numDuplicated,
             bool areUnusedSlotsUnknown, bool interleaved, bool isComplexPacked)
    : originalSize(originalSize), externalSize(-1), tileSize(tileSize),
      numDuplicated(numDuplicated),
      areUnusedSlotsUnknown(areUnusedSlotsUnknown), interleaved(interleaved),
      isComplexPacked(isComplexPacked)
{
  // A bad tile size must surface as the validation message, in its place in
  // the order of checks, not as a division by zero; an odd complex-packed
  // size as its own message, not as the slot count's assertion.
  if (isComplexPacked)
    TTComplexPackUtils::validateDimValues(*this);
  if (tileSize > 0)
    externalSize = getMinimalExternalSize();
  validateValues();
}

TTDim::~TTDim() = default;

void TTDim::requirePositiveTileSize() const
{
  if (tileSize <= 0)
    throw std::invalid_argument("Tile size must be a positive number");
}

// In a complex-packed dim two values share a slot, so a duplication count of 8 takes 4 slots. A
// count of 1 is returned unchanged and needs an even original size.
int TTDim::getNumDuplicatedSlots() const
{
  if (!isComplexPacked)
    return numDuplicated;
  if (numDuplicated != 1) {
    always_assert(numDuplicated % 2 == 0);
    return numDuplicated / 2;
  }
  always_assert(originalSize < 0 || originalSize % 2 == 0);
  return numDuplicated;
}

// For a complex-packed dim, each complete run of 2 * tileSize elements takes tileSize slots. A
// leftover r takes one slot per element, up to a full tile. Example: original size 10 and tile 4
// give r = 2 and 4 + 2 = 6 slots; original size 14 gives r = 6 and 4 + 4 = 8 slots.
int TTDim::getOriginalSizeSlots() const
{
  if (!isComplexPacked)
    return originalSize;
  if (originalSize == 1) {
    if (numDuplicated > 1)
      return 1;
    throw std::runtime_error("Dimension " + toString(VERBOSITY_REGULAR) +
                             " is complex packed with original size 1 and "
                             "num duplications " +
                             std::to_string(numDuplicated));
  }
  if (originalSize == -1)
    throw std::runtime_error(
        "Can't compute original size slots for incomplete dims");
  always_assert(originalSize % 2 == 0);
  requirePositiveTileSize();
  // Twice a tile of 2^30 slots passes the largest int.
  const int r = static_cast<int>(originalSize % (2 * std::int64_t(tileSize)));
  return (originalSize - r) / 2 + std::min(r, tileSize);
}

// The fewest tiles that hold the used slots: 6 slots in tiles of 4 give 2. An incomplete dim gives
// -1.
int TTDim::getMinimalExternalSize() const
{
  if (isIncomplete())
    return -1;
  requirePositiveTileSize();
  return ceilDiv(getOriginalSizeSlots(), tileSize);
}

// A diagonalized dim with index 0 rounds its size up to whole blocks before counting tiles.
// Example: size 10, block 8 and tile 4 give 16 / 4 = 4. Index 1 falls through to the other rules.
// An interleaved dim returns its stored size, which may exceed the minimal one.
int TTDim::getExternalSize() const
{
  if (diagonalized && diagonalizedDimIndex == 0) {
    if (isIncomplete())
      return -1;
    requirePositiveTileSize();
    int os = originalSize;
    if (isComplexPacked) {
      if (tileSize != 1)
        throw std::runtime_error(
            "Complex packing with diagonalized dim and tile size>1 not yet "
            "supported");
      if (os % 2 != 0)
        throw std::runtime_error("Complex packing with diagonalized dim and "
                                 "odd original size  not yet supported");
      os /= 2;
    }
    // A block that a failed setter left invalid must not divide by zero.
    if (diagonalizedBlockSize <= 0)
      throw std::invalid_argument(blockSizeMessage(diagonalizedBlockSize));
    if (diagonalizedBlockSize % tileSize != 0)
      throw std::invalid_argument(
          blockDivisionMessage(diagonalizedBlockSize, tileSize));
    os = roundUpToMultiple(os, diagonalizedBlockSize);
    always_assert(os % tileSize == 0);
    return os / tileSize;
  }
  if (interleaved)
    return externalSize;
  return getMinimalExternalSize();
}

// A duplicated dim has original size 1, so here its duplication count is the larger term.
int TTDim::getNumUsedSlots() const
{
  if (isIncomplete())
    return -1;
  return std::max(getNumDuplicatedSlots(), getOriginalSizeSlots());
}

// The slots of all its tiles minus the used ones. Example: tile 4, external size 2 and 6 used
// slots give 2.
int TTDim::getNumUnusedSlots() const
{
  if (isIncomplete())
    return -1;
  return tileSize * getExternalSize() - getNumUsedSlots();
}

// Interleaving spreads the elements over the tiles one at a time, so each tile holds at most
// ceil(originalSize / ext): 10 elements over 3 tiles give 4. With basic tiling over several tiles,
// the fullest tile is full.
int TTDim::getMaxUsedSlotsInTile() const
{
  if (tileSize == 1)
    return 1;
  if (numDuplicated > 1)
    return numDuplicated;
  const int ext = getExternalSize();
  if (ext == 1)
    return originalSize;
  if (interleaved) {
    // An incomplete interleaved dimension may carry no external size yet.
    if (ext <= 0)
      return -1;
    return ceilDiv(originalSize, ext);
  }
  return tileSize;
}

// Measured in slots, so a complex-packed dim duplicated 2 * tileSize times counts as full.
bool TTDim::isFullyDuplicated() const
{
  return originalSize == 1 && getNumDuplicatedSlots() == tileSize;
}

template <class Edit>
TTDim& TTDim::change(Edit edit, bool validate)
{
  // Edited on a copy, so that a refused value leaves this dim as it was.
  TTDim next(*this);
  // The copy's ShapeLink is empty, so editing and validating it never reach the shape. The
  // assignment in commit keeps this dim's own link.
  edit(next);
  if (validate)
    next.validateValues();
  commit(next);
  return *this;
}

// The shape sees the current and proposed values before the assignment. A throw from
// approveDimChange therefore leaves this dim unchanged.
void TTDim::commit(const TTDim& next)
{
  if (link.shape != nullptr)
    link.shape->approveDimChange(*this, next);
  *this = next;
}

void TTDim::refuseGrowthOverUnknowns(int newOriginalSize,
                                     const std::string& operationName,
                                     const std::string& dimName) const
{
  // Past the original size lie slots whose content nobody knows (a cut-off
  // element, a partial sum); a larger size would read them as elements.
  if (!areUnusedSlotsUnknown || isIncomplete() || newOriginalSize <= originalSize)
    return;
  const std::string name =
      dimName.empty() ? "[" + toString(VERBOSITY_REGULAR) + "]" : dimName;
  throw std::invalid_argument(
      operationName + " cannot grow dimension " + name + " from " +
      std::to_string(originalSize) + " to " + std::to_string(newOriginalSize) +
      ": its unused slots hold unknown values, which would become elements. "
      "Clear the unknowns first (clearUnknowns).");
}

TTDim& TTDim::setOriginalSize(int size, bool keepInterleavedExternalSize)
{
  return setOriginalSize(size, keepInterleavedExternalSize, "setOriginalSize", "");
}

TTDim& TTDim::setOriginalSize(int size, bool keepInterleavedExternalSize,
                              const std::string& operationName,
                              const std::string& dimName)
{
  // Checked before the edit, so that the refusal names the operation and the dim.
  refuseGrowthOverUnknowns(size, operationName, dimName);
  return change([&](TTDim& d) {
    d.originalSize = size;
    // Keeps a stored interleaved external size but caps it at the new size: 8 tiles with size 5
    // become 5. Otherwise the external size becomes the minimal one.
    if (keepInterleavedExternalSize && d.interleaved && d.externalSize != -1)
      d.externalSize = std::min(d.externalSize, size);
    else
      d.externalSize = d.getMinimalExternalSize();
  });
}

TTDim& TTDim::setTileSize(int size)
{
  return change([&](TTDim& d) { d.tileSize = size; });
}

TTDim& TTDim::setNumDuplicated(int num)
{
  return change([&](TTDim& d) { d.numDuplicated = num; });
}

TTDim& TTDim::setFullyDuplicated()
{
  return change([](TTDim& d) { d.numDuplicated = d.tileSize; });
}

TTDim& TTDim::setAreUnusedSlotsUnknown(bool value)
{
  return change([&](TTDim& d) { d.areUnusedSlotsUnknown = value; });
}

// Marks the unused slots only when there is at least one, since validateValues refuses unknowns
// that have no room. An incomplete dim reports -1 and stays unchanged.
TTDim& TTDim::setUnusedSlotsUnknown()
{
  if (getNumUnusedSlots() >= 1)
    setAreUnusedSlotsUnknown(true);
  return *this;
}

TTDim& TTDim::setIsComplexPacked(bool value)
{
  return change([&](TTDim& d) { d.isComplexPacked = value; });
}

// The external size restarts at the minimal one, so turning interleaving off drops a widened size.
// When interleaved, it is rounded up to a multiple of a divisor above 1: minimal 3 with divisor 4
// gives 4.
TTDim& TTDim::setInterleaved(bool value, int externalSizeDivisor)
{
  return change([&](TTDim& d) {
    d.interleaved = value;
    d.externalSize = d.getMinimalExternalSize();
    if (d.interleaved && externalSizeDivisor > 1 &&
        d.externalSize % externalSizeDivisor > 0)
      d.externalSize = roundUpToMultiple(d.externalSize, externalSizeDivisor);
  });
}

// Requires an interleaved dim. The minimum is checked here so that the message can show the dim.
TTDim& TTDim::setInterleavedExternalSize(int newSize)
{
  always_assert(interleaved);
  const int minimal = getMinimalExternalSize();
  if (newSize < minimal)
    throw std::invalid_argument(
        "Trying to set to dim [" + toString(VERBOSITY_REGULAR) +
        "] an external size " + std::to_string(newSize) +
        " smaller than the minimum " + std::to_string(minimal));
  return change([&](TTDim& d) { d.externalSize = newSize; });
}

// A non-positive newInterleavedExternalSize keeps the stored external size. Only shrinking is
// allowed, so unknown slots cannot turn into elements here.
TTDim& TTDim::reduceOriginalSize(int newOriginalSize,
                                 int newInterleavedExternalSize)
{
  if (diagonalized)
    throw std::invalid_argument("Can't reduce original size on a diagonalized dim");
  if (newOriginalSize > originalSize)
    throw std::runtime_error(
        "reduceOriginalSize: cannot increase original size. In dim " +
        toString(VERBOSITY_REGULAR) +
        ", newOriginalSize=" + std::to_string(newOriginalSize));
  return change([&](TTDim& d) {
    d.originalSize = newOriginalSize;
    if (newInterleavedExternalSize > 0)
      d.externalSize = newInterleavedExternalSize;
  });
}

// A dup of -1 fills the tile: tileSize slots, or 2 * tileSize values when complex packed, since
// two values share a slot. Only a dim of original size 1 or less that is not yet duplicated is
// accepted. An interleaved dim then takes one tile.
void TTDim::duplicate(int dup)
{
  if (dup != -1 && dup <= 0)
    throw std::invalid_argument("Illegaul value to duplicate: " +
                                std::to_string(dup));
  if (numDuplicated > 1)
    throw std::invalid_argument("Dimension already duplicated");
  if (originalSize > 1)
    throw std::invalid_argument(
        "Dimension has size larger than 1 and cannot be duplicated");
  if (dup == -1)
    dup = isComplexPacked ? 2 * tileSize : tileSize;
  change([&](TTDim& d) {
    d.originalSize = 1;
    if (d.interleaved)
      d.externalSize = 1;
    d.numDuplicated = dup;
  });
}

// The original size is replaced while the tiles stay as they are. The new dim keeps the tile size
// and interleaving, with no duplication or complex packing, and it must keep the same external
// size. Example: 6 elements in tiles of 4 (2 tiles) can become 8, but 9 would need 3 tiles and is
// refused.
void TTDim::reinterpretOriginalSize(int newSize)
{
  if (isIncomplete())
    throw std::runtime_error("Cannot reinterpret an incomplete dimension");
  if (newSize < 1)
    throw std::runtime_error("New original size must be positive");
  if (diagonalized)
    throw std::runtime_error("Cannot reinterpret a diagonalized dimension");
  if (newSize == originalSize)
    return;
  refuseGrowthOverUnknowns(newSize, "reinterpretOriginalSize");
  TTDim d(newSize, tileSize, 1, false, interleaved, false);
  if (d.getExternalSize() != getExternalSize())
    throw std::runtime_error(
        "Cannot reinterpret a dimension into a different external size");
  // Shrinking below the used slots leaves the cut-off elements in their slots: 6 used slots
  // reinterpreted as 5 leave one old value, so it is marked unknown.
  if (d.getNumUnusedSlots() > 0 &&
      (areUnusedSlotsUnknown || newSize < getNumUsedSlots()))
    d.setAreUnusedSlotsUnknown(true);
  // d was validated by its constructor and setter; it is committed directly so the shape still
  // approves it.
  commit(d);
}

void TTDim::setIncomplete()
{
  // Duplication and unknowns are cleared, since an incomplete dim may carry neither. The tile
  // size, interleaving and stored external size are kept, without validation.
  change(
      [](TTDim& d) {
        d.originalSize = -1;
        d.numDuplicated = 1;
        d.areUnusedSlotsUnknown = false;
      },
      false);
}

// Switching it off also needs a block size and index of -1 for later validation to pass.
void TTDim::setDiagonalized(bool value, int blockSize, int dimIndex)
{
  change(
      [&](TTDim& d) {
        d.diagonalized = value;
        d.diagonalizedBlockSize = blockSize;
        d.diagonalizedDimIndex = dimIndex;
      },
      false);
}

// The result keeps only the tile size and interleaving. Its own minimal external size is -1, so it
// carries a widened external size and otherwise -1.
TTDim TTDim::getAsIncompleteTileSizeAndInterleaved() const
{
  TTDim res(-1, tileSize, 1, false, false, false);
  if (interleaved) {
    res.interleaved = true;
    if (externalSize != getMinimalExternalSize())
      res.externalSize = externalSize;
  }
  return res;
}

// Duplication, unknowns and complex packing are ignored. A diagonalized side makes the answer
// false.
bool TTDim::isEqualOnOriginalSlots(const TTDim& other,
                                   bool enforceInterleavedExternalSize) const
{
  if (isIncomplete() || other.isIncomplete())
    return false;
  if (originalSize != other.originalSize || tileSize != other.tileSize ||
      interleaved != other.interleaved)
    return false;
  if (interleaved && other.interleaved && enforceInterleavedExternalSize &&
      externalSize != other.externalSize)
    return false;
  return !diagonalized && !other.diagonalized;
}

// A single element that is either not duplicated or already fills the tile.
bool TTDim::canBecomeFullyDuplicated(bool allowUnknowns) const
{
  return !isIncomplete() && originalSize == 1 &&
         (numDuplicated == 1 || numDuplicated == tileSize) &&
         (!areUnusedSlotsUnknown || allowUnknowns) && !diagonalized;
}

// The block size is not compared directly but shows through the derived external size of a
// diagonalized index 0. A stored external size that getExternalSize ignores does not matter.
bool TTDim::operator==(const TTDim& other) const
{
  if (originalSize != other.originalSize || tileSize != other.tileSize ||
      numDuplicated != other.numDuplicated ||
      areUnusedSlotsUnknown != other.areUnusedSlotsUnknown ||
      interleaved != other.interleaved ||
      isComplexPacked != other.isComplexPacked ||
      diagonalized != other.diagonalized ||
      diagonalizedDimIndex != other.diagonalizedDimIndex)
    return false;
  // Comparing must not fail on a dimension a failed setter left invalid.
  if (tileSize <= 0)
    return externalSize == other.externalSize;
  return getExternalSize() == other.getExternalSize();
}

void TTDim::allowPacking(const std::vector<TTDimTilingMethod>& methods,
                         const std::vector<TTDimFlag>& flags,
                         const std::string& operationName) const
{
  // With no shape, a refusal only throws.
  allowPackingImpl(methods, flags, operationName, nullptr, -1);
}

void TTDim::allowPackingImpl(const std::vector<TTDimTilingMethod>& methods,
                             const std::vector<TTDimFlag>& flags,
                             const std::string& operationName,
                             const TTShape* shape, int dim) const
{
  // The bits are indexed by enum value: two tiling methods and five flags. The checks below run in
  // a fixed order, and the first feature that is not allowed is reported.
  std::bitset<2> allowedMethods;
  for (TTDimTilingMethod m : methods)
    allowedMethods.set(static_cast<size_t>(m));
  std::bitset<5> allowedFlags;
  for (TTDimFlag f : flags)
    allowedFlags.set(static_cast<size_t>(f));

  if (interleaved && !allowedMethods[INTERLEAVED_TILING])
    reportPackingError("interleaved tiling", operationName, shape, dim);
  if (!interleaved && !allowedMethods[BASIC_TILING])
    reportPackingError("basic tiling", operationName, shape, dim);
  if (diagonalized && !allowedFlags[DIAGONALIZED_DIM])
    reportPackingError("diagonalized dimension", operationName, shape, dim);
  if (numDuplicated > 1) {
    if (isFullyDuplicated()) {
      if (!allowedFlags[FULLY_DUPLICATED_DIM])
        reportPackingError("fully duplicated dimension", operationName, shape,
                           dim);
    } else if (!allowedFlags[CUSTOM_DUPLICATED_DIM]) {
      reportPackingError("custom duplicated dimension", operationName, shape,
                         dim);
    }
  }
  if (isComplexPacked && !allowedFlags[COMPLEX_PACKED_DIM])
    reportPackingError("complex packed dimension", operationName, shape, dim);
  if (areUnusedSlotsUnknown && !allowedFlags[UNKNOWN_VALUES_DIM])
    reportPackingError("a dimension with unknown values in unused slots",
                       operationName, shape, dim);
}

// The shape gets the message with the dim index first. If its reportError returns, the plain
// message is thrown.
void TTDim::reportPackingError(const std::string& what,
                               const std::string& operationName,
                               const TTShape* shape, int dim)
{
  const std::string message =
      "Operation " + operationName + " is not applicable to " + what;
  if (shape != nullptr)
    shape->reportError(message, dim);
  throw std::invalid_argument(message);
}

void TTDim::validateValues() const
{
  // First: the slot counts the checks below ask for assume its rules.
  if (isComplexPacked)
    TTComplexPackUtils::validateDimValues(*this);
  // The tile-size checks come before any derived count below that divides by the tile size.
  if (originalSize == -1 && (numDuplicated > 1 || areUnusedSlotsUnknown))
    throw std::invalid_argument(
        "Incomplete shape must not have duplicated or unknown values");
  if (originalSize <= 0 && originalSize != -1)
    throw std::invalid_argument("Original size must be a positive number (or "
                                "-1 to mark an incomplete dimension)");
  if (tileSize <= 0)
    throw std::invalid_argument("Tile size must be a positive number");
  if (!isPowerOfTwo(tileSize))
    throw std::invalid_argument("Tile size must be a power of 2");
  if (numDuplicated <= 0)
    throw std::invalid_argument(
        "Number of duplicated values must be a positive number");
  if (tileSize < getNumDuplicatedSlots())
    throw std::invalid_argument(
        "Number of duplicated values must not exceed the size of the tile");
  if (originalSize > 1 && numDuplicated > 1)
    throw std::invalid_argument(
        "Cannot have duplicated values when original size is greater than 1");
  // For a diagonalized index 0 this uses the block rounding, which is checked again further down.
  if (getExternalSize() > 1 && numDuplicated > 1)
    throw std::invalid_argument(
        "Cannot have duplicated values when external size is greater than 1");
  // Unknowns need spare slots. With basic tiling, slots that fill whole tiles leave none: 8 slots
  // in tiles of 4 are refused. Interleaving is exempt here, since its external size can add tiles.
  if (areUnusedSlotsUnknown) {
    const int r = getOriginalSizeSlots() % tileSize;
    if (r == 0 && !interleaved)
      throw std::invalid_argument(
          "Cannot have unknown values: dimension sizes leave no unused slots");
    if (tileSize == getNumDuplicatedSlots())
      throw std::invalid_argument("Cannot have unknown values: dimension "
                                  "duplicated values leave no unused slots ");
  }
  if (diagonalized) {
    if (diagonalizedBlockSize <= 0)
      throw std::invalid_argument(blockSizeMessage(diagonalizedBlockSize));
    if (diagonalizedBlockSize % tileSize != 0)
      throw std::invalid_argument(
          blockDivisionMessage(diagonalizedBlockSize, tileSize));
    if (interleaved || numDuplicated > 1)
      throw std::invalid_argument(
          "Diagonalized dim can't be interleaved, complex packed, or "
          "duplicated");
    // getExternalSize applies the block rounding only for index 0.
    if (diagonalizedDimIndex < 0 || diagonalizedDimIndex > 1)
      throw std::invalid_argument(
          "Diagonalized-dim-index must be 0 or 1. Current diagonalized dim "
          "index=" +
          std::to_string(diagonalizedDimIndex));
  } else {
    if (diagonalizedBlockSize != -1)
      throw std::invalid_argument(
          "A non-diagonalized dim must have an unset diagonalized block size. "
          "Current block size=" +
          std::to_string(diagonalizedBlockSize));
    if (diagonalizedDimIndex != -1)
      throw std::invalid_argument(
          "A non-diagonalized dim must have an unset diagonalized dim index. "
          "Current diagonalized dim index=" +
          std::to_string(diagonalizedDimIndex));
  }
}

// A fully duplicated side can meet any layout, so the interleaving, external-size and size checks
// apply only when neither side is fully duplicated. The complex-packing rules decide last.
bool TTDim::isCompatible(const TTDim& other, ActionType action) const
{
  if (tileSize != other.tileSize)
    return false;
  if (isIncomplete() || other.isIncomplete())
    return false;
  if (diagonalized || other.diagonalized)
    return false;
  if (!isFullyDuplicated() && !other.isFullyDuplicated()) {
    if (interleaved != other.interleaved)
      return false;
    if (interleaved && externalSize != other.externalSize)
      return false;
    if (originalSize != other.originalSize)
      return false;
  }
  return TTComplexPackUtils::isCompatible(*this, other, action);
}

// Merges other into this dim for the result of an element-wise operation: the larger original
// size, the smaller duplication, and complex packing if either side has it. A fully duplicated
// side also takes the other's interleaving and external size. Example: a fully duplicated 1/4
// merged with 3/4 becomes 3/4 with no duplication.
void TTDim::applyCompatibilityAdjustments(const TTDim& other, ActionType action)
{
  if (diagonalized || other.diagonalized)
    throw std::runtime_error(
        "Internal: can't apply compatibility adjustments on diagonalized dims");
  const int ua = getNumUnusedSlots();
  const int ub = other.getNumUnusedSlots();
  const bool multiplicative = action == MULTIPLICATIVE_ACTION_TYPE;

  // With equal unused counts, a product is unknown only when both sides are unknown, and a sum
  // when either is. With different counts, a product takes the flag of the side with more unused
  // slots, and a sum is always unknown.
  bool unknown;
  if (ua == ub)
    unknown = multiplicative
                  ? (areUnusedSlotsUnknown && other.areUnusedSlotsUnknown)
                  : (areUnusedSlotsUnknown || other.areUnusedSlotsUnknown);
  else if (multiplicative)
    unknown = ua > ub ? areUnusedSlotsUnknown : other.areUnusedSlotsUnknown;
  else
    unknown = true;

  refuseGrowthOverUnknowns(std::max(originalSize, other.originalSize),
                           "applyCompatibilityAdjustments");
  // Taken before the edit, which changes the duplication that decides it.
  const bool fullyDuplicated = isFullyDuplicated();
  change([&](TTDim& d) {
    if (fullyDuplicated) {
      d.externalSize = other.externalSize;
      d.interleaved = other.interleaved;
    }
    d.originalSize = std::max(d.originalSize, other.originalSize);
    d.numDuplicated = std::min(d.numDuplicated, other.numDuplicated);
    d.areUnusedSlotsUnknown = unknown;
    d.isComplexPacked = d.isComplexPacked || other.isComplexPacked;
  });
}

void TTDim::debugPrint(const std::string& title, Verbosity verbosity,
                       std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty()) {
    PrintUtils::printTitle(out, "TTDim", title);
    out << std::endl;
  }
  if (numDuplicated <= 1) {
    out << originalSize;
  } else {
    out << "*";
    if (!isFullyDuplicated())
      out << numDuplicated;
  }
  if (areUnusedSlotsUnknown)
    out << "?";
  if (interleaved) {
    out << "~";
    // Printing serves error reports, so it must not fail on the invalid
    // tile size such a report may be about.
    if (tileSize > 0 && externalSize != getMinimalExternalSize())
      out << externalSize;
  }
  if (isComplexPacked)
    out << "(c)";
  if (tileSize != 1)
    out << "/" << tileSize;
}

// The external size is written only when interleaved, and the block size and index only when
// diagonalized; load reads the same order. Returns the number of bytes written.
std::streamoff TTDim::save(std::ostream& stream) const
{
  const std::streampos start = stream.tellp();
  BinIoUtils::writeDimInt(stream, originalSize);
  BinIoUtils::writeDimInt(stream, tileSize);
  BinIoUtils::writeDimInt(stream, numDuplicated);
  BinIoUtils::writeBool(stream, areUnusedSlotsUnknown);
  BinIoUtils::writeBool(stream, isComplexPacked);
  BinIoUtils::writeBool(stream, interleaved);
  if (interleaved)
    BinIoUtils::writeDimInt(stream, externalSize);
  BinIoUtils::writeBool(stream, diagonalized);
  if (diagonalized) {
    BinIoUtils::writeDimInt(stream, diagonalizedBlockSize);
    BinIoUtils::writeDimInt(stream, diagonalizedDimIndex);
  }
  return stream.tellp() - start;
}

std::streamoff TTDim::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // Reads into a temporary, so a stream that ends early leaves this dim untouched. Fields absent
  // from the stream keep the constructor's values: not diagonalized, with block size and index -1.
  TTDim res(1, 1);
  BinIoUtils::readOrReport(
      "Cannot load TTDim: the stream ended before the dimension was complete",
      [&] {
        res.originalSize = BinIoUtils::readDimInt(stream);
        res.tileSize = BinIoUtils::readDimInt(stream);
        res.numDuplicated = BinIoUtils::readDimInt(stream);
        res.areUnusedSlotsUnknown = BinIoUtils::readBool(stream);
        res.isComplexPacked = BinIoUtils::readBool(stream);
        res.interleaved = BinIoUtils::readBool(stream);
        if (res.interleaved)
          res.externalSize = BinIoUtils::readDimInt(stream);
        res.diagonalized = BinIoUtils::readBool(stream);
        if (res.diagonalized) {
          res.diagonalizedBlockSize = BinIoUtils::readDimInt(stream);
          res.diagonalizedDimIndex = BinIoUtils::readDimInt(stream);
        }
      });

  // The saved values are checked before anything derives sizes from them:
  // a zero tile size or a wild count must not reach a division or an
  // allocation.
  try {
    res.validateValues();
    // A non-interleaved external size is not saved, so it is derived once validation has shown a
    // positive tile size.
    if (!res.interleaved)
      res.externalSize = res.getMinimalExternalSize();
    else if (!res.isIncomplete() &&
             res.externalSize < res.getMinimalExternalSize())
      throw std::invalid_argument(
          "interleaved external size " + std::to_string(res.externalSize) +
          " is smaller than the minimum " +
          std::to_string(res.getMinimalExternalSize()));
  } catch (const std::exception& e) {
    // Every failure is rethrown as invalid_argument with a common prefix.
    throw std::invalid_argument(std::string("Cannot load TTDim: ") + e.what());
  }
  commit(res);
  // Returns the number of bytes read.
  return stream.tellg() - start;
}

std::unique_ptr<SaveableBasic> TTDim::newForLoad() const
{
  // A valid placeholder of size 1 in tiles of 1 that the loader fills.
  return std::make_unique<TTDim>(1, 1);
}

void TTDim::takeOverLoaded(SaveableBasic& loaded)
{
  // A reference dynamic_cast throws std::bad_cast when loaded is not a TTDim. commit lets the
  // shape approve the loaded values.
  commit(dynamic_cast<const TTDim&>(loaded));
}

} // namespace vantelis
