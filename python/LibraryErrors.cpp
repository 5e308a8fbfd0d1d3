#include "python/PyvantelisBindings.h"

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace py = pybind11;

namespace vantelis {

namespace {

// Messages often quote the input they refuse, and that input may hold bytes
// that are not UTF-8 (a damaged buffer, a file name). The framework's own
// translation would turn such a message into an empty one; here the bytes
// are kept, escaped as \xNN.
void raise(PyObject* type, const char* message)
{
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)),
                                        "backslashreplace");
  if (text == nullptr) {
    PyErr_Clear();
    PyErr_SetString(type, "(a message that could not be decoded)");
    return;
  }
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void translate(std::exception_ptr error)
{
  try {
    std::rethrow_exception(error);
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::domain_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::invalid_argument& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::length_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    raise(PyExc_IndexError, e.what());
  } catch (const std::range_error& e) {
    raise(PyExc_ValueError, e.what());
  } catch (const std::overflow_error& e) {
    raise(PyExc_OverflowError, e.what());
  } catch (const std::exception& e) {
    raise(PyExc_RuntimeError, e.what());
  }
}

} // namespace

void translateLibraryErrors(py::module_&) { py::register_local_exception_translator(&translate); }

} // namespace vantelis
