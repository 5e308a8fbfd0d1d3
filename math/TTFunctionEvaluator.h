#ifndef VANTELIS_MATH_TTFUNCTIONEVALUATOR_H
#define VANTELIS_MATH_TTFUNCTIONEVALUATOR_H

#include <string>
#include <vector>

#include "math/FunctionEvaluator.h"

namespace vantelis {

class HeContext;
class CTile;
class CTileTensor;
class TileTensor;
class SortNetwork;

/// Non-linear functions on encrypted tile tensors. Most operations apply a
/// FunctionEvaluator operation to every tile in parallel; before each stage
/// of a composed approximation the whole tensor is bootstrapped once when
/// the stage would otherwise run out of levels, so that no tile bootstraps
/// in the middle of a stage.
///
/// Every operation checks first what can refuse it (keys, levels, contexts,
/// arguments), so that a refused call leaves the tensors it is given as they
/// were; a failure inside the work (memory) leaves them partly computed, to
/// be discarded.
class TTFunctionEvaluator
{
public:
  /// One step of a composition of sign polynomials, such as "g3".
  struct ComponentFunction
  {
    /// "g" for a giant-step polynomial, "f" for a baby-step one.
    std::string name;
    int index;
    int depth;
  };

  explicit TTFunctionEvaluator(const HeContext& he);
  ~TTFunctionEvaluator();

  // ---- polynomials and powers ----
  void polyEvalInPlace(CTileTensor& src, const std::vector<double>& coefs,
                       EvalType type = MIN_DEPTH) const;
  /// Encrypted coefficients, coefs[0] the free one; normalized adds the
  /// term x^len(coefs) with coefficient 1.
  void polyEvalInPlace(CTileTensor& src, const std::vector<CTile>& coefs,
                       bool normalized) const;
  void powInPlace(CTileTensor& src, int degree) const;

  // ---- activations ----
  void sigmoidInPlace(CTileTensor& src, SigmoidType type) const;
  void sigmoid3InPlace(CTileTensor& src) const;
  void sigmoid7InPlace(CTileTensor& src) const;
  void sigmoid9InPlace(CTileTensor& src) const;
  void relu(CTileTensor& src, double minVal, double maxVal) const;
  void sigmoidBySignScaled(CTileTensor& src, double scale,
                           const std::string& composition) const;
  void geluBySigmoid(CTileTensor& src, double scale,
                     const std::string& composition) const;

  // ---- sign and comparison ----
  void signInPlace(CTileTensor& src, int gRep, int fRep, double maxAbsVal = 1,
                   bool zeroOne = false) const;
  /// About 1 where a > b, 0 where a < b and 0.5 where they are equal.
  CTileTensor compare(const CTileTensor& a, const TileTensor& b, int gRep,
                      int fRep, double maxDiff = 1) const;
  void signByGiantBabyCompositionInPlace(CTileTensor& src,
                                         const std::string& composition,
                                         bool zeroOne) const;
  /// The tokens of a composition such as "g3_g3_f3", in order.
  static std::vector<ComponentFunction>
  getCompositionList(const std::string& composition);

  // ---- inverse and square root ----
  void sqrt(CTileTensor& src, int bitResolution) const;
  /// 1/x for x in (0, sqrt 2).
  void inverseWithoutScaling(CTileTensor& src, int iterations) const;
  void inverse(CTileTensor& src, double absUpperBound, int iterations) const;
  void inversePositive(CTileTensor& src, double lowerBound, double upperBound,
                       int bitResolution) const;

  // ---- bootstrapping around products ----
  void multiplyAndBootstrapIfNeeded(CTileTensor& a, const CTileTensor& b,
                                    int chainIndexForBootstrapping) const;
  static void bootstrapAheadOfUncomposedComputationOfGivenDepth(
      CTileTensor& src, int depth);

  // ---- evaluations over whole tensors ----
  void multiplyMany(CTileTensor& output,
                    const std::vector<CTileTensor>& ctts) const;
  void powerNorm(CTileTensor& src, int dim, int power, int numOfIterations,
                 double epsilon, double maxDenominator) const;
  void goldschmidtInverseSqrt(CTileTensor& src, int iterations,
                              double maxAbsVal, double inputScale,
                              double requiredOutputScale) const;
  /// res = prod_{j != index}(src - data[j]) / (data[index] - data[j]), 1
  /// where src holds data[index] and 0 where it holds another point. The
  /// result lies within 0.1 of that 1 or 0 where src holds one of the points
  /// (as a fresh encryption does), or the call is refused with
  /// std::invalid_argument before any work: when the bound of
  /// lagrangeBasisErrorBound exceeds 0.1, when a product would outgrow the
  /// chain, when automatic bootstrapping would refresh a product on the
  /// way, and when src's chain index cannot carry the products.
  void computeLagrangeBasis(CTileTensor& res, const CTileTensor& src,
                            const std::vector<double>& data, int index) const;
  /// How far the result of computeLagrangeBasis may lie from its 1 or 0, at
  /// most, where src holds one of the points; infinite when a product would
  /// outgrow the chain, 0 on a context that computes exactly. Refuses what
  /// computeLagrangeBasis refuses before it bounds: bad data or index, an
  /// input too low in the chain, a call that would bootstrap.
  double lagrangeBasisErrorBound(const CTileTensor& src,
                                 const std::vector<double>& data,
                                 int index) const;
  void reshapeVectorHorizontalToVertical(CTileTensor& res,
                                         const CTileTensor& src) const;
  void partialSumsIndicatorsGetLayerZero(CTileTensor& res,
                                         const CTileTensor& indicators) const;
  void partialSumsIndicatorsGetLayerOne(CTileTensor& res,
                                        const CTileTensor& indicators) const;
  void partialSumsIndicatorsGetLayer(CTileTensor& res,
                                     const CTileTensor& layerOne,
                                     const CTileTensor& prevLayer,
                                     int len) const;

  // ---- sorting ----
  /// Sorts src along dim in decreasing order with the network's
  /// compare-exchange stages. Refuses, before src changes, an input short of
  /// the levels of all stages on a context that does not bootstrap, and a
  /// rotation step that custom rotation keys do not compose.
  void sortAlongDim(CTileTensor& src, const SortNetwork& sortNetwork, int dim,
                    int gRep, int fRep, double maxDiff) const;

private:
  const HeContext& he;
  FunctionEvaluator fe;

  /// Refuses a bound of the input range that is not positive or not finite.
  static void requirePositive(double value, const std::string& what,
                              const std::string& operation);
  static void validatePartialSumsIndicators(const CTileTensor& indicators);
  /// Refuses what the sign of the composition, after extraDepth levels of
  /// the caller's, would refuse on src: an unknown polynomial, missing
  /// keys, too few levels.
  void requireSignEvaluable(const std::string& operation,
                            const CTileTensor& src,
                            const std::string& composition,
                            int extraDepth) const;
  /// Refuses a src too low in the chain for goldschmidtInverseSqrt to run
  /// without bootstrapping, naming the depth it needs.
  static void requireGoldschmidtDepth(const CTileTensor& src, int iterations,
                                      double inputFactor, double outputFactor);
};

} // namespace vantelis

#endif
