/*
 * Reads memory figures of the process and the machine from Linux proc files. fieldOfFile opens one
 * file and hands it to extractMemInfoField, which finds the line starting with the wanted token
 * and turns its kilobyte figure into mebibytes.
 */
#include "hebase/utils/MemoryUtils.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace vantelis {

namespace {

// A file that cannot be opened gives -1, the same as a field that is not there.
int fieldOfFile(const char* path, const std::string& field)
{
  std::ifstream in(path);
  if (!in.is_open())
    return -1;
  return MemoryUtils::extractMemInfoField(in, field);
}

} // namespace

int MemoryUtils::extractMemInfoField(std::ifstream& in, const std::string& field)
{
  std::string token;
  while (in >> token) {
    if (token != field) {
      // Skips the rest of the line, so only the first token of each line is compared with field.
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      continue;
    }
    std::uint64_t kilobytes;
    if (!(in >> kilobytes))
      return -1;
    // Kilobytes to mebibytes by a shift of 10: 2097152 kB gives 2048.
    return static_cast<int>(kilobytes >> 10);
  }
  return -1;
}

int MemoryUtils::getAvailableMemory()
{
  return fieldOfFile("/proc/meminfo", "MemAvailable:");
}

int MemoryUtils::getUsedRam()
{
  return fieldOfFile("/proc/self/status", "VmRSS:");
}

void MemoryUtils::printMemoryStatus(const std::string& title, std::ostream& out)
{
  out << "MEMORY";
  if (!title.empty())
    out << " " << title;
  out << ": ";
  out << "Used (RSS)=" << getUsedRam() << " MB,";
  out << " Free=" << getAvailableMemory() << " MB,";
  // The virtual size is read from a fresh stream, since the file's earlier stream in getUsedRam is
  // already closed; failing to open it here throws instead of giving -1.
  std::ifstream status("/proc/self/status");
  if (!status.is_open())
    throw std::invalid_argument("can't open /proc/self/status");
  out << " Total used (virtual)=" << extractMemInfoField(status, "VmSize:")
      << " MB." << std::endl;
}

} // namespace vantelis
