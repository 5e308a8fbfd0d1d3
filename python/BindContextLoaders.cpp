#include "python/PyvantelisBindings.h"

#include <string>

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/Loaders.h"
#include "python/BytesUtils.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

void bindContextLoaders(py::module_& m)
{
  m.def(
      "load_he_context",
      [](const py::bytes& buf) {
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
      [](const std::string& fileName) {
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

  m.def(
      "load_ctile",
      [](const std::shared_ptr<HeContext>& context, const py::bytes& buf) {
        return ContextLifetime::tie(
            loadFromBytes(buf,
                          [&](std::istream& in) { return loadCTile(*context, in); }),
            ContextLifetime::remember(context));
      },
      R"(
        Loads a CTile object from the given buffer.

        :param context: The HeContext to initialize the CTile with
        :type context: HeContext
        :param buf: a memory buffer to load the CTile from.
        :type buf: bytes
        :rtype: CTile
        :raises RuntimeError: If the buffer does not hold a CTile, or holds
                              one saved by a mismatching library version.
        )",
      py::arg("context"), py::arg("buf"));

  m.def(
      "load_ctile_from_file",
      [](const std::shared_ptr<HeContext>& context, const std::string& fileName) {
        return ContextLifetime::tie(loadCTileFromFile(*context, fileName),
                                    ContextLifetime::remember(context));
      },
      R"(
        Loads a CTile object from the given file.

        :param context: The HeContext to initialize the CTile with
        :type context: HeContext
        :param file_name: the file to load the CTile from.
        :type file_name: string
        :rtype: CTile
        :raises RuntimeError: If the file does not hold a CTile, or holds
                              one saved by a mismatching library version.
        )",
      py::arg("context"), py::arg("file_name"));

  m.def(
      "load_ptile",
      [](const std::shared_ptr<HeContext>& context, const py::bytes& buf) {
        return ContextLifetime::tie(
            loadFromBytes(buf,
                          [&](std::istream& in) { return loadPTile(*context, in); }),
            ContextLifetime::remember(context));
      },
      R"(
        Loads a PTile object from the given buffer.

        :param context: The HeContext to initialize the PTile with
        :type context: HeContext
        :param buf: a memory buffer to load the PTile from.
        :type buf: bytes
        :rtype: PTile
        :raises RuntimeError: If the buffer does not hold a PTile, or holds
                              one saved by a mismatching library version.
        )",
      py::arg("context"), py::arg("buf"));

  m.def(
      "load_ptile_from_file",
      [](const std::shared_ptr<HeContext>& context, const std::string& fileName) {
        return ContextLifetime::tie(loadPTileFromFile(*context, fileName),
                                    ContextLifetime::remember(context));
      },
      R"(
        Loads a PTile object from the given file.

        :param context: The HeContext to initialize the PTile with
        :type context: HeContext
        :param file_name: the file to load the PTile from.
        :type file_name: string
        :rtype: PTile
        :raises RuntimeError: If the file does not hold a PTile, or holds
                              one saved by a mismatching library version.
        )",
      py::arg("context"), py::arg("file_name"));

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
