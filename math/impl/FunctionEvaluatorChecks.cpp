#include "math/impl/FunctionEvaluatorChecks.h"

#include <stdexcept>

#include "hebase/utils/DecimalText.h"

namespace vantelis {

namespace {

void requireStrictlyPositive(const std::string& operation,
                             const char* name,
                             double value)
{
  if (!(value > 0))
    throw std::invalid_argument(operation + " failed: " + name +
                                " must be strictly positive. The given value "
                                "is " +
                                sixDecimals(value) + ".");
}

} // namespace

void fe_checks::validateMaxAbsVal(const std::string& operation, double maxAbsVal)
{
  requireStrictlyPositive(operation, "maxAbsVal", maxAbsVal);
}

void fe_checks::validateScale(const std::string& operation, double scale)
{
  requireStrictlyPositive(operation, "scale", scale);
}

} // namespace vantelis
