#ifndef VANTELIS_HEBASE_UTILS_GROWINGOUTPUTBUFFER_H
#define VANTELIS_HEBASE_UTILS_GROWINGOUTPUTBUFFER_H

#include <cstddef>
#include <functional>
#include <streambuf>

namespace vantelis {

/// An output stream buffer that keeps what is written in one block of
/// memory, grown by doubling through a resize function. A resize that moves
/// a large block's pages instead of copying them (as realloc does) makes
/// writing a large saved object to memory cost about what writing it to a
/// file does, where a string stream copies it at every doubling and once
/// more when it is taken out. Positions can be asked for and moved back
/// within what was written.
class GrowingOutputBuffer : public std::streambuf
{
public:
  /// Gives the block a capacity of the given bytes, keeping the bytes it
  /// holds, and returns where it now is; throws std::bad_alloc when the
  /// memory is not there (the block it had stays with its owner).
  using Resize = std::function<char*(std::size_t capacity)>;

  explicit GrowingOutputBuffer(Resize resize);

  GrowingOutputBuffer(const GrowingOutputBuffer&) = delete;
  GrowingOutputBuffer& operator=(const GrowingOutputBuffer&) = delete;

  /// The bytes written: up to the furthest position reached.
  std::size_t size() const;

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
  /// Makes room for at least needed bytes from the start.
  void reserve(std::size_t needed);
  void setPosition(std::size_t position);
  std::size_t position() const;

  Resize resize;
  char* block = nullptr;
  std::size_t capacity = 0;
  /// The furthest position reached before the current one was set.
  std::size_t reached = 0;
};

} // namespace vantelis

#endif
