#include "seal/util/scratch.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace seal {
namespace util {

void secure_wipe(void *data, std::size_t count) noexcept
{
  if (!data || !count)
  {
    return;
  }
  std::memset(data, 0, count);
  // The empty statement claims to read the memory, so the stores above are
  // not removed as dead before the release that follows.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

namespace {

// Buffers handed back by finished operations of this thread. A handful is
// enough for the deepest nesting of temporaries (key switching inside a
// rotation inside a composed rotation); beyond that the smallest are freed.
struct ScratchCache
{
  static constexpr std::size_t max_entries = 8;

  struct Entry
  {
    AlignedArray<std::uint64_t> data;
    std::size_t capacity;
  };

  std::vector<Entry> entries;

  ScratchCache()
  {
    entries.reserve(max_entries + 1);
  }

  // The smallest cached buffer that fits, or a new one.
  Entry take(std::size_t count)
  {
    std::size_t best = entries.size();
    for (std::size_t i = 0; i < entries.size(); i++)
    {
      if (entries[i].capacity >= count && (best == entries.size() || entries[i].capacity < entries[best].capacity))
      {
        best = i;
      }
    }
    if (best == entries.size())
    {
      return Entry{ allocate_aligned<std::uint64_t>(count ? count : 1), count ? count : 1 };
    }
    Entry entry = std::move(entries[best]);
    entries[best] = std::move(entries.back());
    entries.pop_back();
    return entry;
  }

  void give(Entry entry) noexcept
  {
    if (entries.size() == max_entries)
    {
      auto smallest = std::min_element(
          entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.capacity < b.capacity; });
      if (smallest->capacity >= entry.capacity)
      {
        return;
      }
      *smallest = std::move(entry);
      return;
    }
    entries.push_back(std::move(entry));
  }
};

ScratchCache &scratch_cache()
{
  thread_local ScratchCache cache;
  return cache;
}

} // namespace

ScratchWords::ScratchWords(std::size_t count, bool wipe) : count_(count), wipe_(wipe)
{
  auto entry = scratch_cache().take(count);
  data_ = std::move(entry.data);
  capacity_ = entry.capacity;
}

ScratchWords::~ScratchWords()
{
  if (!data_)
  {
    return;
  }
  if (wipe_)
  {
    secure_wipe(data_.get(), count_ * sizeof(std::uint64_t));
  }
  scratch_cache().give(ScratchCache::Entry{ std::move(data_), capacity_ });
}

} // namespace util
} // namespace seal
