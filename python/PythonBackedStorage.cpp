#include "python/PythonBackedStorage.h"

#include <memory>
#include <sstream>
#include <stdexcept>

#include "python/BytesUtils.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Names reach the handler as the str they were given: buffer names are
// taken as paths are (in the file-system encoding, with surrogate escapes for
// bytes that are no valid text), and given back the same way.
py::str decodeName(const std::string& name)
{
  PyObject* decoded =
      PyUnicode_DecodeFSDefaultAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  if (decoded == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

} // namespace

PythonBackedStorage::PythonBackedStorage(const py::handle& handler)
    : getBufferForRead(fetchMethod(handler, "get_buffer_for_read")),
      onBufferWriteOpen(fetchMethod(handler, "on_buffer_write_open")),
      onBufferWriteClose(fetchMethod(handler, "on_buffer_write_close"))
{
}

PythonBackedStorage::~PythonBackedStorage()
{
  // At interpreter shutdown the references can no longer be released.
  if (!Py_IsInitialized()) {
    onBufferWriteClose.release();
    onBufferWriteOpen.release();
    getBufferForRead.release();
    return;
  }
  py::gil_scoped_acquire gil;
  onBufferWriteClose = py::object();
  onBufferWriteOpen = py::object();
  getBufferForRead = py::object();
}

py::object PythonBackedStorage::fetchMethod(const py::handle& handler, const char* name)
{
  py::object method = handler.attr(name);
  if (!PyCallable_Check(method.ptr()))
    throw std::invalid_argument(std::string("Handler object doesn't have method ") +
                                name);
  return method;
}

Buffer PythonBackedStorage::openForRead(const std::string& name)
{
  py::object content = getBufferForRead(decodeName(name));
  if (!PyBytes_Check(content.ptr()))
    throw py::type_error(std::string("Object of type '") + Py_TYPE(content.ptr())->tp_name +
                         "' is not an instance of 'bytes'");
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(content.ptr(), &data, &size) != 0)
    throw py::error_already_set();
  auto in = std::make_shared<std::istringstream>(
      std::string(data, static_cast<size_t>(size)), std::ios::in | std::ios::binary);
  return Buffer(*this, name, std::shared_ptr<std::istream>(std::move(in)));
}

Buffer PythonBackedStorage::openForWrite(const std::string& name)
{
  onBufferWriteOpen(decodeName(name));
  auto out = std::make_shared<std::ostringstream>(std::ios::out | std::ios::binary);
  return Buffer(*this, name, std::shared_ptr<std::ostream>(std::move(out)));
}

void PythonBackedStorage::onBufferClose(Buffer& buffer)
{
  // A buffer abandoned by a failed save holds part of an object: the
  // handler never sees it, as a file storage never shows a partial file.
  if (buffer.getMode() != Buffer::OPEN_OUT || buffer.isAbandoned())
    return;
  auto& out = dynamic_cast<std::ostringstream&>(buffer.out());
  onBufferWriteClose(decodeName(buffer.getName()), bytesOf(out.str()));
}

} // namespace vantelis
