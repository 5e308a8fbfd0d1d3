#include "hebase/utils/FileStorage.h"

#include "hebase/FileUtils.h"

#include <fstream>
#include <stdexcept>
#include <typeinfo>

namespace vantelis {

FileStorage::FileStorage(const std::string& rootPath, bool create)
    : rootPath(rootPath)
{
  if (create)
    FileUtils::createCleanDir(rootPath);
  else if (!FileUtils::fileExists(rootPath))
    throw std::invalid_argument(
        "Cannot open FileStorage with path " + rootPath +
        ": path doesn't exist. Create it or turn on the 'create' flag.");
}

FileStorage::~FileStorage() = default;

void FileStorage::validateBufferName(const std::string& name) const
{
  if (FileUtils::pathHasSeparators(name))
    throw std::invalid_argument(
        "Illegal buffer name: " + name +
        ": FileStorage currently doesn't support buffer names with path "
        "seperators, slashes or backslashes.");
}

Buffer FileStorage::openForRead(const std::string& name)
{
  validateBufferName(name);
  const std::string path = rootPath + "/" + name;
  auto stream = std::make_shared<std::ifstream>(path, std::ios::in | std::ios::binary);
  if (!stream->is_open() || stream->fail())
    throw std::runtime_error("FileStorage at path " + path +
                             " failed to open file " + name + " for reading.");
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  return Buffer(*this, name, std::shared_ptr<std::istream>(stream));
}

Buffer FileStorage::openForWrite(const std::string& name)
{
  validateBufferName(name);
  const std::string path = rootPath + "/" + name;
  if (FileUtils::fileExists(path))
    throw std::invalid_argument("FileStorage at path " + path +
                                " trying to write to file " + name +
                                " but file already exists.");
  auto stream = std::make_shared<std::ofstream>(path, std::ios::out | std::ios::binary);
  if (!stream->is_open() || stream->fail())
    throw std::runtime_error("FileStorage at path " + path +
                             " failed to open file " + name + " for writing.");
  stream->exceptions(std::ios::badbit | std::ios::failbit);
  return Buffer(*this, name, std::shared_ptr<std::ostream>(stream));
}

void FileStorage::onBufferClose(Buffer& buffer)
{
  if (buffer.getMode() == Buffer::OPEN_IN)
    dynamic_cast<std::ifstream&>(buffer.in()).close();
  else
    dynamic_cast<std::ofstream&>(buffer.out()).close();
}

} // namespace vantelis
