#include "python/PyvantelisBindings.h"

#include <memory>
#include <string>

#include "hebase/HeContext.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "python/BytesUtils.h"
#include "python/ContextLifetime.h"

namespace py = pybind11;

namespace vantelis {

void bindDataLoaders(py::module_& m)
{
  m.def(
      "load_encrypted_data",
      [](const std::shared_ptr<HeContext>& context, const py::bytes& buf) {
        return ContextLifetime::tie(
            loadFromBytes(buf, [&](std::istream& in) { return loadEncryptedData(*context, in); }),
            ContextLifetime::remember(context));
      },
      R"(
         Loads encrypted data from the given buffer.
         
         :param context: The HeContext to initialize the EncryptedData with.
         :param buf: The buffer to load from.
         :raises RuntimeError: If the given buffer does not contain an
           EncryptedData object, or if the object was saved with a mismatching
           Vantelis version.
 
       )",
      py::arg("context"), py::arg("buf"));
  m.def(
      "load_encrypted_data_from_file",
      [](const std::shared_ptr<HeContext>& context, const std::string& fileName) {
        return ContextLifetime::tie(loadEncryptedDataFromFile(*context, fileName),
                                    ContextLifetime::remember(context));
      },
      R"(
         
       )",
      py::arg("context"), py::arg("file_name"));
  m.def(
      "load_ctiletensor",
      [](const std::shared_ptr<HeContext>& context, const py::bytes& buf) {
        return ContextLifetime::tie(
            loadFromBytes(buf, [&](std::istream& in) { return loadCTileTensor(*context, in); }),
            ContextLifetime::remember(context));
      },
      R"(
         Loads CTileTensor from the given buffer.
         
         :param context: The HeContext to initialize the CTileTensor with.
         :param buf: The buffer to load from.
         :raises RuntimeError: If the given buffer does not contain an
           CTileTensor object, or if the object was saved with a mismatching
           Vantelis version.
 
       )",
      py::arg("context"), py::arg("buf"));
  m.def(
      "load_ctiletensor_from_file",
      [](const std::shared_ptr<HeContext>& context, const std::string& fileName) {
        return ContextLifetime::tie(loadCTileTensorFromFile(*context, fileName),
                                    ContextLifetime::remember(context));
      },
      R"(
         
       )",
      py::arg("context"), py::arg("file_name"));
}

} // namespace vantelis
