/*
 * Declares TTRemapOps, a class that cannot be instantiated and only groups static operations that
 * change the slot layout of a CTileTensor. These operations cover keeping a TensorDimensionMapping
 * valid, compressing unused slots, concatenating, complex packing, slicing, moving and reordering
 * dimensions, reshaping and flattening. The void and ...InPlace operations rewrite the tensor or
 * mapping they are given. Compression plans are stored as CompressionCacheItem entries in
 * compressionCache, which every caller shares together with cacheMutex. Concatenation checks the
 * layouts with validateConcatenateShapes and builds the result layout with
 * getConcatenateResultShape before any tile is copied.
 */
#ifndef VANTELIS_MATH_TTREMAPOPS_H
#define VANTELIS_MATH_TTREMAPOPS_H

#include "math/PermutationUtils.h"
#include "math/TTShape.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace vantelis {

class CTileTensor;
class TensorDimensionMapping;

/// One cached compression plan: the layout it was computed for (without
/// duplication and unknown slots), the compressed layout and the moves.
struct CompressionCacheItem
{
  // Layout the plan was looked up by; compressedShape and moves describe how to reach the
  // compressed layout from it.
  TTShape key;
  TTShape compressedShape;
  // Slot moves that turn a tensor laid out as key into compressedShape.
  PermutationList moves;
  // Starts false, so an item whose plan was never filled in does not claim one.
  bool found = false;
};

/// Layout changes of encrypted tile tensors done by slot moves. Every
/// operation returning a tensor leaves its input untouched.
class TTRemapOps
{
public:
  // Deleted, so the class serves only as a scope for its static members and no object of it ever
  // exists.
  TTRemapOps() = delete;

  // ---- layouts that keep a dimension mapping valid ----
  static CTileTensor getCompressWithValidShape(const CTileTensor& src,
                                               TensorDimensionMapping& mapping);
  // Takes the mapping by non-const reference, since it may change together with the tensor's
  // layout.
  static void compressWithValidShapeInPlace(CTileTensor& ctt,
                                            TensorDimensionMapping& mapping);
  // curMapping describes ctt as it is now, and targetMapping is the mapping that must hold once
  // ctt has targetShape.
  static void decompressWithValidShapeInPlace(CTileTensor& ctt,
                                              const TensorDimensionMapping& curMapping,
                                              const TTShape& targetShape,
                                              const TensorDimensionMapping& targetMapping);
  static int findVacantDim(CTileTensor& ctt, int dim,
                           TensorDimensionMapping& mapping);
  static void splitDimensionExcessLogical(CTileTensor& ctt, int srcDim, int dstDim);
  static void mergeLogicalDimensions(CTileTensor& ctt, int srcDim, int dstDim);
  /// Replaces dim by several dims (metadata only): only the first new dim
  /// may span several tiles.
  static void splitDimensionTile(CTileTensor& ctt, int dim,
                                 const std::vector<int>& newLogicalShape,
                                 const std::vector<int>& newTileShape);

  // ---- compression of unused slots ----
  static bool requiresCompress(const TTShape& shape);
  // The reference parameters are outputs and are read together with the returned bool.
  static bool getSingleIterationCompressDims(const TTShape& shape, int& tilesDim,
                                             int& slotsDim, int& factor);
  static bool getSingleIterationCompressInfo(const TTShape& shape,
                                             TTShape& compressedShape,
                                             PermutationList& moves);
  // Fills the same two outputs as getSingleIterationCompressInfo.
  static bool getMultiIterationsCompressInfo(const TTShape& shape,
                                             TTShape& compressedShape,
                                             PermutationList& moves);
  /// As above, computed once per layout and kept for the process's life.
  static bool getCompressInfo(const TTShape& shape, TTShape& compressedShape,
                              PermutationList& moves);
  static CTileTensor getCompress(const CTileTensor& ctt);
  // The layout to restore is passed explicitly rather than read from ctt.
  static CTileTensor getUncompress(const CTileTensor& ctt,
                                   const TTShape& uncompressedShape);
  static std::size_t getCompressionCacheSize();

  // ---- concatenation and complex packing ----
  static void validateConcatenateShapes(const TTShape& s1, const TTShape& s2,
                                        int dim);
  // Validates first, then keeps s1's layout with dim resized to newOriginalSize and the other dims
  // adjusted for additive compatibility with s2.
  static TTShape getConcatenateResultShape(const TTShape& s1, const TTShape& s2,
                                           int dim, int newOriginalSize);
  // lastTileFull tells whether c1's last tile along dim has no free slots. When it is false, that
  // tile is summed with c2's first tile, so c2 must already be shifted to start where c1 ends.
  static CTileTensor buildConcatenateResult(const CTileTensor& c1,
                                            const CTileTensor& c2, int dim,
                                            bool lastTileFull,
                                            int newOriginalSize);
  static CTileTensor getConcatenateInterleaved(const CTileTensor& c1,
                                               const CTileTensor& c2, int dim);
  static CTileTensor getConcatenate(const CTileTensor& c1, const CTileTensor& c2,
                                    int dim);
  // negate selects whether the odd tile along dim enters as minus i times its value instead of
  // plus i.
  static void compressDimensionByComplexPacking(CTileTensor& ctt, int dim,
                                                bool negate);
  // halve divides the recovered parts by two; without it, each part comes back doubled.
  static void uncompressComplexPackedDimension(CTileTensor& ctt, int dim,
                                               bool halve);
  static void concatenateUsingComplexPacking(CTileTensor& c1,
                                             const CTileTensor& c2, int dim);
  // c2 is overwritten with the second value of c1's packed pair.
  static void deconcatenateUsingComplexPacking(CTileTensor& c1, CTileTensor& c2,
                                               int dim, bool halve);

  // ---- slicing, moving, reordering, reshaping and flattening ----
  static CTileTensor getSlice(const CTileTensor& ctt,
                              const std::vector<int>& starts,
                              const std::vector<int>& ends,
                              const std::vector<int>& dims);
  static bool isShapeValidForMoveDim(const TTShape& shape, int src, int dst);
  static bool reorderFitsMoveDim(const TTShape& shape,
                                 const std::vector<int>& dimOrder,
                                 const TTShape& newTileLayout, int& src, int& dst);
  static CTileTensor getMoveDim(const CTileTensor& ctt,
                                const std::vector<int>& dimOrder,
                                const TTShape& newTileLayout, double factor);
  static bool shouldModifyMappingAndShape(const TensorDimensionMapping& currentMapping,
                                          const TensorDimensionMapping& targetMapping,
                                          const TTShape& currentShape,
                                          const TTShape& targetShape);
  static CTileTensor
  getModifyMappingAndShape(const CTileTensor& ctt,
                           const TensorDimensionMapping& currentMapping,
                           const TensorDimensionMapping& targetMapping,
                           const TTShape& targetShape, bool firstDimFastest,
                           double factor, bool forcePermutation);
  // factor defaults to 1.0, the same value the concatenation helpers pass to TTPermutator.
  static CTileTensor getReorderDims(const CTileTensor& ctt,
                                    const std::vector<int>& newOrder,
                                    double factor = 1.0);
  static CTileTensor getReshape(const CTileTensor& ctt,
                                const std::vector<int>& newShape,
                                const TensorDimensionMapping& currentMapping,
                                const TensorDimensionMapping& targetMapping,
                                bool firstDimFastest, double factor = 1.0);
  static CTileTensor getFlatten(const CTileTensor& ctt, int axis,
                                const TensorDimensionMapping& currentMapping,
                                const TensorDimensionMapping& targetMapping,
                                bool firstDimFastest, double factor = 1.0);
  static CTileTensor getModifyInterleavedDims(const CTileTensor& ctt,
                                              const std::vector<int>& externalSizes,
                                              double factor = 1.0);

private:
  // Static, so one cache serves the whole process and a layout's entry is kept once computed.
  static std::vector<CompressionCacheItem> compressionCache;
  // Static like the cache, so a single lock object is shared by every thread calling into the
  // class.
  static std::mutex cacheMutex;
};

} // namespace vantelis

#endif
