#ifndef VANTELIS_HEBASE_UTILS_JSONDOCUMENT_H
#define VANTELIS_HEBASE_UTILS_JSONDOCUMENT_H

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hebase/utils/JsonDepth.h"

namespace vantelis {

/// Refuses, with std::runtime_error naming the source and where (line,
/// column and byte offset), what a JSON parser would not refuse in words of
/// its own: a NUL byte, at which a parser stops as if the text ended there,
/// so that whatever follows it would be ignored; and a number beyond the
/// range of a double (1e400), which a parser turns into infinity or refuses
/// in its own terms. Every JSON text the library reads passes this first.
void checkJsonText(const std::string& text, const std::string& source);

/// Parses one JSON text that the library takes as a document (a parameter
/// set, a configuration's JSON form, a resources table). Refuses, before or
/// while parsing: nesting deeper than maxDepth (std::runtime_error, see
/// checkJsonDepth), a key given twice in one object (std::invalid_argument
/// naming the key: the parser would keep the last and silently drop the
/// other), what checkJsonText refuses, and text that is not exactly one
/// JSON text (std::runtime_error:
/// "<source> is empty: ...", "<source> holds no JSON value, only white
/// space", or "<source> is not valid JSON: syntax error at line L, column
/// C: <what the parser met>"). The source names the text in messages ("The
/// file params.json").
nlohmann::json parseJsonDocument(const std::string& text, int maxDepth = MAX_JSON_DEPTH,
                                 const std::string& source = "The JSON text");

} // namespace vantelis

#endif
