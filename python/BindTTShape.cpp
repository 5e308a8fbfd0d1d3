/*
 * Exposes tile tensor shapes to Python: the ActionType enum, single dimensions (TTDim), and whole
 * shapes (TTShape) built from them. Both classes persist through their SaveableBasic base, so that
 * base must be bound first. bindTTDim must run before bindTTShape, because TTShape's defaults and
 * arguments use ActionType and TTDim. Integer lists come in through checked arrays and go back out
 * as numpy arrays. get_dim returns a view into the shape, and a few wrappers check indexes
 * themselves and raise IndexError before calling into C++.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "math/TTDim.h"
#include "math/TTShape.h"
#include "python/NumpyUtils.h"
#include "python/TensorViews.h"

namespace py = pybind11;

namespace vantelis {

// ActionType is registered before TTDim because pybind11 turns the OTHER_ACTION_TYPE default of
// is_compatible into a Python object while binding, and the import would fail if the enum were not
// yet known.
void bindTTDim(py::module_& m)
{
  // export_values also puts the three values in the module namespace, so both
  // ActionType.OTHER_ACTION_TYPE and OTHER_ACTION_TYPE work from Python.
  py::enum_<ActionType>(m, "ActionType", R"(
    Kinds of operators for tile-tensor methods. TTShape.is_compatible tests
    whether binary elementwise operators can be applied to tile tensors of two
    shapes; for complex-packed shapes the answer depends on whether the
    operator is multiplicative or additive, hence its optional ActionType
    argument. Its default, OTHER_ACTION_TYPE, is the most restrictive kind,
    since it allows no assumption about the operator.
    )")
      .value("ADDITIVE_ACTION_TYPE", ADDITIVE_ACTION_TYPE)
      .value("MULTIPLICATIVE_ACTION_TYPE", MULTIPLICATIVE_ACTION_TYPE)
      .value("OTHER_ACTION_TYPE", OTHER_ACTION_TYPE)
      .export_values();

  // Keyword names are bound exactly as written and callers must match them, including
  // are_unused_slots_unkown, actionType in apply_compatibility_adjustments and action_type in
  // is_compatible. Only the first two constructor arguments lack defaults. TTDim(4, 8) is thus a
  // dim of original size 4 and tile size 8, with num_duplicated 1 and all three flags off.
  py::class_<TTDim, SaveableBasic, std::shared_ptr<TTDim>>(m, "TTDim", R"(
    One dimension of a tile tensor shape: its sizes and how it is laid out.
    See TTShape for more details.
    )")
      .def(py::init<int, int, int, bool, bool, bool>(), py::arg("original_size"),
           py::arg("tile_size"), py::arg("num_duplicated") = 1,
           py::arg("are_unused_slots_unkown") = false, py::arg("is_interleaved") = false,
           py::arg("is_complex_packed") = false)
      .def("is_incomplete", &TTDim::isIncomplete)
      .def("is_compatible", &TTDim::isCompatible, R"(
             Returns whether the other dimension is compatible with this one for
             a tile tensor operator of the given kind.
             )",
           py::arg("other"), py::arg("action_type") = OTHER_ACTION_TYPE)
      .def("apply_compatibility_adjustments", &TTDim::applyCompatibilityAdjustments, R"(
             Changes this dimension into the result of applying a tile tensor
             operator on it and the other.
             )",
           py::arg("other"), py::arg("actionType"))
      .def("reduce_original_size", &TTDim::reduceOriginalSize,
           py::arg("new_original_size"), py::arg("new_interleaved_external_size") = false)
      .def("set_original_size",
           py::overload_cast<int, bool>(&TTDim::setOriginalSize),
           py::arg("size"),
           py::arg("keep_interleaved_external_size") = false)
      .def("set_tile_size", &TTDim::setTileSize, py::arg("size"))
      .def("set_num_duplicated", &TTDim::setNumDuplicated, py::arg("num"))
      .def("set_are_unused_slots_unknown", &TTDim::setAreUnusedSlotsUnknown, R"(
             Sets the flag telling that the unused slots hold unknown values.

             :param are_unknown: The flag.
             :type are_unknown: bool
             :raises ValueError: If the flag is set on a dimension without unused slots.
             )",
           py::arg("are_unknown"))
      .def("set_unused_slots_unknown", &TTDim::setUnusedSlotsUnknown, R"(
             Declares the unused slots, if there are any, to be unknown.
             )")
      .def("set_interleaved", &TTDim::setInterleaved, R"(
             Turns interleaving on or off.

             :param is_interleaved: Whether the dimension is interleaved.
             :type is_interleaved: bool
             :param external_size_divisor: When interleaved, the external size is
                 forced to be divisible by it. Defaults to 1.
             :type external_size_divisor: int
             )",
           py::arg("is_interleaved"), py::arg("external_size_divisor") = 1)
      .def("set_interleaved_external_size", &TTDim::setInterleavedExternalSize, R"(
             Sets the external size of an interleaved dimension; it must be at
             least the minimal external size.
             )",
           py::arg("new_size"))
      .def("set_is_complex_packed", &TTDim::setIsComplexPacked, R"(
             Sets the complex-packed flag.
             )",
           py::arg("val"))
      .def("set_incomplete", &TTDim::setIncomplete)
      .def("duplicate", &TTDim::duplicate, R"(
             Sets the dimension to be duplicated. Assumes it is incomplete or of
             original size 1, and not yet duplicated.

             :param dup: The number of duplications; -1 means duplicate to the
                 entire tile size.
             :type dup: int
             :raises ValueError: For an original size above 1 or a dimension
                 already duplicated.
             )",
           py::arg("dup") = -1)
      .def("get_are_unused_slots_unknown", &TTDim::getAreUnusedSlotsUnknown)
      .def("is_fully_duplicated", &TTDim::isFullyDuplicated)
      .def("get_original_size", &TTDim::getOriginalSize, R"(
             Returns original size.
             )")
      .def("get_original_size_slots", &TTDim::getOriginalSizeSlots, R"(
             Returns the minimal number of slots required to store the original
             size numbers.
             )")
      .def("get_tile_size", &TTDim::getTileSize)
      .def("get_num_duplicated", &TTDim::getNumDuplicated, R"(
             Returns number of duplications.
             )")
      .def("get_num_duplicated_slots", &TTDim::getNumDuplicatedSlots, R"(
             Returns the number of slots that contain duplicated values.
             )")
      .def("get_is_complex_packed", &TTDim::getIsComplexPacked, R"(
             Returns whether the dimension is complex packed.
             )")
      .def("get_external_size", &TTDim::getExternalSize)
      .def("get_num_used_slots", &TTDim::getNumUsedSlots)
      .def("get_num_unused_slots", &TTDim::getNumUnusedSlots)
      .def("is_degenerate_tile", &TTDim::isDegenerateTile)
      .def("is_interleaved", &TTDim::isInterleaved)
      .def("get_max_used_slots_in_tile", &TTDim::getMaxUsedSlotsInTile, R"(
             Returns a bound on the number of used slots along this dimension in
             a single tile.
             )")
      .def("is_equal_on_original_slots", &TTDim::isEqualOnOriginalSlots, py::arg("other"),
           py::arg("enforceInterleavedExternalSize") = true)
      .def("__eq__",
           [](const TTDim& self, const py::object& other) -> py::object {
             // Anything but a TTDim is left to Python's own comparison.
             if (other.is_none() || !py::isinstance<TTDim>(other))
               return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             // Reached only for a TTDim, so the cast succeeds and the result is the C++
             // operator==. For any other operand, NotImplemented makes Python try the reflected
             // side and then fall back to identity, so comparing a TTDim with 3 or None gives
             // False instead of raising.
             return py::bool_(self == other.cast<const TTDim&>());
           });
}

// Tag types naming the parameter words of the checked integer arrays below; each word matches the
// py::arg of the method taking the array, such as tshape for the constructor.
struct TileSizesParam
{
  static IntParamWords words() { return {"tshape"}; }
};

struct DimsToDuplicateParam
{
  static IntParamWords words() { return {"dims_to_duplicate"}; }
};

struct OrgSizesParam
{
  static IntParamWords words() { return {"org_sizes"}; }
};

// Needs TTDim and ActionType already bound, because add_dim and insert_dim_at take a TTDim and
// several methods default to OTHER_ACTION_TYPE.
void bindTTShape(py::module_& m)
{
  // The copy constructor, __copy__ and __deepcopy__ each build a new TTShape with the C++ copy
  // constructor. __deepcopy__ ignores its memo dict, so the copy module gets the same result from
  // both.
  py::class_<TTShape, SaveableBasic, std::shared_ptr<TTShape>>(m, "TTShape", R"(
    A tile tensor shape: the metadata that defines the packing details of a
    tile tensor. Printed as a string in tile tensor shape notation.
    )")
      .def(py::init<>())
      .def(py::init([](const CheckedIntArray<TileSizesParam>& tileSizes) {
             // The tile sizes arrive as a checked integer array; a shape made from [8, 16] has two
             // dims, with tile sizes 8 and 16.
             return TTShape(tileSizes.values);
           }),
           R"(
             Initialize a ttshape with just tile dimension sizes defined.
             )",
           py::arg("tshape"))
      .def(py::init([](const TTShape& src) { return std::make_shared<TTShape>(src); }), R"(
             Copy constructor.
             )",
           py::arg("src"))
      .def("__copy__", [](const TTShape& self) { return TTShape(self); })
      .def("__deepcopy__", [](const TTShape& self, py::dict) { return TTShape(self); })
      .def("add_dim", &TTShape::addDim, py::arg("dim"), py::arg("place") = -1)
      .def("add_dim",
           [](TTShape& self, int originalSize, int tileSize, int numDuplicated,
              bool unknown, bool interleaved, bool complexPacked) {
             // Builds the TTDim from the same arguments and defaults as the TTDim constructor, and
             // passes -1 as place, the default of the first add_dim overload. A TTDim argument
             // matches that first overload, while integers such as add_dim(4, 8) fall through to
             // this one.
             self.addDim(
                 TTDim(originalSize, tileSize, numDuplicated, unknown, interleaved, complexPacked),
                 -1);
           },
           py::arg("original_size"), py::arg("tile_size"), py::arg("num_duplicated") = 1,
           py::arg("are_unused_slots_unkown") = false, py::arg("is_interleaved") = false,
           py::arg("is_complex_packed") = false)
      .def("get_dim",
           [](const std::shared_ptr<TTShape>& self, int dim) {
             // Reports a dim that does not exist before the view is made.
             self->validateDimExists(dim);
             // makeDimView is given the shape's shared_ptr rather than a copy of the shape, which
             // is why self is taken as a shared_ptr here.
             return makeDimView(self, dim);
           },
           R"(
             Returns the dimension stored inside this shape, not a copy: changes
             made through it change the shape.

             :param dim: The index of the dimension.
             :type dim: int
             :rtype: TTDim
             )",
           py::arg("dim"))
      .def("get_sub_shape", &TTShape::getSubShape, R"(
             Returns the shape of dims [first, last).
             )",
           py::arg("first"), py::arg("last"))
      .def("get_original_sizes",
           [](const TTShape& self, bool withDups) {
             // include_duplications is forwarded to getOriginalSizes as is, defaulting to false.
             return intVectorToNumpy(self.getOriginalSizes(withDups));
           },
           py::arg("include_duplications") = false)
      .def("get_tile_sizes", [](const TTShape& self) { return intVectorToNumpy(self.getTileSizes()); })
      .def("get_external_sizes",
           [](const TTShape& self) { return intVectorToNumpy(self.getExternalSizes()); })
      .def("get_with_duplicated_dim", &TTShape::getWithDuplicatedDim, py::arg("dim"))
      .def("get_with_duplicated_dims",
           [](const TTShape& self, const CheckedIntArray<DimsToDuplicateParam>& dims) {
             // The dim indexes are checked as integers first, then passed on, and the shape
             // returned by getWithDuplicatedDims goes back to Python.
             return self.getWithDuplicatedDims(dims.values);
           },
           py::arg("dims_to_duplicate"))
      .def("get_incomplete_tile_sizes_and_interleaved",
           &TTShape::getIncompleteTileSizesAndInterleaved)
      .def("set_original_sizes",
           [](TTShape& self, const CheckedIntArray<OrgSizesParam>& sizes, bool keep) {
             // keep_interleaved_external_sizes defaults to false and goes along with the sizes to
             // setOriginalSizes, as in set_original_size of a single TTDim.
             self.setOriginalSizes(sizes.values, keep);
           },
           py::arg("org_sizes"), py::arg("keep_interleaved_external_sizes") = false)
      .def("is_incomplete", &TTShape::isIncomplete)
      .def("are_all_dims_incomplete", &TTShape::areAllDimsIncomplete)
      .def("is_diagonalized", &TTShape::isDiagonalized, R"(
             Returns whether this shape is diagonalized in its first two dimensions.
             )")
      .def("set_diagonalized", &TTShape::setDiagonalized, R"(
             Sets the diagonalized flag. A diagonalized shape must satisfy:
             At least 2 dims.
             Dims 0-1 not duplicated, interleaved, or complex packed.
             Original size of dim 0 must be divisible by tileSize[0]*tileSize[1]
             )",
           py::arg("val"))
      .def("is_compatible", &TTShape::isCompatible, py::arg("other"),
           py::arg("actionType") = OTHER_ACTION_TYPE)
      .def("assert_compatible", &TTShape::assertCompatible, py::arg("other"),
           py::arg("action_type") = OTHER_ACTION_TYPE, py::arg("text") = "")
      .def("apply_compatibility_adjustments", &TTShape::applyCompatibilityAdjustments,
           py::arg("other"), py::arg("action_type"))
      .def("tile_layout_to_string", &TTShape::tileLayoutToString)
      .def("get_num_used_tiles", &TTShape::getNumUsedTiles)
      .def("get_num_slots_in_tile", &TTShape::getNumSlotsInTile)
      .def("get_num_dims", &TTShape::getNumDims)
      .def("get_rotate_offset_of_dim",
           [](const TTShape& self, int i) {
             // -1 asks for the whole tile; anything below names no dim.
             if (i < -1)
               throw py::index_error("Dim index " + std::to_string(i) +
                                     " does not exist for this shape");
             // Only indexes below -1 are refused here: -2 raises IndexError, while -1 and every
             // index from 0 up pass on. An index past the last dim is left to
             // getRotateOffsetOfDim.
             return self.getRotateOffsetOfDim(i);
           },
           py::arg("i"))
      .def("contains_unknown_unused_slots", &TTShape::containsUnknownUnusedSlots)
      .def("clear_unknowns", &TTShape::clearUnknowns)
      .def("set_all_unused_slots_unknown", &TTShape::setAllUnusedSlotsUnknown, R"(
             Turns on the unknown flag for all dimensions which have unused slots.
             )")
      .def("insert_dim_at",
           [](TTShape& self, const TTDim& dim, int pos) {
             // Valid positions run from 0 to the number of dims inclusive. With 3 dims, positions
             // 0 to 3 are accepted, 3 appending, while -1 or 4 raise IndexError before the shape
             // is touched.
             if (pos < 0 || pos > self.getNumDims())
               throw py::index_error("Cannot insert a dim at position " + std::to_string(pos) +
                                     " of a shape of " + std::to_string(self.getNumDims()) +
                                     " dims");
             self.insertDimAt(dim, pos);
           },
           R"(
             Inserts a dimension at the given position; the dim at pos and those
             after it move up by one. pos runs from 0 to the number of dims (that
             number appends). No diagonalization checks are made.
             )",
           py::arg("dim"), py::arg("pos"))
      .def("is_rotatable", &TTShape::isRotatable, py::arg("dim"))
      .def("is_degenerate_tile_dim", &TTShape::isDegenerateTileDim, py::arg("dim"));
}

} // namespace vantelis
