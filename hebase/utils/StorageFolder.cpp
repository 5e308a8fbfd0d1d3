#include "hebase/utils/StorageFolder.h"
#include "hebase/utils/impl/StorageFolderParts.h"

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

using namespace storage_folder;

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
      std::string keptIn;
      int error = 0;
      const SetAside setAside =
          restoreSetAside(parent.get(), place.name, place.parent, keptIn, error);
      if (setAside == SetAside::underWay)
        refuseRewriteUnderWay("Cannot open FileStorage with path " + path);
      if (setAside == SetAside::keptAside)
        throw std::runtime_error("Cannot open FileStorage with path " + path +
                                 ": the data set is kept in " + keptIn +
                                 ", where a rewrite that stopped set it aside, and could not "
                                 "be put back: " + FileUtils::systemReason(error) +
                                 "; the next open of the path that can rename it puts it back");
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

namespace {

/// Guards against wiping "/", "." or a one-letter folder by mistake.
void refuseShortCleanName(const std::string& path)
{
  const std::size_t slash = path.find('/');
  const std::size_t n = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  if (n <= 2)
    throw std::runtime_error("Cannot create a clean directory " + path + " with " +
                             std::to_string(n) +
                             " characters, name must contain at least 3 characters");
}

/// Makes the folder, beside the one at the path (pathFolderFd), where a
/// rewrite writes the new data set until it is complete; its name is
/// given back in folderName.
int makeNewDataSetFolder(int parentFd, const FolderPlace& place, const std::string& path,
                         int pathFolderFd, std::string& folderName)
{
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
  if (::mkdirat(parentFd, folderName.c_str(), 0777) != 0)
    fail(errno);
  FolderFd folder(openFolderAt(parentFd, folderName, false));
  if (folder.get() < 0) {
    // Not made after all, or left named.
    const int error = errno;
    if (::unlinkat(parentFd, folderName.c_str(), AT_REMOVEDIR) != 0)
      throwFolderFailure("Cannot open the directory " + shown, error);
    fail(error);
  }
  // Marked first: from here on, cleaning knows the folder for this
  // rewrite's. One that cannot be marked (a full disk) stays named while
  // it holds nothing, and is this storage's alone to remove. Locked while
  // marked (where no cleaning holds it just now): an empty mark another
  // finds is then a killed writer's.
  const bool marking = ::flock(folder.get(), LOCK_EX | LOCK_NB) == 0;
  if (writeStagingMark(folder.get(), newDataSetRole, place.name) == 0)
    unname();
  if (marking)
    ::flock(folder.get(), LOCK_UN);
  return folder.release();
}

/// Refuses, before any work, a rewrite that could not be finished: one
/// whose new data set cannot be made beside the folder (a parent this user
/// cannot write) or cannot take the folder's place (another user's folder
/// in a sticky parent, which only its owner moves).
void refuseUnfinishableRewrite(int parentFd, int folderFd, const std::string& path,
                               const std::string& parentPath)
{
  if (::faccessat(parentFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
    throwFolderFailure("Cannot rewrite the data set at " + path + ": its new data set is "
                           "written beside it, and the directory " + parentPath +
                           " cannot be written",
                       errno);
  struct stat parent, folder;
  const uid_t self = ::geteuid();
  if (self != 0 && ::fstat(parentFd, &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 &&
      parent.st_uid != self && ::fstat(folderFd, &folder) == 0 && folder.st_uid != self)
    throw std::runtime_error("Refusing to remove the directory " + path +
                             ": it cannot be moved: it is another user's folder in the "
                             "sticky directory " + parentPath + ": " +
                             FileUtils::systemReason(EPERM));
}

/// Cleans the folder found at the path, through the guard, unless it holds
/// a complete data set to keep until the new one is complete (true); the
/// folder a writer stopped between left named there is given in pending.
/// A storage (keepCompleteDataSet) is refused a folder it could not write.
bool cleanOrKeep(int parentFd, FolderForCleaning& found, const FolderPlace& place,
                 const std::string& path, bool keepCompleteDataSet, std::string& pending)
{
  const FolderContents contents = scanFolder(found.fd.get(), path);
  refuseForeignEntry(contents, path);
  refuseUnremovableEntries(found.fd.get(), contents, path);
  const StagingMark mark = readStagingMark(found.fd.get());
  if (mark.role == pendingRole)
    pending = mark.named;
  // A folder no rename can move out of its place is cleaned where it is,
  // as a folder holding no complete data set is.
  if (keepCompleteDataSet && contents.holdsMetadata && !isMountPoint(parentFd, found.fd.get())) {
    refuseUnfinishableRewrite(parentFd, found.fd.get(), path, place.parent);
    return true;
  }
  if (keepCompleteDataSet && ::faccessat(found.fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    throwFolderFailure("Cannot write the directory " + path, errno);
  removeEntries(found.fd.get(), contents.storageEntries, path);
  return false;
}

} // namespace

std::unique_ptr<StorageFolder>
StorageFolder::createClean(const std::string& path, bool keepCompleteDataSet,
                           const std::string& who)
{
  refuseShortCleanName(path);
  const FolderPlace place = placeOfFolder(path);
  if (place.root)
    refuseRemoval(path, "the root directory");
  if (!place.exists)
    throwFolderFailure("Cannot create the directory " + path, ENOENT);
  FolderFd parent(openParent(place.parent));
  if (parent.get() < 0)
    throwFolderFailure("Cannot create the directory " + path, errno);
  std::string keptIn;
  int error = 0;
  if (restoreSetAside(parent.get(), place.name, place.parent, keptIn, error) ==
      SetAside::underWay)
    refuseRewriteUnderWay(who);

  // The folder stays locked while it is cleaned (found.locked), then is
  // free until the storage first writes.
  FolderForCleaning found;
  reachForCleaning(parent.get(), place.name, path, "create", who, found);
  FolderFd folder;
  if (found.kind == FolderForCleaning::link &&
      ::unlinkat(parent.get(), place.name.c_str(), 0) != 0)
    throwFolderFailure("Cannot replace the link " + path, errno);
  std::string pending;
  const bool replacing = found.kind == FolderForCleaning::folder &&
                         cleanOrKeep(parent.get(), found, place, path, keepCompleteDataSet,
                                     pending);
  if (found.kind == FolderForCleaning::folder && !replacing)
    folder.reset(found.fd.release());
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
  if (replacing)
    folder.reset(makeNewDataSetFolder(parent.get(), place, path, pathFolderFd, folderName));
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
      recorded.emplace(folderFd, file.name, shownPath);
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
