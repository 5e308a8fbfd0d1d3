#ifndef VANTELIS_TESTS_MOCKUP_RUNSTATSTESTUTILS_H
#define VANTELIS_TESTS_MOCKUP_RUNSTATSTESTUTILS_H

#include "hebase/RunStats.h"
#include "hebase/mockup/TrackingContext.h"

namespace vantelis {
namespace testutil {

/// How many operations of a kind the context counted at a chain index.
inline int operationCount(const TrackingContext& he, RunStats::OperationType op,
                          int chainIndex)
{
  return he.getRunStats()->getOperationCount(op, chainIndex);
}

} // namespace testutil
} // namespace vantelis

#endif
