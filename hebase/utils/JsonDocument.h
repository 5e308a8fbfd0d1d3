#ifndef VANTELIS_HEBASE_UTILS_JSONDOCUMENT_H
#define VANTELIS_HEBASE_UTILS_JSONDOCUMENT_H

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hebase/utils/JsonDepth.h"

namespace vantelis {

/// Parses one JSON text that the library takes as a document (a parameter
/// set, a configuration's JSON form, a resources table). Refuses, before or
/// while parsing: nesting deeper than maxDepth (std::runtime_error, see
/// checkJsonDepth), a key given twice in one object (std::invalid_argument
/// naming the key: the parser would keep the last and silently drop the
/// other), and text that is not exactly one JSON text (the JSON library's
/// parse error).
nlohmann::json parseJsonDocument(const std::string& text, int maxDepth = MAX_JSON_DEPTH);

} // namespace vantelis

#endif
