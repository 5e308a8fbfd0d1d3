#include "hebase/RotateDependencyMapper.h"

#include <climits>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>

#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/HeUtils.h"
#include "math/MathUtils.h"

namespace vantelis {

void RotateDependencyMapper::init(int slots, const std::vector<int>& availableSteps)
{
  // Checked before anything is replaced: tables of one slot count read under
  // another would be indexed out of their bounds.
  if (slots < 1)
    throw std::invalid_argument("Slot count must be positive. Recieved: " +
                                std::to_string(slots));
  steps = availableSteps;
  numSlots = slots;
  lastStep.assign(numSlots, INT_MAX);
  numRotations.assign(numSlots, INT_MAX);
  lastStep[0] = 0;
  numRotations[0] = 0;
  // Steps with the same residue modulo the slot count reach the same offsets
  // and only the first of them in list order is ever recorded; a residue of
  // 0 reaches nothing new. The search runs over the first step of each other
  // residue, so its work is bounded by slots times distinct residues (at most
  // the slot count) however many steps a saved context lists, and it stops
  // once every offset is reached.
  std::vector<int> searched;
  std::vector<long long> searchedResidues;
  {
    std::vector<bool> seen(numSlots, false);
    seen[0] = true;
    for (int step : steps) {
      const long long residue = ((static_cast<long long>(step) % numSlots) + numSlots) % numSlots;
      if (seen[residue])
        continue;
      seen[residue] = true;
      searched.push_back(step);
      searchedResidues.push_back(residue);
    }
  }
  long long unreached = static_cast<long long>(numSlots) - 1;
  std::deque<int> queue{0};
  while (!queue.empty() && unreached > 0) {
    const int offset = queue.front();
    queue.pop_front();
    const int depth = numRotations[offset];
    for (size_t i = 0; i < searched.size() && unreached > 0; ++i) {
      // The sum is taken in 64 bits so that steps near the int limits wrap
      // correctly modulo the slot count.
      long long reachedWide = offset + searchedResidues[i];
      if (reachedWide >= numSlots)
        reachedWide -= numSlots;
      const int reached = static_cast<int>(reachedWide);
      // Reachability is read from the rotation count: a step may itself
      // be INT_MAX, which the count of a reached offset never is.
      if (numRotations[reached] == INT_MAX) {
        queue.push_back(reached);
        lastStep[reached] = searched[i];
        numRotations[reached] = depth + 1;
        --unreached;
      }
    }
  }
  initialized = true;
}

bool RotateDependencyMapper::composeRotate(int rotation, std::vector<int>& out) const
{
  if (!initialized)
    throw std::runtime_error("RotateDependencyMapper not initialized");
  int offset = MathUtils::mod(rotation, numSlots);
  if (numRotations[offset] == INT_MAX)
    return false;
  while (offset != 0) {
    const int step = lastStep[offset];
    out.push_back(step);
    offset = static_cast<int>(
        ((static_cast<long long>(offset) - step) % numSlots + numSlots) % numSlots);
  }
  return true;
}

bool RotateDependencyMapper::canComposeRotate(int rotation) const
{
  std::vector<int> scratch;
  return composeRotate(rotation, scratch);
}

int RotateDependencyMapper::getNumComposedRotations(int rotation) const
{
  if (!initialized)
    throw std::runtime_error("RotateDependencyMapper not initialized");
  const int offset = MathUtils::mod(rotation, numSlots);
  if (numRotations[offset] == INT_MAX)
    throw std::runtime_error(
        "Insufficient rotation keys: cannot compose a rotation of " +
        std::to_string(offset) + " out of the supported rotations: " +
        PrintUtils::toString(steps, false, true));
  return numRotations[offset];
}

std::vector<int>
RotateDependencyMapper::getUsedPowersOfTwoRotations(int numSlots,
                                                    const std::vector<int>& rotations)
{
  RotateDependencyMapper rdp;
  rdp.init(numSlots, HeUtils::getPowerOf2Rotations(numSlots));
  std::set<int> used;
  for (int rot : rotations) {
    std::vector<int> usedPowers;
    always_assert(rdp.composeRotate(rot, usedPowers));
    used.insert(usedPowers.begin(), usedPowers.end());
  }
  return std::vector<int>(used.begin(), used.end());
}

} // namespace vantelis
