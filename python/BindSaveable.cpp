#include "python/PyvantelisBindings.h"

#include <fstream>
#include <sstream>
#include <string>

#include "hebase/CTile.h"
#include "hebase/PTile.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Saveable.h"
#include "hebase/utils/SaveableBasic.h"
#include "hebase/utils/Storage.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "math/PTileTensor.h"
#include "python/BytesUtils.h"
#include "python/PathArg.h"

namespace py = pybind11;

namespace vantelis {

namespace {

/// When object is a T, loads bytes into a new T of its context first, which
/// must read all of them.
template <class T>
bool probedAs(SaveableBasic& object, const std::string& bytes)
{
  auto* typed = dynamic_cast<T*>(&object);
  if (typed == nullptr)
    return false;
  T probe(typed->getHeContext());
  std::istringstream in(bytes, std::ios::in | std::ios::binary);
  probe.load(in);
  BinIoUtils::requireEnd(in, "The buffer");
  return true;
}

/// Loads bytes, one whole saved object, into object. The objects Python
/// loads into most are loaded as a new object of their context first, so
/// that a refused buffer (bytes left over included) leaves them as they
/// were; the object's own load still runs its checks.
std::streamoff loadWholeInPlace(SaveableBasic& object, const std::string& bytes)
{
  probedAs<CTile>(object, bytes) || probedAs<PTile>(object, bytes) ||
      probedAs<CTileTensor>(object, bytes) ||
      probedAs<PTileTensor>(object, bytes) ||
      probedAs<EncryptedBatch>(object, bytes) ||
      probedAs<EncryptedData>(object, bytes) ||
      probedAs<ProtocolMessage>(object, bytes);
  std::istringstream in(bytes, std::ios::in | std::ios::binary);
  const std::streamoff read = object.load(in);
  BinIoUtils::requireEnd(in, "The buffer");
  return read;
}

} // namespace

void bindSaveableBasic(py::module_& m)
{
  py::class_<SaveableBasic, Printable, std::shared_ptr<SaveableBasic>>(
      m, "SaveableBasic")
      .def(
          "save_to_buffer",
          [](const SaveableBasic& object) {
            return saveToBytes([&](std::ostream& out) { object.save(out); });
          },
          R"(
            Saves this Saveable object into a buffer.

            :return: a memory buffer containing the saved object.
            :rtype: bytes
            )")
      .def(
          "load_from_buffer",
          [](SaveableBasic& object, const py::bytes& buf) {
            // The byte count that load returns is not handed to Python.
            loadWholeInPlace(object, std::string(buf));
          },
          R"(
            Loads this Saveable object from a buffer.

            :param buf: a memory buffer to load the object from.
            :type buf: bytes
            )",
          py::arg("buf"));
}

void bindSaveable(py::module_& m)
{
  py::class_<Saveable, SaveableBasic, std::shared_ptr<Saveable>>(m, "Saveable")
      .def("get_class_name", &Saveable::getClassNameImpl, R"(
             Returns the class name of the Saveable object.

             :rtype: str
             )")
      .def(
          "save_to_file",
          [](const Saveable& object, const PathArg& fileName) {
            return object.saveToFile(fileName);
          },
          R"(
             Saves this Saveable object to a file in binary form.

             :param file_name: File to write to.
             :type file_name: string
             :return: the number of bytes written.
             :rtype: int
             )",
           py::arg("file_name"))
      .def(
          "load_from_file",
          [](Saveable& object, const PathArg& fileName) {
            std::ifstream file = Saveable::openBinaryIfstream(fileName);
            std::ostringstream bytes(std::ios::out | std::ios::binary);
            bytes << file.rdbuf();
            return loadWholeInPlace(object, bytes.str());
          },
           R"(
             Loads this Saveable object from a file saved by save_to_file().

             :param file_name: File to load from.
             :type file_name: string
             :return: the number of bytes read.
             :rtype: int
             )",
           py::arg("file_name"))
      .def("attach_input_storage", &Saveable::attachInputStorage, R"(
             Attaches an input Storage to this object.
             It immediately looks for a header inside the storage, and verifies it is correct.

             :param storage: The Storage object.
             :type storage: Storage
             )",
           py::arg("storage"))
      .def("attach_output_storage", &Saveable::attachOutputStorage, R"(
             Attaches an output Storage to this object.
             It immediately writes a header to the storage.

             :param storage: The Storage object.
             :type storage: Storage
             )",
           py::arg("storage"))
      .def("flush_to_storage", &Saveable::flushToStorage, R"(
             For object that is attached to an output storage, flushes some remaining data into the storage.
             Must be called when finishing dealing with the object in order to finalize its storing in the storage. Should only be called once.
             )");
}

} // namespace vantelis
