/*
 * Implements the targets an iterator notifies of each index change, so one TensorIterator can
 * drive another through a transform. Each wrapping target keeps a reference to an output iterator
 * and forwards a rewritten (dim, value) pair to that iterator's set. The multiple target passes
 * one change to many targets, in the order they were added. The reordering and remap targets build
 * their dimension maps and check them before use, so set itself only indexes the map. No target
 * owns what it forwards to, so the output iterator and every added target must outlive it.
 */
#include "math/TensorIteratorTarget.h"

// The assertion texts below are the ones callers and tests look for, so the
// size comparisons keep their int/size_t form.
#pragma GCC diagnostic ignored "-Wsign-compare"

#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintUtils.h"
#include "math/TensorIterator.h"

#include <stdexcept>
#include <string>

namespace vantelis {

TensorIteratorTarget::~TensorIteratorTarget() = default;

// Replays a whole multi-index as single-dimension changes, lowest dimension first; an empty vector
// sends nothing.
void TensorIteratorTarget::setIndexes(const std::vector<int>& indexes)
{
  for (size_t i = 0; i < indexes.size(); ++i)
    set(static_cast<int>(i), indexes[i]);
}

WrappingTensorIteratorTarget::WrappingTensorIteratorTarget(TensorIterator& out)
    : out(out)
{
}

WrappingTensorIteratorTarget::~WrappingTensorIteratorTarget() = default;

MultipleTensorIteratorTarget::~MultipleTensorIteratorTarget() = default;

void MultipleTensorIteratorTarget::addTarget(TensorIteratorTarget& target)
{
  // Only a raw pointer is kept; a target added twice hears each change twice.
  targets.push_back(&target);
}

void MultipleTensorIteratorTarget::set(int dim, int value)
{
  for (TensorIteratorTarget* t : targets)
    t->set(dim, value);
}

ReorderingTensorIteratorTarget::ReorderingTensorIteratorTarget(
    TensorIterator& out)
    : WrappingTensorIteratorTarget(out)
{
}

ReorderingTensorIteratorTarget::~ReorderingTensorIteratorTarget() = default;

void ReorderingTensorIteratorTarget::setDimMap(const std::vector<int>& map)
{
  dimMap = map;
}

// Inverts order into dimMap. For example, order {2,0,1} gives dimMap[2]=0, dimMap[0]=1 and
// dimMap[1]=2, so source dim 0 drives out dim 1, which is order[1].
void ReorderingTensorIteratorTarget::setDimOrder(const std::vector<int>& order)
{
  const TensorIterator& it = out;
  // Every entry starts at -1 before order fills it in.
  dimMap.assign(it.getNumDims(), -1);
  // dimMap.at throws std::out_of_range for an order entry outside out's dims.
  for (size_t i = 0; i < order.size(); ++i)
    dimMap.at(order[i]) = static_cast<int>(i);
  for (size_t i = 0; i < order.size(); ++i)
    always_assert(dimMap[i] >= 0);
  always_assert(dimMap.size() == it.getNumDims());
}

void ReorderingTensorIteratorTarget::set(int dim, int value)
{
  // dimMap.at throws std::out_of_range for a source dim beyond the map.
  out.set(dimMap.at(dim), value);
}

GeneralRemapIteratorTarget::GeneralRemapIteratorTarget(
    TensorIterator& out, const std::vector<std::vector<int>>& map)
    : WrappingTensorIteratorTarget(out), dimMap(map)
{
  // Refuses a map that names an out dim twice or names a dim outside out, so each out dim has at
  // most one driver. Out dims that no entry names are never set by this target.
  std::vector<bool> listed(out.getNumDims(), false);
  for (const auto& targets : dimMap) {
    for (int d : targets) {
      // known is tested before listed is read, so listed is never indexed with an out-of-range d.
      bool known = d >= 0 && d < out.getNumDims();
      if (known && listed[d])
        throw std::invalid_argument(
            "Map  contains a duplicate target dimension " + std::to_string(d));
      if (!known)
        throw std::invalid_argument("dimMap contains invalid dim " +
                                    std::to_string(d) + " for target size " +
                                    std::to_string(out.getNumDims()));
      listed[d] = true;
    }
  }
}

GeneralRemapIteratorTarget::~GeneralRemapIteratorTarget() = default;

// Three checks, each with its own message: one map entry per source dim, equal element counts, and
// for each source dim a size equal to the product of the out dims it spreads over. For example,
// source {6} mapped as {{0,1}} onto out dims {2,3} passes, because 2*3 = 6. Products are kept in
// long long.
void GeneralRemapIteratorTarget::validate(const std::vector<int>& srcShape) const
{
  if (srcShape.size() != dimMap.size())
    throw std::runtime_error("Mapping dim has " +
                             std::to_string(dimMap.size()) +
                             " dimensions, source shape has " +
                             std::to_string(srcShape.size()) + " dimensions");
  long long product = 1;
  for (int s : srcShape)
    product *= s;
  if (product != out.getTotalSize())
    throw std::runtime_error("Trying to map a tensor with " +
                             std::to_string(product) +
                             " elements to a tensor with " +
                             std::to_string(out.getTotalSize()) + " elements");
  for (size_t i = 0; i < dimMap.size(); ++i) {
    long long h = 1;
    for (int d : dimMap[i])
      h *= out.getDimSize(d);
    if (h != srcShape[i])
      throw std::runtime_error(
          "Input dim " + std::to_string(i) + " has size " +
          std::to_string(srcShape[i]) + ", and is mapped to dimensions " +
          PrintUtils::toString(dimMap[i], false, false) +
          " having a total size of " + std::to_string(h));
  }
}

void GeneralRemapIteratorTarget::set(int dim, int value)
{
  const std::vector<int>& m = dimMap.at(dim);
  // An empty list drops the change, and a single dim takes the value unchanged without any
  // division.
  if (m.empty())
    return;
  if (m.size() == 1) {
    out.set(m[0], value);
    return;
  }
  // Splits value into mixed-radix digits, with the last listed dim least significant. With map
  // {1,2} and out sizes 2 and 3, value 5 sets dim 2 to 5%3=2, then dim 1 to 1%2=1.
  for (size_t j = m.size(); j-- > 0;) {
    int s = out.getDimSize(m[j]);
    out.set(m[j], value % s);
    value /= s;
  }
}

ProjectingTensorIteratorTarget::ProjectingTensorIteratorTarget(
    TensorIterator& out)
    : WrappingTensorIteratorTarget(out)
{
}

ProjectingTensorIteratorTarget::~ProjectingTensorIteratorTarget() = default;

void ProjectingTensorIteratorTarget::set(int dim, int value)
{
  // A dim of size 1 never receives a set, so it keeps its current index.
  if (out.getDimSize(dim) > 1)
    out.set(dim, value);
}

OffsettingTensorIteratorTarget::OffsettingTensorIteratorTarget(
    TensorIterator& out, int dim, int offset, bool modulo)
    : WrappingTensorIteratorTarget(out), dim(dim), offset(offset),
      modulo(modulo)
{
}

OffsettingTensorIteratorTarget::~OffsettingTensorIteratorTarget() = default;

// The offset goes only to the chosen dim, but with modulo every dim is wrapped by out's size. For
// example, size 4, offset 3 and value 2 give 5%4=1.
void OffsettingTensorIteratorTarget::set(int d, int value)
{
  if (d == dim)
    value += offset;
  if (modulo)
    value = value % out.getDimSize(d);
  out.set(d, value);
}

MultiDimOffsettingTensorIteratorTarget::MultiDimOffsettingTensorIteratorTarget(
    TensorIterator& out, const std::vector<int>& offsettedDims,
    const std::vector<int>& _offsets, bool modulo)
    : WrappingTensorIteratorTarget(out), modulo(modulo)
{
  always_assert(offsettedDims.size() == _offsets.size());
  always_assert(!offsettedDims.empty());
  const std::vector<int>& extents = out.getDims();
  // Every out dim gets an entry, disabled until listed. Each listed dim must lie within out's
  // dims, and its offset must lie in [0, size).
  offsets.assign(extents.size(), std::make_pair(0, false));
  for (size_t i = 0; i < offsettedDims.size(); ++i) {
    int dim = offsettedDims[i];
    int offset = _offsets[i];
    always_assert(dim >= 0);
    always_assert(dim < extents.size());
    always_assert(offset >= 0);
    always_assert(offset < extents.at(dim));
    offsets[dim] = std::make_pair(offset, true);
  }
}

MultiDimOffsettingTensorIteratorTarget::
    ~MultiDimOffsettingTensorIteratorTarget() = default;

void MultiDimOffsettingTensorIteratorTarget::set(int d, int value)
{
  // Same arithmetic as the single-dim target, looked up per dim; offsets.at throws
  // std::out_of_range for a dim beyond out's.
  const auto& entry = offsets.at(d);
  if (entry.second)
    value += entry.first;
  if (modulo)
    value = value % out.getDimSize(d);
  out.set(d, value);
}

} // namespace vantelis
