/*
 * Implements the plaintext tile tensor: construction and deep copying, binary save and load, tile
 * access, hand-off of operations to CTileTensor, chain-index control, rotation and slicing, lazy
 * sleep and wakeup, and diagnostic printing. State lives in the tile grid plus, for lazy encoding,
 * either real raw data or complex raw data with its preprocessed shape, a circuit tensor id and an
 * optional tile mapping. Inherited lazyMode, isPacked and lazyChainIndex choose each method's
 * path. In lazy encoding the raw data is the source of truth, and tiles are encoded from it on
 * demand or by wakeup. Tile-based paths call validatePacked first.
 */
#include "math/PTileTensor.h"

#include "circuit/TensorRepository.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/InternalFlags.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/PrintUtils.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/TTComplexPackUtils.h"
#include "math/TTEncoder.h"
#include "math/TTIterator.h"
#include "math/impl/TTTileMapping.h"
#include "math/impl/TTTileMappingRepository.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vantelis {

namespace {

// Registers the class with the Saveable machinery under the name "PTileTensor" during static
// initialization; the bool only forces the call to run.
[[maybe_unused]] const bool registeredPTileTensor =
    Saveable::internalRegisterSaveableClass<PTileTensor>("PTileTensor");

/// The per-dimension tile indices of a flat tile index.
std::vector<int> tileIndices(const TTShape& shape, int flatIndex)
{
  // The iterator is built with the same flag as the column-major iterator in debugPrintTileArray,
  // whose position is used as a flat tile index, so setPos reads flatIndex in the grid's flat
  // order.
  TensorIterator it(shape.getExternalSizes(), true);
  it.setPos(flatIndex);
  return it.getIndexes();
}

// Prints the iterator and the values at 8 digits, then throws, so it never returns and checkSlots
// continues only past slots that pass.
template <typename T>
void reportIntegrityFailure(const TTIterator& it, const T& actual,
                            const T& expected, double diff, double epsilon)
{
  std::cout << "Tile tensor integrity check failed." << std::endl;
  if (!it.isUsed())
    std::cout << "At an unused slot location" << std::endl;
  std::cout << "Tile tensor iterator at current position:" << std::endl;
  std::cout << it << std::endl;
  // The previous precision is restored before the throw so the 8-digit setting does not leak into
  // later output.
  const std::streamsize precision = std::cout.precision();
  std::cout << std::setprecision(8);
  std::cout << "Actual value: " << actual << std::endl;
  std::cout << "Expected value: " << expected << std::endl;
  std::cout << "Diff: " << diff << std::endl;
  std::cout << "Epsilon: " << epsilon << std::endl;
  std::cout.precision(precision);
  throw std::runtime_error("Tile tensor integrity check failed.");
}

/// Walks every slot of the tiles under the shape: a used slot must hold its
/// element, an unused one 0 unless its content is declared unknown.
template <typename T, typename Content, typename Decode>
double checkSlots(const TTShape& shape, int numTiles, const Content& content,
                  Decode decode, double epsilon)
{
  // Returns the largest absolute difference over all checked slots, or 0 if none were checked;
  // decode is called once per tile.
  double maxDiff = 0;
  TTIterator it(shape);
  for (int t = 0; t < numTiles; ++t) {
    it.setTile(t);
    const std::vector<T> vals = decode(t);
    // setTile places the iterator on the tile's first slot, so a do-while checks that slot before
    // nextInTile advances; the continue jumps to the loop condition, so skipped slots still
    // advance.
    do {
      if (!it.isUsed() && it.isUnknown())
        continue;
      // A used slot expects its element converted to T (real to complex in the complex case); a
      // known unused slot expects 0. Actual 0.3 against expected 0 with epsilon 0.1 fails.
      const T expected = it.isUsed() ? T(content.at(it.getOriginalPos())) : T(0);
      const T actual = vals.at(it.getInternalPos());
      const double diff = std::abs(actual - expected);
      // NaN fails every comparison, so without the isnan test a NaN slot would pass.
      if (diff > epsilon || std::isnan(diff))
        reportIntegrityFailure(it, actual, expected, diff, epsilon);
      maxDiff = std::max(maxDiff, diff);
    } while (it.nextInTile());
  }
  return maxDiff;
}

} // namespace

// No shape and no grid; such a tensor is a target for loading.
PTileTensor::PTileTensor(const HeContext& he) : TileTensor(he) {}

PTileTensor::PTileTensor(const HeContext& he, const TTShape& shape)
    : TileTensor(he)
{
  this->shape = shape;
  // A shape with no dims or an incomplete shape leaves the grid empty; otherwise the grid takes
  // the external sizes, filled with empty tiles of this context. isPacked stays false either way.
  if (shape.getNumDims() > 0 && !shape.isIncomplete())
    tiles.reshape(shape.getExternalSizes(), PTile(he));
}

// The base copy constructor copies the common part; copyFrom copies the state this class adds.
PTileTensor::PTileTensor(const PTileTensor& src) : TileTensor(src)
{
  copyFrom(src);
}

PTileTensor& PTileTensor::operator=(const PTileTensor& src)
{
  // Returns early on self-assignment so the tensor is not copied onto itself.
  if (this == &src)
    return *this;
  TileTensor::operator=(src);
  copyFrom(src);
  return *this;
}

PTileTensor::~PTileTensor() = default;

void PTileTensor::copyFrom(const PTileTensor& src)
{
  // Empty tiles for the copy are made on this tensor's context.
  tiles.copyFrom(src.tiles, PTile(*he));
  // Raw data is deep-copied into new tensors, so the two tensors never share raw values.
  rawData = src.rawData ? std::make_unique<DoubleTensor>(*src.rawData) : nullptr;
  rawDataComplex = src.rawDataComplex
                       ? std::make_unique<ComplexTensor>(*src.rawDataComplex)
                       : nullptr;
  preprocessedShape = src.preprocessedShape;
  rawDataIsComplex = src.rawDataIsComplex;
  valsId = src.valsId;
  // The tile mapping is not carried over, so a copy or clone encodes without one until a load
  // fetches it again.
  tileMapping = nullptr;
}

PTileTensor PTileTensor::internalCreateFromPTileVector(
    const HeContext& he, const TTShape& shape, const std::vector<PTile>& tiles,
    const TTShape& heldUnder)
{
  // The order matters: the tile count is checked against the shape before anything is built, then
  // the common part and heldUnder are checked before any tile is copied.
  checkTilesFillShape(shape, tiles.size());
  PTileTensor res(he, shape);
  res.checkCommonPart(shape, true, NONE, "Cannot create a PTileTensor");
  requireShapeOverHeldTiles(heldUnder, shape, "Cannot create a PTileTensor");
  for (size_t j = 0; j < tiles.size(); ++j)
    res.tiles[static_cast<int>(j)] = tiles[j];
  // The result is packed only after every tile is in place.
  res.isPacked = true;
  return res;
}

int PTileTensor::getContextId() const { return he->getContextId(); }

// Stream layout: the common part, then in lazy encoding a complex flag followed by either the real
// raw tensor or the preprocessed shape and the complex raw tensor, then the tiles only when
// packed. loadImpl reads them in the same order.
void PTileTensor::saveImpl(std::ostream& stream) const
{
  TileTensor::saveImpl(stream);
  if (lazyMode == LAZY_ENCODING) {
    // Within this branch the assertion reduces to requiring one of the two raw tensors.
    always_assert((lazyMode != LAZY_ENCODING) || rawData || rawDataComplex);
    BinIoUtils::writeBool(stream, rawDataIsComplex);
    // The branch follows which pointer is set, while the flag written is rawDataIsComplex.
    if (rawData) {
      rawData->save(stream);
    } else {
      preprocessedShape.save(stream);
      rawDataComplex->save(stream);
    }
  }
  if (isPacked)
    saveTiles(stream, tiles, "PTileTensor");
}

void PTileTensor::loadImpl(std::istream& stream)
{
  // Reads back what TileTensor::saveImpl wrote, including the lazy mode and shape that decide what
  // follows.
  CommonPart part = readCommonPart(stream, "PTileTensor");

  // Everything is read into temporaries and checked against the shape before
  // this tensor changes.
  bool isComplex = false;
  std::unique_ptr<DoubleTensor> newRaw;
  std::unique_ptr<ComplexTensor> newRawComplex;
  TTShape newPreprocessed;
  if (part.lazyMode == LAZY_ENCODING) {
    isComplex = BinIoUtils::readOrReport(
        "Cannot load a PTileTensor: the stream ends before its raw data",
        [&] { return BinIoUtils::readBool(stream); });
    if (isComplex) {
      // Complex raw data is accepted only under a complex-packed dim. Its preprocessed shape must
      // equal the one derived from the loaded shape, and its raw tensor must have that
      // preprocessed shape's original sizes.
      if (part.shape.getComplexPackedDim() < 0)
        throw std::runtime_error("Cannot load a PTileTensor: complex raw data "
                                 "under a shape without a complex-packed dim");
      newPreprocessed.load(stream);
      if (newPreprocessed !=
          TTComplexPackUtils::createPreprocessedShapeForComplexPacking(
              part.shape))
        throw std::runtime_error(
            "Cannot load a PTileTensor: its preprocessed shape " +
            newPreprocessed.toString(VERBOSITY_REGULAR) +
            " does not belong to its shape " +
            part.shape.toString(VERBOSITY_REGULAR));
      newRawComplex = std::make_unique<ComplexTensor>();
      newRawComplex->load(stream);
      if (newRawComplex->getShape() != newPreprocessed.getOriginalSizes(false))
        throw std::runtime_error(
            "Cannot load a PTileTensor: its complex raw data does not have "
            "the original sizes of its preprocessed shape " +
            newPreprocessed.toString(VERBOSITY_REGULAR));
    } else {
      newRaw = std::make_unique<DoubleTensor>();
      newRaw->load(stream);
      // Real raw data must match the original sizes of the loaded shape itself.
      if (newRaw->getShape() != part.shape.getOriginalSizes(false))
        throw std::runtime_error(
            "Cannot load a PTileTensor: its raw data of shape " +
            newRaw->getShapeAsString() +
            " does not have the original sizes of its shape " +
            part.shape.toString(VERBOSITY_REGULAR));
    }
  }

  // Tiles are read before anything is committed, so a failure here still leaves this tensor as it
  // was.
  std::vector<PTile> loaded = loadTiles<PTile>(stream, part);

  // Commit phase: nothing from here on reads the stream. The old mapping is dropped because it
  // belongs to the old shape.
  takeCommonPart(std::move(part));
  tileMapping = nullptr;
  takeLoadedTiles(tiles, std::move(loaded));
  // lazyMode now holds the loaded mode, so this matches the branch taken while reading.
  if (lazyMode == LAZY_ENCODING) {
    rawDataIsComplex = isComplex;
    if (isComplex) {
      preprocessedShape = newPreprocessed;
      rawDataComplex = std::move(newRawComplex);
      rawData.reset();
    } else {
      rawData = std::move(newRaw);
      rawDataComplex.reset();
    }
    // The mapping is looked up for the shape that encoding uses: the preprocessed shape for
    // complex data, as in getTileByFlatIndexLazy and wakeup. Without the flag it stays null.
    if (vantelisInternalFlags().useTTTileMappingRepository())
      tileMapping = TTTileMappingRepository::get().getTileMapping(
          rawDataIsComplex ? preprocessedShape : shape);
  }
}

std::unique_ptr<SaveableBasic> PTileTensor::newForLoad() const
{
  // A fresh tensor on the same context, filled by loadImpl and then passed to takeOverLoaded.
  return std::make_unique<PTileTensor>(*he);
}

void PTileTensor::takeOverLoaded(SaveableBasic& loaded)
{
  // The dynamic_cast throws std::bad_cast for any other type. Every field is swapped, so the
  // loaded object ends up holding this tensor's former state.
  PTileTensor& other = dynamic_cast<PTileTensor&>(loaded);
  swapCommonPart(other);
  tiles.swap(other.tiles);
  rawData.swap(other.rawData);
  rawDataComplex.swap(other.rawDataComplex);
  preprocessedShape.swapValue(other.preprocessedShape);
  std::swap(rawDataIsComplex, other.rawDataIsComplex);
  tileMapping.swap(other.tileMapping);
}

std::vector<std::uint64_t> PTileTensor::getImplTensorStrides() const
{
  // getSlice uses these strides to find a tile's index along one dim.
  return tiles.getStrides();
}

PTile& PTileTensor::getTileByFlatIndexImpl(int flatIndex)
{
  // The range is the grid's size, so on an unpacked tensor whose grid was cleared every index
  // fails.
  checkFlatTileIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

const PTile& PTileTensor::getTileByFlatIndex(int flatIndex) const
{
  checkFlatTileIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

const PTile& PTileTensor::getTileAt(const std::vector<int>& inds) const
{
  // Per-dim tile indices are converted to the flat index used by the grid.
  return getTileByFlatIndex(static_cast<int>(tileIndsToFlatInd(inds)));
}

PTile* PTileTensor::getTileByFlatIndexLazy(int flatIndex,
                                           const std::vector<int>& mask) const
{
  // A stored tile is copied and moved to the GPU. This path is allowed only with the lazy-GPU flag
  // and takes no mask.
  if (lazyMode == NONE || isPacked) {
    always_assert(vantelisInternalFlags().lazyGpu());
    if (!mask.empty())
      throw std::invalid_argument("Masks not supported");
    std::unique_ptr<PTile> res(new PTile(getTileByFlatIndex(flatIndex)));
    res->toDevice(DEVICE_GPU, 0);
    // Each path returns a new tile owned by the caller. The unique_ptr frees it if encoding throws
    // before release.
    return res.release();
  }
  always_assert(lazyMode == LAZY_ENCODING);
  // In lazy encoding the grid may be empty, so the index is checked against the shape's used tiles
  // instead.
  checkFlatTileIndex(flatIndex, shape.getNumUsedTiles());
  std::unique_ptr<PTile> res(new PTile(*he));
  // A debug-empty context gets an empty encoding at the lazy chain index instead of encoding the
  // raw values.
  if (he->getTraits().isDebugEmpty()) {
    Encoder(*he).encode(*res, std::vector<double>(), lazyChainIndex);
    return res.release();
  }
  TTEncoder encoder(*he);
  // Complex raw data is encoded under the preprocessed shape and real data under the shape, each
  // at lazyChainIndex. The tile mapping may be null.
  if (rawDataIsComplex) {
    always_assert(rawDataComplex);
    encoder.encodeOneTile(*res, preprocessedShape, *rawDataComplex, valsId,
                          flatIndex, mask, lazyChainIndex, tileMapping);
  } else {
    always_assert(rawData);
    encoder.encodeOneTile(*res, shape, *rawData, valsId, flatIndex, mask,
                          lazyChainIndex, tileMapping);
  }
  return res.release();
}

std::shared_ptr<TileTensor> PTileTensor::cloneSharedPtr() const
{
  // A deep copy through the copy constructor.
  return std::make_shared<PTileTensor>(*this);
}

// ---- double dispatch ----

void PTileTensor::addTo(CTileTensor& target) const { target.addPlain(*this); }

// Each method of this section, addTo included, hands this tensor to the matching plain-operand
// method of the CTileTensor, and the Raw variants to its Raw counterparts. The encrypted tensor is
// the one changed or the one that builds the result.
void PTileTensor::subFrom(CTileTensor& target) const
{
  target.subPlain(*this);
}

void PTileTensor::multiplyTo(CTileTensor& target) const
{
  target.multiplyPlain(*this);
}

void PTileTensor::addToRaw(CTileTensor& target) const
{
  target.addPlainRaw(*this);
}

void PTileTensor::subFromRaw(CTileTensor& target) const
{
  target.subPlainRaw(*this);
}

void PTileTensor::multiplyToRaw(CTileTensor& target) const
{
  target.multiplyPlainRaw(*this);
}

CTileTensor PTileTensor::getMultiply(const CTileTensor& other) const
{
  return other.getMultiplyPlain(*this);
}

CTileTensor PTileTensor::getMultiplyRaw(const CTileTensor& other) const
{
  return other.getMultiplyPlainRaw(*this);
}

CTileTensor PTileTensor::getAdd(const CTileTensor& other) const
{
  return other.getAddPlain(*this);
}

CTileTensor PTileTensor::getAddRaw(const CTileTensor& other) const
{
  return other.getAddPlainRaw(*this);
}

CTileTensor PTileTensor::getMultiplyAndSum(const CTileTensor& other,
                                           int dim) const
{
  return other.getMultiplyPlainAndSum(*this, dim);
}

CTileTensor PTileTensor::getMultiplyAndSum(const CTileTensor& other,
                                           const std::vector<int>& dims) const
{
  // The vector-of-dims form copies other and runs the in-place multiplyPlainAndSum on the copy,
  // while the single-dim form calls getMultiplyPlainAndSum.
  CTileTensor res(other);
  res.multiplyPlainAndSum(*this, dims);
  return res;
}

void PTileTensor::multiplyAndSumTo(CTileTensor& other, int dim) const
{
  other.multiplyPlainAndSum(*this, dim);
}

void PTileTensor::multiplyAndSumTo(CTileTensor& other,
                                   const std::vector<int>& dims) const
{
  other.multiplyPlainAndSum(*this, dims);
}

// ---- chain index ----

int PTileTensor::getChainIndex() const
{
  // In any lazy mode the stored lazyChainIndex is returned even when packed. Otherwise the first
  // tile's index is returned, which needs a packed grid with at least one tile.
  if (lazyMode != NONE)
    return lazyChainIndex;
  validatePacked();
  return getTileByFlatIndex(0).getChainIndex();
}

void PTileTensor::setChainIndex(int chainIndex)
{
  ScopedTimerSection section("PTileTensor::setChainIndex");
  // In a lazy mode the index is recorded for future encodings or wakeups. If tiles are also
  // present, each is updated too so tiles and record agree.
  if (lazyMode != NONE) {
    lazyChainIndex = chainIndex;
    if (!isPacked)
      return;
  }
  validatePacked();
  for (int i = 0; i < tiles.size(); ++i)
    tiles[i].setChainIndex(chainIndex);
}

void PTileTensor::setChainIndex(const PTileTensor& other)
{
  setChainIndex(other.getChainIndex());
}

void PTileTensor::reduceChainIndex()
{
  ScopedTimerSection section("PTileTensor::reduceChainIndex");
  // One level below the current index, e.g. 5 becomes 4. No lower bound is checked here.
  setChainIndex(getChainIndex() - 1);
}

PTileTensor PTileTensor::getSetChainIndex(int chainIndex) const
{
  // The get variants copy this tensor and change only the copy.
  PTileTensor res(*this);
  res.setChainIndex(chainIndex);
  return res;
}

PTileTensor PTileTensor::getSetChainIndex(const PTileTensor& other) const
{
  PTileTensor res(*this);
  res.setChainIndex(other);
  return res;
}

PTileTensor PTileTensor::getReduceChainIndex() const
{
  PTileTensor res(*this);
  res.reduceChainIndex();
  return res;
}

// ---- rotation and slicing ----

bool PTileTensor::shouldParallelize() const
{
  // The choice depends on the number of tiles in the grid.
  return shouldParallelizeTiles(tiles.size());
}

void PTileTensor::rotateTilesAlongDim(int dim, int offset)
{
  shape.validateDimExists(dim);
  // Rotating by a whole tile size along the dim changes nothing: with tile size 4, offsets 8 or -4
  // give mod 0 and return.
  if (MathUtils::mod(offset, shape.getDim(dim).getTileSize()) == 0)
    return;
  // The element offset is scaled by the dim's rotate offset from the shape, and every tile turns
  // by the same slot count.
  const int rotation = offset * shape.getRotateOffsetOfDim(dim);
  const bool parallel = shouldParallelize();
  parallelFor(
      0, tiles.size(), [&](std::int64_t i) { tiles[i].rotate(rotation); },
      parallel);
}

PTileTensor PTileTensor::getRotateTilesAlongDim(int dim, int offset) const
{
  PTileTensor res(*this);
  res.rotateTilesAlongDim(dim, offset);
  return res;
}

PTileTensor PTileTensor::getSlice(int dim, int startIndex, int sliceDepth) const
{
  const int numDims = shape.getNumDims();
  // A negative dim counts from the end: -1 becomes numDims - 1.
  if (dim < 0)
    dim += numDims;
  if (dim < 0 || dim >= numDims)
    throw std::invalid_argument("Invalid dim");
  const TTDim& d = shape.getDim(dim);
  const int o = d.getOriginalSize();
  const int t = d.getTileSize();
  // A dim with tile size 1 is treated as not interleaved.
  const bool interleaved = t > 1 && d.isInterleaved();
  if (startIndex < 0 || startIndex >= o)
    throw std::invalid_argument("Invalid startIndex");
  if (sliceDepth < 1 || startIndex + sliceDepth > o)
    throw std::invalid_argument("Invalid sliceDepth");
  // The first two dims of a diagonal layout share their tiles: neither can
  // be cut alone.
  if (d.isDiagonalized() || (shape.isDiagonalized() && dim < 2))
    throw std::invalid_argument("Slicing dim " + std::to_string(dim) +
                                " of a diagonalized shape is not supported");
  // With t = 4, start 8 is accepted and start 6 rejected. An interleaved dim must start at 0.
  if (t >= 2) {
    if (startIndex % t != 0)
      throw std::invalid_argument(
          "StartIndex must be a multiple of dim tile size");
    if (interleaved && startIndex != 0)
      throw std::invalid_argument(
          "StartIndex must be a 0 for interleaved dim");
  }
  // Along a complex-packed dim a tile holds blocks of 2t elements, the first
  // t in the real parts of its slots, the next t in the imaginary parts: only
  // whole blocks can be kept.
  const bool complexPacked = d.getIsComplexPacked();
  // With t = 4 a block is 8 elements, so start 16 is allowed and start 4 is not. Depth must be a
  // multiple of 8 unless the slice ends at the dim's end.
  const int block = complexPacked ? 2 * t : t;
  if (complexPacked) {
    if (startIndex % block != 0)
      throw std::invalid_argument(
          "StartIndex must be a multiple of twice the dim tile size for a "
          "complex-packed dim");
    if (sliceDepth % block != 0 && startIndex + sliceDepth != o)
      throw std::invalid_argument(
          "SliceDepth must be a multiple of twice the dim tile size for a "
          "complex-packed dim, unless the slice reaches the end of the dim");
  }
  // Packing is checked only after all argument checks pass.
  validatePacked();
  const int e = d.getExternalSize();

  TTShape newShape(shape);
  TTDim& nd = newShape.getDim(dim);
  // The kept tiles still hold the elements outside the slice in what are now
  // unused slots: along an interleaved dim every element beyond the slice,
  // along a basic one the tail of the last kept tile. Unknown slots the dim
  // had stay unknown, unless the slice fills its tiles and leaves none.
  // A complex-packed slice is made of whole blocks or ends where the dim
  // ends, so its last tile holds exactly what it held before.
  const bool leavesElementsBehind =
      interleaved ? sliceDepth < o
                  : !complexPacked && sliceDepth % t != 0;
  const bool unknown = leavesElementsBehind || d.getAreUnusedSlotsUnknown();
  // The flag is cleared before resizing and set again only if the new dim has unused slots, so a
  // slice that fills its tiles exactly is never marked unknown.
  nd.setAreUnusedSlotsUnknown(false);
  nd.setOriginalSize(sliceDepth, interleaved);
  if (unknown && nd.getNumUnusedSlots() > 0)
    nd.setAreUnusedSlotsUnknown(true);

  PTileTensor res(*he, newShape);
  res.isPacked = true;
  // Index along the dim of the first kept tile: start 8 with t = 4 gives tile 2. For an
  // interleaved dim start is 0 and the first min(depth, e) tiles are kept.
  const int first = startIndex / block;
  const int kept = interleaved ? std::min(sliceDepth, e) : nd.getExternalSize();
  const std::uint64_t stride = tiles.getStrides().at(dim);
  int next = 0;
  for (int i = 0; i < tiles.size(); ++i) {
    // The tile's index along dim comes from its stride: with stride 3 and e = 4, tile 7 has index
    // (7 / 3) % 4 = 2. Kept tiles are copied in increasing flat order.
    const int index = static_cast<int>((i / stride) % e);
    if (index >= first && index < first + kept)
      res.tiles[next++] = tiles[i];
  }
  // Every tile of the new grid must have been filled exactly once.
  always_assert(next == res.tiles.size());
  return res;
}

// ---- raw data ----

namespace {
/// A recorded tensor is named in the circuit's tensor repository.
int takeCircuitTensorId(const HeContext& he)
{
  // The dynamic_cast to a reference throws std::bad_cast if the context is not a CircuitContext.
  // Callers reach it only when traits say circuit.
  return dynamic_cast<const CircuitContext&>(he)
      .getCircuit()
      .getTensorRepository()
      ->takeNextTensorId();
}
} // namespace

void PTileTensor::setRawData(const DoubleTensor& values)
{
  // Real and complex raw data exclude each other; clearRawData must come first to switch kinds.
  // Setting the same kind again replaces the values.
  if (rawDataComplex)
    throw std::runtime_error(
        "Can not set non-complex raw data when complex raw data is set");
  // In a circuit context every call takes a fresh tensor id from the repository.
  if (he->getTraits().isCircuit())
    valsId = takeCircuitTensorId(*he);
  rawData = std::make_unique<DoubleTensor>(values);
}

void PTileTensor::setRawDataComplex(const ComplexTensor& values)
{
  if (rawData)
    throw std::runtime_error(
        "Can not set complex raw data when non-complex raw data is set");
  if (he->getTraits().isCircuit())
    valsId = takeCircuitTensorId(*he);
  rawDataComplex = std::make_unique<ComplexTensor>(values);
}

void PTileTensor::clearRawData()
{
  rawData.reset();
  rawDataComplex.reset();
  rawDataIsComplex = false;
  // -1 marks that no tensor id is held.
  valsId = -1;
}

// ---- lazy modes ----

void PTileTensor::sleep(bool writeFile)
{
  // Does nothing outside lazy modes or when already unpacked.
  if (lazyMode == NONE || !isPacked)
    return;
  if (writeFile) {
    always_assert(lazyMode == LAZY_LOADING);
    always_assert(!lazyLoadFile.empty());
    // On a debug-empty context the fake save returns before the tiles are dropped, so the tensor
    // stays packed.
    if (he->getTraits().isDebugEmpty()) {
      fakeSaveToFile();
      return;
    }
    saveToFile(lazyLoadFile);
  } else if (lazyMode == LAZY_LOADING && he->getTraits().isDebugEmpty()) {
    // Waking up on such a context brings no tiles back, so they stay.
    isPacked = false;
    return;
  }
  // In lazy encoding the dropped tiles can be rebuilt from raw data. In lazy loading they come
  // back only from the lazy-load file.
  isPacked = false;
  tiles.clear();
}

void PTileTensor::wakeup()
{
  // Does nothing outside lazy modes or when already packed.
  if (lazyMode == NONE || isPacked)
    return;
  if (lazyMode == LAZY_LOADING) {
    always_assert(!lazyLoadFile.empty());
    if (he->getTraits().isDebugEmpty()) {
      fakeLoadFromFile();
      return;
    }
    // The file is loaded into a temporary, and only its tiles are taken after its shape and chain
    // index are checked against this tensor.
    PTileTensor tmp(*he);
    tmp.loadFromFile(lazyLoadFile);
    always_assert(tmp.getShape() == shape);
    always_assert(tmp.getChainIndex() == getChainIndex());
    tiles = std::move(tmp.tiles);
    isPacked = true;
    return;
  }
  // Complex data is encoded tile by tile in parallel under the preprocessed shape. Real data is
  // encoded in one call and then laid into a grid of the external sizes. Both use lazyChainIndex.
  if (rawDataIsComplex) {
    always_assert(!rawData);
    always_assert(rawDataComplex);
    TileGrid<PTile> grid;
    grid.reshape(shape.getExternalSizes(), PTile(*he));
    TTEncoder encoder(*he);
    parallelFor(0, grid.size(), [&](std::int64_t t) {
      encoder.encodeOneTile(grid[t], preprocessedShape, *rawDataComplex,
                            valsId, static_cast<int>(t), {}, lazyChainIndex,
                            tileMapping);
    });
    tiles = std::move(grid);
  } else {
    always_assert(rawData);
    always_assert(!rawDataComplex);
    std::vector<PTile> encoded;
    TTEncoder(*he).encodeTiles(encoded, shape, *rawData, lazyChainIndex);
    tiles.assign(shape.getExternalSizes(), std::move(encoded));
  }
  isPacked = true;
}

// ---- diagnostics ----

DoubleTensor PTileTensor::decodeContent() const
{
  // In lazy encoding the raw data is returned even when tiles exist. Complex data is unpacked back
  // into the shape's real layout.
  if (lazyMode == LAZY_ENCODING) {
    if (rawDataIsComplex) {
      always_assert(rawDataComplex);
      return TTComplexPackUtils::unpack(*rawDataComplex, shape);
    }
    always_assert(rawData);
    return *rawData;
  }
  validatePacked();
  return TTEncoder(*he).decodeTiles(tiles.getTiles(), shape);
}

double PTileTensor::assertIntegrity(double epsilon) const
{
  // An unpacked tensor is not checked and reports 0.
  if (!isPacked)
    return 0;
  shape.validate();
  const int numTiles = shape.getNumUsedTiles();
  // The grid must hold exactly the shape's used tiles before any slot is compared.
  if (tiles.size() != numTiles)
    throw std::runtime_error("External tensor extents " +
                             PrintUtils::toString(tiles.getExtentsAsInts(),
                                                  false, true) +
                             " mismatch shape " +
                             shape.toString(VERBOSITY_REGULAR));
  const DoubleTensor content = decodeContent();
  Encoder encoder(*he);
  // Without a complex-packed dim, each tile's real slots are compared with the decoded or raw
  // content.
  if (shape.getComplexPackedDim() < 0)
    return checkSlots<double>(
        shape, numTiles, content,
        [&](int t) { return encoder.decodeDouble(tiles[t]); }, epsilon);

  TTShape preprocessed;
  ComplexTensor packed;
  // With complex packing the content is packed again into the preprocessed layout, and slots are
  // compared as complex numbers. The tile count still comes from the original shape.
  TTComplexPackUtils::complexPackingPreprocessing(shape, content, preprocessed,
                                                  packed);
  return checkSlots<std::complex<double>>(
      preprocessed, numTiles, packed,
      [&](int t) { return encoder.decodeComplex(tiles[t]); }, epsilon);
}

void PTileTensor::debugPrint(const std::string& title, Verbosity verbosity,
                             std::ostream& out) const
{
  // NONE prints nothing. Below REGULAR, or when unpacked, only the header line is printed. REGULAR
  // adds the content, DETAILED adds each tile at REGULAR, and EXTRA_DETAILED prints tiles at that
  // level.
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "PTileTensor", title);
  out << " " << shape;
  if (lazyMode == LAZY_ENCODING)
    out << " LAZY_ENCODING lazyCI=" << lazyChainIndex;
  else if (lazyMode == LAZY_LOADING)
    out << " LAZY_LOADING lazyCI=" << lazyChainIndex;
  out << " packed=" << (isPacked ? 1 : 0);
  if (verbosity < VERBOSITY_REGULAR || !isPacked)
    return;
  out << std::endl;
  debugPrintContent(out);
  if (verbosity < VERBOSITY_DETAILED)
    return;
  out << std::endl << "Tile Tensor Tiles:" << std::endl;
  const Verbosity tileVerbosity = verbosity == VERBOSITY_EXTRA_DETAILED
                                      ? VERBOSITY_EXTRA_DETAILED
                                      : VERBOSITY_REGULAR;
  for (int i = 0; i < tiles.size(); ++i) {
    out << gridIndexText(tileIndices(shape, i)) << std::endl;
    tiles[i].debugPrint("Tile index " + std::to_string(i), tileVerbosity, out);
  }
}

void PTileTensor::debugPrintContent(std::ostream& out) const
{
  out << std::endl << "Tile tensor logical content:" << std::endl;
  decodeContent().nicePrint(out, true);
  out << std::endl;
  // Tiles are shown only when the print options ask for them: as a 2D array of boxes when that
  // fits, otherwise tile by tile.
  if (!getPrintOptions().ttDemoTiles)
    return;
  if (debugPrintTileArray(out))
    return;
  out << "Tiles:" << std::endl;
  const bool boxed = printTilesAsBoxed();
  Encoder encoder(*he);
  const PrintOptions& options = getPrintOptions();
  for (int t = 0; t < tiles.size(); ++t) {
    out << std::endl
        << "Tile" << PrintUtils::toString(tileIndices(shape, t), false, false)
        << std::endl;
    if (boxed) {
      getTileAsBox(t).debugPrint("", VERBOSITY_REGULAR, out);
      continue;
    }
    const std::vector<double> vals = encoder.decodeDouble(tiles[t]);
    const int n = static_cast<int>(vals.size());
    // With n = 100, 4 printed elements and 2 last elements, this prints slots 0 to 3, then " ...
    // ", then 98 and 99. With n = 5 it prints 0 to 3 and then 4, with no ellipsis and no repeats.
    const int head = std::min(options.numPrintedElements, n);
    out << "[";
    for (int i = 0; i < head; ++i)
      out << (i > 0 ? "," : "") << vals[i];
    if (n - options.numPrintedLastElements > options.numPrintedElements)
      out << " ... ";
    for (int i = std::max(options.numPrintedElements,
                          n - options.numPrintedLastElements);
         i < n; ++i)
      out << " " << vals[i];
    out << "]" << std::endl;
  }
}

bool PTileTensor::printTilesAsBoxed() const
{
  const std::vector<int> sizes = shape.getTileSizes();
  // Boxes are used only when no tile dim exceeds 80 and the tile sizes admit a 2D layout.
  for (int s : sizes)
    if (s > 80)
      return false;
  return !DoubleTensor::getDimsFor2dArrayPrint(sizes).empty();
}

TextBox PTileTensor::getTileAsBox(int flatIndex) const
{
  const std::vector<double> vals =
      Encoder(*he).decodeDouble(getTileByFlatIndex(flatIndex));
  DoubleTensor values;
  // The decoded slots are laid out in the tile's own sizes so they print as a grid.
  values.init(shape.getTileSizes(), vals, false);
  TextStream text;
  values.nicePrint(text, false);
  TextBox box(text.str());
  box.addBorder();
  return box;
}

bool PTileTensor::debugPrintTileArray(std::ostream& out) const
{
  if (!printTilesAsBoxed())
    return false;
  const std::vector<int> external = shape.getExternalSizes();
  const std::vector<int> arrayDims = DoubleTensor::getDimsFor2dArrayPrint(external);
  if (arrayDims.empty())
    return false;
  const std::vector<int> tileDims =
      DoubleTensor::getDimsFor2dArrayPrint(shape.getTileSizes());
  const int lastDim = arrayDims.back();
  always_assert(lastDim >= 0);
  // Falls back when a row of boxes would be too wide: 3 tiles across with tile width 32 gives 5 *
  // 32 = 160, over 150, while width 16 gives 80.
  if ((external[lastDim] + 2) * shape.getTileSizes()[tileDims.back()] > 150)
    return false;
  out << "Tile array:" << std::endl;
  // Tiles are walked in row-major order for display. Copying the indices into the column-major
  // iterator yields the flat grid index of each tile.
  TensorIterator rowMajor(external, false);
  TensorIterator columnMajor(external, true);
  std::vector<std::string> labels;
  std::vector<TextBox> boxes;
  do {
    for (int d = 0; d < static_cast<int>(external.size()); ++d)
      columnMajor.set(d, rowMajor.getIndex(d));
    boxes.push_back(getTileAsBox(columnMajor.getPos()));
    labels.push_back("Tile" +
                     PrintUtils::toString(rowMajor.getIndexes(), false, false));
    // A row is printed once the last array dim reaches its end.
    if (rowMajor.getIndex(lastDim) == external[lastDim] - 1) {
      TextBox::printRow(out, labels, boxes, 2);
      out << std::endl;
      labels.clear();
      boxes.clear();
    }
  } while (rowMajor.next());
  return true;
}

} // namespace vantelis
