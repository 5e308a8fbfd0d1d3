#ifndef VANTELIS_MATH_PADDING2D_H
#define VANTELIS_MATH_PADDING2D_H

#include "hebase/utils/SaveableBasic.h"

#include <utility>

namespace vantelis {

/// Zero padding around a two-dimensional image: columns added left and right,
/// rows added above (up) and below (down).
class Padding2d : public SaveableBasic
{
public:
  Padding2d();
  Padding2d(int left, int right, int up, int down);
  ~Padding2d() override;

  void set(int left, int right, int up, int down);

  /// The (before, after) padding with which a convolution of this filter
  /// size and stride yields ceil(inputSize / stride) outputs; an odd total
  /// puts the extra one after. A stride below 1 is refused.
  static std::pair<int, int> sameForDim(int inputSize, int filterSize,
                                        int stride);

  static Padding2d same(int inputHeight, int inputWidth, int filterHeight,
                        int filterWidth, int strideHeight, int strideWidth);

  /// dim 0: up (side 0) or down; any other dim: left (side 0) or right.
  int getPadding(int dim, int side) const;

  bool allZero() const;

  int getMaxLeftRight() const;
  int getMaxUpDown() const;

  /// Four int32 values in the order right, left, up, down.
  std::streamoff save(std::ostream& stream) const override;
  /// Refuses negative values and a stream that ends early, leaving this
  /// padding unchanged.
  std::streamoff load(std::istream& stream) override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int left = 0;
  int right = 0;
  int up = 0;
  int down = 0;
};

bool operator==(const Padding2d& a, const Padding2d& b);
bool operator!=(const Padding2d& a, const Padding2d& b);

} // namespace vantelis

#endif
