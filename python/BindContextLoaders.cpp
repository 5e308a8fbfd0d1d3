/*
 * Registers Python functions that load an HeContext from a bytes buffer or from a file, registers
 * buffer and file loaders for CTile and PTile, and publishes the library and scheme name constants
 * as module attributes. Both context loaders pass the loaded context through
 * ContextLifetime::remember before returning it. The tile loaders go through
 * defContextBoundLoaders, which receives the pair of loader functions and one docstring for each
 * source. tileLoaderDoc builds those four docstrings from a single template.
 */
#include "python/PyvantelisBindings.h"

#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/Loaders.h"
#include "python/BytesUtils.h"
#include "python/ContextBoundLoaders.h"
#include "python/ContextLifetime.h"
#include "python/PathArg.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Both tile types and both sources are documented alike.
std::string tileLoaderDoc(const std::string& type, bool fromFile)
{
  // The same word names the source in the summary line and in the RuntimeError line, so the two
  // always agree.
  const std::string source = fromFile ? "file" : "buffer";
  const std::string param =
      fromFile ? ":param file_name: the file to load the " + type +
                     " from.\n        :type file_name: string"
               : ":param buf: a memory buffer to load the " + type +
                     " from.\n        :type buf: bytes";
  // The leading newline and eight-space indents match the raw-string docstrings elsewhere in the
  // module. For example, type PTile with fromFile true yields "Loads a PTile object from the given
  // file." and a file_name parameter typed string.
  return "\n        Loads a " + type + " object from the given " + source +
         ".\n\n        :param context: The HeContext to initialize the " + type +
         " with\n        :type context: HeContext\n        " + param +
         "\n        :rtype: " + type + "\n        :raises RuntimeError: If the " +
         source + " does not hold a " + type +
         ", or holds\n                              one saved by a mismatching "
         "library version.\n        ";
}

} // namespace

void bindContextLoaders(py::module_& m)
{
  m.def(
      "load_he_context",
      [](const py::bytes& buf) {
        // loadFromBytes presents the bytes to loadHeContext as a std::istream, and the context
        // type is decided from the content.
        return ContextLifetime::remember(
            loadFromBytes(buf, [](std::istream& in) { return loadHeContext(in); }));
      },
      R"(
        Loads a context object from the given buffer.
        Context type is dynamically determined by content of buffer.

        :param buf: a memory buffer to load the context from.
        :type buf: bytes
        :rtype: HeContext
        :raises RuntimeError: If the buffer does not hold a context, or holds
                              one saved by a mismatching library version.
        )",
      py::arg("buf"));

  m.def(
      "load_he_context_from_file",
      [](const PathArg& fileName) {
        // The file form goes through the same remember step as the buffer form, so contexts from
        // either source are handled alike.
        return ContextLifetime::remember(loadHeContextFromFile(fileName));
      },
      R"(
        Loads a context object from the given file.
        Context type is dynamically determined by content of file.

        :param file_name: the file to load the context from.
        :type file_name: string
        :rtype: HeContext
        :raises RuntimeError: If the file does not hold a context, or holds
                              one saved by a mismatching library version.
        )",
      py::arg("file_name"));

  // The false docstring describes the buffer loader and the true one the file loader, in the same
  // order as the two loader functions are passed.
  defContextBoundLoaders(m, "load_ctile", &loadCTile, &loadCTileFromFile,
                         tileLoaderDoc("CTile", false),
                         tileLoaderDoc("CTile", true));
  defContextBoundLoaders(m, "load_ptile", &loadPTile, &loadPTileFromFile,
                         tileLoaderDoc("PTile", false),
                         tileLoaderDoc("PTile", true));

  // These are set as plain module attributes, so Python code reads the same names the C++ code
  // uses.
  m.attr("SEAL_LIBRARY_NAME") = SEAL_LIBRARY_NAME;
  m.attr("HEAAN_LIBRARY_NAME") = HEAAN_LIBRARY_NAME;
  m.attr("OPENFHE_LIBRARY_NAME") = OPENFHE_LIBRARY_NAME;
  m.attr("LATTIGO_LIBRARY_NAME") = LATTIGO_LIBRARY_NAME;
  m.attr("MOCKUP_LIBRARY_NAME") = MOCKUP_LIBRARY_NAME;
  m.attr("EMPTY_LIBRARY_NAME") = EMPTY_LIBRARY_NAME;
  m.attr("CKKS_SCHEME_NAME") = CKKS_SCHEME_NAME;
  m.attr("TFHE_SCHEME_NAME") = TFHE_SCHEME_NAME;
  m.attr("BGV_SCHEME_NAME") = BGV_SCHEME_NAME;
  m.attr("MOCKUP_SCHEME_NAME") = MOCKUP_SCHEME_NAME;
  m.attr("EMPTY_SCHEME_NAME") = EMPTY_SCHEME_NAME;
}

} // namespace vantelis
