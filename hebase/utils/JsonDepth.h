#ifndef VANTELIS_HEBASE_UTILS_JSONDEPTH_H
#define VANTELIS_HEBASE_UTILS_JSONDEPTH_H

#include <stdexcept>
#include <string>

namespace vantelis {

/// The deepest nesting of arrays and objects a JSON document may hold. The
/// library's own documents nest a few levels; the bound is there because
/// copying, comparing and printing a parsed document recurse once per level,
/// so a document nested a hundred thousand levels deep would overflow the
/// stack long after it parsed.
constexpr int MAX_JSON_DEPTH = 64;

/// Throws std::runtime_error when text nests arrays and objects deeper than
/// maxDepth. The scan keeps no stack of its own, so it is safe for any
/// depth; brackets inside strings are not counted. Nothing else is checked:
/// a malformed document is left to the parser to refuse in its own words.
inline void checkJsonDepth(const std::string& text, int maxDepth = MAX_JSON_DEPTH)
{
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      break;
    case '[':
    case '{':
      if (++depth > maxDepth)
        throw std::runtime_error(
            "The JSON document nests arrays and objects more than " +
            std::to_string(maxDepth) + " levels deep; at most " +
            std::to_string(maxDepth) + " levels are allowed");
      break;
    case ']':
    case '}':
      if (depth > 0)
        --depth;
      break;
    default:
      break;
    }
  }
}

} // namespace vantelis

#endif
