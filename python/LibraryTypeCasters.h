#ifndef VANTELIS_PYTHON_LIBRARYTYPECASTERS_H
#define VANTELIS_PYTHON_LIBRARYTYPECASTERS_H

#include <memory>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "python/LibraryTypeNames.h"

// Python can hand a binding two things that are no library object at all:
// None (as an argument, or as self in an unbound call such as
// CTile.rescale(None) or map(CTile.rescale, tiles)), and an instance made by
// X.__new__(X) whose __init__ never ran (a debugger or a pickling helper does
// this). The framework passes the first on as a null pointer or an empty
// shared pointer, and the second as freshly allocated memory that no
// constructor ever touched. Every argument of a library type, self included,
// whether taken by reference, by pointer or by shared pointer, is loaded by
// the casters below, which refuse both with a TypeError.
//
// Every unit that converts library types must see these casters, so every
// header of this folder that brings in the framework includes this one.

namespace vantelis {

// Found by argument-dependent lookup for the library's own classes and enums
// only; never defined, only asked about in unevaluated context. A class of a
// namespace nested in this one would need its own declaration there; the
// Python test that probes every method of every class finds any class left
// unchecked.
template <class T>
std::true_type isLibraryTypeProbe(T*);

// Raises when src is a view of a part of a tile tensor or shape (a tile, a
// dimension) that its owner has replaced since the view was made.
void checkViewStillValid(pybind11::handle src);

} // namespace vantelis

namespace pybind11 {
namespace detail {

std::false_type isLibraryTypeProbe(...);

template <class T>
struct IsTemplateInstance : std::false_type
{
};

template <template <class...> class C, class... Args>
struct IsTemplateInstance<C<Args...>> : std::true_type
{
};

// Library classes are plain classes; a standard container or pair of them
// has casters of its own and is left to those.
template <class T>
constexpr bool isLibraryType =
    (std::is_class<T>::value || std::is_enum<T>::value) &&
    !IsTemplateInstance<T>::value &&
    decltype(isLibraryTypeProbe(static_cast<T*>(nullptr)))::value;

/// Raises TypeError when src is an instance of a bound type whose
/// constructor never ran.
inline void refuseUnconstructed(handle src, const type_info* typeInfo)
{
  if (typeInfo == nullptr || !PyObject_TypeCheck(src.ptr(), typeInfo->type))
    return;
  for (auto valueAndHolder : values_and_holders(reinterpret_cast<instance*>(src.ptr())))
    if (valueAndHolder.value_ptr() == nullptr)
      throw type_error("This " + str(type::handle_of(src).attr("__name__")).cast<std::string>() +
                       " object is not initialised: it was created without running "
                       "__init__");
}

/// Library objects by reference, by pointer (the self of a bound member
/// function) or by value.
template <class T>
class type_caster<T, enable_if_t<isLibraryType<T>>> : public type_caster_base<T>
{
public:
  static constexpr auto name = libraryTypeName<T>();

  bool load(handle src, bool convert)
  {
    if (src.is_none())
      return false;
    refuseUnconstructed(src, this->typeinfo);
    vantelis::checkViewStillValid(src);
    return type_caster_base<T>::load(src, convert);
  }
};

/// Tells the framework's own shared-pointer caster apart from the checked
/// one below, which it serves as base for.
struct UncheckedHolder
{
};

/// Library objects by shared pointer.
template <class T>
struct copyable_holder_caster<T, std::shared_ptr<T>, enable_if_t<isLibraryType<T>>>
    : public copyable_holder_caster<T, std::shared_ptr<T>, UncheckedHolder>
{
  using Unchecked = copyable_holder_caster<T, std::shared_ptr<T>, UncheckedHolder>;
  using Unchecked::Unchecked;

  static constexpr auto name = libraryTypeName<T>();

  bool load(handle src, bool convert)
  {
    if (src.is_none())
      return false;
    refuseUnconstructed(src, this->typeinfo);
    vantelis::checkViewStillValid(src);
    return Unchecked::load(src, convert);
  }

protected:
  friend class type_caster_generic;

  // The framework's version would load into casters of the unchecked kind.
  bool try_implicit_casts(handle src, bool convert)
  {
    for (auto& cast : this->typeinfo->implicit_casts) {
      copyable_holder_caster sub(*cast.first);
      if (sub.load(src, convert)) {
        this->value = cast.second(sub.value);
        this->holder = std::shared_ptr<T>(sub.holder, static_cast<T*>(this->value));
        return true;
      }
    }
    return false;
  }
};

} // namespace detail
} // namespace pybind11

// Lists of ints pass the one check of integer parameters, lists of floats
// the one check of real ones.
#include "python/Int32Params.h"
#include "python/RealParams.h"

#endif
