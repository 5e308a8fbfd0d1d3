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
