#ifndef VANTELIS_MATH_GENERICPACKINGUTILS_H
#define VANTELIS_MATH_GENERICPACKINGUTILS_H

#include "math/GenericPackingConfig.h"
#include "math/TTShape.h"

#include <set>
#include <vector>

namespace vantelis {

class HeConfigRequirement;
class HeContext;

/// Chooses a tile layout for a plain tensor from a generic-packing
/// configuration and the number of slots, and the chain index generically
/// packed data is encrypted at.
class GenericPackingUtils
{
public:
  GenericPackingUtils() = delete;

  static int getChainIndex(const HeConfigRequirement& req);
  static int getChainIndex(const HeContext& he);

  static void validateConfig(const std::vector<int>& plainShape,
                             const GenericPackingConfig& config);

  /// Among the dimensions not skipped whose data holds the tile twice, the
  /// one with the smallest tile (the lowest on ties); -1 when none.
  static int getSmallestTileDimThatCanBeDoubled(
      const std::vector<int>& plainShape, const std::vector<int>& tileSizes,
      const std::set<int>& dimsToSkip);

  /// Among the dimensions not skipped, the one that needs the most tiles (the
  /// lowest on ties); -1 when none.
  static int getHighestExternalSizeDim(const std::vector<int>& plainShape,
                                       const std::vector<int>& tileSizes,
                                       const std::set<int>& dimsToSkip);

  /// A shape of incomplete dimensions whose tile sizes multiply to numSlots
  /// (for a power of two).
  static TTShape getShape(const std::vector<int>& plainShape,
                          const GenericPackingConfig& config, int numSlots);
};

} // namespace vantelis

#endif
