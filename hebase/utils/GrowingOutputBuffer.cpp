#include "hebase/utils/GrowingOutputBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vantelis {

namespace {

/// Asks for huge pages under a large block. Every first write to a page of
/// fresh memory costs a fault, and a saved context of hundreds of megabytes
/// spans some hundred thousand small pages: with huge ones the buffer fills
/// at about the speed a file is written. The advice covers whole pages: a
/// block this large is mapped on its own (an allocator maps such blocks
/// apart from the others), and the advice then holds for the whole mapping,
/// which stays one piece that a growing realloc can move without copying.
/// Only advice: memory that takes none is used as it is.
void adviseHugePages(char* block, std::size_t capacity)
{
  const std::size_t hugeFrom = std::size_t(32) << 20;
  if (capacity < hugeFrom)
    return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = start / page * page;
  const std::uintptr_t end = (start + capacity + page - 1) / page * page;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

GrowingOutputBuffer::GrowingOutputBuffer(Resize resize) : resize(std::move(resize))
{
}

std::size_t GrowingOutputBuffer::position() const
{
  return static_cast<std::size_t>(pptr() - pbase());
}

std::size_t GrowingOutputBuffer::size() const
{
  return std::max(reached, position());
}

void GrowingOutputBuffer::setPosition(std::size_t at)
{
  setp(block, block + capacity);
  // The put pointer moves by int steps only.
  while (at > static_cast<std::size_t>(INT_MAX)) {
    pbump(INT_MAX);
    at -= INT_MAX;
  }
  pbump(static_cast<int>(at));
}

void GrowingOutputBuffer::reserve(std::size_t needed)
{
  if (needed <= capacity)
    return;
  const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
  if (needed > limit)
    throw std::bad_alloc();
  const std::size_t at = position();
  const std::size_t grown = std::max({needed, 2 * capacity, std::size_t(4096)});
  block = resize(grown);
  capacity = grown;
  adviseHugePages(block, capacity);
  setPosition(at);
}

GrowingOutputBuffer::int_type GrowingOutputBuffer::overflow(int_type ch)
{
  if (traits_type::eq_int_type(ch, traits_type::eof()))
    return traits_type::not_eof(ch);
  reserve(position() + 1);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize GrowingOutputBuffer::xsputn(const char* data, std::streamsize n)
{
  if (n <= 0)
    return 0;
  const std::size_t count = static_cast<std::size_t>(n);
  reserve(position() + count);
  const std::size_t at = position();
  std::memcpy(block + at, data, count);
  setPosition(at + count);
  return n;
}

GrowingOutputBuffer::pos_type
GrowingOutputBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                             std::ios_base::openmode which)
{
  if (!(which & std::ios_base::out))
    return pos_type(off_type(-1));
  reached = size();
  const off_type base = dir == std::ios_base::beg   ? 0
                        : dir == std::ios_base::cur ? static_cast<off_type>(position())
                                                    : static_cast<off_type>(reached);
  const off_type target = base + off;
  if (target < 0 || target > static_cast<off_type>(reached))
    return pos_type(off_type(-1));
  if (target != static_cast<off_type>(position()))
    setPosition(static_cast<std::size_t>(target));
  return pos_type(target);
}

GrowingOutputBuffer::pos_type
GrowingOutputBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

} // namespace vantelis
