/*
 * Exposes the bootstrap range enum and the BootstrapConfig struct to Python. The struct gets a
 * default constructor and a read-write property for each field, so Python code builds a config and
 * then sets the fields it needs.
 */
#include "python/PyvantelisBindings.h"

#include "math/bootstrap/BootstrapConfig.h"

namespace py = pybind11;

namespace vantelis {

void bindBootstrapConfig(py::module_& m)
{
  // export_values is not called, so Python names the values through the enum, as in
  // BootstrapRange.UNIT_RANGE, not at module level.
  py::enum_<BootstrapRange>(m, "BootstrapRange", R"(
                               An enum for controlling the range of supported
                               values for bootstrapping
                             )")
      .value("DEFAULT_RANGE", DEFAULT_RANGE, R"(
               Default bootstrapping range of the underlying library
             )")
      .value("UNIT_RANGE", UNIT_RANGE, R"(
               Supports bootstrapping in range [-1,1]
             )")
      .value("EXTENDED_RANGE", EXTENDED_RANGE, R"(
               Supports bootstrapping in extended range (differentiate across
               different libraries)
             )");

  // With no holder named, pybind11 holds the object in a std::unique_ptr. Each def_readwrite
  // property reads and writes the C++ member directly, and assigning a value the member's type
  // cannot take raises TypeError.
  py::class_<BootstrapConfig>(m, "BootstrapConfig", R"(
             A configuration of the Bootstrap process via various parameter setups.
           )")
      .def(py::init<>())
      .def_readwrite("support_complex_data", &BootstrapConfig::support_complex_data)
      .def_readwrite("duplicate_real_input", &BootstrapConfig::duplicate_real_input)
      .def_readwrite("target_chain_index", &BootstrapConfig::target_chain_index)
      .def_readwrite("verbose", &BootstrapConfig::verbose)
      .def_readwrite("store_enc_matrices", &BootstrapConfig::store_enc_matrices)
      .def_readwrite("load_enc_matrices", &BootstrapConfig::load_enc_matrices)
      .def_readwrite("range", &BootstrapConfig::range);
}

} // namespace vantelis
