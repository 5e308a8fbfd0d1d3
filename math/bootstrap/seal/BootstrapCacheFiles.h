#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_BOOTSTRAPCACHEFILES_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_BOOTSTRAPCACHEFILES_H

#include <fstream>
#include <functional>
#include <iosfwd>
#include <string>

namespace vantelis {

/// Writes a cache file through a temporary name in the same directory and
/// renames it into place (over a link too), so a reader never sees a partly
/// written file. The body that write produces follows a header holding its
/// role (what table it holds and the parameters it was made for), its length
/// and checksum. On failure the temporary file is removed and the error
/// passed on.
void writeCacheFileAtomically(const std::string& path, const std::string& role,
                              const std::function<void(std::ostream&)>& write);

/// Opens an existing cache file positioned at the start of its body, after
/// checking the header's role against role and the body against the
/// header's length and checksum. Throws std::runtime_error when the file has
/// no such header (as files of an older version), was made for another role
/// (a file moved from another name or folder) or its body does not match
/// it, so that the caller computes the contents again.
std::ifstream openVerifiedCacheFile(const std::string& path, const std::string& role);

/// Whether a cache file exists at path. A link in its place is none (the
/// cache writes its own files and replaces the link, never what it names);
/// something else (a directory, a pipe) is no cache file to recompute and
/// replace: it is refused with an error naming it.
bool cacheFileExists(const std::string& path);

/// The bootstrapping cache directory of a context signature, created when
/// missing: the cache directory plus the signature with ':' turned into '_'.
std::string prepareBootstrapCacheDir(const std::string& signature);

} // namespace vantelis

#endif
