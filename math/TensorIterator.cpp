/*
 * Implements an index walker over a dense shape that keeps a multi-index and its flat position in
 * step, in column-major or row-major order. Every index change goes through moveIndex, which
 * adjusts pos by the dim's step and forwards the change to an attached TensorIteratorTarget, so
 * one iterator can drive another. Clamped dims leave the scan order, and next then walks only the
 * free dims. PermissiveTensorIterator takes out-of-range values by counting them instead of
 * moving. TensorProjector maps a flat output index to the flat indexes of two broadcast operands.
 */
#include "math/TensorIterator.h"

#include "hebase/utils/Assert.h"

#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

void printIntList(std::ostream& out, const std::vector<int>& values)
{
  out << "[";
  for (size_t i = 0; i < values.size(); ++i)
    out << (i > 0 ? ", " : "") << values[i];
  out << "]";
}

} // namespace

TensorIterator::TensorIterator(const std::vector<int>& dims,
                               bool firstDimFastest)
    : dims(dims), firstDimFastest(firstDimFastest), index(dims.size(), 0)
{
  calcDimSteps();
  calcScanDims();
}

TensorIterator::~TensorIterator() = default;

// Steps are the flat strides: dims {2,3,4} give {1,2,6} with firstDimFastest and {12,4,1}
// otherwise. resets[d] is the offset of dim d's last index, and totalSize is the product of all
// dims.
void TensorIterator::calcDimSteps()
{
  const int n = static_cast<int>(dims.size());
  steps.assign(n, 1);
  resets.assign(n, 0);
  if (firstDimFastest) {
    for (int d = 1; d < n; ++d)
      steps[d] = steps[d - 1] * dims[d - 1];
  } else {
    for (int d = n - 2; d >= 0; --d)
      steps[d] = steps[d + 1] * dims[d + 1];
  }
  totalSize = 1;
  for (int d = 0; d < n; ++d) {
    resets[d] = (dims[d] - 1) * steps[d];
    totalSize *= dims[d];
  }
}

bool TensorIterator::isClamped(int dim) const
{
  return !clamped.empty() && clamped.at(dim);
}

// Lists the dims fastest first, skipping clamped dims and dims of size 0 or 1, which can never
// advance.
void TensorIterator::calcScanDims()
{
  scanDims.clear();
  const int n = static_cast<int>(dims.size());
  for (int k = 0; k < n; ++k) {
    int d = firstDimFastest ? k : n - 1 - k;
    if (dims[d] >= 2 && !isClamped(d))
      scanDims.push_back(d);
  }
}

// pos moves by the index difference times the step; for example, step 6 with the index going from
// 1 to 3 adds 12.
void TensorIterator::moveIndex(int dim, int value)
{
  pos += (value - index[dim]) * steps[dim];
  index[dim] = value;
  if (target != nullptr)
    target->set(dim, value);
}

void TensorIterator::set(int dim, int value)
{
  // Setting the current value is a no-op even on a clamped dim; only a change throws.
  if (value == index.at(dim))
    return;
  if (isClamped(dim))
    throw std::runtime_error("Cannot set value to clamped dim " +
                             std::to_string(dim));
  moveIndex(dim, value);
}

// Works like an odometer over scanDims: faster dims that are full wrap to 0 until one can grow.
// For example, dims {2,3} at (1,0) go to (0,1). When every dim wraps, all scanned indices are back
// at 0 and it returns false.
bool TensorIterator::next()
{
  always_assert(isValid());
  for (int d : scanDims) {
    if (index[d] + 1 < dims[d]) {
      moveIndex(d, index[d] + 1);
      return true;
    }
    moveIndex(d, 0);
  }
  return false;
}

// Moves a single dim, wrapping to 0 and returning false on overflow. Clamped dims and dims of size
// 1 or less return false without moving.
bool TensorIterator::nextDim(int dim)
{
  if (isClamped(dim) || dims.at(dim) <= 1)
    return false;
  if (index[dim] + 1 < dims[dim]) {
    moveIndex(dim, index[dim] + 1);
    return true;
  }
  moveIndex(dim, 0);
  return false;
}

// Starts at dim and carries toward slower dims (higher indices with firstDimFastest, lower
// otherwise), so dims faster than dim stay where they are.
bool TensorIterator::nextFromDim(int dim)
{
  always_assert(isValid());
  if (firstDimFastest) {
    for (int d = dim; d < getNumDims(); ++d)
      if (nextDim(d))
        return true;
  } else {
    for (int d = dim; d >= 0; --d)
      if (nextDim(d))
        return true;
  }
  return false;
}

// Decodes newPos fastest dim first; for example, dims {2,3} column-major with pos 5 give (1,2),
// and size-0 dims get index 0. Every dim is pushed to the target, even when unchanged.
void TensorIterator::setPos(int newPos)
{
  if (!clamped.empty())
    throw std::runtime_error(
        "Setting flat index to a clamped iterator not supported");
  pos = newPos;
  const int n = getNumDims();
  int rest = newPos;
  for (int k = 0; k < n; ++k) {
    int d = firstDimFastest ? k : n - 1 - k;
    if (dims[d] > 0) {
      index[d] = rest % dims[d];
      rest /= dims[d];
    } else {
      index[d] = 0;
    }
    if (target != nullptr)
      target->set(d, index[d]);
  }
}

// clamped is created lazily, so an empty vector means nothing is clamped. set runs before the flag
// is raised, because set refuses to change a clamped dim.
void TensorIterator::clamp(int dim, int value)
{
  if (clamped.empty())
    clamped.assign(dims.size(), false);
  if (clamped.at(dim)) {
    if (value == index[dim])
      return;
    throw std::invalid_argument(
        "Can't clamp dim " + std::to_string(dim) + " to " +
        std::to_string(value) + ", it is already clamped to a different value " +
        std::to_string(index[dim]));
  }
  set(dim, value);
  clamped[dim] = true;
  calcScanDims();
}

// Pushes the whole current index to the new target at once, so it starts in step with this
// iterator. Only a pointer is kept.
void TensorIterator::setTarget(TensorIteratorTarget& newTarget)
{
  target = &newTarget;
  for (int d = 0; d < getNumDims(); ++d)
    target->set(d, index[d]);
}

// Clamps are cleared before the sets so every dim may return to 0. scanDims only changes if clamps
// existed, so it is rebuilt only then.
void TensorIterator::reset()
{
  const bool hadClamps = !clamped.empty();
  clamped.clear();
  for (int d = 0; d < getNumDims(); ++d)
    set(d, 0);
  if (hadClamps)
    calcScanDims();
}

bool TensorIterator::isValid() const { return true; }

void TensorIterator::debugPrint(std::ostream& out) const
{
  out << "TensorIterator for ";
  printIntList(out, dims);
  out << "\n\tCurrent indices: ";
  printIntList(out, index);
  out << "\n\tPos: " << pos;
  if (!clamped.empty()) {
    out << "\n\tClamped:";
    for (bool c : clamped)
      out << " " << (c ? "true" : "false");
  }
}

std::ostream& operator<<(std::ostream& out, const TensorIterator& it)
{
  it.debugPrint(out);
  return out;
}

PermissiveTensorIterator::PermissiveTensorIterator(const std::vector<int>& dims,
                                                   bool firstDimFastest)
    : TensorIterator(dims, firstDimFastest), inRange(dims.size(), true)
{
}

PermissiveTensorIterator::~PermissiveTensorIterator() = default;

// An out-of-range value leaves the index where it is and marks the dim invalid until an in-range
// value arrives. For example, dim 0 of size 3 set to 5 and then to 1 raises and then lowers
// invalidCount, and only the second call moves the index.
void PermissiveTensorIterator::set(int dim, int value)
{
  if (isClamped(dim) && value != index[dim])
    throw std::runtime_error("Trying to change clamped dim " +
                             std::to_string(dim));
  if (value >= 0 && value < dims.at(dim)) {
    if (!inRange[dim]) {
      inRange[dim] = true;
      --invalidCount;
    }
    TensorIterator::set(dim, value);
  } else if (inRange[dim]) {
    inRange[dim] = false;
    ++invalidCount;
  }
}

// next and nextFromDim assert this, so they refuse to walk while any dim is out of range.
bool PermissiveTensorIterator::isValid() const { return invalidCount == 0; }

void PermissiveTensorIterator::debugPrint(std::ostream& out) const
{
  out << "[Permissive]";
  TensorIterator::debugPrint(out);
  if (!isValid())
    out << "\tINVALID\n";
}

// Each operand dim must be 1 (broadcast) or equal the output dim. Operand strides are column-major
// over the operand's own sizes.
TensorProjector::TensorProjector(const std::vector<int>& outSizes,
                                 const std::vector<int>& sizesA,
                                 const std::vector<int>& sizesB)
    : outSizes(outSizes), sizesA(sizesA), sizesB(sizesB)
{
  if (sizesA.size() != outSizes.size() || sizesB.size() != outSizes.size())
    throw std::invalid_argument("Internal error: mismatching sizes");
  int strideA = 1;
  int strideB = 1;
  for (size_t d = 0; d < outSizes.size(); ++d) {
    if ((sizesA[d] != 1 && sizesA[d] != outSizes[d]) ||
        (sizesB[d] != 1 && sizesB[d] != outSizes[d]))
      throw std::invalid_argument(
          "Internal error: projected tensors are incompatible with src tensor");
    stridesA.push_back(strideA);
    stridesB.push_back(strideB);
    strideA *= sizesA[d];
    strideB *= sizesB[d];
  }
}

// Decodes outIndex column-major and adds each coordinate only to the operands that are not
// broadcast in that dim. For example, out {2,3}, A {2,1}, B {1,3} and outIndex 5 = (1,2) give
// indexA 1 and indexB 2. The loop stops once rest is 0, because the remaining coordinates are then
// 0.
void TensorProjector::project(int outIndex, int& indexA, int& indexB) const
{
  indexA = 0;
  indexB = 0;
  int rest = outIndex;
  for (size_t d = 0; rest > 0 && d < outSizes.size(); ++d) {
    int c = rest % outSizes[d];
    rest /= outSizes[d];
    if (c != 0) {
      if (sizesA[d] != 1)
        indexA += c * stridesA[d];
      if (sizesB[d] != 1)
        indexB += c * stridesB[d];
    }
  }
}

} // namespace vantelis
