#ifndef VANTELIS_MATH_FUNCTIONEVALUATOR_H
#define VANTELIS_MATH_FUNCTIONEVALUATOR_H

#include <complex>
#include <string>
#include <vector>

#include "hebase/utils/Printable.h"
#include "math/PolyRootsSaver.h"

namespace vantelis {

class HeContext;
class CTile;
class Tile;
class CTileTensor;

namespace fe_checks {
struct Needs;
}

/// How a polynomial with plain coefficients is evaluated on a tile.
enum EvalType
{
  /// Baby-step giant-step evaluation.
  PATERSONSTOCKMAYER = 0,
  /// By powers, every needed power computed once; may take one level more
  /// than MIN_DEPTH.
  EFFICIENT_POWERS = 1,
  /// By powers with the least multiplication depth; the recommended method.
  MIN_DEPTH = 2,
  /// Each monomial as (r x)^i with r the i-th root of its coefficient, or by
  /// the roots of a saved polynomial; slower, may take one level more.
  NUMERICAL_STABILITY = 3
};

/// Which polynomial approximates the logistic sigmoid.
enum SigmoidType
{
  SIGMOID_DEGREE_3_POLYNOMIAL = 0,
  SIGMOID_DEGREE_7_POLYNOMIAL = 1,
  SIGMOID_DEGREE_9_POLYNOMIAL = 2
};

/// Non-linear functions on one ciphertext tile: polynomials, sign and
/// comparison, activations, inverse and square root. Every function works
/// slot by slot. The evaluator is read-only, so one evaluator may serve
/// several threads working on different tiles.
///
/// A function that changes a tile, a list of tiles or a tensor it is given
/// (in place, or as an output) checks first everything that can refuse it
/// (keys, levels, contexts, arguments), so that a refused call leaves them
/// as they were; then it works on them directly, and a failure on the way
/// (memory) leaves them partly computed, to be discarded.
class FunctionEvaluator
{
public:
  // Polynomial engine.
  static const double POLY_EVAL_EPS;
  static const double epsilonMax;
  static const double epsilonMin;
  static const int MAX_NUM_COEFS;

  // Approximation constants and tables, built once at load time.
  static const double sig3Factor;
  static const double sig7Factor;
  static const double sig9Factor;
  static const double GELU_FROM_SIGMOID_SCALE;
  static const double SIGMOID_FROM_SIGN_SCALE;
  static const std::vector<double> sig3Coeffs;
  static const std::vector<double> sig7Coeffs;
  static const std::vector<double> sig9Coeffs;
  static const std::vector<std::vector<double>> sign15Apolys;
  static const std::vector<std::vector<double>> sign15Bpolys;
  static const std::vector<PolyRootsSaver> savedPolynomials;

  FunctionEvaluator(const HeContext& he, Verbosity verbosity = VERBOSITY_NONE);
  ~FunctionEvaluator();

  const HeContext& getHeContext() const { return he; }
  Verbosity getVerbosity() const { return verbosity; }

  // ---------------------------------------------------------- polynomials

  void polyEvalInPlace(CTile& src, const std::vector<double>& coefs,
                       EvalType type = MIN_DEPTH) const;
  void polyEval(CTile& res, const CTile& src, const std::vector<double>& coefs,
                EvalType type = MIN_DEPTH) const;
  /// Applies polys[0] first.
  void compositePolynomialEvaluationInPlace(
      CTile& src, const std::vector<std::vector<double>>& polys,
      EvalType type = MIN_DEPTH) const;
  void compositePolynomialEvaluation(
      CTile& res, const CTile& src,
      const std::vector<std::vector<double>>& polys,
      EvalType type = MIN_DEPTH) const;
  /// A cubic in two levels.
  static void deg3PolyEvalInPlace(CTile& src, const std::vector<double>& coefs);

  /// The number of chain indices the evaluation consumes.
  static int getPolyEvalMulDepth(const std::vector<double>& coefs,
                                 EvalType type);
  static int getPolyEvalMulDepth(int numEncryptedCoefs, bool normalized);
  bool polyEvalNeedBs(const CTile& src, const std::vector<double>& coefs,
                      EvalType type) const;
  bool polyEvalNeedBs(const CTile& src, int numEncryptedCoefs,
                      bool normalized) const;
  static int polyEvalGetMaxExponent(const std::vector<double>& coefs);
  /// What evaluating the polynomial asks of its input (keys, levels);
  /// refuses coefficients that cannot be evaluated.
  static fe_checks::Needs polyEvalNeeds(const std::vector<double>& coefs,
                                        EvalType type);
  static std::vector<int> polyEvalGetCoefsCI(int ci, int numEncryptedCoefs,
                                             bool normalized,
                                             bool ignoreFreeCoef,
                                             int floorCi = -1);
  static void bootstrapAheadOfUncomposedComputationOfGivenDepth(CTile& c,
                                                                int depth);

  int findPolynomialDegreesGCD(const std::vector<double>& coefs) const;
  void scalePolyInput(std::vector<double>& coefs, double x) const;
  void scalePolyRes(std::vector<double>& coefs, double x) const;
  bool multiplyScalarOrMultiplyScalarRawIfNot1AndNot0(CTile& c, double x,
                                                      bool raw) const;

  CTile patersonStockmeyerPolyEval(const CTile& src,
                                   const std::vector<double>& coefs) const;

  // Evaluation by powers.
  void minDepthPolyEvalInPlace(CTile& src,
                               const std::vector<double>& coefs) const;
  void efficientPowersPolyEvalInPlace(CTile& src,
                                      const std::vector<double>& coefs) const;
  void numericalStabilityPolyEvalInPlace(CTile& src,
                                         const std::vector<double>& coefs) const;
  CTile computeMonomial(int exp, std::vector<CTile>& powersStore,
                        double coef) const;
  CTile computeMonomial(int exp, std::vector<CTile>& powersStore,
                        const CTile& coef, int& coefCi) const;
  static void polyEvalPowerDeps(int deg, std::vector<int>& deps);
  void powInPlace(CTile& c, int degree, bool nonLinearizedMonomials = false,
                  bool nonScaledMonomials = false, int ci = 0) const;
  void pow(CTile& res, const CTile& src, int degree) const;
  bool numericallyStableComputeMonomial(CTile& res, double coef,
                                        const CTile& src, int degree,
                                        bool nonLinearized, bool nonScaled,
                                        int ci) const;
  /// Encrypted coefficients, coefs[0] the free one; requiredCIForCoefs
  /// receives the chain index at which each coefficient was multiplied.
  void polyEvalInPlace(CTile& src, const std::vector<CTile>& coefs,
                       std::vector<int>& requiredCIForCoefs, bool normalized,
                       bool ignoreFreeCoef) const;
  void polyEvalInPlace(CTile& src, const std::vector<CTile>& coefs,
                       bool normalized, bool ignoreFreeCoef) const;

  // Evaluation by roots.
  static bool findSavedPolynomial(PolyRootsSaver& out,
                                  const std::vector<double>& coefs);
  void polyEvalByRootsInPlace(CTile& src,
                              const std::vector<std::complex<double>>& roots,
                              double coef, int blockSize = -1) const;
  void polyEvalByRoots(CTile& res, const CTile& src,
                       const std::vector<std::complex<double>>& roots,
                       double coef, int blockSize = -1) const;
  static std::vector<std::complex<double>>
  expandPoly(const std::vector<std::complex<double>>& roots);
  static void polyEvalInPlace(CTile& res,
                              const std::vector<std::complex<double>>& coefs,
                              std::vector<CTile>& powersStore);

  // ---------------------------------------------------- sign and comparison

  void signInPlace(CTile& src, int gRep, int fRep, double maxAbsVal = 1,
                   bool zeroOne = false) const;
  CTile sign(const CTile& src, int gRep, int fRep, double maxAbsVal = 1,
             bool zeroOne = false) const;
  /// About 1 where src > other, 0 where src < other, 0.5 where equal.
  void compareInPlace(CTile& src, const Tile& other, int gRep, int fRep,
                      double maxAbsVal = 1) const;
  CTile compare(const CTile& src, const Tile& other, int gRep, int fRep,
                double maxAbsVal = 1) const;
  CTile abs(const CTile& src, int gRep, int fRep, double maxAbsVal = 1);
  /// The smaller of a and b; minIndicator is 1 where a < b, 0 where a > b.
  void min(CTile& minRes, CTile& minIndicator, const CTile& a, const CTile& b,
           int gRep, int fRep, double maxDiff, bool delayMulByHalf) const;
  /// The slot-wise minimum of cs, with one-hot indicators of the winners.
  void min(CTile& minRes, std::vector<CTile>& minIndicators,
           const std::vector<CTile>& cs, int gRep, int fRep,
           double maxDiff) const;
  void signGiant(CTile& src, int index, bool zeroOne) const;
  void signBaby(CTile& src, int index, bool zeroOne) const;
  static void compositeRemezDepth12Poly1(CTile& src);
  static void compositeRemezDepth12Poly2(CTile& src);
  static void compositeRemezDepth12Poly3(CTile& src, bool zeroOne);
  void compositeRemezDepth12SignInPlace(CTile& src, double maxAbsVal = 1,
                                        bool zeroOne = false) const;
  CTile compositeRemezDepth12Sign(const CTile& src, double maxAbsVal = 1,
                                  bool zeroOne = false) const;

  // ------------------------------------------------------------ activations

  void sigmoid3InPlace(CTile& src) const;
  void sigmoid7InPlace(CTile& src) const;
  void sigmoid9InPlace(CTile& src) const;
  void sigmoidInPlace(CTile& src, SigmoidType type) const;
  void sigmoid(CTile& res, const CTile& src, SigmoidType type) const;
  void sigmoidBySignScaled(CTile& x, double scale);
  void geluBySigmoid(CTile& x, double scale);
  void reluBySign15(CTile& x, double maxAbsVal);
  static void evalProductOfPolyDeg4Or3(
      CTile& x, const std::vector<std::vector<double>>& polys);

  // ------------------------------------------------- inverse and square root

  void inverse(CTile& src, double absUpperBound, int bitResolution) const;
  /// src becomes about 1/src for 0 < abs(src) < sqrt 2: after n =
  /// bitResolution iterations (1 to 100, others refused with
  /// std::invalid_argument) it holds (1 - (1 - x^2)^(2^n)) / x, a relative
  /// error of abs(1 - x^2)^(2^n). The input is encrypted: keeping it where
  /// that error is small enough is the caller's part.
  void inverseWithoutScaling(CTile& src, int bitResolution) const;
  void inversePositive(CTile& src, double lowerBound, double upperBound,
                       int bitResolution) const;
  /// src becomes about 1/src for 0 < src < 2: after n = bitResolution
  /// iterations (1 to 100, others refused) it holds (1 - (1 - x)^(2^n)) / x,
  /// a relative error of abs(1 - x)^(2^n), the caller's to keep small.
  void inversePositiveWithoutScaling(CTile& src, int bitResolution) const;
  static void inverseValidateBounds(double lowerBound, double upperBound);
  /// The accuracy inversePositive promises: at least bitResolution correct
  /// bits, a relative error of at most 2^-bitResolution, for every input in
  /// [lowerBound, upperBound]. After n iterations the error is r^(2^n) with
  /// r = (upperBound - lowerBound) / (upperBound + lowerBound), so a wide
  /// range needs more iterations, and a lowerBound of 0 none suffice.
  /// Refuses (std::invalid_argument, naming the bitResolution the range
  /// needs) a count below 1 or one that cannot keep that promise, and
  /// bounds whose scaling factor 2 / (lowerBound + upperBound) is no normal
  /// number; takes bounds that inverseValidateBounds accepts.
  static void inverseValidateResolution(double lowerBound, double upperBound,
                                        int bitResolution);
  void sqrt(CTile& src, int bitResolution) const;

  // ---------------------------------------------------- products of many

  /// res[k] is about 1 where src holds values[k] and 0 where it holds
  /// another of the values: the Lagrange basis of values[k], normalised by
  /// 1 / prod_{j != k}(values[k] - values[j]). Every indicator lies within
  /// 0.1 of its 1 or 0 in the slots that hold one of the values (src holding
  /// them as a fresh encryption does), or the call is refused with
  /// std::invalid_argument before any work, res left as given: when the
  /// bound of oneHotErrorBound exceeds 0.1 (naming the worst indicator and
  /// the precision it would need), when a product would outgrow the chain,
  /// when automatic bootstrapping would refresh a product on the way, and
  /// when src's chain index cannot carry the products.
  void oneHot(std::vector<CTile>& res, const CTile& src,
              const std::vector<double>& values) const;
  /// How far an indicator of oneHot(res, src, values) may lie from its 1 or
  /// 0, at most, in a slot holding one of the values: the input's error and
  /// every operation's noise (below 4 N / scale each, N the ring degree),
  /// grown by the products they meet, and the rounding of the normalising
  /// factors. Infinite when a product would outgrow the chain; 0 on a
  /// context that computes exactly and for fewer than two values. Refuses
  /// what oneHot refuses before it bounds: values that are not finite and
  /// distinct, an input too low in the chain, a call that would bootstrap.
  double oneHotErrorBound(const CTile& src,
                          const std::vector<double>& values) const;
  static void multiplyMany(CTileTensor& res,
                           const std::vector<CTileTensor>& tensors, int begin,
                           int end);
  static CTileTensor multiplyMany(const std::vector<CTileTensor>& tensors);

private:
  /// numericalStabilityPolyEvalInPlace without its checks, for callers that
  /// made them, and for measuring its depth.
  void numericalStabilityPolyEvalUnchecked(
      CTile& src, const std::vector<double>& coefs) const;

  const HeContext& he;
  Verbosity verbosity;

  void requirePolyEvaluable(const std::string& operation, const CTile& src,
                            const std::vector<double>& coefs,
                            EvalType type) const;
  void requireCompositionEvaluable(
      const std::string& operation, const CTile& src,
      const std::vector<std::vector<double>>& polys, EvalType type) const;

  /// A fresh encryption of value in every slot at the given chain index.
  void encryptConstant(CTile& res, double value, int chainIndex) const;
};

} // namespace vantelis

#endif
