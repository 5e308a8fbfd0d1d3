#ifndef VANTELIS_PYTHON_INT32PARAMS_H
#define VANTELIS_PYTHON_INT32PARAMS_H

#include <string>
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

/// Shown as an int, taken as ParticipantId says.
template <>
struct type_caster<vantelis::ParticipantId>
{
  PYBIND11_TYPE_CASTER(vantelis::ParticipantId, make_caster<int>::name);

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
