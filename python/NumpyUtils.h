#ifndef VANTELIS_PYTHON_NUMPYUTILS_H
#define VANTELIS_PYTHON_NUMPYUTILS_H

#include <complex>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>

#include "python/LibraryTypeCasters.h"

namespace vantelis {

class DoubleTensor;

/// Row-major int32 arrays as the bindings declare them: the argument
/// conversion has already made any array-like into one.
using IntArray =
    pybind11::array_t<int32_t, pybind11::array::c_style | pybind11::array::forcecast>;
using DoubleArray =
    pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;
using ComplexArray = pybind11::array_t<std::complex<double>,
                                       pybind11::array::c_style | pybind11::array::forcecast>;

/// An int32 array parameter (an array-like of any dimensions, its values in
/// row-major order) whose refusals name it by Rule::words().
template <class Rule>
struct CheckedIntArray
{
  std::vector<int> values;
};

/// A float64 array parameter whose refusals name it by Rule::words().
template <class Rule>
struct CheckedRealArray
{
  DoubleArray array;
};

/// A complex128 array parameter whose refusals name it by Rule::words().
template <class Rule>
struct CheckedComplexArray
{
  ComplexArray array;
};

/// The elements of the array in row-major order, whatever its dimensions:
/// a zero-dimensional array gives one element, an empty one none.
std::vector<int> numpyToIntVector(const IntArray& array);
std::vector<double> numpyToDoubleVector(const DoubleArray& array);
std::vector<std::complex<double>> numpyToComplexVector(const ComplexArray& array);

/// New one-dimensional arrays owning a copy of the values.
IntArray intVectorToNumpy(const std::vector<int>& values);
DoubleArray doubleVectorToNumpy(const std::vector<double>& values);
ComplexArray complexVectorToNumpy(const std::vector<std::complex<double>>& values);

/// A tensor of the array's shape whose element at every index equals the
/// array's element there. Extents beyond the library's int sizes raise
/// ValueError.
DoubleTensor numpyToDoubleTensor(const DoubleArray& array);

/// A new C-contiguous array of the tensor's shape, owning its own copy.
DoubleArray doubleTensorToNumpy(const DoubleTensor& tensor);

} // namespace vantelis

namespace pybind11 {
namespace detail {

/// numpy makes None into a zero-dimensional array holding NaN, which would
/// reach the library as a value; an array parameter refuses None instead,
/// so that the call fails with the framework's TypeError that lists the
/// accepted arguments.
template <class Array>
struct ArrayRefusingNone : pyobject_caster<Array>
{
  bool load(handle src, bool convert)
  {
    return !src.is_none() && pyobject_caster<Array>::load(src, convert);
  }
};

/// An int32 array takes only integers an int32 holds: numpy's cast would cut
/// a real toward zero, wrap a wider integer and drop an imaginary part with
/// no more than a warning. The one check comes first, in the words given.
inline bool loadInt32Array(ArrayRefusingNone<vantelis::IntArray>& array, handle src,
                           bool convert, const vantelis::IntParamWords& words)
{
  object checked;
  if (convert && !src.is_none() && !vantelis::checkInt32Values(src, words, &checked))
    return false;
  return array.load(checked ? handle(checked) : src, convert);
}

/// An int32 array without a parameter's name: named parameters take
/// CheckedIntArray instead.
template <>
struct type_caster<vantelis::IntArray> : ArrayRefusingNone<vantelis::IntArray>
{
  bool load(handle src, bool convert) { return loadInt32Array(*this, src, convert, {}); }
};

/// Shown as the int32 array it converts through.
template <class Rule>
struct type_caster<vantelis::CheckedIntArray<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::CheckedIntArray<Rule>, make_caster<vantelis::IntArray>::name);

  bool load(handle src, bool convert)
  {
    ArrayRefusingNone<vantelis::IntArray> array;
    if (!loadInt32Array(array, src, convert, Rule::words()))
      return false;
    value.values = vantelis::numpyToIntVector(static_cast<vantelis::IntArray&>(array));
    return true;
  }
};

/// Whether numpy's cast would ask each element for its float or complex:
/// such an array is converted element by element instead, each as it stands
/// when it is taken (realArrayOfObjects).
inline bool isArrayOfObjects(handle src)
{
  return isinstance<array>(src) && reinterpret_borrow<array>(src).dtype().kind() == 'O';
}

/// A float64 array of real values only, through the one check of real
/// parameters: numpy's cast would drop an imaginary part and parse a string.
/// An array that already is C-contiguous float64 is taken as it is, without
/// a copy or a look at its values. Without refuse, complex values and strings
/// only fail to match, for a complex form registered after this one.
inline bool loadRealArray(vantelis::DoubleArray& value, handle src, bool convert,
                          const vantelis::RealParamWords& words, bool refuse)
{
  if (!src || src.is_none())
    return false;
  // Holds the array numpy made of a list while it is converted.
  object discovered;
  if (!vantelis::DoubleArray::check_(src)) {
    if (!convert || !vantelis::checkRealValues(src, words, refuse, &discovered))
      return false;
    if (discovered)
      src = discovered;
  }
  if (isArrayOfObjects(src)) {
    const object taken = vantelis::realArrayOfObjects(src, words, refuse);
    if (!taken)
      return false;
    value = reinterpret_borrow<vantelis::DoubleArray>(taken);
    return true;
  }
  value = vantelis::DoubleArray::ensure(src);
  return static_cast<bool>(value);
}

/// A complex128 array: reals and complex values, no strings.
inline bool loadComplexArray(vantelis::ComplexArray& value, handle src, bool convert,
                             const vantelis::RealParamWords& words)
{
  if (!src || src.is_none())
    return false;
  // Holds the array numpy made of a list while it is converted.
  object discovered;
  if (!vantelis::ComplexArray::check_(src)) {
    if (!convert || !vantelis::checkComplexValues(src, words, &discovered))
      return false;
    if (discovered)
      src = discovered;
  }
  if (isArrayOfObjects(src)) {
    const object taken = vantelis::complexArrayOfObjects(src, words);
    if (!taken)
      return false;
    value = reinterpret_borrow<vantelis::ComplexArray>(taken);
    return true;
  }
  value = vantelis::ComplexArray::ensure(src);
  return static_cast<bool>(value);
}

/// A float64 array without a parameter's name: named parameters take
/// CheckedRealArray instead.
template <>
struct type_caster<vantelis::DoubleArray> : pyobject_caster<vantelis::DoubleArray>
{
  bool load(handle src, bool convert) { return loadRealArray(value, src, convert, {}, true); }
};

template <>
struct type_caster<vantelis::ComplexArray> : pyobject_caster<vantelis::ComplexArray>
{
  bool load(handle src, bool convert) { return loadComplexArray(value, src, convert, {}); }
};

/// Shown as the float64 array it converts to.
template <class Rule>
struct type_caster<vantelis::CheckedRealArray<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::CheckedRealArray<Rule>,
                       make_caster<vantelis::DoubleArray>::name);

  bool load(handle src, bool convert)
  {
    return loadRealArray(value.array, src, convert, Rule::words(), true);
  }
};

template <class Rule>
struct type_caster<vantelis::CheckedComplexArray<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::CheckedComplexArray<Rule>,
                       make_caster<vantelis::ComplexArray>::name);

  bool load(handle src, bool convert)
  {
    return loadComplexArray(value.array, src, convert, Rule::words());
  }
};

} // namespace detail
} // namespace pybind11

#endif
