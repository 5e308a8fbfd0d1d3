/*
 * Implements the directory storage on top of StorageFolder. The constructor validates the root and
 * either creates it clean or opens the existing one. Each open validates the buffer name and wraps
 * the folder's file stream in a Buffer. On close, an input file is closed. An output file is
 * discarded if abandoned, or else committed through the folder, which is told whether the buffer
 * is "metadata".
 */
#include "hebase/utils/FileStorage.h"

#include "hebase/FileUtils.h"
#include "hebase/utils/StorageFolder.h"

#include <stdexcept>
#include <typeinfo>

namespace vantelis {

FileStorage::FileStorage(const std::string& rootPath, bool create)
    : rootPath(rootPath)
{
  FileUtils::validatePath(rootPath);
  folder = create ? StorageFolder::createClean(rootPath, true, "FileStorage at path " + rootPath)
                  : StorageFolder::openExisting(rootPath);
}

FileStorage::~FileStorage() = default;

void FileStorage::validateBufferName(const std::string& name) const
{
  FileUtils::validatePath(name);
  if (FileUtils::pathHasSeparators(name))
    throw std::invalid_argument(
        "Illegal buffer name: " + name +
        ": FileStorage currently doesn't support buffer names with path "
        "seperators, slashes or backslashes.");
}

Buffer FileStorage::openForRead(const std::string& name)
{
  validateBufferName(name);
  std::unique_ptr<StorageFolder::InputFile> stream = folder->openForRead(name);
  // With these bits set, a failed or short read or write throws from the stream itself instead of
  // only setting its state.
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  return Buffer(*this, name, std::shared_ptr<std::istream>(std::move(stream)));
}

Buffer FileStorage::openForWrite(const std::string& name)
{
  validateBufferName(name);
  std::unique_ptr<StorageFolder::OutputFile> stream = folder->openForWrite(name);
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  return Buffer(*this, name, std::shared_ptr<std::ostream>(std::move(stream)));
}

void FileStorage::onBufferClose(Buffer& buffer)
{
  if (buffer.getMode() == Buffer::OPEN_IN) {
    // A reference cast throws std::bad_cast if the stream is not the folder's input file type.
    dynamic_cast<StorageFolder::InputFile&>(buffer.in()).close();
    return;
  }
  auto& out = dynamic_cast<StorageFolder::OutputFile&>(buffer.out());
  // A save cut short by an exception is discarded, so it leaves no file under its name.
  if (buffer.isAbandoned())
    out.discard();
  else
    folder->commit(out, buffer.getName() == "metadata");
}

std::optional<std::vector<std::string>> FileStorage::listBuffers() const
{
  return folder->listBuffers();
}

} // namespace vantelis
