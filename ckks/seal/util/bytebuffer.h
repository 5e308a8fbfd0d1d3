#pragma once

#include <cstddef>
#include <streambuf>

namespace seal {
namespace util {

/// A block of size bytes from the global operator new with its size recorded
/// in front, so that release_block can wipe it; null when there is no memory.
void *allocate_block(std::size_t size) noexcept;

/// Releases a block of allocate_block, wiping it first when wipe is set.
void release_block(void *block, bool wipe) noexcept;

/// A byte array that grows by hand, so that every block it gives up (on
/// growth or release) is wiped when it holds secret material.
class ByteBuffer
{
public:
  explicit ByteBuffer(bool wipe) noexcept : wipe_(wipe)
  {}

  ByteBuffer(const ByteBuffer &) = delete;

  ByteBuffer &operator=(const ByteBuffer &) = delete;

  ~ByteBuffer()
  {
    release_block(data_, wipe_);
  }

  char *data() noexcept
  {
    return data_;
  }

  const char *data() const noexcept
  {
    return data_;
  }

  std::size_t size() const noexcept
  {
    return size_;
  }

  /// Grows the capacity to at least capacity bytes, keeping the contents.
  void reserve(std::size_t capacity);

  /// Sets the size; new bytes are uninitialized.
  void resize(std::size_t size);

  void append(const char *bytes, std::size_t count);

private:
  char *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool wipe_;
};

/// Writes a stream into a ByteBuffer.
class ByteBufferOutStreamBuf : public std::streambuf
{
public:
  explicit ByteBufferOutStreamBuf(ByteBuffer &buffer) : buffer_(buffer)
  {}

protected:
  std::streamsize xsputn(const char *bytes, std::streamsize count) override;

  int_type overflow(int_type ch) override;

private:
  ByteBuffer &buffer_;
};

} // namespace util
} // namespace seal
