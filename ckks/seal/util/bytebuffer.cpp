/*
 * Provides a growable byte array whose discarded storage can be wiped. allocate_block stores the
 * requested size in a header of alignof(std::max_align_t) bytes before the returned pointer,
 * keeping it aligned for any type, and release_block steps back to that header to learn how many
 * bytes to wipe. ByteBuffer::reserve moves contents into a new block and releases the old one
 * under the buffer's wipe flag, and ByteBufferOutStreamBuf routes stream writes into append.
 */
#include "seal/util/bytebuffer.h"

#include "seal/util/scratch.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace seal {
namespace util {
namespace {

constexpr std::size_t block_header_size = alignof(std::max_align_t);

} // namespace

void *allocate_block(std::size_t size) noexcept
{
  // Returns null instead of throwing when adding the header would pass the size_t maximum.
  if (size > std::numeric_limits<std::size_t>::max() - block_header_size)
  {
    return nullptr;
  }
  void *raw = ::operator new(size + block_header_size, std::nothrow);
  if (!raw)
  {
    return nullptr;
  }
  std::memcpy(raw, &size, sizeof(size));
  return static_cast<char *>(raw) + block_header_size;
}

void release_block(void *block, bool wipe) noexcept
{
  if (!block)
  {
    return;
  }
  char *raw = static_cast<char *>(block) - block_header_size;
  if (wipe)
  {
    std::size_t size;
    std::memcpy(&size, raw, sizeof(size));
    secure_wipe(block, size);
  }
  ::operator delete(raw);
}

void ByteBuffer::reserve(std::size_t capacity)
{
  if (capacity <= capacity_)
  {
    return;
  }
  char *grown = static_cast<char *>(allocate_block(capacity));
  if (!grown)
  {
    throw std::bad_alloc();
  }
  if (size_)
  {
    std::memcpy(grown, data_, size_);
  }
  release_block(data_, wipe_);
  data_ = grown;
  capacity_ = capacity;
}

void ByteBuffer::resize(std::size_t size)
{
  reserve(size);
  size_ = size;
}

void ByteBuffer::append(const char *bytes, std::size_t count)
{
  if (!count)
  {
    return;
  }
  if (count > capacity_ - size_)
  {
    if (count > std::numeric_limits<std::size_t>::max() - size_)
    {
      throw std::bad_alloc();
    }
    // Capacity grows to the larger of the need and 1.5 times the current: a full capacity of 100
    // plus 10 bytes reserves 150, and from empty exactly size + count.
    reserve(std::max(size_ + count, capacity_ + capacity_ / 2));
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
}

std::streamsize ByteBufferOutStreamBuf::xsputn(const char *bytes, std::streamsize count)
{
  buffer_.append(bytes, static_cast<std::size_t>(count));
  return count;
}

ByteBufferOutStreamBuf::int_type ByteBufferOutStreamBuf::overflow(int_type ch)
{
  if (!traits_type::eq_int_type(ch, traits_type::eof()))
  {
    char byte = traits_type::to_char_type(ch);
    buffer_.append(&byte, 1);
  }
  return traits_type::not_eof(ch);
}

} // namespace util
} // namespace seal
