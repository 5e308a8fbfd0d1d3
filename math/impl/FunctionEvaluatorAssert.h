#ifndef VANTELIS_MATH_IMPL_FUNCTIONEVALUATORASSERT_H
#define VANTELIS_MATH_IMPL_FUNCTIONEVALUATORASSERT_H

#include "hebase/utils/Assert.h"

/// FunctionEvaluator is spread over several source files; its assertions
/// name the class's unit whichever of them fails, so that callers see one
/// unit for one class.
#define fe_assert(expr)                                                        \
  ((expr) ? static_cast<void>(0)                                               \
          : ::vantelis::always_assert_fail(#expr, "math/FunctionEvaluator.cpp", \
                                           __LINE__, __func__))

#endif
