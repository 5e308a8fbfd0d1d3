/*
 * Exposes JsonBasedParameters to Python with file save and load, string parsing, per-key help and
 * typed get and set methods. InternalFlags is bound as a subclass and inherits all of these.
 * bindJsonBasedParameters has to run before bindInternalFlags, because pybind11 needs a base class
 * registered before its derived class. vantelis_internal_flags returns the flags by reference, so
 * Python settings act on that object itself rather than on a copy.
 */
#include "python/PyvantelisBindings.h"

#include <iostream>

#include "hebase/InternalFlags.h"
#include "hebase/JsonBasedParameters.h"
#include "python/PathArg.h"

namespace py = pybind11;

namespace vantelis {

void bindJsonBasedParameters(py::module_& m)
{
  // Printable must already be bound, since it is listed as the base. InternalFlags below repeats
  // the same shared_ptr holder type.
  py::class_<JsonBasedParameters, Printable, std::shared_ptr<JsonBasedParameters>>(
      m, "JsonBasedParameters", R"(
    Class for implementing JSON based parameter classes.

    To read a variable: use get_int, get_string, or get_bool.
    To write to a variable: use set_int, set_string, or set_bool.
    )")
      .def("save",
           [](const JsonBasedParameters& params, const PathArg& fileName) {
             // Only the path string inside PathArg is passed on. The validation and errors
             // described in the docstring therefore all come from save itself.
             params.save(fileName.value);
           },
           R"(
        Saves the JSON data to a file in JSON form.

        Nothing is written for a set that its own load would refuse: the
        whole set is checked first, as a context's creation checks it (for
        PublicFunctions, rotation steps while "rotate" is not
        CUSTOM_ROTATIONS, or a "hierarchicalRatio" outside (0, 1]), and
        ValueError is raised, naming the key. A set too large to be loaded
        again, or a file that cannot be written, raise as well.

        :param file_name: name of file to write to.
        :type file_name: str
        )",
           py::arg("file_name"))
      .def("load",
           [](JsonBasedParameters& params, const PathArg& fileName) {
             // Like save, load receives only fileName.value.
             params.load(fileName.value);
           },
           R"(
        Loads the JSON data from a JSON file.

        :param file_name: name of file to write to.
        :type file_name: str
        )",
           py::arg("file_name"))
      .def("parse", &JsonBasedParameters::parse, R"(
        Parses the given string to the appropriate type according to the scheme,
        and sets the parsed value to the given key.

        Refused, leaving the stored value as it was: a key outside the scheme
        (ValueError); for a key of type bool, int, double or unsigned long, a
        text that is not one JSON value (RuntimeError), or a value of another
        type than the key's: a number for a bool, a fraction or a number
        outside the int range for an int, NaN or infinity for a double
        (ValueError naming the key); for an enumeration key, a text that is
        none of its enumerators' (ValueError naming the key). Values are
        taken in any order: whether they agree with each other (for
        PublicFunctions, rotation steps with "rotate" CUSTOM_ROTATIONS, a
        "hierarchicalRatio" in (0, 1]) is checked when a context is created
        from them and when they are saved.

        :param key: The key.
        :type key: str
        :param text: The text to parse.
        :type text: str
        )",
           py::arg("key"), py::arg("text"))
      .def(
          "help",
          [](const JsonBasedParameters& params, const std::string& key) {
            // Output goes to C++ std::cout, not to Python's sys.stdout, so redirecting sys.stdout
            // in Python does not capture it. The empty-string default is how a call without a key
            // asks for every key.
            params.help(key, std::cout);
          },
          R"(
        Prints information about the given key.
        If no key is given prints information of all keys.

        :param key: The key to print information of.
        :type key: str
        )",
          py::arg("key") = "")
      .def("set_bool", &JsonBasedParameters::setBool, R"(
        Sets a Boolean value to a given key.

        :param key: Key to set
        :type key: str
        :param value: Boolean value to set
        :type value: bool
        )",
           py::arg("key"), py::arg("value"))
      .def("get_bool", &JsonBasedParameters::getBool, R"(
        Gets the Boolean value of the given key.

        :param key: Key to get
        :type key: str
        :rtype: bool
        )",
           py::arg("key"))
      .def("set_int", &JsonBasedParameters::setInt, R"(
        Sets a integer value to a given key.

        :param key: Key to set
        :type key: str
        :param value: Integer value to set
        :type value: int
        )",
           py::arg("key"), py::arg("value"))
      .def("get_int", &JsonBasedParameters::getInt, R"(
        Gets the integer value of the given key.

        :param key: Key to get
        :type key: str
        :rtype: int
        )",
           py::arg("key"))
      .def("set_string", &JsonBasedParameters::setString, R"(
        Sets a string value to a given key.

        :param key: Key to set
        :type key: str
        :param value: String value to set
        :type value: str
        )",
           py::arg("key"), py::arg("value"))
      .def("get_string", &JsonBasedParameters::getString, R"(
        Gets the string value of the given key.

        :param key: Key to get
        :type key: str
        :rtype: str
        )",
           py::arg("key"));
}

// InternalFlags is bound with no methods of its own. Everything it offers comes from the
// JsonBasedParameters base, which must be registered first.
void bindInternalFlags(py::module_& m)
{
  py::class_<InternalFlags, JsonBasedParameters, std::shared_ptr<InternalFlags>>(
      m, "InternalFlags");

  // The reference policy leaves ownership with C++, so Python never frees the returned flags, and
  // settings made through the handle change the flags object itself.
  m.def("vantelis_internal_flags", &vantelisInternalFlags, R"(
        Returns the internal flags that control various settings.

        :rtype: InternalFlags
        )",
        py::return_value_policy::reference);
}

} // namespace vantelis
