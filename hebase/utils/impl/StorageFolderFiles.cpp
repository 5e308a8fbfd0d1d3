/*
 * Wraps descriptors as standard streams: an input file reads through a DescriptorStreamBuf, and an
 * output file writes through one into a temporary entry of the folder while holding a lock
 * descriptor. Destroying an output file discards it, removing the temporary unless
 * letGoOfTemporary already cleared its name, then closing the lock.
 */
#include "hebase/utils/StorageFolder.h"
#include "hebase/utils/impl/StorageFolderParts.h"

#include "hebase/utils/DescriptorStreamBuf.h"

#include <fcntl.h>

namespace vantelis {

using namespace storage_folder;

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
  // Setting -1 lets a second call, such as the destructor's discard after an explicit one, close
  // no descriptor twice.
  lockFd = -1;
}

} // namespace vantelis
