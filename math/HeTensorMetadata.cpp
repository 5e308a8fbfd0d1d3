/*
 * Keeps a plain shape, a dimension mapping and a tile-tensor shape consistent with each other,
 * along with the chain index and scale. validate checks every pair of parts that are both present
 * and, on request, that all three exist; the full constructor and populateSimpleTtShape demand
 * completeness, while save and load accept partial metadata. The fill methods derive TT original
 * sizes from the plain shape or the reverse, going through the mapping when there is one and
 * otherwise pairing dims by position. The batch helpers translate between plain and packed indices
 * in the same two ways.
 */
#include "math/HeTensorMetadata.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

#include <algorithm>
#include <stdexcept>

namespace vantelis {

namespace {

const std::string ILLEGAL = "Illegal HE tensor metadata: ";

} // namespace

HeTensorMetadata::HeTensorMetadata() = default;

HeTensorMetadata::HeTensorMetadata(const PlainShape& plainShape,
                                   const TensorDimensionMapping& dimensionMapping,
                                   const TTShape& ttShape, int chainIndex,
                                   double scaleFactor)
    : plainShape(plainShape), dimensionMapping(dimensionMapping),
      ttShape(ttShape), chainIndex(chainIndex), scaleFactor(scaleFactor)
{
  // Metadata built from parts must be complete, so this throws when a part is missing.
  validate(true);
}

HeTensorMetadata::~HeTensorMetadata() = default;

void HeTensorMetadata::validate(bool checkCompleteness) const
{
  if (checkCompleteness) {
    if (!hasPlain())
      throw std::runtime_error(ILLEGAL + "plain tensor metadata is missing");
    if (!hasMapping())
      throw std::runtime_error(ILLEGAL + "tensor dimension mapping is missing");
    if (!hasShape())
      throw std::runtime_error(ILLEGAL + "TT shape is missing");
    // At most one TT dimension may be incomplete.
    if (ttShape.getNumIncompleteDims() > 1)
      throw std::runtime_error(ILLEGAL + "TT shape " + ttShape.toString() +
                               " contains more than one incomplete dimension");
  }
  if (hasPlain() && hasMapping()) {
    if (dimensionMapping.getOrigOrder() != plainShape.getOrder())
      throw std::runtime_error(
          ILLEGAL + "plain tensor metadata: " + plainShape.toString() +
          " has order that mismatches the original order of tensor dimension "
          "mapping: " +
          dimensionMapping.toString());
    // A plain dimension mapped to no packed dimension holds no data, so it must have size 1.
    for (int j = 0; j < dimensionMapping.getOrigOrder(); ++j)
      if (!dimensionMapping.isOrigDimMapped(j) && plainShape.getDimSize(j) != 1)
        throw std::runtime_error(
            ILLEGAL + "plain tensor metadata: " + plainShape.toString() +
            " mismatches tensor dimension mapping: " +
            dimensionMapping.toString() + ", unmapped original dimension " +
            std::to_string(j) + " must be of size 1 in the original tensor");
  }
  if (hasMapping() && hasShape()) {
    if (dimensionMapping.getOrder() != ttShape.getNumDims())
      throw std::runtime_error(
          ILLEGAL + "TT shape: " + ttShape.toString() +
          " has number of dims that mismatches the order of tensor dimension "
          "mapping: " +
          dimensionMapping.toString());
    for (int n = 0; n < ttShape.getNumDims(); ++n) {
      const int size = ttShape.getDim(n).getOriginalSize();
      // Packed dims with no plain origin accept only original size 1 or -1.
      if (!dimensionMapping.packedToOrigDim(n) && size != 1 && size != -1)
        throw std::runtime_error(
            ILLEGAL + toString() + ", no original dimension is mapped into "
            "dimension " + std::to_string(n) +
            " of the TT shape and it should therefore have original size of 1");
    }
    if (hasPlain()) {
      const std::optional<int> batchDim = plainShape.getBatchDim();
      // Each plain dimension other than the batch one must equal the product of the original sizes
      // of its packed dims; plain size 12 fits packed sizes 4 and 3.
      for (int i = 0; i < dimensionMapping.getOrigOrder(); ++i) {
        if (batchDim && *batchDim == i)
          continue;
        int product = 1;
        for (int p : dimensionMapping.origToPackedDims(i))
          product *= ttShape.getDim(p).getOriginalSize();
        if (product != plainShape.getDimSize(i))
          throw std::runtime_error(
              ILLEGAL + toString() + ", the size of plain dimension " +
              std::to_string(i) +
              " mismatches the size of the dimension(s) it is mapped to");
      }
    }
  }
  if (hasShape() && hasPlain() && !hasMapping()) {
    // Without a mapping, each plain size must match a distinct TT original size, and one plain
    // dimension of size 1 may match none: plain [4, 1, 3] against TT sizes [4, 3] passes, while
    // [4, 1, 1, 3] fails at the second 1.
    std::vector<int> remaining = ttShape.getOriginalSizes(false);
    bool missedOne = false;
    for (int size : plainShape.getShape()) {
      const auto found = std::find(remaining.begin(), remaining.end(), size);
      if (found != remaining.end()) {
        remaining.erase(found);
        continue;
      }
      if (size == 1 && !missedOne) {
        missedOne = true;
        continue;
      }
      throw std::runtime_error(ILLEGAL + toString() +
                               ", some dimension sizes of the plain tensor do "
                               "not appear in the TT shape");
    }
  }
}

void HeTensorMetadata::fillOrigSizesFromPlain()
{
  if (hasMapping()) {
    // The mapping splits each plain size over its packed dims according to their tile sizes.
    const std::vector<int> sizes = dimensionMapping.defaultSplitSizes(
        plainShape.getShape(), ttShape.getTileSizes());
    ttShape.setOriginalSizes(sizes, true);
    return;
  }
  // Without a mapping, plain dim n sets the original size of TT dim n, so the TT shape needs at
  // least as many dims as the plain shape.
  for (int n = 0; n < plainShape.getOrder(); ++n) {
    ttShape.validateDimExists(n);
    ttShape.getDim(n).setOriginalSize(plainShape.getDimSize(n), false);
  }
}

void HeTensorMetadata::fillPlainFromOrigSizes()
{
  std::vector<int> sizes;
  if (hasMapping()) {
    // Inverse of the split: each plain size is the product of its packed dims' original sizes, and
    // a plain dim mapped nowhere gets the empty product 1.
    for (int o = 0; o < dimensionMapping.getOrigOrder(); ++o) {
      int product = 1;
      for (int p : dimensionMapping.origToPackedDims(o))
        product *= ttShape.getDim(p).getOriginalSize();
      sizes.push_back(product);
    }
  } else {
    sizes = ttShape.getOriginalSizes(false);
  }
  plainShape.setShape(sizes);
}

void HeTensorMetadata::populateSimpleTtShape()
{
  ttShape = dimensionMapping.buildSimpleTtShape(plainShape, ttShape, true);
  validate(true);
}

std::optional<int> HeTensorMetadata::getPackedBatchDim() const
{
  const std::optional<int> batchDim = plainShape.getBatchDim();
  if (!batchDim || !hasMapping())
    return batchDim;
  const std::vector<int>& dims = dimensionMapping.origToPackedDims(*batchDim);
  // A batch dimension mapped nowhere must have size 1 and has no packed counterpart; the assertion
  // below allows only a single packed dim.
  if (dims.empty()) {
    always_assert(plainShape.getDimSize(*batchDim) == 1);
    return std::nullopt;
  }
  always_assert(dims.size() == 1);
  return dims[0];
}

void HeTensorMetadata::setBatchDimByPackedDim(int packedDim)
{
  if (!hasMapping()) {
    // Without a mapping, the packed index is taken as the plain index.
    plainShape.setBatchDim(packedDim);
    return;
  }
  const std::optional<int> o = dimensionMapping.packedToOrigDim(packedDim);
  if (!o)
    throw std::invalid_argument("The given packedDim (" +
                                std::to_string(packedDim) +
                                ") is not mapped to any original dimension");
  plainShape.setBatchDim(*o);
}

int HeTensorMetadata::getSystemBatchSize() const
{
  // Gives the tile size of the batch's packed dim, that is, the batch elements held per tile; it
  // is 1 when there is no batch dim or it is mapped nowhere.
  const std::optional<int> batchDim = plainShape.getBatchDim();
  if (!batchDim)
    return 1;
  int packedDim = *batchDim;
  if (hasMapping()) {
    if (dimensionMapping.origToPackedDims(*batchDim).empty()) {
      always_assert(plainShape.getDimSize(*batchDim) == 1);
      return 1;
    }
    packedDim = dimensionMapping.origToPackedDim(*batchDim);
  }
  ttShape.validateDimExists(packedDim);
  return ttShape.getDim(packedDim).getTileSize();
}

int HeTensorMetadata::getUnmappedPackedDimWithLargestTile() const
{
  return dimensionMapping.getUnmappedPackedDimWithLargestTile(ttShape);
}

void HeTensorMetadata::debugPrint(const std::string& title, Verbosity verbosity,
                                  std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty()) {
    PrintUtils::printTitle(out, "HeTensorMetadata", title);
    out << std::endl;
  }
  out << "Plain tensor metadata: " << plainShape << std::endl;
  out << "Tensor dimension mapping: " << dimensionMapping << std::endl;
  out << "TT shape: " << ttShape << std::endl;
  out << "Chain index: " << chainIndex << ", scale factor: " << scaleFactor
      << std::endl;
}

std::streamoff HeTensorMetadata::save(std::ostream& stream) const
{
  // Only the parts that are present are checked for agreement, so partial metadata can be saved;
  // load reads the fields back in this order. Returns the bytes written.
  validate(false);
  const std::streampos start = stream.tellp();
  plainShape.save(stream);
  dimensionMapping.save(stream);
  ttShape.save(stream);
  BinIoUtils::writeInt32(stream, chainIndex);
  BinIoUtils::writeDouble(stream, scaleFactor);
  return stream.tellp() - start;
}

std::streamoff HeTensorMetadata::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // Read and checked aside: a refused input leaves this metadata as it was.
  HeTensorMetadata loaded;
  loaded.plainShape.load(stream);
  loaded.dimensionMapping.load(stream);
  loaded.ttShape.load(stream);
  loaded.chainIndex = BinIoUtils::readInt32(stream);
  loaded.scaleFactor = BinIoUtils::readDouble(stream);
  loaded.validate(false);
  *this = loaded;
  // Returns the bytes consumed from the stream.
  return stream.tellg() - start;
}

} // namespace vantelis
