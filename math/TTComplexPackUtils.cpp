/*
 * Checks and converts layouts in which one dimension is complex packed.
 * complexPackingPreprocessing first takes the chunk from getPackingChunk, which also refuses the
 * unsupported diagonal layouts. It then builds the slot-counted shape and packs the real tensor
 * along that dimension with that chunk. unpack takes the chunk the same way and passes the packed
 * tensor the original size to restore, so both directions pair the same elements.
 */
#include "math/TTComplexPackUtils.h"

#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"

#include <stdexcept>

namespace vantelis {

void TTComplexPackUtils::validateDimValues(const TTDim& dim)
{
  if (dim.isInterleaved())
    throw std::invalid_argument(
        "complex-packing currently does not support the interleaved mode");
  if (dim.getNumDuplicated() == 1) {
    // Without duplication the element count, when above zero, must be even: 6 passes and 5 is
    // refused. With duplication the duplicate count must be even instead, so 3 is refused.
    if (dim.getOriginalSize() > 0 && dim.getOriginalSize() % 2 != 0)
      throw std::invalid_argument(
          "complex-packing currently supports only even number of values");
  } else if (dim.getNumDuplicated() % 2 != 0) {
    throw std::invalid_argument("complex-packing currently supports only even "
                                "number of duplicated values");
  }
}

bool TTComplexPackUtils::isCompatible(const TTDim& a, const TTDim& b,
                                      ActionType action)
{
  if (!a.getIsComplexPacked() && !b.getIsComplexPacked())
    return true;
  // Neither side packed leaves nothing for this rule to refuse. Adding needs both sides packed.
  switch (action) {
  case ADDITIVE_ACTION_TYPE:
    return a.getIsComplexPacked() && b.getIsComplexPacked();
  case MULTIPLICATIVE_ACTION_TYPE:
    // Multiplying needs exactly one side packed and not duplicated, and the other side unpacked
    // and fully duplicated. Two packed sides fail both branches.
    if (a.getIsComplexPacked() && a.getNumDuplicated() <= 1)
      return !b.getIsComplexPacked() && b.isFullyDuplicated();
    return b.getIsComplexPacked() && b.getNumDuplicated() <= 1 &&
           !a.getIsComplexPacked() && a.isFullyDuplicated();
  default:
    return false;
  }
}

int TTComplexPackUtils::getPackingChunk(const TTShape& shape)
{
  const int c = shape.getComplexPackedDim();
  if (c < 0)
    shape.reportError("Cannot perform complex-packing preprocessing: no "
                      "complex packed dimension",
                      -1);
  int k = shape.getDim(c).getTileSize();
  // For diagonalized dimension 0 its own tile size must be 1, and k becomes the product of the
  // first two tile sizes. For example, tile sizes 1 and 8 give k 8, so an original size of 32
  // passes (32 % 16 = 0) while 24 is refused.
  if (shape.isDiagonalized() && c == 0) {
    if (k > 1)
      shape.reportError("Complex packing of the first diagonalized dimension "
                        "is currently only supported for tile size=1",
                        -1);
    k = shape.getDim(0).getTileSize() * shape.getDim(1).getTileSize();
    if (shape.getDim(0).getOriginalSize() % (2 * k) != 0)
      shape.reportError(
          "Complex packing of the first diagonalized dimension is currently "
          "only supported for original size which is a multiple of twice the "
          "tile sizes of the first two dimensions",
          -1);
  }
  return k;
}

TTShape TTComplexPackUtils::createPreprocessedShapeForComplexPacking(
    const TTShape& shape)
{
  TTShape r(shape);
  const int c = shape.getComplexPackedDim();
  shape.validateDimExists(c);
  const TTDim& src = shape.getDim(c);
  // The packed dimension is re-described in slot counts and marked unpacked. The copy must still
  // use as many tiles as the original layout.
  const int dupSlots = src.getNumDuplicatedSlots();
  const int slots = src.getOriginalSizeSlots();
  TTDim& dst = r.getDim(c);
  dst.setNumDuplicated(dupSlots);
  dst.setIsComplexPacked(false);
  dst.setOriginalSize(slots, false);
  if (r.getNumUsedTiles() != shape.getNumUsedTiles())
    throw std::runtime_error(
        "Original shape " + shape.toString(VERBOSITY_REGULAR) +
        " and result shape " + r.toString(VERBOSITY_REGULAR) +
        " has mismatching tile numbers: " +
        std::to_string(shape.getNumUsedTiles()) + " vs " +
        std::to_string(r.getNumUsedTiles()));
  return r;
}

void TTComplexPackUtils::complexPackingPreprocessing(const TTShape& shape,
                                                     const DoubleTensor& src,
                                                     TTShape& preprocessedShape,
                                                     ComplexTensor& packed)
{
  // The chunk is taken first, so its layout checks run before the shape or the tensor is built.
  const int k = getPackingChunk(shape);
  const int c = shape.getComplexPackedDim();
  preprocessedShape = createPreprocessedShapeForComplexPacking(shape);
  packed = ComplexTensor::createPacked(src, c, k);
}

DoubleTensor TTComplexPackUtils::unpack(const ComplexTensor& packed,
                                        const TTShape& shape)
{
  const int k = getPackingChunk(shape);
  const int c = shape.getComplexPackedDim();
  // The original size tells unpack how many real elements to return along the packed dimension.
  return packed.unpack(c, k, shape.getDim(c).getOriginalSize());
}

} // namespace vantelis
