#ifndef VANTELIS_HEBASE_HETRAITS_H
#define VANTELIS_HEBASE_HETRAITS_H

#include "hebase/HeTraitList.h"
#include "hebase/JsonBasedParameters.h"
#include "hebase/JsonScheme.h"

namespace vantelis {

/// What an HE backend can do and how it behaves. Every trait starts at its
/// default; a backend context's constructor switches on what it supports.
/// internalHebaseChainIndicesAdjustmentsRequired is in the scheme but holds
/// no value until someone stores one.
class HeTraits : public JsonBasedParameters
{
public:
  HeTraits();
  HeTraits(const HeTraits&) = default;
  HeTraits& operator=(const HeTraits&) = default;
  ~HeTraits() override;

  const JsonScheme& getScheme() const override { return scheme; }

#define VANTELIS_TRAIT_SETTABLE(key, setter, pythonName, byDefault, description) \
  bool key() const { return getBool(#key); }                                  \
  void setter(bool value) { setBool(#key, value); }
#define VANTELIS_TRAIT_READ_ONLY(key, byDefault, description) \
  bool key() const { return getBool(#key); }
#define VANTELIS_TRAIT_NUMBER(key, setter, pythonName, byDefault, description) \
  unsigned long key() const { return getNumber(#key); }                       \
  void setter(unsigned long value) { setNumber(#key, value); }
#define VANTELIS_TRAIT_SCHEME_ONLY(key, description)

  VANTELIS_HE_TRAITS(VANTELIS_TRAIT_SETTABLE, VANTELIS_TRAIT_READ_ONLY,
                     VANTELIS_TRAIT_NUMBER, VANTELIS_TRAIT_SCHEME_ONLY)

#undef VANTELIS_TRAIT_SETTABLE
#undef VANTELIS_TRAIT_READ_ONLY
#undef VANTELIS_TRAIT_NUMBER
#undef VANTELIS_TRAIT_SCHEME_ONLY

private:
  unsigned long getNumber(const char* key) const;
  void setNumber(const char* key, unsigned long value);

  JsonScheme scheme;
};

} // namespace vantelis

#endif
