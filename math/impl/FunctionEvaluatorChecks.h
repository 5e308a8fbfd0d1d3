#ifndef VANTELIS_MATH_IMPL_FUNCTIONEVALUATORCHECKS_H
#define VANTELIS_MATH_IMPL_FUNCTIONEVALUATORCHECKS_H

#include <string>

namespace vantelis {
namespace fe_checks {

/// Refuses a bound of the input magnitude that is not strictly positive
/// (NaN included) with std::invalid_argument naming the operation.
void validateMaxAbsVal(const std::string& operation, double maxAbsVal);

/// Refuses an input scale that is not strictly positive (NaN included).
void validateScale(const std::string& operation, double scale);

} // namespace fe_checks
} // namespace vantelis

#endif
