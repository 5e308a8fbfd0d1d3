#ifndef VANTELIS_MATH_PERMUTATIONUTILS_H
#define VANTELIS_MATH_PERMUTATIONUTILS_H

#include <iosfwd>
#include <map>
#include <utility>
#include <vector>

namespace vantelis {

/// The address of one slot of a tile tensor: the tile (its flat grid index,
/// dimension 0 fastest, or its index in a plain list of tiles) and the slot
/// inside it (last dimension fastest).
struct FlatIndexDetails
{
  int tileIndex;
  int indexInTile;

  // Tables of addresses are always filled before they are read.
  FlatIndexDetails() = default;
  FlatIndexDetails(int tileIndex, int indexInTile)
      : tileIndex(tileIndex), indexInTile(indexInTile)
  {
  }
};

bool operator<(const FlatIndexDetails& a, const FlatIndexDetails& b);
bool operator==(const FlatIndexDetails& a, const FlatIndexDetails& b);
bool operator!=(const FlatIndexDetails& a, const FlatIndexDetails& b);
std::ostream& operator<<(std::ostream& out, const FlatIndexDetails& d);

/// The key under which slot moves share one rotated copy of a source tile.
struct RotationDetails
{
  int srcTileIndex;
  int rotation;

  RotationDetails(int srcTileIndex, int rotation)
      : srcTileIndex(srcTileIndex), rotation(rotation)
  {
  }

  bool operator<(const RotationDetails& other) const
  {
    if (srcTileIndex != other.srcTileIndex)
      return srcTileIndex < other.srcTileIndex;
    return rotation < other.rotation;
  }
};

/// (destination slot, source slot) pairs.
using PermutationList = std::vector<std::pair<FlatIndexDetails, FlatIndexDetails>>;

/// Building, reversing and composing slot permutations.
class PermutationUtils
{
public:
  PermutationUtils() = delete;

  static PermutationList getReversedPermutation(const PermutationList& perm);

  /// The one list that applies first and then second. An empty first counts
  /// as the identity; pairs of second whose source first does not deliver
  /// are dropped.
  static PermutationList composePermutations(const PermutationList& first,
                                             const PermutationList& second);

  /// Column-major (firstDimFastest) or row-major flat index.
  static int cordsToFlat(const std::vector<int>& dimSizes,
                         const std::vector<int>& cords, bool firstDimFastest);

  static std::map<std::vector<int>, std::vector<int>>
  getIdentityPermutation(const std::vector<int>& dimSizes);
};

} // namespace vantelis

#endif
