#ifndef VANTELIS_HEBASE_UTILS_FILESTORAGE_H
#define VANTELIS_HEBASE_UTILS_FILESTORAGE_H

#include "hebase/utils/Storage.h"

#include <string>

namespace vantelis {

/// A storage over one directory: each buffer is the file of its name under
/// the root, written once and never replaced.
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

private:
  std::string rootPath;
};

} // namespace vantelis

#endif
