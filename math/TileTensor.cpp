/*
 * Implements the bookkeeping every tile tensor shares: its tiled shape, whether its tiles are
 * packed, its lazy mode with chain index and file, and the checks that keep these consistent with
 * the context and with the tiles. saveImpl writes the shape, packed flag, lazy mode, chain index
 * and file in that order. loadImpl reads them into a separate CommonPart, checks it with the same
 * checkCommonPart that validateSavable uses, and only then moves it in. approveShapeChange decides
 * which shape edits a tensor that holds values may take: slots must stay where the tiles hold
 * them, and no slot may be claimed as an element, copy or zero that it is not known to be.
 */
#include "math/TileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/RunStats.h"
#include "hebase/Tile.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vantelis {

namespace {

/// The longest lazy-load path a saved tile tensor may hold.
const long maxLazyLoadFileLength = 10240;

} // namespace

TileTensor::TileTensor(const HeContext& he) : he(&he)
{
  // Makes this tensor the guard of its own shape.
  shape.installGuard(this);
}

TileTensor::TileTensor(const TileTensor& src)
    : Saveable(src), TTShapeGuard(src), he(src.he), isPacked(src.isPacked),
      shape(src.shape), lazyMode(src.lazyMode),
      lazyChainIndex(src.lazyChainIndex), lazyLoadFile(src.lazyLoadFile)
{
  // Installs this tensor as guard of the copied shape, whatever guard the copy carried.
  shape.installGuard(this);
}

TileTensor::~TileTensor() = default;

void TileTensor::swapCommonPart(TileTensor& other) noexcept
{
  // Swaps every common field except the context pointer he; the function is noexcept.
  std::swap(isPacked, other.isPacked);
  shape.swapValue(other.shape);
  std::swap(lazyMode, other.lazyMode);
  std::swap(lazyChainIndex, other.lazyChainIndex);
  lazyLoadFile.swap(other.lazyLoadFile);
}

void TileTensor::assignCommonPart(const TileTensor& src)
{
  if (this == &src)
    return;
  // The file name is copied into a local first and swapped in last, so the steps that allocate run
  // before any field is changed.
  std::string file(src.lazyLoadFile);
  // Dims assigned over as many dims allocate nothing; other dims are built
  // aside and swapped in.
  if (shape.getNumDims() == src.shape.getNumDims()) {
    shape = src.shape;
  } else {
    TTShape copy(src.shape);
    shape.swapValue(copy);
  }
  he = src.he;
  isPacked = src.isPacked;
  lazyMode = src.lazyMode;
  lazyChainIndex = src.lazyChainIndex;
  lazyLoadFile.swap(file);
}

void TileTensor::validateSavable() const
{
  // What the loader would refuse is refused here, by the same check.
  checkCommonPart(shape, isPacked, lazyMode,
                  "Cannot save a " + getClassNameImpl());
  // Nor may the tiles have fallen out of step with the shape.
  if (isPacked)
    validatePacked();
}

void TileTensor::saveImpl(std::ostream& stream) const
{
  // Fields go out in the order readCommonPart reads them, and lazyMode is written as a 32-bit int.
  shape.save(stream);
  BinIoUtils::writeBool(stream, isPacked);
  BinIoUtils::writeInt32(stream, static_cast<std::int32_t>(lazyMode));
  BinIoUtils::writeInt32(stream, lazyChainIndex);
  BinIoUtils::writeString(stream, lazyLoadFile);
}

void TileTensor::loadImpl(std::istream& stream)
{
  // The common part is read and checked in full before takeCommonPart moves it in, so a refused
  // stream leaves this tensor unchanged.
  takeCommonPart(readCommonPart(stream, getClassNameImpl()));
}

namespace {

// The slots of one tile of the shape, without overflow for any tile sizes.
std::int64_t slotsPerTile(const TTShape& s)
{
  // Multiplies the tile sizes and stops once the product passes 2^40; callers only compare the
  // result with the context's slot count.
  std::int64_t slots = 1;
  for (int t : s.getTileSizes()) {
    slots *= t;
    if (slots > (std::int64_t(1) << 40))
      break;
  }
  return slots;
}

} // namespace

void TileTensor::checkShapeFitsContext(const TTShape& s,
                                       const std::string& refusal) const
{
  // For example, tile sizes 16 and 256 give 4096 slots, which a context of 8192 slots refuses.
  const std::int64_t slots = slotsPerTile(s);
  if (slots != he->slotCount())
    throw std::runtime_error(refusal + ": its shape " +
                             s.toString(VERBOSITY_REGULAR) +
                             " defines tiles of " + std::to_string(slots) +
                             " slots, while the context has " +
                             std::to_string(he->slotCount()) + " slots");
}

void TileTensor::checkFlatTileIndex(int flatIndex, int numTiles) const
{
  // Valid flat indices run from 0 to numTiles-1.
  if (flatIndex < 0 || flatIndex >= numTiles)
    shape.reportError("Accessing tensor by an illegal flat index " +
                          std::to_string(flatIndex),
                      -1);
}

void TileTensor::checkTilesFillShape(const TTShape& shape,
                                     std::size_t numTiles)
{
  // A shape without dims would ask for one tile but give it no place.
  if (shape.getNumDims() == 0)
    shape.reportError("A tile tensor needs a shape of at least one dimension",
                      -1);
  if (static_cast<int>(numTiles) != shape.getNumUsedTiles())
    shape.reportError("Number of tiles in the given shape doesn't match the "
                      "vector size. The given shape has " +
                          std::to_string(shape.getNumUsedTiles()) +
                          " tiles. While the given vector is of size " +
                          std::to_string(numTiles) + ".",
                      -1);
  if (shape.isIncomplete())
    shape.reportError("Object must have a complete shape", -1);
}

bool TileTensor::shouldParallelizeTiles(int numTiles) const
{
  // A GPU tensor is never split across threads here, and on CPU only more than one tile is worth
  // it. getCurrentDevice validates packing first, so this throws on an unpacked tensor.
  if (getCurrentDevice().first == DEVICE_GPU)
    return false;
  return numTiles > 1;
}

TileTensor::CommonPart
TileTensor::readCommonPart(std::istream& stream,
                           const std::string& className) const
{
  CommonPart part;
  part.shape.load(stream);
  // mode is checked against the range NONE to LAZY_LOADING before the cast, so the cast only ever
  // sees values in that range.
  std::int32_t mode = NONE;
  // The three fixed-size fields are read inside readOrReport, so a stream that ends early is
  // reported with the class name.
  BinIoUtils::readOrReport(
      "Cannot load a " + className + ": the stream ends inside its common part",
      [&] {
        part.isPacked = BinIoUtils::readBool(stream);
        mode = BinIoUtils::readInt32(stream);
        part.lazyChainIndex = BinIoUtils::readInt32(stream);
      });
  if (mode < NONE || mode > LAZY_LOADING)
    throw std::runtime_error("Cannot load a " + className +
                             ": unknown lazy mode " + std::to_string(mode));
  part.lazyMode = static_cast<LazyMode>(mode);
  // The stored path is read with its length capped at maxLazyLoadFileLength.
  part.lazyLoadFile = BinIoUtils::readString(stream, maxLazyLoadFileLength);
  checkCommonPart(part.shape, part.isPacked, part.lazyMode,
                  "Cannot load a " + className);
  return part;
}

void TileTensor::checkCommonPart(const TTShape& s, bool packed, LazyMode mode,
                                 const std::string& refusal) const
{
  // The slot check applies only to a shape with dims. A packed tensor needs dims, and a packed or
  // lazy-encoding tensor needs a complete shape. A complete shape is also validated.
  if (s.getNumDims() > 0)
    checkShapeFitsContext(s, refusal);
  if (packed && s.getNumDims() == 0)
    throw std::runtime_error(refusal +
                             ": a packed tensor needs a shape with dimensions");
  if ((packed || mode == LAZY_ENCODING) && s.isIncomplete())
    throw std::runtime_error(refusal + ": its shape " +
                             s.toString(VERBOSITY_REGULAR) + " is incomplete");
  if (!s.isIncomplete())
    s.validate();
}

std::string TileTensor::gridIndexText(const std::vector<int>& inds)
{
  // gridIndexText({1,2}) gives "[1, 2]"; unlike shapeToString, it puts a space after each comma.
  TextStream out;
  out << "[";
  for (size_t i = 0; i < inds.size(); ++i)
    out << (i > 0 ? ", " : "") << inds[i];
  out << "]";
  return out.str();
}

void TileTensor::takeCommonPart(CommonPart&& part)
{
  shape = std::move(part.shape);
  isPacked = part.isPacked;
  lazyMode = part.lazyMode;
  lazyChainIndex = part.lazyChainIndex;
  lazyLoadFile = std::move(part.lazyLoadFile);
}

void TileTensor::validatePackedReal(const std::string& operationName) const
{
  // Adds to validatePacked a refusal of any complex-packed dim, for operations named by
  // operationName; -1 stands for no such dim.
  validatePacked();
  const int packed = shape.getComplexPackedDim();
  if (packed != -1)
    TTDim::reportPackingError("complex packed dimension", operationName,
                              &shape, packed);
}

void TileTensor::validatePacked() const
{
  if (!isPacked)
    throw std::runtime_error("This tile tensor has not been packed");
  shape.validate();
  // The shape can be edited apart from the tiles (Python hands out the
  // tensor's own shape); an operation would then walk past the tiles.
  if (lazyMode == NONE && getNumStoredTiles() != shape.getNumUsedTiles())
    throw std::runtime_error(
        "This tile tensor holds " + std::to_string(getNumStoredTiles()) +
        " tiles while its shape asks for " +
        std::to_string(shape.getNumUsedTiles()));
  // Nor may the edited shape tile the slots other than the context does:
  // every operation would index the tiles' slots through it.
  const std::int64_t slots = slotsPerTile(shape);
  if (slots != he->slotCount())
    throw std::runtime_error("This tile tensor's shape " +
                             shape.toString(VERBOSITY_REGULAR) +
                             " defines tiles of " + std::to_string(slots) +
                             " slots, while the context has " +
                             std::to_string(he->slotCount()) + " slots");
}

int TileTensor::getNumUsedTiles() const { return shape.getNumUsedTiles(); }

TensorIterator TileTensor::getExternalIterator() const
{
  // The iterator walks the tile grid, one position per tile, with dim 0 fastest.
  return TensorIterator(shape.getExternalSizes(), true);
}

std::int64_t TileTensor::getEstimatedMemoryUsageBytes() const
{
  // Returns -1 when the tensor is unpacked or the first tile cannot estimate its size. Otherwise
  // the result is the first tile's size times the tile count, taking every tile to be alike; for
  // example, 3 tiles of 1000 bytes give 3000.
  if (!isPacked)
    return -1;
  const int numTiles = getNumUsedTiles();
  if (numTiles == 0)
    return 0;
  const std::int64_t perTile =
      getTileByFlatIndex(0).getEstimatedMemoryUsageBytes();
  if (perTile < 0)
    return -1;
  return perTile * numTiles;
}

void TileTensor::reinterpretOriginalSize(int dim, int newSize)
{
  // validatePacked runs first, so an unpacked tensor throws before the dim is checked; the edit
  // itself goes through editOwnShape.
  validatePacked();
  if (dim < 0 || dim >= shape.getNumDims())
    shape.reportError("Given dim " + std::to_string(dim) + " doesn't exists",
                      -1);
  editOwnShape(
      [&](TTShape& next) { next.getDim(dim).reinterpretOriginalSize(newSize); });
}

std::uint64_t TileTensor::tileIndsToFlatInd(const std::vector<int>& inds) const
{
  const int numDims = shape.getNumDims();
  const int n = static_cast<int>(inds.size());
  // Fewer indices than dims are accepted only when each remaining dim has a single tile.
  if (n > numDims)
    shape.reportError(
        "Accessing a tensor with too many indices: " + std::to_string(n), -1);
  for (int d = n; d < numDims; ++d) {
    if (shape.getDim(d).getExternalSize() > 1)
      shape.reportError("Accessing a tensor with " + std::to_string(n) +
                            " indices, but the tensor has additional "
                            "non-trivial dimensions",
                        d);
  }
  // A single index is the flat index itself, and no strides are looked up.
  if (n == 1) {
    const int i = inds[0];
    if (i < 0 || i >= shape.getDim(0).getExternalSize())
      shape.reportError(
          "Accessing order 1 tensor with illegal tile index " +
              std::to_string(i),
          -1);
    return static_cast<std::uint64_t>(i);
  }
  // Each index is checked against its dim's tile count and weighted by its stride. With strides
  // {1,2}, inds {1,3} give 1+6=7.
  const std::vector<std::uint64_t> strides = getImplTensorStrides();
  std::uint64_t res = 0;
  for (int k = 0; k < n; ++k) {
    const int i = inds[k];
    if (i < 0 || i >= shape.getDim(k).getExternalSize())
      shape.reportError("Accessing a tensor with illegal tile index " +
                            std::to_string(i),
                        k);
    // The strides must cover every given index; a shorter list is refused.
    if (k >= static_cast<int>(strides.size()))
      throw std::runtime_error(
          "The tile grid of this tensor does not match its shape");
    res += static_cast<std::uint64_t>(i) * strides[k];
  }
  return res;
}

Device TileTensor::getCurrentDevice() const
{
  // The first tile's device stands for the whole tensor. validatePacked runs first, so an unpacked
  // tensor throws.
  validatePacked();
  return getTileByFlatIndex(0).getCurrentDevice();
}

void TileTensor::setDimUnknown(int dim)
{
  // The dim is checked before the edit, which then goes through editOwnShape.
  shape.validateDimExists(dim);
  editOwnShape([&](TTShape& next) { next.getDim(dim).setUnusedSlotsUnknown(); });
}

void TileTensor::toDevice(DeviceType type, int deviceId)
{
  // Moves each used tile through the mutable accessor.
  const int numTiles = getNumUsedTiles();
  for (int i = 0; i < numTiles; ++i)
    getTileByFlatIndexImpl(i).toDevice(type, deviceId);
}

void TileTensor::printInfo(const std::string& title, std::ostream& out) const
{
  // Flags and precision are saved and restored at the end, since std::fixed and setprecision would
  // otherwise stay set on out.
  const std::ios_base::fmtflags flags = out.flags();
  const std::streamsize precision = out.precision();
  if (!title.empty())
    out << title << ": ";
  out << (isEncrypted() ? "[C]" : "[P]") << " ";
  // "[sleep]" marks a lazy tensor that is not packed.
  if (lazyMode != NONE && !isPacked)
    out << "[sleep] ";
  out << shape.toString(VERBOSITY_REGULAR);
  out << " tiles=" << getNumUsedTiles();
  out << " ci=" << getChainIndex();
  // Utilization is the original slots over the slot capacity of all used tiles. For example, 3000
  // slots in 2 tiles of 4096 gives about 36.6%.
  const long long denominator =
      static_cast<long long>(shape.getNumSlotsInTile()) * getNumUsedTiles();
  out << " utilization=" << shape.getNumOriginalSlots() * 100.0 / denominator
      << "%";
  // Bytes are divided by 2^30, so the figure is in binary gigabytes.
  out << " memory=" << std::fixed << std::setprecision(2)
      << getEstimatedMemoryUsageBytes() / std::pow(2.0, 30) << " GB";
  // The device is asked only when packed, since getCurrentDevice throws otherwise.
  if (isPacked)
    out << " dev=" << (getCurrentDevice().first == DEVICE_CPU ? "CPU" : "GPU")
        << getCurrentDevice().second;
  else
    out << "[not packed]";
  out << std::endl;
  out.flags(flags);
  out.precision(precision);
}

void TileTensor::printTtInfo(std::shared_ptr<const TileTensor> tt,
                             const std::string& title, std::ostream& out)
{
  // A null pointer prints only the title and "not initialized".
  if (tt) {
    tt->printInfo(title, out);
    return;
  }
  if (!title.empty())
    out << title << ": ";
  out << " not initialized" << std::endl;
}

namespace {

/// Why a dim of a tensor that holds values may not change, or none.
struct DimChangeRefusal
{
  // An empty reason means the change is allowed.
  std::string reason;
  /// The change would have made unknown values known.
  bool overUnknowns = false;
};

/// Why dim from of a tensor holding values may not become to. Its slots must
/// keep their places: the tile size, the number of tiles along the dim,
/// interleaving, complex packing and the diagonal layout stay. Of the slots,
/// the first getNumUsedSlots() hold elements (or copies of the one element),
/// the rest zeros or, when flagged, unknown values; a change may forget what
/// is known of a slot, but may not declare a slot an element, a copy or a
/// zero that it is not known to be. An element may be declared over a known
/// zero: it is that zero.
DimChangeRefusal refusedDimChange(const TTDim& from, const TTDim& to)
{
  if (to.isIncomplete())
    return {"a tensor that holds values needs a complete shape"};
  if (from.getTileSize() != to.getTileSize() ||
      from.isInterleaved() != to.isInterleaved() ||
      from.getIsComplexPacked() != to.getIsComplexPacked() ||
      from.isDiagonalized() != to.isDiagonalized() ||
      from.getDiagonalizedBlockSize() != to.getDiagonalizedBlockSize() ||
      from.getDiagonalizedDimIndex() != to.getDiagonalizedDimIndex() ||
      from.getExternalSize() != to.getExternalSize())
    return {"its slots would no longer be where the tiles hold them"};
  const bool wasUnknown = from.getAreUnusedSlotsUnknown();
  const bool isUnknown = to.getAreUnusedSlotsUnknown();
  if (from.getIsComplexPacked() || from.isDiagonalized()) {
    // Slots pair up or follow diagonals here: only forgetting is simple.
    if (from.getOriginalSize() != to.getOriginalSize() ||
        from.getNumDuplicated() != to.getNumDuplicated() ||
        (wasUnknown && !isUnknown))
      return {"a complex-packed or diagonalized dim keeps its sizes and its "
              "unknown values",
              wasUnknown};
    return {};
  }
  const int used = from.getNumUsedSlots();
  const int newUsed = to.getNumUsedSlots();
  // For example, with 5 used slots and unknown unused slots, moving to 7 used slots would turn
  // slots 5 and 6 into elements, so it is refused.
  if (wasUnknown && newUsed > used)
    return {"its unused slots hold unknown values, which would become "
            "elements",
            true};
  // The number of copies may not grow, except that a dim with none may declare one.
  if (to.getNumDuplicated() > std::max(1, from.getNumDuplicated()))
    return {"slots that hold no copies of its element would be declared "
            "copies"};
  // In 64 bits: a dim of many tiles may hold more slots than an int counts.
  const bool declaresZeros =
      !isUnknown &&
      newUsed < std::int64_t(to.getTileSize()) * to.getExternalSize();
  // With tile size 8, one tile and 6 used slots, a new count of 4 declares slots 4 to 7 zeros, so
  // slots 4 and 5 are refused. A new count of 7 only declares slot 7 a zero and places an element
  // over known zero slot 6, which is allowed.
  if (declaresZeros && wasUnknown)
    return {"its unused slots hold unknown values, which would be declared "
            "zeros",
            true};
  if (declaresZeros && newUsed < used)
    return {"slots that hold its elements would be declared zeros"};
  return {};
}

/// Why values held under current may not be described by next, or none.
DimChangeRefusal refusedShapeChange(const TTShape& current, const TTShape& next)
{
  if (next.getNumDims() != current.getNumDims())
    return {"its number of dims would change"};
  if (next.isDiagonalized() != current.isDiagonalized())
    return {"its diagonal layout would change"};
  // The first refused dim is reported, with its number put in front of the reason.
  for (int d = 0; d < current.getNumDims(); ++d) {
    DimChangeRefusal refusal = refusedDimChange(current.getDim(d), next.getDim(d));
    if (!refusal.reason.empty()) {
      refusal.reason = "in dim " + std::to_string(d) + ", " + refusal.reason;
      return refusal;
    }
  }
  return {};
}

/// The guard and the doors that take tiles made elsewhere word a refusal
/// alike: both shapes, the reason, and for unknowns the way to clear them.
[[noreturn]] void throwRefusal(const std::string& opening, const TTShape& current,
                               const std::string& between, const TTShape& next,
                               const DimChangeRefusal& refusal)
{
  throw std::invalid_argument(
      opening + current.toString(VERBOSITY_REGULAR) + between +
      next.toString(VERBOSITY_REGULAR) + ": " + refusal.reason +
      (refusal.overUnknowns
           ? ". Unknown values become known only by computing: clear them "
             "with the tile tensor's clearUnknowns"
           : ""));
}

} // namespace

void TileTensor::approveShapeChange(const TTShape& current,
                                    const TTShape& next) const
{
  // An unpacked tensor that is not lazy holds no values, so any change is approved. A lazy tensor
  // may not change its shape at all, and a packed one may change only as refusedShapeChange
  // allows.
  if (!isPacked && lazyMode == NONE)
    return;
  DimChangeRefusal refusal;
  if (lazyMode != NONE && next != current)
    refusal.reason = "a lazy tensor keeps the shape its values are kept under "
                     "(its raw values, or the file it wakes up from)";
  else
    refusal = refusedShapeChange(current, next);
  if (!refusal.reason.empty())
    throwRefusal("Cannot change the shape of this tile tensor from ", current,
                 " to ", next, refusal);
}

void TileTensor::requireShapeOverHeldTiles(const TTShape& heldUnder,
                                           const TTShape& shape,
                                           const std::string& refusal)
{
  // For tiles built elsewhere: the shape they were made under must be complete, and the requested
  // shape must be a change that refusedShapeChange allows from it.
  if (heldUnder.isIncomplete())
    heldUnder.reportError(refusal + ": the shape the tiles hold their values "
                                    "under must be complete",
                          -1);
  const DimChangeRefusal why = refusedShapeChange(heldUnder, shape);
  if (!why.reason.empty())
    throwRefusal(refusal + " of tiles held under ", heldUnder, " as ", shape, why);
}

void TileTensor::fakeSaveToFile()
{
  // Only for the debug empty context: counts a save in its statistics and marks the tensor
  // unpacked, writing nothing. The count comes before isPacked is cleared, because
  // getCurrentDevice needs a packed tensor.
  always_assert(he->getTraits().isDebugEmpty());
  always_assert(lazyMode == LAZY_LOADING);
  always_assert(isPacked);
  const EmptyContext& empty = dynamic_cast<const EmptyContext&>(*he);
  empty.increaseOpCounter(isEncrypted() ? RunStats::OP_C_SAVE
                                        : RunStats::OP_P_SAVE,
                          getChainIndex(), getCurrentDevice().first,
                          getNumUsedTiles());
  isPacked = false;
}

void TileTensor::fakeLoadFromFile()
{
  always_assert(he->getTraits().isDebugEmpty());
  always_assert(lazyMode == LAZY_LOADING);
  always_assert(!isPacked);
  // isPacked is set before counting the load, because getCurrentDevice needs a packed tensor.
  isPacked = true;
  const EmptyContext& empty = dynamic_cast<const EmptyContext&>(*he);
  empty.increaseOpCounter(isEncrypted() ? RunStats::OP_C_LOAD
                                        : RunStats::OP_P_LOAD,
                          getChainIndex(), getCurrentDevice().first,
                          getNumUsedTiles());
}

} // namespace vantelis
