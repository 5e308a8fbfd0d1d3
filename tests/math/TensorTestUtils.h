#ifndef VANTELIS_TESTS_MATH_TENSORTESTUTILS_H
#define VANTELIS_TESTS_MATH_TENSORTESTUTILS_H

// Reference helpers written independently of the library's iterators: plain
// odometer loops and explicit index arithmetic, numpy's conventions.

#include "math/DoubleTensor.h"
#include "tests/TestUtils.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tensortest {

/// Calls f for every multi-index of shape, last dimension fastest.
inline void forEachIndex(const std::vector<int>& shape,
                         const std::function<void(const std::vector<int>&)>& f)
{
  for (int s : shape)
    if (s == 0)
      return;
  std::vector<int> idx(shape.size(), 0);
  while (true) {
    f(idx);
    int d = static_cast<int>(shape.size()) - 1;
    while (d >= 0 && ++idx[d] == shape[d]) {
      idx[d] = 0;
      --d;
    }
    if (d < 0)
      return;
  }
}

inline int rowMajorIndex(const std::vector<int>& idx,
                         const std::vector<int>& shape)
{
  int flat = 0;
  for (size_t d = 0; d < shape.size(); ++d)
    flat = flat * shape[d] + idx[d];
  return flat;
}

inline int colMajorIndex(const std::vector<int>& idx,
                         const std::vector<int>& shape)
{
  int flat = 0;
  for (size_t d = shape.size(); d-- > 0;)
    flat = flat * shape[d] + idx[d];
  return flat;
}

inline int product(const std::vector<int>& shape)
{
  int p = 1;
  for (int s : shape)
    p *= s;
  return p;
}

/// Element at a multi-index, read through the flat storage index.
inline double valueAt(const vantelis::DoubleTensor& t,
                      const std::vector<int>& idx)
{
  return t.at(colMajorIndex(idx, t.getShape()));
}

/// A tensor whose element at idx is f(row-major index of idx), like
/// numpy's f(np.arange(n)).reshape(shape).
inline vantelis::DoubleTensor
makeTensor(const std::vector<int>& shape,
           const std::function<double(int)>& f = [](int i) { return i; })
{
  std::vector<double> vals(product(shape));
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i] = f(static_cast<int>(i));
  vantelis::DoubleTensor t(shape);
  t.init(vals, false);
  return t;
}

/// Deterministic, irregular values.
inline double wobble(int i) { return ((i * 37) % 23) * 0.25 - 2.5; }

using vantelis::testutil::failsAssertion;
using vantelis::testutil::messageOf;

} // namespace tensortest

#endif
