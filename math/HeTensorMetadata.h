#ifndef VANTELIS_MATH_HETENSORMETADATA_H
#define VANTELIS_MATH_HETENSORMETADATA_H

#include "hebase/utils/SaveableBasic.h"
#include "math/PlainShape.h"
#include "math/TTShape.h"
#include "math/TensorDimensionMapping.h"

#include <optional>

namespace vantelis {

/// How a plain tensor is laid out in an encrypted tile tensor: its plain
/// shape, the mapping from plain to packed dims, the packed shape, and the
/// chain index and scale of the encrypted data. A part with no dims counts
/// as missing; without a mapping plain dims are packed dims one to one.
class HeTensorMetadata : public SaveableBasic
{
public:
  PlainShape plainShape;
  TensorDimensionMapping dimensionMapping;
  TTShape ttShape;
  int chainIndex = -1;
  double scaleFactor = 1.0;

  HeTensorMetadata();
  HeTensorMetadata(const PlainShape& plainShape,
                   const TensorDimensionMapping& dimensionMapping,
                   const TTShape& ttShape, int chainIndex, double scaleFactor);
  ~HeTensorMetadata() override;

  /// Throws std::runtime_error "Illegal HE tensor metadata: ..." when the
  /// parts disagree, or, with checkCompleteness, when one is missing.
  void validate(bool checkCompleteness) const;

  void fillOrigSizesFromPlain();
  void fillPlainFromOrigSizes();
  void populateSimpleTtShape();

  std::optional<int> getPackedBatchDim() const;
  void setBatchDimByPackedDim(int packedDim);
  int getSystemBatchSize() const;
  int getUnmappedPackedDimWithLargestTile() const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;

private:
  bool hasPlain() const { return plainShape.getOrder() > 0; }
  bool hasMapping() const { return dimensionMapping.getOrder() > 0; }
  bool hasShape() const { return ttShape.getNumDims() > 0; }
};

} // namespace vantelis

#endif
