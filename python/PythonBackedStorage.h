#ifndef VANTELIS_PYTHON_PYTHONBACKEDSTORAGE_H
#define VANTELIS_PYTHON_PYTHONBACKEDSTORAGE_H

#include <string>

#include "python/LibraryTypeCasters.h"

#include "hebase/utils/Storage.h"

namespace vantelis {

/// A storage whose buffers live in a Python handler object, which answers
/// get_buffer_for_read(name) -> bytes, on_buffer_write_open(name) and
/// on_buffer_write_close(name, data).
///
/// It calls Python directly, so it must only be used on a thread that holds
/// the interpreter lock (never from a parallel loop).
class PythonBackedStorage : public Storage
{
public:
  /// Takes the handler's three methods as they are now; replacing them on
  /// the handler later has no effect.
  explicit PythonBackedStorage(const pybind11::handle& handler);
  ~PythonBackedStorage() override;

  Buffer openForRead(const std::string& name) override;
  Buffer openForWrite(const std::string& name) override;

  /// Hands a written buffer's bytes to on_buffer_write_close; a buffer
  /// abandoned by a failed save is never handed over.
  void onBufferClose(Buffer& buffer) override;

private:
  static pybind11::object fetchMethod(const pybind11::handle& handler,
                                      const char* name);

  pybind11::object getBufferForRead;
  pybind11::object onBufferWriteOpen;
  pybind11::object onBufferWriteClose;
};

} // namespace vantelis

#endif
