/*
 * Implements the shared part of a circuit's value cache. It provides a name for the storage kind,
 * saving and loading of unlabeled-input raw values keyed by id, a mutex-guarded memory counter,
 * and typed wrappers over getById. Tile storage by id and by label belongs to subclasses, and each
 * such base method here throws a runtime_error naming the operation. The label setters for copy,
 * move and tensors all funnel into setByLabelShare, so a subclass that overrides it serves all of
 * them.
 */
#include "circuit/CtxtCache.h"

#include <stdexcept>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/CTileTensor.h"
#include "math/TensorIterator.h"

namespace vantelis {
namespace circuit {

namespace {
[[noreturn]] void notImplemented(const std::string& what)
{
  throw std::runtime_error(what + " not implemented");
}
} // namespace

// Type 2 with device 1 gives "GPU1-Memory". Any type other than 0, 1 or 2 throws.
std::string CtxtCache::CacheInfo::toString() const
{
  switch (type) {
  case 0:
    return "RAM";
  case 1:
    return "Disk";
  case 2:
    return "GPU" + std::to_string(deviceId) + "-Memory";
  default:
    throw std::runtime_error("CacheInfo::toString - invalid cache type.");
  }
}

// Only a pointer to the context is kept, so the context must outlive the cache.
CtxtCache::CtxtCache(const HeContext& he) : he(&he) {}

CtxtCache::~CtxtCache() = default;

int CtxtCache::getContextId() const { return he->getContextId(); }

// Only the raw values are written, not any tiles held by subclasses.
void CtxtCache::saveImpl(std::ostream& out) const
{
  BinIoUtils::writeSizeT(out, rawValuesById.size());
  for (const auto& [id, values] : rawValuesById) {
    BinIoUtils::writeUint64(out, id);
    values.save(out);
  }
}

void CtxtCache::loadImpl(std::istream& in)
{
  const std::size_t n = BinIoUtils::readSizeT(in);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t id = BinIoUtils::readUint64(in);
    // Loaded entries overwrite existing ones for the same id, unlike setById, which keeps the
    // first.
    rawValuesById[id].load(in);
  }
}

std::shared_ptr<Tile> CtxtCache::getAndDeleteById(const std::uint64_t&)
{
  notImplemented("getAndDeleteById");
}
void CtxtCache::encrypt() { notImplemented("CtxtCache::encrypt"); }
bool CtxtCache::getById(std::shared_ptr<Tile>&, const std::uint64_t&)
{
  notImplemented("getById");
}
bool CtxtCache::getById(std::shared_ptr<Tile>&, const std::uint64_t&) const
{
  notImplemented("getById");
}
void CtxtCache::merge(CtxtCache&) { notImplemented("merge"); }
void CtxtCache::setByIdCopy(const std::uint64_t&, const Tile&)
{
  notImplemented("setByIdCopy");
}
void CtxtCache::setByIdMove(const std::uint64_t&, Tile&&)
{
  notImplemented("setByIdMove");
}
void CtxtCache::setPtxtById(const std::uint64_t&, PTile&&)
{
  notImplemented("setPtxtById");
}
void CtxtCache::removeById(const std::uint64_t&) { notImplemented("removeById"); }
bool CtxtCache::hasByLabel(const std::string&) const
{
  notImplemented("hasByLabel");
}
bool CtxtCache::isReadyByLabel(const std::string&) const
{
  notImplemented("isReadyByLabel");
}
void CtxtCache::setByLabelShare(const std::string&, std::shared_ptr<CTile>)
{
  notImplemented("setByLabelShare");
}

// The tile is copied into a new shared tile and passed to setByLabelShare.
void CtxtCache::setByLabelCopy(const std::string& label, const CTile& tile)
{
  setByLabelShare(label, std::make_shared<CTile>(tile));
}

void CtxtCache::setByLabelMove(const std::string& label, CTile& tile)
{
  setByLabelShare(label, std::make_shared<CTile>(std::move(tile)));
}

void CtxtCache::setByLabelCopy(const std::string& label,
                               const CTileTensor& tensor)
{
  TensorIterator it = tensor.getExternalIterator();
  // Labels use a running count from 1 in iterator order rather than the iterator position, so the
  // first tile of "x" gets "x-tensor-1".
  int i = 1;
  do {
    setByLabelCopy(label + "-tensor-" + std::to_string(i),
                   tensor.getTileByFlatIndex(it.getPos()));
    ++i;
  } while (it.next());
}

std::int64_t CtxtCache::getMemoryUsed() const
{
  std::lock_guard<std::mutex> lock(mutex);
  return memoryUsed;
}

// getById's result is returned as is. However, a null tile or one that is not a CTile throws, so a
// miss that leaves the pointer null is reported as an exception.
bool CtxtCache::getCtxtById(std::shared_ptr<CTile>& out,
                            const std::uint64_t& id)
{
  std::shared_ptr<Tile> tile;
  const bool res = getById(tile, id);
  auto c = std::dynamic_pointer_cast<CTile>(tile);
  if (!c)
    throw std::runtime_error("Expecting CTile but found something else");
  out = c;
  return res;
}

bool CtxtCache::getPtxtById(std::shared_ptr<PTile>& out,
                            const std::uint64_t& id)
{
  std::shared_ptr<Tile> tile;
  const bool res = getById(tile, id);
  auto p = std::dynamic_pointer_cast<PTile>(tile);
  if (!p)
    throw std::runtime_error("Expecting PTile but found something else");
  out = p;
  return res;
}

// An id already present keeps its first values, and the new ones are dropped.
void CtxtCache::setById(const std::uint64_t& id,
                        const std::vector<std::complex<double>>& values,
                        int chainIndex)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (rawValuesById.count(id) == 0)
    rawValuesById.emplace(id, LeveledRawValues(values, chainIndex));
}

// Fails an assertion when setCacheHub was never given a hub.
CacheHub* CtxtCache::getCacheHub() const
{
  if (cacheHub == nullptr)
    always_assert_fail("cacheHub != nullptr", __FILE__, __LINE__,
                       "getCacheHub");
  return cacheHub;
}

// Adds or subtracts the tile's estimated size. A size below 1 is accepted only for mockup
// contexts.
void CtxtCache::updateMemoryUsedUnsafe(std::shared_ptr<Tile> tile, bool add)
{
  const std::int64_t tileMem = tile->getEstimatedMemoryUsageBytes();
  if (tileMem < 1 && !he->getTraits().isMockup())
    always_assert_fail("tileMem > 0 || he->getTraits().isMockup()", __FILE__,
                       __LINE__, "updateMemoryUsedUnsafe");
  memoryUsed += add ? tileMem : -tileMem;
}

} // namespace circuit
} // namespace vantelis
