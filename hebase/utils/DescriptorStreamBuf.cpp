/*
 * Implements a stream buffer that reads or writes a file descriptor through one fixed array. For
 * writing, the put area spans the array and drain pushes it out with write, retrying on EINTR. For
 * reading, underflow refills the get area with read. A failure throws std::ios_base::failure
 * through throwFailure. A failed write also records its errno and a failed flag, so
 * throwIfWriteFailed can raise it again later. finishWriting ends a written file: it drains,
 * optionally cuts the file to writtenEnd and syncs it, then closes it.
 */
#include "hebase/utils/DescriptorStreamBuf.h"

#include <unistd.h>

#include <cerrno>
#include <ios>
#include <system_error>

namespace vantelis {

DescriptorStreamBuf::DescriptorStreamBuf(int fd, std::string shownPath, bool forWriting)
    : fd(fd), shownPath(std::move(shownPath)), forWriting(forWriting), error(EIO)
{
  // A writer starts with the whole array as its put area. A reader starts with an empty get area,
  // so its first read calls underflow.
  if (forWriting)
    setp(buffer, buffer + sizeof(buffer));
  else
    setg(buffer, buffer, buffer);
}

DescriptorStreamBuf::~DescriptorStreamBuf()
{
  closeQuietly();
}

void DescriptorStreamBuf::throwFailure(const std::string& what,
                                       const std::string& path, int error)
{
  // The error code puts the system's reason after the message.
  throw std::ios_base::failure("Failed to " + what + " file " + path,
                               std::error_code(error, std::generic_category()));
}

void DescriptorStreamBuf::throwIfWriteFailed(const std::ios& stream)
{
  // The cast yields null for any other kind of buffer, and such streams pass unchanged.
  const auto* buf = dynamic_cast<const DescriptorStreamBuf*>(stream.rdbuf());
  if (buf != nullptr && buf->forWriting && buf->failed)
    throwFailure("write", buf->shownPath, buf->error);
}

void DescriptorStreamBuf::finishWriting(bool sync, bool cutToWritten)
{
  if (!drain())
    throwFailure("write", shownPath, error);
  // The cut comes after drain so that writtenEnd counts every byte. It drops the tail of a longer
  // file that was written over in place.
  if (cutToWritten && ::ftruncate(fd, writtenEnd) != 0)
    throwFailure("write", shownPath, errno);
  if (sync && ::fsync(fd) != 0)
    throwFailure("sync", shownPath, errno);
  const int result = ::close(fd);
  // fd is cleared before the result is checked, so the destructor never closes the descriptor a
  // second time, even when close fails.
  fd = -1;
  if (result != 0)
    throwFailure("close", shownPath, errno);
}

void DescriptorStreamBuf::closeQuietly() noexcept
{
  if (fd >= 0)
    ::close(fd);
  fd = -1;
}

DescriptorStreamBuf::int_type DescriptorStreamBuf::underflow()
{
  if (gptr() < egptr())
    return traits_type::to_int_type(*gptr());
  if (fd < 0 || forWriting)
    return traits_type::eof();
  ssize_t n;
  do
    n = ::read(fd, buffer, sizeof(buffer));
  while (n < 0 && errno == EINTR);
  if (n < 0)
    throwFailure("read", shownPath, errno);
  setg(buffer, buffer, buffer + n);
  // A read of 0 bytes is end of file: the get area stays empty and eof is returned.
  return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

DescriptorStreamBuf::int_type DescriptorStreamBuf::overflow(int_type ch)
{
  if (!forWriting)
    return traits_type::eof();
  // The full put area is written out first, and then ch goes to the start of the emptied array. An
  // eof argument only drains.
  if (!drain())
    throwFailure("write", shownPath, error);
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

int DescriptorStreamBuf::sync()
{
  if (forWriting && !drain())
    throwFailure("write", shownPath, error);
  return 0;
}

// Asking for the position is common (a save or a load counts its bytes with
// it) and moves nothing.
DescriptorStreamBuf::pos_type DescriptorStreamBuf::seekoff(off_type off,
                                                           std::ios_base::seekdir dir,
                                                           std::ios_base::openmode)
{
  if (fd < 0)
    return pos_type(off_type(-1));
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0)
    return pos_type(off_type(-1));
  // The logical position differs from the descriptor's. A writer adds the bytes still pending, and
  // a reader subtracts bytes read ahead but not yet used. For example, a descriptor at 65536 with
  // 100 unread bytes gives 65436.
  const off_t here = forWriting ? at + (pptr() - pbase()) : at - (egptr() - gptr());
  if (off == 0 && dir == std::ios_base::cur)
    return pos_type(here);
  if (forWriting && !drain())
    throwFailure("write", shownPath, error);
  const off_t target = dir == std::ios_base::beg   ? off
                       : dir == std::ios_base::cur ? here + off
                                                   : ::lseek(fd, 0, SEEK_END) + off;
  const off_t moved = ::lseek(fd, target, SEEK_SET);
  // A reader drops its read-ahead, which no longer matches the new position.
  if (!forWriting)
    setg(buffer, buffer, buffer);
  return moved < 0 ? pos_type(off_type(-1)) : pos_type(moved);
}

DescriptorStreamBuf::pos_type DescriptorStreamBuf::seekpos(pos_type pos,
                                                           std::ios_base::openmode which)
{
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

bool DescriptorStreamBuf::drain()
{
  if (fd < 0) {
    error = EBADF;
    failed = true;
    return false;
  }
  const char* next = pbase();
  while (next < pptr()) {
    const ssize_t n = ::write(fd, next, static_cast<std::size_t>(pptr() - next));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      error = errno;
      failed = true;
      return false;
    }
    next += n;
  }
  if (pptr() > pbase()) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // writtenEnd only grows, so seeking back and rewriting never shrinks it.
    if (at > writtenEnd)
      writtenEnd = at;
  }
  setp(buffer, buffer + sizeof(buffer));
  return true;
}

} // namespace vantelis
