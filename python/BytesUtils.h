#ifndef VANTELIS_PYTHON_BYTESUTILS_H
#define VANTELIS_PYTHON_BYTESUTILS_H

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "hebase/utils/BinIoUtils.h"
#include "python/LibraryTypeCasters.h"

namespace vantelis {

/// Python bytes are the buffers of saved objects: save writes straight into
/// one bytes object, grown as it goes, which is then cut to what was
/// written. The stream throws on a failed write, as a file's does; memory
/// running out reaches Python as MemoryError.
pybind11::bytes saveToBytes(const std::function<void(std::ostream&)>& save);

/// A bytes object holding content; memory running out reaches Python as
/// MemoryError, as in saveToBytes.
pybind11::bytes bytesOf(const std::string& content);

/// Runs load on an in-memory binary stream over a copy of buf and returns
/// what load returns, once load has read the whole of buf: a buffer is one
/// saved object, and bytes left over are refused.
template <class Load>
auto loadFromBytes(const pybind11::bytes& buf, Load&& load)
{
  std::istringstream in(std::string(buf), std::ios::in | std::ios::binary);
  if constexpr (std::is_void_v<decltype(load(in))>) {
    std::forward<Load>(load)(in);
    BinIoUtils::requireEnd(in, "The buffer");
  } else {
    auto res = std::forward<Load>(load)(in);
    BinIoUtils::requireEnd(in, "The buffer");
    return res;
  }
}

} // namespace vantelis

#endif
