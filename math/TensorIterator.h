#ifndef VANTELIS_MATH_TENSORITERATOR_H
#define VANTELIS_MATH_TENSORITERATOR_H

#include "math/TensorIteratorTarget.h"

#include <ostream>
#include <vector>

namespace vantelis {

/// Walks the multi-indices of a shape and keeps the flat position of the
/// current one, in the first order (dimension 0 fastest) or the last order
/// (the last dimension fastest). Every index change is reported to an
/// optional target, so one iterator can drive another.
///
/// Loops are written "do { ... } while (it.next());". An iterator over a
/// shape with a zero size still stands on one (meaningless) position, so
/// callers skip empty shapes.
class TensorIterator : public TensorIteratorTarget
{
public:
  TensorIterator(const std::vector<int>& dims, bool firstDimFastest);
  ~TensorIterator() override;

  int getPos() const { return pos; }
  int getNumDims() const { return static_cast<int>(dims.size()); }
  const std::vector<int>& getDims() const { return dims; }
  int getDimSize(int dim) const { return dims.at(dim); }
  int getIndex(int dim) const { return index.at(dim); }
  const std::vector<int>& getIndexes() const { return index; }
  int getTotalSize() const { return totalSize; }
  bool isFirstDimFastest() const { return firstDimFastest; }

  /// Moves one index; the target hears of it only when it changes.
  void set(int dim, int value) override;

  /// Advances to the next multi-index; false after the last one, standing on
  /// the first multi-index again.
  bool next();

  /// Advances one dimension without carrying; false when it wrapped to 0 or
  /// cannot move (clamped or of size 1).
  bool nextDim(int dim);

  /// Advances from dim, carrying towards the slower dimensions only.
  bool nextFromDim(int dim);

  /// Sets the flat position and every index; refused once a clamp exists.
  void setPos(int pos);

  /// Fixes one dimension at a value until reset().
  void clamp(int dim, int value);

  /// Attaches the target and sends it every current index.
  void setTarget(TensorIteratorTarget& target);

  /// Back to the first multi-index, with no clamps.
  void reset();

  virtual bool isValid() const;

  virtual void debugPrint(std::ostream& out) const;

protected:
  void calcDimSteps();
  void calcScanDims();
  bool isClamped(int dim) const;
  void moveIndex(int dim, int value);

  std::vector<int> dims;
  bool firstDimFastest;
  int pos = 0;
  std::vector<int> index;
  std::vector<int> steps;
  std::vector<int> resets;
  std::vector<int> scanDims;
  std::vector<bool> clamped;
  int totalSize = 1;
  TensorIteratorTarget* target = nullptr;
};

std::ostream& operator<<(std::ostream& out, const TensorIterator& it);

/// An iterator that accepts out-of-range indices: it then keeps its position
/// and reports itself invalid until every dimension is back in range.
class PermissiveTensorIterator : public TensorIterator
{
public:
  PermissiveTensorIterator(const std::vector<int>& dims, bool firstDimFastest);
  ~PermissiveTensorIterator() override;

  void set(int dim, int value) override;

  bool isValid() const override;

  void debugPrint(std::ostream& out) const override;

private:
  std::vector<bool> inRange;
  int invalidCount = 0;
};

/// Maps a flat (column-major) index of a broadcast result to the flat indices
/// of its two operands; a size-1 dimension of an operand always reads index 0.
class TensorProjector
{
public:
  TensorProjector(const std::vector<int>& outSizes,
                  const std::vector<int>& sizesA,
                  const std::vector<int>& sizesB);

  void project(int outIndex, int& indexA, int& indexB) const;

private:
  std::vector<int> outSizes;
  std::vector<int> sizesA;
  std::vector<int> stridesA;
  std::vector<int> sizesB;
  std::vector<int> stridesB;
};

} // namespace vantelis

#endif
