#ifndef VANTELIS_MATH_IMPL_TILEPAIRS_H
#define VANTELIS_MATH_IMPL_TILEPAIRS_H

#include "math/TTShape.h"
#include "math/TensorIterator.h"

namespace vantelis {

/// The tile pairs of a binary operation between a tensor laid out by mine
/// and one laid out by theirs: the layout the operation gives (its
/// broadcast dims adjusted) and, for each of its tiles, the flat index of
/// the tile of each operand that meets there.
class TilePairs
{
public:
  TilePairs(const TTShape& mine, const TTShape& theirs, ActionType action)
      : adjusted(adjustedShape(mine, theirs, action)),
        projector(adjusted.getExternalSizes(), mine.getExternalSizes(),
                  theirs.getExternalSizes())
  {
  }

  /// The layout of the result.
  const TTShape& shape() const { return adjusted; }

  int size() const { return adjusted.getNumUsedTiles(); }

  void project(int pair, int& mineIndex, int& theirIndex) const
  {
    projector.project(pair, mineIndex, theirIndex);
  }

private:
  static TTShape adjustedShape(const TTShape& mine, const TTShape& theirs,
                               ActionType action)
  {
    TTShape res(mine);
    res.applyCompatibilityAdjustments(theirs, action);
    return res;
  }

  TTShape adjusted;
  TensorProjector projector;
};

} // namespace vantelis

#endif
