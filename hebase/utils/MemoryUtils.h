#ifndef VANTELIS_HEBASE_UTILS_MEMORYUTILS_H
#define VANTELIS_HEBASE_UTILS_MEMORYUTILS_H

#include <fstream>
#include <ostream>
#include <string>

namespace vantelis {

/// Memory figures of the process and the machine from the Linux process
/// file system, in whole mebibytes; -1 when not available.
class MemoryUtils
{
public:
  MemoryUtils() = delete;

  /// The number of the line whose first token is field ("VmRSS:"), in
  /// mebibytes; -1 when there is none.
  static int extractMemInfoField(std::ifstream& in, const std::string& field);

  /// "MemAvailable:" of /proc/meminfo.
  static int getAvailableMemory();

  /// "VmRSS:" of /proc/self/status.
  static int getUsedRam();

  /// "MEMORY <title>: Used (RSS)=.. MB, Free=.. MB, Total used (virtual)=.. MB."
  static void printMemoryStatus(const std::string& title, std::ostream& out);
};

} // namespace vantelis

#endif
