#include "hebase/utils/StorageFolder.h"

#include "hebase/FileUtils.h"
#include "hebase/utils/DescriptorStreamBuf.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

namespace vantelis {

namespace {

/// A descriptor closed at the end of its scope unless released.
class FolderFd
{
public:
  explicit FolderFd(int fd = -1) : fd(fd) {}
  ~FolderFd() { reset(); }
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;

  int get() const { return fd; }
  int release()
  {
    const int res = fd;
    fd = -1;
    return res;
  }
  void reset(int newFd = -1)
  {
    if (fd >= 0)
      ::close(fd);
    fd = newFd;
  }

private:
  int fd;
};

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

/// A parent to work in by name: read access where there is (for listing
/// and syncing), a bare reference where there is not.
int openParent(const std::string& path)
{
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

/// Where a folder's path leads: the parent to open and the folder's name in
/// it. A last element "." or ".." is resolved first, the way the system
/// resolves it; a path that leads nowhere is not there.
struct FolderPlace
{
  bool exists = true;
  bool root = false;
  std::string parent;
  std::string name;
};

FolderPlace placeOfFolder(const std::string& path)
{
  FolderPlace place;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  const auto split = [&place](const std::string& q) {
    const std::size_t slash = q.rfind('/');
    place.name = slash == std::string::npos ? q : q.substr(slash + 1);
    place.parent = slash == std::string::npos ? "." : slash == 0 ? "/" : q.substr(0, slash);
  };
  split(p);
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
  place.root = p == "/" || place.name.empty();
  return place;
}

/// A folder whose loss would take the user's files with it.
struct GuardedFolder
{
  StorageFolder::Identity id;
  std::string what;
  /// The folder itself rather than one above it: named first.
  bool itself;
};

/// The folder at start and every folder above it, by identity.
void addFolderAndAncestors(int start, const std::string& self,
                           const std::string& above,
                           std::vector<GuardedFolder>& out)
{
  FolderFd current(start);
  StorageFolder::Identity id;
  if (current.get() < 0 || !identityOfFd(current.get(), id))
    return;
  out.push_back({id, self, true});
  // ".." of the root is the root; the bound only guards against a cycle.
  for (int level = 0; level < (1 << 16); ++level) {
    FolderFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    StorageFolder::Identity parentId;
    if (parent.get() < 0 || !identityOfFd(parent.get(), parentId) || parentId == id)
      return;
    out.push_back({parentId, above, false});
    current.reset(parent.release());
    id = parentId;
  }
}

std::vector<GuardedFolder> guardedFolders()
{
  std::vector<GuardedFolder> guarded;
  struct stat root;
  if (::stat("/", &root) == 0)
    guarded.push_back({identityOfStat(root), "the root directory", true});
  addFolderAndAncestors(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC),
                        "the working folder", "a directory above the working folder",
                        guarded);
  std::vector<std::string> homes;
  if (const char* home = std::getenv("HOME"))
    if (*home != '\0')
      homes.emplace_back(home);
  if (const passwd* entry = ::getpwuid(::getuid()))
    if (entry->pw_dir != nullptr && *entry->pw_dir != '\0')
      homes.emplace_back(entry->pw_dir);
  for (const std::string& home : homes)
    addFolderAndAncestors(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC),
                          "the home folder", "a directory above the home folder",
                          guarded);
  return guarded;
}

[[noreturn]] void refuseRemoval(const std::string& path, const std::string& what)
{
  std::string resolved;
  try {
    resolved = " (" + FileUtils::resolvePath(path) + ")";
  } catch (const std::exception&) {
    // The path is named as given.
  }
  throw std::runtime_error("Refusing to remove the directory " + path + resolved +
                           ": it is " + what);
}

/// What the folder of that identity is when it is protected ("the working
/// folder", ...); empty otherwise.
std::string protectionOf(const StorageFolder::Identity& id)
{
  const std::vector<GuardedFolder> guarded = guardedFolders();
  for (bool itself : {true, false})
    for (const GuardedFolder& folder : guarded)
      if (folder.itself == itself && folder.id == id)
        return folder.what;
  return "";
}

void refuseGuardedFolder(const StorageFolder::Identity& id, const std::string& path)
{
  const std::string what = protectionOf(id);
  if (!what.empty())
    refuseRemoval(path, what);
}

bool isBatchOrFrameName(const std::string& name)
{
  if (name == "header" || name == "metadata")
    return true;
  const std::string batch = "batch-";
  return name.size() > batch.size() && name.compare(0, batch.size(), batch) == 0 &&
         std::all_of(name.begin() + batch.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

/// A count as std::to_string writes it.
bool isCountText(const std::string& text)
{
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
         (text.size() == 1 || text[0] != '0');
}

/// A file being written, named after its target: ".name.tmp.<pid>.<n>" for a
/// storage's buffer, ".name.tmp.<slot>" for a file saved whole (as storages
/// wrote their buffers before).
bool isTemporaryName(const std::string& name)
{
  const std::string mark = ".tmp.";
  const std::size_t at = name.rfind(mark);
  if (name.empty() || name[0] != '.' || at == std::string::npos || at < 2)
    return false;
  const std::string numbers = name.substr(at + mark.size());
  const std::size_t dot = numbers.find('.');
  return dot == std::string::npos
             ? isCountText(numbers)
             : isCountText(numbers.substr(0, dot)) && isCountText(numbers.substr(dot + 1));
}

/// The record, in the folder, of the names storages gave buffers there
/// besides those of a data set: each name followed by a NUL, which no name
/// holds.
const std::string namesRecord = ".buffer-names";

/// Far more names than a folder holds buffers (a quarter of a million of the
/// longest names a file system takes): a record beyond it is no storage's
/// doing, and is refused before it is read into memory.
constexpr off_t maxRecordSize = off_t(64) << 20;

/// The mark a rewrite leaves in each folder it keeps beside the folder it
/// rewrites: the folder it makes for the new data set ("new"), and the data
/// set it replaces once that is to leave the path ("aside"), each with the
/// name of the folder it belongs beside. A folder under a staging name is a
/// storage's only when it holds such a mark: a user may name a folder so,
/// or work in one. While such a folder is made and not yet marked, or has
/// lost its mark and is not yet removed, the folder at the path names it
/// ("pending"), so that a writer stopped between leaves nothing unknown.
const std::string stagingMark = ".staging-mark";
const char* const newDataSetRole = "new";
const char* const setAsideRole = "aside";
const char* const pendingRole = "pending";

/// A name a storage keeps for a file of its own, never a buffer's.
bool isStorageOwnName(const std::string& name)
{
  return name == namesRecord || name == stagingMark || isTemporaryName(name);
}

/// Reads up to size bytes at offset, going on after interruptions and short
/// reads; fewer only at the end of the file, or on an error (errno set).
std::size_t readFully(int fd, char* data, std::size_t size, off_t offset)
{
  std::size_t done = 0;
  errno = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

/// The names in the folder's record; none when the record is missing or no
/// regular file (then it is no storage's either). An entry cut short by a
/// kill has no NUL and is no name.
std::set<std::string> recordedNames(int folderFd, const std::string& path)
{
  std::set<std::string> names;
  FolderFd fd(::openat(folderFd, namesRecord.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return names;
  if (st.st_size > maxRecordSize)
    throwFolderFailure("Cannot read " + path + "/" + namesRecord +
                           ", larger than a record of buffer names grows",
                       EFBIG);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  const std::size_t done = readFully(fd.get(), &text[0], text.size(), 0);
  if (done < text.size() && errno != 0)
    throwFolderFailure("Cannot read " + path + "/" + namesRecord, errno);
  text.resize(done);
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1)
    names.insert(text.substr(start, end - start));
  return names;
}

/// An entry added to the folder's record, taken back unless kept: a name is
/// recorded before its buffer is put in place, and only when it is.
class RecordedName
{
public:
  RecordedName(int folderFd, const std::string& name, const std::string& shownFile)
  {
    const auto fail = [&shownFile](int error) {
      throwFolderFailure("FileStorage at path " + shownFile +
                             " failed to record the name of the buffer",
                         error);
    };
    fd.reset(::openat(folderFd, namesRecord.c_str(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
      fail(errno);
    if (!S_ISREG(st.st_mode))
      fail(EINVAL);
    before = st.st_size;
    if (before >= maxRecordSize)
      fail(EFBIG);
    // An entry cut short by a kill would run into this one: it goes. It is
    // found from the end a block at a time, however long.
    char block[4096];
    while (before > 0) {
      const off_t from = std::max<off_t>(0, before - off_t(sizeof(block)));
      const std::size_t size = static_cast<std::size_t>(before - from);
      if (readFully(fd.get(), block, size, from) != size)
        fail(errno != 0 ? errno : EIO);
      const void* lastNul = ::memrchr(block, '\0', size);
      if (lastNul != nullptr) {
        before = from + (static_cast<const char*>(lastNul) - block) + 1;
        break;
      }
      before = from;
    }
    if (before < st.st_size && ::ftruncate(fd.get(), before) != 0)
      fail(errno);
    const std::string entry = name + '\0';
    for (std::size_t done = 0; done < entry.size();) {
      const ssize_t n = ::pwrite(fd.get(), entry.data() + done, entry.size() - done,
                                 before + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        const int error = n < 0 ? errno : EIO;
        takeBack();
        fail(error);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  RecordedName(const RecordedName&) = delete;
  RecordedName& operator=(const RecordedName&) = delete;

  void takeBack() noexcept
  {
    if (fd.get() >= 0)
      ::ftruncate(fd.get(), before);
  }

private:
  FolderFd fd;
  off_t before = 0;
};

/// Marks the folder in the role given, of the folder named (what was
/// marked before is replaced); 0, or the system's error, with no mark left.
int writeStagingMark(int folderFd, const char* role, const std::string& named)
{
  const std::string text = std::string(role) + '\0' + named + '\0';
  FolderFd fd(::openat(folderFd, stagingMark.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                           O_CLOEXEC,
                       0666));
  if (fd.get() < 0)
    return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return errno;
  if (!S_ISREG(st.st_mode))
    return EINVAL;
  // One write: a writer stopped before it leaves an empty mark, which
  // marks nothing.
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  if (n == static_cast<ssize_t>(text.size()))
    return 0;
  const int error = n < 0 ? errno : EIO;
  ::unlinkat(folderFd, stagingMark.c_str(), 0);
  return error;
}

struct StagingMark
{
  std::string role;
  std::string named;
};

/// The folder's mark; an empty role when it holds none, whole.
StagingMark readStagingMark(int folderFd)
{
  FolderFd fd(::openat(folderFd, stagingMark.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  // A role, a NUL, a name of at most a file name's length and a NUL.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > 1024)
    return {};
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (readFully(fd.get(), &text[0], text.size(), 0) != text.size())
    return {};
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos || text.size() < nul + 3 || text.back() != '\0' ||
      text.find('\0', nul + 1) != text.size() - 1)
    return {};
  const std::string role = text.substr(0, nul);
  for (const char* known : {newDataSetRole, setAsideRole, pendingRole})
    if (role == known)
      return {role, text.substr(nul + 1, text.size() - nul - 2)};
  return {};
}

/// The role the folder's mark gives it for the folder named; empty when
/// it holds no mark, or one of another folder.
std::string stagingRoleFor(int folderFd, const std::string& named)
{
  const StagingMark mark = readStagingMark(folderFd);
  return mark.named == named ? mark.role : "";
}

std::vector<std::string> namesInFolder(int folderFd, const std::string& path)
{
  FolderFd listing(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0)
    throwFolderFailure("Cannot list the directory " + path, errno);
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr)
    throwFolderFailure("Cannot list the directory " + path, errno);
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  if (errno != 0)
    throwFolderFailure("Cannot list the directory " + path, errno);
  std::sort(names.begin(), names.end());
  return names;
}

/// What a folder holds, as far as cleaning goes.
struct FolderContents
{
  /// The entries a storage wrote.
  std::vector<std::string> storageEntries;
  /// The first other entry in name order, and what it is.
  std::string foreign;
  std::string foreignKind;
  bool holdsHeader = false;
  bool holdsMetadata = false;
};

/// What a storage wrote is known by its name alone: a data set's buffers,
/// a writer's temporaries, the record of the other names storages gave
/// buffers, those names, and the mark of a rewrite. A file of the user's is
/// no storage's, whatever it holds.
FolderContents scanFolder(int folderFd, const std::string& path)
{
  FolderContents contents;
  const std::set<std::string> recorded = recordedNames(folderFd, path);
  bool holdsRecord = false;
  bool holdsMark = false;
  for (const std::string& name : namesInFolder(folderFd, path)) {
    struct stat st;
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT)
        continue;
      throwFolderFailure("Cannot examine " + path + "/" + name, errno);
    }
    const char* kind = S_ISDIR(st.st_mode)   ? "the folder"
                       : S_ISLNK(st.st_mode) ? "the link"
                       : !S_ISREG(st.st_mode) ? "the special file"
                                              : nullptr;
    if (kind == nullptr && name == namesRecord) {
      holdsRecord = true;
    } else if (kind == nullptr && name == stagingMark) {
      holdsMark = true;
    } else if (kind == nullptr && (isBatchOrFrameName(name) || isTemporaryName(name) ||
                                   recorded.count(name) != 0)) {
      contents.storageEntries.push_back(name);
      contents.holdsHeader = contents.holdsHeader || name == "header";
      contents.holdsMetadata = contents.holdsMetadata || name == "metadata";
    } else if (contents.foreign.empty()) {
      contents.foreign = name;
      contents.foreignKind = kind == nullptr ? "the file" : kind;
    }
  }
  // Removed last: a cleaning cut short leaves the names it did not reach
  // known, and the folder known for a rewrite's.
  if (holdsRecord)
    contents.storageEntries.push_back(namesRecord);
  if (holdsMark)
    contents.storageEntries.push_back(stagingMark);
  return contents;
}

void refuseForeignEntry(const FolderContents& contents, const std::string& path)
{
  if (!contents.foreign.empty())
    throw std::runtime_error("Refusing to remove the directory " + path + ": it holds " +
                             contents.foreignKind + " \"" + contents.foreign +
                             "\", which no storage wrote");
}

void removeEntries(int folderFd, const std::vector<std::string>& names,
                   const std::string& path)
{
  for (const std::string& name : names)
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT)
      throwFolderFailure("Failed to remove " + path + "/" + name, errno);
}

/// Removes the empty folder that name in the parent names, provided it is
/// still the folder of that identity.
int removeFolderEntry(int parentFd, const std::string& name,
                      const StorageFolder::Identity& id)
{
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode) || !(identityOfStat(st) == id))
    return ESTALE;
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

/// A new descriptor of the folder holding its exclusive lock; -1 when
/// another holds it.
int lockFolder(int folderFd, const std::string& path)
{
  FolderFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0)
    throwFolderFailure("Cannot open the directory " + path, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return -1;
    throwFolderFailure("Cannot lock the directory " + path, errno);
  }
  return fd.release();
}

/// The hidden name, beside a folder, of the folder that is to replace it.
std::string stagingPrefix(const std::string& name)
{
  return "." + name.substr(0, 100) + ".staging.";
}

std::string newStagingName(const std::string& name)
{
  static std::atomic<unsigned long> counter(0);
  static thread_local std::mt19937_64 random(std::random_device{}());
  return stagingPrefix(name) + std::to_string(::getpid()) + "." +
         std::to_string(counter.fetch_add(1)) + "." +
         std::to_string(random() % 1000000000ULL);
}

/// Removes the contents of a locked folder and the folder itself, when it
/// is no protected folder and holds nothing a storage did not write;
/// returns why not otherwise. Every removal of a whole folder passes here.
/// A folder beside the one at a path (pathFolderFd, -1 for none) is named
/// there while it goes, for it loses its mark before it is gone.
std::string removeLockedFolder(int parentFd, const std::string& name, int lockedFd,
                               const std::string& path, int pathFolderFd = -1)
{
  StorageFolder::Identity id;
  if (!identityOfFd(lockedFd, id))
    return FileUtils::systemReason(errno);
  const std::string protection = protectionOf(id);
  if (!protection.empty())
    return "it is " + protection;
  const FolderContents contents = scanFolder(lockedFd, path);
  if (!contents.foreign.empty())
    return "it holds " + contents.foreignKind + " \"" + contents.foreign +
           "\", which no storage wrote";
  const bool pending =
      pathFolderFd >= 0 && writeStagingMark(pathFolderFd, pendingRole, name) == 0;
  removeEntries(lockedFd, contents.storageEntries, path);
  const int error = removeFolderEntry(parentFd, name, id);
  if (error != 0)
    return FileUtils::systemReason(error);
  if (pending)
    ::unlinkat(pathFolderFd, stagingMark.c_str(), 0);
  return "";
}

} // namespace

/// Every folder of this process, so that a refusal can tell another storage
/// of this process from another process, and a forked child can let go of
/// what belongs to its parent.
class StorageFolderRegistry
{
public:
  static void add(StorageFolder* folder)
  {
    std::call_once(installed(), [] {
      ::pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
    });
    std::lock_guard<std::mutex> guard(mutex());
    folders().insert(folder);
  }

  static void remove(StorageFolder* folder)
  {
    std::lock_guard<std::mutex> guard(mutex());
    folders().erase(folder);
  }

  /// Whether a folder of this process is writing the folder of that
  /// identity. Called with no folder's mutex held.
  static bool writtenHere(const StorageFolder::Identity& id)
  {
    std::lock_guard<std::mutex> guard(mutex());
    for (StorageFolder* folder : folders()) {
      std::lock_guard<std::mutex> folderGuard(folder->mutex);
      if (folder->ownedHere && folder->lockFd >= 0 &&
          (folder->identity == id || folder->replacedIdentity == id))
        return true;
    }
    return false;
  }

  [[noreturn]] static void refuseBusy(const std::string& who,
                                      const StorageFolder::Identity& id)
  {
    if (writtenHere(id))
      throw std::runtime_error(who + " is being written by another FileStorage of "
                                     "this process; release that one first or "
                                     "choose another path");
    throw std::runtime_error(who + " is being written by another process; wait "
                                   "until it is done or choose another path");
  }

private:
  static std::mutex& mutex()
  {
    static std::mutex m;
    return m;
  }
  static std::set<StorageFolder*>& folders()
  {
    static std::set<StorageFolder*> all;
    return all;
  }
  static std::once_flag& installed()
  {
    static std::once_flag flag;
    return flag;
  }

  // The folders' own mutexes are taken too, so that the child finds each
  // folder in a settled state.
  static void beforeFork()
  {
    mutex().lock();
    for (StorageFolder* folder : folders())
      folder->mutex.lock();
  }
  static void afterForkInParent()
  {
    for (StorageFolder* folder : folders())
      folder->mutex.unlock();
    mutex().unlock();
  }
  // The child's copies of the locks would keep the parent's folders locked
  // for as long as the child lives: they are closed, and the child may read
  // these folders but not write them.
  static void afterForkInChild()
  {
    for (StorageFolder* folder : folders()) {
      folder->ownedHere = false;
      if (folder->lockFd >= 0)
        ::close(folder->lockFd);
      if (folder->replacedFd >= 0)
        ::close(folder->replacedFd);
      folder->lockFd = -1;
      folder->replacedFd = -1;
      folder->mutex.unlock();
    }
    mutex().unlock();
  }
};

namespace {

/// What cleaning finds at a folder's place in its parent, after the guard:
/// nothing, a link (to be replaced; what it names is kept), or the folder,
/// opened and locked.
struct FolderForCleaning
{
  enum Kind
  {
    missing,
    link,
    folder
  };
  Kind kind = missing;
  FolderFd fd;
  FolderFd locked;
  StorageFolder::Identity id;
};

/// The guard every cleaning passes: refuses a file in the folder's place, a
/// protected folder (a link to one too) and a folder being written. action
/// ("create", "remove") and who name the folder in failures.
void reachForCleaning(int parentFd, const std::string& name, const std::string& path,
                      const std::string& action, const std::string& who,
                      FolderForCleaning& found)
{
  struct stat st;
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      throwFolderFailure("Cannot " + action + " the directory " + path, errno);
    found.kind = FolderForCleaning::missing;
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target;
    if (::fstatat(parentFd, name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode))
      refuseGuardedFolder(identityOfStat(target), path);
    found.kind = FolderForCleaning::link;
    return;
  }
  if (!S_ISDIR(st.st_mode))
    throw std::runtime_error("Refusing to remove the directory " + path +
                             ": it is a file, not a directory");
  found.fd.reset(openFolderAt(parentFd, name, false));
  if (found.fd.get() < 0 || !identityOfFd(found.fd.get(), found.id))
    throwFolderFailure("Cannot open the directory " + path, errno);
  refuseGuardedFolder(found.id, path);
  found.locked.reset(lockFolder(found.fd.get(), path));
  if (found.locked.get() < 0)
    StorageFolderRegistry::refuseBusy(who, found.id);
  found.kind = FolderForCleaning::folder;
}

/// The entries of the parent under the staging names of the folder name;
/// none when the parent cannot be listed.
std::vector<std::string> stagingSiblings(int parentFd, const std::string& name,
                                         const std::string& parentPath)
{
  std::vector<std::string> siblings;
  try {
    siblings = namesInFolder(parentFd, parentPath);
  } catch (const std::exception&) {
    return {};
  }
  const std::string prefix = stagingPrefix(name);
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [&prefix](const std::string& sibling) {
                                  return sibling.compare(0, prefix.size(), prefix) != 0;
                                }),
                 siblings.end());
  return siblings;
}

std::string pathInParent(const std::string& parentPath, const std::string& name)
{
  return (parentPath == "/" ? "" : parentPath) + "/" + name;
}

/// Whether the folder holds nothing but a mark, whole or cut short.
bool holdsNothingButAMark(int folderFd, const std::string& path)
{
  const std::vector<std::string> names = namesInFolder(folderFd, path);
  return names.empty() || (names.size() == 1 && names[0] == stagingMark);
}

/// Removes what rewrites of the folder name left beside it and no writer
/// holds: folders made for a new data set; the data sets they replaced,
/// once a complete one is at the path (completeAtPath) or the folder at the
/// path (pathFolderFd) names them as pending (their writer stopped while
/// removing them); and the folder it names so when a writer stopped between
/// making it and marking it, or between unmarking it and removing it. Each
/// passes the guard of every cleaning; a folder a rewrite did not mark,
/// whatever its name, stays.
void removeAbandonedStagings(int parentFd, const std::string& name,
                             const std::string& parentPath, bool completeAtPath,
                             const std::string& pending, int pathFolderFd)
{
  std::vector<std::string> siblings = stagingSiblings(parentFd, name, parentPath);
  // The one named pending first: each removal names its own folder there.
  std::stable_partition(siblings.begin(), siblings.end(),
                        [&pending](const std::string& sibling) { return sibling == pending; });
  for (const std::string& sibling : siblings) {
    const std::string shown = pathInParent(parentPath, sibling);
    try {
      FolderForCleaning found;
      reachForCleaning(parentFd, sibling, shown, "remove", "The directory " + shown, found);
      if (found.kind != FolderForCleaning::folder)
        continue;
      const std::string role = stagingRoleFor(found.fd.get(), name);
      if (role == newDataSetRole ||
          (role == setAsideRole && (completeAtPath || sibling == pending)) ||
          (role.empty() && sibling == pending && holdsNothingButAMark(found.fd.get(), shown)))
        removeLockedFolder(parentFd, sibling, found.locked.get(), shown, pathFolderFd);
    } catch (const std::exception&) {
      // Protected, held by its writer, or not removable now: it stays.
    }
  }
}

/// Renames a folder to a name that must be free; a file system that cannot
/// be asked so gets a plain rename, which replaces no folder holding
/// anything.
int renameToFreeName(int parentFd, const std::string& from, const std::string& to)
{
  const int res = ::renameat2(parentFd, from.c_str(), parentFd, to.c_str(), RENAME_NOREPLACE);
  if (res != 0 && (errno == EINVAL || errno == ENOSYS))
    return ::renameat(parentFd, from.c_str(), parentFd, to.c_str());
  return res;
}

/// How long an open of a path a writer left empty between its two renames
/// waits for it to put the new data set there.
constexpr int setAsideWaitMilliseconds = 1000;

/// Where nothing is at name, puts back the data set a rewrite set aside and
/// that no writer holds: the writer stopped between the two renames a file
/// system without an exchange of folders needs. The one set aside last
/// wins. A writer still between them is waited for, for a while: it is
/// about to put its new data set there.
void restoreSetAside(int parentFd, const std::string& name, const std::string& parentPath)
{
  for (int waited = 0;; ++waited) {
    struct stat st;
    if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
      return;
    bool held = false;
    std::string newest;
    FolderFd newestLocked;
    struct timespec newestTime = {0, 0};
    for (const std::string& sibling : stagingSiblings(parentFd, name, parentPath)) {
      FolderFd folder(openFolderAt(parentFd, sibling, false));
      if (folder.get() < 0 || stagingRoleFor(folder.get(), name) != setAsideRole ||
          ::fstat(folder.get(), &st) != 0)
        continue;
      FolderFd locked;
      try {
        locked.reset(lockFolder(folder.get(), pathInParent(parentPath, sibling)));
      } catch (const std::exception&) {
        continue;
      }
      if (locked.get() < 0) {
        held = true;
        continue;
      }
      // Set aside by a rename, which stamps the folder's change time.
      if (newest.empty() || st.st_ctim.tv_sec > newestTime.tv_sec ||
          (st.st_ctim.tv_sec == newestTime.tv_sec && st.st_ctim.tv_nsec > newestTime.tv_nsec)) {
        newest = sibling;
        newestTime = st.st_ctim;
        newestLocked.reset(locked.release());
      }
    }
    if (held && waited < setAsideWaitMilliseconds) {
      ::usleep(1000);
      continue;
    }
    if (!newest.empty()) {
      // Unmarked only once back: a writer stopped between leaves it
      // marked, so found again.
      if (renameToFreeName(parentFd, newest, name) == 0) {
        ::unlinkat(newestLocked.get(), stagingMark.c_str(), 0);
        ::fsync(parentFd);
      }
    }
    return;
  }
}

/// Whether no rename can move the folder out of its parent: a file system
/// (a bind mount too) is mounted there, or it is on another device.
bool isMountPoint(int parentFd, int folderFd)
{
  struct stat parentSt, folderSt;
  if (::fstat(parentFd, &parentSt) == 0 && ::fstat(folderFd, &folderSt) == 0 &&
      parentSt.st_dev != folderSt.st_dev)
    return true;
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx st;
  if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) == 0 &&
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  return false;
}

} // namespace

// ---- files ----

StorageFolder::InputFile::InputFile(int fd, const std::string& shownPath)
    : std::istream(nullptr), buf(new DescriptorStreamBuf(fd, shownPath, false))
{
  rdbuf(buf.get());
}

StorageFolder::InputFile::~InputFile() = default;

void StorageFolder::InputFile::close() noexcept
{
  buf->closeQuietly();
}

StorageFolder::OutputFile::OutputFile(int folderFd, int fd, int lockFd,
                                      const std::string& temporary,
                                      const std::string& name,
                                      const std::string& shownPath)
    : std::ostream(nullptr), buf(new DescriptorStreamBuf(fd, shownPath, true)),
      folderFd(folderFd), lockFd(lockFd), temporary(temporary), name(name),
      shownPath(shownPath)
{
  rdbuf(buf.get());
}

StorageFolder::OutputFile::~OutputFile()
{
  discard();
}

void StorageFolder::OutputFile::discard() noexcept
{
  buf->closeQuietly();
  if (!temporary.empty())
    ::unlinkat(folderFd, temporary.c_str(), 0);
  letGoOfTemporary();
}

void StorageFolder::OutputFile::letGoOfTemporary() noexcept
{
  temporary.clear();
  if (lockFd >= 0)
    ::close(lockFd);
  lockFd = -1;
}

// ---- the folder ----

StorageFolder::StorageFolder(const std::string& shownPath,
                             const std::string& parentPath, int parentFd,
                             const std::string& name, int folderFd)
    : shownPath(shownPath), parentPath(parentPath), name(name), folderFd(folderFd),
      identity([folderFd] {
        Identity id;
        identityOfFd(folderFd, id);
        return id;
      }()),
      parentFd(parentFd), currentName(name)
{
  StorageFolderRegistry::add(this);
}

StorageFolder::~StorageFolder()
{
  StorageFolderRegistry::remove(this);
  finish();
  ::close(folderFd);
  if (parentFd >= 0)
    ::close(parentFd);
}

std::unique_ptr<StorageFolder> StorageFolder::openExisting(const std::string& path)
{
  const FolderPlace place = placeOfFolder(path);
  const auto openFolder = [&path] {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  };
  FolderFd folder(place.exists ? openFolder() : -1);
  if (folder.get() < 0 && place.exists && !place.root && errno == ENOENT) {
    // A rewrite stopped between its two renames left the path empty: its
    // old data set is put back first.
    FolderFd parent(openParent(place.parent));
    if (parent.get() >= 0) {
      restoreSetAside(parent.get(), place.name, place.parent);
      folder.reset(openFolder());
    }
    if (folder.get() < 0)
      errno = ENOENT;
  }
  if (folder.get() < 0) {
    if (!place.exists || errno == ENOENT)
      throw std::invalid_argument(
          "Cannot open FileStorage with path " + path +
          ": path doesn't exist. Create it or turn on the 'create' flag.");
    throwFolderFailure("Cannot open FileStorage with path " + path, errno);
  }
  return std::unique_ptr<StorageFolder>(
      new StorageFolder(path, place.root ? "/" : place.parent, -1,
                        place.root ? "." : place.name, folder.release()));
}

std::unique_ptr<StorageFolder>
StorageFolder::createClean(const std::string& path, bool keepCompleteDataSet,
                           const std::string& who)
{
  // Guards against wiping "/", "." or a one-letter folder by mistake.
  const std::size_t slash = path.find('/');
  const std::size_t n = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  if (n <= 2)
    throw std::runtime_error("Cannot create a clean directory " + path + " with " +
                             std::to_string(n) +
                             " characters, name must contain at least 3 characters");
  const FolderPlace place = placeOfFolder(path);
  if (place.root)
    refuseRemoval(path, "the root directory");
  if (!place.exists)
    throwFolderFailure("Cannot create the directory " + path, ENOENT);
  FolderFd parent(openParent(place.parent));
  if (parent.get() < 0)
    throwFolderFailure("Cannot create the directory " + path, errno);
  restoreSetAside(parent.get(), place.name, place.parent);

  // The folder stays locked while it is cleaned (found.locked), then is
  // free until the storage first writes.
  FolderForCleaning found;
  reachForCleaning(parent.get(), place.name, path, "create", who, found);
  FolderFd folder;
  bool replacing = false;
  std::string pending;
  if (found.kind == FolderForCleaning::link &&
      ::unlinkat(parent.get(), place.name.c_str(), 0) != 0)
    throwFolderFailure("Cannot replace the link " + path, errno);
  if (found.kind == FolderForCleaning::folder) {
    const FolderContents contents = scanFolder(found.fd.get(), path);
    refuseForeignEntry(contents, path);
    const StagingMark mark = readStagingMark(found.fd.get());
    if (mark.role == pendingRole)
      pending = mark.named;
    // A folder no rename can move out of its place is cleaned where it
    // is, as a folder holding no complete data set is.
    replacing = keepCompleteDataSet && contents.holdsMetadata &&
                !isMountPoint(parent.get(), found.fd.get());
    if (!replacing) {
      removeEntries(found.fd.get(), contents.storageEntries, path);
      folder.reset(found.fd.release());
    }
  }
  if (!replacing && folder.get() < 0) {
    if (::mkdirat(parent.get(), place.name.c_str(), 0777) != 0)
      throwFolderFailure("Cannot create the directory " + path, errno);
    folder.reset(openFolderAt(parent.get(), place.name, false));
    if (folder.get() < 0)
      throwFolderFailure("Cannot open the directory " + path, errno);
  }
  const int pathFolderFd = replacing ? found.fd.get() : folder.get();
  // Those of storages that wrote nothing go too: this cleaning supersedes
  // them. Data sets set aside go only while a complete one stays at the
  // path.
  removeAbandonedStagings(parent.get(), place.name, place.parent, replacing, pending,
                          pathFolderFd);

  std::string folderName = place.name;
  if (replacing) {
    folderName = newStagingName(place.name);
    const std::string shown = pathInParent(place.parent, folderName);
    // The data set to replace names the folder until it is marked, so that
    // the next cleaning knows it should this writer stop between.
    const bool named = writeStagingMark(pathFolderFd, pendingRole, folderName) == 0;
    const auto unname = [&] {
      if (named)
        ::unlinkat(pathFolderFd, stagingMark.c_str(), 0);
    };
    const auto fail = [&](int error) {
      unname();
      throwFolderFailure("Cannot create the directory " + shown + ", where the new data set of " +
                             path + " is written until it is complete",
                         error);
    };
    if (::mkdirat(parent.get(), folderName.c_str(), 0777) != 0)
      fail(errno);
    folder.reset(openFolderAt(parent.get(), folderName, false));
    if (folder.get() < 0) {
      // Not made after all, or left named.
      const int error = errno;
      if (::unlinkat(parent.get(), folderName.c_str(), AT_REMOVEDIR) != 0)
        throwFolderFailure("Cannot open the directory " + shown, error);
      fail(error);
    }
    // Marked first: from here on, cleaning knows the folder for this
    // rewrite's. One that cannot be marked (a full disk) stays named while
    // it holds nothing, and is this storage's alone to remove.
    if (writeStagingMark(folder.get(), newDataSetRole, place.name) == 0)
      unname();
  }
  std::unique_ptr<StorageFolder> res(new StorageFolder(
      path, place.parent, parent.release(), place.name, folder.release()));
  std::lock_guard<std::mutex> guard(res->mutex);
  res->currentName = folderName;
  res->replacing = replacing;
  if (replacing)
    res->replacedIdentity = found.id;
  return res;
}

void StorageFolder::remove(const std::string& path)
{
  if (path.size() < 3)
    throw std::runtime_error("dirName must contain at least 3 characters");
  const FolderPlace place = placeOfFolder(path);
  if (!place.exists)
    return;
  if (place.root)
    refuseRemoval(path, "the root directory");
  FolderFd parent(openParent(place.parent));
  if (parent.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return;
    throwFolderFailure("Cannot remove the directory " + path, errno);
  }
  FolderForCleaning found;
  reachForCleaning(parent.get(), place.name, path, "remove", "The directory " + path, found);
  if (found.kind == FolderForCleaning::missing)
    return;
  if (found.kind == FolderForCleaning::link) {
    if (::unlinkat(parent.get(), place.name.c_str(), 0) != 0 && errno != ENOENT)
      throwFolderFailure("Cannot remove the link " + path, errno);
    return;
  }
  const std::string refusal =
      removeLockedFolder(parent.get(), place.name, found.locked.get(), path);
  if (!refusal.empty())
    throw std::runtime_error("Refusing to remove the directory " + path + ": " + refusal);
}

std::unique_ptr<StorageFolder::InputFile>
StorageFolder::openForRead(const std::string& file) const
{
  // Opened as every file the library loads: a pipe or a device in the
  // folder would otherwise hold the reader, and the interpreter with it,
  // until a writer came.
  std::string why;
  bool opened = false;
  const int fd = FileUtils::openRegularFileAt(folderFd, file, why, opened);
  if (fd < 0) {
    if (!why.empty())
      why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    throw std::runtime_error("FileStorage at path " + shownPath + "/" + file +
                             " failed to open file " + file + " for reading. " + why);
  }
  return std::make_unique<InputFile>(fd, shownPath + "/" + file);
}

bool StorageFolder::claimForWriting(Identity& busy)
{
  if (!ownedHere)
    throw std::runtime_error(
        "FileStorage at path " + shownPath +
        " belongs to the process that opened it; a forked process cannot write "
        "through it: open a storage of its own");
  const auto refuseReplaced = [this] {
    throw std::runtime_error("FileStorage at path " + shownPath +
                             " cannot be written: its folder was removed or "
                             "replaced after the storage opened it");
  };
  if (stranded)
    throw std::runtime_error("FileStorage at path " + shownPath +
                             " cannot be written: the data set it wrote could not be put "
                             "in place of the old one");
  FolderFd locked;
  if (lockFd < 0) {
    locked.reset(lockFolder(folderFd, shownPath));
    if (locked.get() < 0) {
      busy = identity;
      return false;
    }
  }
  if (parentFd < 0)
    parentFd = openParent(parentPath);
  struct stat st;
  if (parentFd < 0 || ::fstatat(parentFd, currentName.c_str(), &st, 0) != 0 ||
      !(identityOfStat(st) == identity))
    refuseReplaced();
  if (locked.get() < 0)
    return true;
  // The folder to replace is locked along: no other storage writes it, nor
  // cleans it, meanwhile. One no longer at the path was replaced by a newer
  // data set, which this storage's must not take the place of.
  FolderFd replaced;
  if (replacing) {
    FolderFd old(openFolderAt(parentFd, name, false));
    Identity oldId;
    if (old.get() < 0 || !identityOfFd(old.get(), oldId) || !(oldId == replacedIdentity))
      refuseReplaced();
    replaced.reset(lockFolder(old.get(), shownPath));
    if (replaced.get() < 0) {
      busy = replacedIdentity;
      return false;
    }
  }
  lockFd = locked.release();
  replacedFd = replaced.release();
  removeAbandonedTemporaries();
  return true;
}

void StorageFolder::removeAbandonedTemporaries() noexcept
{
  try {
    for (const std::string& entry : namesInFolder(folderFd, shownPath))
      if (isTemporaryName(entry))
        FileUtils::removeAbandonedTemporary(folderFd, entry);
  } catch (const std::exception&) {
    // Left for the next writer, or the next cleaning.
  }
}

void StorageFolder::refuseBusy(const Identity& busy) const
{
  StorageFolderRegistry::refuseBusy("FileStorage at path " + shownPath, busy);
}

std::unique_ptr<StorageFolder::OutputFile>
StorageFolder::openForWrite(const std::string& file)
{
  const std::string shownFile = shownPath + "/" + file;
  if (isStorageOwnName(file))
    throw std::invalid_argument("Illegal buffer name: " + file +
                                ": FileStorage keeps files of its own under such names");
  // Held until the temporary is locked, so that no writer session begins
  // between and takes it for abandoned.
  std::unique_lock<std::mutex> guard(mutex);
  Identity busy;
  if (!claimForWriting(busy)) {
    guard.unlock();
    refuseBusy(busy);
  }
  struct stat st;
  if (::fstatat(folderFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    throw std::invalid_argument("FileStorage at path " + shownFile +
                                " trying to write to file " + file +
                                " but file already exists.");
  // Counted as failed until committed: a write that never reaches its name
  // (a full disk, a save raising part-way) leaves the replacement short.
  if (replacing)
    uncommitted.insert(file);
  static std::atomic<unsigned long> counter(0);
  const std::string base = "." + file.substr(0, 100) + ".tmp." + std::to_string(::getpid()) + ".";
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = base + std::to_string(counter.fetch_add(1));
    const int fd = ::openat(folderFd, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Locked until put in place: a temporary no writer holds is abandoned.
      FolderFd written(fd);
      FolderFd locked(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
      if (locked.get() < 0 || ::flock(locked.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::unlinkat(folderFd, temporary.c_str(), 0);
        throw std::runtime_error("FileStorage at path " + shownFile + " failed to open file " +
                                 file + " for writing. " + FileUtils::systemReason(error));
      }
      return std::make_unique<OutputFile>(folderFd, written.release(), locked.release(),
                                          temporary, file, shownFile);
    }
    if (errno != EEXIST || attempt >= 100)
      throw std::runtime_error("FileStorage at path " + shownFile + " failed to open file " +
                               file + " for writing. " + FileUtils::systemReason(errno));
  }
}

void StorageFolder::syncPending()
{
  if (!unsynced)
    return;
  if (::syncfs(folderFd) != 0)
    throwFolderFailure("Failed to sync the files of FileStorage at path " + shownPath, errno);
  unsynced = false;
}

void StorageFolder::commit(OutputFile& file, bool completesDataSet)
{
  try {
    if (file.fail())
      DescriptorStreamBuf::throwFailure("write", file.shownPath, file.buf->getError());
    file.buf->finishWriting(completesDataSet);
    std::unique_lock<std::mutex> guard(mutex);
    Identity busy;
    if (!claimForWriting(busy)) {
      guard.unlock();
      refuseBusy(busy);
    }
    // A name of the user's is recorded, under the mutex, so that cleaning
    // knows the buffer for a storage's; one put in place is durable with
    // the buffer (a record that lost it refuses the cleaning, never the
    // other way round).
    std::optional<RecordedName> recorded;
    if (!isBatchOrFrameName(file.name))
      recorded.emplace(folderFd, file.name, file.shownPath);
    if (completesDataSet)
      syncPending();
    else if (!recorded)
      guard.unlock();
    // Put in place only under a name still free; a file system that cannot
    // rename so is given a second name, then loses the first.
    int placed = ::renameat2(folderFd, file.temporary.c_str(), folderFd,
                             file.name.c_str(), RENAME_NOREPLACE);
    if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
      placed = ::linkat(folderFd, file.temporary.c_str(), folderFd, file.name.c_str(), 0);
      if (placed == 0)
        ::unlinkat(folderFd, file.temporary.c_str(), 0);
    }
    if (placed != 0) {
      const int error = errno;
      if (recorded)
        recorded->takeBack();
      errno = error;
      if (errno == EEXIST)
        throw std::invalid_argument("FileStorage at path " + file.shownPath +
                                    " trying to write to file " + file.name +
                                    " but file already exists.");
      DescriptorStreamBuf::throwFailure("create", file.shownPath, errno);
    }
    file.letGoOfTemporary();
    if (!guard.owns_lock())
      guard.lock();
    uncommitted.erase(file.name);
    if (!completesDataSet) {
      unsynced = true;
      return;
    }
    // The file is in place: a failure to make its name durable is not worth
    // reporting as a failed write.
    ::fsync(folderFd);
    if (replacedFd >= 0)
      takePlaceOfReplaced();
    letGoOfLock();
  } catch (...) {
    file.discard();
    throw;
  }
}

void StorageFolder::takePlaceOfReplaced()
{
  try {
    swapWithReplaced();
  } catch (const std::exception& e) {
    // Nothing is held on to: the old data set stays free for the next
    // writer, and the new one, marked and no longer locked, for the next
    // cleaning to remove.
    const std::string left = pathInParent(parentPath, currentName);
    forgetReplaced();
    letGoOfLock();
    stranded = true;
    throw std::runtime_error(std::string(e.what()) + "; the new data set is left in " + left +
                             " until the folder is next cleaned");
  }
}

void StorageFolder::swapWithReplaced()
{
  const std::string failure =
      "FileStorage at path " + shownPath + " cannot put the new data set in place of the old one";
  // The old data set is marked before it leaves the path: whatever stops
  // this writer, it is then put back where the path was left empty, and
  // removed once the new data set is in place.
  const int unmarked = writeStagingMark(replacedFd, setAsideRole, name);
  const auto unmark = [this] { ::unlinkat(replacedFd, stagingMark.c_str(), 0); };
  const auto fail = [&](int error) {
    unmark();
    throwFolderFailure(failure, error);
  };
  const auto isReplaced = [this](const std::string& entry) {
    struct stat st;
    return ::fstatat(parentFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           identityOfStat(st) == replacedIdentity;
  };
  const auto refuseOther = [&] {
    unmark();
    throw std::runtime_error("FileStorage at path " + shownPath +
                             " was replaced while the storage wrote it; the new "
                             "data set was not put in its place");
  };
  // Swapped in one step where the file system can: a reader finds the old
  // data set or the new one.
  std::string asideName = currentName;
  if (::renameat2(parentFd, currentName.c_str(), parentFd, name.c_str(), RENAME_EXCHANGE) == 0) {
    if (!isReplaced(asideName)) {
      // What stood at the path was no longer the folder this storage
      // locked: it goes back, and the new data set stays aside.
      ::renameat2(parentFd, currentName.c_str(), parentFd, name.c_str(), RENAME_EXCHANGE);
      refuseOther();
    }
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system that cannot swap: the old folder steps aside first,
    // marked, so that the next open of the path puts it back should this
    // writer stop before the new one is in place.
    if (unmarked != 0)
      fail(unmarked);
    asideName = newStagingName(name);
    if (::renameat(parentFd, name.c_str(), parentFd, asideName.c_str()) != 0)
      fail(errno);
    if (!isReplaced(asideName)) {
      renameToFreeName(parentFd, asideName, name);
      refuseOther();
    }
    if (renameToFreeName(parentFd, currentName, name) != 0) {
      const int error = errno;
      renameToFreeName(parentFd, asideName, name);
      fail(error);
    }
  } else if (errno == ENOENT) {
    // The old folder is gone already.
    if (renameToFreeName(parentFd, currentName, name) != 0)
      fail(errno);
    asideName.clear();
  } else {
    fail(errno);
  }
  currentName = name;
  // The folder now at the path names the one set aside until it is gone: a
  // writer stopped meanwhile leaves it known to the next cleaning.
  if (asideName.empty() || writeStagingMark(folderFd, pendingRole, asideName) != 0)
    ::unlinkat(folderFd, stagingMark.c_str(), 0);
  ::fsync(parentFd);
  if (!asideName.empty()) {
    removeAside(asideName, replacedFd, folderFd, "the data set it replaced");
    ::unlinkat(folderFd, stagingMark.c_str(), 0);
  }
  forgetReplaced();
}

void StorageFolder::dropStaging() noexcept
{
  removeAside(currentName, lockFd, replacedFd, "the incomplete data set");
  forgetReplaced();
}

void StorageFolder::removeAside(const std::string& asideName, int lockedFd, int pathFolderFd,
                                const char* what) noexcept
{
  try {
    const std::string left =
        removeLockedFolder(parentFd, asideName, lockedFd, shownPath, pathFolderFd);
    if (!left.empty())
      std::cerr << "FileStorage at path " << shownPath << ": " << what
                << " is kept aside as " << asideName << ": " << left << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

void StorageFolder::forgetReplaced() noexcept
{
  if (replacedFd >= 0)
    ::close(replacedFd);
  replacedFd = -1;
  replacing = false;
  replacedIdentity = Identity();
  uncommitted.clear();
}

bool StorageFolder::claimQuietly(Identity& busy) noexcept
{
  try {
    return claimForWriting(busy);
  } catch (const std::exception&) {
    return false;
  }
}

void StorageFolder::dropIdleStaging() noexcept
{
  try {
    struct stat st;
    if (parentFd < 0 || ::fstatat(parentFd, currentName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(identityOfStat(st) == identity)) {
      forgetReplaced();
      return;
    }
    FolderFd locked(lockFolder(folderFd, shownPath));
    FolderFd atPath(openFolderAt(parentFd, name, false));
    if (locked.get() >= 0)
      removeAside(currentName, locked.get(), atPath.get(),
                  "the staging folder of a storage that wrote nothing");
  } catch (const std::exception&) {
    // Gone already, or left for the next cleaning.
  }
  forgetReplaced();
}

void StorageFolder::letGoOfLock() noexcept
{
  if (lockFd >= 0)
    ::close(lockFd);
  lockFd = -1;
}

void StorageFolder::finish() noexcept
{
  std::lock_guard<std::mutex> guard(mutex);
  if (!ownedHere)
    return;
  try {
    Identity busy;
    if (replacing && lockFd < 0 && !claimQuietly(busy)) {
      // Superseded by a newer cleaning, or the folder is another writer's
      // now: the storage wrote nothing, and leaves things as they are.
      dropIdleStaging();
      return;
    }
    if (replacing) {
      // A data set begun and never flushed is no replacement for a whole
      // one, nor is a folder short of a buffer whose write failed (its
      // header, say, on a full disk: the folder then holds no data set
      // begun, yet the caller asked for one); anything else written (or
      // nothing) is what the caller asked for.
      const FolderContents contents = scanFolder(folderFd, shownPath);
      if (!uncommitted.empty() || (contents.holdsHeader && !contents.holdsMetadata))
        dropStaging();
      else
        takePlaceOfReplaced();
    }
    syncPending();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
  letGoOfLock();
}

std::vector<std::string> StorageFolder::listBuffers() const
{
  std::vector<std::string> names = namesInFolder(folderFd, shownPath);
  names.erase(std::remove_if(names.begin(), names.end(), isStorageOwnName), names.end());
  return names;
}

} // namespace vantelis
