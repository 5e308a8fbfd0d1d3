#ifndef VANTELIS_PYTHON_REALPARAMS_H
#define VANTELIS_PYTHON_REALPARAMS_H

#include <complex>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// Every parameter of real values (a float64 array, a list of floats, a list
// of such lists) and every one of complex values looks at what it is given
// through the one check below before numpy or the framework converts it.
// Both would take anything they can cast: numpy drops an imaginary part with
// no more than a ComplexWarning (1 + 2j encrypted as 1, a NaN imaginary part
// vanished) and parses a string as the number it spells.

namespace vantelis {

/// How a refusal names a parameter of real or complex values:
/// "<parameter>: values must be real numbers, not complex ones".
struct RealParamWords
{
  std::string parameter = "values";
};

/// What an array-like holds, by its first value (in row-major order) that is
/// no real number.
enum class NumberKinds
{
  /// Booleans, integers, floats of any width, Decimals, Fractions: numbers
  /// numpy and float() take whole. An empty array-like holds no other.
  Real,
  /// A Python or numpy complex, or any array of a complex type, even with
  /// every imaginary part zero.
  Complex,
  /// A str or bytes value, or an array of strings.
  Text,
  /// Anything else: None, an object that is no number, values numpy cannot
  /// make into an array. No conversion of numbers matches it.
  Other
};

/// Looks at src as numpy would see it as an array, without converting any
/// value: an array by its type (its elements one by one when they are
/// objects), anything else through numpy's own discovery of the type.
NumberKinds numberKindsOf(pybind11::handle src);

/// One value taken as it stands now: a float, an int, a complex, a numpy
/// scalar, a number object, or an array of one such value (looked into, not
/// asked for its float). Its value fills value when it is Real, and with
/// complexTaken when it is Complex, which is then what complex() takes of any
/// object other than a float. float(), complex() and numpy's casts parse a
/// string, even one held by an array of one value; this never does. What a
/// look found earlier may have changed since (an element's dtype, __float__
/// or __index__ can rewrite another element), so whatever converts a value
/// takes it through here, and the kind it returns is what decides.
NumberKinds takeNumber(pybind11::handle src, bool complexTaken, std::complex<double>& value);

/// A float64 array of the shape of an array of objects, its elements taken
/// one by one through takeNumber in row-major order. A complex value or a
/// string found then is refused as checkRealValues refuses it; an empty
/// object when any element is no number.
pybind11::object realArrayOfObjects(pybind11::handle objects,
                                    const RealParamWords& words, bool refuse);

/// As realArrayOfObjects, as complex128: only strings are refused.
pybind11::object complexArrayOfObjects(pybind11::handle objects,
                                       const RealParamWords& words);

/// Whether a parameter of real values takes src: true for reals, false for
/// what no conversion of numbers takes (the framework then tries the next
/// overload, or lists the accepted ones). Complex values and strings raise
/// TypeError naming the parameter when refuse is set; a parameter whose
/// function has a complex form after it leaves refuse unset, so that the
/// complex form gets them. An array numpy made of src on the way (a list's)
/// is left in discovered when given, to be converted without a second
/// discovery.
bool checkRealValues(pybind11::handle src, const RealParamWords& words, bool refuse,
                     pybind11::object* discovered = nullptr);

/// As checkRealValues for a parameter of complex values: reals and complex
/// values pass, strings raise TypeError naming the parameter.
bool checkComplexValues(pybind11::handle src, const RealParamWords& words,
                        pybind11::object* discovered = nullptr);

/// The docstring doc of a function with a parameter of real values, ending
/// with what that parameter refuses, in the docstring's own indentation.
std::string realValuesDoc(const std::string& doc, const std::string& parameter);

/// A list of floats cast from a Python sequence after checkRealValues; a
/// one-dimensional numpy array of reals is converted by numpy in one pass.
bool loadRealList(std::vector<double>& value, pybind11::handle src, bool convert,
                  const RealParamWords& words, bool refuse);

/// A list of float parameter shown as such, whose refusals name it by
/// Rule::words().
template <class Rule>
struct CheckedRealList
{
  std::vector<double> values;
};

/// A list of lists of floats (a list of polynomials), each list checked as
/// CheckedRealList's.
template <class Rule>
struct CheckedRealLists
{
  std::vector<std::vector<double>> values;
};

} // namespace vantelis

namespace pybind11 {
namespace detail {

/// A float parameter takes what Python's float() takes of numbers (an int, a
/// bool, a numpy real, a Decimal, a Fraction, an array of one real), but no
/// complex value and no string: the framework's conversion would drop the
/// imaginary part of a numpy complex (multiply_scalar(np.complex128(1 + 2j))
/// multiplied by 1) and parse np.array("2.5"). Refused, they reach a complex
/// overload where the function has one.
template <>
struct type_caster<double>
{
  PYBIND11_TYPE_CASTER(double, const_name("float"));

  bool load(handle src, bool convert)
  {
    if (!src)
      return false;
    if (PyFloat_Check(src.ptr())) {
      value = PyFloat_AsDouble(src.ptr());
      return true;
    }
    std::complex<double> taken;
    if (!convert || vantelis::takeNumber(src, false, taken) != vantelis::NumberKinds::Real)
      return false;
    value = taken.real();
    return true;
  }

  static handle cast(double src, return_value_policy, handle) { return PyFloat_FromDouble(src); }
};

/// A complex parameter takes what complex() takes of numbers, but no string:
/// the framework's conversion asks complex() of an array of one object,
/// which parses the string it holds (multiply_scalar(np.array(["5"],
/// dtype=object)) multiplied by 5).
template <>
class type_caster<std::complex<double>>
{
public:
  PYBIND11_TYPE_CASTER(std::complex<double>, const_name("complex"));

  bool load(handle src, bool convert)
  {
    if (!src || (!convert && !PyComplex_Check(src.ptr())))
      return false;
    const vantelis::NumberKinds kinds = vantelis::takeNumber(src, true, value);
    return kinds == vantelis::NumberKinds::Real || kinds == vantelis::NumberKinds::Complex;
  }

  static handle cast(const std::complex<double>& src, return_value_policy, handle)
  {
    return PyComplex_FromDoubles(src.real(), src.imag());
  }
};

/// A list of floats without a parameter's name: named parameters take
/// CheckedRealList instead.
template <>
struct type_caster<std::vector<double>> : list_caster<std::vector<double>, double>
{
  bool load(handle src, bool convert)
  {
    return vantelis::loadRealList(value, src, convert, {}, true);
  }
};

template <class Rule>
struct type_caster<vantelis::CheckedRealList<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::CheckedRealList<Rule>, const_name("List[float]"));

  bool load(handle src, bool convert)
  {
    return vantelis::loadRealList(value.values, src, convert, Rule::words(), true);
  }

  static handle cast(const vantelis::CheckedRealList<Rule>& src, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::vector<double>>::cast(src.values, policy, parent);
  }
};

template <class Rule>
struct type_caster<vantelis::CheckedRealLists<Rule>>
{
  PYBIND11_TYPE_CASTER(vantelis::CheckedRealLists<Rule>, const_name("List[List[float]]"));

  bool load(handle src, bool convert)
  {
    if (!isinstance<sequence>(src) || isinstance<str>(src) || isinstance<bytes>(src))
      return false;
    auto lists = reinterpret_borrow<sequence>(src);
    std::vector<std::vector<double>> loaded;
    loaded.reserve(lists.size());
    for (auto item : lists) {
      std::vector<double> one;
      if (!vantelis::loadRealList(one, item, convert, Rule::words(), true))
        return false;
      loaded.push_back(std::move(one));
    }
    value.values = std::move(loaded);
    return true;
  }

  static handle cast(const vantelis::CheckedRealLists<Rule>& src, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::vector<std::vector<double>>>::cast(src.values, policy, parent);
  }
};

} // namespace detail
} // namespace pybind11

#endif
