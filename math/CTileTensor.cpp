/*
 * Implements the encrypted tile tensor's construction, copying, saving and loading, tile access,
 * lazy sleeping and waking, diagnostics and bootstrapping. The tiles live in a TileGrid beside the
 * shape and flags of the TileTensor base. Assignment, loading and waking build the new tiles aside
 * and swap them in, so a failure before the swap leaves the tensor intact. isPacked tells whether
 * the grid holds live tiles: the accessors call validatePacked, sleep writes the tiles to the
 * lazy-load file and clears them, and wakeup reads them back. bootstrap runs an evaluator over
 * every tile, in pairs where the context allows.
 */
#include "math/CTileTensor.h"

#include "hebase/BootstrapEvaluator.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/InternalFlags.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "hebase/utils/PrintUtils.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vantelis {

namespace {

// Registers the class under its name at static initialisation; the flag itself is never read.
[[maybe_unused]] const bool registeredCTileTensor =
    Saveable::internalRegisterSaveableClass<CTileTensor>("CTileTensor");

} // namespace

CTileTensor::CTileTensor(const HeContext& he) : TileTensor(he) {}

// An incomplete shape or one with no dims leaves the grid empty.
CTileTensor::CTileTensor(const HeContext& he, const TTShape& shape)
    : TileTensor(he)
{
  this->shape = shape;
  if (shape.getNumDims() > 0 && !shape.isIncomplete())
    tiles.reshape(shape.getExternalSizes(), CTile(he));
}

CTileTensor::CTileTensor(const CTileTensor& src) : TileTensor(src)
{
  copyTilesFrom(src);
}

// The source keeps its shape and flags but loses its tiles.
CTileTensor::CTileTensor(CTileTensor&& src)
    : TileTensor(src), tiles(std::move(src.tiles))
{
  src.tiles.clear();
}

CTileTensor& CTileTensor::operator=(const CTileTensor& src)
{
  if (this == &src)
    return *this;
  // Copied aside first: a copy that runs out of memory leaves this tensor
  // as it was.
  TileGrid<CTile> copied;
  copied.copyFrom(src.tiles, CTile(*he));
  assignCommonPart(src);
  tiles.swap(copied);
  return *this;
}

// The swap hands this tensor's old tiles to src, and the clear then drops them.
CTileTensor& CTileTensor::operator=(CTileTensor&& src)
{
  if (this == &src)
    return *this;
  assignCommonPart(src);
  tiles.swap(src.tiles);
  src.tiles.clear();
  return *this;
}

CTileTensor::~CTileTensor() = default;

void CTileTensor::copyTilesFrom(const CTileTensor& src)
{
  tiles.copyFrom(src.tiles, CTile(*he));
}

namespace {

/// An incomplete dim of a shape for one tile holds an element in every slot.
void completeFromTileSizes(TTShape& shape)
{
  for (int i = 0; i < shape.getNumDims(); ++i)
    if (shape.getDim(i).isIncomplete())
      shape.getDim(i).setOriginalSize(shape.getDim(i).getTileSize(), false);
}

} // namespace

// A duplicated-slot shape is refused first, then each complete dim is checked. Only after that are
// the incomplete dims filled in from their tile sizes. Example: an incomplete dim of tile size 8
// gets original size 8 and no unused slots.
void CTileTensor::verifyAndCompleteTileShape(TTShape& shape)
{
  if (shape.includesDuplicatedSlots())
    shape.reportError("A shape without any duplicated slots is expected", -1);
  for (int i = 0; i < shape.getNumDims(); ++i) {
    const TTDim& dim = shape.getDim(i);
    if (dim.isIncomplete())
      continue;
    if (dim.getOriginalSize() > dim.getTileSize())
      shape.reportError("The original size of the given shape must not be "
                        "greater than its tile size",
                        i);
    requireUnknownUnusedSlots(shape, i);
  }
  completeFromTileSizes(shape);
}

void CTileTensor::requireUnknownUnusedSlots(const TTShape& shape, int dim)
{
  // The slots of a diagonalized dim follow the diagonals instead.
  const TTDim& d = shape.getDim(dim);
  if (!d.isDiagonalized() && d.getNumUnusedSlots() > 0 &&
      !d.getAreUnusedSlotsUnknown())
    shape.reportError("Unused slots must be unknown", dim);
}

// The shape is completed and checked before the tile is stored. A refusal therefore throws before
// any tensor leaves this function.
CTileTensor CTileTensor::createSingleTile(const HeContext& he,
                                          const TTShape& shape,
                                          const CTile& tile,
                                          const TTShape& heldUnder)
{
  TTShape completed(shape);
  verifyAndCompleteTileShape(completed);
  checkTilesFillShape(completed, 1);
  TTShape held(heldUnder);
  completeFromTileSizes(held);
  CTileTensor res(he, completed);
  res.checkCommonPart(completed, true, NONE, "Cannot create a CTileTensor");
  // The completed shape may not claim as elements or zeros any slots that held leaves unknown.
  requireShapeOverHeldTiles(held, completed, "Cannot create a CTileTensor");
  res.tiles[0] = tile;
  res.isPacked = true;
  return res;
}

CTileTensor CTileTensor::internalCreateFromCTileVector(
    const HeContext& he, const TTShape& shape, const std::vector<CTile>& tiles,
    const TTShape& heldUnder)
{
  // Unlike createSingleTile, the shape is taken as given and not completed.
  checkTilesFillShape(shape, tiles.size());
  CTileTensor res(he, shape);
  res.checkCommonPart(shape, true, NONE, "Cannot create a CTileTensor");
  // Zeros are made by computing (clearUnknowns of the tensor made), not
  // declared on the word of the caller, as for a single tile.
  for (int i = 0; i < shape.getNumDims(); ++i)
    requireUnknownUnusedSlots(shape, i);
  requireShapeOverHeldTiles(heldUnder, shape, "Cannot create a CTileTensor");
  for (size_t k = 0; k < tiles.size(); ++k)
    res.tiles[static_cast<int>(k)] = tiles[k];
  res.isPacked = true;
  return res;
}

// The tiles must already fill the grid; the assertion refuses a second packing.
void CTileTensor::internalSetPacked()
{
  always_assert(!isPacked);
  isPacked = true;
}

int CTileTensor::getContextId() const { return he->getContextId(); }

// An unpacked tensor writes only the common part, with no tiles.
void CTileTensor::saveImpl(std::ostream& stream) const
{
  ScopedTimerSection section("CTileTensor::save");
  TileTensor::saveImpl(stream);
  if (isPacked)
    saveTiles(stream, tiles, "CTileTensor");
}

std::unique_ptr<SaveableBasic> CTileTensor::newForLoad() const
{
  return std::make_unique<CTileTensor>(*he);
}

// Swaps rather than copies, so the loaded object ends up holding this tensor's old state.
void CTileTensor::takeOverLoaded(SaveableBasic& loaded)
{
  CTileTensor& other = dynamic_cast<CTileTensor&>(loaded);
  swapCommonPart(other);
  tiles.swap(other.tiles);
}

// The common part and the tiles are both read before either is taken. A read that throws therefore
// leaves this tensor's shape and tiles as they were.
void CTileTensor::loadImpl(std::istream& stream)
{
  ScopedTimerSection section("CTileTensor::load");
  CommonPart part = readCommonPart(stream, "CTileTensor");
  std::vector<CTile> loaded = loadTiles<CTile>(stream, part);
  takeCommonPart(std::move(part));
  takeLoadedTiles(tiles, std::move(loaded));
}

std::vector<std::uint64_t> CTileTensor::getImplTensorStrides() const
{
  return tiles.getStrides();
}

// The index is checked against the grid before the tile is returned.
CTile& CTileTensor::getTileByFlatIndexImpl(int flatIndex)
{
  checkFlatTileIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

const CTile& CTileTensor::getTileByFlatIndex(int flatIndex) const
{
  checkFlatTileIndex(flatIndex, tiles.size());
  return tiles[flatIndex];
}

CTile& CTileTensor::getTileByIndsImpl(const std::vector<int>& inds)
{
  return getTileByFlatIndexImpl(static_cast<int>(tileIndsToFlatInd(inds)));
}

const CTile& CTileTensor::getTileAt(const std::vector<int>& inds) const
{
  return getTileByFlatIndex(static_cast<int>(tileIndsToFlatInd(inds)));
}

// The caller owns the returned copy. The unique_ptr frees it if the move to the GPU throws.
CTile* CTileTensor::getTileByFlatIndexLazy(int flatIndex,
                                           const std::vector<int>& mask) const
{
  always_assert(!isSleeping());
  always_assert(vantelisInternalFlags().lazyGpu());
  if (!mask.empty())
    throw std::invalid_argument("Masks not supported");
  std::unique_ptr<CTile> res(new CTile(getTileByFlatIndex(flatIndex)));
  res->toDevice(DEVICE_GPU, 0);
  return res.release();
}

std::shared_ptr<TileTensor> CTileTensor::cloneSharedPtr() const
{
  return std::make_shared<CTileTensor>(*this);
}

int CTileTensor::getChainIndex() const
{
  // Tiles that are present tell the truth: the recorded value may lag behind
  // the operations done since the tensor woke up.
  if (lazyMode != NONE && !isPacked)
    return lazyChainIndex;
  validatePacked();
  return getTileByFlatIndex(0).getChainIndex();
}

double CTileTensor::getScale() const
{
  validatePacked();
  return getTileByFlatIndex(0).getScale();
}

int CTileTensor::getSize() const
{
  validatePacked();
  return getTileByFlatIndex(0).getSize();
}

// ---- lazy loading ----

void CTileTensor::sleep(bool save)
{
  if (lazyMode == NONE || !isPacked)
    return;
  always_assert(lazyMode == LAZY_LOADING);
  always_assert(!lazyLoadFile.empty());
  // Recorded before writing, so that the file and the sleeping tensor report
  // the chain index the tiles had.
  lazyChainIndex = getChainIndex();
  // On a debug-empty context the tiles are not written for real. Without save the tensor is only
  // marked asleep and keeps its tiles.
  if (he->getTraits().isDebugEmpty()) {
    if (save) {
      fakeSaveToFile();
      return;
    }
    // Waking up on such a context brings no tiles back, so they stay.
    isPacked = false;
    return;
  }
  if (save)
    saveToFile(lazyLoadFile);
  isPacked = false;
  tiles.clear();
}

// A non-lazy tensor and one already awake are left as they are.
void CTileTensor::wakeup()
{
  if (lazyMode == NONE || isPacked)
    return;
  always_assert(lazyMode == LAZY_LOADING);
  always_assert(!lazyLoadFile.empty());
  if (he->getTraits().isDebugEmpty()) {
    fakeLoadFromFile();
    return;
  }
  // The tiles are loaded into a temporary and checked against the shape and chain index. They are
  // swapped in only after those checks pass, so a failed wakeup leaves the tensor asleep.
  CTileTensor tmp(*he);
  tmp.loadFromFile(lazyLoadFile);
  always_assert(tmp.getShape() == shape);
  // A chain index set while asleep was only recorded: the tiles follow now.
  if (tmp.getIsPacked() && getChainIndex() >= 0 &&
      tmp.getChainIndex() > getChainIndex())
    tmp.setChainIndex(getChainIndex());
  always_assert(tmp.getChainIndex() == getChainIndex());
  tiles.swap(tmp.tiles);
  isPacked = true;
}

// ---- diagnostics ----

PTileTensor CTileTensor::decryptWithoutNoise() const
{
  Encoder encoder(*he);
  encoder.setDecryptAddedNoiseEnabled(false);
  PTileTensor res(*he);
  res.shape = shape;
  res.tiles.reshape(tiles.getExtentsAsInts(), PTile(*he));
  // Each index writes only its own output tile, so the tiles decrypt in parallel without locking.
  parallelFor(0, tiles.size(), [&](std::int64_t i) {
    encoder.decrypt(res.tiles[i], tiles[i]);
  });
  res.isPacked = true;
  return res;
}

void CTileTensor::debugPrint(const std::string& title, Verbosity verbosity,
                             std::ostream& out) const
{
  validatePacked();
  if (verbosity == VERBOSITY_NONE)
    return;
  const HeTraits& traits = he->getTraits();
  PrintUtils::printTitle(out, "CTileTensor", title);
  out << " " << shape;
  if (lazyMode == LAZY_ENCODING)
    out << " LAZY_ENCODING lazyCI=" << lazyChainIndex;
  else if (lazyMode == LAZY_LOADING)
    out << " LAZY_LOADING lazyCI=" << lazyChainIndex;
  out << " packed=" << isPacked;
  if (traits.supportsExplicitChainIndices())
    out << " CI=" << getChainIndex();
  if (traits.supportsScaledEncoding())
    out << " logscale=" << std::log(getScale()) / std::log(2.0) << " ";
  out << " tiles=" << getNumUsedTiles();
  // The stream's format and precision are saved and restored, so the fixed three-decimal memory
  // figure does not leak to the caller's later output.
  const std::ios_base::fmtflags flags = out.flags();
  const std::streamsize precision = out.precision();
  out << " memory=" << std::fixed << std::setprecision(3)
      << getEstimatedMemoryUsageBytes() / std::pow(2.0, 30) << " GB";
  out.flags(flags);
  out.precision(precision);
  out << std::endl;
  if (verbosity < VERBOSITY_REGULAR)
    return;

  // Content is shown only on a mockup or with a secret key; a multi-party context hides it even
  // when a key is present.
  if (he->isMultiParty() && !traits.isMockup()) {
    out << "MULTI KEY - content hidden" << std::endl;
  } else if (traits.isMockup() || he->hasSecretKey()) {
    if (traits.isMockup())
      out << "(MOCKUP)" << std::endl;
    PTileTensor plain(*he);
    TTEncoder(*he).decrypt(plain, *this);
    plain.debugPrintContent(out);
  } else {
    out << "NO SECRET KEY - content hidden" << std::endl;
  }
  if (verbosity < VERBOSITY_DETAILED)
    return;

  out << std::endl << "Tile Tensor Tiles:" << std::endl;
  // The tiles print at regular detail, or at extra detail when that is what was asked for.
  const Verbosity tileVerbosity = verbosity == VERBOSITY_EXTRA_DETAILED
                                      ? VERBOSITY_EXTRA_DETAILED
                                      : VERBOSITY_REGULAR;
  TensorIterator it = getExternalIterator();
  // A do-while, so the first position is printed before next is asked for another.
  do {
    out << gridIndexText(it.getIndexes()) << std::endl;
    tiles[it.getPos()].debugPrint("Tile index " + std::to_string(it.getPos()),
                                  tileVerbosity, out);
  } while (it.next());
}

// A sleeping or unpacked tensor has no tiles to check and reports 1.0.
double CTileTensor::assertIntegrity(double epsilon) const
{
  if (!isPacked)
    return 1.0;
  shape.validate();
  // The grid extents must match the shape before the decrypted values are checked against epsilon.
  if (tiles.getExtentsAsInts() != shape.getExternalSizes())
    throw std::runtime_error("External tensor extents " +
                             PrintUtils::toString(tiles.getExtentsAsInts(),
                                                  false, true) +
                             " mismatch shape " +
                             shape.toString(VERBOSITY_REGULAR));
  return decryptWithoutNoise().assertIntegrity(epsilon);
}

// ---- bootstrapping ----

bool CTileTensor::shouldBootstrap() const
{
  // With the minimum at 3, a tensor at 4 is not due and one at 3 is.
  if (!he->getAutomaticBootstrapping())
    return false;
  const int chainIndex = getChainIndex();
  const int minimum = he->getMinChainIndexForBootstrapping();
  if (chainIndex > minimum)
    return false;
  if (chainIndex < minimum) {
    std::cout << "..." << std::endl;
    always_assert(getChainIndex() == he->getMinChainIndexForBootstrapping());
  }
  return true;
}

void CTileTensor::handleAutomaticBs()
{
  if (shouldBootstrap())
    bootstrap(nullptr);
}

std::shared_ptr<CTileTensor>
CTileTensor::handleAutomaticBs(const CTileTensor& other)
{
  // This tensor is bootstrapped in place. other is const, so it is bootstrapped as a copy that the
  // caller receives.
  handleAutomaticBs();
  if (!other.shouldBootstrap())
    return nullptr;
  auto copy = std::make_shared<CTileTensor>(other);
  copy->bootstrap(nullptr);
  return copy;
}

void CTileTensor::bootstrap(const BootstrapEvaluator* evaluator)
{
  ScopedTimerSection section("CTileTensor::bootstrap");
  validatePacked();
  // Tiles from another context are refused before any tile is bootstrapped.
  requireTilesAlike(LevelUse::NONE);
  const BootstrapEvaluator& ev =
      evaluator ? *evaluator : he->getBootstrapEvaluator();
  // A complex-packed dim keeps elements in the imaginary parts, which a
  // bootstrap for real data does not keep, nor does pairing two tiles as the
  // two parts of one.
  const bool complexPacked = shape.getComplexPackedDim() != -1;
  if (complexPacked && !ev.supportsComplexData())
    validatePackedReal("bootstrap");
  const bool paired =
      !complexPacked && he->getTraits().supportsBootstrapRealOptimization();
  const bool parallel = shouldParallelize();
  const int n = tiles.size();
  // Example: 5 tiles run 3 tasks, bootstrapping pairs (0,1) and (2,3) together and tile 4 alone.
  if (paired) {
    parallelFor(
        0, (n + 1) / 2,
        [&](std::int64_t p) {
          const int first = static_cast<int>(2 * p);
          if (first + 1 < n)
            ev.bootstrapReal(tiles[first], tiles[first + 1]);
          else
            ev.bootstrap(tiles[first]);
        },
        parallel);
    return;
  }
  // Without pairing, each tile is bootstrapped separately, in parallel when the grid has several
  // tiles and is not on a GPU.
  parallelFor(
      0, n, [&](std::int64_t i) { ev.bootstrap(tiles[i]); }, parallel);
}

} // namespace vantelis
