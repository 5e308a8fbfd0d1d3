// Every scale a SEAL tile or plaintext takes, set, changed by an operation or
// loaded, is held to the bounds the engine works with at its level: above,
// the bits of the level's modulus; below, the scale that still decodes every
// value the level holds to a number. A scale beyond them is refused where it
// is taken, and the tile stays as it was; without the check it decrypted to
// NaNs or failed only at decryption.

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "tests/TestUtils.h"

using namespace vantelis;

namespace {

class SealScaleBoundsTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;

  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement(4096, 2, 40, 10));
  }
  static void TearDownTestSuite() { he.reset(); }

  static std::vector<double> values()
  {
    std::vector<double> v(he->slotCount());
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = std::sin(0.1 * static_cast<double>(i));
    return v;
  }

  static CTile encrypted(int chainIndex)
  {
    CTile c(*he);
    Encoder(*he).encodeEncrypt(c, values(), chainIndex);
    return c;
  }

  static PTile encoded(int chainIndex)
  {
    PTile p(*he);
    Encoder(*he).encode(p, values(), chainIndex);
    return p;
  }

  template <typename T>
  static std::string saved(const T& object)
  {
    std::ostringstream out;
    object.save(out);
    return out.str();
  }

  // A saved ciphertext with every copy of the scale's bytes replaced: what a
  // file with another scale holds (ciphertexts are saved uncompressed).
  static std::string withScale(const std::string& bytes, double from, double to)
  {
    char a[sizeof(double)];
    char b[sizeof(double)];
    std::memcpy(a, &from, sizeof a);
    std::memcpy(b, &to, sizeof b);
    std::string res = bytes;
    const std::string pattern(a, sizeof a);
    std::size_t found = 0;
    for (std::size_t at = res.find(pattern); at != std::string::npos;
         at = res.find(pattern, at + 1), ++found)
      res.replace(at, sizeof b, b, sizeof b);
    EXPECT_GE(found, 1u) << "no scale in the saved form";
    return res;
  }

  // Bits of the modulus of a chain index, as the engine counts them.
  static int modulusBits(int chainIndex)
  {
    return he->getSealContext()
        ->get_context_data(he->getParmsId(chainIndex))
        ->total_coeff_modulus_bit_count();
  }

  // A saved plaintext whose engine object holds another scale. Plaintexts
  // are saved compressed: the object is saved again, uncompressed, after the
  // plaintext's own header.
  static std::string withScale(const PTile& p, double to)
  {
    const std::string bytes = saved(p);
    const std::size_t engineObject = bytes.find("\x5E\xA1\x10\x03\x06");
    EXPECT_NE(std::string::npos, engineObject) << "no engine object";
    seal::Plaintext altered =
        dynamic_cast<const SealCkksPlaintext&>(p.getImpl()).getPlaintext();
    altered.scale() = to;
    std::ostringstream out;
    out << bytes.substr(0, engineObject);
    altered.save(out, seal::compr_mode_type::none);
    return out.str();
  }

  static void expectDecrypts(const CTile& c, double factor, const std::string& what)
  {
    const std::vector<double> got = Encoder(*he).decryptDecodeDouble(c);
    const std::vector<double> v = values();
    for (std::size_t i = 0; i < v.size(); ++i)
      ASSERT_NEAR(factor * v[i], got[i], 1e-4 * std::max(1.0, std::fabs(factor)))
          << what << ", slot " << i;
  }
};

std::unique_ptr<SealCkksContext> SealScaleBoundsTest::he;

} // namespace

TEST_F(SealScaleBoundsTest, EveryDoorToACiphertextsScaleRefusesOnesOutsideItsLevel)
{
  const double tiny = std::ldexp(1.0, -500);
  // Just below the bound of chain index 1: taken there, but a rescale by a
  // prime below 2^40 leaves a scale above the bits of chain index 0.
  const double nearTopOf1 = std::ldexp(1.0 - std::ldexp(1.0, -30), modulusBits(1));
  ASSERT_GE(nearTopOf1 / he->getPrimeAtChainIndex(1), std::ldexp(1.0, modulusBits(0)));
  struct Case
  {
    std::string name;
    int chainIndex;
    double scale; // set first; 0 keeps the encrypted one
    std::function<void(CTile&)> call;
  };
  const std::vector<Case> cases = {
      {"setScale 1e-300", 2, 0, [](CTile& c) { c.setScale(1e-300); }},
      {"setScale 1e308", 2, 0, [](CTile& c) { c.setScale(1e308); }},
      {"setScale 1.1e212", 2, 0, [](CTile& c) { c.setScale(1.1e212); }},
      {"setScale 2^51 at chain index 0", 0, 0,
       [](CTile& c) { c.setScale(std::ldexp(1.0, 51)); }},
      {"multiplyByChangingScale 1e-200", 2, 0,
       [](CTile& c) { c.multiplyByChangingScale(1e-200); }},
      {"multiplyByChangingScale 1e300", 2, 0,
       [](CTile& c) { c.multiplyByChangingScale(1e300); }},
      {"multiplyRaw", 2, tiny,
       [&](CTile& c) {
         CTile other = encrypted(2);
         other.setScale(tiny);
         c.multiplyRaw(other);
       }},
      {"multiplyPlainRaw", 2, tiny,
       [&](CTile& c) {
         PTile p = encoded(2);
         p.setScale(tiny);
         c.multiplyPlainRaw(p);
       }},
      {"squareRaw", 2, tiny, [](CTile& c) { c.squareRaw(); }},
      {"rescaleRaw", 1, nearTopOf1, [](CTile& c) { c.rescaleRaw(); }},
      {"setChainIndex", 2, std::ldexp(1.0, 100),
       [](CTile& c) { c.setChainIndex(0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CTile c = encrypted(k.chainIndex);
    const double encryptedScale = c.getScale();
    if (k.scale != 0)
      c.setScale(k.scale);
    const std::string before = saved(c);
    EXPECT_THROW(k.call(c), std::invalid_argument);
    EXPECT_TRUE(before == saved(c)) << "the tile changed";
    EXPECT_EQ(k.chainIndex, c.getChainIndex());
    expectDecrypts(c, encryptedScale / c.getScale(), k.name);
  }
}

TEST_F(SealScaleBoundsTest, ScalesInsideTheBoundsStillDecodeToNumbers)
{
  // Near either bound of chain index 2, values come back multiplied by the
  // change of scale, and nowhere a NaN or an infinity.
  const int bits = modulusBits(2);
  const int degreeBits = static_cast<int>(std::log2(2.0 * he->slotCount()));
  for (double exponent : {bits + degreeBits - 1024 + 1.0, bits - 0.5}) {
    SCOPED_TRACE(exponent);
    CTile c = encrypted(2);
    const double scale = c.getScale();
    c.setScale(std::pow(2.0, exponent));
    const std::vector<double> got = Encoder(*he).decryptDecodeDouble(c);
    const std::vector<double> v = values();
    const double factor = scale / c.getScale();
    for (std::size_t i = 0; i < v.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got[i])) << "slot " << i;
      ASSERT_NEAR(factor * v[i], got[i], 1e-3 * factor + 1e-9) << "slot " << i;
    }
  }
}

TEST_F(SealScaleBoundsTest, SavedScalesOutsideTheLevelAreRefusedAtTheLoad)
{
  const CTile c = encrypted(2);
  const PTile p = encoded(2);
  for (double scale : {1e308, 1e-300, 1.1e212}) {
    SCOPED_TRACE(scale);
    CTile tile = encrypted(1);
    const std::string tileBefore = saved(tile);
    std::istringstream cipherBytes(withScale(saved(c), c.getScale(), scale));
    EXPECT_THROW(tile.load(cipherBytes), std::runtime_error);
    EXPECT_TRUE(tileBefore == saved(tile)) << "the tile changed";

    PTile plain = encoded(1);
    const std::string plainBefore = saved(plain);
    std::istringstream plainBytes(withScale(p, scale));
    EXPECT_THROW(plain.load(plainBytes), std::runtime_error);
    EXPECT_TRUE(plainBefore == saved(plain)) << "the plaintext changed";
  }
  // The forms altered to their own scale load.
  CTile tile(*he);
  std::istringstream cipherBytes(withScale(saved(c), c.getScale(), c.getScale()));
  tile.load(cipherBytes);
  expectDecrypts(tile, 1.0, "loaded");
  PTile plain(*he);
  std::istringstream plainBytes(withScale(p, p.getScale()));
  plain.load(plainBytes);
  EXPECT_EQ(p.getScale(), plain.getScale());
}

TEST_F(SealScaleBoundsTest, PlaintextScalesAreHeldToTheirLevelToo)
{
  // Set on a plaintext, moved down with it, or given to the encoder.
  PTile p = encoded(2);
  const std::string before = saved(p);
  EXPECT_THROW(p.setScale(1e-300), std::invalid_argument);
  EXPECT_THROW(p.setScale(1e308), std::invalid_argument);
  EXPECT_TRUE(before == saved(p)) << "the plaintext changed";

  PTile high = encoded(2);
  high.setScale(std::ldexp(1.0, 100));
  const std::string highBefore = saved(high);
  EXPECT_THROW(high.setChainIndex(0), std::invalid_argument);
  EXPECT_TRUE(highBefore == saved(high)) << "the plaintext changed";

  Encoder encoder(*he);
  encoder.setDefaultScale(1e-300);
  PTile fresh = encoded(2);
  const std::string freshBefore = saved(fresh);
  EXPECT_THROW(encoder.encode(fresh, values(), 2), std::invalid_argument);
  EXPECT_THROW(encoder.encode(fresh, 0.5, 2), std::invalid_argument);
  EXPECT_TRUE(freshBefore == saved(fresh)) << "the plaintext changed";
}

namespace {

// A context whose table of exact scales can be skewed once its ciphertexts
// are made: the table then gives a scale the level does not work with.
class SkewedTableContext : public SealCkksContext
{
public:
  double skew = 1;

  double getAccurateScale(int chainIndex) const override
  {
    return skew * SealCkksContext::getAccurateScale(chainIndex);
  }
};

} // namespace

TEST(SealScaleBoundsDoors, AligningWithTheTableChecksTheScaleItSets)
{
  SkewedTableContext he;
  he.init(HeConfigRequirement::insecure(512, 2, 30, 10));
  CTile c(he);
  Encoder(he).encodeEncrypt(c, std::vector<double>{0.5, -1.5}, 1);
  auto& cipher = dynamic_cast<SealCkksCiphertext&>(c.getImpl());
  const std::string before = testutil::savedForm(c);
  he.skew = std::ldexp(1.0, 200);
  const double skewed = he.getAccurateScale(1);
  // The refusal every other door gives for this scale at this level.
  CTile other(c);
  const std::string refusal = testutil::messageOf([&] { other.setScale(skewed); });
  ASSERT_EQ(0u, refusal.find("scale out of bounds: ")) << refusal;
  EXPECT_THROW_MSG(cipher.alignWithAccurateScaling(), std::invalid_argument,
                   refusal);
  EXPECT_TRUE(before == testutil::savedForm(c)) << "the tile changed";
}
