#include "python/BytesUtils.h"

#include <cstddef>
#include <new>

#include "hebase/utils/GrowingOutputBuffer.h"

namespace vantelis {

namespace {

/// A bytes object being filled, which this alone refers to while it grows.
class GrowingBytes
{
public:
  GrowingBytes() = default;
  ~GrowingBytes() { Py_XDECREF(object); }
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  /// The interpreter moves a large object's pages when it grows it.
  char* resize(std::size_t capacity)
  {
    if (capacity > static_cast<std::size_t>(PY_SSIZE_T_MAX))
      throw std::bad_alloc();
    const auto size = static_cast<Py_ssize_t>(capacity);
    if (object == nullptr)
      object = PyBytes_FromStringAndSize(nullptr, size);
    else if (_PyBytes_Resize(&object, size) != 0)
      object = nullptr;
    if (object == nullptr) {
      // Raised again as MemoryError once the save has unwound.
      PyErr_Clear();
      throw std::bad_alloc();
    }
    return PyBytes_AS_STRING(object);
  }

  pybind11::bytes release(std::size_t size)
  {
    resize(size);
    PyObject* done = object;
    object = nullptr;
    return pybind11::reinterpret_steal<pybind11::bytes>(done);
  }

private:
  PyObject* object = nullptr;
};

} // namespace

pybind11::bytes saveToBytes(const std::function<void(std::ostream&)>& save)
{
  GrowingBytes bytes;
  GrowingOutputBuffer buffer(
      [&bytes](std::size_t capacity) { return bytes.resize(capacity); });
  std::ostream out(&buffer);
  out.exceptions(std::ios::badbit | std::ios::failbit);
  save(out);
  return bytes.release(buffer.size());
}

pybind11::bytes bytesOf(const std::string& content)
{
  PyObject* made =
      PyBytes_FromStringAndSize(content.data(), static_cast<Py_ssize_t>(content.size()));
  if (made == nullptr) {
    // Raised again as MemoryError once the caller has unwound.
    PyErr_Clear();
    throw std::bad_alloc();
  }
  return pybind11::reinterpret_steal<pybind11::bytes>(made);
}

} // namespace vantelis
