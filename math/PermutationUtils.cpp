/*
 * Works on lists of (destination, source) slot pairs that describe how slots of a tile tensor
 * move. Reversing swaps each pair, composing chains two lists through a dense lookup table indexed
 * by tile and slot, and the ordering and equality operators on slot addresses let them act as map
 * keys and be compared. cordsToFlat and getIdentityPermutation handle plain coordinate vectors.
 */
#include "math/PermutationUtils.h"

#include "hebase/utils/Assert.h"
#include "math/TensorIterator.h"

#include <algorithm>
#include <optional>
#include <ostream>

namespace vantelis {

// Orders by tile first, then by slot within the tile.
bool operator<(const FlatIndexDetails& a, const FlatIndexDetails& b)
{
  if (a.tileIndex != b.tileIndex)
    return a.tileIndex < b.tileIndex;
  return a.indexInTile < b.indexInTile;
}

bool operator==(const FlatIndexDetails& a, const FlatIndexDetails& b)
{
  return a.tileIndex == b.tileIndex && a.indexInTile == b.indexInTile;
}

bool operator!=(const FlatIndexDetails& a, const FlatIndexDetails& b)
{
  return !(a == b);
}

std::ostream& operator<<(std::ostream& out, const FlatIndexDetails& d)
{
  out << "Tile index: " << d.tileIndex << ", index in tile: " << d.indexInTile;
  return out;
}

PermutationList
PermutationUtils::getReversedPermutation(const PermutationList& perm)
{
  PermutationList res;
  res.reserve(perm.size());
  // Swapping each pair turns "destination takes from source" into "source takes from destination".
  for (const auto& p : perm)
    res.emplace_back(p.second, p.first);
  return res;
}

PermutationList PermutationUtils::composePermutations(const PermutationList& first,
                                                      const PermutationList& second)
{
  // An empty first acts as the identity, so second comes back unchanged; an empty second always
  // gives an empty result.
  if (first.empty())
    return second;
  // The table must reach every destination of first, which fills it, and every source of second,
  // which reads it, so the .at() calls stay in range for non-negative indices.
  int maxTile = -1;
  int maxSlot = -1;
  for (const auto& p : first) {
    maxTile = std::max(maxTile, p.first.tileIndex);
    maxSlot = std::max(maxSlot, p.first.indexInTile);
  }
  for (const auto& p : second) {
    maxTile = std::max(maxTile, p.second.tileIndex);
    maxSlot = std::max(maxSlot, p.second.indexInTile);
  }
  std::vector<std::vector<std::optional<FlatIndexDetails>>> table(
      maxTile + 1,
      std::vector<std::optional<FlatIndexDetails>>(maxSlot + 1));
  // A destination that appears twice in first keeps the source of its last pair.
  for (const auto& p : first)
    table.at(p.first.tileIndex).at(p.first.indexInTile) = p.second;
  PermutationList res;
  res.reserve(second.size());
  // Each pair of second takes its source from wherever first put it: first ((0,1) from (2,3)) and
  // second ((5,0) from (0,1)) give (5,0) from (2,3).
  for (const auto& p : second) {
    const auto& cell = table.at(p.second.tileIndex).at(p.second.indexInTile);
    if (cell)
      res.emplace_back(p.first, *cell);
  }
  return res;
}

int PermutationUtils::cordsToFlat(const std::vector<int>& dimSizes,
                                  const std::vector<int>& cords,
                                  bool firstDimFastest)
{
  const int n = static_cast<int>(dimSizes.size());
  int sum = 0;
  int multiplier = 1;
  // Example dimSizes [2,3], cords [1,0]: column-major gives 1*1 + 0*2 = 1, row-major gives 0*1 +
  // 1*3 = 3.
  for (int k = 0; k < n; ++k) {
    const int dim = firstDimFastest ? k : n - 1 - k;
    const int c = cords.at(dim);
    // Only the upper bound is asserted; a negative coordinate is not checked here.
    always_assert(cords.at(dim) < dimSizes.at(dim));
    sum += c * multiplier;
    multiplier *= dimSizes.at(dim);
  }
  return sum;
}

std::map<std::vector<int>, std::vector<int>>
PermutationUtils::getIdentityPermutation(const std::vector<int>& dimSizes)
{
  std::map<std::vector<int>, std::vector<int>> res;
  // Any size of zero or below yields an empty map rather than reaching the iterator.
  for (int size : dimSizes)
    if (size <= 0)
      return res;
  TensorIterator it(dimSizes, true);
  // The do-while records the iterator's current index before each advance and stops when next()
  // returns false.
  do {
    res.emplace(it.getIndexes(), it.getIndexes());
  } while (it.next());
  return res;
}

} // namespace vantelis
