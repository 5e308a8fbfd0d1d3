/*
 * Keeps scheme entries in a std::map keyed by name, so lookups are by exact key and listing goes
 * in ascending key order; at relies on std::map::at for its std::out_of_range.
 */
#include "hebase/JsonScheme.h"

#include <iostream>

namespace vantelis {

JsonScheme::JsonScheme(std::initializer_list<JsonParameterMetadata> entries)
{
  for (const JsonParameterMetadata& entry : entries)
    params.insert_or_assign(entry.name, entry);
}

bool JsonScheme::contains(const std::string& key) const
{
  return params.count(key) != 0;
}

const JsonParameterMetadata& JsonScheme::at(const std::string& key) const
{
  return params.at(key);
}

void JsonScheme::debugPrintScheme() const
{
  std::cout << "Json Scheme" << std::endl;
  for (const auto& entry : params)
    std::cout << "key: " << entry.first << std::endl;
}

} // namespace vantelis
