#ifndef VANTELIS_MATH_IMPL_FUNCTIONEVALUATORCHECKS_H
#define VANTELIS_MATH_IMPL_FUNCTIONEVALUATORCHECKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vantelis {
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

} // namespace fe_checks
} // namespace vantelis

#endif
