/*
 * Exposes the four-sided padding structure to Python: a default and a four-value constructor, the
 * four sides as read-write attributes, and helpers that test for all-zero padding, set every side
 * at once and give the larger side of each axis.
 */
#include "python/PyvantelisBindings.h"

#include "math/Padding2d.h"

namespace py = pybind11;

namespace vantelis {

// Printable must be bound before this call, as pybind11 resolves the base at registration; that
// base gives Padding2d to_string and repr. Attribute writes go straight into the C++ fields of the
// shared object, and both the constructor and set take the sides in left, right, up, down order.
void bindPadding2d(py::module_& m)
{
  // Only Printable as Python base: a padding is not saved on its own.
  py::class_<Padding2d, Printable, std::shared_ptr<Padding2d>>(m, "Padding2d", R"(
    A structure that holds padding for a 2d array.
    Used to specify convolution and mean pooling padding.
    )")
      .def(py::init<>(), R"(
             A constructor. Creates a Padding2d with default functionality.
             )")
      .def(py::init<int, int, int, int>(), R"(
             Construct a new Padding 2d object

             :param left: Left padding
             :type left: int
             :param right: Right padding
             :type right: int
             :param up: Up padding
             :type up: int
             :param down: Down padding
             :type down: int
             )",
           py::arg("left"), py::arg("right"), py::arg("up"), py::arg("down"))
      .def_readwrite("left", &Padding2d::left, "Left padding")
      .def_readwrite("right", &Padding2d::right, "Right padding")
      .def_readwrite("up", &Padding2d::up, "Up padding")
      .def_readwrite("down", &Padding2d::down, "Down padding")
      .def("all_zero", &Padding2d::allZero, R"(
             Returns if all padding values are zero
             )")
      .def("set", &Padding2d::set, R"(
             Set padding values

             :param left: Left padding
             :type left: int
             :param right: Right padding
             :type right: int
             :param up: Up padding
             :type up: int
             :param down: Down padding
             :type down: int
             )",
           py::arg("left"), py::arg("right"), py::arg("up"), py::arg("down"))
      .def("get_max_left_right", &Padding2d::getMaxLeftRight, R"(
             Returns the maximum of left and right padding
             )")
      .def("get_max_up_down", &Padding2d::getMaxUpDown, R"(
             Returns the maximum of up and down padding
             )");
}

} // namespace vantelis
