#ifndef VANTELIS_TESTS_MATH_TTREMAPOPSTESTFIXTURE_H
#define VANTELIS_TESTS_MATH_TTREMAPOPSTESTFIXTURE_H

#include "tests/math/TileTensorTestUtils.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace vantelis {
namespace tttest {

/// Encrypted tensors for the slot-moving layout operations: mockup contexts
/// by slot count, shared by the tests of a suite.
class RemapFixture : public ::testing::Test
{
protected:
  inline static std::map<int, std::unique_ptr<MockupContext>> contexts;
  static void TearDownTestSuite() { contexts.clear(); }

  static const HeContext& he(int slots = 16)
  {
    auto& c = contexts[slots];
    if (!c)
      c = tttest::makeMockup(slots, 4);
    return *c;
  }

  /// Dims marked with unknown unused slots are encrypted with zeros there
  /// first, then marked, as an operation leaving leftovers would.
  static CTileTensor encrypt(const std::vector<TTDim>& dims, const DoubleTensor& v,
                             int slots = 16)
  {
    std::vector<TTDim> known = dims;
    for (TTDim& d : known)
      d.setAreUnusedSlotsUnknown(false);
    CTileTensor res = tttest::encryptTensor(he(slots), tttest::shapeOf(known), v);
    res.internalChangeMetadata(tttest::shapeOf(dims));
    return res;
  }

  /// Decrypts after checking the tensor's integrity.
  static DoubleTensor open(const CTileTensor& c)
  {
    EXPECT_LE(c.assertIntegrity(1e-9), 1e-9);
    return tttest::decryptTensor(c.getHeContext(), c);
  }
};

} // namespace tttest
} // namespace vantelis

#endif
