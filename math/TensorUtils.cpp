/*
 * Shape helpers: conversion to uBLAS extents, printing and comparing shapes, and element counts
 * that refuse bad shapes before a caller allocates. Both counters accumulate in long long and
 * compare against the int maximum after each factor, so a product too large for an int is refused
 * instead of wrapping. Refusals differ by use: getExtents and checkedElementCount throw
 * std::length_error, while assertShapeEquals and savedElementCount throw std::runtime_error.
 */
#include "math/TensorUtils.h"

#include "hebase/utils/DecimalText.h"

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelis {

boost::numeric::ublas::basic_extents<unsigned long>
TensorUtils::getExtents(const std::vector<int>& shape)
{
  // The extents type would refuse these too, in words about its own
  // internals; a user needs to hear which size is wrong.
  for (size_t d = 0; d < shape.size(); ++d)
    if (shape[d] <= 0) {
      const std::string text =
          shapeToString(shape, std::numeric_limits<int>::min());
      throw std::length_error(
          "A tensor of shape " + text + " cannot be made: a tensor of two or "
          "more dimensions needs every size to be at least 1, but dimension " +
          std::to_string(d) + " has size " + std::to_string(shape[d]) +
          " (only a tensor of one dimension may be empty)");
    }
  // Every size is positive at this point, so widening through long to unsigned long keeps each
  // value.
  std::vector<unsigned long> wide;
  wide.reserve(shape.size());
  for (int s : shape)
    wide.push_back(static_cast<unsigned long>(static_cast<long>(s)));
  return boost::numeric::ublas::basic_extents<unsigned long>(std::move(wide));
}

boost::numeric::ublas::basic_extents<unsigned long>
TensorUtils::toExtents(const std::vector<int>& shape)
{
  return getExtents(shape);
}

// Entries are joined by commas with no spaces, and an empty shape gives "[]".
std::string TensorUtils::shapeToString(const std::vector<int>& shape,
                                       int anyValue)
{
  TextStream out;
  out << "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0)
      out << ",";
    if (shape[i] == anyValue)
      out << "any";
    else
      out << shape[i];
  }
  out << "]";
  return out.str();
}

void TensorUtils::assertShapeEquals(const std::vector<int>& expected,
                                    const std::vector<int>& actual,
                                    int anyValue)
{
  // Lengths are compared first, so actual is never read past its end; the loop stops at the first
  // entry that differs.
  bool same = expected.size() == actual.size();
  for (size_t i = 0; same && i < expected.size(); ++i)
    if (expected[i] != anyValue && expected[i] != actual[i])
      same = false;
  if (!same)
    throw std::runtime_error("Expecting shape " +
                             shapeToString(expected, anyValue) +
                             " but found " + shapeToString(actual, -1));
}

// A zero size yields 0 and is accepted, and an empty shape yields 1. For example, {1000,1000,3000}
// reaches 3e9 at the third factor and throws.
int TensorUtils::checkedElementCount(const std::vector<int>& shape)
{
  long long count = 1;
  for (int s : shape) {
    if (s < 0)
      throw std::length_error("Negative dimension size in tensor shape " +
                              shapeToString(shape, -1));
    count *= s;
    if (count > std::numeric_limits<int>::max())
      throw std::length_error("Too many elements in tensor shape " +
                              shapeToString(shape, -1));
  }
  return static_cast<int>(count);
}

// Unlike checkedElementCount, this refuses a zero size in a shape of two or more dims, and every
// message starts with the name of the class being loaded.
int TensorUtils::savedElementCount(const std::vector<int>& shape,
                                   const std::string& className)
{
  const std::string prefix = "Cannot load a " + className + ": ";
  long long count = 1;
  for (int s : shape) {
    if (s < 0)
      throw std::runtime_error(prefix + "negative dimension size in shape " +
                               shapeToString(shape, -2));
    if (s == 0 && shape.size() >= 2)
      throw std::runtime_error(prefix + "zero dimension size in shape " +
                               shapeToString(shape, -2));
    // The check runs after each factor, so the running count never grows past one int times the
    // int maximum.
    count *= s;
    if (count > std::numeric_limits<int>::max())
      throw std::runtime_error(prefix + "too many elements in shape " +
                               shapeToString(shape, -2));
  }
  return static_cast<int>(count);
}

} // namespace vantelis
