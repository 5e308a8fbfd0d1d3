#ifndef VANTELIS_TESTS_MATH_TTSHAPETESTUTILS_H
#define VANTELIS_TESTS_MATH_TTSHAPETESTUTILS_H

#include "math/DoubleTensor.h"
#include "math/TTShape.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantelis {
namespace tttest {

/// A shape of the given tile sizes holding a tensor of the given sizes.
inline TTShape shapeOf(std::initializer_list<int> tiles,
                       std::initializer_list<int> sizes)
{
  TTShape s(tiles);
  s.setOriginalSizes(sizes, false);
  return s;
}

/// A one-dimensional tensor of the given values.
inline DoubleTensor vec(const std::vector<double>& v)
{
  DoubleTensor t({static_cast<int>(v.size())});
  t.init(v, true);
  return t;
}

/// The elements of t, last index fastest.
inline std::vector<double> rowMajor(const DoubleTensor& t)
{
  return t.getFlattened(false);
}

/// Runs f, which must throw E; returns the message. Anything written to the
/// standard error stream meanwhile goes to *stderrText when given.
template <typename E>
std::string thrownMessage(const std::function<void()>& f,
                          std::string* stderrText = nullptr)
{
  ::testing::internal::CaptureStderr();
  std::string message = "<nothing thrown>";
  try {
    f();
  } catch (const E& e) {
    message = e.what();
  } catch (const std::exception& e) {
    message = std::string("<other exception> ") + e.what();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (stderrText != nullptr)
    *stderrText = err;
  return message;
}

/// The text form of a printable object at the regular verbosity.
template <typename P>
std::string text(const P& p)
{
  std::ostringstream out;
  out << p;
  return out.str();
}

/// Where a slot of a tile lands, worked out from the layout rules directly
/// (no library iterator): per dimension, the index of the element along it.
struct SlotReference
{
  bool used = true;
  std::vector<int> index;
};

/// Basic tiling puts logical index e*T + i in slot i of tile e; interleaved
/// tiling puts e + i*E there. Dimensions 0 and 1 of a diagonalized shape
/// hold diagonal h = e0 mod T1 of row block e0 div T1, pre-rotated by its
/// giant part. A complex-packed dimension is indexed in packed slots.
inline SlotReference referenceSlot(const vantelis::TTShape& shape, int tile,
                                   int slot)
{
  const int n = shape.getNumDims();
  std::vector<int> ext(n), in(n);
  int rest = tile;
  for (int d = 0; d < n; ++d) {
    const int e = shape.getDim(d).getExternalSize();
    ext[d] = rest % e;
    rest /= e;
  }
  rest = slot;
  for (int d = n - 1; d >= 0; --d) {
    const int t = shape.getDim(d).getTileSize();
    in[d] = rest % t;
    rest /= t;
  }
  SlotReference ref;
  ref.index.resize(n);
  for (int d = 0; d < n; ++d) {
    const vantelis::TTDim& dim = shape.getDim(d);
    const int t = dim.getTileSize();
    ref.index[d] = dim.isInterleaved() ? ext[d] + in[d] * dim.getExternalSize()
                                       : ext[d] * t + in[d];
  }
  if (shape.isDiagonalized()) {
    const int t0 = shape.getDim(0).getTileSize();
    const int t1 = shape.getDim(1).getTileSize();
    const int block = t0 * t1;
    const int nb = static_cast<int>(std::ceil(std::sqrt(double(t1))));
    const int s = in[0] * t1 + in[1];
    const int q = ext[0] / t1;
    const int h = ext[0] % t1;
    const int b = h % nb;
    const int g = h - b;
    ref.index[0] = q * block + (s + b) % block;
    ref.index[1] = ext[1] * t1 + (((s - g) % t1) + t1) % t1;
  }
  for (int d = 0; d < n; ++d) {
    const vantelis::TTDim& dim = shape.getDim(d);
    int limit;
    if (dim.getNumDuplicated() > 1)
      limit = dim.getIsComplexPacked() ? dim.getNumDuplicated() / 2
                                       : dim.getNumDuplicated();
    else if (dim.getIsComplexPacked()) {
      // Pairs inside blocks of 2k; a partial last block of r elements
      // takes min(r, k) slots.
      const int k = (shape.isDiagonalized() && d == 0)
                        ? dim.getTileSize() * shape.getDim(1).getTileSize()
                        : dim.getTileSize();
      const int r = dim.getOriginalSize() % (2 * k);
      limit = (dim.getOriginalSize() - r) / 2 + std::min(r, k);
    }
    else
      limit = dim.getOriginalSize();
    if (ref.index[d] >= limit)
      ref.used = false;
    if (dim.getOriginalSize() == 1)
      ref.index[d] = 0;
  }
  return ref;
}

/// The column-major flat index of a multi-index.
inline int flatIndex(const std::vector<int>& index,
                     const std::vector<int>& sizes)
{
  int flat = 0;
  for (size_t d = sizes.size(); d-- > 0;)
    flat = flat * sizes[d] + index[d];
  return flat;
}

/// The value a slot must hold when src is packed under a completed shape.
/// Along a complex-packed dimension with chunk k, packed index j takes its
/// real part from element 2k*(j/k) + j%k and its imaginary part from the
/// element k further on (0 past the end).
inline std::complex<double> referenceSlotValue(const vantelis::TTShape& shape,
                                               const vantelis::DoubleTensor& src,
                                               int chunk, int tile, int slot)
{
  const SlotReference ref = referenceSlot(shape, tile, slot);
  if (!ref.used)
    return 0;
  const std::vector<int> sizes = shape.getOriginalSizes(false);
  const int c = shape.getComplexPackedDim();
  if (c < 0 || sizes[c] == 1)
    return src.at(flatIndex(ref.index, sizes));
  std::vector<int> idx = ref.index;
  const int j = idx[c];
  idx[c] = 2 * chunk * (j / chunk) + j % chunk;
  const double re = src.at(flatIndex(idx, sizes));
  idx[c] += chunk;
  const double im = idx[c] < sizes[c] ? src.at(flatIndex(idx, sizes)) : 0.0;
  return {re, im};
}

} // namespace tttest
} // namespace vantelis

#endif
