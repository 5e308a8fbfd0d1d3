#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "hebase/HeConfigRequirement.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

TEST(SealLoadChecks, AccurateScalesATileCannotCarryAreRefused)
{
  SealCkksContext he;
  he.setUseAccurateScaling(true);
  he.init(HeConfigRequirement::insecure(512, 2, 30, 10));
  std::ostringstream out;
  he.save(out);
  const std::string bytes = out.str();
  // The table of the three chain indexes ends the stream.
  const std::size_t tableAt = bytes.size() - 3 * sizeof(double);
  for (int i = 0; i <= 2; ++i) {
    double stored = 0;
    std::memcpy(&stored, &bytes[tableAt + i * sizeof(double)], sizeof(double));
    ASSERT_EQ(he.getAccurateScale(i), stored);
  }
  struct Case
  {
    int index;
    double scale;
    std::string expected;
  };
  const std::string prefix =
      "Cannot load a SEAL CKKS context: its accurate scale at chain index ";
  const Case cases[] = {
      {0, std::numeric_limits<double>::quiet_NaN(), prefix + "0: the saved scale nan"},
      {1, std::numeric_limits<double>::infinity(), prefix + "1: the saved scale inf"},
      {2, 0.0, prefix + "2: the saved scale 0"},
      {1, -1.0, prefix + "1: the saved scale -1"},
      // Scales a tile there could not carry, and scales that fit but are
      // not the ones the primes give, which would skew every value: 0.5
      // encoded at the top index with scale 2 came back as 69.5.
      {0, 1e308, prefix + "0 is 1e+308, while its parameters give "},
      {2, std::ldexp(1.0, 100), prefix + "2 is 1.2676506002282294e+30, while its parameters give "},
      {2, 2.0, prefix + "2 is 2, while its parameters give "},
      {2, he.getAccurateScale(2) * (1 + 1e-9), prefix + "2 is "},
      {1, he.getAccurateScale(1) * (1 + 1e-13), prefix + "1 is "},
      {0, he.getAccurateScale(0) / 2, prefix + "0 is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string forged = bytes;
    std::memcpy(&forged[tableAt + c.index * sizeof(double)], &c.scale, sizeof(double));
    SealCkksContext target;
    std::istringstream in(forged);
    const std::string message = messageOf([&] { target.load(in); });
    EXPECT_EQ(0u, message.find(c.expected)) << message;
    EXPECT_FALSE(target.isInitialized());
  }
  SealCkksContext target;
  std::istringstream in(bytes);
  target.load(in);
  EXPECT_EQ(he.getAccurateScale(0), target.getAccurateScale(0));
}

TEST(SealLoadChecks, CiphertextWithoutNttFormIsRefusedAndLeavesTheTarget)
{
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(512, 2, 30, 10));
  std::shared_ptr<AbstractCiphertext> made = he.createAbstractCipher();
  he.getEncoder()->encodeEncrypt(*made, std::vector<double>{1.5, -2.0}, 2);
  auto& cipher = dynamic_cast<SealCkksCiphertext&>(*made);
  ASSERT_TRUE(cipher.getCiphertext().is_ntt_form());
  std::ostringstream good;
  cipher.save(good);
  // The flag follows the 16-byte serialization header and the parameter id.
  std::string cleared = good.str();
  const std::size_t flagAt = 16 + 32;
  ASSERT_EQ(1, cleared[flagAt]);
  cleared[flagAt] = 0;

  std::shared_ptr<AbstractCiphertext> loaded = he.createAbstractCipher();
  auto& target = dynamic_cast<SealCkksCiphertext&>(*loaded);
  {
    std::istringstream in(good.str());
    target.load(in);
  }
  std::istringstream in(cleared);
  EXPECT_EQ("Cannot load a SEAL CKKS ciphertext: it is not in NTT form, which "
            "every ciphertext of this context is",
            messageOf([&] { target.load(in); }));
  EXPECT_TRUE(target.getCiphertext().is_ntt_form());
  const std::vector<double> values = he.getEncoder()->decryptDecodeDouble(target);
  EXPECT_NEAR(1.5, values[0], 1e-3);
}

namespace {

std::string sealLoadChecksSaved(const HeContext& he)
{
  std::ostringstream out;
  he.save(out);
  return out.str();
}

std::string sealLoadChecksParamsBytes(const seal::EncryptionParameters& parms)
{
  std::ostringstream out;
  parms.save(out, seal::compr_mode_type::none);
  return out.str();
}

/// The stream of he with the requirement replaced by edited.
std::string sealLoadChecksWithRequirement(const HeContext& he,
                                          const HeConfigRequirement& edited)
{
  std::string bytes = sealLoadChecksSaved(he);
  std::ostringstream original, replacement;
  he.getHeConfigRequirement().save(original);
  edited.save(replacement);
  const std::size_t at = bytes.find(original.str());
  EXPECT_NE(std::string::npos, at);
  bytes.replace(at, original.str().size(), replacement.str());
  return bytes;
}

std::string sealLoadChecksMessage(const std::string& bytes)
{
  SealCkksContext target;
  std::istringstream in(bytes);
  const std::string message = messageOf([&] { target.load(in); });
  EXPECT_FALSE(target.isInitialized()) << message;
  return message;
}

} // namespace

TEST(SealLoadChecks, ListedRotationsAndConjugationNeedTheirKeys)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.setConjugate(ConjugationSupport::FALSE);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, -2});
  SealCkksContext he;
  he.init(req);
  struct Case
  {
    std::function<void(PublicFunctions&)> edit;
    std::string expected;
  };
  const std::string prefix = "Cannot load a SEAL_CKKS context: its requirement lists ";
  const Case cases[] = {
      // A listed step without its key would be planned as one rotation and
      // fail at use, while 3 = 1 + 1 + 1 rotated fine before.
      {[](PublicFunctions& pf) { pf.setRotationSteps({1, -2, 3}); },
       prefix + "rotation step 3, whose Galois key it does not hold"},
      {[](PublicFunctions& pf) { pf.setConjugate(ConjugationSupport::DEFAULT); },
       prefix + "conjugation, whose Galois key it does not hold"},
      {[](PublicFunctions& pf) {
         pf.setRotate(DEFAULT_ROTATIONS);
         pf.setRotationSteps({});
       },
       prefix + "rotation step -1, whose Galois key it does not hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HeConfigRequirement edited = he.getHeConfigRequirement();
    c.edit(edited.publicFunctions);
    EXPECT_EQ(c.expected,
              sealLoadChecksMessage(sealLoadChecksWithRequirement(he, edited)));
  }
  // As saved, with the steps it holds keys for, it loads.
  SealCkksContext loaded;
  std::istringstream in(sealLoadChecksSaved(he));
  loaded.load(in);
  EXPECT_EQ((std::vector<int>{1, -2}),
            loaded.getHeConfigRequirement().publicFunctions.getRotationSteps());
}

TEST(SealLoadChecks, ParametersAreJudgedByWhatTheyHold)
{
  // No keys: the forged parameters below would refuse keys of others.
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.clear();
  SealCkksContext he;
  he.init(req);
  const std::string bytes = sealLoadChecksSaved(he);
  const std::string params = sealLoadChecksParamsBytes(he.getParams());
  const std::size_t paramsAt = bytes.find(params);
  ASSERT_NE(std::string::npos, paramsAt);
  // The default scale (a double) and the security level follow the
  // parameters.
  const std::size_t levelAt = paramsAt + params.size() + sizeof(double);
  const auto withParams = [&](const seal::EncryptionParameters& parms) {
    std::string forged = bytes;
    forged.replace(paramsAt, params.size(), sealLoadChecksParamsBytes(parms));
    return forged;
  };
  const auto primes = [](std::size_t degree, const std::vector<int>& bits) {
    seal::EncryptionParameters parms(seal::scheme_type::ckks);
    parms.set_poly_modulus_degree(degree);
    parms.set_coeff_modulus(seal::CoeffModulus::Create(degree, bits));
    return parms;
  };

  // 112 bits of modulus at ring degree 1024 are insecure: a stream that
  // claims security level 128 for them is refused before any key is read.
  std::string insecure = bytes;
  const std::int32_t level128 = 128;
  std::memcpy(&insecure[levelAt], &level128, sizeof(level128));
  EXPECT_EQ("Cannot load a SEAL CKKS context: its coefficient modulus of 112 "
            "bits is above the 27 bits that security level 128 allows at ring "
            "degree 1024",
            sealLoadChecksMessage(insecure));

  // A single prime would pass for a context of depth 0 with no special
  // prime: every data level would be the key level.
  HeConfigRequirement flat = req;
  flat.multiplicationDepth = 0;
  SealCkksContext shallow;
  shallow.init(flat);
  const std::string shallowBytes = sealLoadChecksSaved(shallow);
  const std::string shallowParams = sealLoadChecksParamsBytes(shallow.getParams());
  std::string single = shallowBytes;
  single.replace(single.find(shallowParams), shallowParams.size(),
                 sealLoadChecksParamsBytes(primes(1024, {41})));
  EXPECT_EQ("Cannot load a SEAL CKKS context: its parameters hold 1 prime, "
            "with no special prime for key switching",
            sealLoadChecksMessage(single));

  // Primes of a ring of degree 512 have no root of unity of order 2048.
  seal::EncryptionParameters noNtt = primes(512, {41, 30, 41});
  noNtt.set_poly_modulus_degree(1024);
  const std::string noNttMessage = sealLoadChecksMessage(withParams(noNtt));
  EXPECT_EQ(0u, noNttMessage.find("Cannot load a SEAL CKKS context: its "
                                  "parameters are refused: "))
      << noNttMessage;

  // The scheme byte follows the 16-byte header of the parameters.
  std::string bfv = bytes;
  bfv[paramsAt + 16] = static_cast<char>(seal::scheme_type::bfv);
  EXPECT_EQ("Cannot load a SEAL CKKS context: its parameters are not of the "
            "CKKS scheme",
            sealLoadChecksMessage(bfv));

  // Precisions the primes do not have.
  HeConfigRequirement finer = he.getHeConfigRequirement();
  finer.fractionalPartPrecision = 31;
  finer.integerPartPrecision = 9;
  EXPECT_EQ("Cannot load a SEAL_CKKS context: its requirement has fractional "
            "precision 31 while its prime at chain index 1 has 30 bits",
            sealLoadChecksMessage(sealLoadChecksWithRequirement(he, finer)));

  // The layouts of earlier commits: a first prime of I + F bits, a special
  // prime smaller than the first one. Both load and encrypt.
  for (const std::vector<int>& bits :
       {std::vector<int>{40, 30, 40}, std::vector<int>{41, 30, 40}}) {
    SealCkksContext loaded;
    std::istringstream in(withParams(primes(1024, bits)));
    loaded.load(in);
    EXPECT_EQ(bits[0], loaded.getBitCountAtChainIndex(0));
    EXPECT_EQ(bits[2], loaded.getBitCountAtChainIndex(2));
  }
}

TEST(SealLoadChecks, DepthZeroScalesOfEitherEraLoad)
{
  // Without a prime to rescale by, init keeps the scale 2^F; contexts saved
  // before it did hold 1.0 as their default and only accurate scale.
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 0, 30, 10);
  req.publicFunctions.clear();
  SealCkksContext he;
  he.init(req);
  ASSERT_EQ(std::ldexp(1.0, 30), he.getAccurateScale(0));
  const std::string bytes = sealLoadChecksSaved(he);
  const std::string params = sealLoadChecksParamsBytes(he.getParams());
  const std::size_t defaultScaleAt = bytes.find(params) + params.size();
  const std::size_t tableAt = bytes.size() - sizeof(double);
  const auto withScales = [&](double defaultScale, double accurate) {
    std::string forged = bytes;
    std::memcpy(&forged[defaultScaleAt], &defaultScale, sizeof(double));
    std::memcpy(&forged[tableAt], &accurate, sizeof(double));
    return forged;
  };
  for (double scale : {std::ldexp(1.0, 30), 1.0}) {
    SealCkksContext loaded;
    std::istringstream in(withScales(scale, scale));
    loaded.load(in);
    EXPECT_EQ(scale, loaded.getAccurateScale(0));
  }
  EXPECT_EQ("Cannot load a SEAL CKKS context: its accurate scale at chain index 0 "
            "is 2, while its parameters give 1073741824",
            sealLoadChecksMessage(withScales(2.0, 2.0)));
}
