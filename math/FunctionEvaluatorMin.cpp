// The minimum entry points of the function evaluator.
#include "math/FunctionEvaluator.h"

#include "hebase/CTile.h"
#include "math/MinMaxEvaluator.h"

namespace vantelis {

void FunctionEvaluator::min(CTile& minRes, CTile& minIndicator, const CTile& a,
                            const CTile& b, int gRep, int fRep, double maxDiff,
                            bool delayMulByHalf) const
{
  // A fresh MinMaxEvaluator is built on each call with the given sign repetitions. It always uses
  // VERBOSITY_NONE, whatever this evaluator's verbosity is.
  MinMaxEvaluator mm(he, *this, VERBOSITY_NONE);
  mm.setSignParameters(gRep, fRep);
  mm.min(minRes, minIndicator, a, b, maxDiff, delayMulByHalf);
}

void FunctionEvaluator::min(CTile& minRes, std::vector<CTile>& minIndicators,
                            const std::vector<CTile>& cs, int gRep, int fRep,
                            double maxDiff) const
{
  // This is the list form, built the same way per call; it forwards cs and maxDiff to the list
  // minimum.
  MinMaxEvaluator mm(he, *this, VERBOSITY_NONE);
  mm.setSignParameters(gRep, fRep);
  mm.min(minRes, minIndicators, cs, maxDiff);
}

} // namespace vantelis
