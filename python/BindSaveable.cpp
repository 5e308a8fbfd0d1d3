/*
 * Gives Python byte-level and file-level persistence for serializable objects. SaveableBasic gets
 * saving into a bytes object and loading back from one, both through an in-memory binary stream.
 * Saveable adds file saving and loading, its class name, and attach and flush methods for an
 * external Storage. bindSaveableBasic has to run before bindSaveable, because Saveable is declared
 * with SaveableBasic as its pybind11 base.
 */
#include "python/PyvantelisBindings.h"

#include <sstream>
#include <string>

#include "hebase/utils/Saveable.h"
#include "hebase/utils/SaveableBasic.h"
#include "python/BytesUtils.h"
#include "python/PathArg.h"

namespace py = pybind11;

namespace vantelis {

void bindSaveableBasic(py::module_& m)
{
  // Printable must already be registered, since pybind11 rejects an unknown base when the module
  // is imported.
  py::class_<SaveableBasic, Printable, std::shared_ptr<SaveableBasic>>(
      m, "SaveableBasic")
      .def(
          "save_to_buffer",
          [](const SaveableBasic& object) {
            // saveToBytes hands the lambda an output stream, and whatever save writes into it
            // becomes the bytes returned to Python.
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
            // The bytes are copied into a string and read in binary mode, so no byte is translated
            // on the way in. The label "The buffer" is what loadInPlace is given to name its
            // source.
            std::istringstream in(std::string(buf), std::ios::in | std::ios::binary);
            // The byte count that the load returns is not handed to Python.
            object.loadInPlace(in, "The buffer");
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
            // PathArg carries the Python file name into saveToFile, and the byte count it returns
            // goes back to Python as an int.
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
            // Loads into this same object and returns the number of bytes read, mirroring
            // save_to_file.
            return object.loadFromFile(fileName);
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
