/*
 * Binds the sorting network and the evaluator of nonlinear functions on encrypted tile tensors.
 * The evaluator is built from an HeContext that it keeps alive. Most of its methods are bound
 * straight to the C++ member and work in place on a tensor the caller passes. A few wrappers
 * instead copy the input, convert numpy or list arguments first, or wrap a returned tensor with
 * ownForPython. Keyword names such as g_rep, f_rep and bit_resolution are the names Python callers
 * must use.
 */
#include "python/PyvantelisBindings.h"

#include <memory>
#include <string>
#include <vector>

#include <pybind11/stl.h>

#include "math/CTileTensor.h"
#include "math/SortNetwork.h"
#include "math/TTFunctionEvaluator.h"
#include "python/CTileList.h"
#include "python/NumpyUtils.h"
#include "python/TensorOwnership.h"

namespace py = pybind11;

namespace vantelis {

namespace {

// Tag types supplying the parameter words for the checked coefficient array and the checked data
// list, matching the py::arg names coefs and data.
struct CoefsParam
{
  static RealParamWords words() { return {"coefs"}; }
};

struct DataParam
{
  static RealParamWords words() { return {"data"}; }
};

} // namespace

// SortNetwork is held by shared_ptr and built through create_batcher_sort from log_n, so a network
// for 16 entries comes from log_n of 4. EvalType must already be registered, because pybind11
// converts the MIN_DEPTH default of poly_eval_in_place into a Python object while binding and
// fails if it cannot.
void bindTTFunctionEvaluator(py::module_& m)
{
  // A sorting network has no other use from Python than being handed to
  // sort_along_dim, so only its constructors are bound.
  py::class_<SortNetwork, std::shared_ptr<SortNetwork>>(m, "SortNetwork", R"(
    A sorting network: stages of compare-exchange gates.
    )")
      .def_static("create_batcher_sort", &SortNetwork::createBatcherSort, R"(
             Batcher's odd-even merge sort of 2^log_n entries.
             )",
                  py::arg("log_n"))
      .def("get_num_stages", &SortNetwork::getNumStages)
      .def("get_largest_entry", &SortNetwork::getLargestEntry);

  // keep_alive<1, 2> ties the HeContext's lifetime to the evaluator's. Methods bound directly keep
  // their C++ argument order in Python: sort_along_dim takes res, sort_network, dim, g_rep, f_rep
  // and a bound defaulting to 1.0. goldschmidt_inverse_sqrt defaults its last three arguments to
  // 1. The bootstrap-depth helper is static and is called on the class itself.
  py::class_<TTFunctionEvaluator>(m, "TTFunctionEvaluator", R"(
    Evaluates the available functions on CTileTensor objects, such as
    polynomial evaluation and sigmoid.
    )")
      .def(py::init<const HeContext&>(), "\n    A constructor from HeContext.\n    ",
           py::arg("he"), py::keep_alive<1, 2>())
      .def("inverse_positive",
           [](const TTFunctionEvaluator& self, const CTileTensor& src, double low, double high,
              int bits) {
             // src is copied first, so the approximation runs on the copy and the caller's tensor
             // is left as it was; bit_resolution defaults to 5.
             CTileTensor res(src);
             self.inversePositive(res, low, high, bits);
             return ownForPython(std::move(res));
           },
           R"(
             Returns an approximation of 1/src, tile by tile; lower_bound must be
             non-negative. Tighter bounds give more accurate results; a higher
             bit_resolution is more accurate and uses more multiplication depth.
             Defaults to 5.
             )",
           py::arg("src"), py::arg("lower_bound"), py::arg("upper_bound"),
           py::arg("bit_resolution") = 5)
      .def("poly_eval_in_place",
           [](const TTFunctionEvaluator& self, CTileTensor& src,
              const CheckedRealArray<CoefsParam>& coefs, EvalType type) {
             // The coefficients go to C++ as a vector of doubles, index 0 being the free term, so
             // coefs [1, 0, 2] give 1 + 2x^2. pybind11 tries this overload before the CTileList
             // one, so a real array lands here. A CTileList falls through to the next overload,
             // which copies the tiles out of the list before evaluating.
             self.polyEvalInPlace(src, numpyToDoubleVector(coefs.array), type);
           },
           realValuesDoc(R"(
             Evaluates the polynomial on src in place; coefs[0] is the free
             coefficient. The evaluation algorithm Defaults to MIN_DEPTH.
             )",
                         "coefs")
               .c_str(),
           py::arg("src"), py::arg("coefs"), py::arg("type") = MIN_DEPTH)
      .def("poly_eval_in_place",
           [](const TTFunctionEvaluator& self, CTileTensor& src, const CTileList& coefs,
              bool normalized) { self.polyEvalInPlace(src, coefs.copyTiles(), normalized); },
           R"(
             Evaluates a polynomial with encrypted coefficients in place; with
             normalized an extra term of coefficient 1 and power len(coefs) is added.
             )",
           py::arg("src"), py::arg("coefs"), py::arg("normalized") = false)
      .def("pow_in_place", &TTFunctionEvaluator::powInPlace, "\n    src^degree, in place.\n    ",
           py::arg("src"), py::arg("degree"))
      .def("sigmoid_in_place", &TTFunctionEvaluator::sigmoidInPlace, R"(
             Approximation of sigmoid in place; the type selects the degree of the
             approximating polynomial.
             )",
           py::arg("src"), py::arg("type"))
      .def("sign_in_place", &TTFunctionEvaluator::signInPlace, R"(
             Approximate sign in place; values must lie in [-max_abs_val,
             max_abs_val]. With binary_res the result is near 0 for negative and
             near 1 for positive inputs, else near -1 and 1.
             )",
           py::arg("src"), py::arg("g_rep"), py::arg("f_rep"), py::arg("max_abs_val") = 1,
           py::arg("binary_res") = false)
      .def("compare",
           [](const TTFunctionEvaluator& self, const CTileTensor& a, const TileTensor& b, int g,
              int f, double maxDiff) { return ownForPython(self.compare(a, b, g, f, maxDiff)); },
           R"(
             Elementwise comparison: about 1 where a > b, 0 where a < b, 0.5 where
             equal. max_diff bounds the absolute difference of a and b.

             :raises ValueError: When a and b do not have the same shape.
             )",
           py::arg("a"), py::arg("b"), py::arg("g_rep"), py::arg("f_rep"), py::arg("max_diff"))
      .def("power_norm", &TTFunctionEvaluator::powerNorm, R"(
             Replaces every value Vi along dim with Vi^p/sum_j(Vj^p), in place.
             )",
           py::arg("src"), py::arg("dim"), py::arg("power"), py::arg("num_of_iterations"),
           py::arg("epsilon"), py::arg("max_denominator"))
      .def("multiply_many", &TTFunctionEvaluator::multiplyMany, R"(
             Multiplies all tensors of ctts into output.
             )",
           py::arg("output"), py::arg("ctts"))
      .def("sort_along_dim", &TTFunctionEvaluator::sortAlongDim, R"(
             Sorts res along dim in decreasing order, in place.
             )",
           py::arg("res"), py::arg("sort_network"), py::arg("dim"), py::arg("g_rep"),
           py::arg("f_rep"), py::arg("max_possible_abs_of_diff") = 1.0)
      .def("compute_Lagrange_Basis",
           [](const TTFunctionEvaluator& self, CTileTensor& res, const CTileTensor& src,
              const CheckedRealList<DataParam>& data, int index) {
             // data arrives as a checked list of reals and is passed on as its values. With 5
             // points, len(data) - 1 is 4, a power of two, and index picks the point at which the
             // basis is 1.
             self.computeLagrangeBasis(res, src, data.values, index);
           },
           realValuesDoc(R"(
             Computes into res the Lagrange basis polynomial over the points data
             (len(data) - 1 a power of two), 1 at data[index] and 0 at the other
             points, evaluated at src.

             The result lies within 0.1 of that 1 or 0 where src holds one of the
             points (as a fresh encryption holds them), or the call is refused
             with ValueError before any work, by the rule of one_hot of
             FunctionEvaluator: on a CKKS context the scheme's noise and the
             rounding of the normalising factor grow through the products, and
             the products must fit the modulus chain without bootstrapping.
             )",
                         "data")
               .c_str(),
           py::arg("res"), py::arg("src"), py::arg("data"), py::arg("index"))
      .def("partial_sums_indicators_get_layer",
           &TTFunctionEvaluator::partialSumsIndicatorsGetLayer, py::arg("res"),
           py::arg("layer_one"), py::arg("prev_layer"), py::arg("len"))
      .def("partial_sums_indicators_get_layer_one",
           &TTFunctionEvaluator::partialSumsIndicatorsGetLayerOne, py::arg("res"),
           py::arg("indicators"))
      .def("partial_sums_indicators_get_layer_zero",
           &TTFunctionEvaluator::partialSumsIndicatorsGetLayerZero, py::arg("res"),
           py::arg("indicators"))
      .def("reshape_vector_horizontal_to_vertical",
           &TTFunctionEvaluator::reshapeVectorHorizontalToVertical, py::arg("res"),
           py::arg("src"))
      .def("sqrt", &TTFunctionEvaluator::sqrt, "\n    Square root, tile by tile, in place.\n    ",
           py::arg("src"), py::arg("bit_resolution"))
      .def("gelu_by_sigmoid", &TTFunctionEvaluator::geluBySigmoid, py::arg("x"),
           py::arg("scale"), py::arg("composition"))
      .def("sigmoid_by_sign_scaled", &TTFunctionEvaluator::sigmoidBySignScaled, py::arg("x"),
           py::arg("scale"), py::arg("composition"))
      .def("relu", &TTFunctionEvaluator::relu, py::arg("src"), py::arg("min_val"),
           py::arg("max_val"))
      .def("goldschmidt_inverse_sqrt", &TTFunctionEvaluator::goldschmidtInverseSqrt,
           py::arg("src"), py::arg("iterations"), py::arg("max_abs_val") = 1,
           py::arg("input_scale") = 1, py::arg("reuired_output_scale") = 1)
      .def("sign_by_giant_baby_composition_in_place",
           &TTFunctionEvaluator::signByGiantBabyCompositionInPlace, py::arg("src"),
           py::arg("composition"), py::arg("binary_res"))
      .def_static("bootstrap_ahead_of_uncomposed_computation_of_given_depth",
                  &TTFunctionEvaluator::bootstrapAheadOfUncomposedComputationOfGivenDepth,
                  py::arg("x"), py::arg("depth"));
}

} // namespace vantelis
