#include "hebase/FileUtils.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/DescriptorStreamBuf.h"
#include "hebase/utils/EnvironmentDirs.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/StorageFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <random>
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

[[noreturn]] void throwWriteFailure(const std::string& what,
                                    const std::string& path, int error)
{
  // The error code puts the system's reason after the message.
  throw std::ios_base::failure("Failed to " + what + " file " + path,
                               std::error_code(error, std::generic_category()));
}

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

/// The file a save is to replace: a link to an existing file stays a link
/// and the file it names is replaced, as writing through the link did.
std::string resolveSaveTarget(const std::string& path)
{
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
    return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr)
    return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

} // namespace

AtomicOutputFile::AtomicOutputFile(const std::string& target)
    : std::ostream(nullptr)
{
  FileUtils::validatePath(target);
  if (target.empty())
    throw std::runtime_error("Failed to open file : the path is empty");
  path = resolveSaveTarget(target);
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode))
    throw std::runtime_error("Failed to open file " + target + ": " +
                             (S_ISDIR(st.st_mode) ? "it is a directory"
                                                  : "it is not a regular file"));
  // Unique across the threads and processes writing beside the same target;
  // the name is kept short of the system's limit on one path element.
  static std::atomic<unsigned long> counter(0);
  static thread_local std::mt19937_64 random(std::random_device{}());
  const std::string name = fs::path(path).filename().string().substr(0, 100);
  const std::string dir = directoryOf(path);
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = dir + "/." + name + ".tmp." + std::to_string(::getpid()) + "." +
                std::to_string(counter.fetch_add(1)) + "." +
                std::to_string(random() % 1000000000ULL);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
      const int error = errno;
      temporary.clear();
      throw std::runtime_error("Failed to open file " + target + ": " +
                               FileUtils::systemReason(error));
    }
  }
  // The replacement keeps the owner and access rights of the file it
  // replaces (a secret key readable by its owner alone stays so). Both are
  // best effort: only a privileged writer may give a file away.
  if (exists) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Keeps the writer as owner, with the same rights.
    }
    ::fchmod(fd, st.st_mode & 07777);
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

void AtomicOutputFile::commit(bool replace)
{
  if (!isOpen())
    throw std::runtime_error("The file " + path +
                             " was already committed or discarded");
  try {
    if (fail())
      throwWriteFailure("write", path, buf->getError());
    buf->finishWriting(true);
    if (replace) {
      if (::rename(temporary.c_str(), path.c_str()) != 0)
        throwWriteFailure("replace", path, errno);
    } else if (::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
    } else if (errno == EEXIST) {
      throw std::invalid_argument("Cannot write file " + path +
                                  ": the file already exists");
    } else {
      throwWriteFailure("create", path, errno);
    }
  } catch (...) {
    discard();
    throw;
  }
  temporary.clear();
  syncDirectory(directoryOf(path));
}

void AtomicOutputFile::discard() noexcept
{
  if (buf)
    buf->closeQuietly();
  if (!temporary.empty())
    ::unlink(temporary.c_str());
  temporary.clear();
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
    const std::string& path, const std::function<void(std::ostream&)>& write)
{
  AtomicOutputFile out(path);
  out.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  write(out);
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

std::ifstream FileUtils::openIfstream(const std::string& path,
                                      std::ios_base::openmode mode,
                                      std::ios_base::iostate exceptions)
{
  validatePath(path);
  std::ifstream stream;
  stream.open(path, mode | std::ios_base::in);
  if (stream.fail() || stream.bad())
    throw std::runtime_error("Failed to open file " + path);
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
