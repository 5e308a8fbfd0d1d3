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
#include <system_error>
#include <typeinfo>

namespace vantelis {

const std::string FileStorage::LOCK_FILE_NAME = ".vantelis_storage.lock";

namespace {

std::string reasonOf(int error)
{
  return std::error_code(error, std::generic_category()).message();
}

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

/// The lock file at path, created when missing, opened and locked for this
/// open file alone; -1 when another holds it.
int lockFile(const std::string& path, const std::string& rootPath)
{
  // A writer removes the file as it finishes: a lock taken on a file that is
  // gone from the directory guards nothing, so take it again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
      throw std::runtime_error("FileStorage at path " + rootPath +
                               " failed to create its lock file: " +
                               reasonOf(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK)
        return -1;
      throw std::runtime_error("FileStorage at path " + rootPath +
                               " failed to lock its lock file: " + reasonOf(error));
    }
    if (sameFile(fd, path))
      return fd;
    ::close(fd);
  }
  refuseBusyStorage(rootPath);
}

/// Serialises the storages of all processes that clean a directory of one
/// parent, for the short time of the cleaning.
class ParentFolderLock
{
public:
  explicit ParentFolderLock(const std::string& rootPath)
  {
    std::string parent = boost::filesystem::path(rootPath).parent_path().string();
    fd = ::open(parent.empty() ? "." : parent.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
      ::flock(fd, LOCK_EX);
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

std::string lockKey(const std::string& rootPath)
{
  boost::system::error_code ec;
  const auto canonical = boost::filesystem::canonical(rootPath, ec);
  return ec ? rootPath : canonical.string();
}

} // namespace

/// The lock file of one directory, held by every storage of this process
/// that writes it.
class FileStorage::WriterLock
{
public:
  WriterLock(int fd, std::string path) : fd(fd), path(std::move(path)) {}
  ~WriterLock()
  {
    if (sameFile(fd, path))
      ::unlink(path.c_str());
    ::close(fd);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  /// Takes the lock again on a new file, once a cleaning removed the old one.
  void renew(int newFd)
  {
    ::close(fd);
    fd = newFd;
  }

  const std::string& getPath() const { return path; }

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
  std::string path;
};

FileStorage::FileStorage(const std::string& rootPath, bool create)
    : rootPath(rootPath)
{
  FileUtils::validatePath(rootPath);
  if (create) {
    // Cleaning removes what a writer of another process is writing there,
    // so it waits for no one: it refuses a directory whose lock is held.
    const ParentFolderLock parentLock(rootPath);
    const std::string lockPath = rootPath + "/" + LOCK_FILE_NAME;
    int heldFd = -1;
    {
      std::lock_guard<std::mutex> guard(WriterLock::registryMutex());
      const bool ownLock = !WriterLock::registry()[lockKey(rootPath)].expired();
      if (!ownLock && ::access(lockPath.c_str(), F_OK) == 0) {
        heldFd = lockFile(lockPath, rootPath);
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
  const std::string lockPath = rootPath + "/" + LOCK_FILE_NAME;
  const int fd = lockFile(lockPath, rootPath);
  if (fd < 0)
    refuseBusyStorage(rootPath);
  if (shared)
    shared->renew(fd);
  else
    shared = std::make_shared<WriterLock>(fd, lockPath);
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
  if (name == LOCK_FILE_NAME)
    throw std::invalid_argument("Illegal buffer name: " + name +
                                ": the storage keeps its lock file under it.");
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
