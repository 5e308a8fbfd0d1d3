/*
 * Gathers the file-system primitives the storage folder code builds on. Most work relative to an
 * open folder fd, so later steps act on the same folder whatever happens to its path meanwhile.
 * Failures come back as errno or are thrown with the system's reason appended.
 */
#include "hebase/utils/impl/StorageFolderParts.h"

#include "hebase/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vantelis {
namespace storage_folder {

[[noreturn]] void throwFolderFailure(const std::string& message, int error)
{
  throw std::runtime_error(message + ": " + FileUtils::systemReason(error));
}

StorageFolder::Identity identityOfStat(const struct stat& st)
{
  StorageFolder::Identity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return id;
}

bool identityOfFd(int fd, StorageFolder::Identity& id)
{
  struct stat st;
  if (::fstat(fd, &st) != 0)
    return false;
  id = identityOfStat(st);
  return true;
}

int openFolderAt(int dirFd, const std::string& name, bool followLink)
{
  return ::openat(dirFd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
}

int openParent(const std::string& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Without read permission, a folder can still serve as an O_PATH base for the *at calls.
  if (fd < 0 && errno == EACCES)
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

FolderPlace placeOfFolder(const std::string& path)
{
  FolderPlace place;
  std::string p = path;
  // Trailing slashes are dropped but "/" itself is kept: "/a/b//" splits into parent "/a" and name
  // "b".
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const auto split = [&place](const std::string& q) {
    const std::size_t slash = q.rfind('/');
    place.name = slash == std::string::npos ? q : q.substr(slash + 1);
    // For example, "x" gives parent "." and "/x" gives parent "/".
    place.parent = slash == std::string::npos ? "." : slash == 0 ? "/" : q.substr(0, slash);
  };
  split(p);
  // A last part of "." or ".." names no entry in its parent, so the path is resolved first:
  // "/a/b/.." becomes "/a", with parent "/" and name "a".
  if (place.name == "." || place.name == "..") {
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR) {
        place.exists = false;
        return place;
      }
      throwFolderFailure("Cannot reach the directory " + path, errno);
    }
    p = real;
    std::free(real);
    split(p);
  }
  // root marks "/" and any path whose last part came out empty.
  place.root = p == "/" || place.name.empty();
  return place;
}

std::size_t readFully(int fd, char* data, std::size_t size, off_t offset)
{
  std::size_t done = 0;
  errno = 0;
  while (done < size) {
    // Cleared before each read: one interrupted, then done, tells nothing.
    errno = 0;
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    // A return of 0 is end of file, and any other error also ends the loop; the caller sees a
    // short count and tells the two apart by errno.
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::vector<std::string> namesInFolder(int folderFd, const std::string& path)
{
  FolderFd listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0)
    throwFolderFailure("Cannot list the directory " + path, errno);
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr)
    throwFolderFailure("Cannot list the directory " + path, errno);
  // The DIR now owns the fd, which closedir closes.
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<std::string> names;
  // A call that succeeds may leave errno set (an allocation for a name, say):
  // it is cleared right before each read, and read only when that one fails.
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0)
        throwFolderFailure("Cannot list the directory " + path, errno);
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  // Sorted, so callers see the entries in a fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string pathInParent(const std::string& parentPath, const std::string& name)
{
  // Avoids a double slash under the root: "/" and "a" give "/a".
  return (parentPath == "/" ? "" : parentPath) + "/" + name;
}

bool nothingAt(int parentFd, const std::string& name)
{
  struct stat st;
  // True only when the name is known to be absent; a stat failing for another reason, such as
  // EACCES, counts as something there.
  return ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

} // namespace storage_folder
} // namespace vantelis
