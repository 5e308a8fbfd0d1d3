/*
 * Adds Python methods to the tile-tensor classes that declareTileTensorClasses creates on the
 * module, and registers the LazyMode enum. Each bind function fetches its class object by name
 * with m.attr and attaches methods to it, so the declaring function has to run first. Library
 * methods that return a new tensor by value are wrapped with returningOwned or ownForPython to
 * give Python a shared owner. Methods that pick out a tile return views made by makeTileView from
 * the tensor's shared pointer. Integer-list parameters go through CheckedIntArray and
 * CheckedIntList, named by small tag structs.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <vector>

#include <pybind11/stl.h>

#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TileTensor.h"
#include "python/NumpyUtils.h"
#include "python/TensorOwnership.h"
#include "python/TensorViews.h"

// LazyMode lies outside the library's namespace; this makes its values go
// through the checked casters too. Only this unit converts LazyMode.
std::true_type isLibraryTypeProbe(LazyMode*);

namespace py = pybind11;

namespace vantelis {

namespace {

// Set as __doc__ on both TileTensor and PTileTensor, because neither class object is created here
// with a docstring of its own.
const char* const plainDoc = R"(
    A plaintext tile tensor. A tile tensor is a data structure for storing
    tensors (multi-dimensional arrays such as vectors, matrices or higher
    dimensional arrays) in a set of fixed-size tiles, in this case plaintexts.
    )";

// Tag naming the get_tile_at index list "ind" for CheckedIntArray, matching the :param ind: in
// that method's docstring.
struct TileIndicesParam
{
  static IntParamWords words() { return {"ind"}; }
};

// Tag naming the dimension list "dims" for CheckedIntList, used by the list overloads of
// get_multiply_and_sum and multiply_and_sum_to, whose keyword is also dims.
struct MultipliedDimsParam
{
  static IntParamWords words() { return {"dims"}; }
};

using MultipliedDims = CheckedIntList<MultipliedDimsParam>;

} // namespace

// The TileTensor methods bound here are inherited in Python by CTileTensor and PTileTensor through
// their registered base, so bindPTileTensor does not bind them again.
void bindTileTensor(py::module_& m)
{
  // export_values is not called, so the values are reachable only as LazyMode.NONE and so on, not
  // as module attributes.
  py::enum_<LazyMode>(m, "LazyMode", "Lazy mode.")
      .value("NONE", NONE)
      .value("LAZY_ENCODING", LAZY_ENCODING)
      .value("LAZY_LOADING", LAZY_LOADING);

  // Casting the fetched attribute to py::class_ reuses the existing type object. The template
  // arguments restate its declaration so that def can take TileTensor members.
  py::class_<TileTensor, Saveable, std::shared_ptr<TileTensor>> cls =
      m.attr("TileTensor");
  cls.attr("__doc__") = plainDoc;
  cls.def("validate_packed", &TileTensor::validatePacked, R"(
             Asserts that object is packed (filled with content).

             :raises RuntimeError: If object is not packed.
             )")
      .def("get_shape",
           [](const std::shared_ptr<TileTensor>& self) {
             // The tensor's own shape, sharing the tensor's ownership.
             return std::shared_ptr<TTShape>(self, const_cast<TTShape*>(&self->getShape()));
           },
           R"(
             Returns this object's tile tensor shape.
             )")
      .def("get_tile_at",
           [](const std::shared_ptr<TileTensor>& self,
              const CheckedIntArray<TileIndicesParam>& inds) {
             const std::vector<int>& indices = inds.values;
             // Called only for its checks, with the result discarded, so bad indices raise before
             // tileIndsToFlatInd is asked to convert them.
             self->getTileAt(indices); // reports bad indices in the library's words
             // The view takes self's shared owner and the flat index of these indices, which is
             // the numbering get_tile_by_flat_index accepts. So get_tile_at with some indices and
             // get_tile_by_flat_index with their converted index reach the same tile.
             return makeTileView(self, static_cast<int>(self->tileIndsToFlatInd(indices)));
           },
           R"(
             Returns the tile specified by the given indices.

             :param ind: Indices
             :type ind: pyarray<int>
             )")
      .def("get_tile_by_flat_index",
           [](const std::shared_ptr<TileTensor>& self, int ind) {
             // ind goes to makeTileView as given, numbered by the first-order convention, without
             // the getTileAt call that get_tile_at makes first.
             return makeTileView(self, ind);
           },
           R"(
             Returns the i'th tile in a flattened order according to the
             first-order convention.

             :param ind: Flat index
             :type ind: int
             )",
           py::arg("ind"))
      .def("get_num_used_tiles", &TileTensor::getNumUsedTiles, R"(
             Returns the number of tiles this tile tensor uses.
             )")
      .def("get_multiply", returningOwned(&TileTensor::getMultiply), R"(
             Returns the result of elementwise multiplication of this and other
             CTileTensor. Relies on CTile::multiply.

             :param other: Other CTileTensor to multiply by.
             :type other: CTileTensor
             )",
           py::arg("other"))
      .def("get_multiply_raw", returningOwned(&TileTensor::getMultiplyRaw), R"(
             Returns the result of elementwise multiplication of this and other
             CTileTensor. Relies on CTile::multiplyRaw.

             :param other: Other CTileTensor to multiply by.
             :type other: CTileTensor
             )",
           py::arg("other"))
      .def("get_add", returningOwned(&TileTensor::getAdd), R"(
             Returns the elementwise sum of this and other. Relies on CTile::add.
             )",
           py::arg("other"))
      .def("get_add_raw", returningOwned(&TileTensor::getAddRaw), R"(
             Returns the elementwise sum of this and other. Relies on CTile::addRaw.
             )",
           py::arg("other"))
      .def("get_multiply_and_sum",
           returningOwned(py::overload_cast<const CTileTensor&, int>(
               &TileTensor::getMultiplyAndSum, py::const_)),
           R"(
             Returns the elementwise product with other, summed over the dimension.
             )",
           py::arg("other"), py::arg("dim"))
      .def("get_multiply_and_sum",
           [](const TileTensor& self, const CTileTensor& other, const MultipliedDims& dims) {
             // pybind11 tries overloads in registration order. A call like
             // get_multiply_and_sum(other, 1) is taken by the int overload bound just before. A
             // list such as [0, 2] fails the int conversion and lands here, and ownForPython gives
             // Python a shared owner of the returned tensor.
             return ownForPython(self.getMultiplyAndSum(other, dims.values));
           },
           R"(
             Returns the elementwise product with other, summed over the dimensions.
             )",
           py::arg("other"), py::arg("dims"))
      .def("multiply_and_sum_to",
           py::overload_cast<CTileTensor&, int>(&TileTensor::multiplyAndSumTo, py::const_), R"(
             Equivalent to other.multiplyAndSum(*this, dim).
             )",
           py::arg("other"), py::arg("dim"))
      .def("multiply_and_sum_to",
           [](const TileTensor& self, CTileTensor& other, const MultipliedDims& dims) {
             // Writes into other in place and returns None. As with get_multiply_and_sum, a single
             // int dim is taken by the int overload registered before this one, so only a list
             // reaches here.
             self.multiplyAndSumTo(other, dims.values);
           },
           R"(
             Equivalent to other.multiplyAndSum(*this, dims).
             )",
           py::arg("other"), py::arg("dims"))
      .def("to_device", &TileTensor::toDevice, R"(
             Moves the tensor to another device.

             :param type: The device type.
             :type type: DeviceType
             :param device_id: From 0 to n-1 for n devices of the type.
             :type device_id: int
             )",
           py::arg("type"), py::arg("device_id") = 0)
      .def("get_current_device", &TileTensor::getCurrentDevice, R"(
             Returns the current device.

             :rtype: DeviceType, int
             )")
      .def("assert_integrity", &TileTensor::assertIntegrity, R"(
             Validates the integrity of the tensor, for internal checks. Returns
             the maximal difference found, 0 for an uninitialised tensor.

             :param epsilon: Defaults to 1e-6.
             :type epsilon: float
             :raises RuntimeError: If the test fails.
             )",
           py::arg("epsilon") = 1e-6)
      .def("get_estimated_memory_usage_bytes", &TileTensor::getEstimatedMemoryUsageBytes, R"(
             Returns an estimation of the memory usage, or -1 if not supported.
             )");
}

// Needs PTileTensor already on the module. set_chain_index and get_set_chain_index each take
// either another PTileTensor or an int. The PTileTensor overload is registered first, so a tensor
// argument goes there and an int falls through to the second.
void bindPTileTensor(py::module_& m)
{
  // Fetched by name like TileTensor. Its registered base TileTensor is what makes the methods
  // bound in bindTileTensor callable on a PTileTensor.
  py::class_<PTileTensor, TileTensor, std::shared_ptr<PTileTensor>> cls = m.attr("PTileTensor");
  cls.attr("__doc__") = plainDoc;
  // make remembers he and ties the new empty tensor to it, so the tensor keeps its context alive
  // after Python drops its own reference.
  cls.def(py::init([](const std::shared_ptr<HeContext>& he) {
            return ContextLifetime::make<PTileTensor>(he);
          }),
          R"(
             Constructs an empty PTileTensor object.

             :param he: The context.
             :type he: HeContext
             )",
          py::arg("he"))
      .def(py::init([](const PTileTensor& src) { return ownForPython(PTileTensor(src)); }), R"(
             Copy constructor.

             :param src: Object to copy.
             :type src: PTileTensor
             )",
           py::arg("src"))
      .def("__copy__", [](const PTileTensor& self) { return ownForPython(PTileTensor(self)); })
      .def("__deepcopy__",
           [](const PTileTensor& self, py::dict) { return ownForPython(PTileTensor(self)); })
      .def("reduce_chain_index", &PTileTensor::reduceChainIndex, R"(
             Calls corresponding function for every PTile.
             )")
      .def("set_chain_index",
           py::overload_cast<const PTileTensor&>(&PTileTensor::setChainIndex), R"(
             Calls corresponding function for every PTile.

             :param other: PTileTensor to get chain index from.
             :type other: PTileTensor
             )",
           py::arg("other"))
      .def("set_chain_index", py::overload_cast<int>(&PTileTensor::setChainIndex), R"(
             Calls corresponding function for every PTile.

             :param chain_index: The required chain index.
             :type chain_index: int
             )",
           py::arg("chain_index"))
      .def("get_chain_index", &PTileTensor::getChainIndex, R"(
             Returns chain index of tiles. They are maintained to have equal chain index.
             )")
      .def("get_reduce_chain_index", returningOwned(&PTileTensor::getReduceChainIndex), R"(
             Returns a copy with every tile's chain index reduced.
             )")
      .def("get_set_chain_index",
           returningOwned(py::overload_cast<const PTileTensor&>(&PTileTensor::getSetChainIndex,
                                                                 py::const_)),
           R"(
             Returns a copy at the chain index of other.
             )",
           py::arg("other"))
      .def("get_set_chain_index",
           returningOwned(py::overload_cast<int>(&PTileTensor::getSetChainIndex, py::const_)),
           R"(
             Returns a copy at the given chain index.
             )",
           py::arg("chain_index"));
}

} // namespace vantelis
