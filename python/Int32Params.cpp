#include "python/Int32Params.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <pybind11/numpy.h>

namespace vantelis {

namespace {

const char* const INT32_RANGE = "-2147483648 to 2147483647";

[[noreturn]] void refuseWide(const IntParamWords& words, const std::string& text)
{
  throw std::overflow_error(words.noun + " " + text + " does not fit a 32-bit " +
                            words.unit + ": " + words.unit + "s are " + INT32_RANGE);
}

[[noreturn]] void refuseComplex(const IntParamWords& words)
{
  throw pybind11::type_error(words.noun + "s must be real numbers, not complex ones");
}

bool isComplexNumber(pybind11::handle item)
{
  if (PyComplex_Check(item.ptr()))
    return true;
  if (!pybind11::hasattr(item, "dtype"))
    return false;
  pybind11::object kind = pybind11::getattr(item.attr("dtype"), "kind", pybind11::none());
  return pybind11::isinstance<pybind11::str>(kind) && kind.cast<std::string>() == "c";
}

/// One element, as a Python object of the array's elements; false for what
/// is no real number, or a real the parameter refuses.
bool checkOne(pybind11::handle item, IntFractions fractions, const IntParamWords& words)
{
  if (isComplexNumber(item))
    refuseComplex(words);
  // Integers, booleans and numpy integers: looked at whole, whatever width.
  if (!PyFloat_Check(item.ptr()) && PyIndex_Check(item.ptr())) {
    pybind11::object index = pybind11::reinterpret_steal<pybind11::object>(
        PyNumber_Index(item.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    if (overflow != 0 || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
      refuseWide(words, pybind11::str(index).cast<std::string>());
    return true;
  }
  // Reals: Python and numpy floats. Strings and other objects are no numbers
  // here even where float() would parse them.
  if (!PyFloat_Check(item.ptr()) &&
      !(pybind11::hasattr(item, "dtype") &&
        pybind11::str(item.attr("dtype").attr("kind")).cast<std::string>() == "f"))
    return false;
  if (fractions == IntFractions::Refuse)
    return false;
  const double v = PyFloat_AsDouble(item.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  const std::string text = pybind11::str(pybind11::float_(v)).cast<std::string>();
  if (!std::isfinite(v))
    throw std::invalid_argument(words.noun + " " + text + " is not a number");
  const double whole = std::trunc(v);
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
    refuseWide(words, text);
  return true;
}

bool checkAll(pybind11::handle src, IntFractions fractions, const IntParamWords& words)
{
  if (!src || src.is_none() || pybind11::isinstance<pybind11::str>(src) ||
      pybind11::isinstance<pybind11::bytes>(src))
    return false;
  pybind11::array any = pybind11::array::ensure(src);
  if (!any) {
    PyErr_Clear();
    return false;
  }
  const char kind = any.dtype().kind();
  if (kind == 'c')
    refuseComplex(words);
  if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f' && kind != 'O')
    return false;
  // Row-major elements as Python objects, whatever the strides: integers
  // whole at any width, reals as doubles, objects as they are.
  pybind11::list items = any.attr("ravel")().attr("tolist")();
  for (pybind11::handle item : items)
    if (!checkOne(item, fractions, words))
      return false;
  return true;
}

} // namespace

bool checkInt32Values(pybind11::handle src, IntFractions fractions, const IntParamWords& words)
{
  return checkAll(src, fractions, words);
}

} // namespace vantelis
