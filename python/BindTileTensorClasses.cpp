#include "python/PyvantelisBindings.h"

#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TileTensor.h"

namespace py = pybind11;

namespace vantelis {

void declareTileTensorClasses(py::module_& m)
{
  // Only the class objects: the tile-tensor bindings fetch them from the
  // module by name and add their methods.
  py::class_<TileTensor, Saveable, std::shared_ptr<TileTensor>>(m, "TileTensor");
  py::class_<CTileTensor, TileTensor, std::shared_ptr<CTileTensor>>(m, "CTileTensor");
  py::class_<PTileTensor, TileTensor, std::shared_ptr<PTileTensor>>(m, "PTileTensor");
}

} // namespace vantelis
