/*
 * Builds the trait scheme and the default trait values by expanding the one row list of
 * HeTraitList.h with different row macros, so each trait's name, type, default and description are
 * written once. Numeric traits are read and written through their own getNumber and setNumber.
 */
#include "hebase/HeTraits.h"

#include <nlohmann/json.hpp>

namespace vantelis {

namespace {

// Each row becomes a name, type and description entry; scheme-only rows get one too, so their key
// passes the scheme check and shows in help.
#define VANTELIS_TRAIT_SETTABLE(key, setter, pythonName, byDefault, description) \
  {#key, "bool", description},
#define VANTELIS_TRAIT_READ_ONLY(key, byDefault, description) \
  {#key, "bool", description},
#define VANTELIS_TRAIT_NUMBER(key, setter, pythonName, byDefault, description) \
  {#key, "unsigned long", description},
#define VANTELIS_TRAIT_SCHEME_ONLY(key, description) {#key, "bool", description},

JsonScheme traitScheme()
{
  return JsonScheme{VANTELIS_HE_TRAITS(
      VANTELIS_TRAIT_SETTABLE, VANTELIS_TRAIT_READ_ONLY, VANTELIS_TRAIT_NUMBER,
      VANTELIS_TRAIT_SCHEME_ONLY)};
}

#undef VANTELIS_TRAIT_SETTABLE
#undef VANTELIS_TRAIT_READ_ONLY
#undef VANTELIS_TRAIT_NUMBER
#undef VANTELIS_TRAIT_SCHEME_ONLY

} // namespace

// scheme is built in the initialiser list before the body runs, because every setBool and
// setNumber below checks its key against getScheme().
HeTraits::HeTraits() : scheme(traitScheme())
{
#define VANTELIS_TRAIT_SETTABLE(key, setter, pythonName, byDefault, description) \
  setBool(#key, byDefault);
#define VANTELIS_TRAIT_READ_ONLY(key, byDefault, description) setBool(#key, byDefault);
#define VANTELIS_TRAIT_NUMBER(key, setter, pythonName, byDefault, description) \
  setNumber(#key, byDefault);
#define VANTELIS_TRAIT_SCHEME_ONLY(key, description)
  VANTELIS_HE_TRAITS(VANTELIS_TRAIT_SETTABLE, VANTELIS_TRAIT_READ_ONLY,
                     VANTELIS_TRAIT_NUMBER, VANTELIS_TRAIT_SCHEME_ONLY)
#undef VANTELIS_TRAIT_SETTABLE
#undef VANTELIS_TRAIT_READ_ONLY
#undef VANTELIS_TRAIT_NUMBER
#undef VANTELIS_TRAIT_SCHEME_ONLY
}

HeTraits::~HeTraits() = default;

unsigned long HeTraits::getNumber(const char* key) const
{
  const nlohmann::json& value = getValue(key);
  // The library would turn a boolean into 0 or 1; a number must be a number.
  if (value.is_boolean())
    throw nlohmann::json::type_error::create(
        302, "type must be number, but is boolean", &value);
  return value.get<unsigned long>();
}

void HeTraits::setNumber(const char* key, unsigned long value)
{
  setValue(key, value);
}

} // namespace vantelis
