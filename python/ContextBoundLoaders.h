/*
 * Generates the pair of Python loader functions for a library type whose stream and file loaders
 * need an HeContext. Both remember the given context and tie the loaded object to it through
 * ContextLifetime, so a loaded object keeps its context alive as a constructed one does.
 */
#ifndef VANTELIS_PYTHON_CONTEXTBOUNDLOADERS_H
#define VANTELIS_PYTHON_CONTEXTBOUNDLOADERS_H

#include <istream>
#include <memory>
#include <string>

#include "python/BytesUtils.h"
#include "python/ContextLifetime.h"
#include "python/PathArg.h"

namespace vantelis {

class HeContext;

/// Binds name(context, buf) and name_from_file(context, file_name): loading
/// an object made over a context, from bytes or from a file. Every loaded
/// object keeps its context alive.
template <class T>
void defContextBoundLoaders(
    pybind11::module_& m,
    const std::string& name,
    std::shared_ptr<T> (*fromStream)(const HeContext&, std::istream&),
    std::shared_ptr<T> (*fromFile)(const HeContext&, const std::string&),
    const std::string& bufferDoc,
    const std::string& fileDoc)
{
  // loadFromBytes raises if the loader leaves bytes unread, so a buffer holding more than one
  // saved object is refused.
  m.def(
      name.c_str(),
      [fromStream](const std::shared_ptr<HeContext>& context,
                   const pybind11::bytes& buf) {
        return ContextLifetime::tie(
            loadFromBytes(buf,
                          [&](std::istream& in) { return fromStream(*context, in); }),
            ContextLifetime::remember(context));
      },
      bufferDoc.c_str(), pybind11::arg("context"), pybind11::arg("buf"));
  m.def(
      (name + "_from_file").c_str(),
      [fromFile](const std::shared_ptr<HeContext>& context,
                 const PathArg& fileName) {
        // tie returns a null result unchanged, as it does when context is null.
        return ContextLifetime::tie(fromFile(*context, fileName),
                                    ContextLifetime::remember(context));
      },
      fileDoc.c_str(), pybind11::arg("context"), pybind11::arg("file_name"));
}

} // namespace vantelis

#endif
