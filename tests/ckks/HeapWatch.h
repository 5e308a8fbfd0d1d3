#pragma once

// The engine tests replace the global operator new and delete (HeapWatch.cpp)
// to see the heap as the engine uses it: the bytes live and their peak, and
// what the blocks released still hold. zlib and zstd allocate through the
// engine's own allocators, which use the global operator new as well.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ckks_test {

/// Bytes currently allocated through the global operator new.
std::size_t heapLiveBytes();

/// The most bytes live at once since the last call to heapResetPeak.
std::size_t heapPeakBytes();

void heapResetPeak();

/// While one exists, every block released is searched, at every byte
/// offset, for any of the watched 8-byte words.
class ReleasedBlockWatch
{
public:
  explicit ReleasedBlockWatch(std::vector<std::uint64_t> words);

  ~ReleasedBlockWatch();

  ReleasedBlockWatch(const ReleasedBlockWatch &) = delete;
  ReleasedBlockWatch &operator=(const ReleasedBlockWatch &) = delete;

  /// Released blocks that held a watched word, and all blocks released.
  std::size_t hits() const;

  std::size_t releases() const;

  void resetCounts();
};

} // namespace ckks_test
