#ifndef VANTELIS_HEBASE_ROTATEDEPENDENCYMAPPER_H
#define VANTELIS_HEBASE_ROTATEDEPENDENCYMAPPER_H

#include <memory>
#include <mutex>
#include <vector>

namespace vantelis {

/// Answers how a rotation by any offset composes from the rotation steps
/// that have keys: a breadth-first search over the offsets modulo the slot
/// count records, for each offset, a shortest composition, preferring the
/// steps listed first.
///
/// init only keeps the steps, so that a context loads in time proportional
/// to its file however many slots and steps it has; the search advances when
/// a query asks for an offset it has not reached yet, and stops there. The
/// queries are const and may run on many threads at once: the search is
/// advanced under a lock, and the answers are those of a search run whole
/// at init.
class RotateDependencyMapper
{
public:
  RotateDependencyMapper();
  /// A copy has the steps; its search starts afresh when first queried.
  RotateDependencyMapper(const RotateDependencyMapper& other);
  RotateDependencyMapper& operator=(const RotateDependencyMapper& other);
  ~RotateDependencyMapper();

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
  struct Search;

  /// The search, reached as far as the offset (a residue modulo the slot
  /// count); called with the lock held.
  Search& searchUpTo(int offset) const;

  int numSlots = 0;
  std::vector<int> steps;
  bool initialized = false;
  mutable std::mutex mutex;
  mutable std::unique_ptr<Search> search;
};

} // namespace vantelis

#endif
