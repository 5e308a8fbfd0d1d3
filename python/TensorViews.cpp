#include "python/TensorViews.h"

#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/PTile.h"
#include "math/TTDim.h"
#include "math/TTShape.h"
#include "math/TileTensor.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// The deleters of the view holders: they own nothing but a share of the
// owner, and remember where the viewed part sat, so that a use can check the
// part is still there.
struct TileView
{
  std::shared_ptr<const TileTensor> owner;
  int index;
  void operator()(const void*) const {}
};

struct DimView
{
  std::shared_ptr<TTShape> owner;
  int index;
  void operator()(const void*) const {}
};

template <class T>
void checkTileView(const std::shared_ptr<T>& holder)
{
  const TileView* view = std::get_deleter<TileView>(holder);
  if (view != nullptr && view->owner->findStoredTile(view->index) != holder.get())
    throw std::runtime_error("This tile no longer belongs to its tile tensor: the "
                             "tensor has replaced its tiles since the tile was taken");
}

void checkDimView(const std::shared_ptr<TTDim>& holder)
{
  const DimView* view = std::get_deleter<DimView>(holder);
  if (view == nullptr)
    return;
  const TTShape& shape = *view->owner;
  if (view->index >= shape.getNumDims() || &shape.getDim(view->index) != holder.get())
    throw std::runtime_error("This TTDim no longer belongs to its shape: the shape "
                             "has changed its dims since the TTDim was taken");
}

/// Python keeps one object per address. A view whose part was replaced may
/// still be registered at an address that a new part now has; it is taken
/// off the register, so that the new part gets an object of its own (the old
/// view keeps refusing every use).
template <class T, class View>
void detachOtherViewsAt(const T* part, const void* owner, int index)
{
  const py::detail::type_info* info = py::detail::get_type_info(typeid(T));
  if (info == nullptr)
    return;
  auto& registered = py::detail::get_internals().registered_instances;
  auto range = registered.equal_range(part);
  std::vector<py::detail::instance*> stale;
  for (auto it = range.first; it != range.second; ++it) {
    py::detail::value_and_holder vh = it->second->get_value_and_holder(info, false);
    if (!vh || !vh.holder_constructed())
      continue;
    const View* view = std::get_deleter<View>(vh.holder<std::shared_ptr<T>>());
    if (view == nullptr || view->owner.get() != owner || view->index != index)
      stale.push_back(it->second);
  }
  for (py::detail::instance* inst : stale) {
    py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
    py::detail::deregister_instance(inst, vh.value_ptr(), info);
    vh.set_instance_registered(false);
  }
}

} // namespace

void checkViewStillValid(py::handle src)
{
  auto* instanceBase = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (!PyObject_TypeCheck(src.ptr(), instanceBase))
    return;
  const py::detail::type_info* info = py::detail::get_type_info(Py_TYPE(src.ptr()));
  if (info == nullptr)
    return;
  const std::type_info& type = *info->cpptype;
  if (type != typeid(CTile) && type != typeid(PTile) && type != typeid(TTDim))
    return;
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  py::detail::value_and_holder vh = inst->get_value_and_holder(info, false);
  if (!vh || !vh.holder_constructed())
    return;
  if (type == typeid(CTile))
    checkTileView(vh.holder<std::shared_ptr<CTile>>());
  else if (type == typeid(PTile))
    checkTileView(vh.holder<std::shared_ptr<PTile>>());
  else
    checkDimView(vh.holder<std::shared_ptr<TTDim>>());
}

py::object makeTileView(const std::shared_ptr<const TileTensor>& owner, int flatIndex)
{
  const Tile& tile = owner->getTileByFlatIndex(flatIndex);
  // The library hands tiles out as const, yet in-place operations through
  // the view are meant to change the tensor's tile.
  Tile& mutableTile = const_cast<Tile&>(tile);
  TileView view{owner, flatIndex};
  if (auto* c = dynamic_cast<CTile*>(&mutableTile)) {
    detachOtherViewsAt<CTile, TileView>(c, owner.get(), flatIndex);
    return py::cast(std::shared_ptr<CTile>(c, view));
  }
  if (auto* p = dynamic_cast<PTile*>(&mutableTile)) {
    detachOtherViewsAt<PTile, TileView>(p, owner.get(), flatIndex);
    return py::cast(std::shared_ptr<PTile>(p, view));
  }
  return py::cast(std::shared_ptr<Tile>(&mutableTile, view));
}

std::shared_ptr<TTDim> makeDimView(const std::shared_ptr<TTShape>& owner, int index)
{
  TTDim& dim = owner->getDim(index);
  detachOtherViewsAt<TTDim, DimView>(&dim, owner.get(), index);
  return std::shared_ptr<TTDim>(&dim, DimView{owner, index});
}

} // namespace vantelis
