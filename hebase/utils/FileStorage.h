#ifndef VANTELIS_HEBASE_UTILS_FILESTORAGE_H
#define VANTELIS_HEBASE_UTILS_FILESTORAGE_H

#include "hebase/utils/Storage.h"

#include <memory>
#include <string>

namespace vantelis {

/// A storage over one directory: each buffer is the file of its name under
/// the root, written once and never replaced. A buffer's file appears only
/// once the buffer is closed whole; one abandoned part-way leaves nothing.
/// One process at a time writes a directory: the first storage of a process
/// to write locks the directory (the lock is held by the process's storages
/// of that directory until the last is gone), and a storage of another
/// process then refuses to clean or write it.
class FileStorage : public Storage
{
public:
  /// With create the directory is made fresh (an existing one is emptied);
  /// without it the path must exist.
  FileStorage(const std::string& rootPath, bool create);
  ~FileStorage() override;

  Buffer openForRead(const std::string& name) override;
  Buffer openForWrite(const std::string& name) override;
  void onBufferClose(Buffer& buffer) override;

  /// Refuses names holding a slash or a backslash.
  void validateBufferName(const std::string& name) const;

  const std::string& getRootPath() const { return rootPath; }

  class WriterLock;

private:
  void acquireWriterLock(bool afterCleaning);

  std::string rootPath;
  std::shared_ptr<WriterLock> writerLock;
};

} // namespace vantelis

#endif
