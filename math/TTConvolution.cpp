/*
 * Computes a strided convolution without padding of an encrypted image, stored one tile per pixel
 * with all its channels. The filters and optional biases repeat each value across at least as many
 * channel slots as the image has channels. validateConvolution checks the three layouts, the
 * strides, the sizes and the chain indices before any work. getConvolution then builds each output
 * tile in parallel as a sum of tile products over the filter window, relinearized and rescaled
 * once, plus a bias tile. buildConvolutionOutput lays these tiles out as one packed tensor, and
 * CTileTensor::getConvolution refuses diagonal shapes before delegating.
 */
#include "math/TTConvolution.h"

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/TileTensor.h"

#include <stdexcept>

namespace vantelis {

namespace {

const char* imageLayoutMessage =
    "Tile Tensor must be of shape [a/1,b/1,n/s], where n<=s";
const char* filtersLayoutMessage =
    "Filters for Tile Tensor of shape [a/1,b/1,n/s] must be of shape "
    "[c/1,d/1,e/1,*f/s], where f>=n";
const char* biasesLayoutMessage =
    "Biases for Tile Tensor of shape [a/1,b/1,n/s] with filters of shape "
    "[c/1,d/1,e/1,*f/s] must be of shape [1/1,1/1,e/1,*g/s], where g>=n";

bool imageLayoutValid(const TileTensor& image)
{
  const TTShape& s = image.getShape();
  // External size at most 1 means the channels fit in one tile, so the tile at {x, y, 0} holds
  // every channel of pixel (x, y).
  return image.getIsPacked() && s.getNumDims() == 3 &&
         s.getDim(0).getTileSize() == 1 && s.getDim(1).getTileSize() == 1 &&
         s.getDim(2).getExternalSize() <= 1;
}

/// Dim 3 of filters or biases: the image's channel tile size and at least n
/// duplicates of its value.
bool channelDimValid(const TTDim& d, const TTDim& imageChannels)
{
  // Matching the image's channel tile size makes tiles multiply slot by slot. At least n
  // duplicates give every channel slot a copy of the value.
  return d.getTileSize() == imageChannels.getTileSize() &&
         d.getNumDuplicated() >= imageChannels.getOriginalSize();
}

bool filtersLayoutValid(const TileTensor& filters, const TTDim& channels)
{
  const TTShape& s = filters.getShape();
  return filters.getIsPacked() && s.getNumDims() == 4 &&
         s.getDim(0).getTileSize() == 1 && s.getDim(1).getTileSize() == 1 &&
         s.getDim(2).getTileSize() == 1 &&
         channelDimValid(s.getDim(3), channels);
}

bool biasesLayoutValid(const TileTensor& biases, const TTShape& filters,
                       const TTDim& channels)
{
  const TTShape& s = biases.getShape();
  if (!biases.getIsPacked() || s.getNumDims() != 4)
    return false;
  // Dimensions 0 and 1 must be a single element in a single-slot tile. Dimension 2, checked below,
  // must hold one bias per filter.
  for (int d = 0; d < 2; ++d)
    if (s.getDim(d).getOriginalSize() != 1 || s.getDim(d).getTileSize() != 1)
      return false;
  return s.getDim(2).getTileSize() == 1 &&
         s.getDim(2).getOriginalSize() == filters.getDim(2).getOriginalSize() &&
         channelDimValid(s.getDim(3), channels);
}

} // namespace

void TTConvolution::validateConvolution(const CTileTensor& image,
                                        const TileTensor& filters,
                                        const TileTensor* biases,
                                        int strideRows, int strideCols)
{
  if (!imageLayoutValid(image))
    throw std::runtime_error(imageLayoutMessage);
  const TTDim& channels = image.getShape().getDim(2);
  if (!filtersLayoutValid(filters, channels))
    throw std::invalid_argument(filtersLayoutMessage);
  if (biases != nullptr &&
      !biasesLayoutValid(*biases, filters.getShape(), channels))
    throw std::invalid_argument(biasesLayoutMessage);
  if (strideRows < 1 || strideCols < 1)
    throw std::invalid_argument("Strides must be positive numbers");
  const TTShape& is = image.getShape();
  const TTShape& fs = filters.getShape();
  // The output-size formula truncates towards zero, so a filter larger than
  // the image is refused by its sizes, not by the count of outputs.
  if (fs.getDim(0).getOriginalSize() > is.getDim(0).getOriginalSize() ||
      fs.getDim(1).getOriginalSize() > is.getDim(1).getOriginalSize())
    throw std::invalid_argument("Filters must not be larger than the image");
  // When the context's traits do not match chain indices on their own, filters must sit at the
  // image's chain index. Biases are added after the rescale, so they must sit one level below it.
  if (!image.getHeContext().getTraits().automaticallyMatchChainIndicesReduce()) {
    if (filters.getChainIndex() != image.getChainIndex())
      throw std::invalid_argument(
          "Filters must have the same chain index as this");
    if (biases != nullptr && biases->getChainIndex() != image.getChainIndex() - 1)
      throw std::invalid_argument(
          "Biases must have chain index lower than this by 1");
  }
}

CTileTensor TTConvolution::getConvolution(const CTileTensor& image,
                                          const TileTensor& filters,
                                          const TileTensor* biases,
                                          int strideRows, int strideCols)
{
  ScopedTimerSection section("TTConvolution::getConvolution");
  validateConvolution(image, filters, biases, strideRows, strideCols);
  const TTShape& is = image.getShape();
  const TTShape& fs = filters.getShape();
  const int numRows = is.getDim(0).getOriginalSize();
  const int numCols = is.getDim(1).getOriginalSize();
  const int filterRows = fs.getDim(0).getOriginalSize();
  const int filterCols = fs.getDim(1).getOriginalSize();
  const int numFilters = fs.getDim(2).getOriginalSize();
  const int outRows =
      MathUtils::getConvolutionOutputSize(numRows, filterRows, strideRows, 0, 0);
  const int outCols =
      MathUtils::getConvolutionOutputSize(numCols, filterCols, strideCols, 0, 0);
  always_assert(outRows > 0 && outCols > 0 && numFilters > 0);

  // Each output tile pairs a position (outRow, outCol) with filter k. For example, with 2 filters
  // and 3 output columns, task 7 is k 1, outCol 0 and outRow 1, since 7 = (1 * 3 + 0) * 2 + 1.
  const int numTasks = outRows * outCols * numFilters;
  std::vector<CTile> outputs(numTasks, CTile(image.getHeContext()));
  // One task per output tile, in the order of the output index: the filter
  // fastest, then the output column, then the output row.
  parallelFor(0, numTasks, [&](std::int64_t task) {
    const int k = static_cast<int>(task % numFilters);
    const int outCol = static_cast<int>((task / numFilters) % outCols);
    const int outRow = static_cast<int>(task / numFilters / outCols);
    // Each task writes only its own element of outputs, so parallel tasks share no output tile.
    CTile& out = outputs[task];
    for (int fr = 0; fr < filterRows; ++fr) {
      for (int fc = 0; fc < filterCols; ++fc) {
        const int xPos = outRow * strideRows + fr;
        const int yPos = outCol * strideCols + fc;
        always_assert(xPos < numRows);
        always_assert(yPos < numCols);
        CTile product = image.getTileAt({xPos, yPos, 0});
        product.multiplyTileRaw(filters.getTileAt({fr, fc, k, 0}));
        // The first product replaces the empty tile rather than being added to it, so out needs no
        // zero starting value.
        if (fr == 0 && fc == 0)
          out = std::move(product);
        else
          out.add(product);
      }
    }
    // Products are taken raw and summed, so relinearize and rescale run once per output tile
    // instead of once per product. The bias is added afterwards, at the rescaled level.
    out.relinearize();
    out.rescale();
    if (biases != nullptr)
      out.addTile(biases->getTileAt({0, 0, k, 0}));
  });
  return buildConvolutionOutput(image, outputs, filters, biases);
}

CTileTensor TTConvolution::buildConvolutionOutput(const CTileTensor& image,
                                                  const std::vector<CTile>& tiles,
                                                  const TileTensor& filters,
                                                  const TileTensor* biases)
{
  ScopedTimerSection section("TTConvolution::buildConvolutionOutput");
  const TTDim& channels = image.getShape().getDim(2);
  const int n = channels.getOriginalSize();
  // Weights or biases repeated beyond the n channels fill the slots after
  // them with products and sums of no meaning.
  bool unknown = filters.getShape().getDim(3).getNumDuplicated() > n;
  if (biases != nullptr)
    unknown = unknown || biases->getShape().getDim(3).getNumDuplicated() > n;
  TTShape shape;
  shape.addDim(TTDim(1, 1, 1, false, false, false));
  // Dimension 1 has one element per task, in task order: flat index i is task i, with the filter
  // fastest, then the output column, then the output row.
  shape.addDim(TTDim(static_cast<int>(tiles.size()), 1, 1, false, false, false));
  // Keeps the image's n channels and tile size. unknown marks the slots past n as holding values
  // of no meaning.
  shape.addDim(TTDim(n, channels.getTileSize(), 1, unknown, false, false));
  CTileTensor res(image.getHeContext(), shape);
  for (size_t i = 0; i < tiles.size(); ++i)
    res.getTileByFlatIndexImpl(static_cast<int>(i)) = tiles[i];
  // Tiles were written directly by flat index, so the tensor is marked packed by hand afterwards.
  res.internalSetPacked();
  return res;
}

CTileTensor CTileTensor::getConvolution(const CTileTensor& filters,
                                        const CTileTensor* biases,
                                        int strideRows, int strideCols) const
{
  // Diagonal shapes are refused here, before validateConvolution checks the layouts.
  if (shape.isDiagonalized())
    shape.reportError(
        "This convolution method currently doesn't work with a diagonal shape",
        -1);
  return TTConvolution::getConvolution(*this, filters, biases, strideRows,
                                       strideCols);
}

} // namespace vantelis
