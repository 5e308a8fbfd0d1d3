/*
 * Helpers shared by the function evaluator tests build mockup contexts, with or without
 * bootstrapping on their own, and move vectors into and out of single tiles through an Encoder.
 * They also evaluate polynomials on clear values, giving references to compare results against. A
 * test makes a context, encrypts with encrypt, runs an evaluator, reads back the slots it cares
 * about with decrypt and checks them with expectNear.
 */
#ifndef VANTELIS_TESTS_MATH_FUNCTIONEVALUATORTESTUTILS_H
#define VANTELIS_TESTS_MATH_FUNCTIONEVALUATORTESTUTILS_H

// Tiles of a few slots and clear references for the function evaluators.

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vantelis {
namespace fetest {

// Defaults give 8 slots and 10 integer bits, and depth is passed on as the chain depth the tests
// may spend.
inline std::unique_ptr<MockupContext> makeMockup(int depth, int slots = 8,
                                                 int integerPrecision = 10)
{
  auto he = std::make_unique<MockupContext>();
  he->init(HeConfigRequirement::insecure(slots, depth, 40, integerPrecision));
  return he;
}

/// A mockup that bootstraps by itself when a tile reaches minChainIndex.
template <typename Context = MockupContext>
std::unique_ptr<Context> makeBootstrappingMockup(int depth, int minChainIndex,
                                                 bool automatic = true)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(8, depth, 40, 10);
  req.bootstrappable = true;
  req.automaticBootstrapping = automatic;
  req.bootstrapConfig = BootstrapConfig();
  // Bootstrapping starts once a tile reaches minChainIndex and brings it back to depth, the top of
  // the chain.
  req.bootstrapConfig->min_chain_index_for_bootstrapping = minChainIndex;
  req.bootstrapConfig->target_chain_index = depth;
  auto he = std::make_unique<Context>();
  he->init(req);
  return he;
}

// A chainIndex of -1 is passed to encodeEncrypt unchanged, so the encoder chooses the level.
inline CTile encrypt(const HeContext& he, const std::vector<double>& values,
                     int chainIndex = -1)
{
  CTile c(he);
  Encoder(he).encodeEncrypt(c, values, chainIndex);
  return c;
}

/// The first n slots of the tile.
inline std::vector<double> decrypt(const CTile& c, size_t n)
{
  std::vector<double> all = Encoder(c.getHeContext()).decryptDecodeDouble(c);
  // resize keeps only the first n slots. If n exceeds the slot count, the extra entries are zero.
  all.resize(n);
  return all;
}

// Horner's rule in long double, with coefs[i] the coefficient of x^i. For example, coefs {1, 2, 3}
// at x = 2 give r = 3, then 3*2+2 = 8, then 8*2+1 = 17. Empty coefs give 0.
inline long double evalClear(const std::vector<double>& coefs, long double x)
{
  long double r = 0;
  for (size_t i = coefs.size(); i > 0; --i)
    r = r * x + coefs[i - 1];
  return r;
}

inline void expectNear(const std::vector<double>& expected,
                       const std::vector<double>& actual, double eps,
                       const std::string& what)
{
  // ASSERT returns from the helper on a size mismatch, so the loop never reads past the end of
  // actual.
  ASSERT_EQ(expected.size(), actual.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], actual[i], eps) << what << ", slot " << i;
}

} // namespace fetest
} // namespace vantelis

#endif
