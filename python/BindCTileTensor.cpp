/*
 * Exposes the encrypted tile tensor class CTileTensor to Python by attaching constructors,
 * in-place arithmetic, reductions, chain-index control and copy-returning variants to a class
 * object registered elsewhere in the module. bindCTileTensor looks that class up by name, sets its
 * docstring and hands it in turn to four binders, each adding one group of methods. Methods that
 * return a new tensor are wrapped through ownForPython or returningOwned. Constructors that take a
 * context go through ContextLifetime::make, so every result reaches Python by one of these shared
 * routes. Parameters that accept either one dimension or a list of them are bound twice, with the
 * int overload registered first.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <optional>
#include <vector>

#include <pybind11/stl.h>

#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "python/TensorOwnership.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Supplies the parameter wording, through its static words(), that the Dims alias hands to
// CheckedIntList for the list form of a dim argument.
struct SummedDimParam
{
  static IntParamWords words() { return {"dim"}; }
};

// The same for the list form of a sum_dim argument, used by the SumDims alias.
struct SumDimParam
{
  static IntParamWords words() { return {"sum_dim"}; }
};

using Dims = CheckedIntList<SummedDimParam>;
using SumDims = CheckedIntList<SumDimParam>;

// Registers the constructors and copy hooks. Both context-taking factories build through
// ContextLifetime::make from the shared HeContext they are given. The copy constructor, __copy__
// and __deepcopy__ all run the C++ copy constructor and pass the result to ownForPython.
// __deepcopy__ ignores the memo dict, so copy.copy and copy.deepcopy produce the same kind of copy
// here.
void bindConstruction(py::class_<CTileTensor, TileTensor, std::shared_ptr<CTileTensor>>& cls)
{
  cls.def(py::init([](const std::shared_ptr<HeContext>& he) {
            return ContextLifetime::make<CTileTensor>(he);
          }),
          R"(
             Constructs an empty tensor: no tiles, not packed, bound to the context.

             :param he: The context.
             :type he: HeContext
             )",
          py::arg("he"))
      .def(py::init([](const std::shared_ptr<HeContext>& he, const TTShape& s) {
             return ContextLifetime::make<CTileTensor>(he, s);
           }),
           R"(
             Constructs an object of the given shape, with one empty ciphertext
             tile per tile position; it is not packed until filled.

             :param HeContext: The context.
             :type HeContext: HeContext
             :param s: The shape.
             :type s: TTShape
             )",
           py::arg("HeContext"), py::arg("s"))
      .def(py::init([](const CTileTensor& src) { return ownForPython(CTileTensor(src)); }), R"(
             Copy constructor.

             :param src: Object to copy.
             :type src: CTileTensor
             )",
           py::arg("src"))
      .def("__copy__", [](const CTileTensor& self) { return ownForPython(CTileTensor(self)); })
      .def("__deepcopy__",
           [](const CTileTensor& self, py::dict) { return ownForPython(CTileTensor(self)); });
}

// Binds one member function that takes a single argument, under the given Python name and keyword.
// Method is deduced from the member pointer, so each member passed in must name exactly one
// function. Overloaded members are bound with py::overload_cast instead, as multiply_scalar is
// below.
template <class Cls, class Method>
void inPlace(Cls& cls, const char* name, Method method, const char* doc, const char* argName)
{
  cls.def(name, method, doc, py::arg(argName));
}

// Binds the elementwise operations, all of which modify self. The inPlace calls cover pairwise
// ciphertext and plaintext arithmetic; the scalar, square and negate forms after them are bound
// directly.
void bindElementwise(py::class_<CTileTensor, TileTensor, std::shared_ptr<CTileTensor>>& cls)
{
  inPlace(cls, "add", &CTileTensor::add, "\n    Adds other elementwise, in place.\n    ", "other");
  inPlace(cls, "add_tile_tensor", &CTileTensor::addTileTensor,
          "\n    Adds an encrypted or plaintext tile tensor elementwise, in place.\n    ", "other");
  inPlace(cls, "add_raw", &CTileTensor::addRaw, "\n    Raw addition, in place.\n    ", "other");
  inPlace(cls, "add_tile_tensor_raw", &CTileTensor::addTileTensorRaw,
          "\n    Raw addition of an encrypted or plaintext tile tensor, in place.\n    ", "other");
  inPlace(cls, "sub", &CTileTensor::sub, "\n    Subtracts other elementwise, in place.\n    ",
          "other");
  inPlace(cls, "sub_tile_tensor", &CTileTensor::subTileTensor,
          "\n    Subtracts an encrypted or plaintext tile tensor, in place.\n    ", "other");
  inPlace(cls, "sub_raw", &CTileTensor::subRaw, "\n    Raw subtraction, in place.\n    ", "other");
  inPlace(cls, "sub_tile_tensor_raw", &CTileTensor::subTileTensorRaw,
          "\n    Raw subtraction of an encrypted or plaintext tile tensor, in place.\n    ",
          "other");
  inPlace(cls, "multiply", &CTileTensor::multiply,
          "\n    Multiplies by other elementwise, in place.\n    ", "other");
  inPlace(cls, "multiply_tile_tensor", &CTileTensor::multiplyTileTensor,
          "\n    Multiplies by an encrypted or plaintext tile tensor, in place.\n    ", "other");
  inPlace(cls, "multiply_tile_tensor_raw", &CTileTensor::multiplyTileTensorRaw,
          "\n    Raw product with an encrypted or plaintext tile tensor, in place.\n    ",
          "other");
  inPlace(cls, "multiply_raw", &CTileTensor::multiplyRaw, "\n    Raw product, in place.\n    ",
          "other");
  inPlace(cls, "add_plain", &CTileTensor::addPlain,
          "\n    Adds a plaintext tensor, in place.\n    ", "other");
  inPlace(cls, "add_plain_raw", &CTileTensor::addPlainRaw,
          "\n    Raw addition of a plaintext tensor, in place.\n    ", "other");
  inPlace(cls, "sub_plain", &CTileTensor::subPlain,
          "\n    Subtracts a plaintext tensor, in place.\n    ", "other");
  inPlace(cls, "sub_plain_raw", &CTileTensor::subPlainRaw,
          "\n    Raw subtraction of a plaintext tensor, in place.\n    ", "other");
  inPlace(cls, "multiply_plain", &CTileTensor::multiplyPlain,
          "\n    Multiplies by a plaintext tensor, in place.\n    ", "other");
  inPlace(cls, "multiply_plain_raw", &CTileTensor::multiplyPlainRaw,
          "\n    Raw product with a plaintext tensor, in place.\n    ", "other");

  // pybind11 tries overloads in registration order and its integer caster never accepts a Python
  // float. So multiply_scalar(3) reaches the long overload and multiply_scalar(3.0) the double
  // one, and the two treat unused slots differently.
  cls.def("multiply_scalar", py::overload_cast<long>(&CTileTensor::multiplyScalar), R"(
             Multiplies all used elements by an integer. Does not clear unknown
             unused slots.
             )",
          py::arg("scalar"))
      .def("multiply_scalar", py::overload_cast<double>(&CTileTensor::multiplyScalar), R"(
             Multiplies all used elements by a scalar; for a shape without
             complex-packed dims the unused slots become zero.
             )",
           py::arg("scalar"))
      .def("multiply_scalar_raw", &CTileTensor::multiplyScalarRaw, R"(
             Raw product with a scalar. Does not clear unknowns.
             )",
           py::arg("scalar"))
      .def("add_scalar", &CTileTensor::addScalar, R"(
             Adds the value to all elements.

             :param scalar: The value.
             :type scalar: float
             :param keep_unknowns_clear: With True the value is added to the used
                 slots only; with False to every slot, and the unused slots become
                 unknown.
             :type keep_unknowns_clear: bool
             )",
           py::arg("scalar"), py::arg("keep_unknowns_clear") = false)
      .def("square", &CTileTensor::square, "\n    Elementwise square, in place.\n    ")
      .def("square_raw", &CTileTensor::squareRaw, "\n    Raw square, in place.\n    ")
      .def("negate", &CTileTensor::negate, "\n    Elementwise negation, in place.\n    ");
}

// Binds reductions, rotations, rescaling and relinearization, chain-index control and flatten, all
// acting on self.
void bindSums(py::class_<CTileTensor, TileTensor, std::shared_ptr<CTileTensor>>& cls)
{
  // Shared by both multiply_and_sum overloads so that help() shows one text for the int and the
  // list forms.
  const char* multiplyAndSumDoc = R"(
             Multiplies by other and sums over sum_dim, in place. With two vectors
             of the same length, summing over dim 0 gives their inner product; a
             matrix [a/t1,b/t2] times a vector [a/t1,*/t2] summed over dim 0 gives
             the matrix-vector product (and [*/t1,b/t2] over dim 1); matrix-matrix
             products use three-dimensional shapes such as [a/t1,b/t2,*/t3] with
             [a/t1,*/t2,c/t3] summed over dim 0.
             )";
  // The int form is picked out with overload_cast because multiplyAndSum is overloaded in C++. A
  // list argument fails the int caster and falls through to the lambda registered after it;
  // sum_over_dim, sum_tiles_over_dim and sum_in_tiles_over_dim follow the same int-then-list
  // pattern.
  cls.def("multiply_and_sum",
          py::overload_cast<const CTileTensor&, int>(&CTileTensor::multiplyAndSum),
          multiplyAndSumDoc, py::arg("other"), py::arg("sum_dim"))
      .def("multiply_and_sum",
           [](CTileTensor& self, const CTileTensor& other, const SumDims& dims) {
             // The CheckedIntList is unpacked through .values and every listed dimension goes to
             // the C++ overload in one call.
             self.multiplyAndSum(other, dims.values);
           },
           multiplyAndSumDoc, py::arg("other"), py::arg("sum_dim"))
      .def("multiply_plain_and_sum",
           py::overload_cast<const PTileTensor&, int>(&CTileTensor::multiplyPlainAndSum),
           "\n    As multiply_and_sum, with a plaintext operand.\n    ", py::arg("other"),
           py::arg("sum_dim"))
      .def("multiply_plain_and_sum",
           [](CTileTensor& self, const PTileTensor& other, const SumDims& dims) {
             // Same unpacking as multiply_and_sum, with a plaintext PTileTensor operand.
             self.multiplyPlainAndSum(other, dims.values);
           },
           "\n    As multiply_and_sum, with a plaintext operand.\n    ", py::arg("other"),
           py::arg("sum_dim"))
      .def("relinearize", &CTileTensor::relinearize, "\n    Relinearizes every tile.\n    ")
      .def("rescale", &CTileTensor::rescale, "\n    Rescales every tile.\n    ")
      .def("relinearize_and_rescale", &CTileTensor::relinearizeAndRescale,
           "\n    Relinearizes and rescales every tile.\n    ")
      .def("rotate_along_dim", &CTileTensor::rotateAlongDim, R"(
             Rotates cyclically along dim: the element at index (i+rot) mod the
             dim's original size moves to index i.

             :raises ValueError: If the dim cannot be rotated, for instance when
                 it holds unused slots.
             )",
           py::arg("dim"), py::arg("rot"))
      .def("pseudo_rotate_along_dim", &CTileTensor::pseudoRotateAlongDim, R"(
             Rotates by offset along dim; the values that wrap around are not
             guaranteed to reappear at the other end.

             :raises ValueError: If a dim of external size other than 1 is not
                 interleaved.
             )",
           py::arg("dim"), py::arg("offset"))
      .def("get_pseudo_rotate_along_dim", returningOwned(&CTileTensor::getPseudoRotateAlongDim),
           "\n    Returns a pseudo-rotated copy.\n    ", py::arg("dim"), py::arg("offset"))
      .def("sum_over_dim", py::overload_cast<int>(&CTileTensor::sumOverDim),
           "\n    Sums over a dimension, in place.\n    ", py::arg("dim"))
      .def("sum_over_dim",
           [](CTileTensor& self, const Dims& dims) { self.sumOverDim(dims.values); },
           "\n    Sums over every listed dimension, in place.\n    ", py::arg("dim"))
      .def("multiply_over_dim", &CTileTensor::multiplyOverDim,
           "\n    Multiplies the elements along a dimension, in place.\n    ", py::arg("dim"))
      .def("sum_tiles_over_dim", py::overload_cast<int>(&CTileTensor::sumTilesOverDim),
           "\n    Sums the tiles along a dimension, in place.\n    ", py::arg("dim"))
      .def("sum_tiles_over_dim",
           [](CTileTensor& self, const Dims& dims) { self.sumTilesOverDim(dims.values); },
           "\n    Sums the tiles along every listed dimension, in place.\n    ", py::arg("dim"))
      .def("sum_in_tiles_over_dim", py::overload_cast<int>(&CTileTensor::sumInTilesOverDim),
           "\n    Sums inside the tiles along a dimension, in place.\n    ", py::arg("dim"))
      .def("sum_in_tiles_over_dim",
           [](CTileTensor& self, const Dims& dims) { self.sumInTilesOverDim(dims.values); },
           "\n    Sums inside the tiles along every listed dimension, in place.\n    ",
           py::arg("dim"))
      .def("duplicate_over_dim", &CTileTensor::duplicateOverDim, R"(
             Makes the dimension duplicated; its original size must be 1.
             )",
           py::arg("dim"))
      .def("clear_unknowns", &CTileTensor::clearUnknowns,
           "\n    Clears all unknown unused slots.\n    ")
      .def("flatten", &CTileTensor::flatten, R"(
             Merges the dims [start_dim, end_dim) into one dim, changing the shape only.
             )",
           py::arg("start_dim"), py::arg("end_dim"))
      .def("reduce_chain_index", &CTileTensor::reduceChainIndex,
           "\n    Reduces the chain index of every tile.\n    ")
      .def("set_chain_index", py::overload_cast<const CTileTensor&>(&CTileTensor::setChainIndex),
           "\n    Brings every tile to the chain index of other.\n    ", py::arg("other"))
      .def("set_chain_index", py::overload_cast<int>(&CTileTensor::setChainIndex),
           "\n    Brings every tile to the given chain index.\n    ", py::arg("chain_index"))
      .def("adjust_chain_index", &CTileTensor::adjustChainIndex, R"(
             Brings every tile to the given chain index, re-encrypting first when
             the tensor is below it.
             )",
           py::arg("chain_index"))
      .def("get_chain_index", &CTileTensor::getChainIndex, R"(
             Returns the chain index of the tiles. They are maintained to have
             equal chain index.
             )");
}

// Binds the copy-returning variants. Each get_ method returns a new tensor through returningOwned
// or ownForPython. Where a C++ name has several overloads, py::const_ selects the const one.
// add_dim and re_encrypt, bound here as well, are bound without a wrapper and act on self.
void bindReturning(py::class_<CTileTensor, TileTensor, std::shared_ptr<CTileTensor>>& cls)
{
  cls.def("get_sub", returningOwned(&CTileTensor::getSub), "\n    Returns self - other.\n    ",
          py::arg("other"))
      .def("get_sub_raw", returningOwned(&CTileTensor::getSubRaw),
           "\n    Returns self - other, raw.\n    ", py::arg("other"))
      .def("get_add_plain", returningOwned(&CTileTensor::getAddPlain),
           "\n    Returns self + plain.\n    ", py::arg("plain"))
      .def("get_add_plain_raw", returningOwned(&CTileTensor::getAddPlainRaw),
           "\n    Returns self + plain, raw.\n    ", py::arg("plain"))
      .def("get_sub_plain", returningOwned(&CTileTensor::getSubPlain),
           "\n    Returns self - plain.\n    ", py::arg("plain"))
      .def("get_sub_plain_raw", returningOwned(&CTileTensor::getSubPlainRaw),
           "\n    Returns self - plain, raw.\n    ", py::arg("plain"))
      .def("get_multiply_plain", returningOwned(&CTileTensor::getMultiplyPlain),
           "\n    Returns self * plain.\n    ", py::arg("plain"))
      .def("get_multiply_plain_raw", returningOwned(&CTileTensor::getMultiplyPlainRaw),
           "\n    Returns self * plain, raw.\n    ", py::arg("plain"))
      .def("get_add_scalar", returningOwned(&CTileTensor::getAddScalar), R"(
             Returns a copy with the value added to every slot; the unused slots
             become unknown.
             )",
           py::arg("val"))
      .def("get_multiply_scalar",
           returningOwned(py::overload_cast<double>(&CTileTensor::getMultiplyScalar, py::const_)),
           "\n    Returns a copy multiplied by the scalar.\n    ", py::arg("val"))
      .def("get_square", returningOwned(&CTileTensor::getSquare),
           "\n    Returns the elementwise square.\n    ")
      .def("get_square_raw", returningOwned(&CTileTensor::getSquareRaw),
           "\n    Returns the elementwise square, raw.\n    ")
      .def("get_matrix_multiplication", returningOwned(&CTileTensor::getMatrixMultiplication),
           R"(
             Returns the elementwise product with other summed over sum_dim; for
             a diagonalized other, the matrix-vector product on the diagonalized
             layout (sum_dim must then be 0).
             )",
           py::arg("other"), py::arg("sum_dim"))
      .def("get_multiply_and_sum",
           returningOwned(py::overload_cast<const CTileTensor&, int>(
               &CTileTensor::getMultiplyAndSum, py::const_)),
           "\n    Returns the result of multiply_and_sum on a copy.\n    ", py::arg("other"),
           py::arg("sum_dim"))
      .def("get_multiply_and_sum",
           [](const CTileTensor& self, const CTileTensor& other, const SumDims& dims) {
             // Written as a lambda because the list must be unpacked before the C++ call, so the
             // result is wrapped with ownForPython directly rather than through returningOwned.
             return ownForPython(self.getMultiplyAndSum(other, dims.values));
           },
           "\n    Returns the result of multiply_and_sum on a copy.\n    ", py::arg("other"),
           py::arg("sum_dim"))
      .def("get_multiply_plain_and_sum", returningOwned(&CTileTensor::getMultiplyPlainAndSum),
           "\n    Returns the result of multiply_plain_and_sum on a copy.\n    ",
           py::arg("other"), py::arg("sum_dim"))
      .def("get_relinearize", returningOwned(&CTileTensor::getRelinearize),
           "\n    Returns a relinearized copy.\n    ")
      .def("get_rescale", returningOwned(&CTileTensor::getRescale),
           "\n    Returns a rescaled copy.\n    ")
      .def("get_sum_over_dim", returningOwned(&CTileTensor::getSumOverDim),
           "\n    Returns the sum over a dimension.\n    ", py::arg("dim"))
      .def("get_sum_tiles_over_dim", returningOwned(&CTileTensor::getSumTilesOverDim),
           "\n    Returns the sum of the tiles along a dimension.\n    ", py::arg("dim"))
      .def("get_sum_in_tiles_over_dim", returningOwned(&CTileTensor::getSumInTilesOverDim),
           "\n    Returns the sum inside the tiles along a dimension.\n    ", py::arg("dim"))
      .def("get_duplicate_over_dim", returningOwned(&CTileTensor::getDuplicateOverDim),
           "\n    Returns a copy with the dimension duplicated.\n    ", py::arg("dim"))
      .def("get_clear_unknowns", returningOwned(&CTileTensor::getClearUnknowns),
           "\n    Returns a copy with all unknown slots cleared.\n    ")
      .def("add_dim", &CTileTensor::addDim, R"(
             Inserts a dim of original size 1 and tile size 1 at index place; a
             negative place appends it after the last dim.
             )",
           py::arg("place") = -1)
      .def("get_reduce_chain_index", returningOwned(&CTileTensor::getReduceChainIndex),
           "\n    Returns a copy with every tile's chain index reduced.\n    ")
      .def("get_set_chain_index",
           returningOwned(py::overload_cast<const CTileTensor&>(&CTileTensor::getSetChainIndex,
                                                                 py::const_)),
           "\n    Returns a copy at the chain index of other.\n    ", py::arg("other"))
      .def("get_set_chain_index",
           returningOwned(py::overload_cast<int>(&CTileTensor::getSetChainIndex, py::const_)),
           "\n    Returns a copy at the given chain index.\n    ", py::arg("chain_index"))
      .def("get_convolution",
           [](const CTileTensor& self, const CTileTensor& filters,
              const std::optional<std::shared_ptr<CTileTensor>>& biases, int strideRows,
              int strideCols) {
             // biases has no default but may be None. None yields an empty optional, and the C++
             // call receives a null pointer, which the docstring treats as no biases. Otherwise
             // the raw pointer borrows from the shared_ptr held in biases for the length of the
             // call.
             const CTileTensor* b = biases ? biases->get() : nullptr;
             return ownForPython(self.getConvolution(filters, b, strideRows, strideCols));
           },
           R"(
             Returns the convolution of this tensor with the filters, adding the
             biases unless they are None.
             )",
           py::arg("filters"), py::arg("biases"), py::arg("stride_rows"), py::arg("stride_cols"))
      .def("get_slice", returningOwned(&CTileTensor::getSlice), R"(
             Returns a slice of slice_depth elements from start_index along dim,
             with the same number of dims; a negative dim counts from the last.
             )",
           py::arg("dim"), py::arg("start_index"), py::arg("slice_depth") = 1)
      .def("re_encrypt", &CTileTensor::reEncrypt, R"(
             Decrypts the tensor and encrypts it again, at the top chain index.
             )")
      .def("get_flatten", returningOwned(&CTileTensor::getFlatten), R"(
             Returns a copy with the dims [start_dim, end_dim) merged into one.
             )",
           py::arg("start_dim"), py::arg("end_dim"));
}

} // namespace

// The class must already be registered on m under the name CTileTensor, with TileTensor as its
// base, before this runs; m.attr raises if the name is missing.
void bindCTileTensor(py::module_& m)
{
  // Assigning the attribute to a py::class_ of the same template gives a typed handle on the
  // existing class, so the defs below extend it instead of creating a new type.
  py::class_<CTileTensor, TileTensor, std::shared_ptr<CTileTensor>> cls = m.attr("CTileTensor");
  cls.attr("__doc__") = R"(
    An encrypted tile tensor. A tile tensor is a data structure for storing
    tensors (multi-dimensional arrays such as vectors, matrices or higher
    dimensional arrays) in a set of fixed-size tiles, in this case ciphertexts.
    )";
  // The four binders define disjoint method names, so their order does not change overload
  // resolution.
  bindConstruction(cls);
  bindElementwise(cls);
  bindSums(cls);
  bindReturning(cls);
}

} // namespace vantelis
