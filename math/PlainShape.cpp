/*
 * Keeps the sizes of a plain tensor plus an optional batch dimension, and keeps every size
 * positive except that the batch dimension may hold -1. Mutators check before they change
 * anything: the constructor and load run validate, setShape and setBatchDim build a checked
 * temporary and copy from it only if that did not throw, and setDimSize checks the one size. The
 * image accessors map height, width and channels to dimension numbers from the order and the
 * channelsLast flag, and throw for orders that lack that axis. save, load and the load hooks move
 * the sizes and the batch dimension together.
 */
#include "math/PlainShape.h"

// The assertion texts below are the ones callers and tests look for, so the
// index comparison keeps its written form.
#pragma GCC diagnostic ignored "-Wsign-compare"

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace vantelis {

PlainShape::PlainShape() = default;

PlainShape::PlainShape(const std::vector<int>& shape,
                       std::optional<int> batchDim)
    : shape(shape), batchDim(batchDim)
{
  validate();
}

PlainShape::~PlainShape() = default;

int PlainShape::getNumElements() const
{
  // A -1 batch size is skipped rather than multiplied: [-1, 3, 4] gives 12, and an empty shape
  // gives 1.
  int count = 1;
  for (int s : shape)
    if (s != -1)
      count *= s;
  return count;
}

std::vector<int> PlainShape::getShapeWithBatchSize(int batchSize) const
{
  always_assert(batchDim.has_value());
  // Only an undetermined batch size may be replaced; a fixed one trips the assertion.
  always_assert(shape.at(*batchDim) == -1);
  std::vector<int> sizes = shape;
  sizes[*batchDim] = batchSize;
  return sizes;
}

std::vector<int> PlainShape::getShapeWithNonDegenerateBatchSize() const
{
  // The order check is needed because validate refuses only a negative batch dimension, so one
  // past the last size can exist; then, or when the batch size is already fixed, the shape comes
  // back as is. Example: [-1, 3] with batch dim 0 gives [2, 3].
  if (batchDim.has_value() && *batchDim < getOrder() &&
      shape[*batchDim] == -1)
    return getShapeWithBatchSize(2);
  return shape;
}

bool PlainShape::isBatchDim(int dim) const
{
  return batchDim.has_value() && *batchDim == dim;
}

void PlainShape::setShape(const std::vector<int>& newShape)
{
  // Constructing the temporary runs validate against the current batch dimension, so a bad shape
  // throws and this object keeps its old sizes.
  PlainShape checked(newShape, batchDim);
  shape = checked.shape;
}

void PlainShape::setBatchDim(std::optional<int> newBatchDim)
{
  PlainShape checked(shape, newBatchDim);
  batchDim = checked.batchDim;
}

void PlainShape::validateNewDimSize(int dim, int size) const
{
  // Zero fails like any other non-positive size; -1 passes only at the batch dimension.
  if (size > 0 || (size == -1 && isBatchDim(dim)))
    return;
  throw std::runtime_error(
      "Plain tensor metadata : dimension sizes must be positive, except the "
      "batch dimension which may have a size of -1. Current values: " +
      toString(VERBOSITY_REGULAR));
}

void PlainShape::setDimSize(int dim, int size)
{
  validateNewDimSize(dim, size);
  shape.at(dim) = size;
}

int PlainShape::getHeightDim(bool channelsLast) const
{
  const int order = getOrder();
  // Height is dimension 1 for orders 2 and 3 and for channels-last order 4; channels-first order 4
  // moves it to 2.
  if (order >= 2 && order <= 4)
    return (order == 4 && !channelsLast) ? 2 : 1;
  throw std::runtime_error("No height dimension in plain tensor metadata " +
                           toString(VERBOSITY_REGULAR));
}

int PlainShape::getWidthDim(bool channelsLast) const
{
  const int order = getOrder();
  // Order 2 has no width; order 3 and channels-last order 4 use 2, channels-first order 4 uses 3.
  if (order == 3 || order == 4)
    return (order == 4 && !channelsLast) ? 3 : 2;
  throw std::runtime_error("No width dimension in plain tensor metadata " +
                           toString(VERBOSITY_REGULAR));
}

int PlainShape::getChannelsDim(bool channelsLast) const
{
  // Channels exist only at order 4: last dimension when channelsLast, else dimension 1.
  if (getOrder() == 4)
    return channelsLast ? 3 : 1;
  throw std::runtime_error("No channels dimension in plain tensor metadata " +
                           toString(VERBOSITY_REGULAR));
}

int PlainShape::getHeight(bool channelsLast) const
{
  return getDimSize(getHeightDim(channelsLast));
}

int PlainShape::getWidth(bool channelsLast) const
{
  return getDimSize(getWidthDim(channelsLast));
}

int PlainShape::getNumChannels(bool channelsLast) const
{
  return getDimSize(getChannelsDim(channelsLast));
}

void PlainShape::setHeight(int size, bool channelsLast)
{
  setDimSize(getHeightDim(channelsLast), size);
}

void PlainShape::setWidth(int size, bool channelsLast)
{
  setDimSize(getWidthDim(channelsLast), size);
}

void PlainShape::setNumChannels(int size, bool channelsLast)
{
  setDimSize(getChannelsDim(channelsLast), size);
}

void PlainShape::validate() const
{
  // A batch dimension beyond the last size is not refused here; only a negative one is.
  if (batchDim.has_value() && *batchDim < 0)
    throw std::runtime_error(
        "Plain tensor metadata: The specified batch dimension (" +
        std::to_string(*batchDim) + ") is negative");
  // Each size goes through the same per-dimension rule that setDimSize uses.
  for (int i = 0; i < getOrder(); ++i)
    validateNewDimSize(i, shape[i]);
}

PlainShape PlainShape::copyWithNewDimSizes(const std::vector<int>& sizes) const
{
  // A -1 may appear only at the batch dimension; the constructor below then checks the remaining
  // sizes.
  for (size_t i = 0; i < sizes.size(); ++i)
    if (sizes[i] == -1)
      always_assert(batchDim.has_value() && (*batchDim == i));
  return PlainShape(sizes, batchDim);
}

void PlainShape::padToDimNum(int n)
{
  // n equal to the order changes nothing; [2, 3] padded to 4 becomes [2, 3, 1, 1].
  if (n < getOrder())
    throw std::invalid_argument(
        "Can not pad to a number of dimensions smaller than the current "
        "order. The required number of dimensions is " +
        std::to_string(n) + ", while the current order is " +
        std::to_string(getOrder()));
  shape.resize(n, 1);
}

bool PlainShape::operator==(const PlainShape& other) const
{
  // Two shapes with the same sizes but different batch dimensions are unequal.
  return shape == other.shape && batchDim == other.batchDim;
}

bool PlainShape::operator!=(const PlainShape& other) const
{
  return !(*this == other);
}

std::streamoff PlainShape::save(std::ostream& stream) const
{
  std::streamoff start = stream.tellp();
  BinIoUtils::writeDimIntVector(stream, shape);
  BinIoUtils::writeOptionalDimInt(stream, batchDim);
  return stream.tellp() - start;
}

std::streamoff PlainShape::load(std::istream& stream)
{
  std::streamoff start = stream.tellg();
  // Reading into locals keeps the members untouched if the stream ends early.
  std::vector<int> loadedShape;
  std::optional<int> loadedBatchDim;
  BinIoUtils::readOrReport(
      "Cannot load a PlainShape: the stream ends inside it", [&] {
        loadedShape = BinIoUtils::readDimIntVector(stream, 100000);
        loadedBatchDim = BinIoUtils::readOptionalDimInt(stream);
      });
  // Constructing from what was read runs validate, so an invalid shape throws before any member
  // changes.
  PlainShape checked(loadedShape, loadedBatchDim);
  shape = std::move(checked.shape);
  batchDim = checked.batchDim;
  return stream.tellg() - start;
}

void PlainShape::debugPrint(const std::string& title, Verbosity verbosity,
                            std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  // The title line and its newline are written only when a title is given.
  if (!title.empty()) {
    PrintUtils::printTitle(out, "PlainShape", title);
    out << std::endl;
  }
  out << "[";
  for (int i = 0; i < getOrder(); ++i) {
    if (i > 0)
      out << ", ";
    out << shape[i];
    if (isBatchDim(i))
      out << " (batch)";
  }
  out << "]";
  // With no sizes the loop marks no dimension, so a batch dimension on an empty shape is printed
  // on its own.
  if (batchDim.has_value() && shape.empty())
    out << " batchDim=" << *batchDim;
}

std::unique_ptr<SaveableBasic> PlainShape::newForLoad() const
{
  return std::make_unique<PlainShape>();
}

void PlainShape::takeOverLoaded(SaveableBasic& loaded)
{
  // A dynamic_cast on a reference throws std::bad_cast when loaded is not a PlainShape; the swaps
  // leave this object's old values in loaded.
  PlainShape& other = dynamic_cast<PlainShape&>(loaded);
  shape.swap(other.shape);
  batchDim.swap(other.batchDim);
}

} // namespace vantelis
