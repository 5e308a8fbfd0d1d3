#include "math/bootstrap/seal/BootstrapCacheFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "hebase/FileUtils.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/EnvironmentDirs.h"

namespace vantelis {

namespace {

// The header: these 8 bytes, the role's length as little-endian uint64 and
// the role's bytes, then the body's length and checksum as little-endian
// uint64.
const char MAGIC[8] = {'B', 'S', 'C', 'A', 'C', 'H', 'E', '2'};
// A role is a file name and a context signature; anything longer is no
// header of ours.
const std::uint64_t MAX_ROLE_LENGTH = 1 << 16;

std::streamoff headerSize(const std::string& role)
{
  return static_cast<std::streamoff>(sizeof(MAGIC) + 8 + role.size() + 16);
}

/// A checksum of a byte sequence taken 8 bytes at a time. Each step is a
/// bijection of the running value for a fixed word and of the word for a
/// fixed running value, so any change confined to one word (a changed byte
/// among them) always changes the result.
class Checksum
{
public:
  void update(const char* data, std::size_t n)
  {
    while (n > 0) {
      const std::size_t take = std::min(n, sizeof(pending) - pendingSize);
      std::memcpy(pending + pendingSize, data, take);
      pendingSize += take;
      data += take;
      n -= take;
      if (pendingSize == sizeof(pending)) {
        mix(wordOf(pending, sizeof(pending)));
        pendingSize = 0;
      }
    }
  }

  std::uint64_t value() const
  {
    Checksum last(*this);
    if (last.pendingSize > 0)
      last.mix(wordOf(last.pending, last.pendingSize) ^
               (static_cast<std::uint64_t>(last.pendingSize) << 56));
    return last.state;
  }

private:
  static std::uint64_t wordOf(const char* bytes, std::size_t n)
  {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
      w |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return w;
  }

  void mix(std::uint64_t word)
  {
    state = (state ^ word) * 0x100000001b3ULL;
    state = (state << 29) | (state >> 35);
  }

  std::uint64_t state = 0xcbf29ce484222325ULL;
  char pending[8] = {};
  std::size_t pendingSize = 0;
};

/// Passes every byte on to another buffer, counting and summing it.
class ChecksumWriter : public std::streambuf
{
public:
  explicit ChecksumWriter(std::streambuf& target) : target(target) {}

  std::uint64_t length() const { return count; }
  std::uint64_t checksum() const { return sum.value(); }

protected:
  int_type overflow(int_type ch) override
  {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
      return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    const std::streamsize written = target.sputn(s, n);
    if (written > 0) {
      sum.update(s, static_cast<std::size_t>(written));
      count += static_cast<std::uint64_t>(written);
    }
    return written;
  }

  int sync() override { return target.pubsync(); }

private:
  std::streambuf& target;
  Checksum sum;
  std::uint64_t count = 0;
};

void writeHeader(std::ostream& out, const std::string& role,
                 std::uint64_t length, std::uint64_t checksum)
{
  out.write(MAGIC, sizeof(MAGIC));
  BinIoUtils::writeUint64(out, role.size());
  out.write(role.data(), static_cast<std::streamsize>(role.size()));
  BinIoUtils::writeUint64(out, length);
  BinIoUtils::writeUint64(out, checksum);
}

} // namespace

void writeCacheFileAtomically(const std::string& path, const std::string& role,
                              const std::function<void(std::ostream&)>& write)
{
  cacheFileExists(path);
  // A link in the entry's place is replaced, never written through: what it
  // names is no file of the cache.
  const AtomicOutputFile::Options entry{false, false};
  FileUtils::writeFileAtomically(path, [&](std::ostream& out) {
    // The header is known only once the body is written: a placeholder
    // first, filled in at the end.
    writeHeader(out, role, 0, 0);
    ChecksumWriter writer(*out.rdbuf());
    std::ostream body(&writer);
    body.exceptions(std::ios::failbit | std::ios::badbit);
    write(body);
    body.flush();
    out.seekp(0);
    writeHeader(out, role, writer.length(), writer.checksum());
  }, entry);
}

bool cacheFileExists(const std::string& path)
{
  FileUtils::validatePath(path);
  struct stat st;
  // A link is no cache file: it is computed again and replaced.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
    return false;
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error("The bootstrap cache file " + path + " is " +
                             (S_ISDIR(st.st_mode) ? "a directory"
                                                  : "not a regular file") +
                             "; remove it so that the cache can be written");
  return true;
}

std::ifstream openVerifiedCacheFile(const std::string& path, const std::string& role)
{
  if (!cacheFileExists(path))
    throw std::runtime_error("the file does not exist");
  std::ifstream in = FileUtils::openIfstream(
      path, std::ios::in | std::ios::binary, std::ios::failbit | std::ios::badbit);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0);
  char magic[sizeof(MAGIC)] = {};
  const std::streamoff minimalHeader = headerSize("");
  if (size >= minimalHeader)
    in.read(magic, sizeof(magic));
  if (size < minimalHeader || std::memcmp(magic, MAGIC, sizeof(MAGIC)) != 0)
    throw std::runtime_error(
        "the file has no header of this version; it was written by an older "
        "version or is no cache file");
  const std::uint64_t roleLength = BinIoUtils::readUint64(in);
  if (roleLength > MAX_ROLE_LENGTH ||
      static_cast<std::uint64_t>(size - minimalHeader) < roleLength)
    throw std::runtime_error("the file's header is damaged");
  std::string storedRole(static_cast<std::size_t>(roleLength), '\0');
  in.read(&storedRole[0], static_cast<std::streamsize>(roleLength));
  if (storedRole != role)
    throw std::runtime_error("the file holds " + storedRole + ", not " + role);
  const std::uint64_t length = BinIoUtils::readUint64(in);
  const std::uint64_t expected = BinIoUtils::readUint64(in);
  const std::uint64_t actualLength =
      static_cast<std::uint64_t>(size - headerSize(role));
  if (length != actualLength)
    throw std::runtime_error("the file holds " + std::to_string(actualLength) +
                             " bytes after its header, while the header gives " +
                             std::to_string(length));
  Checksum sum;
  std::vector<char> chunk(static_cast<std::size_t>(
      std::min<std::uint64_t>(length, std::uint64_t(1) << 20)));
  for (std::uint64_t left = length; left > 0;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    in.read(chunk.data(), static_cast<std::streamsize>(n));
    sum.update(chunk.data(), n);
    left -= n;
  }
  if (sum.value() != expected)
    throw std::runtime_error("the file's checksum does not match its contents");
  in.seekg(headerSize(role));
  return in;
}

std::string prepareBootstrapCacheDir(const std::string& signature)
{
  std::string name = signature;
  std::replace(name.begin(), name.end(), ':', '_');
  // The default cache directory lives under the output directory, which must
  // exist first; an explicit one is taken as given.
  const bool explicitDir = std::getenv("VANTELIS_CACHE_DIR") != nullptr;
  if (!explicitDir)
    getOutputDir(true);
  const std::string cache = getCacheDir(!explicitDir);
  createSafeDir(cache);
  const std::string dir = cache + "/" + name;
  createSafeDir(dir);
  return dir;
}

} // namespace vantelis
