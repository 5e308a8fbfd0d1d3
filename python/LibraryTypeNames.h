#ifndef VANTELIS_PYTHON_LIBRARYTYPENAMES_H
#define VANTELIS_PYTHON_LIBRARYTYPENAMES_H

#include <cstddef>
#include <string_view>
#include <utility>

#include <pybind11/pybind11.h>

// The framework writes a function's signature text when the function is
// defined, and names an argument or result type by its Python class only if
// that class is already registered then; otherwise it writes the C++ type
// name. The module registers its classes in a fixed order in which many
// methods take or return classes registered later (Saveable's storage
// methods take a Storage, Protocol's rounds take ProtocolMessageVector
// lists), so the casters of library types name their type themselves: by the
// Python class name, fixed at compile time.

namespace vantelis {

class CTileList;
class ProtocolMessageList;

} // namespace vantelis

namespace pybind11 {
namespace detail {

/// The unqualified C++ name of T, read from the compiler's text for this
/// function ("... [with T = vantelis::Storage; ...]" or "... [T =
/// vantelis::Storage]").
template <class T>
constexpr std::string_view unqualifiedTypeName()
{
  constexpr std::string_view text = __PRETTY_FUNCTION__;
  constexpr std::string_view marker = "T = ";
  constexpr std::size_t start = text.find(marker) + marker.size();
  constexpr std::size_t end = text.find_first_of(";]", start);
  constexpr std::string_view qualified = text.substr(start, end - start);
  constexpr std::size_t lastColon = qualified.rfind(':');
  return lastColon == std::string_view::npos ? qualified
                                             : qualified.substr(lastColon + 1);
}

/// The Python class name of a library type: its C++ name, except for the
/// classes bound under another name.
template <class T>
struct LibraryPythonName
{
  static constexpr std::string_view value = unqualifiedTypeName<T>();
};

template <>
struct LibraryPythonName<vantelis::CTileList>
{
  static constexpr std::string_view value = "CTileVector";
};

template <>
struct LibraryPythonName<vantelis::ProtocolMessageList>
{
  static constexpr std::string_view value = "ProtocolMessageVector";
};

template <class T, std::size_t... I>
constexpr descr<sizeof...(I)> libraryTypeDescr(std::index_sequence<I...>)
{
  return descr<sizeof...(I)>(LibraryPythonName<T>::value[I]...);
}

/// The signature text of a library type, for a caster's name.
template <class T>
constexpr auto libraryTypeName()
{
  return libraryTypeDescr<T>(
      std::make_index_sequence<LibraryPythonName<T>::value.size()>());
}

} // namespace detail
} // namespace pybind11

#endif
