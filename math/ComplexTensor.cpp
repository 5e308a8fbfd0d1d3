/*
 * Holds a tensor of complex doubles and converts a DoubleTensor to and from it by packing along
 * one dim. Along that dim the source is read in blocks of 2·chunk, where the first chunk elements
 * become real parts and the next chunk become imaginary parts. createPacked and unpack use the
 * same index mapping in opposite directions, and unpack needs the original size because the packed
 * size does not determine it. Reshaping in last order goes through flattening and refilling, while
 * storage, loading and printing are delegated to the shared utilities.
 */
#include "math/ComplexTensor.h"

// The assertion texts below are the ones callers and tests look for, so the
// int/size_t comparisons keep their written form.
#pragma GCC diagnostic ignored "-Wsign-compare"

#include "hebase/utils/Assert.h"
#include "hebase/utils/PrintOptions.h"
#include "hebase/utils/PrintUtils.h"
#include "math/DoubleTensor.h"
#include "math/TensorIterator.h"
#include "math/impl/TensorStoreUtils.h"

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

// The default tensor has shape {0}, so it holds no elements.
ComplexTensor::ComplexTensor() : tensor(std::vector<int>{0}) {}

ComplexTensor::ComplexTensor(const std::vector<int>& shape) : tensor(shape) {}

ComplexTensor::ComplexTensor(std::initializer_list<int> shape)
    : tensor(std::vector<int>(shape))
{
}

void ComplexTensor::init(const std::vector<std::complex<double>>& vals,
                         bool firstOrder)
{
  // The number of values must equal size(). firstOrder selects the order in which they fill the
  // tensor.
  always_assert(size() == vals.size());
  TensorStoreUtils::assign(tensor, vals, firstOrder);
}

void ComplexTensor::init(const std::vector<int>& shape,
                         const std::vector<std::complex<double>>& vals,
                         bool firstOrder)
{
  // The size is allowed to change, and storage is laid out in first order before vals fill it in
  // the requested order.
  reshape(shape, true, true);
  init(vals, firstOrder);
}

std::vector<std::complex<double>>
ComplexTensor::getFlattened(bool firstOrder) const
{
  return TensorStoreUtils::flatten(tensor, firstOrder);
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
  // The elements are read out in last order, the storage is reshaped, and they are written back in
  // last order. This keeps their last-order sequence.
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
  // For example, n = 10 and c = 2 give rest = 2 and a size of 4 + 2 = 6, where packed positions 4
  // and 5 take elements 8 and 9 with zero imaginary parts. For n = 5 and c = 1 the size is 3.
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
    // For example, with c = 2, k = 3 maps to s = 5, and the imaginary part comes from element 7
    // when that element exists.
    const int s = 2 * c * (k / c) + k % c;
    srcIt.set(dim, s);
    const double re = src[srcIt.getPos()];
    double im = 0;
    if (s + c < n) {
      srcIt.set(dim, s + c);
      im = src[srcIt.getPos()];
    }
    // srcIt is set back to k along dim, so that index again matches resIt's before the next step.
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
    // This is the same mapping as createPacked. An imaginary part is written only when its
    // position falls below originalSize, so padding zeros are dropped.
    const int dstLogicalInd = 2 * c * (k / c) + k % c;
    // The assertion fails when originalSize is too small for a packed position.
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
  return TensorStoreUtils::save(out, tensor);
}

std::int64_t ComplexTensor::load(std::istream& in)
{
  // The type name passed here goes to the shared loader, and the returned count comes from
  // TensorStoreUtils.
  return TensorStoreUtils::load(in, tensor, "ComplexTensor");
}

void ComplexTensor::debugPrint(const std::string& title, int verbosity,
                               std::ostream& out) const
{
  if (!title.empty())
    out << title << ":" << std::endl;
  out << "Tensor" << PrintUtils::toString(getShape(), false, false)
      << std::endl;
  // Verbosity 0, or an order-0 tensor, prints only the shape.
  if (verbosity == 0 || order() == 0)
    return;
  // The stream's format flags are saved and set back after the values are printed with the useful
  // precision.
  std::ios_base::fmtflags flags = out.flags();
  out.precision(PrintUtils::usefulPrecision());
  out << tensor << std::endl;
  out.flags(flags);
}

std::ostream& operator<<(std::ostream& out, const ComplexTensor& t)
{
  // The stream operator prints at verbosity 1 with no title.
  t.debugPrint("", 1, out);
  return out;
}

} // namespace vantelis
