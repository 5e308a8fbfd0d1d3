#ifndef VANTELIS_PYTHON_INT32PARAMS_H
#define VANTELIS_PYTHON_INT32PARAMS_H

#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace vantelis {

/// What an integer parameter does with a real value that has a fraction:
/// cut it toward zero (as numpy's cast to int32 does), or refuse every real.
enum class IntFractions
{
  Truncate,
  Refuse
};

/// How a refusal names the values of an integer parameter: "<noun> 5000000000
/// does not fit a 32-bit <unit>: <unit>s are -2147483648 to 2147483647".
struct IntParamWords
{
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
/// then refuses. A value outside int32 raises OverflowError, a complex one
/// TypeError, NaN or infinity ValueError; a real is cut toward zero or, by
/// IntFractions::Refuse, makes it false. Whatever passes converts to int32
/// without wrapping.
bool checkInt32Values(pybind11::handle src, IntFractions fractions,
                      const IntParamWords& words = {});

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

/// Every list of ints a binding takes (a parameter, or a value cast from
/// Python inside one) goes through the one check first, so a wide value
/// raises OverflowError instead of passing for no match. Reals stay refused
/// as the framework's int conversion refuses them.
template <>
struct type_caster<std::vector<int>> : list_caster<std::vector<int>, int>
{
  bool load(handle src, bool convert)
  {
    if (convert && isinstance<sequence>(src) && !isinstance<str>(src) &&
        !isinstance<bytes>(src) &&
        !vantelis::checkInt32Values(src, vantelis::IntFractions::Refuse))
      return false;
    return list_caster<std::vector<int>, int>::load(src, convert);
  }
};

} // namespace detail
} // namespace pybind11

#endif
