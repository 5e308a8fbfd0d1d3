/*
 * Binds the storage interface used to save and load serializable objects by name, plus two
 * implementations. One is backed by a folder on disk; the other forwards every read and write to a
 * Python handler object. Names and root paths arrive as PathArg, so the same path conversion
 * applies here as to file names elsewhere. Loading takes an HeContext from which the stored object
 * is rebuilt.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <string>

#include "hebase/HeContext.h"
#include "hebase/utils/FileStorage.h"
#include "hebase/utils/Saveable.h"
#include "hebase/utils/Storage.h"
#include "python/ContextLifetime.h"
#include "python/PythonBackedStorage.h"
#include "python/PathArg.h"

namespace py = pybind11;

namespace vantelis {

// Storage is registered first because both implementations below name it as their pybind11 base.
void bindStorage(py::module_& m)
{
  py::class_<Storage, std::shared_ptr<Storage>>(m, "Storage", R"(
             An abstract class that allows saving Savable objects to storage and loading them from storage.
             )")
      // A buffer name of a file storage is a file name: taken as paths are.
      .def(
          "save",
          [](Storage& storage, const Saveable& sav, const PathArg& name) {
            // Saves under the given name; nothing is returned to Python.
            storage.save(sav, name);
          },
          R"(
             Saves a Saveable object into a buffer

             :param sav: The Savable object to save.
             :type sav: Saveable
             :param name: The buffer name in the storage.
             :type name: str
             )")
      .def(
          "load",
          [](Storage& storage, const HeContext& context, const PathArg& name) {
            // A loaded object made from the context keeps it alive.
            return ContextLifetime::tie(storage.load(context, name), context);
          },
          R"(
             Loads a Saveable object from a buffer

             :param context: The HeContext.
             :type context: HeContext
             :param name: The buffer name in the storage.
             :type name: str
             :rtype: Saveable
             )");

  // In Python a FileStorage is a Storage too, so its save and load are the inherited Storage
  // methods bound above.
  py::class_<FileStorage, Storage, std::shared_ptr<FileStorage>>(
      m, "FileStorage", "A file system implementation of Storage")
      .def(py::init([](const PathArg& rootPath, long create) {
             // create is taken as an integer and any nonzero value counts as true: 0 gives false,
             // while 1 or -1 give true.
             return std::make_shared<FileStorage>(rootPath, create != 0);
           }),
           R"(
             Construct a new FileStorage object.

             :param root_path: The folder where to data is stored.
             :type root_path: string
             :param create: When true, the folder is created if it does not exist,
                            or cleaned if it does: only of what storages wrote
                            there, and a folder holding anything else (a file
                            of the user's, a subfolder) is refused. When false,
                            an invalid_argument exception is thrown if it does
                            not exist.
             :type create: bool
             )",
           py::arg("root_path"), py::arg("create") = false);

  py::class_<PythonBackedStorage, Storage, std::shared_ptr<PythonBackedStorage>>(
      m, "PythonBackedStorage", R"(
             A class that allows hooking Python code to handle load and save operations to implement a custom storage engine.
             )")
      .def(py::init([](const py::object& handler) {
             // The handler is passed on as is; nothing here checks that it has the three methods
             // listed in the docstring.
             return std::make_shared<PythonBackedStorage>(handler);
           }),
           R"(
             Constructs a new PythonBackedStorage using a handler object.
             The handler may be of any class, but must implement the following methods:

             # Called when reading a buffer from the storage; returns the content of the buffer.
             def get_buffer_for_read(self, name: str) -> bytes

             # Called when starting to write a buffer.
             def on_buffer_write_open(self, name: str)

             # Called when done writing a buffer; data is the entire content of the buffer.
             def on_buffer_write_close(self, name: str, data: bytes)

             :param handler: The handler object
             :type handler: any (but must implement the above methods)
             )");
}

} // namespace vantelis
