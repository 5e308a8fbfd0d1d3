#ifndef VANTELIS_HEBASE_JSONSCHEME_H
#define VANTELIS_HEBASE_JSONSCHEME_H

#include <initializer_list>
#include <map>
#include <string>

#include "hebase/JsonParameterMetadata.h"

namespace vantelis {

/// The permitted keys of a parameter set, each with its type name and
/// description, in ascending byte order of the keys.
class JsonScheme
{
public:
  JsonScheme() = default;
  /// A later entry with a name already present replaces the earlier one.
  JsonScheme(std::initializer_list<JsonParameterMetadata> entries);

  bool contains(const std::string& key) const;
  /// Throws std::out_of_range for a key outside the scheme.
  const JsonParameterMetadata& at(const std::string& key) const;
  const std::map<std::string, JsonParameterMetadata>& getParams() const
  {
    return params;
  }
  size_t size() const { return params.size(); }

  /// Lists the keys on standard output.
  void debugPrintScheme() const;

private:
  std::map<std::string, JsonParameterMetadata> params;
};

} // namespace vantelis

#endif
