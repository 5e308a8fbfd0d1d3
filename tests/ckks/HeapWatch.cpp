/*
 * Replaces every global operator new and delete with malloc-backed blocks that carry a 16-byte
 * header, so any release can recover the malloc pointer and the requested size. allocate and
 * release keep atomic live and peak byte counts, which heapLiveBytes, heapPeakBytes and
 * heapResetPeak read or reset. While a ReleasedBlockWatch is active, release scans each block's
 * requested bytes for the watched words before freeing it, counting releases and hits in the
 * shared Watch. Only one watch may be active at a time, and its Watch object is freed only when
 * the next watch is constructed.
 */
#include "HeapWatch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace ckks_test {
namespace {

// Every block is preceded by 16 bytes: the address malloc returned and the
// size asked for, so that a release knows how much to search and count.
constexpr std::size_t header_size = 16;

// Both count requested sizes, not the header or alignment padding; a zero-size request counts as
// 1.
std::atomic<std::size_t> live_bytes{ 0 };
std::atomic<std::size_t> peak_bytes{ 0 };

struct Watch
{
  // Sorting lets the first and last words bound a quick range test and binary_search find exact
  // matches.
  std::vector<std::uint64_t> words; // sorted
  std::atomic<std::size_t> hits{ 0 };
  std::atomic<std::size_t> releases{ 0 };
};

// release reads this pointer; it is null whenever no watch exists, while the_watch keeps the
// storage.
std::atomic<Watch *> active_watch{ nullptr };
// Only one watch at a time; its storage outlives the operators' use of it.
Watch *the_watch = nullptr;

bool holdsWatchedWord(const Watch &watch, const unsigned char *bytes, std::size_t size)
{
  if (size < sizeof(std::uint64_t) || watch.words.empty()) {
    return false;
  }
  const std::uint64_t lowest = watch.words.front();
  const std::uint64_t highest = watch.words.back();
  // memcpy reads each 8-byte window unaligned; a 16-byte block is checked at offsets 0 through 8,
  // nine windows, and one under 8 bytes never matches.
  for (std::size_t offset = 0; offset + sizeof(std::uint64_t) <= size; offset++) {
    std::uint64_t word;
    std::memcpy(&word, bytes + offset, sizeof(word));
    if (word >= lowest && word <= highest && std::binary_search(watch.words.begin(), watch.words.end(), word)) {
      return true;
    }
  }
  return false;
}

void *allocate(std::size_t size, std::size_t alignment) noexcept
{
  // Rejects sizes where size + header + alignment would wrap around.
  if (size > ~std::size_t(0) - header_size - alignment) {
    return nullptr;
  }
  // The extra alignment bytes leave room to round up while keeping the 16 header bytes inside the
  // malloc block.
  void *raw = std::malloc(size + header_size + alignment);
  if (!raw) {
    return nullptr;
  }
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + header_size;
  if (alignment > 1) {
    // With raw = 0x1008 and alignment 64, start 0x1018 rounds up to 0x1040; the malloc pointer
    // goes at 0x1030 and the size at 0x1038.
    start = (start + alignment - 1) / alignment * alignment;
  }
  unsigned char *block = reinterpret_cast<unsigned char *>(start);
  std::memcpy(block - header_size, &raw, sizeof(raw));
  std::memcpy(block - sizeof(std::size_t), &size, sizeof(size));
  std::size_t now = live_bytes.fetch_add(size) + size;
  std::size_t peak = peak_bytes.load();
  // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
  // least now, whichever thread raised it.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void release(void *pointer) noexcept
{
  if (!pointer) {
    return;
  }
  unsigned char *block = static_cast<unsigned char *>(pointer);
  void *raw;
  std::size_t size;
  std::memcpy(&raw, block - header_size, sizeof(raw));
  std::memcpy(&size, block - sizeof(std::size_t), sizeof(size));
  // The scan runs before free, while the block still holds what its owner left in it, and covers
  // only the requested size.
  if (Watch *watch = active_watch.load()) {
    watch->releases++;
    if (holdsWatchedWord(*watch, block, size)) {
      watch->hits++;
    }
  }
  live_bytes -= size;
  std::free(raw);
}

void *allocateOrThrow(std::size_t size, std::size_t alignment)
{
  // Zero-size requests become 1 byte so each call gets its own non-null block, as operator new
  // requires.
  void *block = allocate(size ? size : 1, alignment);
  if (!block) {
    throw std::bad_alloc();
  }
  return block;
}

} // namespace

std::size_t heapLiveBytes()
{
  return live_bytes.load();
}

std::size_t heapPeakBytes()
{
  return peak_bytes.load();
}

void heapResetPeak()
{
  // Resetting to the live count, not zero, makes the next peak measure growth from this point.
  peak_bytes = live_bytes.load();
}

ReleasedBlockWatch::ReleasedBlockWatch(std::vector<std::uint64_t> words)
{
  if (active_watch.load()) {
    throw std::logic_error("one watch at a time");
  }
  std::sort(words.begin(), words.end());
  // The previous Watch, kept after its watch was destroyed, is freed only now; active_watch is
  // null here, so these allocations and releases are not scanned.
  delete the_watch;
  the_watch = new Watch;
  the_watch->words = std::move(words);
  active_watch = the_watch;
}

ReleasedBlockWatch::~ReleasedBlockWatch()
{
  // Only detaches; the counts remain in the_watch until the next construction.
  active_watch = nullptr;
}

std::size_t ReleasedBlockWatch::hits() const
{
  return the_watch->hits.load();
}

std::size_t ReleasedBlockWatch::releases() const
{
  return the_watch->releases.load();
}

void ReleasedBlockWatch::resetCounts()
{
  // Zeroing both lets a test count only the releases of one phase.
  the_watch->hits = 0;
  the_watch->releases = 0;
}

} // namespace ckks_test

// The replacements of every unaligned and aligned form.
void *operator new(std::size_t size)
{
  // Alignment 1 skips the rounding, so the block sits 16 bytes past malloc's pointer.
  return ckks_test::allocateOrThrow(size, 1);
}

void *operator new[](std::size_t size)
{
  return ckks_test::allocateOrThrow(size, 1);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
  // The nothrow forms return null on failure instead of throwing.
  return ckks_test::allocate(size ? size : 1, 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
  return ckks_test::allocate(size ? size : 1, 1);
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
  return ckks_test::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
  return ckks_test::allocateOrThrow(size, static_cast<std::size_t>(alignment));
}

void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
  return ckks_test::allocate(size ? size : 1, static_cast<std::size_t>(alignment));
}

void *operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
  return ckks_test::allocate(size ? size : 1, static_cast<std::size_t>(alignment));
}

void operator delete(void *pointer) noexcept
{
  // Every delete form ignores any size or alignment passed in, since the header records what
  // release needs.
  ckks_test::release(pointer);
}

void operator delete[](void *pointer) noexcept
{
  ckks_test::release(pointer);
}

void operator delete(void *pointer, std::size_t) noexcept
{
  ckks_test::release(pointer);
}

void operator delete[](void *pointer, std::size_t) noexcept
{
  ckks_test::release(pointer);
}

void operator delete(void *pointer, const std::nothrow_t &) noexcept
{
  ckks_test::release(pointer);
}

void operator delete[](void *pointer, const std::nothrow_t &) noexcept
{
  ckks_test::release(pointer);
}

void operator delete(void *pointer, std::align_val_t) noexcept
{
  ckks_test::release(pointer);
}

void operator delete[](void *pointer, std::align_val_t) noexcept
{
  ckks_test::release(pointer);
}

void operator delete(void *pointer, std::size_t, std::align_val_t) noexcept
{
  ckks_test::release(pointer);
}

void operator delete[](void *pointer, std::size_t, std::align_val_t) noexcept
{
  ckks_test::release(pointer);
}

void operator delete(void *pointer, std::align_val_t, const std::nothrow_t &) noexcept
{
  ckks_test::release(pointer);
}

void operator delete[](void *pointer, std::align_val_t, const std::nothrow_t &) noexcept
{
  ckks_test::release(pointer);
}
