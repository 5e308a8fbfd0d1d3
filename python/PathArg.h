#ifndef VANTELIS_PYTHON_PATHARG_H
#define VANTELIS_PYTHON_PATHARG_H

#include <string>

#include <pybind11/pybind11.h>

namespace vantelis {

/// A path argument: a file or folder name as the system sees it.
struct PathArg
{
  std::string value;

  operator const std::string&() const { return value; }
};

} // namespace vantelis

namespace pybind11 {
namespace detail {

/// Every binding that takes a path takes it as Python's own file functions
/// do: a str in the file-system encoding, whose surrogate escapes stand for
/// the bytes of a name that is no valid text (as os.listdir of a str folder
/// gives them), bytes as they are, and any os.PathLike (a pathlib.Path,
/// pytest's tmp_path / "x") by what its __fspath__ gives. Where a plain
/// string argument would refuse such a str or a Path with "incompatible
/// function arguments", this opens the file it names; a str no encoding can
/// carry raises the codec's UnicodeEncodeError, as open() does.
template <>
struct type_caster<vantelis::PathArg>
{
  PYBIND11_TYPE_CASTER(vantelis::PathArg, const_name("str"));

  bool load(handle src, bool convert)
  {
    if (!src)
      return false;
    object path = reinterpret_borrow<object>(src);
    if (!PyUnicode_Check(src.ptr()) && !PyBytes_Check(src.ptr()) &&
        hasattr(src, "__fspath__")) {
      path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
      if (!path)
        throw error_already_set();
    }
    if (PyUnicode_Check(path.ptr())) {
      const auto encoded =
          reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
      if (!encoded)
        throw error_already_set();
      value.value.assign(PyBytes_AS_STRING(encoded.ptr()),
                         static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
      return true;
    }
    make_caster<std::string> bytes;
    if (!bytes.load(path, convert))
      return false;
    value.value = cast_op<std::string&&>(std::move(bytes));
    return true;
  }

  static handle cast(const vantelis::PathArg& path, return_value_policy policy,
                     handle parent)
  {
    return make_caster<std::string>::cast(path.value, policy, parent);
  }
};

} // namespace detail
} // namespace pybind11

#endif
