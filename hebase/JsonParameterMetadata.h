#ifndef VANTELIS_HEBASE_JSONPARAMETERMETADATA_H
#define VANTELIS_HEBASE_JSONPARAMETERMETADATA_H

#include <string>

namespace vantelis {

/// One entry of a parameter-set scheme: the key, its type name and the
/// description shown by help.
class JsonParameterMetadata
{
public:
  JsonParameterMetadata(const std::string& name, const std::string& type,
                        const std::string& description)
      : name(name), type(type), description(description)
  {
  }

  std::string name;
  std::string type;
  std::string description;
};

} // namespace vantelis

#endif
