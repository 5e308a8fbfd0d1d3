/*
 * Picks tile sizes for generic packing of a plain tensor. getShape first runs validateConfig, then
 * either gives every slot to the batch dimension or doubles tile sizes one at a time. Each
 * doubling prefers the dimension with the smallest tile that still fits its data twice, and
 * otherwise the dimension that needs the most tiles. getChainIndex reads the starting chain index
 * from the HE requirement, either from the multiplication depth or from the bootstrapping config.
 */
#include "math/GenericPackingUtils.h"

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "math/TensorUtils.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantelis {

int GenericPackingUtils::getChainIndex(const HeConfigRequirement& req)
{
  // Without bootstrapping, data starts at the multiplication depth; with it, one level above the
  // bootstrapping minimum.
  if (!req.bootstrappable)
    return req.multiplicationDepth;
  always_assert(req.bootstrapConfig.has_value());
  return req.bootstrapConfig->min_chain_index_for_bootstrapping + 1;
}

int GenericPackingUtils::getChainIndex(const HeContext& he)
{
  always_assert(he.isInitialized());
  return getChainIndex(he.getHeConfigRequirement());
}

void GenericPackingUtils::validateConfig(const std::vector<int>& plainShape,
                                         const GenericPackingConfig& config)
{
  // LOW_SPACE ignores batchDim, so it is not checked.
  if (config.option == LOW_SPACE)
    return;
  if (!config.batchDim.has_value())
    throw std::runtime_error(
        "Generic packing configuration with generic packing option of "
        "SEPARATE_ELEMENTS or BATCH_PACKING must indicate a batch dimension");
  const int batchDim = *config.batchDim;
  if (batchDim < 0 || batchDim >= static_cast<int>(plainShape.size()))
    throw std::runtime_error(
        "Generic packing configuration indicates a batch dimension of " +
        std::to_string(batchDim) +
        " which is not a valid dimension for a tensor of shape " +
        TensorUtils::shapeToString(plainShape, -1));
  // SEPARATE_ELEMENTS keeps the batch tile at 1 while doubling, so a 1D tensor would have no
  // dimension left to grow.
  if (config.option == SEPARATE_ELEMENTS && plainShape.size() == 1)
    throw std::runtime_error("Cannot generically pack a 1D tensor with generic "
                             "packing option of SEPARATE_ELEMENTS");
}

int GenericPackingUtils::getSmallestTileDimThatCanBeDoubled(
    const std::vector<int>& plainShape, const std::vector<int>& tileSizes,
    const std::set<int>& dimsToSkip)
{
  int best = -1;
  for (int d = 0; d < static_cast<int>(plainShape.size()); ++d) {
    if (dimsToSkip.count(d) > 0)
      continue;
    // A dimension qualifies only while its size is at least twice its tile: size 5 lets tile 2
    // become 4, but not tile 4 become 8.
    if (plainShape[d] < 2 * tileSizes[d])
      continue;
    if (best == -1 || tileSizes[d] < tileSizes[best])
      best = d;
  }
  return best;
}

int GenericPackingUtils::getHighestExternalSizeDim(
    const std::vector<int>& plainShape, const std::vector<int>& tileSizes,
    const std::set<int>& dimsToSkip)
{
  int best = -1;
  double bestRatio = 0;
  for (int d = 0; d < static_cast<int>(plainShape.size()); ++d) {
    if (dimsToSkip.count(d) > 0)
      continue;
    const double ratio =
        static_cast<double>(plainShape[d]) / static_cast<double>(tileSizes[d]);
    // The ratio counts the tiles the dimension needs; the strict comparison keeps the lowest index
    // on ties.
    if (best == -1 || ratio > bestRatio) {
      best = d;
      bestRatio = ratio;
    }
  }
  return best;
}

TTShape GenericPackingUtils::getShape(const std::vector<int>& plainShape,
                                      const GenericPackingConfig& config,
                                      int numSlots)
{
  validateConfig(plainShape, config);
  std::vector<int> tileSizes(plainShape.size(), 1);
  if (config.option == BATCH_PACKING) {
    // Every slot goes to the batch dimension and each other tile size stays 1.
    tileSizes[*config.batchDim] = numSlots;
    return TTShape(tileSizes);
  }

  std::set<int> dimsToSkip;
  if (config.option == SEPARATE_ELEMENTS)
    dimsToSkip.insert(*config.batchDim);
  // Trailing dimensions of size 1 gain nothing from a larger tile.
  for (int d = static_cast<int>(plainShape.size()) - 1; d >= 0; --d) {
    if (plainShape[d] > 1)
      break;
    // Stops before the last unskipped dimension would be skipped, so at least one remains and the
    // assertion holds; for [1, 1] only dimension 1 is skipped.
    if (dimsToSkip.size() + 1 >= plainShape.size())
      break;
    dimsToSkip.insert(d);
  }
  always_assert(dimsToSkip.size() < plainShape.size());

  const double doublings = std::log2(static_cast<double>(numSlots));
  // Runs ceil(log2(numSlots)) doublings, so 6 slots also give three and the product reaches 8. For
  // shape [3, 5] with 8 slots, the tiles grow [2, 1], then [2, 2], then [2, 4].
  for (int i = 0; i < doublings; ++i) {
    int d = getSmallestTileDimThatCanBeDoubled(plainShape, tileSizes,
                                               dimsToSkip);
    if (d == -1)
      d = getHighestExternalSizeDim(plainShape, tileSizes, dimsToSkip);
    tileSizes[d] *= 2;
  }
  return TTShape(tileSizes);
}

} // namespace vantelis
