#ifndef VANTELIS_HEBASE_UTILS_IMPL_STORAGEFOLDERPARTS_H
#define VANTELIS_HEBASE_UTILS_IMPL_STORAGEFOLDERPARTS_H

// The pieces a StorageFolder is made of, each in a file of its own: paths
// and descriptors, the guard of every cleaning, the names a storage keeps,
// the record of buffer names, the marks of a rewrite, the lock, the staging
// folders, and the putting back of a data set set aside.

#include "hebase/utils/StorageFolder.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {
namespace storage_folder {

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

/// The record, in the folder, of the names storages gave buffers there
/// besides those of a data set: each name followed by a NUL, which no name
/// holds.
inline const std::string namesRecord = ".buffer-names";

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
/// A folder a rewrite no longer keeps is marked "leftover" before anything
/// in it is removed (the data set it replaced, once the new one is at the
/// path): it is never put back, only removed. A data set set aside names
/// the folder its new data set is written in as well: renaming that one to
/// the path takes its name away, and from that moment on the data set set
/// aside is a leftover, marked so or not.
inline const std::string stagingMark = ".staging-mark";
inline const char* const newDataSetRole = "new";
inline const char* const setAsideRole = "aside";
inline const char* const pendingRole = "pending";
inline const char* const leftoverRole = "leftover";

struct StagingMark
{
  std::string role;
  std::string named;
  /// Of a data set set aside: the folder of the new data set that is to
  /// replace it; empty in the mark of an earlier writer, which named none.
  std::string newDataSet;
  /// An empty mark: a writer was killed rewriting it, and it names nothing.
  bool cutShort = false;
};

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

// ---- paths and descriptors (FolderPaths.cpp) ----

[[noreturn]] void throwFolderFailure(const std::string& message, int error);

StorageFolder::Identity identityOfStat(const struct stat& st);

bool identityOfFd(int fd, StorageFolder::Identity& id);

int openFolderAt(int dirFd, const std::string& name, bool followLink);

/// A parent to work in by name: read access where there is (for listing
/// and syncing), a bare reference where there is not.
int openParent(const std::string& path);

FolderPlace placeOfFolder(const std::string& path);

/// Reads up to size bytes at offset, going on after interruptions and short
/// reads; fewer only at the end of the file, or on an error (errno set).
std::size_t readFully(int fd, char* data, std::size_t size, off_t offset);

std::vector<std::string> namesInFolder(int folderFd, const std::string& path);

std::string pathInParent(const std::string& parentPath, const std::string& name);

/// Whether the parent holds no entry of that name.
bool nothingAt(int parentFd, const std::string& name);

// ---- the names a storage keeps (StorageNames.cpp) ----

bool isBatchOrFrameName(const std::string& name);

/// A file being written, named after its target: ".name.tmp.<pid>.<n>" for a
/// storage's buffer, ".name.tmp.<slot>" for a file saved whole (as storages
/// wrote their buffers before).
bool isTemporaryName(const std::string& name);

/// A name a storage keeps for a file of its own, never a buffer's.
bool isStorageOwnName(const std::string& name);

// ---- the guard of every cleaning (FolderGuard.cpp) ----

[[noreturn]] void refuseRemoval(const std::string& path, const std::string& what);

/// What the folder of that identity is when it is protected ("the working
/// folder", ...); empty otherwise.
std::string protectionOf(const StorageFolder::Identity& id);

void refuseGuardedFolder(const StorageFolder::Identity& id, const std::string& path);

/// What a storage wrote is known by its name alone: a data set's buffers,
/// a writer's temporaries, the record of the other names storages gave
/// buffers, those names, and the mark of a rewrite. A file of the user's is
/// no storage's, whatever it holds.
FolderContents scanFolder(int folderFd, const std::string& path);

void refuseForeignEntry(const FolderContents& contents, const std::string& path);

void removeEntries(int folderFd, const std::vector<std::string>& names,
                   const std::string& path);

/// Removes the empty folder that name in the parent names, provided it is
/// still the folder of that identity.
int removeFolderEntry(int parentFd, const std::string& name,
                      const StorageFolder::Identity& id);

/// Why the entries a storage wrote in the folder cannot be removed (a
/// folder read-only to this user, or on a read-only file system); empty
/// when they can, or when there are none. A rewrite that keeps the old data
/// set aside removes them too, in the end: it is refused alike, before any
/// work.
std::string whyEntriesCannotGo(int folderFd, const FolderContents& contents);

void refuseUnremovableEntries(int folderFd, const FolderContents& contents,
                              const std::string& path);

/// Removes the contents of a locked folder and the folder itself, when it
/// is no protected folder and holds nothing a storage did not write;
/// returns why not otherwise. Every removal of a whole folder passes here.
/// A folder beside the one at a path (pathFolderFd, -1 for none) is named
/// there while it goes, for it loses its mark before it is gone.
std::string removeLockedFolder(int parentFd, const std::string& name, int lockedFd,
                               const std::string& path, int pathFolderFd = -1);

/// The guard every cleaning passes: refuses a file in the folder's place, a
/// protected folder (a link to one too) and a folder being written. action
/// ("create", "remove") and who name the folder in failures.
void reachForCleaning(int parentFd, const std::string& name, const std::string& path,
                      const std::string& action, const std::string& who,
                      FolderForCleaning& found);

// ---- the record of buffer names (BufferNames.cpp) ----

/// The names in the folder's record; none when the record is missing or no
/// regular file (then it is no storage's either). An entry cut short by a
/// kill has no NUL and is no name.
std::set<std::string> recordedNames(int folderFd, const std::string& path);

// ---- the marks of a rewrite (StagingMark.cpp) ----

/// Marks the folder in the role given, of the folder named, and, for a
/// data set set aside, of the folder of its new data set (what was marked
/// before is replaced); 0, or the system's error, with no mark left.
int writeStagingMark(int folderFd, const char* role, const std::string& named,
                     const std::string& newDataSet = "");

/// The folder's mark; an empty role when it holds none, whole (an empty
/// one is told by cutShort).
StagingMark readStagingMark(int folderFd);

/// The role the folder's mark gives it, in the parent, for the folder
/// named; empty when it holds no mark, or one of another folder. A data set
/// set aside whose new data set has left its folder's name (it is at the
/// path) is a leftover, and so is a folder whose mark a kill left empty.
std::string stagingRoleFor(int parentFd, int folderFd, const std::string& named);

/// Marks a folder of a rewrite (a new data set's, or one set aside) as a
/// leftover, keeping the folder its mark named; where it cannot, its mark
/// goes: a folder about to lose its
/// entries is never left marked to be put back. 0, or the system's error
/// when the old mark stays.
int markAsLeftover(int folderFd);

// ---- the lock (FolderLock.cpp) ----

/// A new descriptor of the folder holding its exclusive lock; -1 when
/// another holds it.
int lockFolder(int folderFd, const std::string& path);

// ---- the staging folders (Staging.cpp) ----

/// The hidden name, beside a folder, of the folder that is to replace it.
std::string stagingPrefix(const std::string& name);

std::string newStagingName(const std::string& name);

/// The entries of the parent under the staging names of the folder name;
/// none when the parent cannot be listed.
std::vector<std::string> stagingSiblings(int parentFd, const std::string& name,
                                         const std::string& parentPath);

/// Removes what rewrites of the folder name left beside it and no writer
/// holds: folders made for a new data set; leftovers; the data sets they
/// replaced, once a complete one is at the path (completeAtPath) or the
/// folder at the path (pathFolderFd) names them as pending (their writer
/// stopped while removing them); and the folder it names so when a writer
/// stopped between making it and marking it, or while unmarking it. Each
/// passes the guard of every cleaning; a folder a rewrite did not mark,
/// whatever its name, stays, and so does the folder of a new data set that
/// a data set set aside and kept names: it is what keeps that one
/// restorable.
void removeAbandonedStagings(int parentFd, const std::string& name,
                             const std::string& parentPath, bool completeAtPath,
                             const std::string& pending, int pathFolderFd);

/// Whether no rename can move the folder out of its parent: a file system
/// (a bind mount too) is mounted there, or it is on another device.
bool isMountPoint(int parentFd, int folderFd);

// ---- a data set set aside (SetAside.cpp) ----

/// Renames a folder to a name that must be free; a file system that cannot
/// be asked so gets a plain rename, which replaces no folder holding
/// anything.
int renameToFreeName(int parentFd, const std::string& from, const std::string& to);

/// Where nothing is at name, puts back the data set a rewrite set aside and
/// that no writer holds: the writer stopped between the two renames a file
/// system without an exchange of folders needs. The one set aside last
/// wins, and only whole (it holds its "metadata"). A writer still between
/// them is waited for, a bounded time: it is about to put its new data set
/// there. The wait keeps whatever the calling thread holds, an
/// interpreter's lock too: a host that ends threads asking for its lock
/// back (an interpreter shutting down) would end this one inside the wait,
/// and threads let in meanwhile could enter the same call on one object.
/// Leftovers of rewrites found meanwhile are removed.
enum class SetAside
{
  none,
  restored,
  /// A writer holds a data set it set aside, and has not put its new one at
  /// the path within the wait.
  underWay,
  /// The data set set aside could not be renamed back: it stays, marked, in
  /// keptIn (error gives why).
  keptAside
};
SetAside restoreSetAside(int parentFd, const std::string& name, const std::string& parentPath,
                         std::string& keptIn, int& error);

/// Refuses, in who's name, to open a path a rewrite left empty for now.
[[noreturn]] void refuseRewriteUnderWay(const std::string& who);

/// An entry added to the folder's record, taken back unless kept: a name is
/// recorded before its buffer is put in place, and only when it is.
class RecordedName
{
public:
  RecordedName(int folderFd, const std::string& name, const std::string& shownFolder);
  RecordedName(const RecordedName&) = delete;
  RecordedName& operator=(const RecordedName&) = delete;

  void takeBack() noexcept;

private:
  FolderFd fd;
  off_t before = 0;
};

} // namespace storage_folder

/// Every folder of this process, so that a refusal can tell another storage
/// of this process from another process, and a forked child can let go of
/// what belongs to its parent.
class StorageFolderRegistry
{
public:
  static void add(StorageFolder* folder);
  static void remove(StorageFolder* folder);
  /// Whether a folder of this process is writing the folder of that
  /// identity. Called with no folder's mutex held.
  static bool writtenHere(const StorageFolder::Identity& id);
  [[noreturn]] static void refuseBusy(const std::string& who,
                                      const StorageFolder::Identity& id);

private:
  static std::mutex& mutex();
  static std::set<StorageFolder*>& folders();
  static std::once_flag& installed();
  static void beforeFork();
  static void afterForkInParent();
  static void afterForkInChild();
};

} // namespace vantelis

#endif
