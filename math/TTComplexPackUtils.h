#ifndef VANTELIS_MATH_TTCOMPLEXPACKUTILS_H
#define VANTELIS_MATH_TTCOMPLEXPACKUTILS_H

#include "math/TTDim.h"
#include "math/TTShape.h"

namespace vantelis {

class ComplexTensor;
class DoubleTensor;

/// Complex packing of one dimension: two real elements of the packed
/// dimension travel in one complex slot. A layout with such a dimension is
/// encoded as an ordinary layout (the preprocessed shape, counted in slots)
/// over a ComplexTensor of about half the length along that dimension.
///
/// Pairing: with k the packing chunk, element s pairs with element s + k
/// inside blocks of 2k consecutive elements. Packing, unpacking and the
/// checks of a layout all take k from getPackingChunk, so that values always
/// come back in the order they went in.
class TTComplexPackUtils
{
public:
  TTComplexPackUtils() = delete;

  /// The complex-packing checks of one dimension.
  static void validateDimValues(const TTDim& dim);

  /// The complex-packing part of the compatibility rule of two dimensions.
  static bool isCompatible(const TTDim& a, const TTDim& b, ActionType action);

  /// The chunk k of the layout's complex-packed dimension: its tile size, or,
  /// for dimension 0 of a diagonalized shape, the product of the first two
  /// tile sizes (a diagonal block). Refuses, through the shape's report, a
  /// layout without a complex-packed dimension and the diagonal layouts this
  /// pairing cannot cover.
  static int getPackingChunk(const TTShape& shape);

  /// The layout the packed complex tensor is encoded under: the packed
  /// dimension becomes an ordinary one counted in slots.
  static TTShape createPreprocessedShapeForComplexPacking(const TTShape& shape);

  /// Checks the layout, then writes the preprocessed shape and the packed
  /// tensor of src.
  static void complexPackingPreprocessing(const TTShape& shape,
                                          const DoubleTensor& src,
                                          TTShape& preprocessedShape,
                                          ComplexTensor& packed);

  /// The inverse of complexPackingPreprocessing: the real tensor of the
  /// original sizes of shape, from a packed tensor of its preprocessed sizes.
  static DoubleTensor unpack(const ComplexTensor& packed, const TTShape& shape);
};

} // namespace vantelis

#endif
