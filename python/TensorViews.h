#ifndef VANTELIS_PYTHON_TENSORVIEWS_H
#define VANTELIS_PYTHON_TENSORVIEWS_H

#include <memory>

#include "python/LibraryTypeCasters.h"

namespace vantelis {

class TileTensor;
class TTShape;

/// A Python object for the tile at flatIndex inside owner, of the tile's own
/// class. It keeps the tensor alive; once the tensor has replaced its tiles
/// every use of the object is refused instead of reaching freed memory.
pybind11::object makeTileView(const std::shared_ptr<const TileTensor>& owner, int flatIndex);

/// A Python TTDim for dimension index of owner, with the same guarantees.
pybind11::object makeDimView(const std::shared_ptr<TTShape>& owner, int index);

} // namespace vantelis

#endif
