#include "python/Int32Params.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

namespace vantelis {

namespace {

const char* const INT32_RANGE = "-2147483648 to 2147483647";

[[noreturn]] void refuseWide(const IntParamWords& words, const std::string& text)
{
  throw std::overflow_error(words.parameter + ": " + words.noun + " " + text +
                            " does not fit a 32-bit " + words.unit + ": " + words.unit +
                            "s are " + INT32_RANGE);
}

[[noreturn]] void refuseComplex(const IntParamWords& words)
{
  throw pybind11::type_error(words.parameter + ": " + words.noun +
                             "s must be real numbers, not complex ones");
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

/// A number that is no integer: a Python or numpy float, a Decimal, a
/// Fraction or anything else that converts to a float. Strings and other
/// objects are no numbers here even where float() would parse them.
bool isRealNumber(pybind11::handle item)
{
  return PyNumber_Check(item.ptr()) != 0;
}

/// Python's own words for a real where an integer belongs (as range() and
/// numpy's shape arguments say), after the parameter they belong to.
[[noreturn]] void refuseReal(const IntParamWords& words, const char* typeName)
{
  throw pybind11::type_error(words.parameter + ": '" + typeName +
                             "' object cannot be interpreted as an integer");
}

const char* typeNameOf(pybind11::handle object)
{
  return Py_TYPE(object.ptr())->tp_name;
}

/// One element, as a Python object of the array's elements; false for what
/// is no number. fitted holds it when it fits.
bool checkOne(pybind11::handle item, const IntParamWords& words, int& fitted)
{
  if (isComplexNumber(item))
    refuseComplex(words);
  // Integers, booleans and numpy integers: looked at whole, whatever width.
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
  if (isRealNumber(item))
    refuseReal(words, typeNameOf(item));
  return false;
}

/// Refuses an array of reals, naming the type of its elements. A list such
/// as [4, 1.5] became an array of numpy floats on the way, and so did one of
/// integers as [2**63, 8], which no int64 and no uint64 holds: its elements
/// are looked at as the caller gave them, and the first that is no integer
/// or too wide an integer is refused in its own words.
[[noreturn]] void refuseRealArray(pybind11::handle src, const pybind11::array& array,
                                  const IntParamWords& words)
{
  if (!pybind11::isinstance<pybind11::array>(src)) {
    pybind11::object objects = pybind11::module_::import("numpy").attr("array")(
        src, pybind11::arg("dtype") = pybind11::dtype("O"));
    pybind11::list items = objects.attr("ravel")().attr("tolist")();
    int fitted = 0;
    for (pybind11::handle item : items)
      checkOne(item, words, fitted);
  }
  const pybind11::object elementType = array.dtype().attr("type");
  refuseReal(words, reinterpret_cast<PyTypeObject*>(elementType.ptr())->tp_name);
}

/// An array of booleans or integers, checked whole by numpy's reductions,
/// with no Python object per element. Only when some value does not fit is
/// the first such value (in row-major order) looked up, so that the element
/// check refuses it in its own words.
bool checkIntegerArray(const pybind11::array& array, const IntParamWords& words)
{
  const char kind = array.dtype().kind();
  const pybind11::ssize_t width = array.dtype().itemsize();
  // A type whose every value fits.
  if (kind == 'b' || (kind == 'i' && width <= 4) || (kind == 'u' && width <= 2))
    return true;
  const double low = std::numeric_limits<int32_t>::min();
  const double high = std::numeric_limits<int32_t>::max();
  if (array.attr("min")().cast<double>() >= low && array.attr("max")().cast<double>() <= high)
    return true;
  pybind11::module_ numpy = pybind11::module_::import("numpy");
  pybind11::object flat = array.attr("ravel")();
  pybind11::object outside = numpy.attr("logical_or")(numpy.attr("less")(flat, low),
                                                      numpy.attr("greater")(flat, high));
  const pybind11::object first = numpy.attr("argmax")(outside);
  int fitted = 0;
  return checkOne(flat.attr("__getitem__")(first), words, fitted);
}

/// The elements of an array of objects, each checked once and converted as
/// it was checked: numpy's cast of the array afterwards would see what an
/// element's __index__ wrote into it meanwhile, and parse a string.
bool checkObjects(const pybind11::array& objects, const IntParamWords& words,
                  pybind11::object* converted)
{
  // Objects one by one, in row-major order whatever the strides.
  pybind11::list items = objects.attr("ravel")().attr("tolist")();
  pybind11::array_t<int32_t> taken(
      std::vector<pybind11::ssize_t>(objects.shape(), objects.shape() + objects.ndim()));
  int32_t* const out = taken.mutable_data();
  pybind11::ssize_t at = 0;
  for (pybind11::handle item : items) {
    int fitted = 0;
    if (!checkOne(item, words, fitted))
      return false;
    out[at++] = fitted;
  }
  if (converted != nullptr)
    *converted = std::move(taken);
  return true;
}

bool checkAll(pybind11::handle src, const IntParamWords& words, pybind11::object* converted)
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
  // No values: [] makes an array of reals, which holds no real all the same.
  bool numbers = any.size() == 0;
  if (!numbers) {
    if (kind == 'c')
      refuseComplex(words);
    if (kind == 'f')
      refuseRealArray(src, any, words);
    if (kind == 'O')
      return checkObjects(any, words, converted);
    if (kind != 'b' && kind != 'i' && kind != 'u')
      return false;
    numbers = checkIntegerArray(any, words);
  }
  // What is converted is what was checked, not numpy's second look at src.
  if (numbers && converted != nullptr)
    *converted = std::move(any);
  return numbers;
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

bool checkInt32Values(pybind11::handle src, const IntParamWords& words,
                      pybind11::object* converted)
{
  return checkAll(src, words, converted);
}

std::vector<int> int32ListOf(pybind11::handle src, const IntParamWords& words,
                             const std::string& expected)
{
  std::vector<int> values;
  if (!pybind11::detail::loadInt32List(values, src, true, words))
    throw pybind11::type_error(words.parameter + ": expected " + expected + ", not '" +
                               typeNameOf(src) + "'");
  return values;
}

} // namespace vantelis
