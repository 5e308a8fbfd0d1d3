/*
 * Exposes HeTraits to Python with properties generated from the VANTELIS_HE_TRAITS list. Each
 * settable entry becomes a read-write bool property stored under its stringified key, and each
 * number entry becomes a property over its getter and setter members. Read-only and scheme-only
 * entries expand to nothing, so they get no Python property.
 */
#include "python/PyvantelisBindings.h"

#include <string>

#include "hebase/HeTraits.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Each lambda captures its own copy of key, so the property keeps addressing the same flag after
// the caller's string is gone.
void defBoolTrait(py::class_<HeTraits>& cls, const char* name, const std::string& key)
{
  cls.def_property(
      name, [key](const HeTraits& traits) { return traits.getBool(key); },
      [key](HeTraits& traits, bool value) { traits.setBool(key, value); });
}

} // namespace

void bindHeTraits(py::module_& m)
{
  py::class_<HeTraits> cls(m, "HeTraits", R"(
             A set of flags characterizing the underlying HE scheme
             (for example, whether the scheme supports bootstrapping).

             Examples:
             1. he_context.get_traits().supports_bootstrapping tells whether
                the context can bootstrap.
             2. if he_context.get_traits().supports_complex_numbers: ...
                takes a path only for schemes that support complex numbers.
             3. traits = he_context.get_traits(); traits.supports_bootstrapping = False
                changes only the copy held by traits.
             4. traits.supports_complex_numbers reads the copy back.
             )");

// #key stringizes the entry's key, so the Python property reads and writes the flag under the very
// name the C++ list uses.
#define VANTELIS_TRAIT_SETTABLE(key, setter, pythonName, byDefault, description) \
  defBoolTrait(cls, pythonName, #key);
#define VANTELIS_TRAIT_READ_ONLY(key, byDefault, description)
#define VANTELIS_TRAIT_NUMBER(key, setter, pythonName, byDefault, description) \
  cls.def_property(pythonName, &HeTraits::key, &HeTraits::setter);
#define VANTELIS_TRAIT_SCHEME_ONLY(key, description)
  // The four macros are undefined right after this expansion so that their short names do not leak
  // into later code.
  VANTELIS_HE_TRAITS(VANTELIS_TRAIT_SETTABLE, VANTELIS_TRAIT_READ_ONLY,
                     VANTELIS_TRAIT_NUMBER, VANTELIS_TRAIT_SCHEME_ONLY)
#undef VANTELIS_TRAIT_SETTABLE
#undef VANTELIS_TRAIT_READ_ONLY
#undef VANTELIS_TRAIT_NUMBER
#undef VANTELIS_TRAIT_SCHEME_ONLY
}

} // namespace vantelis
