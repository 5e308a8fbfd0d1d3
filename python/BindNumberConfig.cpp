/*
 * Registers the number-size and sign enumerations and the NumberConfig class in a Python module.
 * The static factories bit, integer, fixed_point and floating_point take those enumerations as
 * arguments, so the enumerations are registered first and the factory signatures can show their
 * Python names.
 */
#include "python/PyvantelisBindings.h"

#include <cstddef>

#include "math/aes/NumberConfig.h"

namespace py = pybind11;

namespace vantelis {

void bindNumberConfig(py::module_& m)
{
  // Not exported: the values are reached through their enumeration only.
  py::enum_<NumberSize>(m, "NumberSize")
      .value("SIZE_1_BIT", SIZE_1_BIT)
      .value("SIZE_8_BIT", SIZE_8_BIT)
      .value("SIZE_16_BIT", SIZE_16_BIT)
      .value("SIZE_32_BIT", SIZE_32_BIT);

  // Also bound without export_values, so Python code writes NumberSigned.UNSIGNED rather than a
  // module-level UNSIGNED.
  py::enum_<NumberSigned>(m, "NumberSigned")
      .value("SIGNED", SIGNED)
      .value("UNSIGNED", UNSIGNED);

  // SaveableBasic must already be bound in this module, since pybind11 resolves a listed base when
  // the class is registered and fails otherwise; the factories accept keyword arguments named as
  // in their docstrings, e.g. fixed_point(size=..., sign=..., fractional_part_bits=...).
  py::class_<NumberConfig, SaveableBasic, std::shared_ptr<NumberConfig>>(m, "NumberConfig", R"(
        A class to define the configuration of a number when represented in
        memory.
           )")
      .def(py::init<>())
      .def_static("bit", &NumberConfig::bit, R"(
                    Builds a configuration describing a 1-bit number.
           )")
      .def_static("integer", &NumberConfig::integer, R"(
                    Builds a configuration describing an integer.

                    :param size: The size of the number.
                    :param sign: Whether the number is signed or not.
           )",
                  py::arg("size"), py::arg("sign"))
      .def_static("fixed_point", &NumberConfig::fixedPoint, R"(
                    Builds a configuration describing a fraction represented by fixed
                    point.

                    :param size: The size of the number.
                    :param sign: Whether the number is signed or not.
                    :param fractional_part_bits: The number of bits allocated to the fractional
                      part of the number.
           )",
                  py::arg("size"), py::arg("sign"), py::arg("fractional_part_bits"))
      .def_static("floating_point", &NumberConfig::floatingPoint, R"(
                    Builds a configuration describing a fraction represented by floating
                    point.

                    :param size: The size of the number.
           )",
                  py::arg("size"));
}

} // namespace vantelis
