#ifndef VANTELIS_HEBASE_ROTATEDEPENDENCYMAPPER_H
#define VANTELIS_HEBASE_ROTATEDEPENDENCYMAPPER_H

#include <vector>

namespace vantelis {

/// Answers how a rotation by any offset composes from the rotation steps
/// that have keys: a breadth-first search over the offsets modulo the slot
/// count records, for each offset, a shortest composition.
class RotateDependencyMapper
{
public:
  void init(int numSlots, const std::vector<int>& steps);

  /// On true, appends the composing steps to steps, the last-applied first.
  bool composeRotate(int rotation, std::vector<int>& steps) const;
  bool canComposeRotate(int rotation) const;
  int getNumComposedRotations(int rotation) const;

  /// The distinct power-of-two steps that compose the given rotations,
  /// in increasing order.
  static std::vector<int>
  getUsedPowersOfTwoRotations(int numSlots, const std::vector<int>& rotations);

private:
  int numSlots = 0;
  std::vector<int> lastStep;
  std::vector<int> numRotations;
  std::vector<int> steps;
  bool initialized = false;
};

} // namespace vantelis

#endif
