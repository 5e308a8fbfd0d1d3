#ifndef VANTELIS_TESTS_MATH_CTILETENSORALGEBRATESTUTILS_H
#define VANTELIS_TESTS_MATH_CTILETENSORALGEBRATESTUTILS_H

// Contexts and plain references shared by the tests of sums, products,
// multiply-and-sum and matrix products of encrypted tile tensors.

#include "hebase/HeConfigRequirement.h"
#include "hebase/InternalFlags.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/math/TileTensorTestUtils.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantelis {
namespace tttest {

/// Slots of every context of these tests: the 4 x 3 matrix of the sums
/// fills one tile of 4 x 4 slots, and the diagonal layouts need T0 * T1 = 16.
const int algebraSlots = 16;

/// Levels enough for a product over 5 tiles (3) followed by an in-tile
/// product over 4 positions (2), plus one.
const int algebraDepth = 6;

/// One context per backend, made on first use: SEAL key generation is the
/// slow part of these tests.
inline HeContext& algebraContext(const std::string& backend)
{
  static std::map<std::string, std::unique_ptr<HeContext>> contexts;
  std::unique_ptr<HeContext>& he = contexts[backend];
  if (!he) {
    if (backend == "seal")
      he = std::make_unique<SealCkksContext>();
    else
      he = std::make_unique<MockupContext>();
    he->init(HeConfigRequirement::insecure(algebraSlots, algebraDepth, 40, 10));
  }
  return *he;
}

/// The tolerance of a backend: the mockup computes exactly, CKKS carries
/// noise.
inline double algebraEps(const std::string& backend)
{
  return backend == "seal" ? 1e-3 : 1e-9;
}

/// A suite whose tests run once per backend, "mockup" and "seal" (see
/// backendName), each on its shared algebra context.
class AlgebraBackendTest : public ::testing::TestWithParam<std::string>
{
protected:
  HeContext& he() const { return algebraContext(GetParam()); }
  double eps() const { return algebraEps(GetParam()); }
};

/// Names each instance of a backend suite after its backend.
inline std::string backendName(const ::testing::TestParamInfo<std::string>& info)
{
  return info.param;
}

/// Values near 1, so that products of many of them stay small.
inline DoubleTensor nearOneTensor(const std::vector<int>& sizes)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 0.8 + 0.05 * (i % 9);
  return t;
}

inline double productReducer(const std::vector<double>& values)
{
  double res = 1;
  for (double v : values)
    res *= v;
  return res;
}

inline DoubleTensor sumReference(DoubleTensor t, const std::vector<int>& dims)
{
  for (int d : dims)
    t.sumOverDim(d);
  return t;
}

inline DoubleTensor productReference(DoubleTensor t, int dim)
{
  t.reduceDim(dim, productReducer);
  return t;
}

/// a * b with broadcasting, summed over dim.
inline DoubleTensor multiplyAndSumReference(const DoubleTensor& a,
                                            const DoubleTensor& b, int dim)
{
  DoubleTensor product =
      broadcastReference(a, b, [](double x, double y) { return x * y; });
  product.sumOverDim(dim);
  return product;
}

/// Sets an internal flag for the life of this object.
class ScopedFlag
{
public:
  ScopedFlag(const std::string& name, bool value)
      : name(name), previous(vantelisInternalFlags().getBool(name))
  {
    vantelisInternalFlags().setBool(name, value);
  }
  ~ScopedFlag() { vantelisInternalFlags().setBool(name, previous); }

private:
  std::string name;
  bool previous;
};

/// Expects the decrypted tensor to match the reference and every slot to
/// hold what the shape says it holds.
inline void expectDecrypts(const HeContext& he, const CTileTensor& c,
                           const DoubleTensor& expected, double eps,
                           const std::string& what)
{
  expectTensorNear(expected, decryptTensor(he, c), eps, what);
  EXPECT_LE(c.assertIntegrity(eps), eps) << what;
}

} // namespace tttest
} // namespace vantelis

#endif
