#include "hebase/FileUtils.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/DescriptorStreamBuf.h"
#include "hebase/utils/EnvironmentDirs.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/StorageFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace fs = boost::filesystem;

namespace vantelis {

const std::string PlainModel::ONNX = ".onnx";
const std::string PlainModel::JSON = ".json";
const std::string PlainModel::CSV = ".csv";
const std::string PlainModel::HDF5 = ".h5";

std::string FileUtils::systemReason(int error)
{
  return std::error_code(error, std::generic_category()).message();
}

namespace {

std::string directoryOf(const std::string& path)
{
  const std::string dir = fs::path(path).parent_path().string();
  return dir.empty() ? "." : dir;
}

/// Makes the rename of an entry of the folder durable; the file is already in
/// place, so a failure here is not worth reporting as a failed save.
void syncDirectory(const std::string& dir)
{
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  ::fsync(fd);
  ::close(fd);
}

bool sameInode(const struct stat& a, const struct stat& b)
{
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// Where the file open at fd lives, found through the system's own record
/// of the open file (so a link is followed exactly as the open followed
/// it); the resolved given path where that record is missing.
std::string pathOfOpenFile(int fd, const std::string& given)
{
  struct stat held;
  if (::fstat(fd, &held) != 0)
    return given;
  char buffer[PATH_MAX + 1];
  const std::string record = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(record.c_str(), buffer, PATH_MAX);
  struct stat named;
  if (n > 0) {
    const std::string found(buffer, static_cast<std::size_t>(n));
    if (::stat(found.c_str(), &named) == 0 && sameInode(held, named))
      return found;
  }
  char* real = ::realpath(given.c_str(), nullptr);
  if (real == nullptr)
    return given;
  const std::string resolved(real);
  std::free(real);
  return resolved;
}

/// The temporaries of a target are named by slots: its name with a dot
/// before it and ".tmp." and the slot number after it. Each writer takes the
/// lowest free slot, so the names a killed writer may have left are known
/// without looking through the folder, which may hold a data set's files.
std::string temporaryName(const std::string& dir, const std::string& path, int slot)
{
  // Kept short of the system's limit on one path element.
  return dir + "/." + fs::path(path).filename().string().substr(0, 100) + ".tmp." +
         std::to_string(slot);
}

} // namespace

bool FileUtils::removeAbandonedTemporary(int dirFd, const std::string& name)
{
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | flags);
  if (fd < 0)
    fd = ::openat(dirFd, name.c_str(), O_WRONLY | flags);
  if (fd < 0)
    return false;
  struct stat held, named;
  const bool abandoned = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                         ::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         sameInode(held, named) && ::unlinkat(dirFd, name.c_str(), 0) == 0;
  ::close(fd);
  return abandoned;
}

namespace {

/// Creates the temporary of the lowest free slot, locked by this writer,
/// taking the slots of writers gone on the way; -1 with errno set when none
/// can be made. Then removes what writers gone left in the slots above, up
/// to sixteen free slots past the last one taken.
int createLockedTemporary(const std::string& dir, const std::string& path,
                          std::string& temporary)
{
  const int maxAttempts = 1000;
  int slot = 0;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    if (attempt == maxAttempts) {
      errno = EEXIST;
      return -1;
    }
    temporary = temporaryName(dir, path, slot);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) {
        const int error = errno;
        temporary.clear();
        errno = error;
        return -1;
      }
      if (!FileUtils::removeAbandonedTemporary(AT_FDCWD, temporary))
        ++slot;
      continue;
    }
    // The lock is taken after the file is made, so another writer may have
    // taken the new file for abandoned and removed it: the slot is then
    // tried again. A file system without locks leaves the temporary
    // unlocked, and then no writer can lock it to remove it either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(temporary.c_str(), &named) != 0 ||
        !sameInode(held, named)) {
      ::close(fd);
      fd = -1;
    }
  }
  for (int above = slot + 1, missing = 0; missing < 16; ++above) {
    struct stat st;
    const std::string name = temporaryName(dir, path, above);
    if (::lstat(name.c_str(), &st) != 0) {
      ++missing;
      continue;
    }
    missing = 0;
    FileUtils::removeAbandonedTemporary(AT_FDCWD, name);
  }
  return fd;
}

/// Whether a rename over the file open at fd, in the folder dir, is refused
/// to this user although the file may be written: in a folder with the
/// sticky bit (/tmp), only the owner of the file or of the folder, or a
/// privileged user, may replace a file.
bool renameIsRefused(int fd, const std::string& dir)
{
  struct stat file, folder;
  const uid_t user = ::geteuid();
  return user != 0 && ::fstat(fd, &file) == 0 && ::stat(dir.c_str(), &folder) == 0 &&
         (folder.st_mode & S_ISVTX) != 0 && file.st_uid != user && folder.st_uid != user;
}

} // namespace

AtomicOutputFile::AtomicOutputFile(const std::string& target)
    : AtomicOutputFile(target, Options{true, false})
{
}

AtomicOutputFile::AtomicOutputFile(const std::string& target,
                                   const Options& options)
    : std::ostream(nullptr)
{
  FileUtils::validatePath(target);
  if (target.empty())
    throw std::runtime_error("Failed to open file : the path is empty");
  const auto refuse = [&target](const std::string& why) {
    throw std::runtime_error("Failed to open file " + target + ": " + why);
  };
  path = target;
  // The existing target opened for writing, which tells what the system
  // lets this user do to it (root writes a read-only file, others do not).
  int targetFd = -1;
  struct stat st;
  struct stat linkStat;
  const bool isLink =
      ::lstat(target.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode);
  const bool exists = (!isLink || options.writeThroughLinks) &&
                      ::stat(target.c_str(), &st) == 0;
  const int openFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  if (exists) {
    if (!S_ISREG(st.st_mode))
      refuse(S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    targetFd = ::open(target.c_str(), openFlags);
    if (targetFd < 0)
      refuse(FileUtils::systemReason(errno));
  } else if (isLink && options.writeThroughLinks) {
    // A dangling link: the file it names is created, as writing through it
    // did, and removed again when nothing is committed.
    targetFd = ::open(target.c_str(), openFlags | O_CREAT, 0666);
    if (targetFd < 0)
      refuse(FileUtils::systemReason(errno));
  }
  if (isLink && targetFd >= 0)
    path = pathOfOpenFile(targetFd, target);
  if (isLink && !exists && targetFd >= 0)
    placeholder = path;

  int fd = -1;
  if (options.inPlaceWhereNoTemporary && exists && targetFd >= 0 &&
      renameIsRefused(targetFd, directoryOf(path))) {
    inPlace = true;
    std::swap(fd, targetFd);
  } else {
    fd = createLockedTemporary(directoryOf(path), path, temporary);
  }
  if (fd < 0) {
    const int error = errno;
    const bool noNewFile = error == EACCES || error == EPERM || error == EROFS;
    if (!(options.inPlaceWhereNoTemporary && noNewFile && targetFd >= 0)) {
      if (targetFd >= 0)
        ::close(targetFd);
      discard();
      refuse(FileUtils::systemReason(error));
    }
    inPlace = true;
    placeholder.clear();
    std::swap(fd, targetFd);
  }
  if (targetFd >= 0)
    ::close(targetFd);
  if (!inPlace) {
    lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // The replacement keeps the owner and access rights of the file it
    // replaces (a secret key readable by its owner alone stays so). Both
    // are best effort: only a privileged writer may give a file away.
    if (exists) {
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Keeps the writer as owner, with the same rights.
      }
      ::fchmod(fd, st.st_mode & 07777);
    }
  }
  buf.reset(new DescriptorStreamBuf(fd, path, true));
  rdbuf(buf.get());
}

AtomicOutputFile::~AtomicOutputFile()
{
  discard();
}

bool AtomicOutputFile::isOpen() const
{
  return buf && buf->isOpen();
}

void AtomicOutputFile::throwIfWriteFailed() const
{
  DescriptorStreamBuf::throwIfWriteFailed(*this);
}

void AtomicOutputFile::commit(bool replace)
{
  if (!isOpen())
    throw std::runtime_error("The file " + path +
                             " was already committed or discarded");
  if (inPlace && !replace)
    throw std::logic_error("The file " + path +
                           " is written in place: it commits only by replacing");
  try {
    if (fail())
      DescriptorStreamBuf::throwFailure("write", path, buf->getError());
    buf->finishWriting(true, inPlace);
    if (inPlace) {
      // Nothing to put in place.
    } else if (replace) {
      if (::rename(temporary.c_str(), path.c_str()) != 0)
        DescriptorStreamBuf::throwFailure("replace", path, errno);
    } else if (::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
    } else if (errno == EEXIST) {
      throw std::invalid_argument("Cannot write file " + path +
                                  ": the file already exists");
    } else {
      DescriptorStreamBuf::throwFailure("create", path, errno);
    }
  } catch (...) {
    discard();
    throw;
  }
  temporary.clear();
  placeholder.clear();
  if (lockFd >= 0)
    ::close(lockFd);
  lockFd = -1;
  if (!inPlace)
    syncDirectory(directoryOf(path));
}

void AtomicOutputFile::discard() noexcept
{
  if (buf)
    buf->closeQuietly();
  if (!temporary.empty())
    ::unlink(temporary.c_str());
  temporary.clear();
  if (lockFd >= 0)
    ::close(lockFd);
  lockFd = -1;
  // Only the empty file this writer made: another may have written it since.
  struct stat st;
  if (!placeholder.empty() && ::lstat(placeholder.c_str(), &st) == 0 &&
      S_ISREG(st.st_mode) && st.st_size == 0)
    ::unlink(placeholder.c_str());
  placeholder.clear();
}

void FileUtils::validatePath(const std::string& path)
{
  const std::size_t nul = path.find('\0');
  if (nul != std::string::npos)
    throw std::invalid_argument("The path \"" + path.substr(0, nul) +
                                "\\0" + path.substr(nul + 1) +
                                "\" holds an embedded null character");
}

void FileUtils::writeFileAtomically(
    const std::string& path, const std::function<void(std::ostream&)>& write,
    const AtomicOutputFile::Options& options)
{
  AtomicOutputFile out(path, options);
  out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  DescriptorStreamBuf::writeNamingFailure(out, write);
  out.commit();
}

void FileUtils::createDir(const std::string& path)
{
  validatePath(path);
  fs::create_directory(path);
}

void FileUtils::createDirRecursive(const std::string& path)
{
  validatePath(path);
  fs::create_directories(path);
}

std::string FileUtils::createUniqueTempDir()
{
  std::string name = getUniqueTempDir();
  createDirRecursive(name);
  return name;
}

void FileUtils::createCleanDir(const std::string& path)
{
  validatePath(path);
  StorageFolder::createClean(path, false, "The directory " + path);
}

std::string FileUtils::resolvePath(const std::string& path)
{
  validatePath(path);
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
      throw std::runtime_error("Cannot resolve the path " + path + ": " +
                               (errno == ENOENT ? "the working folder no longer exists"
                                                : systemReason(errno)));
    absolute = std::string(cwd) + "/" + path;
    std::free(cwd);
  }
  // The longest part that exists is resolved by the system (links
  // included); the rest, lexically.
  std::vector<std::string> rest;
  std::string existing = absolute;
  for (;;) {
    char* real = ::realpath(existing.c_str(), nullptr);
    if (real != nullptr) {
      existing = real;
      std::free(real);
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR)
      throw std::runtime_error("Cannot resolve the path " + path + ": " + systemReason(errno));
    const std::size_t slash = existing.find_last_of('/');
    rest.push_back(existing.substr(slash + 1));
    existing = existing.substr(0, slash);
    if (existing.empty())
      existing = "/";
  }
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < existing.size();) {
    const std::size_t slash = existing.find('/', at);
    const std::size_t stop = slash == std::string::npos ? existing.size() : slash;
    if (stop > at)
      parts.push_back(existing.substr(at, stop - at));
    at = stop + 1;
  }
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    if (*it == ".." && !parts.empty())
      parts.pop_back();
    else if (!it->empty() && *it != "." && *it != "..")
      parts.push_back(*it);
  }
  std::string resolved;
  for (const std::string& part : parts)
    resolved += "/" + part;
  return resolved.empty() ? "/" : resolved;
}

void FileUtils::removeDir(const std::string& path)
{
  validatePath(path);
  StorageFolder::remove(path);
}

bool FileUtils::fileExists(const std::string& path)
{
  validatePath(path);
  return fs::exists(path);
}

std::string FileUtils::extractExtension(const std::string& path)
{
  return fs::path(path).extension().string();
}

std::string FileUtils::extractFilename(const std::string& path)
{
  return fs::path(path).filename().string();
}

std::string FileUtils::extractDirectory(const std::string& path)
{
  return fs::path(path).remove_filename().string();
}

bool FileUtils::pathHasSeparators(const std::string& path)
{
  return path.find_first_of("/\\") != std::string::npos;
}

void FileUtils::rewindStreams(
    const std::vector<std::shared_ptr<std::istream>>& streams)
{
  for (const auto& stream : streams)
    stream->seekg(0, std::ios_base::beg);
}

int FileUtils::openRegularFileAt(int dirFd, const std::string& name, std::string& why,
                                 bool& opened)
{
  // Not blocking: a pipe would wait for a writer before it could be
  // refused, and a writer of this very process may be waiting for the
  // interpreter this reader holds.
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  opened = fd >= 0;
  struct stat st;
  if (fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all: it is named for what it is, as a
    // pipe or a device is, rather than by the system's "No such device or
    // address".
    if (error == ENXIO && ::fstatat(dirFd, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode))
      why = "it is not a regular file";
    else
      why = systemReason(error);
    return -1;
  }
  if (::fstat(fd, &st) != 0)
    why = systemReason(errno);
  else if (!S_ISREG(st.st_mode))
    why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
  else
    return fd;
  ::close(fd);
  return -1;
}

int FileUtils::openRegularFileForReading(const std::string& path, const std::string& verb)
{
  validatePath(path);
  std::string why;
  bool opened = false;
  const int fd = openRegularFileAt(AT_FDCWD, path, why, opened);
  if (fd < 0)
    throw std::runtime_error("Failed to " + (opened ? verb : std::string("open")) + " file " +
                             path + ": " + why);
  return fd;
}

std::ifstream FileUtils::openIfstream(const std::string& path,
                                      std::ios_base::openmode mode,
                                      std::ios_base::iostate exceptions)
{
  const int fd = openRegularFileForReading(path, "open");
  // The stream opens the very file checked, through the system's record of
  // the descriptor; the path itself only where that record is missing.
  std::ifstream stream;
  stream.open("/proc/self/fd/" + std::to_string(fd), mode | std::ios_base::in);
  if (!stream.is_open()) {
    stream.clear();
    stream.open(path, mode | std::ios_base::in);
  }
  const int error = errno;
  ::close(fd);
  if (stream.fail() || stream.bad())
    throw std::runtime_error("Failed to open file " + path + ": " + systemReason(error));
  stream.exceptions(exceptions);
  return stream;
}

std::ofstream FileUtils::openOfstream(const std::string& path,
                                      std::ios_base::openmode mode,
                                      std::ios_base::iostate exceptions)
{
  validatePath(path);
  std::ofstream stream;
  stream.open(path, mode | std::ios_base::out);
  if (stream.fail() || stream.bad())
    throw std::runtime_error("Failed to open file " + path);
  stream.exceptions(exceptions);
  return stream;
}

std::string FileUtils::readParameterFile(const std::string& path)
{
  const int fd = openRegularFileForReading(path, "read");
  const auto refuse = [&](const std::string& why) {
    ::close(fd);
    throw std::runtime_error("Failed to read file " + path + ": " + why);
  };
  const std::string tooLarge = "it holds more than " +
                               std::to_string(MAX_PARAMETER_FILE_BYTES) +
                               " bytes, more than any parameter file";
  struct stat st;
  if (::fstat(fd, &st) != 0)
    refuse(systemReason(errno));
  if (static_cast<unsigned long long>(st.st_size) > MAX_PARAMETER_FILE_BYTES)
    refuse(tooLarge);
  // The size is only what the file held when asked: the reading stops at
  // the bound whatever it has become since.
  std::string text;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      refuse(systemReason(errno));
    if (n == 0)
      break;
    if (text.size() + static_cast<std::size_t>(n) > MAX_PARAMETER_FILE_BYTES)
      refuse(tooLarge);
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

long FileUtils::reportFileSize(const std::string& path, const std::string& label)
{
  std::ifstream stream =
      openIfstream(path, std::ios_base::ate | std::ios_base::binary,
                   std::ios_base::failbit | std::ios_base::badbit);
  long size = static_cast<long>(stream.tellg());
  std::string unit;
  long divisor = 1;
  if (size > 1073741823) {
    unit = "GB";
    divisor = 1073741824;
  } else if (size > 1048575) {
    unit = "MB";
    divisor = 1048576;
  } else if (size > 1023) {
    unit = "KB";
    divisor = 1024;
  }
  float value = static_cast<float>(static_cast<double>(size) / divisor);
  const std::string& name = label.empty() ? path : label;
  std::cout << "Size of " << name << ": " << std::fixed << std::setprecision(2)
            << value << " " << unit << std::endl;
  return size;
}

std::vector<std::string>
FileUtils::extractFileExtensions(const std::vector<std::string>& fileNames,
                                 const std::set<std::string>& validExtensions)
{
  std::vector<std::string> extensions;
  extensions.reserve(fileNames.size());
  for (const auto& name : fileNames) {
    std::string ext = extractExtension(name);
    if (!validExtensions.empty() && validExtensions.count(ext) == 0)
      throw std::invalid_argument(
          "The provided file named " + name +
          " has a name with invalid file extension. The valid extensions "
          "are: " +
          PrintUtils::containerToString(validExtensions, false) + ".");
    extensions.push_back(ext);
  }
  return extensions;
}

void FileUtils::sortByExtension(std::vector<std::shared_ptr<std::istream>>& streams,
                                std::vector<std::string>& files,
                                const std::set<std::string>& validExtensions)
{
  always_assert(files.size() == streams.size() || streams.empty());
  if (files.size() < 2)
    return;
  std::vector<std::string> extensions =
      extractFileExtensions(files, validExtensions);

  struct Record
  {
    std::string extension;
    std::size_t position;
    std::string file;
    std::shared_ptr<std::istream> stream;
  };
  std::vector<Record> records;
  records.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    records.push_back({extensions[i], i, files[i],
                       streams.empty() ? nullptr : streams[i]});
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) {
              return std::tie(a.extension, a.position) <
                     std::tie(b.extension, b.position);
            });
  for (std::size_t j = 0; j < records.size(); ++j) {
    files[j] = records[j].file;
    if (!streams.empty())
      streams[j] = records[j].stream;
  }
}

} // namespace vantelis
