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
/// One element, as a Python object of the array's elements; false for what
/// is no real number, or a real the parameter refuses.
bool checkOne(pybind11::handle item, IntFractions fractions, const IntParamWords& words)
{
  if (isComplexNumber(item))
    refuseComplex(words);
  // Integers, booleans and numpy integers: looked at whole, whatever width.
  int fitted = 0;
  switch (int32OfInteger(item, fitted)) {
  case Int32Fit::Fits:
    return true;
  case Int32Fit::Wide:
    refuseWide(words, pybind11::str(pybind11::reinterpret_steal<pybind11::object>(
                                        PyNumber_Index(item.ptr())))
                          .cast<std::string>());
  case Int32Fit::NotInteger:
    break;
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

/// An array of booleans, integers or reals, checked whole by numpy's
/// reductions, with no Python object per element. Only when some value does
/// not fit is the first such value (in row-major order) looked up, so that
/// the element check refuses it in its own words.
bool checkNumericArray(const pybind11::array& array, IntFractions fractions,
                       const IntParamWords& words)
{
  const char kind = array.dtype().kind();
  const pybind11::ssize_t width = array.dtype().itemsize();
  // No values ([] makes an array of reals), or a type whose every value fits.
  if (array.size() == 0 || kind == 'b' || (kind == 'i' && width <= 4) ||
      (kind == 'u' && width <= 2))
    return true;
  if (kind == 'f' && fractions == IntFractions::Refuse)
    return false;
  pybind11::module_ numpy = pybind11::module_::import("numpy");
  const double low = std::numeric_limits<int32_t>::min();
  const double high = std::numeric_limits<int32_t>::max();
  // Reals are cut toward zero before they are compared.
  pybind11::object whole = kind == 'f' ? numpy.attr("trunc")(array) : pybind11::object(array);
  const bool finite =
      kind != 'f' || numpy.attr("isfinite")(array).attr("all")().cast<bool>();
  if (finite && whole.attr("min")().cast<double>() >= low &&
      whole.attr("max")().cast<double>() <= high)
    return true;
  pybind11::object flat = whole.attr("ravel")();
  pybind11::object outside = numpy.attr("logical_or")(numpy.attr("less")(flat, low),
                                                      numpy.attr("greater")(flat, high));
  if (kind == 'f')
    outside = numpy.attr("logical_or")(
        outside, numpy.attr("logical_not")(numpy.attr("isfinite")(flat)));
  const pybind11::object first = numpy.attr("argmax")(outside);
  return checkOne(array.attr("ravel")().attr("__getitem__")(first), fractions, words);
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
  if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f')
    return checkNumericArray(any, fractions, words);
  if (kind != 'O')
    return false;
  // Objects one by one, in row-major order whatever the strides.
  pybind11::list items = any.attr("ravel")().attr("tolist")();
  for (pybind11::handle item : items)
    if (!checkOne(item, fractions, words))
      return false;
  return true;
}

} // namespace

Int32Fit int32OfInteger(pybind11::handle src, int& value)
{
  if (PyFloat_Check(src.ptr()) || !PyIndex_Check(src.ptr()))
    return Int32Fit::NotInteger;
  pybind11::object index =
      pybind11::reinterpret_steal<pybind11::object>(PyNumber_Index(src.ptr()));
  if (!index) {
    PyErr_Clear();
    return Int32Fit::NotInteger;
  }
  int overflow = 0;
  const long long wide = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (wide == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return Int32Fit::NotInteger;
  }
  if (overflow != 0 || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max())
    return Int32Fit::Wide;
  value = static_cast<int>(wide);
  return Int32Fit::Fits;
}

bool checkInt32Values(pybind11::handle src, IntFractions fractions, const IntParamWords& words)
{
  return checkAll(src, fractions, words);
}

} // namespace vantelis
