#ifndef VANTELIS_PYTHON_TENSORVIEWS_H
#define VANTELIS_PYTHON_TENSORVIEWS_H

#include <memory>

#include "python/LibraryTypeCasters.h"

namespace vantelis {

class TileTensor;
class TTDim;
class TTShape;

/// A Python object for the tile at flatIndex inside owner, of the tile's own
/// class. It keeps the tensor alive; once the tensor has replaced its tiles
/// every use of the object is refused instead of reaching freed memory.
pybind11::object makeTileView(const std::shared_ptr<const TileTensor>& owner, int flatIndex);

/// Dimension index of owner, held so that Python gets the same guarantees.
std::shared_ptr<TTDim> makeDimView(const std::shared_ptr<TTShape>& owner, int index);

} // namespace vantelis

#endif
