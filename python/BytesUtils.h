#ifndef VANTELIS_PYTHON_BYTESUTILS_H
#define VANTELIS_PYTHON_BYTESUTILS_H

#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Saveable.h"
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

/// Loads bytes, one whole saved object, into object, an existing T with a
/// context. The bytes are first loaded into a new T of that context, which
/// must read all of them: so a refused buffer (bytes left over included)
/// leaves object as it was, while object's own load keeps its checks.
template <class T>
std::streamoff loadWholeInPlace(T& object, const std::string& bytes)
{
  {
    T probe(object.getHeContext());
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    probe.load(in);
    BinIoUtils::requireEnd(in, "The buffer");
  }
  std::istringstream in(bytes, std::ios::in | std::ios::binary);
  return object.load(in);
}

/// The same from the whole of a file.
template <class T>
std::streamoff loadWholeFileInPlace(T& object, const std::string& fileName)
{
  std::ifstream file = Saveable::openBinaryIfstream(fileName);
  std::ostringstream bytes(std::ios::out | std::ios::binary);
  bytes << file.rdbuf();
  return loadWholeInPlace(object, bytes.str());
}

/// Binds load_from_buffer and load_from_file of T as whole, in-place loads.
template <class T, class PyClass>
void defWholeInPlaceLoads(PyClass& cls)
{
  cls.def(
         "load_from_buffer",
         [](T& object, const pybind11::bytes& buf) {
           loadWholeInPlace(object, std::string(buf));
         },
         "Loads this object from a buffer holding one saved object; a refused "
         "buffer leaves the object as it was.",
         pybind11::arg("buf"))
      .def(
          "load_from_file",
          [](T& object, const std::string& fileName) {
            return loadWholeFileInPlace(object, fileName);
          },
          "Loads this object from a file holding one saved object; a refused "
          "file leaves the object as it was. Returns the number of bytes read.",
          pybind11::arg("file_name"));
}

} // namespace vantelis

#endif
