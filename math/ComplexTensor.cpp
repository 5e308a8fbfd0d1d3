#include "math/ComplexTensor.h"

// The assertion texts below are the ones callers and tests look for, so the
// int/size_t comparisons keep their written form.
#pragma GCC diagnostic ignored "-Wsign-compare"

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/PrintUtils.h"
#include "math/DoubleTensor.h"
#include "math/TensorIterator.h"
#include "math/TensorUtils.h"

#include <algorithm>
#include <stdexcept>

namespace vantelis {

namespace {

void requireChunk(int chunk)
{
  if (chunk < 1)
    throw std::invalid_argument("Complex packing chunk must be at least 1, "
                                "got " +
                                std::to_string(chunk));
}

} // namespace

ComplexTensor::ComplexTensor() : tensor(std::vector<int>{0}) {}

ComplexTensor::ComplexTensor(const std::vector<int>& shape) : tensor(shape) {}

ComplexTensor::ComplexTensor(std::initializer_list<int> shape)
    : tensor(std::vector<int>(shape))
{
}

void ComplexTensor::init(const std::vector<std::complex<double>>& vals,
                         bool firstOrder)
{
  always_assert(size() == vals.size());
  if (firstOrder) {
    std::copy(vals.begin(), vals.end(), tensor.rawData());
    return;
  }
  if (vals.empty())
    return;
  std::vector<int> shape = getShape();
  TensorIterator last(shape, false);
  TensorIterator first(shape, true);
  last.setTarget(first);
  std::complex<double>* data = tensor.rawData();
  do {
    data[first.getPos()] = vals[last.getPos()];
  } while (last.next());
}

void ComplexTensor::init(const std::vector<int>& shape,
                         const std::vector<std::complex<double>>& vals,
                         bool firstOrder)
{
  reshape(shape, true, true);
  init(vals, firstOrder);
}

std::vector<std::complex<double>>
ComplexTensor::getFlattened(bool firstOrder) const
{
  const std::complex<double>* data = tensor.rawData();
  if (firstOrder)
    return std::vector<std::complex<double>>(data, data + size());
  std::vector<std::complex<double>> result(size());
  if (size() == 0)
    return result;
  std::vector<int> shape = getShape();
  TensorIterator first(shape, true);
  TensorIterator last(shape, false);
  first.setTarget(last);
  do {
    result[last.getPos()] = data[first.getPos()];
  } while (first.next());
  return result;
}

void ComplexTensor::reshape(const std::vector<int>& shape,
                            bool allowSizeChange, bool firstOrder)
{
  if (firstOrder)
    tensor.reshape(shape, allowSizeChange);
  else
    reshapeLastOrder(shape, allowSizeChange);
}

void ComplexTensor::reshape(std::initializer_list<int> shape,
                            bool allowSizeChange, bool firstOrder)
{
  reshape(std::vector<int>(shape), allowSizeChange, firstOrder);
}

void ComplexTensor::reshapeLastOrder(const std::vector<int>& shape,
                                     bool allowSizeChange)
{
  std::vector<std::complex<double>> vals = getFlattened(false);
  reshape(shape, allowSizeChange, true);
  init(vals, false);
}

ComplexTensor ComplexTensor::createPacked(const DoubleTensor& t, int dim,
                                          int chunk)
{
  requireChunk(chunk);
  const std::vector<int> srcShape = t.getShape();
  const int n = srcShape.at(dim);
  const int c = chunk;
  const int rest = n % (2 * c);
  std::vector<int> shape = srcShape;
  shape[dim] = (n - rest) / 2 + std::min(c, rest);
  ComplexTensor result(shape);
  if (result.size() == 0)
    return result;

  TensorIterator resIt(shape, true);
  TensorIterator srcIt(srcShape, true);
  resIt.setTarget(srcIt);
  std::complex<double>* dst = result.tensor.rawData();
  const double* src = t.getTensor().rawData();
  do {
    const int k = resIt.getIndex(dim);
    const int s = 2 * c * (k / c) + k % c;
    srcIt.set(dim, s);
    const double re = src[srcIt.getPos()];
    double im = 0;
    if (s + c < n) {
      srcIt.set(dim, s + c);
      im = src[srcIt.getPos()];
    }
    srcIt.set(dim, k);
    dst[resIt.getPos()] = std::complex<double>(re, im);
  } while (resIt.next());
  return result;
}

DoubleTensor ComplexTensor::unpack(int packedDim, int chunk,
                                   int originalSize) const
{
  requireChunk(chunk);
  const int c = chunk;
  const std::vector<int> shape = getShape();
  std::vector<int> newShape = shape;
  newShape.at(packedDim) = originalSize;
  DoubleTensor res(newShape);
  if (size() == 0)
    return res;

  TensorIterator srcIt(shape, true);
  TensorIterator dstIt(newShape, true);
  srcIt.setTarget(dstIt);
  const std::complex<double>* src = tensor.rawData();
  double* dst = res.getTensor().rawData();
  do {
    const int k = srcIt.getIndex(packedDim);
    const int dstLogicalInd = 2 * c * (k / c) + k % c;
    always_assert(dstLogicalInd < newShape.at(packedDim));
    const std::complex<double> value = src[srcIt.getPos()];
    dstIt.set(packedDim, dstLogicalInd);
    always_assert(dstIt.getPos() < res.size());
    dst[dstIt.getPos()] = value.real();
    if (dstLogicalInd + c < originalSize) {
      dstIt.set(packedDim, dstLogicalInd + c);
      always_assert(dstIt.getPos() < res.size());
      dst[dstIt.getPos()] = value.imag();
    }
    dstIt.set(packedDim, k);
  } while (srcIt.next());
  return res;
}

std::int64_t ComplexTensor::save(std::ostream& out) const
{
  std::streamoff start = out.tellp();
  BinIoUtils::writeDimIntVector(out, getShape());
  const std::complex<double>* data = tensor.rawData();
  for (int i = 0; i < size(); ++i)
    BinIoUtils::writeComplex(out, data[i]);
  return out.tellp() - start;
}

std::int64_t ComplexTensor::load(std::istream& in)
{
  std::streamoff start = in.tellg();
  std::vector<int> shape = BinIoUtils::readDimIntVector(in, 100000);
  if (!in)
    throw std::runtime_error(
        "Cannot load a ComplexTensor: the stream ends inside its shape");
  const int count = TensorUtils::savedElementCount(shape, "ComplexTensor");
  // The values are collected as they arrive, so a corrupt count cannot make
  // us allocate more than the stream really holds.
  std::vector<std::complex<double>> values;
  values.reserve(std::min(count, 1 << 16));
  for (int i = 0; i < count; ++i) {
    std::complex<double> v = BinIoUtils::readComplex(in);
    if (!in)
      throw std::runtime_error(
          "Cannot load a ComplexTensor: the stream holds " +
          std::to_string(i) + " of the " + std::to_string(count) +
          " elements of shape " + TensorUtils::shapeToString(shape, -2));
    values.push_back(v);
  }
  TensorImpl<std::complex<double>> loaded(shape);
  std::copy(values.begin(), values.end(), loaded.rawData());
  tensor = std::move(loaded);
  return in.tellg() - start;
}

void ComplexTensor::debugPrint(const std::string& title, int verbosity,
                               std::ostream& out) const
{
  if (!title.empty())
    out << title << ":" << std::endl;
  out << "Tensor" << PrintUtils::toString(getShape(), false, false)
      << std::endl;
  if (verbosity == 0 || order() == 0)
    return;
  std::ios_base::fmtflags flags = out.flags();
  out.precision(getPrintOptions().precision);
  out << tensor << std::endl;
  out.flags(flags);
}

std::ostream& operator<<(std::ostream& out, const ComplexTensor& t)
{
  t.debugPrint("", 1, out);
  return out;
}

} // namespace vantelis
