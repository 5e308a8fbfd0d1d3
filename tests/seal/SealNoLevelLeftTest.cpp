// At chain index 0 the SEAL backend refuses what needs a level below it (a
// rescale of a product, and a product followed by one) and a raw product
// whose scale outgrows the last prime, deciding so from the chain index and
// the scales rather than from the engine's words; a refused call changes
// nothing. What needs no level below (a rescale with nothing to rescale, a
// product by a factor at scale 1) is done there as anywhere else.

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

using namespace vantelis;

namespace {

class SealNoLevelLeftTest : public ::testing::Test
{
protected:
  // The CKKS context the tile-tensor tests share: key generation is the
  // slow part, and any chain will do.
  static SealCkksContext& he()
  {
    return dynamic_cast<SealCkksContext&>(tttest::algebraContext("seal"));
  }

  static std::vector<double> values()
  {
    std::vector<double> v(he().slotCount());
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = std::sin(0.1 * static_cast<double>(i));
    return v;
  }

  // At the context's scale for the chain index, or at `scale` when given.
  static SealCkksPlaintext plain(int chainIndex, double scale = 0)
  {
    SealCkksEncoder encoder(he());
    if (scale > 0)
      encoder.setDefaultScale(scale);
    SealCkksPlaintext p(he());
    encoder.encode(p, values(), chainIndex);
    return p;
  }

  static SealCkksCiphertext encrypt(int chainIndex, double scale = 0)
  {
    SealCkksEncoder encoder(he());
    SealCkksCiphertext c(he());
    encoder.encrypt(c, plain(chainIndex, scale));
    return c;
  }

  // The integer 3 at scale 1, at chain index 0: a factor whose product
  // needs no rescale.
  static SealCkksPlaintext threeAtScaleOne()
  {
    SealCkksEncoder encoder(he());
    encoder.setDefaultScale(1.0);
    SealCkksPlaintext three(he());
    encoder.encode(three, 3L, 0);
    return three;
  }

  static void expectThreeTimesTheValues(const SealCkksCiphertext& c)
  {
    SealCkksEncoder encoder(he());
    SealCkksPlaintext decrypted(he());
    encoder.decrypt(decrypted, c);
    const std::vector<double> got = encoder.decodeDouble(decrypted);
    const std::vector<double> v = values();
    ASSERT_EQ(v.size(), got.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      ASSERT_NEAR(3 * v[i], got[i], 1e-3) << "slot " << i;
  }

  static std::string savedBytes(const SealCkksCiphertext& c)
  {
    std::ostringstream out;
    c.save(out);
    return out.str();
  }

  static std::string noLevelLeft()
  {
    try {
      AbstractCiphertext::throwNoLevelLeft();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
  }

  static std::string rawProductRefusal(double productScale)
  {
    std::ostringstream text;
    text << "The ciphertext is at chain index 0 and has no level left for "
            "this product: its scale, 2^"
         << std::fixed;
    text.precision(1);
    text << std::log2(productScale) << ", does not fit the "
         << he().getSealContext()->last_context_data()->total_coeff_modulus_bit_count()
         << " bits of modulus left at chain index 0. Encrypt at a higher "
            "chain index, or bootstrap the ciphertext first.";
    return text.str();
  }
};

} // namespace

TEST_F(SealNoLevelLeftTest, RefusalsAtChainIndexZeroChangeNothing)
{
  const double scale = encrypt(0).getScale();
  const std::string productOfCiphertexts =
      "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at chain index "
      "0. Can't multiply ciphertexts once they reach chain index 0.";
  struct Case
  {
    std::string name;
    std::function<void(SealCkksCiphertext&)> call;
    std::string message;
  };
  // The products would fit the last prime: only the rescale after them has
  // no level, and they must be refused before they change anything.
  const std::vector<Case> cases = {
      {"rescaleRaw", [](SealCkksCiphertext& c) { c.rescaleRaw(); },
       noLevelLeft()},
      {"multiplyPlain", [](SealCkksCiphertext& c) { c.multiplyPlain(plain(0)); },
       noLevelLeft()},
      {"multiplyScalar", [](SealCkksCiphertext& c) { c.multiplyScalar(0.5); },
       noLevelLeft()},
      {"square", [](SealCkksCiphertext& c) { c.square(); }, noLevelLeft()},
      {"multiply", [](SealCkksCiphertext& c) { c.multiply(encrypt(0)); },
       productOfCiphertexts},
      {"multiplyRaw", [](SealCkksCiphertext& c) { c.multiplyRaw(encrypt(0)); },
       productOfCiphertexts},
      // A raw product rescales nothing, and its refusal says so.
      {"multiplyPlainRaw",
       [](SealCkksCiphertext& c) { c.multiplyPlainRaw(plain(0)); },
       rawProductRefusal(scale * plain(0).getScale())},
      {"squareRaw", [](SealCkksCiphertext& c) { c.squareRaw(); },
       rawProductRefusal(scale * scale)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SealCkksCiphertext c = encrypt(0);
    const std::string before = savedBytes(c);
    try {
      k.call(c);
      ADD_FAILURE() << "not refused";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(k.message, e.what());
    }
    EXPECT_EQ(0, c.getChainIndex());
    EXPECT_EQ(scale, c.getScale());
    EXPECT_TRUE(before == savedBytes(c)) << "the ciphertext changed";
  }
  EXPECT_EQ(std::string::npos, rawProductRefusal(scale * scale).find("rescale"));
}

TEST_F(SealNoLevelLeftTest, ProductsByAFactorAtScaleOneAreMadeAtChainIndexZero)
{
  // The product fits the last prime, and needs no rescale: made raw or not,
  // and it gives the product.
  using Product = void (SealCkksCiphertext::*)(const AbstractPlaintext&);
  const std::pair<const char*, Product> products[] = {
      {"multiplyPlainRaw", &SealCkksCiphertext::multiplyPlainRaw},
      {"multiplyPlain", &SealCkksCiphertext::multiplyPlain},
  };
  for (const auto& [name, product] : products) {
    SCOPED_TRACE(name);
    SealCkksCiphertext c = encrypt(0);
    const double scale = c.getScale();
    (c.*product)(threeAtScaleOne());
    EXPECT_EQ(0, c.getChainIndex());
    EXPECT_EQ(scale, c.getScale());
    expectThreeTimesTheValues(c);
  }
}

TEST_F(SealNoLevelLeftTest, WhatNeedsNoRescaleIsDoneAtChainIndexZero)
{
  // A rescale with nothing to rescale keeps the ciphertext, byte for byte.
  SealCkksCiphertext fresh = encrypt(0);
  const std::string before = savedBytes(fresh);
  fresh.rescale();
  EXPECT_TRUE(before == savedBytes(fresh)) << "the ciphertext changed";

  // A product by a ciphertext at scale 1 is made, not refused.
  SealCkksCiphertext product = encrypt(0);
  const double scale = product.getScale();
  product.multiply(encrypt(0, 1.0));
  EXPECT_EQ(0, product.getChainIndex());
  EXPECT_EQ(scale, product.getScale());
}
