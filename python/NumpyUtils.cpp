/*
 * Copies values between numpy arrays and library containers in both directions: flat vectors of
 * int, double and complex values, and DoubleTensor with its shape. The array types are
 * C-contiguous, so each copy walks the data pointer straight through in row-major order. The two
 * private templates do the vector copies. The tensor functions also translate the shape between
 * int extents and ssize_t extents.
 */
#include "python/NumpyUtils.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "math/DoubleTensor.h"

namespace vantelis {

namespace {

template <class T, class Array>
std::vector<T> toVector(const Array& array)
{
  // size() is the product of the extents: 1 for no dimensions, 0 when one
  // extent is 0. Built from the range in one copy, without zeroing first.
  return std::vector<T>(array.data(), array.data() + array.size());
}

template <class Array, class T>
Array toArray(const std::vector<T>& values)
{
  // The array is sized before it is filled, so that mutable_data has room for every value; an
  // empty vector gives a zero-length array.
  Array array(static_cast<pybind11::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

} // namespace

std::vector<int> numpyToIntVector(const IntArray& array)
{
  return toVector<int>(array);
}

std::vector<double> numpyToDoubleVector(const DoubleArray& array)
{
  return toVector<double>(array);
}

std::vector<std::complex<double>> numpyToComplexVector(const ComplexArray& array)
{
  return toVector<std::complex<double>>(array);
}

IntArray intVectorToNumpy(const std::vector<int>& values)
{
  return toArray<IntArray>(values);
}

DoubleArray doubleVectorToNumpy(const std::vector<double>& values)
{
  return toArray<DoubleArray>(values);
}

ComplexArray complexVectorToNumpy(const std::vector<std::complex<double>>& values)
{
  return toArray<ComplexArray>(values);
}

DoubleTensor numpyToDoubleTensor(const DoubleArray& array)
{
  std::vector<int> shape;
  // A shape of (2, 3) gives {2, 3}, and a zero-dimensional array gives an empty shape.
  for (pybind11::ssize_t d = 0; d < array.ndim(); ++d) {
    const pybind11::ssize_t extent = array.shape(d);
    // Narrowing a larger extent would make a tensor of another shape.
    if (extent > std::numeric_limits<int>::max())
      throw std::invalid_argument("Array extent " + std::to_string(extent) + " of dimension " +
                                  std::to_string(d) + " is larger than " +
                                  std::to_string(std::numeric_limits<int>::max()));
    shape.push_back(static_cast<int>(extent));
  }
  DoubleTensor tensor(shape);
  // The values go in the row-major order that the C-contiguous array's data already holds.
  tensor.init(toVector<double>(array), false);
  return tensor;
}

DoubleArray doubleTensorToNumpy(const DoubleTensor& tensor)
{
  // Each int extent widens to ssize_t without loss, so no range check is needed here.
  std::vector<pybind11::ssize_t> shape;
  for (int extent : tensor.getShape())
    shape.push_back(extent);
  const std::vector<double> values = tensor.getFlattened(false);
  // The new array is C-contiguous, so copying the flattened values into it one after another fills
  // it in row-major order.
  DoubleArray array(shape);
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

} // namespace vantelis
