/*
 * Decides whether a storage folder may be removed, and removes it. Guarded folders are refused by
 * device and inode: the root, the working folder, each home folder and every folder above those.
 * scanFolder sorts entries into those a storage wrote and the first foreign one, and
 * whyEntriesCannotGo checks permissions in advance. removeLockedFolder chains these checks, marks
 * the folder as a leftover, then unlinks its entries and the folder itself. reachForCleaning opens
 * and locks a folder by name for its caller.
 */
#include "hebase/utils/impl/StorageFolderParts.h"

#include "hebase/FileUtils.h"

#include <fcntl.h>
#include <pwd.h>
#include <cerrno>
#include <cstdlib>

namespace vantelis {
namespace storage_folder {

/// A folder whose loss would take the user's files with it.
struct GuardedFolder
{
  // Device and inode, so the folder matches whatever path reaches it.
  StorageFolder::Identity id;
  // The phrase that follows "it is" in the refusal message.
  std::string what;
  /// The folder itself rather than one above it: named first.
  bool itself;
};

/// The folder at start and every folder above it, by identity.
void addFolderAndAncestors(int start, const std::string& self,
                           const std::string& above,
                           std::vector<GuardedFolder>& out)
{
  // A negative start (the open failed) adds nothing.
  FolderFd current(start);
  StorageFolder::Identity id;
  if (current.get() < 0 || !identityOfFd(current.get(), id))
    return;
  out.push_back({id, self, true});
  // ".." of the root is the root; the bound only guards against a cycle.
  for (int level = 0; level < (1 << 16); ++level) {
    FolderFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    StorageFolder::Identity parentId;
    // Stops at the root, where ".." has the same identity, or on any failure to open or stat.
    if (parent.get() < 0 || !identityOfFd(parent.get(), parentId) || parentId == id)
      return;
    out.push_back({parentId, above, false});
    // The parent becomes the current folder, so the next round opens its own "..".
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
  // Both $HOME and the password entry's home are guarded, since they may differ; a duplicate only
  // adds equal entries.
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

std::string protectionOf(const StorageFolder::Identity& id)
{
  const std::vector<GuardedFolder> guarded = guardedFolders();
  // Two passes: a folder that is guarded itself is named as such before any match as an ancestor.
  // For a working folder under the home folder, the home folder reads "the home folder".
  for (bool itself : {true, false})
    for (const GuardedFolder& folder : guarded)
      if (folder.itself == itself && folder.id == id)
        return folder.what;
  // An empty string means the folder is not guarded.
  return "";
}

void refuseGuardedFolder(const StorageFolder::Identity& id, const std::string& path)
{
  const std::string what = protectionOf(id);
  if (!what.empty())
    refuseRemoval(path, what);
}

FolderContents scanFolder(int folderFd, const std::string& path)
{
  FolderContents contents;
  // Names in the record count as storage entries even when they match no batch, frame or temporary
  // pattern.
  const std::set<std::string> recorded = recordedNames(folderFd, path);
  bool holdsRecord = false;
  bool holdsMark = false;
  for (const std::string& name : namesInFolder(folderFd, path)) {
    struct stat st;
    // Links are not followed, so a link is judged as a link and never by its target.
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
  // Entries already gone are not an error, so a run after an interrupted one carries on.
  for (const std::string& name : names)
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT)
      throwFolderFailure("Failed to remove " + path + "/" + name, errno);
}

int removeFolderEntry(int parentFd, const std::string& name,
                      const StorageFolder::Identity& id)
{
  struct stat st;
  // Checked again just before removal: a name that now points elsewhere, or is not a directory,
  // yields ESTALE and is left alone.
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  if (!S_ISDIR(st.st_mode) || !(identityOfStat(st) == id))
    return ESTALE;
  // Returns 0 on success, otherwise errno; the removal fails while anything remains in the folder.
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::string whyEntriesCannotGo(int folderFd, const FolderContents& contents)
{
  if (contents.storageEntries.empty())
    return "";
  const std::string cannot = "its entries cannot be removed: ";
  // Removing entries needs write and search on the folder itself, checked with the effective ids.
  if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return cannot + FileUtils::systemReason(errno);
  // In a sticky folder (as /tmp is) only the owner of an entry, or of the
  // folder, removes it.
  struct stat folder;
  const uid_t self = ::geteuid();
  // Root, a failed fstat, a folder without the sticky bit, or one owned by this user all pass
  // without checking the entries.
  if (self == 0 || ::fstat(folderFd, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 ||
      folder.st_uid == self)
    return "";
  for (const std::string& name : contents.storageEntries) {
    struct stat entry;
    if (::fstatat(folderFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        entry.st_uid != self)
      return cannot + FileUtils::systemReason(EPERM);
  }
  return "";
}

void refuseUnremovableEntries(int folderFd, const FolderContents& contents,
                              const std::string& path)
{
  const std::string why = whyEntriesCannotGo(folderFd, contents);
  if (!why.empty())
    throw std::runtime_error("Refusing to remove the directory " + path + ": " + why);
}

// Returns an empty string once the folder is gone, otherwise the reason it was kept. scanFolder
// and removeEntries can still throw.
std::string removeLockedFolder(int parentFd, const std::string& name, int lockedFd,
                               const std::string& path, int pathFolderFd)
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
  const std::string unremovable = whyEntriesCannotGo(lockedFd, contents);
  if (!unremovable.empty())
    return unremovable;
  // Where a path folder is given, its staging mark names this folder as pending, so a stop midway
  // leaves it known; pending is true only if that mark was written.
  const bool pending =
      pathFolderFd >= 0 && writeStagingMark(pathFolderFd, pendingRole, name) == 0;
  // No longer one to put back from here on: a removal cut short leaves a
  // leftover, never a data set missing some of its files.
  const int marked = markAsLeftover(lockedFd);
  if (marked != 0) {
    if (pending)
      ::unlinkat(pathFolderFd, stagingMark.c_str(), 0);
    return FileUtils::systemReason(marked);
  }
  // Entries go first and the folder last, since the folder can only be removed once it is empty.
  removeEntries(lockedFd, contents.storageEntries, path);
  const int error = removeFolderEntry(parentFd, name, id);
  if (error != 0)
    return FileUtils::systemReason(error);
  if (pending)
    ::unlinkat(pathFolderFd, stagingMark.c_str(), 0);
  return "";
}

void reachForCleaning(int parentFd, const std::string& name, const std::string& path,
                      const std::string& action, const std::string& who,
                      FolderForCleaning& found)
{
  struct stat st;
  // Links are not followed, so a link at the path is caught below rather than entered.
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT)
      throwFolderFailure("Cannot " + action + " the directory " + path, errno);
    found.kind = FolderForCleaning::missing;
    return;
  }
  // Only the link itself is reported, but a link to a guarded folder is refused all the same.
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
  // Opened without following links, so a link swapped in after the stat makes the open fail.
  found.fd.reset(openFolderAt(parentFd, name, false));
  if (found.fd.get() < 0 || !identityOfFd(found.fd.get(), found.id))
    throwFolderFailure("Cannot open the directory " + path, errno);
  refuseGuardedFolder(found.id, path);
  // A negative fd means another holder has the lock; refuseBusy throws, telling whether this
  // process or another holds it.
  found.locked.reset(lockFolder(found.fd.get(), path));
  if (found.locked.get() < 0)
    StorageFolderRegistry::refuseBusy(who, found.id);
  found.kind = FolderForCleaning::folder;
}

} // namespace storage_folder
} // namespace vantelis
