#ifndef VANTELIS_HEBASE_JSONPARAMETERMETADATA_H
#define VANTELIS_HEBASE_JSONPARAMETERMETADATA_H

#include <string>
#include <utility>
#include <vector>

namespace vantelis {

/// One entry of a parameter-set scheme: the key, its type name and the
/// description shown by help. A list entry holds a JSON array whose elements
/// have the type; an enumeration entry lists the texts its value may take.
class JsonParameterMetadata
{
public:
  JsonParameterMetadata(const std::string& name, const std::string& type,
                        const std::string& description, bool list = false,
                        std::vector<std::string> enumTexts = {})
      : name(name),
        type(type),
        description(description),
        list(list),
        enumTexts(std::move(enumTexts))
  {
  }

  std::string name;
  std::string type;
  std::string description;
  bool list = false;
  std::vector<std::string> enumTexts;
};

} // namespace vantelis

#endif
