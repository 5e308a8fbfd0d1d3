#ifndef VANTELIS_MATH_IMPL_FUNCTIONEVALUATORCHECKS_H
#define VANTELIS_MATH_IMPL_FUNCTIONEVALUATORCHECKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vantelis {

class AbstractCiphertext;
class CTile;
class CTileTensor;
class HeContext;

namespace fe_checks {

/// Refuses a bound of the input magnitude that is not strictly positive
/// (NaN included) or is infinite, with std::invalid_argument naming the
/// operation.
void validateMaxAbsVal(const std::string& operation, double maxAbsVal);

/// Refuses an input scale that is not strictly positive (NaN included) or
/// is infinite.
void validateScale(const std::string& operation, double scale);

/// Refuses a value that is not strictly positive or not finite, naming it.
void validatePositiveFinite(const std::string& operation, const char* name,
                            double value);

/// Refuses a NaN or an infinity, naming the value.
void validateFinite(const std::string& operation, const char* name,
                    double value);

/// Refuses an empty coefficient list and any coefficient that is NaN or
/// infinite: a NaN would otherwise count as a negligible coefficient and be
/// dropped without a word.
void validateCoefficients(const std::string& operation,
                          const std::vector<double>& coefs);

/// Refuses values that are not finite or not distinct, naming them by the
/// plural and singular nouns given ("points", "point").
void validateFiniteDistinct(const std::string& operation, const char* plural,
                            const char* singular,
                            const std::vector<double>& values);

/// Refuses interpolation points that are not finite or not distinct: a
/// repeated point divides by zero.
void validateInterpolationPoints(const std::string& operation,
                                 const std::vector<double>& points);

/// Refuses a scaling factor derived from a bound (named in bounds) that is
/// not a finite, positive and normal number: a bound near the ends of the
/// double range scales every input to zero or to infinity.
void validateScalingFactor(const std::string& operation, const char* bounds,
                           double factor);

/// The most iterations an iterative evaluator runs. The inverses, the
/// square root and the inverse square root double their correct bits with
/// every iteration once the distance of the input from their fixed point
/// (x, or x^2 for inverseWithoutScaling) has grown out of its slow start;
/// a distance the scheme tells apart from its noise, 2^-60 or more (no scale
/// exceeds a 60-bit prime), gets there and on to double precision in at
/// most about 70. Beyond, a count only costs depth, or bootstraps without
/// end on a context that bootstraps by itself.
constexpr int maxIterations = 100;

/// Refuses an iteration count below 1 (no iteration leaves the input, or a
/// scaled input, in place of the result) or above maxIterations.
void validateIterations(const std::string& operation, const char* name,
                        int iterations);

/// Refuses an iteration count above maxIterations.
void validateIterationLimit(const std::string& operation, const char* name,
                            int iterations);

/// Refuses a product of differences between interpolation points whose
/// inverse, the normalising factor that makes a basis 1 at its point, is no
/// normal double: a subnormal, zero or infinite product (5e-324 beside 0)
/// makes the basis infinite, NaN or 0 on every context, exact ones
/// included. basis names it ("the indicator of"), plural the points.
void validateNormalisingProduct(const std::string& operation, const char* basis,
                                const char* plural, double point,
                                double product);

/// Refuses repetition counts of the sign's polynomials that are negative,
/// both zero (the input would come back as its own sign) or above
/// maxIterations (with automatic bootstrapping a huge count never ends).
void validateSignRepetitions(const std::string& operation, int gRep, int fRep);

/// The least d with 2^d >= value, and 0 for a value of at most 1. Taken
/// as 64 bits so that a count one past the largest int is still a count.
int ceilLog2(std::int64_t value);

// ------------------------------------------------ what an evaluation needs
//
// An evaluation runs all of these at its start, before it changes anything
// it was given: once it has begun, a failure (memory) leaves its targets
// partly computed.

/// How an evaluation gets new levels when its input runs short of them.
enum class Refresh
{
  /// Never: the input must carry the whole depth.
  NEVER,
  /// Through the context's automatic bootstrapping, where it is on.
  AUTOMATIC,
  /// By bootstrapping ahead of each stage, wherever the context can
  /// bootstrap.
  AHEAD
};

/// What an evaluation asks of its context and of its inputs.
struct Needs
{
  /// Products of two ciphertexts, which need relinearisation keys.
  bool products = false;
  /// Rotations, which need rotation keys.
  bool rotations = false;
  /// The chain indices the evaluation consumes when nothing refreshes it.
  int depth = 0;
  Refresh refresh = Refresh::NEVER;
};

/// Products of two ciphertexts of the given depth, refreshed as refresh says.
inline Needs productNeeds(int depth, Refresh refresh)
{
  Needs needs;
  needs.products = true;
  needs.depth = depth;
  needs.refresh = refresh;
  return needs;
}

/// Whether he runs what the other backends refuse for want of keys, levels
/// or matching scales (mockup, circuit, empty).
bool simulates(const HeContext& he);

/// Which backends a check of keys and levels asks. A debug context is
/// asked through its two halves: it refuses what either would refuse.
enum class Backends
{
  /// Every backend, the simulating ones (mockup, circuit, empty) included.
  ALL,
  /// Only the backends that refuse for want of keys or levels themselves:
  /// the simulating ones run what the others would refuse.
  REFUSING
};

/// The contexts that decide for he what backends refuse (keys, levels,
/// values, scales): the halves of a debug context, whose own traits are
/// only those of its first half, else he itself; none that simulates, when
/// only the refusing backends are asked. For each ciphertext of he, the
/// parts that live in them.
class DecidingParts
{
public:
  DecidingParts(const HeContext& he, Backends backends);

  /// The deciding contexts, in order.
  const std::vector<const HeContext*>& contexts() const { return deciding; }

  /// The parts of c, a ciphertext of he, that live in contexts(), in the
  /// same order: the halves of a debug ciphertext, else c itself. Valid
  /// until the next call, which reuses the memory.
  const std::vector<const AbstractCiphertext*>&
  of(const AbstractCiphertext& c);

private:
  void collect(const AbstractCiphertext& c, size_t& leaf);
  [[noreturn]] static void throwHalvesMismatch();

  /// Whether he is a debug context, whose ciphertexts are gone through
  /// half by half.
  bool debug = false;
  /// Per backend context under he, in order, whether it decides.
  std::vector<bool> decides;
  std::vector<const HeContext*> deciding;
  std::vector<const AbstractCiphertext*> parts;
};

/// Refuses a context without rotation keys, naming the operation.
void requireRotationKeys(const std::string& operation, const HeContext& he,
                         Backends backends = Backends::ALL);

/// Refuses a context without relinearization keys, naming the operation.
void requireRelinearization(const std::string& operation, const HeContext& he,
                            Backends backends = Backends::ALL);

/// Refuses a context that lacks the keys of needs, naming the operation.
void requireKeys(const std::string& operation, const HeContext& he,
                 const Needs& needs);

/// Refuses an input at chainIndex that cannot carry needs.depth levels on
/// he, unless he refreshes it on the way as needs.refresh says.
void requireLevels(const std::string& operation, const HeContext& he,
                   int chainIndex, const Needs& needs,
                   Backends backends = Backends::ALL);

/// Refuses a tile (or every tile of a tensor) of another context than he.
void requireContext(const std::string& operation, const HeContext& he,
                    const CTile& input);
void requireContext(const std::string& operation, const HeContext& he,
                    const CTileTensor& input);

/// Everything above for input, evaluated on he: its context, the keys, and
/// the levels of its lowest tile.
void requireEvaluable(const std::string& operation, const HeContext& he,
                      const CTile& input, const Needs& needs);
void requireEvaluable(const std::string& operation, const HeContext& he,
                      const CTileTensor& input, const Needs& needs);

/// Refuses a context that cannot make each of the rotation steps (taken
/// modulo the slot count; a whole turn rotates nothing): one without
/// rotation keys makes none, one with a custom set of steps only those its
/// steps compose, as the rotations themselves find when they run.
void requireRotationSteps(const std::string& operation, const HeContext& he,
                          const std::vector<int>& steps,
                          Backends backends = Backends::ALL);

/// The needs of a maximum, a minimum or an argmax of depth levels: products
/// for the sign, rotations to bring the candidates together, and new levels
/// from the bootstrapping ahead of each sign where the context can.
Needs comparisonNeeds(int depth = 0);

/// The levels of the sign's composition: the scaling by 1 / maxAbsVal, then
/// three for each repetition of either polynomial.
int signDepth(int gRep, int fRep, double maxAbsVal);

/// The level a tile's product by factor takes: none for an integer, which
/// needs no rescale.
int tileScalingDepth(double factor);

/// The levels of inversePositiveWithoutScaling: none for one iteration,
/// else one for each.
int inversePositiveDepth(int iterations);

/// The levels of the sign of a tile: as signDepth, but the scaling by an
/// integer 1 / maxAbsVal takes no level.
int tileSignDepth(int gRep, int fRep, double maxAbsVal);

/// The levels of a round of the rotation tournament inside a tile: the
/// comparison, the product of the difference by its sign, the halving and
/// the mask that keeps the winners.
int tournamentRoundDepth(int gRep, int fRep, double maxDiff);

/// The rounds of a tournament over the offsets startRot, 2 startRot, ...
/// below endRot.
int tournamentRounds(int startRot, int endRot);

/// The rotation steps of a tournament over the offsets startRot, 2 startRot,
/// ... below endRot: each offset one way and back.
std::vector<int> tournamentSteps(int startRot, int endRot);

/// The rotation steps of an inner sum over the offsets rot1, 2 rot1, ...
/// below rot2.
std::vector<int> innerSumSteps(int rot1, int rot2, bool reverse);

/// Refuses a tournament over the offsets startRot, 2 startRot, ... below
/// endRot that input could not go through: its sign repetitions, levels
/// and rotation steps.
template <class Input>
void requireTournament(const std::string& operation, const HeContext& he,
                       const Input& input, int startRot, int endRot, int gRep,
                       int fRep, double maxDiff)
{
  validateSignRepetitions(operation, gRep, fRep);
  requireEvaluable(operation, he, input,
                   comparisonNeeds(tournamentRounds(startRot, endRot) *
                                   tournamentRoundDepth(gRep, fRep, maxDiff)));
  requireRotationSteps(operation, he, tournamentSteps(startRot, endRot));
}

} // namespace fe_checks
} // namespace vantelis

#endif
