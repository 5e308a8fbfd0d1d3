#include "python/NumpyUtils.h"

#include <algorithm>

namespace vantelis {

namespace {

template <class T, class Array>
std::vector<T> toVector(const Array& array)
{
  // size() is the product of the extents: 1 for no dimensions, 0 when one
  // extent is 0.
  std::vector<T> values(static_cast<size_t>(array.size()));
  std::copy_n(array.data(), values.size(), values.begin());
  return values;
}

template <class Array, class T>
Array toArray(const std::vector<T>& values)
{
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

} // namespace vantelis
