#ifndef VANTELIS_MATH_MINMAXEVALUATOR_H
#define VANTELIS_MATH_MINMAXEVALUATOR_H

#include <vector>

#include "hebase/CTile.h"
#include "hebase/utils/Printable.h"
#include "math/SignOptimizer.h"

namespace vantelis {

class HeContext;
class FunctionEvaluator;
class CTileTensor;
class PTileTensor;
class TTShape;

/// A factor of a product of match results that is the constant 1, the
/// constant 0, or encrypted; the constants cost no multiplication.
struct Indicator
{
  const HeContext* context;
  CTile tile;
  bool isOne;
  bool isZero;

  /// The constant 1.
  explicit Indicator(const HeContext& he);

  void validate() const;
  /// The logical complement.
  void negate();
  void multiply(const Indicator& other);
  /// Multiplies by the complement of other.
  void multiplyNeg(const Indicator& other);
};

/// Maxima, minima and argmax indicators of encrypted values, built on
/// max(a, b) = (a + b + |a - b|) / 2 with |a - b| = (a - b) sign(a - b).
///
/// Every operation checks first what can refuse it (keys, contexts,
/// arguments, the levels its comparisons consume unless the context
/// bootstraps, and on a context with custom rotation keys each rotation step
/// it makes), so that a refused call leaves the tiles, lists and tensors it
/// is given as they were; a failure inside the work (memory) leaves them
/// partly computed, to be discarded.
class MinMaxEvaluator
{
public:
  /// The exclusive upper limit of maxDiff in the hierarchical argmax.
  static const double MAX_DIFF_UPPER_BOUND;

  MinMaxEvaluator(const HeContext& he, const FunctionEvaluator& fe,
                  Verbosity verbosity = VERBOSITY_NONE);

  void setSignParameters(int gRep, int fRep);
  int getGRep() const { return gRep; }
  int getFRep() const { return fRep; }
  const SignOptimizer& getSignOptimizer() const { return signOptimizer; }

  // ---- two values ----
  void max(CTile& maxRes, CTile& maxIndicator, const CTile& a, const CTile& b,
           double maxDiff, bool delayMulByHalf) const;
  void min(CTile& minRes, CTile& minIndicator, const CTile& a, const CTile& b,
           double maxDiff, bool delayMulByHalf) const;
  void min(CTile& minRes, Indicator& minIndicator, const CTile& a,
           const CTile& b, double maxDiff, bool delayMulByHalf) const;

  // ---- lists of tiles ----
  void min(CTile& minRes, std::vector<CTile>& minIndicators,
           const std::vector<CTile>& cs, double maxDiff) const;
  void maxOnListOfTiles(CTile& maxRes, CTileTensor& indicators,
                        const CTileTensor& src,
                        const std::vector<int>& flatIndices,
                        double maxDiff) const;
  void maxTreeRound(std::vector<CTile>& maxes,
                    std::vector<CTile>& matchIndicators, const CTileTensor& src,
                    const std::vector<int>& flatIndices, int numCandidates,
                    double maxDiff) const;
  void computeMaxIndicators(CTileTensor& indicators,
                            const std::vector<int>& flatIndices,
                            const std::vector<CTile>& matchIndicators) const;

  // ---- inside one tile ----
  void tournamentMax(CTile& src, CTile& indicators, int startRot, int endRot,
                     double maxDiff) const;
  void tournamentArgmax(CTile& src, double maxDiff) const;
  void approxArgmax(CTile& src, int numIterations, double maxDiff) const;
  void argmax(CTile& src, int inverseIterations, int numIterations,
              double maxDiff) const;

  // ---- along a tile-tensor dimension ----
  void maxOverDim(CTileTensor& ctt, CTileTensor& indicators, int dim,
                  double maxDiff, double minVal) const;
  void maxOverDuplicatedDim(CTileTensor& ctt, CTileTensor& indicators,
                            int dim) const;
  void maxTilesOverDim(CTileTensor& ctt, CTileTensor& indicators, int dim,
                       double maxDiff) const;
  void maxInTilesOverDim(CTileTensor& ctt, CTileTensor& indicators, int dim,
                         double maxDiff) const;
  void tournamentOverDim(CTileTensor& ctt, CTileTensor& indicators, int dim,
                         int numRounds) const;

  // ---- league and hierarchical argmax ----
  void hierarchicalArgmaxOverDim(CTileTensor& ctt, CTileTensor& res, int dim,
                                 double maxDiff, double padValue) const;
  void hierarchicalArgmaxOverDimProlouge(CTileTensor& ctt, int dim,
                                         double& maxDiff,
                                         double padValue) const;
  void hierarchicalArgmaxOverDimEpilouge(CTileTensor& ctt, CTileTensor& res,
                                         int dim, const TTShape& origShape,
                                         double maxDiff) const;
  void validateHierarchicalArgmax(const TTShape& shape, int dim,
                                  double maxDiff) const;
  static void splitDimension(TTShape& shape, int dim,
                             const std::vector<int>& splitOrigSizes,
                             const std::vector<int>& splitTileSizes,
                             bool checkProducts);
  void reduceCandidatesBy8(std::vector<CTileTensor>& indicators,
                           CTileTensor& ctt, int& numCandidates,
                           int dim) const;
  void leagueOn4Vals(CTileTensor& res, CTileTensor& vals, int dim) const;
  void leagueRound(CTileTensor& res, CTileTensor& ctt, int& numCandidates,
                   int duplicatedDim, int nonDuplicatedDim,
                   int leaguesDim) const;
  void validateLeague(const TTShape& shape, int duplicatedDim,
                      int nonDuplicatedDim, int leaguesDim) const;
  PTileTensor packDiagonalMatrixForLeague(const TTShape& shape,
                                          int duplicatedDim,
                                          int nonDuplicatedDim, int leagueSize,
                                          double value, int chainIndex) const;
  CTileTensor transposeLeagueMatrices(CTileTensor& ctt, int duplicatedDim,
                                      int nonDuplicatedDim,
                                      int leagueSize) const;
  void adjustTransposeResShape(CTileTensor& ctt, int duplicatedDim,
                               int nonDuplicatedDim) const;
  void reshapeForNextLeague(CTileTensor& ctt, const TTShape& shape,
                            int duplicatedDim, int nonDuplicatedDim,
                            int leaguesDim, int numCandidates) const;

  // ---- post-processing of argmax indicators ----
  void postProcessArgmaxIndicators(CTileTensor& indicators, int dim,
                                   double eps) const;
  void postProcessArgmaxIndicatorsValidateInput(const CTileTensor& indicators,
                                                int dim, double eps) const;
  void sumPrefixesOverDim(CTileTensor& ctt, int dim) const;
  void zeroFirstISlotsOverDim(CTileTensor& ctt, int i, int dim) const;

private:
  const HeContext& he;
  const FunctionEvaluator& fe;
  Verbosity verbosity;
  int gRep = 4;
  int fRep = 1;
  SignOptimizer signOptimizer;

  /// hierarchicalArgmaxOverDim once its checks have passed.
  void runHierarchicalArgmaxOverDim(CTileTensor& ctt, CTileTensor& res,
                                    int dim, double maxDiff,
                                    double padValue) const;
  /// Refuses a hierarchical argmax over more candidates than a tournament
  /// takes whose whole run, league after league, needs more levels than
  /// ctt has left on a context that does not refresh them, or a rotation
  /// that custom rotation keys do not compose.
  void requireLeagues(const CTileTensor& ctt, int dim, double maxDiff) const;

  /// max (isMax) or min of a and b, with the indicator of the slots where a
  /// is the result.
  void maxOrMin(CTile& res, CTile& indicator, const CTile& a, const CTile& b,
                double maxDiff, bool delayMulByHalf, bool isMax) const;
  /// An encryption of slotCount ones at the chain index.
  CTile encryptOnes(int chainIndex) const;
};

} // namespace vantelis

#endif
