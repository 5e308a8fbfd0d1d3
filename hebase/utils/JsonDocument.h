#ifndef VANTELIS_HEBASE_UTILS_JSONDOCUMENT_H
#define VANTELIS_HEBASE_UTILS_JSONDOCUMENT_H

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hebase/utils/JsonDepth.h"

namespace vantelis {

/// Refuses, with std::runtime_error, what a JSON reader would misread
/// without words of its own, before it reads: nesting deeper than maxDepth
/// (copying, comparing and printing a parsed document recurse once per
/// level, so a document nested a hundred thousand levels deep would overflow
/// the stack long after it parsed); a NUL byte, at which a reader stops as
/// if the text ended there, ignoring whatever follows; and a number beyond
/// the range of a double (1e400), which a reader turns into infinity or
/// refuses in its own terms. Each names the source ("The file
/// params.json") and where (line, column and byte offset). Brackets and
/// digits inside strings are text, and the scan keeps no stack of its own,
/// so it is safe for any depth. Every JSON text the library reads passes
/// this first; a malformed text is left to the reader to refuse.
void checkJsonText(const std::string& text, const std::string& source,
                   int maxDepth = MAX_JSON_DEPTH);

/// Parses one JSON text that the library takes as a document (a parameter
/// set, a configuration's JSON form, a resources table). Refuses, before or
/// while parsing: what checkJsonText refuses, a key given twice in one
/// object (std::invalid_argument naming the source, the key and where it
/// is given again: the parser would keep the last and silently drop the
/// other), and text that is not exactly one
/// JSON text (std::runtime_error:
/// "<source> is empty: ...", "<source> holds no JSON value, only white
/// space", or "<source> is not valid JSON: syntax error at line L, column
/// C: <what the parser met>"). The source names the text in messages ("The
/// file params.json").
/// The text as it is written inside a JSON string, without the quotes: a
/// quote, a backslash and control characters escaped ("\u0000"), so that a
/// message naming a key read from a document shows all of it.
std::string jsonEscaped(const std::string& text);

nlohmann::json parseJsonDocument(const std::string& text, int maxDepth = MAX_JSON_DEPTH,
                                 const std::string& source = "The JSON text");

} // namespace vantelis

#endif
