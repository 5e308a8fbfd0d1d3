/*
 * Exposes DoubleTensor to Python: a constructor from a numpy array through numpyToDoubleTensor,
 * to_numpy through doubleTensorToNumpy, an in-place add_scalar, and assert_equals, which returns
 * the mean squared error. The constructor's docstring goes through realValuesDoc with the
 * parameter name values. The std::string that realValuesDoc returns lives until the end of the
 * whole binding statement, so its c_str() stays valid while def runs. The eps and relative
 * defaults are set on the Python side as 1e-5 and false.
 */
#include "python/PyvantelisBindings.h"

#include "math/DoubleTensor.h"
#include "python/NumpyUtils.h"

namespace py = pybind11;

namespace vantelis {

void bindDoubleTensor(py::module_& m)
{
  py::class_<DoubleTensor>(m, "DoubleTensor", R"(
    A tensor of double values, of any number of dimensions.
    Uses the first-order convention: stored with the first index varying fastest.
    )")
      .def(py::init([](const DoubleArray& values) { return numpyToDoubleTensor(values); }),
           realValuesDoc(R"(
             Constructs a tensor holding a copy of the given array.
             )",
                         "values")
               .c_str())
      .def("to_numpy", &doubleTensorToNumpy, R"(
             Converts the tensor to a numpy array.

             :rtype: numpy.ndarray
             )")
      .def("add_scalar", &DoubleTensor::addScalar, R"(
             Adds a scalar to all elements, in place.

             :param val: The value to add.
             :type val: float
             )",
           py::arg("val"))
      .def("assert_equals", &DoubleTensor::assertEquals, R"(
             Verifies that this tensor equals another and returns the mean
             squared error (MSE).

             :param other: The tensor to compare with.
             :type other: DoubleTensor
             :param title: Printed when the check fails.
             :type title: str
             :param eps: The largest difference allowed in each slot. Defaults to 1e-5.
             :type eps: float
             :param relative: Compare relative differences. Defaults to false.
             :type relative: bool
             :rtype: float
             )",
           py::arg("other"), py::arg("title"), py::arg("eps") = 1e-5,
           py::arg("relative") = false);
}

} // namespace vantelis
