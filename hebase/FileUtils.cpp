#include "hebase/FileUtils.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/EnvironmentDirs.h"
#include "hebase/utils/PrintUtils.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <tuple>

namespace fs = boost::filesystem;

namespace vantelis {

const std::string PlainModel::ONNX = ".onnx";
const std::string PlainModel::JSON = ".json";
const std::string PlainModel::CSV = ".csv";
const std::string PlainModel::HDF5 = ".h5";

void FileUtils::createDir(const std::string& path)
{
  fs::create_directory(path);
}

void FileUtils::createDirRecursive(const std::string& path)
{
  fs::create_directories(path);
}

std::string FileUtils::createUniqueTempDir()
{
  std::string name = getUniqueTempDir();
  createDirRecursive(name);
  return name;
}

void FileUtils::createCleanDir(const std::string& path)
{
  std::size_t slash = path.find('/');
  std::size_t n = slash == std::string::npos ? path.size()
                                             : path.size() - slash - 1;
  // Guards against wiping "/", "." or a one-letter folder by mistake.
  if (n <= 2)
    throw std::runtime_error("Cannot create a clean directory " + path +
                             " with " + std::to_string(n) +
                             " characters, name must contain at least 3 "
                             "characters");
  removeDir(path);
  fs::create_directory(path);
}

void FileUtils::removeDir(const std::string& path)
{
  if (path.size() < 3)
    throw std::runtime_error("dirName must contain at least 3 characters");
  boost::system::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status))
    fs::remove_all(path);
}

bool FileUtils::fileExists(const std::string& path)
{
  return fs::exists(path);
}

std::string FileUtils::extractExtension(const std::string& path)
{
  return fs::path(path).extension().string();
}

std::string FileUtils::extractFilename(const std::string& path)
{
  return fs::path(path).filename().string();
}

std::string FileUtils::extractDirectory(const std::string& path)
{
  return fs::path(path).remove_filename().string();
}

bool FileUtils::pathHasSeparators(const std::string& path)
{
  return path.find_first_of("/\\") != std::string::npos;
}

void FileUtils::rewindStreams(
    const std::vector<std::shared_ptr<std::istream>>& streams)
{
  for (const auto& stream : streams)
    stream->seekg(0, std::ios_base::beg);
}

std::ifstream FileUtils::openIfstream(const std::string& path,
                                      std::ios_base::openmode mode,
                                      std::ios_base::iostate exceptions)
{
  std::ifstream stream;
  stream.open(path, mode | std::ios_base::in);
  if (stream.fail() || stream.bad())
    throw std::runtime_error("Failed to open file " + path);
  stream.exceptions(exceptions);
  return stream;
}

std::ofstream FileUtils::openOfstream(const std::string& path,
                                      std::ios_base::openmode mode,
                                      std::ios_base::iostate exceptions)
{
  std::ofstream stream;
  stream.open(path, mode | std::ios_base::out);
  if (stream.fail() || stream.bad())
    throw std::runtime_error("Failed to open file " + path);
  stream.exceptions(exceptions);
  return stream;
}

long FileUtils::reportFileSize(const std::string& path, const std::string& label)
{
  std::ifstream stream =
      openIfstream(path, std::ios_base::ate | std::ios_base::binary,
                   std::ios_base::failbit | std::ios_base::badbit);
  long size = static_cast<long>(stream.tellg());
  std::string unit;
  long divisor = 1;
  if (size > 1073741823) {
    unit = "GB";
    divisor = 1073741824;
  } else if (size > 1048575) {
    unit = "MB";
    divisor = 1048576;
  } else if (size > 1023) {
    unit = "KB";
    divisor = 1024;
  }
  float value = static_cast<float>(static_cast<double>(size) / divisor);
  const std::string& name = label.empty() ? path : label;
  std::cout << "Size of " << name << ": " << std::fixed << std::setprecision(2)
            << value << " " << unit << std::endl;
  return size;
}

std::vector<std::string>
FileUtils::extractFileExtensions(const std::vector<std::string>& fileNames,
                                 const std::set<std::string>& validExtensions)
{
  std::vector<std::string> extensions;
  extensions.reserve(fileNames.size());
  for (const auto& name : fileNames) {
    std::string ext = extractExtension(name);
    if (!validExtensions.empty() && validExtensions.count(ext) == 0)
      throw std::invalid_argument(
          "The provided file named " + name +
          " has a name with invalid file extension. The valid extensions "
          "are: " +
          PrintUtils::containerToString(validExtensions, false) + ".");
    extensions.push_back(ext);
  }
  return extensions;
}

void FileUtils::sortByExtension(std::vector<std::shared_ptr<std::istream>>& streams,
                                std::vector<std::string>& files,
                                const std::set<std::string>& validExtensions)
{
  always_assert(files.size() == streams.size() || streams.empty());
  if (files.size() < 2)
    return;
  std::vector<std::string> extensions =
      extractFileExtensions(files, validExtensions);

  struct Record
  {
    std::string extension;
    std::size_t position;
    std::string file;
    std::shared_ptr<std::istream> stream;
  };
  std::vector<Record> records;
  records.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    records.push_back({extensions[i], i, files[i],
                       streams.empty() ? nullptr : streams[i]});
  std::sort(records.begin(), records.end(),
            [](const Record& a, const Record& b) {
              return std::tie(a.extension, a.position) <
                     std::tie(b.extension, b.position);
            });
  for (std::size_t j = 0; j < records.size(); ++j) {
    files[j] = records[j].file;
    if (!streams.empty())
      streams[j] = records[j].stream;
  }
}

} // namespace vantelis
