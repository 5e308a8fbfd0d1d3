#include "hebase/utils/FileStorage.h"

#include "hebase/FileUtils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace vantelis {

namespace {

[[noreturn]] void refuseBusyStorage(const std::string& rootPath)
{
  throw std::runtime_error(
      "FileStorage at path " + rootPath +
      " is being written by another process; wait until it is done or choose "
      "another path");
}

bool sameFile(int fd, const std::string& path)
{
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

/// The directory at path, opened and locked for this open file alone (the
/// lock lives on the directory itself, so the folder holds nothing but the
/// buffers); -1 when another holds it.
int lockDirectory(const std::string& path, const std::string& rootPath)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("FileStorage at path " + rootPath +
                             " failed to open its directory: " +
                             FileUtils::systemReason(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return -1;
    throw std::runtime_error("FileStorage at path " + rootPath +
                             " failed to lock its directory: " +
                             FileUtils::systemReason(error));
  }
  // A directory removed and made again since it was opened is another one,
  // which this lock would not guard.
  if (!sameFile(fd, path)) {
    ::close(fd);
    refuseBusyStorage(rootPath);
  }
  return fd;
}

std::string lockKey(const std::string& path)
{
  boost::system::error_code ec;
  const auto canonical = boost::filesystem::canonical(path, ec);
  return ec ? path : canonical.string();
}

} // namespace

/// The lock of one directory, held by every storage of this process that
/// writes it.
class FileStorage::WriterLock
{
public:
  explicit WriterLock(int fd) : fd(fd) {}
  ~WriterLock() { ::close(fd); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  /// Takes the lock again on a new directory, once a cleaning removed the
  /// old one.
  void renew(int newFd)
  {
    ::close(fd);
    fd = newFd;
  }

  static bool heldHere(const std::string& path)
  {
    const auto it = registry().find(lockKey(path));
    return it != registry().end() && !it->second.expired();
  }

  static std::mutex& registryMutex()
  {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<std::string, std::weak_ptr<WriterLock>>& registry()
  {
    static std::map<std::string, std::weak_ptr<WriterLock>> locks;
    return locks;
  }

private:
  int fd;
};

namespace {

/// Serialises the storages of all processes that clean a directory of one
/// parent, for the short time of the cleaning. A parent that is itself a
/// storage written by this process is locked already; one written by
/// another process is waited for a while, then refused.
class ParentFolderLock
{
public:
  explicit ParentFolderLock(const std::string& rootPath)
  {
    // Resolved first: "dir/" or "dir/." name dir itself, not their parent.
    const boost::filesystem::path resolved(FileUtils::resolvePath(rootPath));
    const std::string parent =
        resolved.has_parent_path() ? resolved.parent_path().string() : resolved.string();
    if (parent == resolved.string())
      return;
    {
      std::lock_guard<std::mutex> guard(FileStorage::WriterLock::registryMutex());
      if (FileStorage::WriterLock::heldHere(parent))
        return;
    }
    fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
      return;
    for (int attempt = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
      if (errno != EWOULDBLOCK || attempt >= 300) {
        ::close(fd);
        fd = -1;
        throw std::runtime_error("FileStorage at path " + rootPath +
                                 " cannot be cleaned: its parent folder " +
                                 parent + " is being written by another process");
      }
      ::usleep(100000);
    }
  }
  ~ParentFolderLock()
  {
    if (fd >= 0)
      ::close(fd);
  }
  ParentFolderLock(const ParentFolderLock&) = delete;
  ParentFolderLock& operator=(const ParentFolderLock&) = delete;

private:
  int fd = -1;
};

} // namespace

FileStorage::FileStorage(const std::string& rootPath, bool create)
    : rootPath(rootPath)
{
  FileUtils::validatePath(rootPath);
  if (create) {
    // Cleaning removes what a writer of another process is writing there,
    // so it waits for no one: it refuses a directory whose lock is held.
    const ParentFolderLock parentLock(rootPath);
    int heldFd = -1;
    {
      std::lock_guard<std::mutex> guard(WriterLock::registryMutex());
      struct stat st;
      if (!WriterLock::heldHere(rootPath) && ::stat(rootPath.c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        heldFd = lockDirectory(rootPath, rootPath);
        if (heldFd < 0)
          refuseBusyStorage(rootPath);
      }
    }
    try {
      FileUtils::createCleanDir(rootPath);
    } catch (...) {
      if (heldFd >= 0)
        ::close(heldFd);
      throw;
    }
    if (heldFd >= 0)
      ::close(heldFd);
    acquireWriterLock(true);
  } else if (!FileUtils::fileExists(rootPath))
    throw std::invalid_argument(
        "Cannot open FileStorage with path " + rootPath +
        ": path doesn't exist. Create it or turn on the 'create' flag.");
}

FileStorage::~FileStorage()
{
  std::lock_guard<std::mutex> guard(WriterLock::registryMutex());
  writerLock.reset();
}

void FileStorage::acquireWriterLock(bool afterCleaning)
{
  std::lock_guard<std::mutex> guard(WriterLock::registryMutex());
  if (writerLock && !afterCleaning)
    return;
  const std::string key = lockKey(rootPath);
  std::shared_ptr<WriterLock> shared = WriterLock::registry()[key].lock();
  if (shared && !afterCleaning) {
    writerLock = shared;
    return;
  }
  const int fd = lockDirectory(rootPath, rootPath);
  if (fd < 0)
    refuseBusyStorage(rootPath);
  if (shared)
    shared->renew(fd);
  else
    shared = std::make_shared<WriterLock>(fd);
  WriterLock::registry()[key] = shared;
  writerLock = shared;
}

void FileStorage::validateBufferName(const std::string& name) const
{
  FileUtils::validatePath(name);
  if (FileUtils::pathHasSeparators(name))
    throw std::invalid_argument(
        "Illegal buffer name: " + name +
        ": FileStorage currently doesn't support buffer names with path "
        "seperators, slashes or backslashes.");
}

Buffer FileStorage::openForRead(const std::string& name)
{
  validateBufferName(name);
  const std::string path = rootPath + "/" + name;
  auto stream = std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
  if (!stream->is_open() || stream->fail())
    throw std::runtime_error("FileStorage at path " + path +
                             " failed to open file " + name + " for reading.");
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  return Buffer(*this, name, std::shared_ptr<std::istream>(stream));
}

Buffer FileStorage::openForWrite(const std::string& name)
{
  validateBufferName(name);
  const std::string path = rootPath + "/" + name;
  if (FileUtils::fileExists(path))
    throw std::invalid_argument("FileStorage at path " + path +
                                " trying to write to file " + name +
                                " but file already exists.");
  acquireWriterLock(false);
  std::shared_ptr<AtomicOutputFile> stream;
  try {
    stream = std::make_shared<AtomicOutputFile>(path);
  } catch (const std::exception& e) {
    throw std::runtime_error("FileStorage at path " + path +
                             " failed to open file " + name + " for writing. " +
                             e.what());
  }
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  return Buffer(*this, name, std::shared_ptr<std::ostream>(stream));
}

void FileStorage::onBufferClose(Buffer& buffer)
{
  if (buffer.getMode() == Buffer::OPEN_IN) {
    dynamic_cast<std::ifstream&>(buffer.in()).close();
    return;
  }
  auto& out = dynamic_cast<AtomicOutputFile&>(buffer.out());
  if (buffer.isAbandoned())
    out.discard();
  else
    out.commit(false);
}

} // namespace vantelis
