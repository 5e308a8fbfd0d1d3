#ifndef VANTELIS_MATH_TENSORITERATORTARGET_H
#define VANTELIS_MATH_TENSORITERATORTARGET_H

#include <utility>
#include <vector>

namespace vantelis {

class TensorIterator;

/// Receives the index changes of a TensorIterator.
class TensorIteratorTarget
{
public:
  virtual ~TensorIteratorTarget();

  virtual void set(int dim, int value) = 0;

  /// set(i, indexes[i]) for every i, in order.
  void setIndexes(const std::vector<int>& indexes);
};

/// A target that passes transformed changes on to another iterator, which it
/// does not own.
class WrappingTensorIteratorTarget : public TensorIteratorTarget
{
public:
  explicit WrappingTensorIteratorTarget(TensorIterator& out);
  ~WrappingTensorIteratorTarget() override;

protected:
  TensorIterator& out;
};

/// Fans every change out to several targets, in the order they were added.
class MultipleTensorIteratorTarget : public TensorIteratorTarget
{
public:
  ~MultipleTensorIteratorTarget() override;

  void addTarget(TensorIteratorTarget& target);

  void set(int dim, int value) override;

private:
  std::vector<TensorIteratorTarget*> targets;
};

/// Renumbers dimensions: source dimension i drives dimension dimMap[i] of out.
class ReorderingTensorIteratorTarget : public WrappingTensorIteratorTarget
{
public:
  explicit ReorderingTensorIteratorTarget(TensorIterator& out);
  ~ReorderingTensorIteratorTarget() override;

  void setDimMap(const std::vector<int>& dimMap);

  /// Dimension i of out is driven by source dimension order[i].
  void setDimOrder(const std::vector<int>& order);

  const std::vector<int>& getDimMap() const { return dimMap; }

  void set(int dim, int value) override;

private:
  std::vector<int> dimMap;
};

/// Spreads one source dimension over several dimensions of out, the last
/// listed dimension moving fastest.
class GeneralRemapIteratorTarget : public WrappingTensorIteratorTarget
{
public:
  GeneralRemapIteratorTarget(TensorIterator& out,
                             const std::vector<std::vector<int>>& dimMap);
  ~GeneralRemapIteratorTarget() override;

  /// Checks the map against the shape of the driving iterator.
  void validate(const std::vector<int>& srcShape) const;

  void set(int dim, int value) override;

private:
  std::vector<std::vector<int>> dimMap;
};

/// Leaves the size-1 (broadcast) dimensions of out at index 0.
class ProjectingTensorIteratorTarget : public WrappingTensorIteratorTarget
{
public:
  explicit ProjectingTensorIteratorTarget(TensorIterator& out);
  ~ProjectingTensorIteratorTarget() override;

  void set(int dim, int value) override;
};

/// Adds an offset to one dimension, optionally wrapping every dimension
/// around out's sizes.
class OffsettingTensorIteratorTarget : public WrappingTensorIteratorTarget
{
public:
  OffsettingTensorIteratorTarget(TensorIterator& out, int dim, int offset,
                                 bool modulo);
  ~OffsettingTensorIteratorTarget() override;

  void set(int dim, int value) override;

private:
  int dim;
  int offset;
  bool modulo;
};

/// Adds an offset to each of several dimensions.
class MultiDimOffsettingTensorIteratorTarget
    : public WrappingTensorIteratorTarget
{
public:
  MultiDimOffsettingTensorIteratorTarget(
      TensorIterator& out, const std::vector<int>& offsettedDims,
      const std::vector<int>& offsets, bool modulo);
  ~MultiDimOffsettingTensorIteratorTarget() override;

  void set(int dim, int value) override;

private:
  /// Per dimension of out: the offset and whether it applies.
  std::vector<std::pair<int, bool>> offsets;
  bool modulo;
};

} // namespace vantelis

#endif
