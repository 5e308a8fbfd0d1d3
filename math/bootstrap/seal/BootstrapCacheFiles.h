#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_BOOTSTRAPCACHEFILES_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_BOOTSTRAPCACHEFILES_H

#include <fstream>
#include <functional>
#include <string>

namespace vantelis {

/// Writes a cache file through a temporary name in the same directory and
/// renames it into place, so a reader never sees a partly written file. On
/// failure the temporary file is removed and the error passed on.
void writeCacheFileAtomically(const std::string& path,
                              const std::function<void(std::ofstream&)>& write);

/// The bootstrapping cache directory of a context signature, created when
/// missing: the cache directory plus the signature with ':' turned into '_'.
std::string prepareBootstrapCacheDir(const std::string& signature);

} // namespace vantelis

#endif
