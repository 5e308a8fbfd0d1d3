#include "python/RealParams.h"

#include <complex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <pybind11/numpy.h>

namespace py = pybind11;

namespace vantelis {

namespace {

NumberKinds kindOfType(char kind)
{
  switch (kind) {
  case 'b':
  case 'i':
  case 'u':
  case 'f':
    return NumberKinds::Real;
  case 'c':
    return NumberKinds::Complex;
  case 'U':
  case 'S':
    return NumberKinds::Text;
  default:
    return NumberKinds::Other;
  }
}

/// The arrays of objects a look has opened: such an array can hold itself,
/// or arrays that hold it, and nest without end, so an array met again while
/// it is open, or nested beyond the bound, is taken for what no number
/// conversion takes, before the stack runs out. An array held in several
/// places is looked into once: nested arrays sharing their items would
/// otherwise be looked into as often as the paths to them.
class OpenedArrays
{
public:
  /// Deeper than numpy's dimensions go, though each level is an array of its
  /// own: a value given this way is never nested so far.
  static constexpr size_t MAX_NESTING = 64;

  /// Whether the array may be looked into; if so it counts as open until
  /// close. An array already looked into gives its kind in known.
  bool open(const py::array& any, std::optional<NumberKinds>& known)
  {
    const auto found = looked.find(any.ptr());
    if (found != looked.end()) {
      known = found->second.kinds.value_or(NumberKinds::Other);
      return false;
    }
    if (depth == MAX_NESTING) {
      known = NumberKinds::Other;
      return false;
    }
    looked.emplace(any.ptr(), Looked{py::reinterpret_borrow<py::object>(any), std::nullopt});
    ++depth;
    return true;
  }

  void close(const py::array& any, NumberKinds kinds)
  {
    looked.at(any.ptr()).kinds = kinds;
    --depth;
  }

private:
  struct Looked
  {
    // The caller's value need not keep it: an item's dtype property may take
    // it out of its array while the look lasts, and a new array at the same
    // address would be taken for one already looked into.
    py::object array;
    // An array still open has no kind yet.
    std::optional<NumberKinds> kinds;
  };

  std::unordered_map<const PyObject*, Looked> looked;
  size_t depth = 0;
};

NumberKinds kindOfArray(const py::array& any, OpenedArrays& opened);

/// One value as the caller gave it: an element of an array of objects, or
/// a single value given for an array.
NumberKinds kindOfItem(py::handle item, OpenedArrays& opened)
{
  // float64 and complex128 scalars derive from float and complex.
  if (PyFloat_Check(item.ptr()) || PyLong_Check(item.ptr()))
    return NumberKinds::Real;
  if (PyComplex_Check(item.ptr()))
    return NumberKinds::Complex;
  if (PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) ||
      PyByteArray_Check(item.ptr()))
    return NumberKinds::Text;
  if (py::isinstance<py::array>(item))
    return kindOfArray(py::reinterpret_borrow<py::array>(item), opened);
  // Other numpy scalars (complex64, float32, bool...) by their type.
  if (py::hasattr(item, "dtype")) {
    py::object type = item.attr("dtype");
    if (py::isinstance<py::dtype>(type))
      return kindOfType(py::reinterpret_borrow<py::dtype>(type).kind());
  }
  // Decimal, Fraction and other numbers that float() takes.
  if (PyNumber_Check(item.ptr()))
    return NumberKinds::Real;
  return NumberKinds::Other;
}

NumberKinds kindOfArray(const py::array& any, OpenedArrays& opened)
{
  const char kind = any.dtype().kind();
  if (kind != 'O')
    return kindOfType(kind);
  std::optional<NumberKinds> known;
  if (!opened.open(any, known))
    return *known;
  // Objects one by one, in row-major order whatever the strides.
  NumberKinds found = NumberKinds::Real;
  for (auto item : py::iter(any.attr("flat"))) {
    found = kindOfItem(item, opened);
    if (found != NumberKinds::Real)
      break;
  }
  opened.close(any, found);
  return found;
}

/// As numberKindsOf; an array numpy made on the way is left in discovered,
/// so that converting it does not discover the types a second time.
NumberKinds kindsOf(py::handle src, py::object* discovered)
{
  if (!src || src.is_none())
    return NumberKinds::Other;
  OpenedArrays opened;
  if (py::isinstance<py::array>(src))
    return kindOfArray(py::reinterpret_borrow<py::array>(src), opened);
  // numpy would take a bytearray for its bytes' codes.
  if (PyUnicode_Check(src.ptr()) || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr()))
    return NumberKinds::Text;
  // A list or tuple of Python floats and ints, the common case, is looked
  // at without making an array of it.
  if (PyList_Check(src.ptr()) || PyTuple_Check(src.ptr())) {
    bool plain = true;
    for (auto item : py::reinterpret_borrow<py::sequence>(src))
      if (!PyFloat_Check(item.ptr()) && !PyLong_Check(item.ptr())) {
        plain = false;
        break;
      }
    if (plain)
      return NumberKinds::Real;
  }
  // numpy's own view of a list, a tuple, a scalar, or an object offering an
  // array or a buffer; it fails for ragged lists.
  py::array any = py::array::ensure(src);
  if (!any)
    return NumberKinds::Other;
  // A lone object (None, a Decimal, a library object) stays what it was.
  if (any.ndim() == 0 && any.dtype().kind() == 'O')
    return kindOfItem(src, opened);
  if (discovered != nullptr)
    *discovered = any;
  return kindOfArray(any, opened);
}

/// As takeNumber, depth arrays of one value deep.
NumberKinds takeNumberAt(py::handle item, bool complexTaken, std::complex<double>& value,
                         size_t depth)
{
  PyObject* const object = item.ptr();
  if (PyFloat_Check(object)) {
    value = PyFloat_AS_DOUBLE(object);
    return NumberKinds::Real;
  }
  if (PyComplex_Check(object)) {
    value = {PyComplex_RealAsDouble(object), PyComplex_ImagAsDouble(object)};
    return NumberKinds::Complex;
  }
  if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object))
    return NumberKinds::Text;
  if (py::isinstance<py::array>(item)) {
    const auto any = py::reinterpret_borrow<py::array>(item);
    // As float() of an array: its one value, whatever its dimensions.
    if (any.size() != 1)
      return NumberKinds::Other;
    const char kind = any.dtype().kind();
    const NumberKinds kinds = kind == 'O' ? NumberKinds::Real : kindOfType(kind);
    if (kinds == NumberKinds::Text || kinds == NumberKinds::Other)
      return kinds;
    // A single value may hold itself.
    if (depth == OpenedArrays::MAX_NESTING)
      return NumberKinds::Other;
    // item() gives the object itself, or a Python number of a numeric type.
    return takeNumberAt(any.attr("item")(), complexTaken, value, depth + 1);
  }
  // complex() of anything else takes __complex__, __float__ or __index__,
  // and never text.
  if (complexTaken) {
    const Py_complex taken = PyComplex_AsCComplex(object);
    if (taken.real == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return NumberKinds::Other;
    }
    value = {taken.real, taken.imag};
    return NumberKinds::Complex;
  }
  // Other numpy scalars (complex64, float32, bool...) by their type, as the
  // float() below would drop an imaginary part; as hasattr, a dtype that
  // raises is none.
  std::optional<NumberKinds> typed;
  const auto type = py::reinterpret_steal<py::object>(PyObject_GetAttrString(object, "dtype"));
  if (!type)
    PyErr_Clear();
  else if (py::isinstance<py::dtype>(type))
    typed = kindOfType(py::reinterpret_borrow<py::dtype>(type).kind());
  if (typed && typed != NumberKinds::Real)
    return *typed;
  // Decimal, Fraction and other numbers that float() takes.
  if (!typed && !PyNumber_Check(object))
    return NumberKinds::Other;
  const double real = PyFloat_AsDouble(object);
  if (real == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return NumberKinds::Other;
  }
  value = real;
  return NumberKinds::Real;
}

bool accept(NumberKinds kinds, const RealParamWords& words, bool complexTaken, bool refuse)
{
  switch (kinds) {
  case NumberKinds::Real:
    return true;
  case NumberKinds::Complex:
    if (complexTaken)
      return true;
    if (refuse)
      throw py::type_error(words.parameter + ": values must be real numbers, not complex ones");
    return false;
  case NumberKinds::Text:
    if (refuse)
      throw py::type_error(words.parameter + ": values must be " +
                           (complexTaken ? "numbers" : "real numbers") + ", not strings");
    return false;
  case NumberKinds::Other:
    break;
  }
  return false;
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// The elements of an array of objects taken one by one, in row-major order
/// whatever the strides, each as it stands when it is taken: numpy's cast
/// would parse a string that another element's __float__ wrote in after
/// the look.
template <class Value>
py::object arrayOfObjects(py::handle objects, const RealParamWords& words, bool refuse)
{
  const auto any = py::reinterpret_borrow<py::array>(objects);
  constexpr bool complexTaken = !std::is_same<Value, double>::value;
  py::array_t<Value> taken(std::vector<py::ssize_t>(any.shape(), any.shape() + any.ndim()));
  Value* const out = taken.mutable_data();
  const py::ssize_t size = taken.size();
  py::ssize_t at = 0;
  for (auto item : py::iter(any.attr("flat"))) {
    std::complex<double> value;
    if (at == size || !accept(takeNumber(item, complexTaken, value), words, complexTaken, refuse))
      return py::object();
    if constexpr (complexTaken)
      out[at++] = value;
    else
      out[at++] = value.real();
  }
  return at == size ? py::object(std::move(taken)) : py::object();
}

} // namespace

NumberKinds takeNumber(py::handle src, bool complexTaken, std::complex<double>& value)
{
  return takeNumberAt(src, complexTaken, value, 0);
}

py::object realArrayOfObjects(py::handle objects, const RealParamWords& words, bool refuse)
{
  return arrayOfObjects<double>(objects, words, refuse);
}

py::object complexArrayOfObjects(py::handle objects, const RealParamWords& words)
{
  return arrayOfObjects<std::complex<double>>(objects, words, true);
}

NumberKinds numberKindsOf(py::handle src)
{
  return kindsOf(src, nullptr);
}

bool checkRealValues(py::handle src, const RealParamWords& words, bool refuse,
                     py::object* discovered)
{
  return accept(kindsOf(src, discovered), words, false, refuse);
}

bool checkComplexValues(py::handle src, const RealParamWords& words, py::object* discovered)
{
  return accept(kindsOf(src, discovered), words, true, true);
}

std::string realValuesDoc(const std::string& doc, const std::string& parameter)
{
  const size_t line = doc.find_first_not_of('\n');
  const size_t text = line == std::string::npos ? line : doc.find_first_not_of(' ', line);
  const std::string indent =
      text == std::string::npos ? std::string(4, ' ') : doc.substr(line, text - line);
  const size_t end = doc.find_last_not_of(" \n");
  const std::string body = end == std::string::npos ? "\n" : doc.substr(0, end + 1) + "\n\n";
  return body + indent + parameter +
         " takes real numbers only: a complex value (even one whose imaginary\n" + indent +
         "part is zero) or a string is refused with TypeError naming " + parameter +
         ", before\n" + indent +
         "any work; an array of objects that holds itself, or nests too deep, is a\n" +
         indent + "TypeError as well.\n" + indent;
}

bool loadRealList(std::vector<double>& value, py::handle src, bool convert,
                  const RealParamWords& words, bool refuse)
{
  if (!src)
    return false;
  // What numpy cannot make into an array (a list holding arrays of one
  // value, say) is left to the element conversion, which takes reals only.
  if (convert) {
    const NumberKinds kinds = numberKindsOf(src);
    if (kinds != NumberKinds::Other && !accept(kinds, words, false, refuse))
      return false;
  }
  if (py::isinstance<py::array>(src)) {
    const auto any = py::reinterpret_borrow<py::array>(src);
    // One value is no list of them.
    if (any.ndim() == 0)
      return false;
    // numpy converts the whole array at once, as float() would each value;
    // without conversions only float64 values match, as float elements.
    const char kind = any.dtype().kind();
    const bool whole = convert ? kindOfType(kind) == NumberKinds::Real
                               : kind == 'f' && any.dtype().itemsize() == 8;
    if (any.ndim() == 1 && whole) {
      const DoubleArray reals = DoubleArray::ensure(any);
      if (!reals)
        return false;
      value.assign(reals.data(), reals.data() + reals.size());
      return true;
    }
  }
  if (!py::isinstance<py::sequence>(src) || py::isinstance<py::str>(src) ||
      py::isinstance<py::bytes>(src))
    return false;
  const Py_ssize_t length = PyObject_Length(src.ptr());
  if (length < 0) {
    PyErr_Clear();
    return false;
  }
  std::vector<double> loaded;
  loaded.reserve(static_cast<size_t>(length));
  // Each value is judged as it stands when it is taken: one element's
  // __float__ or dtype may have put a string where the look had been.
  for (auto item : py::reinterpret_borrow<py::sequence>(src)) {
    std::complex<double> taken;
    if (!convert) {
      if (!PyFloat_Check(item.ptr()))
        return false;
      taken = PyFloat_AS_DOUBLE(item.ptr());
    } else if (!accept(takeNumber(item, false, taken), words, false, refuse)) {
      return false;
    }
    loaded.push_back(taken.real());
  }
  value = std::move(loaded);
  return true;
}

} // namespace vantelis
