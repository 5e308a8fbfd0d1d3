// In-place operations of CTileTensor made whole or not at all: what an open
// change keeps, and how it puts the tensor back when the operation fails.
#include "math/CTileTensor.h"

#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "math/TensorIterator.h"
#include "math/impl/OperandTile.h"
#include "math/impl/WholeChange.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace vantelis {

/// What a change keeps of its tensor. A change that keeps nothing still
/// opens a record, so that the operations it runs join it instead of
/// keeping on their own.
struct CTileTensor::ChangeRecord
{
  ChangeRecord(const CTileTensor& tensor, bool keeps) : keeps(keeps)
  {
    if (!keeps)
      return;
    shape = tensor.shape;
    isPacked = tensor.isPacked;
    lazyMode = tensor.lazyMode;
    lazyChainIndex = tensor.lazyChainIndex;
    lazyLoadFile = tensor.lazyLoadFile;
    extents = tensor.tiles.getExtents();
    strides = tensor.tiles.getStrides();
    const int n = tensor.tiles.size();
    kept.resize(n);
    claimed.reset(new std::atomic<bool>[n]);
    for (int i = 0; i < n; ++i)
      claimed[i].store(false, std::memory_order_relaxed);
  }

  const bool keeps;
  TTShape shape;
  bool isPacked = false;
  LazyMode lazyMode = NONE;
  int lazyChainIndex = -1;
  std::string lazyLoadFile;
  std::vector<std::uint64_t> extents;
  std::vector<std::uint64_t> strides;
  /// Copies of the original tiles written so far, by flat index. Each tile
  /// is claimed by the one thread that writes it, so the loops over tiles
  /// keep their tiles side by side.
  std::vector<std::unique_ptr<CTile>> kept;
  std::unique_ptr<std::atomic<bool>[]> claimed;
  /// Set once the original grid has been replaced and moved in here; the
  /// tiles written after that belong to grids of the operation's making.
  bool gridReplaced = false;
  TileGrid<CTile> originalGrid;
};

CTileTensor::Change::Change(CTileTensor& tensor, Kind kind)
{
  if (tensor.openChange != nullptr)
    return;
  if (kind != Kind::ALONG_WITH_OTHERS && ThreadChangeMark::isOpen())
    return;
  const bool keeps = kind == Kind::MAY_FAIL || kind == Kind::ALONG_WITH_OTHERS;
  record = std::make_unique<ChangeRecord>(tensor, keeps);
  mark.emplace();
  exceptionsAtOpen = std::uncaught_exceptions();
  opened = &tensor;
  tensor.openChange = record.get();
}

CTileTensor::Change::~Change()
{
  if (opened == nullptr)
    return;
  if (record->keeps && std::uncaught_exceptions() > exceptionsAtOpen)
    opened->rollBack(*record);
  opened->openChange = nullptr;
}

CTile& CTileTensor::writableTile(int flatIndex)
{
  ChangeRecord* r = openChange;
  if (r != nullptr && r->keeps && !r->gridReplaced &&
      !r->claimed[flatIndex].exchange(true, std::memory_order_relaxed)) {
    try {
      r->kept[flatIndex] = std::make_unique<CTile>(tiles[flatIndex]);
    } catch (...) {
      // Not written yet: the next write keeps it.
      r->claimed[flatIndex].store(false, std::memory_order_relaxed);
      throw;
    }
  }
  return tiles[flatIndex];
}

CTile CTileTensor::takeTile(int flatIndex)
{
  return std::move(writableTile(flatIndex));
}

void CTileTensor::replaceGrid(TileGrid<CTile>& next) noexcept
{
  ChangeRecord* r = openChange;
  if (r != nullptr && r->keeps && !r->gridReplaced) {
    r->originalGrid.swap(tiles);
    r->gridReplaced = true;
  }
  tiles.swap(next);
}

void CTileTensor::rollBack(ChangeRecord& r) noexcept
{
  if (r.gridReplaced)
    tiles.swap(r.originalGrid);
  else
    tiles.swapLayout(r.extents, r.strides);
  for (size_t i = 0; i < r.kept.size(); ++i)
    if (r.kept[i])
      tiles[static_cast<int>(i)] = std::move(*r.kept[i]);
  // The dims keep their addresses when their number is back to what it was;
  // should the assignment need memory it has not got, the kept shape is
  // swapped in instead.
  try {
    shape = r.shape;
  } catch (...) {
    shape.swapValue(r.shape);
  }
  isPacked = r.isPacked;
  lazyMode = r.lazyMode;
  lazyChainIndex = r.lazyChainIndex;
  lazyLoadFile.swap(r.lazyLoadFile);
}

bool CTileTensor::inPlaceCannotFail() const
{
  // A circuit records every operation, and a debug context compares two
  // backends after it: both may fail after a tile has changed.
  const HeTraits& traits = he->getTraits();
  if (traits.isCircuit() || traits.isDebug())
    return false;
  for (int i = 0; i < tiles.size(); ++i)
    if (tiles[i].isEmpty())
      return false;
  return true;
}

bool CTileTensor::additionsCannotFail(const TileTensor& other,
                                      const TensorProjector& projector,
                                      int numTiles) const
{
  if (!inPlaceCannotFail() || OperandTile::madeOnDemand(other))
    return false;
  const HeTraits& traits = he->getTraits();
  // A sum that cancels to a transparent ciphertext is encrypted anew, which
  // needs the key to encrypt.
  if (traits.supportsHandleTransparentCiphertexts() &&
      !he->getPublicFunctions().getEncrypt())
    return false;
  const bool sizes = traits.supportsGetSize();
  for (int i = 0; i < numTiles; ++i) {
    int a = 0;
    int b = 0;
    projector.project(i, a, b);
    const CTile& mine = tiles[a];
    const Tile& theirs = other.getTileByFlatIndex(b);
    if (theirs.getContextId() != mine.getContextId() ||
        theirs.getChainIndex() != mine.getChainIndex() ||
        theirs.getScale() != mine.getScale() ||
        theirs.getCurrentDevice() != mine.getCurrentDevice())
      return false;
    if (!theirs.isEncrypted())
      continue;
    const CTile& c = static_cast<const CTile&>(theirs);
    // A longer operand would grow this tile.
    if (c.isEmpty() || (sizes && c.getSize() > mine.getSize()))
      return false;
  }
  return true;
}

void CTileTensor::toDevice(DeviceType type, int deviceId)
{
  Change change(*this);
  TileTensor::toDevice(type, deviceId);
}

} // namespace vantelis
