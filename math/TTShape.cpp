/*
 * Holds a tile tensor shape as an ordered list of TTDim plus a diagonalized flag, and answers
 * size, packing, rotation and compatibility queries over it. Each dim keeps a back link to the
 * shape that holds it, so every copy, move, swap, assignment and commit ends in linkDims(). Most
 * mutators edit a copy through changeDims(), check that the slot and tile counts fit an int, and
 * pass it to commit(), which lets an installed guard refuse the change before the new dims are
 * swapped in; a refused or failing edit leaves the shape as it was. Diagonalization ties dims 0
 * and 1 to a shared block size, which setDiagonalized(), getSubShape() and load() keep consistent.
 * Errors mostly go through reportError(), which prints the shape to standard error and then throws
 * std::invalid_argument.
 */
#include "math/TTShape.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/impl/TTDiagUtils.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantelis {

namespace {

// The vector-style index checks of the shape, in words naming the index.
void requireDimIndex(int i, int numDims)
{
  // With 3 dims, i = 3 or i = -1 throws std::out_of_range whose message ends "the index must be 0
  // to 2".
  if (i < 0 || i >= numDims)
    throw std::out_of_range("Dimension " + std::to_string(i) +
                            " does not exist for this shape of " +
                            std::to_string(numDims) +
                            " dimensions: the index must be 0 to " +
                            std::to_string(numDims - 1));
}

// Shared by requireCountsFit() and load(), so both refusals name the same cause.
const char* const COUNTS_OVERFLOW = "tile or tile grid sizes overflow";

/// The number of slots in a tile and of tiles in the grid, or the first
/// count that passes the largest int; the tile grid and every tile are
/// allocated from these, so a shape whose counts an int cannot hold is
/// refused. Each factor is an int, so the product passes the limit in 64
/// bits before it can overflow them.
struct ShapeCounts
{
  // Starting at 1 means a shape with no dims counts one slot and one tile, and fits.
  std::int64_t slots = 1;
  std::int64_t tiles = 1;
  bool fits = true;
};

// Multiplies every tile size into slots, and only the positive external sizes into tiles. For
// example, tile sizes 4096, 4096 and 256 give 16,777,216 slots after two dims and 4,294,967,296
// after the third, so fits turns false and the loop stops.
ShapeCounts countSlotsAndTiles(const std::vector<TTDim>& dims)
{
  const std::int64_t most = std::numeric_limits<int>::max();
  ShapeCounts res;
  for (const TTDim& d : dims) {
    res.slots *= d.getTileSize();
    const int ext = d.getExternalSize();
    if (ext > 0)
      res.tiles *= ext;
    // Checked after each dim, so a running product is at most the int limit before the next int
    // factor and the 64-bit product cannot overflow.
    if (res.slots > most || res.tiles > most) {
      res.fits = false;
      break;
    }
  }
  return res;
}

} // namespace

TTShape::TTShape() = default;

// One dim per tile size, each built with the same other arguments; the count check makes the
// constructor throw std::invalid_argument when the product of tile sizes passes the int limit.
TTShape::TTShape(const std::vector<int>& tileSizes)
{
  dims.reserve(tileSizes.size());
  for (int t : tileSizes)
    dims.emplace_back(-1, t, 1, false, false, false);
  linkDims();
  requireCountsFit();
}

// The guard is not taken from other; the copied dims still link to other until linkDims() points
// them at this shape.
TTShape::TTShape(const TTShape& other)
    : SaveableBasic(other), diagonalized(other.diagonalized), dims(other.dims)
{
  linkDims();
}

// The moved dims still link to other until linkDims() points them at this shape; the guard is not
// taken from other.
TTShape::TTShape(TTShape&& other) noexcept
    : SaveableBasic(other), diagonalized(other.diagonalized),
      dims(std::move(other.dims))
{
  linkDims();
}

// Replaces only the value: this shape keeps its own guard, which is not consulted here.
TTShape& TTShape::operator=(const TTShape& other)
{
  if (this != &other) {
    diagonalized = other.diagonalized;
    dims = other.dims;
    linkDims();
  }
  return *this;
}

TTShape& TTShape::operator=(TTShape&& other) noexcept
{
  if (this != &other) {
    diagonalized = other.diagonalized;
    dims = std::move(other.dims);
    linkDims();
  }
  return *this;
}

// Guards stay where they are; both shapes relink because each vector now holds the other's dims.
void TTShape::swapValue(TTShape& other) noexcept
{
  std::swap(diagonalized, other.diagonalized);
  dims.swap(other.dims);
  linkDims();
  other.linkDims();
}

// The dims are relinked after the guard is set.
void TTShape::installGuard(const TTShapeGuard* newGuard)
{
  guard = newGuard;
  linkDims();
}

// Every TTDim's link.shape must name the shape that holds it, so any code that copies, moves or
// swaps a dims vector calls this afterwards.
void TTShape::linkDims()
{
  for (TTDim& d : dims)
    d.link.shape = this;
}

// The guard sees the current and the proposed shape before anything changes; if it throws, this
// shape is untouched. After the swap, next holds the old dims.
void TTShape::commit(TTShape&& next)
{
  if (guard != nullptr)
    guard->approveShapeChange(*this, next);
  diagonalized = next.diagonalized;
  dims.swap(next.dims);
  linkDims();
}

// Lets the guard judge a change to one dim as a change to the whole shape; with no guard, every
// change is accepted.
void TTShape::approveDimChange(const TTDim& dim, const TTDim& next) const
{
  if (guard == nullptr)
    return;
  // The dim must be an element of this shape's own vector: the pointer difference gives its index,
  // and the assert stops a dim from elsewhere.
  const std::ptrdiff_t index = &dim - dims.data();
  always_assert(index >= 0 && index < static_cast<std::ptrdiff_t>(dims.size()));
  TTShape candidate(*this);
  candidate.dims[index] = next;
  guard->approveShapeChange(*this, candidate);
}

void TTShape::requireCountsFit() const
{
  if (!countSlotsAndTiles(dims).fits)
    reportError(std::string("Shape ") + COUNTS_OVERFLOW +
                    ": its tiles or its tile grid would hold more than " +
                    std::to_string(std::numeric_limits<int>::max()) +
                    " entries",
                -1);
}

TTShape::TTShape(std::initializer_list<int> tileSizes)
    : TTShape(std::vector<int>(tileSizes))
{
}

TTShape::~TTShape() = default;

TTDim& TTShape::getDim(int i)
{
  validateDimExists(i);
  return dims[i];
}

const TTDim& TTShape::getDim(int i) const
{
  validateDimExists(i);
  return dims[i];
}

// With includeDuplications, original size 1 duplicated 4 times gives 4, while original size 6
// duplicated 2 times gives 6.
std::vector<int> TTShape::getOriginalSizes(bool includeDuplications) const
{
  std::vector<int> res;
  res.reserve(dims.size());
  for (const TTDim& d : dims)
    res.push_back(includeDuplications
                      ? std::max(d.getOriginalSize(), d.getNumDuplicated())
                      : d.getOriginalSize());
  return res;
}

std::vector<int> TTShape::getTileSizes() const
{
  std::vector<int> res;
  res.reserve(dims.size());
  for (const TTDim& d : dims)
    res.push_back(d.getTileSize());
  return res;
}

std::vector<int> TTShape::getExternalSizes() const
{
  std::vector<int> res;
  res.reserve(dims.size());
  for (const TTDim& d : dims)
    res.push_back(d.getExternalSize());
  return res;
}

std::int64_t TTShape::getNumUsedTiles() const
{
  // A dim reached through getDim() may have grown since the last check.
  requireCountsFit();
  // Unlike countSlotsAndTiles(), every external size enters this product, non-positive ones
  // included.
  std::int64_t res = 1;
  for (const TTDim& d : dims)
    res *= d.getExternalSize();
  return res;
}

std::int64_t TTShape::getNumSlotsInTile() const
{
  requireCountsFit();
  // Once the check passes, slots is the full product of the tile sizes.
  return countSlotsAndTiles(dims).slots;
}

int TTShape::getNumOriginalSlots() const
{
  // Only a complete shape has a product of original sizes, which is accumulated in an int.
  always_assert(!isIncomplete());
  int res = 1;
  for (const TTDim& d : dims)
    res *= d.getOriginalSize();
  return res;
}

bool TTShape::isIncomplete() const
{
  for (const TTDim& d : dims)
    if (d.isIncomplete())
      return true;
  return false;
}

// A shape with no dims counts as all incomplete, yet isIncomplete() is false for it.
bool TTShape::areAllDimsIncomplete() const
{
  for (const TTDim& d : dims)
    if (!d.isIncomplete())
      return false;
  return true;
}

int TTShape::getNumIncompleteDims() const
{
  int res = 0;
  for (const TTDim& d : dims)
    if (d.isIncomplete())
      ++res;
  return res;
}

int TTShape::getNumComplexPackedDims() const
{
  int res = 0;
  for (const TTDim& d : dims)
    if (d.getIsComplexPacked())
      ++res;
  return res;
}

// Index of the first complex-packed dim, or -1 when there is none.
int TTShape::getComplexPackedDim() const
{
  for (int i = 0; i < getNumDims(); ++i)
    if (dims[i].getIsComplexPacked())
      return i;
  return -1;
}

bool TTShape::containsUnknownUnusedSlots() const
{
  for (const TTDim& d : dims)
    if (d.getAreUnusedSlotsUnknown())
      return true;
  return false;
}

bool TTShape::includesDuplicatedSlots() const
{
  for (const TTDim& d : dims)
    if (d.getNumDuplicated() > 1)
      return true;
  return false;
}

// A bad index throws std::out_of_range through requireDimIndex(), not std::invalid_argument as
// getDim() does.
bool TTShape::isDegenerateTileDim(int i) const
{
  requireDimIndex(i, getNumDims());
  return dims[i].getTileSize() == 1;
}

// Returns the product of the tile sizes of the dims after d. With tile sizes 2, 4 and 8: d = -1
// gives 64, d = 0 gives 32, d = 2 gives 1; any d at or past the last dim also gives 1 without
// error.
int TTShape::getRotateOffsetOfDim(int d) const
{
  // -1 stands before the first dimension (the product of every tile size);
  // an index below it would be read from outside the shape.
  if (d < -1)
    validateDimExists(d);
  // Past the last dimension nothing follows; d + 1 could also overflow.
  if (d >= getNumDims() - 1)
    return 1;
  int res = 1;
  for (int i = d + 1; i < getNumDims(); ++i)
    res *= dims[i].getTileSize();
  return res;
}

// Dim d rotates only if its tile size is above 1 and every earlier dim has tile size 1 or is fully
// duplicated. Tile sizes 1, 4 allow rotating dim 1; with 2, 4 and dim 0 not fully duplicated they
// do not.
bool TTShape::isRotatable(int d) const
{
  validateDimExists(d);
  if (dims[d].getTileSize() == 1)
    return false;
  for (int i = 0; i < d; ++i)
    if (dims[i].getTileSize() > 1 && !dims[i].isFullyDuplicated())
      return false;
  return true;
}

// A negative numDims skips the count check. Every dim except the last must have tile size 1: 1, 1,
// 16 is batch packing and 1, 2, 16 is not; zero or one dim always is.
bool TTShape::isBatchPacking(int numDims) const
{
  if (numDims >= 0 && numDims != getNumDims())
    return false;
  if (getNumDims() <= 1)
    return true;
  for (int i = 0; i + 1 < getNumDims(); ++i)
    if (dims[i].getTileSize() != 1)
      return false;
  return true;
}

bool TTShape::operator==(const TTShape& other) const
{
  // The guard plays no part in equality.
  return diagonalized == other.diagonalized && dims == other.dims;
}

void TTShape::setOriginalSizes(const std::vector<int>& orgSizes,
                               bool keepInterleavedExternalSizes)
{
  // One size per dim is required.
  always_assert(orgSizes.size() == dims.size());
  changeDims([&](std::vector<TTDim>& next) {
    for (size_t i = 0; i < next.size(); ++i)
      next[i].setOriginalSize(orgSizes[i], keepInterleavedExternalSizes,
                              "setOriginalSizes", std::to_string(i));
  });
}

// The edit runs on a copy, so a throw from the edit, the count check or the guard leaves the shape
// as it was.
template <class Edit>
void TTShape::changeDims(Edit edit)
{
  // Edited on a copy, so that a refused edit leaves the shape as it was.
  TTShape candidate;
  candidate.diagonalized = diagonalized;
  candidate.dims = dims;
  edit(candidate.dims);
  candidate.linkDims();
  // requireCountsFit() builds and throws the error, so it is only called on the failing path.
  if (!countSlotsAndTiles(candidate.dims).fits)
    candidate.requireCountsFit();
  // Guard approval comes last, after the edit and the count check.
  commit(std::move(candidate));
}

void TTShape::setOriginalSizes(std::initializer_list<int> orgSizes,
                               bool keepInterleavedExternalSizes)
{
  setOriginalSizes(std::vector<int>(orgSizes), keepInterleavedExternalSizes);
}

void TTShape::setAllUnusedSlotsUnknown()
{
  changeDims([](std::vector<TTDim>& next) {
    for (TTDim& d : next)
      d.setUnusedSlotsUnknown();
  });
}

void TTShape::clearUnknowns()
{
  changeDims([](std::vector<TTDim>& next) {
    for (TTDim& d : next)
      d.setAreUnusedSlotsUnknown(false);
  });
}

void TTShape::removeDuplications()
{
  changeDims([](std::vector<TTDim>& next) {
    for (TTDim& d : next)
      d.setNumDuplicated(1);
  });
}

void TTShape::setAllInterleaved()
{
  // Dims that are already interleaved keep their settings.
  changeDims([](std::vector<TTDim>& next) {
    for (TTDim& d : next)
      if (!d.isInterleaved())
        d.setInterleaved(true, 1);
  });
}

void TTShape::setDiagonalized(bool on)
{
  if (on && getNumDims() < 2)
    reportError(
        "To turn on diagonlization at least two dimensions must be present",
        -1);
  // Set on a copy, so that a layout the checks refuse is not left behind.
  TTShape next(*this);
  next.diagonalized = on;
  if (on) {
    // Tile sizes 4 and 8 give block 32, stored in both dims with indexes 0 and 1; load() later
    // requires exactly this layout.
    const int block = dims[0].getTileSize() * dims[1].getTileSize();
    next.dims[0].setDiagonalized(true, block, 0);
    next.dims[1].setDiagonalized(true, block, 1);
  } else {
    // Turning it off clears at most the first two dims, so shapes with fewer dims are also
    // handled.
    for (int i = 0; i < 2 && i < getNumDims(); ++i)
      next.dims[i].setDiagonalized(false, -1, -1);
  }
  // The counts are left to getNumUsedTiles(): some diagonal layouts this
  // accepts have an external size only operations that support them compute.
  next.validate();
  commit(std::move(next));
}

// A pos outside 0 to getNumDims() - 1 appends, so -1 and getNumDims() both add at the end.
// Diagonalized dims are refused, as are positions 0 and 1 of a diagonalized shape.
void TTShape::addDim(const TTDim& dim, int pos)
{
  if (dim.isDiagonalized())
    reportError("Can't add a diagonalized dim. To specify diagonalization, "
                "first add ordinary dims, then use TTShape::setDiagonalized().",
                -1);
  if (diagonalized && (pos == 0 || pos == 1))
    reportError("Can't add dimensions in the first or second positions of a "
                "diagonalized shape.",
                -1);
  changeDims([&](std::vector<TTDim>& next) {
    if (pos >= 0 && pos < getNumDims())
      next.insert(next.begin() + pos, dim);
    else
      next.push_back(dim);
  });
}

void TTShape::insertDimAt(const TTDim& dim, int pos)
{
  // Unlike addDim(), a position outside 0 to getNumDims() throws; pos equal to getNumDims()
  // appends.
  if (pos < 0 || pos > getNumDims())
    throw std::out_of_range("Cannot insert a dimension at position " +
                            std::to_string(pos) + " of a shape with " +
                            std::to_string(getNumDims()) + " dims");
  changeDims([&](std::vector<TTDim>& next) {
    next.insert(next.begin() + pos, dim);
  });
}

void TTShape::removeDim(int d)
{
  if (d < 0 || d >= getNumDims())
    throw std::runtime_error("Given dim doesn't exists");
  if (diagonalized && d <= 1)
    reportError("Cannot remove any of the first two dims of a diagonalized shape",
                -1);
  // At least three dims are needed, so the result keeps at least two.
  if (getNumDims() <= 2)
    throw std::runtime_error("Number of dims is less than 3");
  changeDims([&](std::vector<TTDim>& next) { next.erase(next.begin() + d); });
}

// Order entries may repeat or leave out dims; the result has one dim per entry, so {2, 0} on a
// 3-dim shape gives 2 dims.
void TTShape::reorderDims(const std::vector<int>& order)
{
  if (diagonalized)
    reportError("Cannot reorder a diagonalized shape", -1);
  for (int o : order)
    if (o < 0 || o >= getNumDims())
      throw std::out_of_range("Cannot reorder dims: dim " + std::to_string(o) +
                              " does not exist in a shape with " +
                              std::to_string(getNumDims()) + " dims");
  changeDims([&](std::vector<TTDim>& next) {
    std::vector<TTDim> reordered;
    reordered.reserve(order.size());
    for (int o : order)
      reordered.push_back(dims[o]);
    next.swap(reordered);
  });
}

void TTShape::splitDimTile(int d, int tileSize1, int tileSize2)
{
  // Checks that d exists and that its packing allows BASIC_TILING before dims[d] is read.
  allowDimPacking(d, {BASIC_TILING}, {}, "splitDimTile");
  if (tileSize1 * tileSize2 != dims[d].getTileSize())
    throw std::runtime_error("Tile sizes do not match when splitting dimension");
  if (tileSize2 < dims[d].getOriginalSize())
    throw std::runtime_error("Original size is too big to be splitted");
  // Tile size 8 with original size 3 split as 2 and 4 gives dim d with tile 2 and original 1, then
  // a copy of the old dim with tile 4 and original 3, keeping its other settings.
  changeDims([&](std::vector<TTDim>& next) {
    TTDim second = next[d];
    next[d].setTileSize(tileSize1);
    next[d].setOriginalSize(1, false);
    second.setTileSize(tileSize2);
    next.insert(next.begin() + d + 1, second);
  });
}

// The range is half-open: [first, last).
TTShape TTShape::getSubShape(int first, int last) const
{
  if (last <= first)
    reportError("Can't return an empty sub shape", -1);
  if (first < 0 || last > getNumDims())
    throw std::out_of_range("Sub shape [" + std::to_string(first) + ", " +
                            std::to_string(last) +
                            ") is out of the range of a shape with " +
                            std::to_string(getNumDims()) + " dims");
  // Dims 0 and 1 must be taken together or not at all: first == 1 takes dim 1 alone, and [0, 1)
  // takes dim 0 alone.
  if (diagonalized && (first == 1 || (first == 0 && last == 1)))
    reportError("Cannot return a subshape of a diagonalized shape with just "
                "one of the two diagonalized dimensions. first=" +
                    std::to_string(first) + " last=" + std::to_string(last),
                -1);
  TTShape res;
  for (int i = first; i < last; ++i) {
    // Copied undiagonalized; when first is 0, setDiagonalized() below recomputes the block from
    // the tile sizes and validates it.
    TTDim d = dims[i];
    if (d.isDiagonalized())
      d.setDiagonalized(false, -1, -1);
    res.dims.push_back(d);
  }
  if (diagonalized && first == 0)
    res.setDiagonalized(true);
  return res;
}

TTShape TTShape::getWithDuplicatedDims(
    const std::vector<int>& dimsToDuplicate) const
{
  // The copy is edited directly, not through changeDims(), so there is no count check or guard
  // approval. Each index is checked and throws std::out_of_range when bad; an index listed twice
  // is duplicated twice.
  TTShape res(*this);
  for (int d : dimsToDuplicate) {
    requireDimIndex(d, getNumDims());
    res.dims[d].duplicate(-1);
  }
  return res;
}

TTShape TTShape::getWithDuplicatedDims(
    std::initializer_list<int> dimsToDuplicate) const
{
  return getWithDuplicatedDims(std::vector<int>(dimsToDuplicate));
}

TTShape TTShape::getWithDuplicatedDim(int d) const
{
  return getWithDuplicatedDims(std::vector<int>{d});
}

TTShape TTShape::getIncompleteTileSizesAndInterleaved() const
{
  TTShape res;
  // The diagonalized flag is not carried into the result.
  for (const TTDim& d : dims)
    res.dims.push_back(d.getAsIncompleteTileSizeAndInterleaved());
  return res;
}

void TTShape::validate() const
{
  // Only diagonalized shapes have checks here.
  if (diagonalized)
    TTDiagUtils::validateShape(*this);
}

void TTShape::validateDimExists(int d) const
{
  if (d < 0 || d >= getNumDims())
    reportError("Dimension " + std::to_string(d) +
                    " does not exist for this shape",
                -1);
}

void TTShape::assertOriginalSizes(const std::vector<int>& sizes) const
{
  if (sizes.size() != dims.size())
    reportError("expected shape with " + std::to_string(sizes.size()) +
                    " dims",
                -1);
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] != 0 && sizes[i] != dims[i].getOriginalSize())
      reportError("expected shape with original size of " +
                      std::to_string(sizes[i]),
                  static_cast<int>(i));
}

void TTShape::allowDimPacking(int d,
                              const std::vector<TTDimTilingMethod>& methods,
                              const std::vector<TTDimFlag>& flags,
                              const std::string& operationName) const
{
  validateDimExists(d);
  // Passes this shape and d so the dim's own reports can name both.
  dims[d].allowPackingImpl(methods, flags, operationName, this, d);
}

void TTShape::printError(const std::string& message, int d) const
{
  std::cerr << "TT shape error:" << std::endl;
  std::cerr << message << std::endl;
  std::cerr << "In this shape: " << toString(VERBOSITY_REGULAR) << std::endl;
  // A d of -1, or any other bad index, leaves out the dim line.
  if (d >= 0 && d < getNumDims())
    std::cerr << "In dimension " << d << ": "
              << dims[d].toString(VERBOSITY_REGULAR) << std::endl;
}

void TTShape::reportError(const std::string& message, int d) const
{
  printError(message, d);
  throw std::invalid_argument(message);
}

void TTShape::reportError(const std::string& message,
                          const TTShape& expected) const
{
  printError(message, -1);
  std::cerr << "Expected shape: " << expected.toString(VERBOSITY_REGULAR)
            << std::endl;
  throw std::invalid_argument(message);
}

void TTShape::reportError(const std::string& message, int d,
                          const TTDim& expected) const
{
  printError(message, d);
  std::cerr << "Expected dim: " << expected.toString(VERBOSITY_REGULAR)
            << std::endl;
  throw std::invalid_argument(message);
}

bool TTShape::isCompatible(const TTShape& other, ActionType action) const
{
  if (getNumDims() != other.getNumDims())
    return false;
  // A diagonalized shape on either side is never compatible.
  if (diagonalized || other.diagonalized)
    return false;
  for (int i = 0; i < getNumDims(); ++i)
    if (!dims[i].isCompatible(other.dims[i], action))
      return false;
  return true;
}

void TTShape::assertCompatible(const TTShape& other, ActionType action,
                               const std::string& extraText) const
{
  std::string message;
  if (getNumDims() != other.getNumDims()) {
    message = "Mismatching order: " + std::to_string(getNumDims()) + " vs " +
              std::to_string(other.getNumDims());
  } else {
    for (int i = 0; i < getNumDims(); ++i) {
      // Stops at the first mismatching dim; an empty message means every dim matched.
      if (!dims[i].isCompatible(other.dims[i], action)) {
        message = "Dimension " + std::to_string(i) + " mismatches: " +
                  dims[i].toString(VERBOSITY_REGULAR) + " vs. " +
                  other.dims[i].toString(VERBOSITY_REGULAR);
        break;
      }
    }
  }
  if (message.empty())
    return;
  std::cerr << "Mismatching tile tensor shapes: " << std::endl;
  std::cerr << "First: " << toString(VERBOSITY_REGULAR) << std::endl;
  std::cerr << "Second: " << other.toString(VERBOSITY_REGULAR) << std::endl;
  if (!extraText.empty())
    std::cerr << extraText << std::endl;
  std::cerr << message << std::endl;
  throw std::invalid_argument(message);
}

void TTShape::applyCompatibilityAdjustments(const TTShape& other,
                                            ActionType action)
{
  changeDims([&](std::vector<TTDim>& next) {
    // other.dims.at() throws std::out_of_range when other has fewer dims, and the copy keeps this
    // shape unchanged; extra dims in other are ignored.
    for (size_t i = 0; i < next.size(); ++i)
      next[i].applyCompatibilityAdjustments(other.dims.at(i), action);
  });
}

void TTShape::debugPrint(const std::string& title, Verbosity verbosity,
                         std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << " ";
  out << "[";
  // " (d)" marks a diagonalized shape.
  if (diagonalized)
    out << " (d)";
  for (int i = 0; i < getNumDims(); ++i) {
    if (i > 0)
      out << ", ";
    dims[i].debugPrint("", verbosity, out);
  }
  out << "]";
}

std::string TTShape::tileLayoutToString() const
{
  // Tile sizes 2 and 4 give "( 2 x 4 )".
  std::string res = "( ";
  for (int i = 0; i < getNumDims(); ++i) {
    if (i > 0)
      res += " x ";
    res += std::to_string(dims[i].getTileSize());
  }
  return res + " )";
}

// Written as the dim count, then the diagonalized flag, then each dim; the return value is the
// byte count, taken as the difference of tellp().
std::streamoff TTShape::save(std::ostream& stream) const
{
  const std::streampos start = stream.tellp();
  BinIoUtils::writeDimInt(stream, getNumDims());
  BinIoUtils::writeBool(stream, diagonalized);
  for (const TTDim& d : dims)
    d.save(stream);
  return stream.tellp() - start;
}

std::streamoff TTShape::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  const int numDims = BinIoUtils::readOrReport(
      "Cannot load TTShape: the stream ended before the number of dims",
      [&] { return BinIoUtils::readDimInt(stream); });
  // The count is checked before any dim is read.
  if (numDims < 0 || numDims > maxSavedDims)
    throw std::length_error("Cannot load TTShape: number of dims " +
                            std::to_string(numDims) + " is out of range 0.." +
                            std::to_string(maxSavedDims));
  TTShape res;
  res.diagonalized = BinIoUtils::readOrReport(
      "Cannot load TTShape: the stream ended before the diagonalized flag",
      [&] { return BinIoUtils::readBool(stream); });
  // Dims are read one at a time so a stream shorter than its count fails at
  // its end instead of allocating for the count.
  for (int i = 0; i < numDims; ++i) {
    TTDim d(1, 1);
    d.load(stream);
    res.dims.push_back(d);
  }

  const auto refuse = [](const std::string& why) {
    throw std::invalid_argument("Cannot load TTShape: " + why);
  };
  // The loaded flag and dims are checked together, since each is read independently from the
  // stream.
  if (res.diagonalized) {
    if (numDims < 2)
      refuse("a diagonalized shape needs at least two dims");
    // In 64 bits: two saved tile sizes may multiply past the largest int.
    const std::int64_t block =
        std::int64_t(res.dims[0].getTileSize()) * res.dims[1].getTileSize();
    // Each of the first two dims must be diagonalized, carry its own index and hold the product of
    // both tile sizes as its block size, as setDiagonalized() stores.
    for (int i = 0; i < 2; ++i) {
      const TTDim& d = res.dims[i];
      if (!d.isDiagonalized() || d.getDiagonalizedDimIndex() != i ||
          d.getDiagonalizedBlockSize() != block)
        refuse("dim " + std::to_string(i) +
               " does not match the diagonal layout of the shape");
    }
  }
  // Outside dims 0 and 1 of a diagonalized shape, no dim may be diagonalized.
  for (int i = res.diagonalized ? 2 : 0; i < numDims; ++i)
    if (res.dims[i].isDiagonalized())
      refuse("dim " + std::to_string(i) + " is diagonalized out of place");

  // The tile and the tile grid are allocated from these sizes later on.
  if (!countSlotsAndTiles(res.dims).fits)
    refuse(COUNTS_OVERFLOW);
  if (res.diagonalized) {
    // Errors from the diagonal layout check are rethrown with the load prefix.
    try {
      res.validate();
    } catch (const std::invalid_argument& e) {
      refuse(e.what());
    }
  }
  // Only a shape that passed every check is committed, and the guard may still refuse it, leaving
  // this shape unchanged.
  commit(std::move(res));
  return stream.tellg() - start;
}

std::unique_ptr<SaveableBasic> TTShape::newForLoad() const
{
  return std::make_unique<TTShape>();
}

void TTShape::takeOverLoaded(SaveableBasic& loaded)
{
  // dynamic_cast on a reference throws std::bad_cast when loaded is not a TTShape; otherwise its
  // dims move in through commit(), so the guard approves them.
  commit(std::move(dynamic_cast<TTShape&>(loaded)));
}

} // namespace vantelis
