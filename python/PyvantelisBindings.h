#ifndef VANTELIS_PYTHON_PYVANTELISBINDINGS_H
#define VANTELIS_PYTHON_PYVANTELISBINDINGS_H

#include "python/LibraryTypeCasters.h"

#include "hebase/Device.h"

namespace vantelis {

// One registration function per bound unit; initModule calls them once, in
// an order where every Python base class precedes its subclasses.
void initModule(pybind11::module_& m);

// Library exceptions reach Python as the standard exception of their kind,
// with their message kept whatever bytes it quotes.
void translateLibraryErrors(pybind11::module_& m);

void bindPrintable(pybind11::module_& m);
void bindPrintOptions(pybind11::module_& m);
void bindSaveableBasic(pybind11::module_& m);
void bindSaveable(pybind11::module_& m);
void bindJsonBasedParameters(pybind11::module_& m);
void bindBootstrapConfig(pybind11::module_& m);
void bindPublicFunctions(pybind11::module_& m);
void bindDeviceType(pybind11::module_& m);
void bindHeTraits(pybind11::module_& m);
void bindHeConfigRequirement(pybind11::module_& m);
void bindHeContext(pybind11::module_& m);
void bindContextLoaders(pybind11::module_& m);
void bindInternalFlags(pybind11::module_& m);
void bindDoubleTensor(pybind11::module_& m);
void bindTile(pybind11::module_& m);
void bindPTile(pybind11::module_& m);
void bindCTile(pybind11::module_& m);
void bindEncoder(pybind11::module_& m);
void bindStorage(pybind11::module_& m);
void bindMultiPartyConfig(pybind11::module_& m);
void bindProtocols(pybind11::module_& m);
void bindProtocolMessage(pybind11::module_& m);
void bindTTDim(pybind11::module_& m);
void bindTTShape(pybind11::module_& m);
void declareTileTensorClasses(pybind11::module_& m);
void bindTileTensor(pybind11::module_& m);
void bindCTileTensor(pybind11::module_& m);
void bindPTileTensor(pybind11::module_& m);
void bindGenericPacking(pybind11::module_& m);
void bindTTEncoder(pybind11::module_& m);
void bindEncryptedData(pybind11::module_& m);
void bindCTileVector(pybind11::module_& m);
void bindFunctionEvaluator(pybind11::module_& m);
void bindTTFunctionEvaluator(pybind11::module_& m);
void bindNumberConfig(pybind11::module_& m);
void bindDataPacking(pybind11::module_& m);
void bindAesKey(pybind11::module_& m);
void bindDataLoaders(pybind11::module_& m);
void bindPadding2d(pybind11::module_& m);
void bindPlainShape(pybind11::module_& m);
void bindSealCkksContext(pybind11::module_& m);
void bindTrackingContext(pybind11::module_& m);
void bindMockupContext(pybind11::module_& m);
void bindDebugContext(pybind11::module_& m);

} // namespace vantelis

namespace pybind11 {
namespace detail {

// The module has no Python class for Device: every binding that returns one
// hands Python the pair (DeviceType, device id) as a tuple.
template <>
struct type_caster<vantelis::Device>
{
public:
  PYBIND11_TYPE_CASTER(vantelis::Device, const_name("Tuple[DeviceType, int]"));

  bool load(handle src, bool convert)
  {
    if (!isinstance<tuple>(src))
      return false;
    auto t = reinterpret_borrow<tuple>(src);
    if (t.size() != 2)
      return false;
    make_caster<vantelis::DeviceType> typeCaster;
    make_caster<int> idCaster;
    if (!typeCaster.load(t[0], convert) || !idCaster.load(t[1], convert))
      return false;
    value = vantelis::Device(cast_op<vantelis::DeviceType>(typeCaster),
                             cast_op<int>(idCaster));
    return true;
  }

  static handle cast(const vantelis::Device& src, return_value_policy, handle)
  {
    return make_tuple(pybind11::cast(src.first), src.second).release();
  }
};

} // namespace detail
} // namespace pybind11

#endif
