#ifndef VANTELIS_HEBASE_UTILS_FILESTORAGE_H
#define VANTELIS_HEBASE_UTILS_FILESTORAGE_H

#include "hebase/utils/Storage.h"

#include <memory>
#include <string>

namespace vantelis {

class StorageFolder;

/// A storage over one directory: each buffer is the file of its name under
/// the root, written once and never replaced. The directory is opened once
/// (see StorageFolder): every read and write goes to that folder, however
/// its path changes afterwards.
///
/// A buffer's file appears only once the buffer is closed whole; one
/// abandoned part-way, or cut short by a kill, leaves nothing under its
/// name. Buffers reach the disk together: when the data set they belong to
/// is flushed (its "metadata" is written last, after every other buffer is
/// durable), or else when the storage is released.
///
/// One storage at a time writes a directory: a storage holds the folder
/// from its first write until its data set is flushed or it is released;
/// another storage, of this process, a fork of it or another process, is
/// refused meanwhile, as is cleaning or removing the folder. A storage that
/// has written nothing holds nothing, and a new cleaning of its folder
/// supersedes it. A storage whose folder was removed or replaced refuses to
/// write.
///
/// Buffer names other than a data set's are recorded in the folder (in
/// ".buffer-names"), so that cleaning knows them for a storage's; names of
/// the storage's own files (that record, ".name.tmp.…") are refused.
class FileStorage : public Storage
{
public:
  /// With create the directory is made fresh (an existing one is emptied
  /// of what storages wrote there; anything else is refused, see
  /// StorageFolder); a complete data set there stays readable until the
  /// new one is complete, and stays for good when a write of this storage
  /// failed and was not written again. A rewrite that could not be finished
  /// (a parent or a folder this user cannot write, another user's folder in
  /// a sticky parent) is refused here, before any work. Without create the
  /// path must exist.
  /// A buffer's file is opened without waiting; one that is no regular file
  /// (a pipe, a device, a folder) is refused with the reason.
  FileStorage(const std::string& rootPath, bool create);
  ~FileStorage() override;

  Buffer openForRead(const std::string& name) override;
  Buffer openForWrite(const std::string& name) override;
  void onBufferClose(Buffer& buffer) override;
  std::optional<std::vector<std::string>> listBuffers() const override;

  /// Refuses names holding a slash or a backslash.
  void validateBufferName(const std::string& name) const;

  const std::string& getRootPath() const { return rootPath; }

private:
  std::string rootPath;
  std::unique_ptr<StorageFolder> folder;
};

} // namespace vantelis

#endif
