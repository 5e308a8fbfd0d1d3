#ifndef VANTELIS_PYTHON_NUMERICARGS_H
#define VANTELIS_PYTHON_NUMERICARGS_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/LibraryTypeCasters.h"
#include "python/NumpyUtils.h"

// Arguments of overloaded functions that take integers in one form and reals
// in another. The framework's own conversions would let an integer form
// accept any number by truncating it (or wrapping it to 32 bits); these
// accept only values the integer form holds exactly, so that any other value
// reaches the overload made for reals.

namespace vantelis {

/// An integer scalar.
struct IntegralScalar
{
  long value = 0;
};

/// A real scalar; never a complex one, whose imaginary part would be lost.
struct RealScalar
{
  double value = 0;
};

/// A complex (or real) scalar.
struct ComplexScalar
{
  std::complex<double> value;
};

/// A row-major int32 array holding the values of an array-like whose values
/// are all integral.
struct IntegralArray
{
  IntArray array;
};

/// A row-major float64 array of an array-like of real values. Complex values
/// and strings only fail to match, so that the complex form registered after
/// the real one takes the first and refuses the second.
struct RealArray
{
  DoubleArray array;
};

/// The real values of a sequence, or of an array-like of any dimension in
/// row-major order.
struct RealValues
{
  std::vector<double> values;
};

/// The complex values of a sequence, or of an array-like of any dimension in
/// row-major order; a refusal of strings names the parameter by
/// Rule::words().
template <class Rule>
struct ComplexValues
{
  std::vector<std::complex<double>> values;
};

} // namespace vantelis

namespace pybind11 {
namespace detail {

/// Whether numpy holds the elements as reals (booleans, integers or floats).
inline bool isRealArray(const array& any)
{
  char kind = any.dtype().kind();
  return kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f';
}

/// Whether every element is an integer that an int32 holds, so that the
/// integer form loses nothing: neither a fraction nor the high bits of a
/// wider integer.
inline bool allInt32(const array& any)
{
  const char kind = any.dtype().kind();
  const ssize_t itemSize = any.dtype().itemsize();
  if (kind == 'b' || (kind == 'i' && itemSize <= 4) || (kind == 'u' && itemSize <= 2))
    return true;
  auto reals = vantelis::DoubleArray::ensure(any);
  if (!reals)
    return false;
  const double* data = reals.data();
  for (ssize_t i = 0; i < reals.size(); ++i)
    if (!std::isfinite(data[i]) || std::floor(data[i]) != data[i] ||
        data[i] < std::numeric_limits<int32_t>::min() ||
        data[i] > std::numeric_limits<int32_t>::max())
      return false;
  return true;
}

/// Whether a value is complex: a Python complex, or a numpy scalar or array
/// of a complex type. numpy lets every real conversion take such a value,
/// dropping its imaginary part with no more than a warning, so the real
/// forms refuse it and it reaches the complex ones.
inline bool isComplexValued(handle src)
{
  if (PyFloat_Check(src.ptr()) || PyLong_Check(src.ptr()))
    return false;
  if (PyComplex_Check(src.ptr()))
    return true;
  if (isinstance<array>(src))
    return reinterpret_borrow<array>(src).dtype().kind() == 'c';
  if (!hasattr(src, "dtype"))
    return false;
  object kind = getattr(src.attr("dtype"), "kind", none());
  return isinstance<str>(kind) && kind.cast<std::string>() == "c";
}

/// Whether a value is a numpy array of one or more dimensions. A complex
/// array is a list of values even when it holds one, whatever the precision
/// of its elements: numpy would let the complex scalar form take a
/// one-element complex64 array, which the exact pass gives to the list form
/// when it is complex128.
inline bool isArrayOfValues(handle src)
{
  return isinstance<array>(src) && reinterpret_borrow<array>(src).ndim() > 0;
}

/// Whether a sequence conversion may look at the object: a numpy array of
/// other than one dimension has no elements to iterate over (zero
/// dimensions) or rows instead of numbers.
inline bool isSequenceOfScalars(handle src)
{
  return !isinstance<array>(src) || reinterpret_borrow<array>(src).ndim() == 1;
}

template <>
struct type_caster<vantelis::IntegralScalar>
{
  PYBIND11_TYPE_CASTER(vantelis::IntegralScalar, const_name("int"));

  bool load(handle src, bool convert)
  {
    make_caster<long> integer;
    // A zero-dimensional array is an array with one element, not a scalar.
    if ((!convert && isinstance<array>(src)) || isComplexValued(src))
      return false;
    if (convert && !PyLong_Check(src.ptr())) {
      object real = reinterpret_steal<object>(PyNumber_Float(src.ptr()));
      if (!real) {
        PyErr_Clear();
        return false;
      }
      double v = PyFloat_AsDouble(real.ptr());
      if (!std::isfinite(v) || std::floor(v) != v)
        return false;
    }
    if (!integer.load(src, convert))
      return false;
    value.value = cast_op<long>(integer);
    return true;
  }

  static handle cast(const vantelis::IntegralScalar& src, return_value_policy, handle)
  {
    return PyLong_FromLong(src.value);
  }
};

template <>
struct type_caster<vantelis::RealScalar>
{
  PYBIND11_TYPE_CASTER(vantelis::RealScalar, const_name("float"));

  bool load(handle src, bool convert)
  {
    make_caster<double> real;
    if (isComplexValued(src) || !real.load(src, convert))
      return false;
    value.value = cast_op<double>(real);
    return true;
  }

  static handle cast(const vantelis::RealScalar& src, return_value_policy, handle)
  {
    return PyFloat_FromDouble(src.value);
  }
};

template <>
struct type_caster<vantelis::ComplexScalar>
{
  PYBIND11_TYPE_CASTER(vantelis::ComplexScalar, const_name("complex"));

  bool load(handle src, bool convert)
  {
    make_caster<std::complex<double>> number;
    if (isArrayOfValues(src) || !number.load(src, convert))
      return false;
    value.value = cast_op<std::complex<double>>(number);
    return true;
  }

  static handle cast(const vantelis::ComplexScalar& src, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::complex<double>>::cast(src.value, policy, parent);
  }
};

template <>
struct type_caster<vantelis::IntegralArray>
{
  PYBIND11_TYPE_CASTER(vantelis::IntegralArray,
                       const_name("numpy.ndarray[numpy.int32]"));

  bool load(handle src, bool convert)
  {
    if (!convert) {
      if (!vantelis::IntArray::check_(src))
        return false;
      value.array = vantelis::IntArray::ensure(src);
      return static_cast<bool>(value.array);
    }
    array any = array::ensure(src);
    if (!any || !isRealArray(any) || !allInt32(any))
      return false;
    value.array = vantelis::IntArray::ensure(any);
    return static_cast<bool>(value.array);
  }

  static handle cast(const vantelis::IntegralArray& src, return_value_policy, handle)
  {
    return src.array.inc_ref();
  }
};

template <>
struct type_caster<vantelis::RealArray>
{
  PYBIND11_TYPE_CASTER(vantelis::RealArray, const_name("numpy.ndarray[numpy.float64]"));

  bool load(handle src, bool convert)
  {
    return loadRealArray(value.array, src, convert, {}, false);
  }

  static handle cast(const vantelis::RealArray& src, return_value_policy, handle)
  {
    return src.array.inc_ref();
  }
};

template <>
struct type_caster<vantelis::RealValues>
{
  PYBIND11_TYPE_CASTER(vantelis::RealValues, const_name("List[float]"));

  bool load(handle src, bool convert)
  {
    if (isSequenceOfScalars(src) && vantelis::loadRealList(value.values, src, convert, {}, false))
      return true;
    if (!convert)
      return false;
    // Arrays of more than one dimension are not sequences of numbers; they
    // arrive flattened in row-major order.
    vantelis::DoubleArray reals;
    if (!loadRealArray(reals, src, convert, {}, false))
      return false;
    value.values = vantelis::numpyToDoubleVector(reals);
    return true;
  }

  static handle cast(const vantelis::RealValues& src, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::vector<double>>::cast(src.values, policy, parent);
  }
};

template <class Rule>
struct type_caster<vantelis::ComplexValues<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::ComplexValues<Rule>, const_name("List[complex]"));

  bool load(handle src, bool convert)
  {
    // Strings are no numbers, though numpy would parse them.
    if (convert && !vantelis::checkComplexValues(src, Rule::words()))
      return false;
    make_caster<std::vector<std::complex<double>>> sequence;
    if (isSequenceOfScalars(src) && sequence.load(src, convert)) {
      value.values = cast_op<std::vector<std::complex<double>>&&>(std::move(sequence));
      return true;
    }
    if (!convert)
      return false;
    vantelis::ComplexArray values;
    if (!loadComplexArray(values, src, convert, Rule::words()))
      return false;
    value.values = vantelis::numpyToComplexVector(values);
    return true;
  }

  static handle cast(const vantelis::ComplexValues<Rule>& src, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::vector<std::complex<double>>>::cast(src.values, policy,
                                                                 parent);
  }
};

} // namespace detail
} // namespace pybind11

#endif
