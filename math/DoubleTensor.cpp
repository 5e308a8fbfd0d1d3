/*
 * Implements DoubleTensor, a dense tensor of doubles held in a TensorImpl<double> in column-major
 * order, so dimension 0 varies fastest. Element-wise methods loop over the raw flat array, while
 * methods that need coordinates walk it with TensorIterator, whose getPos gives the flat position
 * of the current indexes. Shape-changing methods build a new TensorImpl and move it into tensor,
 * with reshapeByIterators as the shared copy step driven by one iterator positioning another.
 * Convolution and pooling take order-4 data laid out as rows, columns, channels, images and spread
 * output elements over parallelFor.
 */
#include "math/DoubleTensor.h"

// The assertion texts below are part of the behaviour callers and tests look
// for, so the int/size_t comparisons keep their written form.
#pragma GCC diagnostic ignored "-Wsign-compare"

#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"
#include "math/Padding2d.h"
#include "math/TensorIterator.h"
#include "math/TensorIteratorTarget.h"
#include "math/TensorUtils.h"
#include "math/impl/TensorStoreUtils.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <stdexcept>

namespace vantelis {

namespace {

/// Below this many output elements a convolution or pooling runs on the
/// calling thread: starting the thread team would cost more than the work.
constexpr std::int64_t minParallelOutputs = 1024;

// Rejects strides below 1 with std::invalid_argument naming the stride, before they reach the
// output-size computation.
void requireStride(int stride, const char* name)
{
  if (stride < 1)
    throw std::invalid_argument(std::string(name) + " must be at least 1, got " +
                                std::to_string(stride));
}

double sumReducer(const std::vector<double>& line)
{
  double sum = 0;
  for (double v : line)
    sum += v;
  return sum;
}

// Returns the position of the first smallest value as a double to fit the reducer signature; the
// strict < keeps the earlier index on ties, so {3, 1, 1} gives 1, and an empty line gives -1.
double argMinReducer(const std::vector<double>& line)
{
  double best = std::numeric_limits<double>::infinity();
  int index = -1;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] < best) {
      best = line[i];
      index = static_cast<int>(i);
    }
  }
  return index;
}

} // namespace

// ---------------------------------------------------------------------------
// construction and shape
// ---------------------------------------------------------------------------

DoubleTensor::DoubleTensor() : tensor(std::vector<int>{0}) {}

DoubleTensor::DoubleTensor(const std::vector<int>& shape) : tensor(shape) {}

DoubleTensor::DoubleTensor(std::initializer_list<int> shape)
    : tensor(std::vector<int>(shape))
{
}

DoubleTensor::DoubleTensor(const TensorImpl<double>& store) : tensor(store) {}

DoubleTensor::~DoubleTensor() = default;

// Rows are dimension 0 and columns dimension 1; the tensor must already be order 2 with matching
// sizes, and each row's length is checked before its values are written.
void DoubleTensor::init(const std::vector<std::vector<double>>& matrix)
{
  always_assert(order() == 2);
  always_assert(getDimSize(0) == matrix.size());
  for (size_t row = 0; row < matrix.size(); ++row) {
    always_assert(getDimSize(1) == matrix.at(row).size());
    for (size_t j = 0; j < matrix[row].size(); ++j)
      at(static_cast<int>(row), static_cast<int>(j)) = matrix[row][j];
  }
}

void DoubleTensor::init(const std::vector<double>& vals, bool firstOrder)
{
  // vals must hold exactly size() values; firstOrder true reads them with dimension 0 fastest,
  // false with the last dimension fastest.
  always_assert(size() == vals.size());
  TensorStoreUtils::assign(tensor, vals, firstOrder);
}

void DoubleTensor::init(const std::vector<int>& shape,
                        const std::vector<double>& vals, bool firstOrder)
{
  // The reshape allows a size change, and init then overwrites every element, so the old contents
  // do not carry over.
  reshape(shape, true, true);
  init(vals, firstOrder);
}

void DoubleTensor::init(const std::vector<int>& shape, double val)
{
  reshape(shape, true, true);
  tensor.setVal(val);
}

std::string DoubleTensor::getShapeAsString() const
{
  return TensorUtils::shapeToString(getShape(), -1);
}

std::vector<double> DoubleTensor::getFlattened(bool firstOrder) const
{
  return TensorStoreUtils::flatten(tensor, firstOrder);
}

void DoubleTensor::assertShapeEquals(const std::vector<int>& shape) const
{
  TensorUtils::assertShapeEquals(shape, getShape(), -1);
}

void DoubleTensor::assertSameShape(const DoubleTensor& other,
                                   const std::string& title, int dim) const
{
  // The dimension named by dim is left out of the comparison so slices of different depth along it
  // can be checked; -1 matches no dimension and compares them all. Only the first mismatching
  // dimension is named in the message.
  std::string problem;
  if (order() != other.order()) {
    problem = "Orders mismatch: " + std::to_string(order()) + " vs " +
              std::to_string(other.order());
  } else {
    for (int d = 0; d < order(); ++d) {
      if (d == dim)
        continue;
      if (getDimSize(d) != other.getDimSize(d)) {
        problem = "Dimension " + std::to_string(d) + " size mismatch";
        break;
      }
    }
  }
  if (problem.empty())
    return;
  throw std::invalid_argument((title.empty() ? "" : title + ": ") +
                              "Tensors shape mismatch: " + getShapeAsString() +
                              " vs " + other.getShapeAsString() + ": " +
                              problem);
}

// Negative dims count back from the end: -1 in an order-3 tensor is 2. Non-negative dims come back
// unchanged with no upper bound check, which callers assert separately.
int DoubleTensor::computeDim(int dim, int order)
{
  always_assert(order >= 0);
  return dim < 0 ? dim + order : dim;
}

int DoubleTensor::translatedDim(int dim) const
{
  // A dim still negative after translation, such as -4 in an order-3 tensor, does not exist and is
  // reported with the value as given.
  int translated = computeDim(dim, order());
  if (translated < 0)
    throw std::out_of_range("Dimension " + std::to_string(dim) +
                            " does not exist in a tensor of order " +
                            std::to_string(order()));
  return translated;
}

void DoubleTensor::requireExistingDim(int dim) const
{
  // Only negative dims are rejected here; the always_assert on order() > dim in the callers covers
  // the upper bound.
  if (dim < 0)
    throw std::out_of_range("Dimension " + std::to_string(dim) +
                            " does not exist in a tensor of order " +
                            std::to_string(order()));
}

// ---------------------------------------------------------------------------
// reshaping and dimension operations
// ---------------------------------------------------------------------------

void DoubleTensor::reshape(const std::vector<int>& newShape,
                           bool allowSizeChange, bool firstOrder)
{
  // A last-order reshape keeps the element sequence with the last dimension fastest instead of the
  // stored column-major sequence.
  if (firstOrder)
    tensor.reshape(newShape, allowSizeChange);
  else
    reshapeLastOrder(newShape, allowSizeChange);
}

void DoubleTensor::reshape(std::initializer_list<int> newShape,
                           bool allowSizeChange, bool firstOrder)
{
  reshape(std::vector<int>(newShape), allowSizeChange, firstOrder);
}

void DoubleTensor::reshapeLastOrder(const std::vector<int>& newShape,
                                    bool allowSizeChange)
{
  // Reads the values with the last dimension fastest, reshapes the storage, then writes them back
  // in the same order, so the row-major sequence survives: {2, 3} holding rows {1,2,3} and
  // {4,5,6}, reshaped to {3, 2}, gives rows {1,2}, {3,4} and {5,6}.
  std::vector<double> v = getFlattened(false);
  reshape(newShape, allowSizeChange, true);
  init(v, false);
}

void DoubleTensor::flatten(int axis, bool firstOrder)
{
  always_assert(axis <= order());
  always_assert(axis >= 0);
  std::vector<int> shape = getShape();
  // Dims before axis multiply into rows and the rest into columns: {2, 3, 4} with axis 1 gives {2,
  // 12}, with axis 0 gives {1, 24} and with axis 3 gives {24, 1}. The element count is unchanged,
  // so the reshape forbids a size change.
  int rows = 1;
  int cols = 1;
  for (int d = 0; d < order(); ++d)
    (d < axis ? rows : cols) *= shape[d];
  reshape({rows, cols}, false, firstOrder);
}

void DoubleTensor::reshapeByIterators(TensorIterator& outIt,
                                      TensorIterator& inIt)
{
  // outIt walks the new shape, and the target set on it moves inIt over the old storage; any
  // position where inIt reports itself invalid, such as the grown part of a resized dim, is filled
  // with 0.
  TensorImpl<double> result(outIt.getDims());
  // The do-while always reads one position, so the copy is skipped for an empty result and only
  // the empty store is moved in.
  if (result.size() > 0) {
    double* dst = result.rawData();
    const double* src = tensor.rawData();
    do {
      dst[outIt.getPos()] = inIt.isValid() ? src[inIt.getPos()] : 0;
    } while (outIt.next());
  }
  tensor = std::move(result);
}

void DoubleTensor::reorderDims(const std::vector<int>& dimMap)
{
  std::vector<int> shape = getShape();
  // New dim i takes the size of old dim dimMap[i]: {2, 3, 4} with dimMap {2, 0, 1} becomes {4, 2,
  // 3}.
  std::vector<int> newShape(shape.size(), -1);
  for (size_t i = 0; i < dimMap.size(); ++i)
    newShape.at(i) = shape.at(dimMap[i]);
  TensorIterator inIt(shape, true);
  TensorIterator outIt(newShape, true);
  // outIt reaches inIt only through the reordering target, which is given the same dimMap that
  // produced newShape.
  ReorderingTensorIteratorTarget reorder(inIt);
  reorder.setDimMap(dimMap);
  outIt.setTarget(reorder);
  reshapeByIterators(outIt, inIt);
}

void DoubleTensor::transpose(int a, int b)
{
  always_assert(order() >= 2);
  // Builds the identity permutation and swaps entries a and b, so transpose(0, 2) on an order-3
  // tensor uses dimMap {2, 1, 0}.
  std::vector<int> perm(order());
  for (int i = 0; i < order(); ++i)
    perm[i] = i;
  perm.at(a) = b;
  perm.at(b) = a;
  reorderDims(perm);
}

void DoubleTensor::changeOrder(int numDims)
{
  always_assert(numDims > 0);
  if (numDims == order())
    return;
  std::vector<int> newShape = getShape();
  // Growing the order appends size-1 dims, while shrinking may drop only trailing size-1 dims: {5,
  // 1, 1} can become {5}, but {5, 2} cannot become order 1.
  while (newShape.size() < numDims)
    newShape.push_back(1);
  while (newShape.size() > numDims) {
    always_assert(newShape.back() == 1);
    newShape.pop_back();
  }
  reshape(newShape, false, true);
}

void DoubleTensor::addDim(int dim, int size)
{
  // dim may equal order(), which appends the new dim at the end.
  always_assert(order() >= dim);
  requireExistingDim(dim);
  std::vector<int> newShape = getShape();
  // The new dim starts at size 1, so this reshape keeps every element. resizeDim then grows it
  // with 0 in the added positions rather than copies of index 0, so callers that need copies
  // follow with duplicateOverDim.
  newShape.insert(newShape.begin() + dim, 1);
  reshape(newShape, false, true);
  resizeDim(dim, size);
}

void DoubleTensor::removeDim(int dim)
{
  if (dim < 0 || dim >= order())
    throw std::invalid_argument(
        "DoubleTensor::removeDim - given dim is out of range.");
  // Only a size-1 dim can be removed, because dropping it leaves the element count and storage
  // order unchanged.
  if (getDimSize(dim) != 1)
    throw std::invalid_argument("DoubleTensor::removeDim - given dim is not of "
                                "size 1, this is not supported.");
  std::vector<int> newShape = getShape();
  newShape.erase(newShape.begin() + dim);
  reshape(newShape, false, true);
}

void DoubleTensor::resizeDim(int dim, int size)
{
  always_assert(order() > dim);
  requireExistingDim(dim);
  // Resizing to the current size returns before any copy is made.
  if (size == getDimSize(dim))
    return;
  std::vector<int> shape = getShape();
  std::vector<int> newShape = shape;
  newShape[dim] = size;
  // Shrinking leaves the tail of dim unread, and growing gets 0 past the old end through the
  // isValid check in reshapeByIterators: {2, 3} resized on dim 1 to 5 keeps its 6 values and adds
  // four zeros.
  PermissiveTensorIterator inIt(shape, true);
  TensorIterator outIt(newShape, true);
  outIt.setTarget(inIt);
  reshapeByIterators(outIt, inIt);
}

// ---------------------------------------------------------------------------
// saved form
// ---------------------------------------------------------------------------

std::int64_t DoubleTensor::save(std::ostream& out) const
{
  return TensorStoreUtils::save(out, tensor);
}

std::int64_t DoubleTensor::load(std::istream& in)
{
  return TensorStoreUtils::load(in, tensor, "DoubleTensor");
}

// ---------------------------------------------------------------------------
// element-wise arithmetic
// ---------------------------------------------------------------------------

void DoubleTensor::elementAdd(const DoubleTensor& other)
{
  // All dims must match, so the two flat arrays line up element for element.
  assertSameShape(other, "", -1);
  double* data = tensor.rawData();
  const double* o = other.tensor.rawData();
  for (int n = 0; n < size(); ++n)
    data[n] += o[n];
}

void DoubleTensor::elementSub(const DoubleTensor& other)
{
  assertSameShape(other, "", -1);
  double* data = tensor.rawData();
  const double* o = other.tensor.rawData();
  for (int n = 0; n < size(); ++n)
    data[n] -= o[n];
}

void DoubleTensor::elementMultiply(const DoubleTensor& other)
{
  assertSameShape(other, "", -1);
  double* data = tensor.rawData();
  const double* o = other.tensor.rawData();
  for (int n = 0; n < size(); ++n)
    data[n] *= o[n];
}

void DoubleTensor::elementInverse()
{
  double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n) {
    // Values MathUtils::isEqual treats as zero within 1e-10 throw std::runtime_error; elements
    // before the first such value have already been inverted when it does.
    if (MathUtils::isEqual(data[n], 0, 1e-10))
      throw std::runtime_error(
          "Cannot apply element-wise inverse on a tensor with zero values");
    data[n] = 1 / data[n];
  }
}

void DoubleTensor::addScalar(double val)
{
  double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n)
    data[n] += val;
}

void DoubleTensor::subtractScalar(double val)
{
  double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n)
    data[n] -= val;
}

void DoubleTensor::multiplyScalar(double val)
{
  // Multiplying by 1 changes nothing, so the loop is skipped.
  if (val == 1)
    return;
  double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n)
    data[n] *= val;
}

void DoubleTensor::addVector(const DoubleTensor& vector)
{
  // Adds an order-2 column vector of n rows to an {n, 1, k} tensor, adding vector row i to element
  // (i, 0, j) for every j.
  always_assert(vector.order() == 2);
  always_assert(vector.getDimSize(1) == 1);
  always_assert(order() == 3);
  always_assert(getDimSize(0) == vector.getDimSize(0));
  always_assert(getDimSize(1) == 1);
  for (int i = 0; i < getDimSize(0); ++i)
    for (int k = 0; k < getDimSize(2); ++k)
      at(i, 0, k) += vector.at(i, 0);
}

void DoubleTensor::elementPolyEval(const std::vector<double>& coefs)
{
  double* data = tensor.rawData();
  // Evaluates coefs[0] + coefs[1]*x + coefs[2]*x^2 and so on with a running power of x: coefs {1,
  // 2, 3} at x = 2 give 1 + 4 + 12 = 17. Empty coefs map every element to 0.
  for (int n = 0; n < size(); ++n) {
    const double x = data[n];
    double result = 0;
    double power = 1;
    for (double c : coefs) {
      result += c * power;
      power *= x;
    }
    data[n] = result;
  }
}

void DoubleTensor::sign()
{
  double* data = tensor.rawData();
  // Positive values become 1, zero becomes 0 and other values become -1.
  for (int n = 0; n < size(); ++n)
    data[n] = data[n] > 0 ? 1 : (data[n] == 0 ? 0 : -1);
}

void DoubleTensor::castToInt()
{
  double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n) {
    // Both branches truncate toward zero, so 2.7 gives 2 and -2.7 gives -2, and the result is
    // still stored as a double.
    const double x = data[n];
    // Out-of-range values would make the int conversion undefined; they are
    // truncated in double arithmetic instead.
    if (x > std::numeric_limits<int>::min() - 1.0 &&
        x < std::numeric_limits<int>::max() + 1.0)
      data[n] = static_cast<int>(x);
    else
      data[n] = std::trunc(x);
  }
}

void DoubleTensor::castToBool()
{
  double* data = tensor.rawData();
  // Any value that does not compare equal to 0 becomes 1.
  for (int n = 0; n < size(); ++n)
    data[n] = data[n] == 0 ? 0 : 1;
}

void DoubleTensor::multiplyScalarsDimWise(int dim,
                                          const std::vector<double>& vals)
{
  always_assert(order() > dim);
  requireExistingDim(dim);
  // vals holds one factor per index of dim, and each element is multiplied by the factor of its
  // own index: dim 1 of {2, 3} with {1, 10, 100} scales the three columns.
  always_assert(vals.size() == getDimSize(dim));
  // Returns early because the do-while below would otherwise read one position of an empty tensor.
  if (size() == 0)
    return;
  TensorIterator it(getShape(), true);
  double* data = tensor.rawData();
  do {
    data[it.getPos()] *= vals[it.getIndex(dim)];
  } while (it.next());
}

// ---------------------------------------------------------------------------
// queries
// ---------------------------------------------------------------------------

double DoubleTensor::sumOfElements() const
{
  double sum = 0;
  const double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n)
    sum += data[n];
  return sum;
}

int DoubleTensor::argmax() const
{
  // Starting from the lowest double and comparing with >= lets the last of equal maxima win, so
  // {5, 7, 7} gives 2; an empty tensor returns -1.
  double best = std::numeric_limits<double>::lowest();
  int index = -1;
  const double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n) {
    if (data[n] >= best) {
      best = data[n];
      index = n;
    }
  }
  return index;
}

double DoubleTensor::maxAbs() const
{
  // Starts at 0, so an empty tensor returns 0.
  double best = 0;
  const double* data = tensor.rawData();
  for (int n = 0; n < size(); ++n) {
    double a = std::abs(data[n]);
    if (a > best)
      best = a;
  }
  return best;
}

// ---------------------------------------------------------------------------
// reductions and broadcasting
// ---------------------------------------------------------------------------

void DoubleTensor::reduceDim(int dim,
                             double (*reducer)(const std::vector<double>&))
{
  always_assert(order() > dim);
  requireExistingDim(dim);
  // The result keeps dim at size 1: reducing dim 1 of {2, 3} gives {2, 1}, each output built from
  // a line of 3 values.
  std::vector<int> shape = getShape();
  std::vector<int> newShape = shape;
  newShape[dim] = 1;
  TensorImpl<double> result(newShape);
  TensorIterator outIt(newShape, true);
  TensorIterator inIt(shape, true);
  // outIt carries inIt to the start of each line, whose index on dim is 0 because the output has
  // size 1 there; the walker copy then changes only the dim index to gather the line.
  outIt.setTarget(inIt);
  const double* data = tensor.rawData();
  double* dst = result.rawData();
  std::vector<double> line;
  do {
    TensorIterator walker = inIt;
    line.clear();
    for (int i = 0; i < shape[dim]; ++i) {
      walker.set(dim, i);
      line.push_back(data[walker.getPos()]);
    }
    // The reducer sees the line in index order, which argMinReducer needs to return a position
    // along dim.
    dst[outIt.getPos()] = reducer(line);
  } while (outIt.next());
  tensor = std::move(result);
}

void DoubleTensor::sumOverDim(int dim) { reduceDim(dim, sumReducer); }

void DoubleTensor::argMinOverDim(int dim) { reduceDim(dim, argMinReducer); }

void DoubleTensor::duplicateOverDim(int dim)
{
  always_assert(order() > dim);
  requireExistingDim(dim);
  // A dim of size 1 has no other indexes to copy to.
  if (getDimSize(dim) == 1)
    return;
  // stride is the flat distance between neighbouring indexes of dim in column-major storage, the
  // product of the sizes before it.
  int stride = 1;
  for (int d = 0; d < dim; ++d)
    stride *= getDimSize(d);
  TensorIterator it(getShape(), true);
  do {
    const int pos = it.getPos();
    // Subtracting index*stride lands on the same element at index 0 of dim, so every index takes a
    // copy of index 0: for {2, 3} on dim 1, stride is 2 and position 5 (index 2) reads position 1.
    at(pos) = at(pos - it.getIndex(dim) * stride);
  } while (it.next());
}

void DoubleTensor::rotateAlongDim(int dim)
{
  always_assert(dim < order());
  requireExistingDim(dim);
  TensorIterator it(getShape(), true);
  // count tracks how many elements have been visited, and the outer loop ends once all size()
  // elements have been.
  int count = 0;
  do {
    // carry holds the value displaced at the previous step; each swap writes it one index further
    // along dim and picks up the value that was there, and after the line the last carried value
    // is written where the iterator then stands.
    double carry = at(it.getPos());
    ++count;
    while (it.nextFromDim(dim)) {
      std::swap(at(it.getPos()), carry);
      ++count;
    }
    at(it.getPos()) = carry;
    it.next();
  } while (count < size());
}

// ---------------------------------------------------------------------------
// slices
// ---------------------------------------------------------------------------

DoubleTensor DoubleTensor::getSlice(int dim, int startIndex,
                                    int sliceDepth) const
{
  // Negative dims count from the end. The whole range returns a copy without walking, and a zero
  // depth is rejected by getMultiDimSlice, which requires start < end.
  dim = translatedDim(dim);
  always_assert(dim < order());
  always_assert(startIndex + sliceDepth <= getDimSize(dim));
  if (startIndex == 0 && sliceDepth == getDimSize(dim))
    return *this;
  return getMultiDimSlice({startIndex}, {startIndex + sliceDepth}, {dim});
}

DoubleTensor DoubleTensor::getMultiDimSlice(const std::vector<int>& starts,
                                            const std::vector<int>& ends,
                                            const std::vector<int>& axes) const
{
  // starts, ends and axes run in parallel, one entry per sliced axis, and ends are exclusive.
  // Unsliced dims keep their full size: {4, 5} with starts {1}, ends {3} and axes {0} gives {2,
  // 5}.
  always_assert(starts.size() == ends.size());
  always_assert(starts.size() == axes.size());
  always_assert(!starts.empty());
  always_assert(starts.size() <= order());
  std::vector<int> shape = getShape();
  std::vector<int> newShape = shape;
  for (size_t i = 0; i < axes.size(); ++i) {
    int axis = axes[i];
    always_assert(axis >= 0);
    always_assert(axis < order());
    always_assert(starts.at(i) >= 0);
    always_assert(starts.at(i) < getDimSize(axis));
    always_assert(ends.at(i) <= getDimSize(axis));
    always_assert(starts.at(i) < ends.at(i));
    newShape[axis] = ends[i] - starts[i];
  }
  DoubleTensor result(newShape);
  TensorIterator newIt(newShape, true);
  TensorIterator oldIt(shape, true);
  // newIt reaches oldIt through the offsetting target built from axes and starts, so a single walk
  // over the result copies every element.
  MultiDimOffsettingTensorIteratorTarget offsetting(oldIt, axes, starts, false);
  newIt.setTarget(offsetting);
  double* dst = result.tensor.rawData();
  const double* src = tensor.rawData();
  do {
    dst[newIt.getPos()] = src[oldIt.getPos()];
  } while (newIt.next());
  return result;
}

std::vector<std::shared_ptr<const DoubleTensor>>
DoubleTensor::getSlices(int dim, int sliceDepth) const
{
  dim = translatedDim(dim);
  always_assert(dim < order());
  always_assert(sliceDepth > 0);
  const int dimSize = getDimSize(dim);
  // count is the ceiling of dimSize / sliceDepth, and the last slice takes the remainder: 10 with
  // depth 4 gives slices of 4, 4 and 2. A single slice returns a copy of this tensor, and a dim of
  // size 0 gives count 0, which throws.
  const int count = MathUtils::integerDivisionCeil(dimSize, sliceDepth);
  if (count == 1)
    return {std::make_shared<const DoubleTensor>(*this)};
  if (count < 1)
    throw std::out_of_range("Cannot slice a tensor without elements");

  std::vector<int> shape = getShape();
  std::vector<std::shared_ptr<DoubleTensor>> slices;
  std::vector<TensorIterator> iterators;
  for (int k = 0; k < count; ++k) {
    std::vector<int> sliceShape = shape;
    sliceShape[dim] =
        k < count - 1 ? sliceDepth : dimSize - (count - 1) * sliceDepth;
    slices.push_back(std::make_shared<DoubleTensor>(sliceShape));
    iterators.emplace_back(sliceShape, true);
  }
  TensorIterator it(shape, true);
  const double* src = tensor.rawData();
  // A column-major walk over the source meets each slice's elements in that slice's own
  // column-major order, so each slice iterator only needs next(). k is the index along dim divided
  // by the depth.
  do {
    const int k = it.getIndex(dim) / sliceDepth;
    slices[k]->tensor.rawData()[iterators[k].getPos()] = src[it.getPos()];
    iterators[k].next();
  } while (it.next());
  return std::vector<std::shared_ptr<const DoubleTensor>>(slices.begin(),
                                                          slices.end());
}

std::shared_ptr<DoubleTensor> DoubleTensor::joinSlices(
    const std::vector<std::shared_ptr<const DoubleTensor>>& slices, int dim)
{
  // Every slice must match the first in all dims but dim, which is translated by the first slice's
  // order; a single slice comes back as a copy.
  always_assert(!slices.empty());
  const DoubleTensor& first = *slices.at(0);
  dim = first.translatedDim(dim);
  always_assert(dim < slices.at(0)->order());
  if (slices.size() == 1)
    return std::make_shared<DoubleTensor>(first);

  std::vector<TensorIterator> iterators;
  std::vector<int> ends;
  // ends holds running totals of the depths along dim: depths 4, 4 and 2 give ends 4, 8 and 10.
  int end = 0;
  for (const auto& slice : slices) {
    slice->assertSameShape(first, "", dim);
    iterators.emplace_back(slice->getShape(), true);
    end += slice->getDimSize(dim);
    ends.push_back(end);
  }
  std::vector<int> shape = first.getShape();
  shape[dim] = end;
  auto result = std::make_shared<DoubleTensor>(shape);
  // Slices without elements leave nothing to walk.
  if (result->size() == 0)
    return result;
  TensorIterator it(shape, true);
  double* dst = result->tensor.rawData();
  do {
    // The slice covering index i is found by scanning ends, so index 5 with ends {4, 8, 10} lands
    // in slice 1. As in getSlices, the walk meets each slice's elements in its own order, so its
    // iterator just advances.
    const int i = it.getIndex(dim);
    size_t k = 0;
    while (i >= ends[k])
      ++k;
    dst[it.getPos()] = slices[k]->tensor.rawData()[iterators[k].getPos()];
    iterators[k].next();
  } while (it.next());
  return result;
}

void DoubleTensor::putSlice(int dim, int startIndex, const DoubleTensor& slice)
{
  dim = translatedDim(dim);
  always_assert(dim < order());
  // Shapes are compared before any growth, so the slice must already match every dim but dim.
  assertSameShape(slice, "", dim);
  // startIndex -1 appends the slice after the current end of dim.
  if (startIndex == -1)
    startIndex = getDimSize(dim);
  always_assert(startIndex <= getDimSize(dim));
  always_assert(startIndex >= 0);
  const int depth = slice.getDimSize(dim);
  const int end = startIndex + depth;
  // A slice that runs past the end grows dim first; resizeDim fills the new positions with 0, and
  // the copy below overwrites them.
  if (end > getDimSize(dim))
    resizeDim(dim, end);
  if (depth == 0)
    return;
  TensorIterator it(getShape(), true);
  TensorIterator sliceIt(slice.getShape(), true);
  double* dst = tensor.rawData();
  const double* src = slice.tensor.rawData();
  // The full walk visits the covered range in the slice's own column-major order, so sliceIt
  // advances only on copied elements.
  do {
    const int i = it.getIndex(dim);
    if (i >= startIndex && i < end) {
      dst[it.getPos()] = src[sliceIt.getPos()];
      sliceIt.next();
    }
  } while (it.next());
}

void DoubleTensor::fillSlice(int dim, int startIndex, double val)
{
  // The one-deep slice at startIndex serves only to give a tensor of the right shape; every value
  // is replaced by val before it is written back.
  DoubleTensor s = getSlice(dim, startIndex, 1);
  s.tensor.setVal(val);
  putSlice(dim, startIndex, s);
}

void DoubleTensor::removeSlice(int dim, int startIndex, int sliceDepth)
{
  // Here a bad dim or range throws std::invalid_argument instead of failing an assertion, and
  // negative dims count from the end.
  dim = computeDim(dim, order());
  if (dim < 0 || dim >= order())
    throw std::invalid_argument("dim does not exist.");
  if (startIndex < 0 || sliceDepth < 0 ||
      startIndex + sliceDepth > getDimSize(dim))
    throw std::invalid_argument("slice out of range");
  // Removing the whole extent of dim leaves a default-constructed tensor of shape {0} rather than
  // one with dim of size 0.
  if (startIndex == 0 && sliceDepth == getDimSize(dim)) {
    *this = DoubleTensor();
    return;
  }
  std::vector<int> shape = getShape();
  std::vector<int> newShape = shape;
  // {3, 5} losing indexes 1 and 2 of dim 1 becomes {3, 3}; kept elements are copied in walk order,
  // so newIt advances only on them.
  newShape[dim] -= sliceDepth;
  TensorImpl<double> result(newShape);
  if (result.size() > 0) {
    TensorIterator it(shape, true);
    TensorIterator newIt(newShape, true);
    const double* src = tensor.rawData();
    double* dst = result.rawData();
    do {
      const int i = it.getIndex(dim);
      if (i < startIndex || i >= startIndex + sliceDepth) {
        dst[newIt.getPos()] = src[it.getPos()];
        newIt.next();
      }
    } while (it.next());
  }
  tensor = std::move(result);
}

// ---------------------------------------------------------------------------
// convolution, pooling, matrix products, batch normalisation
// ---------------------------------------------------------------------------

void DoubleTensor::calcConvolution(DoubleTensor& out,
                                   const DoubleTensor& filters,
                                   const std::optional<DoubleTensor>& biases,
                                   int strideRows, int strideCols,
                                   const Padding2d& padding,
                                   bool sumOverChannels) const
{
  // The image is laid out as rows, columns, channels, images and the filters as rows, columns,
  // channels, filters; the output is rows, columns, filters, images.
  always_assert(order() == 4);
  always_assert(filters.order() == 4);
  always_assert_msg(filters.getDimSize(2) == getDimSize(2),
                    "Expecting number of channels equal in filters and image");
  requireStride(strideRows, "Convolution row stride");
  requireStride(strideCols, "Convolution column stride");
  const int outRows = MathUtils::getConvolutionOutputSize(
      getDimSize(0), filters.getDimSize(0), strideRows, padding.up,
      padding.down);
  const int outCols = MathUtils::getConvolutionOutputSize(
      getDimSize(1), filters.getDimSize(1), strideCols, padding.left,
      padding.right);
  std::vector<int> outShape = {outRows, outCols, filters.getDimSize(3),
                               getDimSize(3)};
  // Without summing over channels, each input channel is convolved on its own with the matching
  // channel of the single filter, so the output has as many channels as the input.
  if (!sumOverChannels) {
    if (filters.getDimSize(3) != 1)
      throw std::invalid_argument(
          "When sumOverChannels=false only one filter is allowed. Supplied " +
          std::to_string(filters.getDimSize(3)));
    outShape[2] = getDimSize(2);
  }
  // Biases are read by flat index, one per output channel.
  if (biases && biases->size() < outShape[2])
    throw std::invalid_argument(
        "Convolution needs one bias per output channel: " +
        std::to_string(biases->size()) + " biases for " +
        std::to_string(outShape[2]) + " channels");
  // out is reshaped with a size change allowed, and every element it keeps is written below.
  out.reshape(outShape, true, true);

  const std::int64_t images = getDimSize(3);
  const std::int64_t channels = out.getDimSize(2);
  const std::int64_t rows = out.getDimSize(0);
  const std::int64_t cols = out.getDimSize(1);
  // An empty output dimension leaves nothing to compute.
  if (images < 1 || channels < 1 || rows < 1 || cols < 1)
    return;
  const DoubleTensor* bias = biases ? &*biases : nullptr;
  // The count is taken in 64 bits because the product of four int sizes can exceed an int.
  const std::int64_t total = images * channels * rows * cols;
  parallelFor(0, total, [&](std::int64_t i) {
    // Decodes the flat index with columns fastest, then rows, channels and images: with 3 columns,
    // 2 rows and 4 channels, i = 17 gives c = 2, r = 1, f = 2 and b = 0. Each i writes its own
    // output element, so parallel iterations share no writes.
    const int c = static_cast<int>(i % cols);
    const int r = static_cast<int>((i / cols) % rows);
    const int f = static_cast<int>((i / (cols * rows)) % channels);
    const int b = static_cast<int>(i / (cols * rows * channels));
    // The window's corner in the padded frame is the stride times the output index;
    // calcConvolutionForPixel subtracts the padding.
    double v = calcConvolutionForPixel(filters, strideRows * r, strideCols * c,
                                       b, f, padding.left, padding.up,
                                       sumOverChannels);
    if (bias != nullptr)
      v += bias->at(f);
    out.at(r, c, f, b) = v;
  }, total >= minParallelOutputs);
}

double DoubleTensor::calcConvolutionForPixel(const DoubleTensor& filters,
                                             int rowStart, int colStart,
                                             int image, int filter,
                                             int padLeft, int padUp,
                                             bool sumOverChannels) const
{
  const int rows = getDimSize(0);
  const int cols = getDimSize(1);
  const int channels = getDimSize(2);
  double sum = 0;
  for (int i = 0; i < filters.getDimSize(0); ++i) {
    // Rows and columns that fall in the padding are skipped, which counts them as zeros.
    const int y = rowStart - padUp + i;
    if (y < 0 || y >= rows)
      continue;
    for (int j = 0; j < filters.getDimSize(1); ++j) {
      const int x = colStart - padLeft + j;
      if (x < 0 || x >= cols)
        continue;
      if (sumOverChannels) {
        for (int h = 0; h < channels; ++h)
          sum += at(y, x, h, image) * filters.at(i, j, h, filter);
      } else {
        // filter is the channel index here, paired with the same channel of filter 0.
        sum += at(y, x, filter, image) * filters.at(i, j, filter, 0);
      }
    }
  }
  return sum;
}

void DoubleTensor::calcPooling(DoubleTensor& out, bool average, int windowRows,
                               int windowCols, int strideRows, int strideCols,
                               const Padding2d& padding) const
{
  always_assert(order() == 4);
  requireStride(strideRows, "Pooling row stride");
  requireStride(strideCols, "Pooling column stride");
  // Channels and images are kept, while rows and columns shrink by the same size rule as
  // convolution.
  std::vector<int> outShape = {
      MathUtils::getConvolutionOutputSize(getDimSize(0), windowRows,
                                          strideRows, padding.up, padding.down),
      MathUtils::getConvolutionOutputSize(getDimSize(1), windowCols,
                                          strideCols, padding.left,
                                          padding.right),
      getDimSize(2), getDimSize(3)};
  out.reshape(outShape, true, true);

  const std::int64_t images = getDimSize(3);
  const std::int64_t channels = getDimSize(2);
  const std::int64_t rows = out.getDimSize(0);
  const std::int64_t cols = out.getDimSize(1);
  if (images < 1 || channels < 1 || rows < 1 || cols < 1)
    return;
  const std::int64_t total = images * channels * rows * cols;
  parallelFor(0, total, [&](std::int64_t i) {
    const int c = static_cast<int>(i % cols);
    const int r = static_cast<int>((i / cols) % rows);
    const int h = static_cast<int>((i / (cols * rows)) % channels);
    const int b = static_cast<int>(i / (cols * rows * channels));
    // The padding is already subtracted from the window start passed on, so it may be negative.
    out.at(r, c, h, b) = calcPoolingForPixel(
        average, windowRows, windowCols, strideRows * r - padding.up,
        strideCols * c - padding.left, h, b);
  }, total >= minParallelOutputs);
}

double DoubleTensor::calcPoolingForPixel(bool average, int windowRows,
                                         int windowCols, int rowStart,
                                         int colStart, int channel,
                                         int image) const
{
  const int rows = getDimSize(0);
  const int cols = getDimSize(1);
  double sum = 0;
  int count = 0;
  for (int y = rowStart; y < rowStart + windowRows; ++y) {
    for (int x = colStart; x < colStart + windowCols; ++x) {
      // Only positions inside the image are summed and counted, so an average divides by the real
      // elements covered: a 3x3 window with padding 1 at the top-left corner covers 4 elements and
      // divides by 4.
      if (y >= 0 && y < rows && x >= 0 && x < cols) {
        sum += at(y, x, channel, image);
        ++count;
      }
    }
  }
  return average ? sum / count : sum;
}

void DoubleTensor::calcSumPooling(DoubleTensor& out, int windowRows,
                                  int windowCols, int strideRows,
                                  int strideCols,
                                  const Padding2d& padding) const
{
  calcPooling(out, false, windowRows, windowCols, strideRows, strideCols,
              padding);
}

void DoubleTensor::calcAveragePooling(DoubleTensor& out, int windowRows,
                                      int windowCols, int strideRows,
                                      int strideCols,
                                      const Padding2d& padding) const
{
  calcPooling(out, true, windowRows, windowCols, strideRows, strideCols,
              padding);
}

void DoubleTensor::getMatrixMultiply(const DoubleTensor& other,
                                     DoubleTensor& out) const
{
  // An order-3 left operand is a batch of matrices indexed by dim 2 and goes to the batch product.
  if (order() == 3) {
    getMatrixMultiplyBatch(other, out);
    return;
  }
  always_assert(order() == 2);
  if (other.order() == 3) {
    // A single matrix times a batch is repeated across the batch: addDim pads with zeros, so
    // duplicateOverDim copies index 0 into the other entries before the batch product.
    DoubleTensor repeated(*this);
    repeated.addDim(2, other.getDimSize(2));
    repeated.duplicateOverDim(2);
    repeated.getMatrixMultiplyBatch(other, out);
    return;
  }
  always_assert(other.order() == 2);
  always_assert(getDimSize(1) == other.getDimSize(0));
  const int rows = getDimSize(0);
  const int inner = getDimSize(1);
  const int cols = other.getDimSize(1);
  // {2, 3} times {3, 4} gives {2, 4}, each entry a sum over the 3 inner values.
  out.reshape({rows, cols}, true, true);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      double sum = 0;
      for (int k = 0; k < inner; ++k)
        sum += at(i, k) * other.at(k, j);
      out.at(i, j) = sum;
    }
  }
}

void DoubleTensor::getMatrixMultiplyBatch(const DoubleTensor& other,
                                          DoubleTensor& out) const
{
  // A batch times a single matrix repeats the right operand the same way, then recurses with an
  // order-3 right operand.
  if (other.order() == 2) {
    DoubleTensor repeated(other);
    repeated.addDim(2, getDimSize(2));
    repeated.duplicateOverDim(2);
    getMatrixMultiplyBatch(repeated, out);
    return;
  }
  always_assert(other.order() <= 3);
  always_assert(order() == 3);
  always_assert(getDimSize(1) == other.getDimSize(0));
  always_assert(getDimSize(2) == other.getDimSize(2));
  const int rows = getDimSize(0);
  const int inner = getDimSize(1);
  const int cols = other.getDimSize(1);
  const int matrices = getDimSize(2);
  // Output matrix m is matrix m of this times matrix m of other, so both need the same size in dim
  // 2.
  out.reshape({rows, cols, matrices}, true, true);
  for (int m = 0; m < matrices; ++m) {
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        double sum = 0;
        for (int k = 0; k < inner; ++k)
          sum += at(i, k, m) * other.at(k, j, m);
        out.at(i, j, m) = sum;
      }
    }
  }
}

void DoubleTensor::matrixMultiply(const DoubleTensor& other)
{
  // The product goes to a temporary, since getMatrixMultiply reshapes out while it still reads
  // both operands.
  DoubleTensor product;
  getMatrixMultiply(other, product);
  *this = std::move(product);
}

void DoubleTensor::matrixMultiplyLeft(const DoubleTensor& other)
{
  DoubleTensor product;
  // Computes other times this, the reverse of the operand order in matrixMultiply.
  other.getMatrixMultiply(*this, product);
  *this = std::move(product);
}

void DoubleTensor::batchNorm(int dim, const std::vector<double>& means,
                             const std::vector<double>& vars,
                             const std::vector<double>& scales,
                             const std::vector<double>& biases,
                             double epsilon)
{
  always_assert(order() > dim);
  requireExistingDim(dim);
  // Each index of dim has its own mean, variance, scale and bias.
  const int numFeatures = getDimSize(dim);
  always_assert(means.size() == numFeatures);
  always_assert(vars.size() == numFeatures);
  always_assert(scales.size() == numFeatures);
  always_assert(biases.size() == numFeatures);
  if (size() == 0)
    return;
  TensorIterator it(getShape(), true);
  double* data = tensor.rawData();
  do {
    const int k = it.getIndex(dim);
    double& x = data[it.getPos()];
    // Scale 2, mean 1, var 3, epsilon 1 and bias 0.5 turn x = 5 into 2*4/2 + 0.5 = 4.5.
    x = scales[k] * (x - means[k]) / std::sqrt(vars[k] + epsilon) + biases[k];
  } while (it.next());
}

// ---------------------------------------------------------------------------
// printing and comparison
// ---------------------------------------------------------------------------

void DoubleTensor::debugPrint(const std::string& title, Verbosity verbosity,
                              std::ostream& out) const
{
  if (!title.empty())
    out << title << ":" << std::endl;
  out << "Tensor" << PrintUtils::toString(getShape(), false, false)
      << std::endl;
  // Low verbosity prints only the title and the shape.
  if (verbosity == VERBOSITY_LOW)
    return;
  if (order() == 0) {
    out << "Scalar " << at(0) << std::endl;
    return;
  }
  // The format flags are saved before the precision changes and are restored after the values are
  // printed.
  std::ios_base::fmtflags flags = out.flags();
  out.precision(PrintUtils::usefulPrecision());
  out << tensor << std::endl;
  out.flags(flags);
}

std::ostream& operator<<(std::ostream& out, const DoubleTensor& t)
{
  t.debugPrint("", VERBOSITY_REGULAR, out);
  return out;
}

void DoubleTensor::printDoubleTable(std::ostream& out, bool showShape) const
{
  // Each row prints on its own line, with cells right-aligned to the configured table cell width
  // and separated by commas.
  if (order() != 2)
    throw std::invalid_argument("Expecting a 2 dimensional tensor as input");
  if (showShape)
    out << "Tensor" << PrintUtils::toString(getShape(), false, false)
        << std::endl;
  const int rows = getDimSize(0);
  const int cols = getDimSize(1);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      out << std::setw(getPrintOptions().tableCellWidth) << std::right;
      PrintUtils::printDouble(out, at(i, j));
      if (j < cols - 1)
        out << ", ";
    }
    out << std::endl;
  }
}

std::vector<int> DoubleTensor::getNonTrivialDims(const std::vector<int>& shape)
{
  std::vector<int> dims;
  // Dims of size 1 or less are dropped, so {1, 5, 1, 3} gives {1, 3}.
  for (size_t d = 0; d < shape.size(); ++d)
    if (shape[d] > 1)
      dims.push_back(static_cast<int>(d));
  return dims;
}

std::vector<int> DoubleTensor::getNonTrivialDims() const
{
  return getNonTrivialDims(getShape());
}

std::vector<int>
DoubleTensor::getDimsFor2dArrayPrint(const std::vector<int>& shape)
{
  const int n = static_cast<int>(shape.size());
  // Orders 1 and 2 print as they are. Higher orders print as a table only when at most two dims
  // are larger than 1, and more such dims return an empty list.
  if (n == 0)
    throw std::invalid_argument(
        "internal error: can't compute 2d array dims for empty shape");
  if (n == 1)
    return {0};
  if (n == 2)
    return {0, 1};
  std::vector<int> nt = getNonTrivialDims(shape);
  if (nt.size() == 2)
    return nt;
  if (nt.size() > 2)
    return {};
  // A single non-trivial dim is paired with the last dim, or with the one before it when it is the
  // last: {4, 1, 1} gives {0, 2} and {1, 1, 6} gives {1, 2}. With none, the last two dims are
  // used.
  if (nt.empty() || nt[0] == n - 1)
    return {n - 2, n - 1};
  return {nt[0], n - 1};
}

void DoubleTensor::nicePrint(std::ostream& out, bool showShape) const
{
  if (order() == 2) {
    printDoubleTable(out, showShape);
    return;
  }
  std::vector<int> dims = getDimsFor2dArrayPrint(getShape());
  // A vector without elements has no table form: a row of no cells cannot
  // be stored.
  if (dims.empty() || size() == 0) {
    debugPrint("", VERBOSITY_REGULAR, out);
    return;
  }
  // Every dim outside the chosen pair has size 1, so reshaping the copy to the pair's sizes keeps
  // every element; an order-1 tensor becomes a single row.
  DoubleTensor table(*this);
  if (dims.size() == 1)
    table.reshape({1, size()}, false, true);
  else
    table.reshape({getDimSize(dims[0]), getDimSize(dims[1])}, false, true);
  table.printDoubleTable(out, showShape);
}

double DoubleTensor::assertEquals(const DoubleTensor& other,
                                  const std::string& title, double eps,
                                  bool relative) const
{
  // Each element is checked before its squared difference is added. A negative eps turns the check
  // off, and then only the mean squared difference is returned.
  assertSameShape(other, title, -1);
  const double* a = tensor.rawData();
  const double* b = other.tensor.rawData();
  double sum = 0;
  for (int n = 0; n < size(); ++n) {
    const double d = a[n] - b[n];
    if (eps >= 0) {
      const double diff = std::abs(d);
      // A NaN difference fails the check; relative mode compares the two values with
      // MathUtils::isEqual instead of the absolute difference.
      bool failed = std::isnan(diff);
      if (!failed)
        failed = relative ? !MathUtils::isEqual(a[n], b[n], eps) : diff > eps;
      if (failed) {
        // The first failing index is reported on std::cout with 8 significant digits, the stream's
        // flags are restored, and then the method throws.
        std::ios_base::fmtflags flags = std::cout.flags();
        std::cout.precision(8);
        std::cout << "Error in checking diff:" << std::endl;
        std::cout << title << ", at index " << n << ", this value: " << a[n]
                  << ", other value: " << b[n] << ", diff: " << diff
                  << ", epsilon: " << eps << std::endl;
        std::cout.flags(flags);
        throw std::runtime_error("Assert Equals Failed");
      }
    }
    sum += d * d;
  }
  // Two empty tensors are equal; their mean over no elements would be NaN.
  return size() == 0 ? 0 : sum / size();
}

double DoubleTensor::testMse(const DoubleTensor& other,
                             const std::string& title, double maxMse) const
{
  assertSameShape(other, "", -1);
  const double* a = tensor.rawData();
  const double* b = other.tensor.rawData();
  double sum = 0;
  for (int n = 0; n < size(); ++n)
    sum += (a[n] - b[n]) * (a[n] - b[n]);
  // The mean of squared differences is 0 for empty tensors. A negative maxMse disables the limit,
  // and a non-empty title also prints the result.
  const double mse = size() == 0 ? 0 : sum / size();
  if (!title.empty())
    std::cout << title << " MSE: " << mse << std::endl;
  if (maxMse >= 0 && mse > maxMse)
    throw std::runtime_error(title + " MSE too large: " + sixDecimals(mse) +
                             ", max-allowed: " + sixDecimals(maxMse));
  return mse;
}

void DoubleTensor::calculateError(const DoubleTensor& other, double& mse,
                                  double& maxAbs, int& maxAbsIndex,
                                  double& maxRel, int& maxRelIndex) const
{
  mse = 0;
  // maxAbs and maxRel start at -1, so the first element with a comparable difference sets both
  // indexes.
  maxAbs = -1;
  maxRel = -1;
  const double* a = tensor.rawData();
  const double* b = other.tensor.rawData();
  for (int n = 0; n < size(); ++n) {
    // An element that is not finite here but finite in other sets both maxima to the largest
    // double at that index and returns before mse is divided.
    if (!std::isfinite(a[n]) && std::isfinite(b[n])) {
      maxAbs = maxRel = std::numeric_limits<double>::max();
      maxAbsIndex = maxRelIndex = n;
      return;
    }
    const double d = a[n] - b[n];
    mse += d * d;
    if (std::abs(d) > maxAbs) {
      maxAbs = std::abs(d);
      maxAbsIndex = n;
    }
    const double r = MathUtils::getRelativeError(a[n], b[n]);
    if (r > maxRel) {
      maxRel = r;
      maxRelIndex = n;
    }
  }
  mse = mse / size();
}

} // namespace vantelis
