#ifndef VANTELIS_HEBASE_UTILS_DESCRIPTORSTREAMBUF_H
#define VANTELIS_HEBASE_UTILS_DESCRIPTORSTREAMBUF_H

#include <sys/types.h>

#include <ios>
#include <ostream>
#include <streambuf>
#include <string>

namespace vantelis {

/// A stream buffer over a file descriptor it owns, for reading or for
/// writing. A failed read or write throws std::ios_base::failure naming the
/// file and the system's reason (a stream passes it on as it is when its
/// exceptions are on).
class DescriptorStreamBuf : public std::streambuf
{
public:
  /// shownPath names the file in failures.
  DescriptorStreamBuf(int fd, std::string shownPath, bool forWriting);
  ~DescriptorStreamBuf() override;
  DescriptorStreamBuf(const DescriptorStreamBuf&) = delete;
  DescriptorStreamBuf& operator=(const DescriptorStreamBuf&) = delete;

  /// Writes out what is pending, makes it durable when asked, and closes. A
  /// file written in place over a longer one is cut to what was written.
  void finishWriting(bool sync, bool cutToWritten = false);
  void closeQuietly() noexcept;
  bool isOpen() const { return fd >= 0; }
  /// Whether a write has failed.
  bool hasFailed() const { return failed; }
  /// The reason of the last failed write.
  int getError() const { return error; }

  /// "Failed to <what> file <path>: <the system's reason>".
  [[noreturn]] static void throwFailure(const std::string& what,
                                        const std::string& path, int error);

  /// Runs write on the stream; when it throws after a write to the stream's
  /// descriptor failed, the failure of that write is thrown instead. A
  /// writer that catches the stream's failure and throws words of its own
  /// (an engine's bare "I/O error") would otherwise hide the file and the
  /// system's reason. Any other stream, or exception, passes as it is.
  template <typename Write>
  static void writeNamingFailure(std::ostream& stream, const Write& write)
  {
    try {
      write(stream);
    } catch (...) {
      throwIfWriteFailed(stream);
      throw;
    }
  }
  /// Throws the failure of a failed write when the stream's buffer is a
  /// DescriptorStreamBuf for writing whose write failed.
  static void throwIfWriteFailed(const std::ios& stream);

protected:
  int_type underflow() override;
  int_type overflow(int_type ch) override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
  bool drain();

  int fd;
  std::string shownPath;
  bool forWriting;
  int error;
  bool failed = false;
  /// The end of what was written, seeks back included.
  off_t writtenEnd = 0;
  char buffer[1 << 16];
};

} // namespace vantelis

#endif
