#ifndef VANTELIS_HEBASE_UTILS_STORAGEFOLDER_H
#define VANTELIS_HEBASE_UTILS_STORAGEFOLDER_H

#include <sys/types.h>

#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vantelis {

class DescriptorStreamBuf;

/// The folder of a FileStorage, opened once and from then on reached only
/// through its descriptor: no later change of its path (a link swapped in,
/// the folder renamed, removed or made again, a mount) redirects a read, a
/// write or a removal to another folder.
///
/// Cleaning goes through one guard (FileStorage with create,
/// FileUtils::createCleanDir and FileUtils::removeDir all pass it). It
/// refuses, before anything is removed:
/// - the root, the working folder, the home folder and every folder above
///   them, compared by device and inode (so no spelling, link or bind mount
///   names them under another name);
/// - a folder holding anything a storage does not write (a user's file, a
///   subfolder, a link), naming the first such entry; what a storage writes
///   is known by name alone: a regular file named "header", "metadata" or
///   "batch-" and a number, a writer's temporary, the folder's record of
///   the other names storages gave buffers there, those names, and the
///   mark of a rewrite (".staging-mark");
/// - a folder whose entries cannot be removed (read-only to this user, on a
///   read-only file system, another user's entries in a sticky folder),
///   naming the reason: a rewrite that would set its data set aside is
///   refused alike, for that data set could not be removed in the end;
/// - for a storage, a rewrite it could not finish (the parent, where the
///   new data set is written, cannot be written; another user's folder in
///   a sticky parent, which only its owner moves), naming the folder and
///   why, and a folder it is to write in place and cannot write;
/// - a folder a storage is writing, in this process, a fork of it or
///   another process.
/// Only the entries a storage wrote are then removed, one by one through
/// the opened folder: no link is followed and no mount crossed.
///
/// A storage writing the folder holds a lock on it (flock on a descriptor of
/// its own, so that it holds between two storages of one process and is not
/// handed to a forked child) from its first write until its data set is
/// flushed or the storage is released. A storage that has written nothing
/// holds nothing: a new cleaning of its folder supersedes it. Taking the
/// lock, a storage removes the temporaries that writers gone left there.
///
/// Cleaning a folder that holds a complete data set keeps that data set
/// readable until the new one is complete: the new buffers go to a folder
/// beside it, which takes its place when the new data set is flushed (or the
/// storage is released holding no incomplete data set and no buffer whose
/// write failed: a storage whose writes all failed on a full disk leaves
/// the complete data set as it was). A later cleaning
/// removes such a folder while its storage has written nothing; that
/// storage then leaves the folder as it finds it. A folder no rename can
/// move (a mount point) is cleaned in place instead.
///
/// The folders a rewrite keeps beside the one it rewrites (the new data
/// set's, and the old data set while it steps aside) hold a mark naming
/// the rewrite's folder; cleaning removes a folder under such a name only
/// when it holds that mark (or, unmarked, when the folder at the path names
/// it as one being made or removed; or when its mark is empty, as a writer
/// killed while marking it a leftover leaves it), no writer holds it and it
/// passes the guard above. A folder merely named so, a user's or one a
/// writer of an earlier commit left, stays. Where two folders cannot be
/// swapped in one step (NFS, some FUSE file systems), the old data set
/// steps aside before the new one takes its place; should the writer stop
/// between, the next open of the path puts the old one back, whole, and
/// only where the path is empty. Once the new data set is at the path, the
/// old one is marked a leftover before its removal begins: it is never put
/// back, and the next cleaning, or an open that finds the path empty,
/// removes it. An open while
/// a writer is between waits for it a bounded time, then is refused as a
/// rewrite under way. A swap that fails lets go of both folders and refuses
/// later writes: the old data set stays at the path (or, when it cannot go
/// back there, keeps its mark beside it, and the next open puts it back),
/// and the new one, no longer held, goes with the next cleaning.
class StorageFolder
{
public:
  /// A file of the folder open for reading.
  class InputFile : public std::istream
  {
  public:
    InputFile(int fd, const std::string& shownPath);
    ~InputFile() override;
    void close() noexcept;

  private:
    std::unique_ptr<DescriptorStreamBuf> buf;
  };

  /// A file of the folder open for writing: the bytes go to a temporary
  /// file that StorageFolder::commit puts in place under the file's name,
  /// which must be free; a file never committed leaves nothing. A failed
  /// write throws std::ios_base::failure naming the file and the system's
  /// reason. The temporary stays locked (lockFd, a descriptor of its own)
  /// until it is put in place or dropped, so that no writer takes it for
  /// one a writer gone left.
  class OutputFile : public std::ostream
  {
  public:
    OutputFile(int folderFd, int fd, int lockFd, const std::string& temporary,
               const std::string& name, const std::string& shownPath);
    ~OutputFile() override;
    /// Drops what was written.
    void discard() noexcept;

  private:
    friend class StorageFolder;
    void letGoOfTemporary() noexcept;

    std::unique_ptr<DescriptorStreamBuf> buf;
    int folderFd;
    int lockFd;
    std::string temporary;
    std::string name;
    std::string shownPath;
  };

  /// The folder at path, which must exist (links are followed); a data set
  /// a rewrite set aside and left there is put back first (one that cannot
  /// be renamed back is refused, naming where it is kept); one its writer
  /// still holds is waited for a bounded time (a second), then the
  /// open is refused as a rewrite under way. Nothing is locked until the
  /// first write.
  static std::unique_ptr<StorageFolder> openExisting(const std::string& path);
  /// The folder at path made empty: created when missing (a link in its
  /// place is replaced by a folder, what it names is kept), cleaned through
  /// the guard when present. With keepCompleteDataSet, a complete data set
  /// there stays until the new one is complete. Nothing is locked until the
  /// first write.
  /// who names the folder in a refusal ("FileStorage at path x").
  static std::unique_ptr<StorageFolder> createClean(const std::string& path,
                                                    bool keepCompleteDataSet,
                                                    const std::string& who);
  /// Removes the folder at path through the guard; nothing there is no
  /// error. A link in its place is removed, what it names is kept.
  static void remove(const std::string& path);

  /// Completes or drops a replacement still pending, makes what was written
  /// durable and lets go of the lock; failures are reported on the error
  /// stream.
  ~StorageFolder();
  StorageFolder(const StorageFolder&) = delete;
  StorageFolder& operator=(const StorageFolder&) = delete;

  /// Opens without waiting; what cannot be opened, or is no regular file
  /// (a pipe, a device, a folder), is refused naming the reason.
  std::unique_ptr<InputFile> openForRead(const std::string& name) const;
  /// Refuses (std::invalid_argument) a name already written, and a name the
  /// storage keeps for files of its own.
  std::unique_ptr<OutputFile> openForWrite(const std::string& name);
  /// Puts the file in place under its name. Files reach the disk together:
  /// the file that completes a data set (its "metadata") is made durable
  /// with every file written before it; the data set then takes the place
  /// of the one it replaces, and the lock is let go.
  void commit(OutputFile& file, bool completesDataSet);

  /// The names of the buffers in the folder, the storage's own files left
  /// out.
  std::vector<std::string> listBuffers() const;

  /// The path as the user gave it, for messages.
  const std::string& getShownPath() const { return shownPath; }

  struct Identity
  {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity& other) const
    {
      return dev == other.dev && ino == other.ino;
    }
  };

private:
  StorageFolder(const std::string& shownPath, const std::string& parentPath,
                int parentFd, const std::string& name, int folderFd);

  /// Under the mutex: takes the folder's lock unless held (false, with the
  /// identity of the folder another holds, when it cannot) and checks the
  /// folder is still the one opened. Taking the lock, removes the
  /// temporaries no running writer holds.
  bool claimForWriting(Identity& busy);
  [[noreturn]] void refuseBusy(const Identity& busy) const;
  void removeAbandonedTemporaries() noexcept;
  /// claimForWriting with any failure taken for a refusal.
  bool claimQuietly(Identity& busy) noexcept;
  /// Removes the staging folder of a storage that wrote nothing, when it
  /// is still there, and forgets the folder it was to replace.
  void dropIdleStaging() noexcept;
  void syncPending();
  /// Puts the new data set in place of the replaced one; when it cannot,
  /// lets go of both folders and refuses later writes.
  void takePlaceOfReplaced();
  void swapWithReplaced();
  void dropStaging() noexcept;
  /// Removes the folder set aside under asideName (locked by lockedFd), named
  /// meanwhile in the folder at the path (pathFolderFd, -1 for none); one
  /// holding what no storage wrote stays there, reported on the error
  /// stream.
  void removeAside(const std::string& asideName, int lockedFd, int pathFolderFd,
                   const char* what) noexcept;
  void forgetReplaced() noexcept;
  void letGoOfLock() noexcept;
  void finish() noexcept;

  friend class StorageFolderRegistry;

  const std::string shownPath;
  const std::string parentPath;
  /// The folder's name in the parent.
  const std::string name;
  const int folderFd;
  const Identity identity;

  mutable std::mutex mutex;
  /// The parent, opened once, by the time anything is written (a storage
  /// that only reads holds the folder alone).
  int parentFd;
  /// The locked descriptor while writing, -1 otherwise.
  int lockFd = -1;
  /// The folder's current name in the parent: a staging name while it
  /// waits to replace the folder at name.
  std::string currentName;
  /// Whether the folder waits, under a staging name, to replace the folder
  /// of replacedIdentity.
  bool replacing = false;
  /// The folder it is to replace, locked while writing, -1 otherwise.
  int replacedFd = -1;
  /// Whether files were committed since the last sync.
  bool unsynced = false;
  /// The names opened for writing while replacing whose last write has not
  /// been committed: a replacement short of one never takes the place of a
  /// complete data set at release.
  std::set<std::string> uncommitted;
  /// The replaced folder's identity, for the registry's questions.
  Identity replacedIdentity;
  /// Cleared in a forked child: the folder belongs to the parent.
  bool ownedHere = true;
  /// Set when the new data set could not take the place of the old one:
  /// the folder is no longer written.
  bool stranded = false;
};

} // namespace vantelis

#endif
