#ifndef VANTELIS_TESTS_MATH_TILETENSORTESTUTILS_H
#define VANTELIS_TESTS_MATH_TILETENSORTESTUTILS_H

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/PublicFunctions.h"
#include "hebase/utils/Loaders.h"
#include "hebase/utils/Saveable.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/TTDim.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace tttest {

/// A mockup context of 16 slots: small enough that tiles are easy to reason
/// about, large enough for tiles of several dimensions.
inline std::unique_ptr<MockupContext> makeMockup(int slots = 16, int depth = 4)
{
  auto he = std::make_unique<MockupContext>();
  he->init(HeConfigRequirement::insecure(slots, depth, 40, 10));
  return he;
}

/// A tensor whose element at flat index i is 1 + i / 4 (distinct, small and
/// never zero, so misplaced or lost values show).
inline DoubleTensor sampleTensor(const std::vector<int>& sizes, double shift = 0)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 1 + i / 4.0 + shift;
  return t;
}

/// A row of a table of tile layouts: the dimensions of the shape and the
/// sizes of the tensor packed under it.
struct Layout
{
  std::string name;
  std::vector<TTDim> dims;
  std::vector<int> sizes;
};

inline CTileTensor encryptTensor(const HeContext& he, const TTShape& shape,
                                 const DoubleTensor& values,
                                 int chainIndex = -1)
{
  CTileTensor res(he);
  TTEncoder(he).encodeEncrypt(res, shape, values, chainIndex);
  return res;
}

inline PTileTensor encodeTensor(const HeContext& he, const TTShape& shape,
                                const DoubleTensor& values, int chainIndex = -1)
{
  PTileTensor res(he);
  TTEncoder(he).encode(res, shape, values, chainIndex);
  return res;
}

inline DoubleTensor decryptTensor(const HeContext& he, const CTileTensor& c)
{
  return TTEncoder(he).decryptDecodeDouble(c);
}

/// The bytes object.save writes.
inline std::string savedBytes(const Saveable& object)
{
  std::ostringstream out;
  object.save(out);
  return out.str();
}

/// A context of the same keys as he (same id), saved with the public
/// functions given and loaded back: tiles and tensors of he load into it.
inline std::shared_ptr<HeContext> withKeys(const HeContext& he,
                                           const PublicFunctions& functions)
{
  std::stringstream stream;
  he.save(stream, functions);
  return loadHeContext(stream);
}

/// The per-dim indices of a column-major flat index.
inline std::vector<int> indexOf(int flat, const std::vector<int>& sizes)
{
  std::vector<int> index(sizes.size());
  for (size_t d = 0; d < sizes.size(); ++d) {
    index[d] = flat % sizes[d];
    flat /= sizes[d];
  }
  return index;
}

/// The column-major flat index of per-dim indices.
inline int flatOf(const std::vector<int>& index, const std::vector<int>& sizes)
{
  int flat = 0;
  int stride = 1;
  for (size_t d = 0; d < sizes.size(); ++d) {
    flat += index[d] * stride;
    stride *= sizes[d];
  }
  return flat;
}

/// A shape of complete dimensions.
inline TTShape shapeOf(const std::vector<TTDim>& dims)
{
  TTShape shape;
  for (const TTDim& d : dims)
    shape.addDim(d);
  return shape;
}

/// Expects equal shapes and values within eps, naming the first difference.
inline void expectTensorNear(const DoubleTensor& expected,
                             const DoubleTensor& actual, double eps,
                             const std::string& what)
{
  ASSERT_EQ(expected.getShape(), actual.getShape()) << what;
  for (int i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(expected.at(i), actual.at(i), eps)
        << what << ": element " << i;
}

/// The element-wise result of a and b with size-1 dimensions broadcast.
inline DoubleTensor broadcastReference(const DoubleTensor& a,
                                       const DoubleTensor& b,
                                       const std::function<double(double, double)>& op)
{
  const std::vector<int> sa = a.getShape();
  const std::vector<int> sb = b.getShape();
  std::vector<int> sr(sa.size());
  for (size_t d = 0; d < sa.size(); ++d)
    sr[d] = std::max(sa[d], sb[d]);
  DoubleTensor r(sr);
  for (int i = 0; i < r.size(); ++i) {
    int rest = i;
    int ia = 0, ib = 0, strideA = 1, strideB = 1;
    for (size_t d = 0; d < sr.size(); ++d) {
      const int idx = rest % sr[d];
      rest /= sr[d];
      ia += (sa[d] == 1 ? 0 : idx) * strideA;
      ib += (sb[d] == 1 ? 0 : idx) * strideB;
      strideA *= sa[d];
      strideB *= sb[d];
    }
    r.at(i) = op(a.at(ia), b.at(ib));
  }
  return r;
}

} // namespace tttest
} // namespace vantelis

#endif
