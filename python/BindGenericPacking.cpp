/*
 * Exposes the generic packing option enum and a default-constructible GenericPackingConfig, held
 * by shared_ptr, whose option and batch dimension Python sets directly.
 */
#include "python/PyvantelisBindings.h"

#include <pybind11/stl.h>

#include "math/GenericPackingConfig.h"

namespace py = pybind11;

namespace vantelis {

void bindGenericPacking(py::module_& m)
{
  py::enum_<GenericPackingOption>(m, "GenericPackingOption",
                                  "The option by which to pack data generically")
      .value("LOW_SPACE", LOW_SPACE)
      .value("SEPARATE_ELEMENTS", SEPARATE_ELEMENTS)
      .value("BATCH_PACKING", BATCH_PACKING);

  // Both fields are plain read-write attributes. Nothing here checks that batch_dim is set for the
  // options that need it.
  py::class_<GenericPackingConfig, std::shared_ptr<GenericPackingConfig>>(
      m, "GenericPackingConfig", R"(
    Configuration by which to pack data generically.
    )")
      .def(py::init<>())
      .def_readwrite("option", &GenericPackingConfig::option, R"(
    The option by which to pack data generically.
    )")
      .def_readwrite("batch_dim", &GenericPackingConfig::batchDim, R"(
    The batch dimension, must be provided when the generic packing
    option is SEPARATE_ELEMENTS or BATCH_PACKING.
    )");
}

} // namespace vantelis
