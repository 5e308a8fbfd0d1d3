/*
 * Keeps one shared tile mapping per layout, keyed by the layout's text, behind a single mutex.
 * getTileMapping either returns the cached mapping and adds one to its served count, or builds a
 * new mapping, stores it and returns it without touching the count. getNumTileTensors and
 * debugPrint add up these counts under the same lock.
 */
#include "math/impl/TTTileMappingRepository.h"

namespace vantelis {

TTTileMappingRepository::TTTileMappingRepository() = default;

TTTileMappingRepository::~TTTileMappingRepository() = default;

TTTileMappingRepository& TTTileMappingRepository::get()
{
  static TTTileMappingRepository instance;
  return instance;
}

std::shared_ptr<const TTTileMapping>
TTTileMappingRepository::getTileMapping(const TTShape& shape)
{
  // The text is formatted before the lock is taken.
  const std::string key = shape.toString(VERBOSITY_REGULAR);
  // The lock covers both the lookup and the insert, so two threads asking for a new layout at once
  // store only one mapping between them.
  std::lock_guard<std::mutex> guard(mutex);
  auto found = mappings.find(key);
  if (found != mappings.end()) {
    ++found->second->servedCount;
    return found->second;
  }
  // The table is built while the lock is held, so other requests wait until it is complete.
  auto mapping = std::make_shared<TTTileMapping>(shape);
  mappings.emplace(key, mapping);
  return mapping;
}

int TTTileMappingRepository::getNumTileTensors() const
{
  std::lock_guard<std::mutex> guard(mutex);
  int total = 0;
  for (const auto& entry : mappings)
    total += entry.second->servedCount;
  return total;
}

void TTTileMappingRepository::clear()
{
  std::lock_guard<std::mutex> guard(mutex);
  // Only the map's references go; tensors that still hold a mapping keep it, and a later request
  // for that layout builds a new table.
  mappings.clear();
}

void TTTileMappingRepository::debugPrint(const std::string& title,
                                         Verbosity verbosity,
                                         std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << " ";
  long total = 0;
  long used = 0;
  long unshared = 0;
  size_t numShapes = 0;
  {
    std::lock_guard<std::mutex> guard(mutex);
    numShapes = mappings.size();
    for (const auto& entry : mappings) {
      const long mem = entry.second->getMemoryUsage();
      total += entry.second->servedCount;
      used += mem;
      // Counts each served tensor as if it had its own table. For example, one 2 MB table serving
      // 3 tensors adds 2 MB used and 6 MB unshared, printed as a 66.7% reduction.
      unshared += mem * entry.second->servedCount;
    }
  }
  out << "Serving a total of " << total << " tensors." << std::endl;
  out << numShapes << " unique shapes." << std::endl;
  out << used / 1048576 << " MB used instead of " << unshared / 1048576
      << " MB ( ";
  // An empty repository saves nothing.
  if (unshared == 0)
    out << 0.0;
  else
    out << 100 - used * 100.0 / unshared;
  out << " reduction)." << std::endl;
}

} // namespace vantelis
