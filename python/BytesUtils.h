#ifndef VANTELIS_PYTHON_BYTESUTILS_H
#define VANTELIS_PYTHON_BYTESUTILS_H

#include <sstream>
#include <string>
#include <utility>

#include "python/LibraryTypeCasters.h"

namespace vantelis {

/// Python bytes are the buffers of saved objects: save writes into an
/// in-memory binary stream, whose whole content becomes one bytes object.
template <class Save>
pybind11::bytes saveToBytes(Save&& save)
{
  std::ostringstream out(std::ios::out | std::ios::binary);
  std::forward<Save>(save)(out);
  return pybind11::bytes(out.str());
}

/// Runs load on an in-memory binary stream over a copy of buf and returns
/// what load returns.
template <class Load>
decltype(auto) loadFromBytes(const pybind11::bytes& buf, Load&& load)
{
  std::istringstream in(std::string(buf), std::ios::in | std::ios::binary);
  return std::forward<Load>(load)(in);
}

} // namespace vantelis

#endif
