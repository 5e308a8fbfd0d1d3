#ifndef VANTELIS_PYTHON_INT32PARAMS_H
#define VANTELIS_PYTHON_INT32PARAMS_H

#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace vantelis {

/// How a refusal names an integer list parameter and its values: a real is
/// "<parameter>: 'float' object cannot be interpreted as an integer" (Python's
/// own words, with the parameter the call got wrong), a wide integer
/// "<parameter>: <noun> 5000000000 does not fit a 32-bit <unit>: <unit>s are
/// -2147483648 to 2147483647", a complex one "<parameter>: <noun>s must be
/// real numbers, not complex ones".
struct IntParamWords
{
  std::string parameter = "values";
  std::string noun = "value";
  std::string unit = "int";
};

/// How one Python object fits an int32.
enum class Int32Fit
{
  Fits,
  /// An integer outside int32.
  Wide,
  /// No integer: a float of any kind, a Decimal, a Fraction, a string...
  NotInteger
};

/// The one int32 check of a single integer: a Python int or bool, a numpy
/// integer, or any other object with __index__. value holds it when it fits.
Int32Fit int32OfInteger(pybind11::handle src, int& value);

/// One participant id: an integer that fits an int32. A float of any kind
/// (even a whole one), a Decimal or a Fraction is no id, and neither is a
/// wider integer, which stored would lose its high bits and could equal
/// another id: both are refused as every value an int refuses, TypeError.
struct ParticipantId
{
  int id = 0;
};

/// The one check of every integer array or sequence a binding takes (a list,
/// a tuple, a numpy array of any dtype or strides, an array of objects):
/// false for what holds anything but numbers, which the caller's conversion
/// then refuses. A value outside int32 raises OverflowError and a complex one
/// TypeError. A real of any kind (a Python or numpy float, a float array, a
/// Decimal, a Fraction, even a whole or non-finite one) is no integer, as it
/// is none for a single integer parameter: TypeError naming the parameter.
/// Whatever passes converts to int32 without wrapping. When given, converted
/// receives the array to convert: numpy's view of src that was checked, or
/// for an array of objects the int32 values taken as each was checked.
bool checkInt32Values(pybind11::handle src, const IntParamWords& words = {},
                      pybind11::object* converted = nullptr);

/// An integer list a binding takes as a Python object (an item of a larger
/// argument, or a list it also writes to), through the check above; what is
/// no list of integers at all is TypeError naming the parameter and what it
/// expected.
std::vector<int> int32ListOf(pybind11::handle src, const IntParamWords& words,
                             const std::string& expected = "a list of integers");

/// An integer list parameter, shown as a list of ints, whose refusals name it
/// by Rule::words().
template <class Rule>
struct CheckedIntList
{
  std::vector<int> values;
};

} // namespace vantelis

namespace pybind11 {
namespace detail {

/// An integer parameter of the bindings (an int, a 64-bit or an unsigned
/// count) takes what Python's own integer parameters take: an int, a bool, a
/// numpy integer or another object with __index__, within the type's range.
/// The framework's conversion would also cut a numpy float32, a Decimal or a
/// Fraction to a whole number: multiply_scalar(np.float32(2.5)) multiplied by
/// 2 and rotate(np.float32(1.5)) rotated by 1. A real of any kind is refused
/// here, as a Python float already was, so that an overload taking a real
/// gets it whole and a parameter taking only integers raises TypeError.
template <class T>
struct IndexOnlyIntegerCaster
{
  PYBIND11_TYPE_CASTER(T, const_name("int"));

  bool load(handle src, bool)
  {
    if (!src || PyFloat_Check(src.ptr()) || !PyIndex_Check(src.ptr()))
      return false;
    const object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    if constexpr (std::is_signed<T>::value) {
      int overflow = 0;
      const long long wide = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
      if (wide == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (overflow != 0 || wide < std::numeric_limits<T>::min() ||
          wide > std::numeric_limits<T>::max())
        return false;
      value = static_cast<T>(wide);
    } else {
      const unsigned long long wide = PyLong_AsUnsignedLongLong(index.ptr());
      if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
      }
      if (wide > std::numeric_limits<T>::max())
        return false;
      value = static_cast<T>(wide);
    }
    return true;
  }

  static handle cast(T src, return_value_policy, handle)
  {
    if constexpr (std::is_signed<T>::value)
      return PyLong_FromLongLong(static_cast<long long>(src));
    else
      return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(src));
  }
};

template <>
class type_caster<int> : public IndexOnlyIntegerCaster<int>
{
};
template <>
class type_caster<long> : public IndexOnlyIntegerCaster<long>
{
};
template <>
class type_caster<long long> : public IndexOnlyIntegerCaster<long long>
{
};
template <>
class type_caster<unsigned> : public IndexOnlyIntegerCaster<unsigned>
{
};
template <>
class type_caster<unsigned long> : public IndexOnlyIntegerCaster<unsigned long>
{
};
template <>
class type_caster<unsigned long long> : public IndexOnlyIntegerCaster<unsigned long long>
{
};

/// Shown as an int, taken as ParticipantId says.
template <>
struct type_caster<vantelis::ParticipantId>
{
  PYBIND11_TYPE_CASTER(vantelis::ParticipantId, const_name("int"));

  bool load(handle src, bool)
  {
    return src && vantelis::int32OfInteger(src, value.id) == vantelis::Int32Fit::Fits;
  }
};

/// A sequence of ints, through the one check first, so that a wide value
/// raises OverflowError and a real TypeError instead of passing for no match.
/// The framework's int conversion then takes each element as a single
/// integer parameter does.
inline bool loadInt32List(std::vector<int>& value, handle src, bool convert,
                          const vantelis::IntParamWords& words)
{
  if (convert && isinstance<sequence>(src) && !isinstance<str>(src) &&
      !isinstance<bytes>(src) && !vantelis::checkInt32Values(src, words))
    return false;
  // A zero-dimensional array passes for a sequence but has no length: it is
  // one value, not a list of them.
  if (PyObject_Length(src.ptr()) < 0) {
    PyErr_Clear();
    return false;
  }
  list_caster<std::vector<int>, int> list;
  if (!list.load(src, convert))
    return false;
  value = std::move(static_cast<std::vector<int>&>(list));
  return true;
}

/// A list of ints cast from Python without a parameter's name: named
/// parameters take CheckedIntList instead.
template <>
struct type_caster<std::vector<int>> : list_caster<std::vector<int>, int>
{
  bool load(handle src, bool convert) { return loadInt32List(value, src, convert, {}); }
};

template <class Rule>
struct type_caster<vantelis::CheckedIntList<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::CheckedIntList<Rule>, const_name("List[int]"));

  bool load(handle src, bool convert)
  {
    return loadInt32List(value.values, src, convert, Rule::words());
  }

  static handle cast(const vantelis::CheckedIntList<Rule>& src, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::vector<int>>::cast(src.values, policy, parent);
  }
};

} // namespace detail
} // namespace pybind11

#endif
