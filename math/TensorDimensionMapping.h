/*
 * Declares a two-way map between the dims of a plain tensor and the dims of a packed tile tensor.
 * It is stored as origToPacked (for each original dim, an ordered list of packed dims) plus the
 * inverse packedToOrig. Most editing methods rewrite origToPacked and then call computeInverseMap
 * to rebuild the inverse. unmapPackedDim and insertDim instead update both tables directly. The
 * shape methods multiply or split sizes along these lists, and the conversion methods move the
 * elements of a DoubleTensor between the two layouts. When the general flag is set,
 * computePackedDimsConvertingPermutation and the convertTensorFromOrigToPacked overload without a
 * ttShape refuse the map.
 */
#ifndef VANTELIS_MATH_TENSORDIMENSIONMAPPING_H
#define VANTELIS_MATH_TENSORDIMENSIONMAPPING_H

#include "hebase/utils/SaveableBasic.h"

#include <optional>
#include <string>
#include <vector>

namespace vantelis {

// Only named in declarations here, so forward declarations are enough.
class DoubleTensor;
class PlainShape;
class TTShape;

/// How the dims of an original (plain) tensor are laid out over the dims of
/// a packed tile tensor. Each original dim feeds an ordered list of packed
/// dims (outer part first), usually one, none when it has size 1 and was
/// dropped; a packed dim is fed by at most one original dim.
class TensorDimensionMapping : public SaveableBasic
{
public:
  static const TensorDimensionMapping TENSOR_DIM_MAPPING_XB;
  static const TensorDimensionMapping TENSOR_DIM_MAPPING_XYB_C;
  static const TensorDimensionMapping TENSOR_DIM_MAPPING_XYB_C_CHANNELS_LAST;

  TensorDimensionMapping() = default;
  explicit TensorDimensionMapping(const std::vector<std::optional<int>>& packedToOrig);
  TensorDimensionMapping(const TensorDimensionMapping&) = default;
  TensorDimensionMapping& operator=(const TensorDimensionMapping&) = default;
  ~TensorDimensionMapping() override;

  static TensorDimensionMapping createTrivial(int origOrder, int packedOrder = -1);
  static TensorDimensionMapping createFromPerm(const std::vector<int>& perm);
  static TensorDimensionMapping
  createOriginalToPackedGeneral(const std::vector<std::vector<int>>& origToPacked,
                                int packedOrder);
  static TensorDimensionMapping
  createWithSplitOrigDims(const TensorDimensionMapping& mapping);

  // ---- accessors and queries ----
  int getOrigOrder() const { return static_cast<int>(origToPacked.size()); }
  // Counts every packed dim, including those that appear in no list of origToPacked.
  int getOrder() const { return packedOrder; }
  bool isGeneral() const { return general; }
  const std::vector<int>& origToPackedDims(int origDim) const;
  int origToPackedDim(int origDim) const;
  std::optional<int> packedToOrigDim(int packedDim) const;
  bool isOrigDimMapped(int origDim) const;
  const std::vector<std::optional<int>>& getPackedToOrigMapping() const;
  std::vector<int> getOrigToPackedMapping() const;
  std::vector<int> getMappedPackedDims() const;
  std::vector<int> getMappedOrigDims() const;
  int getFirstUnmappedPackedDim() const;
  int getUnmappedPackedDimWithLargestTile(const TTShape& ttShape) const;
  void validateCompatible(const TTShape& ttShape) const;
  // Called by the editing methods after they change origToPacked, so that packedToOrig matches it
  // again.
  void computeInverseMap();

  bool operator==(const TensorDimensionMapping& other) const;
  bool operator!=(const TensorDimensionMapping& other) const
  {
    return !(*this == other);
  }

  // ---- editing ----
  void setOrigToPackedDims(int origDim, const std::vector<int>& dims);
  // Fails if origDim already feeds some packed dim.
  void addMapping(int origDim, const std::vector<int>& dims);
  // Opens a packed dim with no origin at packedDim and shifts the later packed indexes up by one.
  void addUnmappedDim(int packedDim);
  // Drops packed dims first to first+count-1 from every list and shifts the later packed indexes
  // down by count.
  void removeMergedPackedDims(int first, int count);
  void unmapPackedDim(int packedDim);
  void insertDimAfter(int packedDim, int newDim);
  void insertDimBefore(int packedDim, int newDim);
  void removeDimsFromOrig(const std::vector<int>& dims);
  void removeDegenerateDims(const TTShape& ttShape,
                            const std::vector<int>& keepOrigDims);
  void selectOriginalDims(const std::vector<int>& dims);
  void reorderOriginalDims(const std::vector<int>& newOrder);
  void sliceOriginalDims(int first, int last);

  // ---- derived shapes ----
  std::vector<int> computeOriginalShape(const std::vector<int>& packedSizes) const;
  std::vector<int> computeOriginalShape(const TTShape& ttShape) const;
  std::vector<int> extractOriginalSizes(const TTShape& ttShape, int origDim) const;
  std::vector<int> defaultSplitSizes(const std::vector<int>& originalShape,
                                     const std::vector<int>& tileShape) const;
  TTShape buildSimpleTtShape(const PlainShape& plainShape,
                             const TTShape& tileLayout,
                             bool duplicateUnmappedDims) const;
  std::vector<int>
  computePackedDimsConvertingPermutation(const TensorDimensionMapping& src) const;

  // ---- tensor conversion ----
  void mapTensor(DoubleTensor& tensor, const std::vector<int>& newShape) const;
  void convertTensorFromOrigToPacked(DoubleTensor& tensor) const;
  void convertTensorFromOrigToPacked(DoubleTensor& tensor,
                                     const TTShape& ttShape) const;
  void convertTensorFromPackedToOrig(DoubleTensor& tensor) const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  std::streamoff save(std::ostream& stream) const override;
  /// Refuses a stream whose fields contradict each other; the mapping is
  /// changed only when everything read is consistent.
  std::streamoff load(std::istream& stream) override;

private:
  // Indexed by original dim, so its size is the original order. Each list names the outer part
  // first and is empty for a dropped dim.
  std::vector<std::vector<int>> origToPacked;
  // Number of packed dims, counting those that no original dim feeds.
  int packedOrder = 0;
  // Set by insertDim once some list holds two or more packed dims.
  bool general = false;
  // One entry per packed dim giving the original dim that feeds it, empty when none does.
  std::vector<std::optional<int>> packedToOrig;

  // Shared body of insertDimAfter and insertDimBefore. It places a free newDim next to packedDim
  // in the list of packedDim's origin.
  void insertDim(int packedDim, int newDim, bool after);
};

} // namespace vantelis

#endif
