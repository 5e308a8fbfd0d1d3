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

/// A breadth-first search from offset 0 that can stop as soon as a wanted
/// offset is reached and go on from there later. It visits offsets and
/// tries steps in the order a search run whole would, so every offset gets
/// the composition that search would give it.
struct RotateDependencyMapper::Search
{
  Search(int numSlots, const std::vector<int>& steps)
      : numSlots(numSlots),
        lastStep(numSlots, INT_MAX),
        numRotations(numSlots, INT_MAX)
  {
    lastStep[0] = 0;
    numRotations[0] = 0;
    // Steps with the same residue modulo the slot count reach the same
    // offsets and only the first of them in list order is ever recorded; a
    // residue of 0 reaches nothing new.
    std::vector<bool> seen(numSlots, false);
    seen[0] = true;
    for (int step : steps) {
      const long long residue =
          ((static_cast<long long>(step) % numSlots) + numSlots) % numSlots;
      if (seen[residue])
        continue;
      seen[residue] = true;
      searched.push_back(step);
      searchedResidues.push_back(residue);
    }
    unreached = static_cast<long long>(numSlots) - 1;
  }

  /// Advances until the offset is reached or nothing more can be.
  void reach(int offset)
  {
    while (numRotations[offset] == INT_MAX && unreached > 0) {
      if (next == searched.size()) {
        if (queue.empty())
          return;
        expanding = queue.front();
        queue.pop_front();
        next = 0;
      }
      const int depth = numRotations[expanding];
      // The sum is taken in 64 bits so that steps near the int limits wrap
      // correctly modulo the slot count.
      long long reachedWide = expanding + searchedResidues[next];
      if (reachedWide >= numSlots)
        reachedWide -= numSlots;
      const int reached = static_cast<int>(reachedWide);
      // Reachability is read from the rotation count: a step may itself be
      // INT_MAX, which the count of a reached offset never is.
      if (numRotations[reached] == INT_MAX) {
        queue.push_back(reached);
        lastStep[reached] = searched[next];
        numRotations[reached] = depth + 1;
        --unreached;
      }
      ++next;
    }
  }

  const int numSlots;
  std::vector<int> lastStep;
  std::vector<int> numRotations;
  std::vector<int> searched;
  std::vector<long long> searchedResidues;
  std::deque<int> queue;
  // The offset whose neighbours are being visited, and the index in
  // searched of the next step to try from it; offset 0 is visited first.
  int expanding = 0;
  size_t next = 0;
  long long unreached = 0;
};

RotateDependencyMapper::RotateDependencyMapper() = default;

RotateDependencyMapper::RotateDependencyMapper(const RotateDependencyMapper& other)
{
  *this = other;
}

RotateDependencyMapper&
RotateDependencyMapper::operator=(const RotateDependencyMapper& other)
{
  if (this == &other)
    return *this;
  std::scoped_lock lock(mutex, other.mutex);
  numSlots = other.numSlots;
  steps = other.steps;
  initialized = other.initialized;
  search.reset();
  return *this;
}

RotateDependencyMapper::~RotateDependencyMapper() = default;

void RotateDependencyMapper::init(int slots, const std::vector<int>& availableSteps)
{
  // Checked before anything is replaced: tables of one slot count read under
  // another would be indexed out of their bounds.
  if (slots < 1)
    throw std::invalid_argument("Slot count must be positive. Recieved: " +
                                std::to_string(slots));
  std::lock_guard<std::mutex> lock(mutex);
  steps = availableSteps;
  numSlots = slots;
  search.reset();
  initialized = true;
}

RotateDependencyMapper::Search& RotateDependencyMapper::searchUpTo(int offset) const
{
  if (!search)
    search = std::make_unique<Search>(numSlots, steps);
  search->reach(offset);
  return *search;
}

bool RotateDependencyMapper::composeRotate(int rotation, std::vector<int>& out) const
{
  std::lock_guard<std::mutex> lock(mutex);
  if (!initialized)
    throw std::runtime_error("RotateDependencyMapper not initialized");
  int offset = MathUtils::mod(rotation, numSlots);
  // No rotation at all needs no search.
  if (offset == 0)
    return true;
  const Search& reached = searchUpTo(offset);
  if (reached.numRotations[offset] == INT_MAX)
    return false;
  while (offset != 0) {
    const int step = reached.lastStep[offset];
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
  std::lock_guard<std::mutex> lock(mutex);
  if (!initialized)
    throw std::runtime_error("RotateDependencyMapper not initialized");
  const int offset = MathUtils::mod(rotation, numSlots);
  if (offset == 0)
    return 0;
  const int count = searchUpTo(offset).numRotations[offset];
  if (count == INT_MAX)
    throw std::runtime_error(
        "Insufficient rotation keys: cannot compose a rotation of " +
        std::to_string(offset) + " out of the supported rotations: " +
        PrintUtils::toString(steps, false, true));
  return count;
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
