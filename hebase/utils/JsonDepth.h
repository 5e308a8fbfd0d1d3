#ifndef VANTELIS_HEBASE_UTILS_JSONDEPTH_H
#define VANTELIS_HEBASE_UTILS_JSONDEPTH_H

namespace vantelis {

/// The deepest nesting of arrays and objects a JSON document may hold. The
/// library's own documents nest a few levels; the bound is there because
/// copying, comparing and printing a parsed document recurse once per level,
/// so a document nested a hundred thousand levels deep would overflow the
/// stack long after it parsed.
constexpr int MAX_JSON_DEPTH = 64;

} // namespace vantelis

#endif
