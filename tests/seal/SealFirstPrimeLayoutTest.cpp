// The first prime of a SEAL CKKS context has one bit more than the integer
// and fractional precision together, so that every value below 2^I comes
// back at chain index 0; contexts saved with the older layout load with
// the primes they were saved with, and report the bound those primes give.
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/CTile.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Loaders.h"

using namespace vantelis;

namespace {

std::string sealParamsBytes(const seal::EncryptionParameters& parms)
{
  std::stringstream out;
  parms.save(out, seal::compr_mode_type::none);
  return out.str();
}

} // namespace

TEST(SealFirstPrimeLayout, ProductAtTheTopOfTheIntegerPrecisionDecryptsAtChainIndexZero)
{
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(512, 1, 30, 10));
  const Encoder encoder(he);
  struct Case
  {
    double a, b;
  };
  // 600 and -1000 lie in [2^9, 2^10): the old 40-bit first prime wrapped them.
  for (const Case& c : {Case{30, 20}, Case{-40, 25}, Case{31.5, 32.25}}) {
    CTile x(he), y(he);
    encoder.encodeEncrypt(x, std::vector<double>(he.slotCount(), c.a), 1);
    encoder.encodeEncrypt(y, std::vector<double>(he.slotCount(), c.b), 1);
    x.multiply(y);
    ASSERT_EQ(0, x.getChainIndex());
    const std::vector<double> out = encoder.decryptDecodeDouble(x);
    EXPECT_NEAR(c.a * c.b, out[0], 1e-3) << c.a << " * " << c.b;
    EXPECT_NEAR(c.a * c.b, out.back(), 1e-3) << c.a << " * " << c.b;
  }
  EXPECT_EQ(1023.0, he.getMaxAllowedValues()[0]);
}

TEST(SealFirstPrimeLayout, SavedContextKeepsItsOwnPrimes)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.clear();
  SealCkksContext fresh;
  fresh.setUseAccurateScaling(false);
  fresh.init(req);
  ASSERT_EQ(41, fresh.getBitCountAtChainIndex(0));

  // The same stream with the primes of the older layout, [I + F, F, I + F].
  seal::EncryptionParameters older(seal::scheme_type::ckks);
  older.set_poly_modulus_degree(1024);
  older.set_coeff_modulus(seal::CoeffModulus::Create(1024, {40, 30, 40}));
  std::stringstream saved;
  fresh.save(saved);
  std::string bytes = saved.str();
  const std::string current = sealParamsBytes(fresh.getParams());
  const std::size_t at = bytes.find(current);
  ASSERT_NE(std::string::npos, at);
  bytes.replace(at, current.size(), sealParamsBytes(older));

  std::stringstream in(bytes);
  const std::shared_ptr<HeContext> loaded = loadHeContext(in);
  const auto& seal = dynamic_cast<const SealCkksContext&>(*loaded);
  EXPECT_EQ(40, seal.getBitCountAtChainIndex(0));
  EXPECT_EQ(older.coeff_modulus()[0].value(), seal.getModulusChain()->at(0));
  // Those primes hold values below 2^(I-1) at chain index 0.
  EXPECT_EQ(511.0, seal.getMaxAllowedValues()[0]);
}
