/*
 * Lists signed power-of-two rotation steps below n: n = 8 gives 1, -1, 2, -2, 4, and n of 1 or
 * less gives none.
 */
#include "hebase/HeUtils.h"

namespace vantelis {

std::vector<int> HeUtils::getPowerOf2Rotations(int n)
{
  std::vector<int> steps;
  for (long k = 1; k < n; k *= 2) {
    steps.push_back(static_cast<int>(k));
    if (2 * k != n)
      steps.push_back(static_cast<int>(-k));
  }
  return steps;
}

} // namespace vantelis
