/*
 * Binds the verbosity levels, the Printable base that gives bound objects a string form, and the
 * print settings object together with the function that returns it. bindPrintable has to run
 * before any binding that lists Printable as a base, such as Padding2d and Protocol.
 */
#include "python/PyvantelisBindings.h"

#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/Printable.h"

namespace py = pybind11;

namespace vantelis {

void bindPrintable(py::module_& m)
{
  // export_values also places each level at module scope, so VERBOSITY_LOW and
  // Verbosity.VERBOSITY_LOW both work.
  py::enum_<Verbosity>(m, "Verbosity", "Verbosity levels.")
      .value("VERBOSITY_NONE", VERBOSITY_NONE)
      .value("VERBOSITY_LOW", VERBOSITY_LOW)
      .value("VERBOSITY_REGULAR", VERBOSITY_REGULAR)
      .value("VERBOSITY_DETAILED", VERBOSITY_DETAILED)
      .value("VERBOSITY_EXTRA_DETAILED", VERBOSITY_EXTRA_DETAILED)
      .export_values();

  // Held by shared_ptr; derived bindings list Printable as their base with the same shared_ptr
  // holder, which pybind11 needs for the base relation to hold.
  py::class_<Printable, std::shared_ptr<Printable>>(m, "Printable")
      .def("to_string", &Printable::toString, R"(
             Convert object to string.

             :param verbosity: Verbosity level (default=VERBOSITY_REGULAR)
             :type verbosity: Verbosity
             )",
           py::arg("verbosity") = VERBOSITY_REGULAR)
      .def("__repr__", [](const Printable& printable) {
        // repr always uses VERBOSITY_REGULAR, so it matches to_string() called with its default
        // argument.
        return printable.toString(VERBOSITY_REGULAR);
      });
}

void bindPrintOptions(py::module_& m)
{
  // Uses pybind11's default holder, yet Python never owns the instance because get_print_options
  // hands it out by reference; each attribute write, such as get_print_options().precision = 3,
  // changes the C++ object that later prints read.
  py::class_<PrintOptions>(m, "PrintOptions", R"(
    Options affecting printing of vantelis objects for debug purposes.

    This is a singleton object obtained by get_print_options().
    Changing its members affects all later debug prints.
    For example, numPrintedElements (default 4) and numPrintedLastElements
    (default 1) control how many elements from the beginning and from the end
    of a decrypted vector a CTile print shows.
    )")
      .def_readwrite("num_printed_elements", &PrintOptions::numPrintedElements,
                     R"(
                       When printing an array, how many elements will be printed.
                       )")
      .def_readwrite("num_printed_last_elements",
                     &PrintOptions::numPrintedLastElements, R"(
                       When printing an array, additional elements printed at the end.
                       )")
      .def_readwrite("print_complex_numbers", &PrintOptions::printComplexNumbers,
                     R"(
                       When set to false, even when printing complex numbers the imaginary part
                       is discarded.
                       )")
      .def_readwrite("use_scientific_notation",
                     &PrintOptions::useScientificNotation, R"(
                       When set to false, numbers will be printed in conventional decimal form 
                       (e.g., 1.234)
                       )")
      .def_readwrite("precision", &PrintOptions::precision, R"(
                       Precision setting when printing floating point numbers.
                       )")
      .def_readwrite("table_cell_width", &PrintOptions::tableCellWidth, R"(
                       Width of element when printing tables of numbers.
                       )")
      .def_readwrite("factor", &PrintOptions::factor, R"(
                       When set to a value other than one, some ciphertext prints
                       will include the values multiplied by this factor, in addition
                       to the original ones.
                       )")
      .def_readwrite("print_encrypted_content",
                     &PrintOptions::printEncryptedContent, R"(
                       When set to true, some ciphertext prints will print
                       The ciphertext itself, e.g., the CRT residues of the
                       ciphertext's polynomials.
                       )")
      .def_readwrite("tt_demo_tiles", &PrintOptions::ttDemoTiles, R"(
                       Turning this flag on adds to tile tensor prints demonstration
                       of the tiles.
                       This only works for 2 non-trivial tile dimensions.
                       )");

  // return_value_policy::reference stops Python from copying or deleting the object; pybind11's
  // default for a returned lvalue reference is to copy it, and settings written to such a copy
  // would affect no print.
  m.def("get_print_options", &getPrintOptions, R"(
          Returns the singleton PrintOptions object which controls the print settings.
          )",
        py::return_value_policy::reference);
}

} // namespace vantelis
