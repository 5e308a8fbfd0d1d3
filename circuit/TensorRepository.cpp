/*
 * Keeps plain tensors by integer id in a map, each with its shape and, when the internal flag
 * turns it on, a shared tile mapping for that shape, and cuts single tiles out of them through
 * TTEncoder on request. The two add overloads copy a real or a complex tensor in under the mutex,
 * and the two extraction overloads return an empty vector when the entry is of the other kind.
 * save writes the id counter and then every entry; load clears the map and refills it through add,
 * so tile mappings are looked up again rather than read from the stream.
 */
#include "circuit/TensorRepository.h"

#include <stdexcept>
#include <string>

#include "hebase/InternalFlags.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/TTEncoder.h"
#include "math/impl/TTTileMappingRepository.h"

namespace vantelis {

namespace {

// A null result reaches TTEncoder as the mapping when the flag is off.
std::shared_ptr<const TTTileMapping> mappingIfUsed(const TTShape& shape)
{
  if (!vantelisInternalFlags().useTTTileMappingRepository())
    return nullptr;
  return TTTileMappingRepository::get().getTileMapping(shape);
}

} // namespace

TensorRepository::~TensorRepository() = default;

void TensorRepository::add(int id, const DoubleTensor& tensor,
                           const TTShape& shape)
{
  std::lock_guard<std::mutex> lock(mutex);
  if (entries.count(id) > 0)
    return;
  TensorRepositoryEntry entry;
  entry.doubleTensor = tensor;
  entry.shape = shape;
  entry.tileMapping = mappingIfUsed(shape);
  entries.emplace(id, std::move(entry));
}

void TensorRepository::add(int id, const ComplexTensor& tensor,
                           const TTShape& shape)
{
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<const TTTileMapping> mapping = mappingIfUsed(shape);
  if (entries.count(id) > 0)
    return;
  TensorRepositoryEntry entry;
  entry.complexTensor = tensor;
  entry.shape = shape;
  entry.tileMapping = mapping;
  entries.emplace(id, std::move(entry));
}

void TensorRepository::remove(int id)
{
  std::lock_guard<std::mutex> lock(mutex);
  entries.erase(id);
}

const TensorRepositoryEntry& TensorRepository::getEntry(int id) const
{
  auto it = entries.find(id);
  if (it == entries.end())
    throw std::runtime_error("Tensor " + std::to_string(id) +
                             " does not exist in repository");
  return it->second;
}

bool TensorRepository::isComplex(int id) const
{
  // An entry whose complex tensor is empty counts as real, even when its real tensor is empty too.
  return getEntry(id).complexTensor.size() > 0;
}

void TensorRepository::extractTileValues(std::vector<double>& out, int id,
                                         int tileIndex) const
{
  const TensorRepositoryEntry& data = getEntry(id);
  if (data.complexTensor.size() > 0) {
    out.clear();
    return;
  }
  TTEncoder::extractTileValues(out, data.doubleTensor, data.shape, tileIndex,
                               data.tileMapping);
}

void TensorRepository::extractTileValues(
    std::vector<std::complex<double>>& out, int id, int tileIndex) const
{
  const TensorRepositoryEntry& data = getEntry(id);
  if (data.complexTensor.size() == 0) {
    out.clear();
    return;
  }
  TTEncoder::extractTileValues(out, data.complexTensor, data.shape, tileIndex,
                               data.tileMapping);
}

std::streamoff TensorRepository::save(std::ostream& out) const
{
  std::streampos start = out.tellp();
  // The id counter goes first so that load restores it before the entries; entries follow in
  // ascending id order, each with both tensors, one of them empty.
  BinIoUtils::writeInt32(out, nextTensorId.load());
  BinIoUtils::writeSizeT(out, entries.size());
  for (const auto& [id, entry] : entries) {
    BinIoUtils::writeInt32(out, id);
    entry.doubleTensor.save(out);
    entry.complexTensor.save(out);
    entry.shape.save(out);
  }
  return out.tellp() - start;
}

std::streamoff TensorRepository::load(std::istream& in)
{
  std::streampos start = in.tellg();
  nextTensorId.exchange(BinIoUtils::readInt32(in));
  entries.clear();
  // The count is checked against MAX_SAVED_ENTRIES before any entry is read, so a corrupt count
  // cannot drive a huge loop.
  std::size_t n = BinIoUtils::readSizeTChecked(in, MAX_SAVED_ENTRIES);
  for (std::size_t i = 0; i < n; ++i) {
    int id = BinIoUtils::readInt32(in);
    DoubleTensor doubleTensor;
    ComplexTensor complexTensor;
    TTShape shape;
    doubleTensor.load(in);
    complexTensor.load(in);
    shape.load(in);
    // The kind comes from whichever tensor is non-empty, and the asserts refuse an entry with both
    // or neither; add recomputes the tile mapping from the current flag.
    if (doubleTensor.size() > 0) {
      always_assert(complexTensor.size() == 0);
      add(id, doubleTensor, shape);
    } else {
      always_assert(complexTensor.size() > 0);
      add(id, complexTensor, shape);
    }
  }
  return in.tellg() - start;
}

} // namespace vantelis
