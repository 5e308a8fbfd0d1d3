/*
 * Defines the extension module's entry point and a few small bindings: the DeviceType enum,
 * PlainShape's read accessors and an opaque DataPacking class. initModule refuses the import if
 * the library's flags failed to load. It then installs error translation, sets VERSION and calls
 * every registration function in a fixed order, with each base class before the classes derived
 * from it.
 */
#include "python/PyvantelisBindings.h"

#include <stdexcept>

#include <pybind11/stl.h>

#include "hebase/Device.h"
#include "hebase/InternalFlags.h"
#include "hebase/utils/VantelisVersion.h"
#include "math/DataPacking.h"
#include "math/PlainShape.h"

namespace py = pybind11;

namespace vantelis {

void bindDeviceType(py::module_& m)
{
  // export_values also puts DEVICE_CPU and DEVICE_GPU at module level, next to the enum.
  py::enum_<DeviceType>(m, "DeviceType", "Device types for CTile/PTile compute.")
      .value("DEVICE_CPU", DEVICE_CPU)
      .value("DEVICE_GPU", DEVICE_GPU)
      .export_values();
}

void bindPlainShape(py::module_& m)
{
  // SaveableBasic must already be registered as a Python class when this runs; initModule binds it
  // much earlier.
  py::class_<PlainShape, SaveableBasic, std::shared_ptr<PlainShape>>(m, "PlainShape", R"(
    A class to hold metadata of a plain tensor.
    )")
      .def(py::init<>(), R"(
             Constructs a new empty plain shape.
             )")
      .def("get_shape", &PlainShape::getShape, R"(
             Returns the shape of the tensor the object describes.

             :rtype: list of int
             )")
      .def("get_batch_dimension", &PlainShape::getBatchDim, R"(
             Returns the batch dimension, if set.

             :rtype: int or None
             )");
}

// Python receives a DataPacking only from make_data_packing, and passes it on.
void bindDataPacking(py::module_& m)
{
  // No constructor or method is bound here, so Python code cannot build or inspect one; the
  // shared_ptr holder lets it share ownership with the C++ side.
  py::class_<DataPacking, std::shared_ptr<DataPacking>>(m, "DataPacking");
}

void initModule(py::module_& m)
{
  // The library read its flags file while it was loaded and could only
  // report a failure there; without the flags most operations would fail
  // later, so the import fails now, with the reason.
  if (!InternalFlags::getStartupLoadError().empty())
    throw std::runtime_error(InternalFlags::getStartupLoadError());
  // This is installed before any class is bound, so that calls through the bindings report library
  // exceptions as standard Python exceptions.
  translateLibraryErrors(m);
  // VERSION is a plain string attribute, set once at import.
  m.attr("VERSION") = currentVersion.getVersionStr();
  bindPrintable(m);
  bindPrintOptions(m);
  bindSaveableBasic(m);
  bindSaveable(m);
  bindJsonBasedParameters(m);
  bindBootstrapConfig(m);
  bindPublicFunctions(m);
  bindDeviceType(m);
  bindHeTraits(m);
  bindHeConfigRequirement(m);
  bindHeContext(m);
  bindContextLoaders(m);
  bindInternalFlags(m);
  bindDoubleTensor(m);
  bindTile(m);
  bindPTile(m);
  bindCTile(m);
  bindEncoder(m);
  bindStorage(m);
  bindMultiPartyConfig(m);
  bindProtocols(m);
  bindProtocolMessage(m);
  bindTTDim(m);
  bindTTShape(m);
  // The calls keep the order the header requires, with bases before subclasses; moving one can
  // leave its base class unregistered at the moment it is used.
  declareTileTensorClasses(m);
  bindTileTensor(m);
  bindCTileTensor(m);
  bindPTileTensor(m);
  bindGenericPacking(m);
  bindTTEncoder(m);
  bindEncryptedData(m);
  bindCTileVector(m);
  bindFunctionEvaluator(m);
  bindTTFunctionEvaluator(m);
  bindNumberConfig(m);
  bindDataPacking(m);
  bindAesKey(m);
  bindDataLoaders(m);
  bindPadding2d(m);
  bindPlainShape(m);
  bindSealCkksContext(m);
  bindTrackingContext(m);
  bindMockupContext(m);
  bindDebugContext(m);
}

} // namespace vantelis

// The name given here must match the built extension's file name, or Python will not find the
// module's init function on import.
PYBIND11_MODULE(_pyvantelislite_cppwrappers, m) { vantelis::initModule(m); }
