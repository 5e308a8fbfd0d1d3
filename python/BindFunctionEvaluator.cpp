/*
 * Binds FunctionEvaluator to Python together with the EvalType and SigmoidType enums it takes.
 * Methods come in two shapes: in-place ones bound straight to the C++ member, and returning ones.
 * A returning lambda copies the source tile or builds an empty one, runs the C++ call and moves
 * the result into a Python-owned object through ownTile or ownForPython. Real-valued inputs arrive
 * through CheckedReal wrappers, each templated on a tag struct that names its Python parameter.
 * Lists of encrypted tiles travel as CTileList and are copied into vectors before each C++ call.
 */
#include "python/PyvantelisBindings.h"

#include <complex>
#include <memory>
#include <vector>

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include "math/CTileTensor.h"
#include "math/FunctionEvaluator.h"
#include "python/CTileList.h"
#include "python/NumpyUtils.h"
#include "python/TensorOwnership.h"

namespace py = pybind11;

namespace vantelis {

namespace {

using Evaluator = FunctionEvaluator;

// Tag whose words() gives the Python parameter name checked by CheckedRealList. The checked
// wrappers are templates on such a tag, so each differently named argument gets its own struct.
struct CoefsParam
{
  static RealParamWords words() { return {"coefs"}; }
};

// Kept apart from CoefsParam because the bootstrapping check names its argument coeffs, while
// poly_eval and get_poly_eval_mul_depth name theirs coefs.
struct CoeffsParam
{
  static RealParamWords words() { return {"coeffs"}; }
};

// Names the value array that one_hot checks through CheckedRealArray.
struct PossibleValuesParam
{
  static RealParamWords words() { return {"possible_values"}; }
};

// Names the list of coefficient lists checked by CheckedRealLists for the composite evaluation
// bindings.
struct PolysParam
{
  static RealParamWords words() { return {"polys"}; }
};

using Coefs = CheckedRealList<CoefsParam>;
using Polys = CheckedRealLists<PolysParam>;

// Takes the tile as an rvalue, so every returning binding moves its result into the object Python
// will own instead of copying it. It only narrows ownForPython to CTile.
std::shared_ptr<CTile> ownTile(CTile&& tile)
{
  return ownForPython(std::move(tile));
}

// Registers the two enums that later method signatures and default arguments use.
void bindEnums(py::module_& m)
{
  py::enum_<EvalType>(m, "EvalType", R"(
    The type used to specify a polynomial evaluation algorithm.
    )")
      .value("PATERSONSTOCKMAYER", PATERSONSTOCKMAYER, R"(
             Evaluation by the Paterson-Stockmeyer algorithm. The other methods
             were measured faster.
             )")
      .value("EFFICIENT_POWERS", EFFICIENT_POWERS, R"(
             Reuses computed powers: fewer multiplications than MIN_DEPTH, and
             may consume one chain index more.
             )")
      .value("MIN_DEPTH", MIN_DEPTH, R"(
             Minimal multiplication depth; may need more multiplications than
             EFFICIENT_POWERS. The default method, recommended in most cases.
             )")
      .value("NUMERICAL_STABILITY", NUMERICAL_STABILITY, R"(
             Better numerical stability at the cost of speed; may consume one
             chain index more than MIN_DEPTH. Meant for high-degree polynomials
             or very small coefficients.
             )");
  py::enum_<SigmoidType>(m, "SigmoidType", R"(
    The polynomial approximation of the sigmoid.
    )")
      .value("SIGMOID_DEGREE_3_POLYNOMIAL", SIGMOID_DEGREE_3_POLYNOMIAL,
             "Degree 3 polynomial approximation of sigmoid for the range [-7, 7]")
      .value("SIGMOID_DEGREE_7_POLYNOMIAL", SIGMOID_DEGREE_7_POLYNOMIAL,
             "Degree 7 polynomial approximation of sigmoid for the range [-7.7, 7.7]")
      .value("SIGMOID_DEGREE_9_POLYNOMIAL", SIGMOID_DEGREE_9_POLYNOMIAL,
             "Degree 9 polynomial approximation of sigmoid for the range [-7.8, 7.8]");
}

} // namespace

// Called once per module. It registers the enums, then the evaluator class with every method
// binding chained onto it.
void bindFunctionEvaluator(py::module_& m)
{
  // Must come before the class definition. pybind11 converts default arguments such as type =
  // MIN_DEPTH into Python objects when each def runs, and that conversion fails if EvalType is not
  // yet registered.
  bindEnums(m);
  // No holder is named, so Python owns evaluators through pybind11's default unique_ptr holder.
  // The constructor always builds a silent evaluator, and keep_alive<1, 2> keeps the HeContext
  // argument alive for as long as the evaluator object exists.
  py::class_<Evaluator>(m, "FunctionEvaluator", R"(
    Evaluates available functions, such as an approximate inverse, on CTiles.
    )")
      .def(py::init([](const HeContext& he) { return new Evaluator(he, VERBOSITY_NONE); }),
           "\n    A constructor from HeContext.\n    ", py::arg("he"), py::keep_alive<1, 2>())
      .def("inverse_positive",
           [](const Evaluator& self, const CTile& src, double low, double high, int bits) {
             // inversePositive works in place, so it runs on a copy, and the tile Python passed is
             // left as it was.
             CTile res(src);
             self.inversePositive(res, low, high, bits);
             // The result is moved into a tile owned by Python.
             return ownTile(std::move(res));
           },
           R"(
             Returns an approximation of 1/src for src between the bounds; src is
             unchanged. lower_bound must be non-negative.
             )",
           py::arg("src"), py::arg("lower_bound"), py::arg("upper_bound"),
           py::arg("bit_resolution") = 5)
      .def("compareInPlace", &Evaluator::compareInPlace, R"(
             a becomes about 1 where a > b, 0 where a < b and 0.5 where equal.
             )",
           py::arg("a"), py::arg("b"), py::arg("g_rep"), py::arg("f_rep"),
           py::arg("max_possible_abs_of_diff"))
      .def("compare",
           [](const Evaluator& self, const CTile& a, const Tile& b, int g, int f, double d) {
             // compare returns a new tile by value, and ownTile moves it to Python.
             return ownTile(self.compare(a, b, g, f, d));
           },
           "\n    Returns the comparison of a and b; a is unchanged.\n    ", py::arg("a"),
           py::arg("b"), py::arg("g_rep"), py::arg("f_rep"), py::arg("max_possible_abs_of_diff"))
      .def("sign",
           [](const Evaluator& self, const CTile& a, int g, int f, double maxAbs, bool binary) {
             // sign returns a new tile. max_abs_val and binary_res fall back to 1 and false when
             // Python omits them.
             return ownTile(self.sign(a, g, f, maxAbs, binary));
           },
           R"(
             Returns the sign of a, which must lie in [-max_abs_val, max_abs_val]:
             values near -1 and 1, or near 0 and 1 when binary_res.
             )",
           py::arg("a"), py::arg("g_rep"), py::arg("f_rep"), py::arg("max_abs_val") = 1,
           py::arg("binary_res") = false)
      .def("sign_in_place", &Evaluator::signInPlace, R"(
             The sign of a, in place: g(x) is applied g_rep times, then f(x) f_rep
             times, consuming a multiplication depth of 3*(g_rep+f_rep). An f_rep
             of 1 to 3 is recommended; raise g_rep for accuracy.
             )",
           py::arg("a"), py::arg("g_rep"), py::arg("f_rep"), py::arg("max_abs_val") = 1,
           py::arg("binary_res") = false)
      .def("one_hot",
           [](const Evaluator& self, const CTile& src,
              const CheckedRealArray<PossibleValuesParam>& values) {
             // oneHot fills this vector with one tile per value. The checked numpy array is first
             // turned into a vector of doubles.
             std::vector<CTile> tiles;
             self.oneHot(tiles, src, numpyToDoubleVector(values.array));
             // The tiles are moved, not copied, into the CTileList handed back to Python.
             CTileList res;
             res.appendTiles(std::move(tiles));
             return res;
           },
           realValuesDoc(R"(
             Returns one indicator tile per listed value, in the order of the
             values: indicator k is about 1 where src holds possible_values[k] and
             0 where it holds another of them (the Lagrange basis of
             possible_values[k], normalised by 1 / prod_{j != k}(v_k - v_j)).

             Every indicator lies within 0.1 of its 1 or 0 where src holds one of
             the values (as a fresh encryption holds them). On a CKKS context the
             scheme's noise (below 4 * N / scale per operation, N = 2 *
             slot_count) and the rounding of the normalising factors grow through
             the products: many values, values close together or far apart make
             them grow more. A call whose bound exceeds 0.1, whose products would
             outgrow the modulus chain, that would bootstrap on the way, or whose
             input is too low in the chain for the products is refused with
             ValueError before any work, naming the worst indicator and the
             fractional precision it would need. Contexts that compute exactly
             (the mockup) are only held to the depth.
             )",
                         "possible_values")
               .c_str(),
           py::arg("src"), py::arg("possible_values"))
      .def("gelu_by_sigmoid", &Evaluator::geluBySigmoid, R"(
             An approximate GELU of x, in place; x is divided by scale to compute
             the sigmoid from the sign.
             )",
           py::arg("x"), py::arg("scale"))
      .def("relu_by_sign15", &Evaluator::reluBySign15, R"(
             An approximate ReLU of x, in place, for x in [-max_abs_val, max_abs_val].
             )",
           py::arg("x"), py::arg("max_abs_val"))
      .def("poly_eval_by_roots",
           [](const Evaluator& self, const CTile& src,
              const std::vector<std::complex<double>>& roots, double coef, int blockSize) {
             // polyEvalByRoots writes into a separate output, so the result starts as an empty
             // tile on src's context. src itself is only read.
             CTile res(src.getHeContext());
             self.polyEvalByRoots(res, src, roots, coef, blockSize);
             return ownTile(std::move(res));
           },
           R"(
             Returns coef times the product of (src - root) over the roots. -1
             selects the default block size; a positive block_size must not be
             greater than 30.
             )",
           py::arg("src"), py::arg("roots"), py::arg("coef"), py::arg("block_size") = -1)
      .def("poly_eval_by_roots_in_place", &Evaluator::polyEvalByRootsInPlace,
           "\n    As poly_eval_by_roots, in place.\n    ", py::arg("src"), py::arg("roots"),
           py::arg("coef"), py::arg("block_size") = -1)
      .def("poly_eval_needs_bs",
           py::overload_cast<const CTile&, int, bool>(&Evaluator::polyEvalNeedBs, py::const_),
           R"(
             Whether evaluating a polynomial with that many encrypted coefficients
             would need bootstrapping.
             )",
           py::arg("src"), py::arg("num_encrypted_coefs"), py::arg("normalized"))
      .def("poly_eval_needs_bs",
           [](const Evaluator& self, const CTile& src, const CheckedRealArray<CoeffsParam>& coeffs,
              EvalType type) {
             // The checked array is converted to a vector of doubles on every call before the
             // bootstrapping check.
             return self.polyEvalNeedBs(src, numpyToDoubleVector(coeffs.array), type);
           },
           realValuesDoc("\n    Whether evaluating the polynomial would need bootstrapping.\n    ",
                         "coeffs")
               .c_str(),
           py::arg("src"), py::arg("coeffs"), py::arg("type"))
      .def("multiply_many",
           [](const Evaluator&, const std::vector<CTileTensor>& cts) {
             // multiplyMany is static, so the evaluator is not used. An empty list is refused
             // before the call, and pybind11 turns std::invalid_argument into ValueError. With
             // four tensors the stated depth is ceil(log2 4) = 2.
             if (cts.empty())
               throw std::invalid_argument("multiply_many needs at least one tensor");
             return ownForPython(Evaluator::multiplyMany(cts));
           },
           R"(
             Returns the elementwise product of the tensors, consuming a
             multiplication depth of ceil(log2 of their count).
             )",
           py::arg("cts"))
      .def("sqrt", &Evaluator::sqrt, "\n    An approximate square root in place, for src in [0, 1].\n    ",
           py::arg("src"), py::arg("bit_resolution"))
      .def("inverse_positive_without_scaling",
           [](const Evaluator& self, const CTile& src, int bits) {
             // Same copy-then-run pattern as inverse_positive: the iterations run on res, so src
             // stays as passed.
             CTile res(src);
             self.inversePositiveWithoutScaling(res, bits);
             return ownTile(std::move(res));
           },
           R"(
             Returns about 1/src for src in (0, 2); src is unchanged.

             After n = bit_resolution iterations (1 to 100) the result is
             (1 - (1 - x)^(2^n)) / x: a relative error of abs(1 - x)^(2^n), plus
             the scheme's noise. With the default 5 that is at most 2.3e-10 for x
             in [0.5, 1.5], but 0.72 for x = 0.01, whose result is 27.5 instead
             of 100. The input is encrypted and cannot be checked: keeping it
             where the error is small enough is the caller's part.
             inverse_positive scales given bounds into the range and refuses a
             count that cannot reach the accuracy they need.
             )",
           py::arg("src"), py::arg("bit_resolution") = 5)
      .def("inverse_without_scaling",
           [](const Evaluator& self, const CTile& src, int bits) {
             // The copy keeps src untouched while the iterations run on res.
             CTile res(src);
             self.inverseWithoutScaling(res, bits);
             return ownTile(std::move(res));
           },
           R"(
             Returns about 1/src for src in (-sqrt(2), sqrt(2)) apart from 0; src
             is unchanged.

             After n = bit_resolution iterations (1 to 100) the result is
             (1 - (1 - x^2)^(2^n)) / x: a relative error of abs(1 - x^2)^(2^n),
             plus the scheme's noise. With the default 5 that is at most 1.1e-4 for
             abs(x) in [0.5, 1.3], but 0.72 for x = 0.1, whose result is 2.75
             instead of 10. The input is encrypted and cannot be checked: keeping
             it where the error is small enough is the caller's part.
             )",
           py::arg("src"), py::arg("bit_resolution") = 5)
      .def("composite_remez_depth12_sign",
           [](const Evaluator& self, const CTile& src, double maxAbs, bool binary) {
             // A new tile comes back by value and is moved to Python.
             return ownTile(self.compositeRemezDepth12Sign(src, maxAbs, binary));
           },
           R"(
             Returns the sign of src by composite polynomials of multiplication
             depth 12.
             )",
           py::arg("src"), py::arg("max_abs_val"), py::arg("binary_res") = false)
      .def("composite_remez_depth12_sign_in_place",
           [](const Evaluator& self, const CTile& src, double maxAbs, bool binary) {
             // Despite the in-place name, this binding runs the in-place C++ call on a copy and
             // returns that copy. Python's src is never changed.
             CTile res(src);
             self.compositeRemezDepth12SignInPlace(res, maxAbs, binary);
             return ownTile(std::move(res));
           },
           "\n    As composite_remez_depth12_sign; src is unchanged.\n    ", py::arg("src"),
           py::arg("max_abs_val"), py::arg("binary_res") = false)
      .def("min",
           [](const Evaluator& self, CTile& minRes, CTileList& minIndicators,
              const CTileList& cs, int g, int f, double maxDiff) {
             // copyTiles hands the C++ call its own copies, so the tiles in cs are not altered.
             // min_res is bound by reference and written directly into the Python object, while
             // the indicators are collected here first.
             std::vector<CTile> indicators;
             self.min(minRes, indicators, cs.copyTiles(), g, f, maxDiff);
             // The list is an output: it ends holding one indicator per tile.
             minIndicators.replaceTiles(std::move(indicators));
           },
           R"(
             Writes the slot-wise minimum of the tiles of cs into min_res and one
             indicator tile per element of cs into min_indicators (1 where that
             element is the minimum).
             )",
           py::arg("min_res"), py::arg("min_indicators"), py::arg("cs"), py::arg("g_rep"),
           py::arg("f_rep"), py::arg("max_diff") = 1)
      .def("min",
           py::overload_cast<CTile&, CTile&, const CTile&, const CTile&, int, int, double, bool>(
               &Evaluator::min, py::const_),
           R"(
             Writes min(a, b) into min_res (twice the minimum when
             delay_mul_by_half, which saves one chain index) and the indicator of
             a < b into min_indicators.
             )",
           py::arg("min_res"), py::arg("min_indicators"), py::arg("a"), py::arg("b"),
           py::arg("g_rep"), py::arg("f_rep"), py::arg("max_diff") = 1,
           py::arg("delay_mul_by_half") = false)
      .def("abs",
           [](Evaluator& self, const CTile& a, int g, int f, double maxAbs) {
             return ownTile(self.abs(a, g, f, maxAbs));
           },
           "\n    Returns the absolute value of a; a is unchanged.\n    ", py::arg("a"),
           py::arg("g_rep"), py::arg("f_rep"), py::arg("max_possible_abs_value"))
      .def("sigmoid", &Evaluator::sigmoid, "\n    res receives the sigmoid of src.\n    ",
           py::arg("res"), py::arg("src"), py::arg("type"))
      .def("sigmoid_in_place", &Evaluator::sigmoidInPlace, "\n    The sigmoid of src, in place.\n    ",
           py::arg("src"), py::arg("type"))
      .def("pow_in_place", &Evaluator::powInPlace, R"(
             c to the power degree, in place; a ci other than 0 sets the result's
             chain index.
             )",
           py::arg("c"), py::arg("degree"), py::arg("non_linearized_monomials") = false,
           py::arg("non_scaled_monomials") = false, py::arg("ci") = 0)
      .def("pow", &Evaluator::pow, "\n    res receives src to the power degree.\n    ",
           py::arg("res"), py::arg("src"), py::arg("degree"))
      .def("composite_polynomial_evaluation_in_place",
           [](const Evaluator& self, CTile& src, const Polys& polys, EvalType type) {
             // polys.values holds the checked coefficient lists in order, so polys[0] is applied
             // first.
             self.compositePolynomialEvaluationInPlace(src, polys.values, type);
           },
           realValuesDoc(R"(
             Applies the polynomials in order, polys[0] first; polys[i][0] is the
             free coefficient of the i-th polynomial.
             )",
                         "polys")
               .c_str(),
           py::arg("src"), py::arg("polys"), py::arg("type") = MIN_DEPTH)
      .def("composite_polynomial_evaluation",
           [](const Evaluator& self, CTile& res, const CTile& src, const Polys& polys,
              EvalType type) { self.compositePolynomialEvaluation(res, src, polys.values, type); },
           realValuesDoc("\n    res receives the composition at src.\n    ", "polys").c_str(),
           py::arg("res"), py::arg("src"),
           py::arg("polys"), py::arg("type") = MIN_DEPTH)
      .def_static("get_poly_eval_mul_depth",
                  py::overload_cast<int, bool>(&Evaluator::getPolyEvalMulDepth),
                  "\n    The multiplication depth of a polynomial with encrypted coefficients.\n    ",
                  py::arg("num_encrypted_coefs"), py::arg("normalized"))
      .def_static("get_poly_eval_mul_depth",
                  [](const Coefs& coefs, EvalType type) {
                    // Static, so Python calls it on the class. Only the checked values reach the
                    // C++ overload.
                    return Evaluator::getPolyEvalMulDepth(coefs.values, type);
                  },
                  realValuesDoc(
                      "\n    The multiplication depth the method consumes for the coefficients.\n    ",
                      "coefs")
                      .c_str(),
                  py::arg("coefs"), py::arg("type"))
      .def("poly_eval_in_place",
           [](const Evaluator& self, CTile& src, const CTileList& coefs, bool normalized,
              bool ignoreFree) {
             // The encrypted coefficients are copied out of the list, so the CTileList passed in
             // stays unchanged.
             self.polyEvalInPlace(src, coefs.copyTiles(), normalized, ignoreFree);
           },
           R"(
             A polynomial with encrypted coefficients, coefs[0] free; normalized
             adds a leading term of coefficient 1.
             )",
           py::arg("src"), py::arg("coefs"), py::arg("normalized") = false,
           py::arg("ignore_free_coef") = false)
      .def("poly_eval_in_place",
           [](const Evaluator& self, CTile& src, const CTileList& coefs, py::list required,
              bool normalized, bool ignoreFree) {
             // The Python list is read into a vector of ints under the argument's name.
             // polyEvalInPlace then works on that vector, whose contents are written back below.
             std::vector<int> cis = int32ListOf(required, {"required_ci_for_coefs"});
             self.polyEvalInPlace(src, coefs.copyTiles(), cis, normalized, ignoreFree);
             // The list is an output: it ends holding the chain index that
             // multiplied each coefficient.
             required.attr("clear")();
             // Clearing and appending keeps the same Python list object, so the caller's reference
             // sees the new values, and element i again lines up with coefs[i].
             for (int ci : cis)
               required.append(ci);
           },
           R"(
             As above; afterwards element i of required_ci_for_coefs holds the
             chain index of the ciphertext that multiplied coefs[i].
             )",
           py::arg("src"), py::arg("coefs"), py::arg("required_ci_for_coefs"),
           py::arg("normalized") = false, py::arg("ignore_free_coef") = false)
      .def("poly_eval_in_place",
           [](const Evaluator& self, CTile& src, const Coefs& coefs, EvalType type) {
             // Plain coefficients come from the checked list. type picks the evaluation algorithm
             // and is MIN_DEPTH when omitted.
             self.polyEvalInPlace(src, coefs.values, type);
           },
           realValuesDoc("\n    A polynomial with plain coefficients, coefs[0] free, in place.\n    ",
                         "coefs")
               .c_str(),
           py::arg("src"), py::arg("coefs"), py::arg("type") = MIN_DEPTH)
      .def("poly_eval",
           [](const Evaluator& self, CTile& res, const CTile& src, const Coefs& coefs,
              EvalType type) { self.polyEval(res, src, coefs.values, type); },
           realValuesDoc("\n    res receives the polynomial at src; src is unchanged.\n    ", "coefs")
               .c_str(),
           py::arg("res"),
           py::arg("src"), py::arg("coefs"), py::arg("type") = MIN_DEPTH);
}

} // namespace vantelis
