#ifndef VANTELIS_MATH_PLAINSHAPE_H
#define VANTELIS_MATH_PLAINSHAPE_H

#include "hebase/utils/SaveableBasic.h"

#include <optional>
#include <vector>

namespace vantelis {

/// The shape of a plain tensor as its user sees it: the sizes and, when there
/// is one, the batch dimension, whose size may be -1 (not fixed yet).
///
/// Images are read as [batch, height] (order 2), [batch, height, width]
/// (order 3) and [batch, height, width, channels] or
/// [batch, channels, height, width] (order 4, by the channelsLast flag).
class PlainShape : public SaveableBasic
{
public:
  PlainShape();
  PlainShape(const std::vector<int>& shape, std::optional<int> batchDim);
  ~PlainShape() override;

  int getOrder() const { return static_cast<int>(shape.size()); }
  /// The product of the sizes other than -1.
  int getNumElements() const;
  int getDimSize(int dim) const { return shape.at(dim); }
  const std::vector<int>& getShape() const { return shape; }
  std::vector<int> getShapeWithBatchSize(int batchSize) const;
  /// An undetermined batch size taken as 2, so that the batch dimension is
  /// not mistaken for a trivial one.
  std::vector<int> getShapeWithNonDegenerateBatchSize() const;
  std::optional<int> getBatchDim() const { return batchDim; }
  bool isBatchDim(int dim) const;

  void setShape(const std::vector<int>& newShape);
  void setBatchDim(std::optional<int> newBatchDim);
  void validateNewDimSize(int dim, int size) const;
  void setDimSize(int dim, int size);

  int getHeightDim(bool channelsLast) const;
  int getWidthDim(bool channelsLast) const;
  int getChannelsDim(bool channelsLast) const;
  int getHeight(bool channelsLast) const;
  int getWidth(bool channelsLast) const;
  int getNumChannels(bool channelsLast) const;
  void setHeight(int size, bool channelsLast);
  void setWidth(int size, bool channelsLast);
  void setNumChannels(int size, bool channelsLast);

  void validate() const;
  PlainShape copyWithNewDimSizes(const std::vector<int>& sizes) const;
  /// Appends dimensions of size 1 up to n dimensions.
  void padToDimNum(int n);

  bool operator==(const PlainShape& other) const;
  bool operator!=(const PlainShape& other) const;

  std::streamoff save(std::ostream& stream) const override;
  /// Refuses what no valid shape holds (validate's messages) and a stream
  /// that ends early, leaving this shape unchanged.
  std::streamoff load(std::istream& stream) override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  std::vector<int> shape;
  std::optional<int> batchDim;
};

} // namespace vantelis

#endif
