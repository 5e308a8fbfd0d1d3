#include "math/bootstrap/seal/BootstrapCacheFiles.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "hebase/FileUtils.h"
#include "hebase/utils/EnvironmentDirs.h"

namespace vantelis {

void writeCacheFileAtomically(const std::string& path,
                              const std::function<void(std::ofstream&)>& write)
{
  static std::atomic<unsigned long> counter(0);
  const std::string temporary = path + ".tmp." + std::to_string(getpid()) + "." +
                                std::to_string(counter.fetch_add(1));
  try {
    std::ofstream out = FileUtils::openOfstream(
        temporary, std::ios::out | std::ios::binary,
        std::ios::failbit | std::ios::badbit);
    write(out);
    out.close();
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("Failed to move cache file into place: " + path);
  }
}

std::string prepareBootstrapCacheDir(const std::string& signature)
{
  std::string name = signature;
  std::replace(name.begin(), name.end(), ':', '_');
  // The default cache directory lives under the output directory, which must
  // exist first; an explicit one is taken as given.
  const bool explicitDir = std::getenv("VANTELIS_CACHE_DIR") != nullptr;
  if (!explicitDir)
    getOutputDir(true);
  const std::string cache = getCacheDir(!explicitDir);
  createSafeDir(cache);
  const std::string dir = cache + "/" + name;
  createSafeDir(dir);
  return dir;
}

} // namespace vantelis
