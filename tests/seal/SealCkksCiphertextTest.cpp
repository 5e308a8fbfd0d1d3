/*
 * Tests SealCkksCiphertext against the same arithmetic done on plain complex values. Most tests
 * share one insecure 512-slot, depth-2 context that is built once per suite. The fixture helpers
 * form a pipeline: sample makes deterministic operands, encrypt encodes and encrypts them at a
 * chosen chain index, and expectValues decrypts the result and reports the worst slot. Besides the
 * values, tests pin the resulting chain index, the polynomial count and the scale, which must
 * equal the context's table scale exactly. Standalone contexts cover scaling without the accurate
 * table, rotation key configurations, serialization, debug printing, and scales that are off the
 * table.
 */
#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/PTile.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/utils/PrintOptions.h"
#include "tests/seal/SealTestUtils.h"

using namespace vantelis;

namespace {

using Complex = std::complex<double>;
using Values = std::vector<Complex>;

// Absolute bound on the complex distance in any single slot.
const double ciphertextEps = 1e-4;

// With depth 2 (the shared fixture's value), a fresh ciphertext starts at chain index 2, which the
// tests below rely on.
HeConfigRequirement smallRequirement(int depth)
{
  return HeConfigRequirement::insecure(512, depth, 40, 10);
}

/// One context per suite: key generation is the slow part.
class SealCkksCiphertextTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;

  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(smallRequirement(2));
  }
  static void TearDownTestSuite() { he.reset(); }

  // Gives distinct operands for distinct shifts. For example, slot 0 with shift 0.2 holds sin(0.2)
  // ≈ 0.199 + 0.5·cos(-0.2)i ≈ 0.490i.
  static Values sample(double shift)
  {
    Values v(he->slotCount());
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = Complex(std::sin(0.1 * i + shift), 0.5 * std::cos(0.3 * i - shift));
    return v;
  }

  // A negative chainIndex, the default, means the context's top chain index.
  static SealCkksCiphertext encrypt(const Values& values, int chainIndex = -1)
  {
    SealCkksEncoder encoder(*he);
    SealCkksPlaintext plain(*he);
    encoder.encode(plain, values,
                   chainIndex < 0 ? he->getTopChainIndex() : chainIndex);
    SealCkksCiphertext cipher(*he);
    encoder.encrypt(cipher, plain);
    return cipher;
  }

  static Values decrypt(const SealCkksCiphertext& cipher)
  {
    SealCkksEncoder encoder(*he);
    SealCkksPlaintext plain(*he);
    encoder.decrypt(plain, cipher);
    return encoder.decodeComplex(plain);
  }

  // Tracks the slot with the largest error so a failure names that slot's expected and actual
  // values. The size ASSERT runs first so the loop never indexes past the shorter vector.
  static void expectValues(const Values& expected, const SealCkksCiphertext& c,
                           const std::string& what)
  {
    const Values actual = decrypt(c);
    ASSERT_EQ(expected.size(), actual.size()) << what;
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
      if (std::abs(actual[i] - expected[i]) > worst) {
        worst = std::abs(actual[i] - expected[i]);
        at = i;
      }
    EXPECT_LT(worst, ciphertextEps) << what << ": slot " << at << " expected "
                          << expected[at] << " got " << actual[at];
  }
};

std::unique_ptr<SealCkksContext> SealCkksCiphertextTest::he;

} // namespace

TEST_F(SealCkksCiphertextTest, EncryptDecryptRoundTrip)
{
  const Values a = sample(0.2);
  SealCkksCiphertext c = encrypt(a);
  // A fresh encryption holds 2 polynomials at the table scale for its level.
  EXPECT_EQ(2, c.getChainIndex());
  EXPECT_EQ(2, c.getSize());
  EXPECT_EQ(he->getAccurateScale(2), c.getScale());
  EXPECT_FALSE(c.isEmpty());
  EXPECT_FALSE(c.isTransparent());
  expectValues(a, c, "round trip");
}

TEST_F(SealCkksCiphertextTest, ArithmeticAgreesWithPlainComputation)
{
  const Values a = sample(0.2);
  const Values b = sample(1.3);
  // op works in place on x. plain is the per-slot reference. chainIndex is the level expected
  // afterward: the three products drop from 2 to 1, while add, sub, negate and conjugate stay at
  // 2.
  struct Case
  {
    std::string name;
    std::function<void(SealCkksCiphertext&, const SealCkksCiphertext&)> op;
    std::function<Complex(Complex, Complex)> plain;
    int chainIndex;
  };
  const std::vector<Case> cases = {
      {"add", [](auto& x, const auto& y) { x.add(y); },
       [](Complex x, Complex y) { return x + y; }, 2},
      {"sub", [](auto& x, const auto& y) { x.sub(y); },
       [](Complex x, Complex y) { return x - y; }, 2},
      {"negate", [](auto& x, const auto&) { x.negate(); },
       [](Complex x, Complex) { return -x; }, 2},
      {"multiply", [](auto& x, const auto& y) { x.multiply(y); },
       [](Complex x, Complex y) { return x * y; }, 1},
      {"square", [](auto& x, const auto&) { x.square(); },
       [](Complex x, Complex) { return x * x; }, 1},
      {"conjugate", [](auto& x, const auto&) { x.conjugate(); },
       [](Complex x, Complex) { return std::conj(x); }, 2},
      {"multiplyScalar(double)", [](auto& x, const auto&) { x.multiplyScalar(0.75); },
       [](Complex x, Complex) { return 0.75 * x; }, 1},
  };
  for (const Case& c : cases) {
    SealCkksCiphertext x = encrypt(a);
    const SealCkksCiphertext y = encrypt(b);
    c.op(x, y);
    Values expected(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      expected[i] = c.plain(a[i], b[i]);
    expectValues(expected, x, c.name);
    EXPECT_EQ(c.chainIndex, x.getChainIndex()) << c.name;
    EXPECT_EQ(he->getAccurateScale(c.chainIndex), x.getScale()) << c.name;
    // Size 2 after every case, products included, shows that multiply leaves no third polynomial
    // behind.
    EXPECT_EQ(2, x.getSize()) << c.name;
  }
}

TEST_F(SealCkksCiphertextTest, ProductScaleIsTableScaleExactly)
{
  SealCkksCiphertext x = encrypt(sample(0.1));
  const SealCkksCiphertext y = encrypt(sample(0.7));
  // multiplyRaw alone keeps 3 polynomials and the product of the two scales. Only relinearize and
  // then rescale bring it back to 2 polynomials at chain index 1, with the table scale exactly.
  x.multiplyRaw(y);
  EXPECT_EQ(3, x.getSize());
  EXPECT_EQ(he->getAccurateScale(2) * he->getAccurateScale(2), x.getScale());
  x.relinearize();
  x.rescale();
  EXPECT_EQ(1, x.getChainIndex());
  EXPECT_EQ(he->getAccurateScale(1), x.getScale());
  // Encrypted directly at chain index 1 to match x's level, so the second product lands at 0 with
  // the table scale.
  SealCkksCiphertext z = encrypt(sample(0.4), 1);
  x.multiply(z);
  EXPECT_EQ(0, x.getChainIndex());
  EXPECT_EQ(he->getAccurateScale(0), x.getScale());
}

TEST_F(SealCkksCiphertextTest, RotationMovesDataLeft)
{
  const Values a = sample(0.5);
  const int slots = he->slotCount();
  for (int step : {1, 3, -2, 100, -255}) {
    SealCkksCiphertext x = encrypt(a);
    x.rotate(step);
    Values expected(slots);
    for (int i = 0; i < slots; ++i)
      expected[i] = a[((i + step) % slots + slots) % slots];
    expectValues(expected, x, "rotate " + std::to_string(step));
  }
}

TEST_F(SealCkksCiphertextTest, MultiplyAtChainIndexZeroNamesTheOperand)
{
  // Both operands already sit at the lowest level, so the refusal's message names 'this'.
  SealCkksCiphertext low = encrypt(sample(0.1), 0);
  SealCkksCiphertext high = encrypt(sample(0.2), 0);
  EXPECT_THROW_MSG(low.multiply(high), std::invalid_argument,
                   "SealCkksCiphertext::multiplyRaw - 'this' ciphertext is at "
                   "chain index 0. Can't multiply ciphertexts once they reach "
                   "chain index 0.");
  // Above chain index 0 the product's scale is refused as every scale
  // beyond its level's bounds is, in the engine's words.
  SealCkksCiphertext big = encrypt(sample(0.3), 1);
  SealCkksCiphertext other = encrypt(sample(0.4), 1);
  // The two 2^70 scales multiply to 2^140, which is the 1.3937965749081639e+42 in the message and
  // exceeds the 2^91 bound quoted for chain index 1.
  big.setScale(std::pow(2.0, 70));
  other.setScale(std::pow(2.0, 70));
  EXPECT_THROW_MSG(big.multiply(other), std::invalid_argument,
                   "scale out of bounds: the scale 1.3937965749081639e+42 is "
                   "outside the scales chain index 1 works with: above "
                   "2^-923 and below 2^91");
}

TEST_F(SealCkksCiphertextTest, MultiplyScalarLong)
{
  const Values a = sample(0.9);
  // The factors cover zero, both signs, one and small composites. Each must keep chain index 2 and
  // the original scale, so an integer factor costs no level.
  for (long factor : {1L, -1L, 2L, 3L, 5L, 6L, -4L, 0L, 7L, -5L}) {
    SealCkksCiphertext x = encrypt(a);
    const double scale = x.getScale();
    x.multiplyScalar(factor);
    Values expected(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
      expected[i] = static_cast<double>(factor) * a[i];
    const std::string what = "factor " + std::to_string(factor);
    expectValues(expected, x, what);
    EXPECT_EQ(2, x.getChainIndex()) << what;
    EXPECT_EQ(scale, x.getScale()) << what;
  }
  // Multiplying by 1 must leave the serialized bytes identical.
  SealCkksCiphertext one = encrypt(a);
  std::stringstream before, after;
  one.save(before);
  one.multiplyScalar(1L);
  one.save(after);
  EXPECT_EQ(before.str(), after.str());
}

TEST_F(SealCkksCiphertextTest, SetChainIndexKeepsValuesAndTableScale)
{
  const Values a = sample(0.3);
  SealCkksCiphertext x = encrypt(a);
  // Setting the current index is accepted. Going down a level re-sets the scale to that level's
  // table value.
  x.setChainIndex(2);
  EXPECT_EQ(2, x.getChainIndex());
  x.setChainIndex(1);
  EXPECT_EQ(1, x.getChainIndex());
  EXPECT_EQ(he->getAccurateScale(1), x.getScale());
  expectValues(a, x, "one level");
  SealCkksCiphertext y = encrypt(a);
  y.setChainIndex(0);
  EXPECT_EQ(0, y.getChainIndex());
  EXPECT_EQ(he->getAccurateScale(0), y.getScale());
  expectValues(a, y, "two levels");

  // Both refused moves throw, and x keeps chain index 1 afterward.
  EXPECT_THROW_MSG(y.setChainIndex(2), std::runtime_error,
                   "can only set the chain index down the prime chain, and "
                   "asked to go from 0 to 2");
  EXPECT_THROW_MSG(x.setChainIndex(-1), std::runtime_error,
                   "cannot set the chain index below zero, and asked to set to -1");
  EXPECT_EQ(1, x.getChainIndex());
}

TEST_F(SealCkksCiphertextTest, MemoryEstimateAndClone)
{
  SealCkksCiphertext x = encrypt(sample(0.3));
  // The estimate for a fresh ciphertext at chain index 2 is 512·3·16·2 = 49152 bytes.
  EXPECT_EQ(512 * 3 * 16 * 2, x.getEstimatedMemoryUsageBytes());
  // The clone is independent: negating x afterward leaves the copy decrypting to the original
  // values.
  std::shared_ptr<AbstractCiphertext> copy = x.doClone();
  x.negate();
  expectValues(sample(0.3), dynamic_cast<SealCkksCiphertext&>(*copy), "clone");
  // Asking remod for index 3 leaves this chain-index-2 ciphertext at 2.
  x.remod(3);
  EXPECT_EQ(2, x.getChainIndex());
}

TEST_F(SealCkksCiphertextTest, TransparentProductIsReported)
{
  SealCkksCiphertext x = encrypt(sample(0.3));
  // A zero product counts as transparent. A default-constructed ciphertext is both empty and
  // transparent.
  x.multiplyScalar(0L);
  EXPECT_TRUE(x.isTransparent());
  SealCkksCiphertext empty(*he);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(empty.isTransparent());
}

TEST_F(SealCkksCiphertextTest, SavedFormIsEngineSerializedAndLoadsBack)
{
  const Values a = sample(0.8);
  SealCkksCiphertext x = encrypt(a);
  std::stringstream stream;
  // save's return value must equal the bytes actually written, and the whole stream must be one
  // engine-serialized ciphertext after its header.
  const std::streamoff written = x.save(stream);
  const std::string bytes = stream.str();
  ASSERT_EQ(static_cast<std::size_t>(written), bytes.size());
  EXPECT_EQ(bytes.size(), sealtest::expectSealHeader(bytes, 0, 0, "ciphertext"));

  SealCkksCiphertext y(*he);
  EXPECT_EQ(written, y.load(stream));
  expectValues(a, y, "loaded");

  // A zstd-compressed ciphertext loads as well.
  std::stringstream compressed;
  // Saved straight through the engine object with zstd, bypassing the wrapper's save.
  x.getCiphertext().save(compressed, seal::compr_mode_type::zstd);
  SealCkksCiphertext z(*he);
  z.load(compressed);
  expectValues(a, z, "compressed");

  // A corrupt stream leaves the target as it was.
  std::string broken = bytes.substr(0, bytes.size() / 2);
  std::stringstream truncated(broken);
  EXPECT_ANY_THROW(y.load(truncated));
  expectValues(a, y, "after failed load");
}

TEST_F(SealCkksCiphertextTest, DebugPrintOfEncryptedContent)
{
  PrintOptions& options = getPrintOptions();
  // Print options are process-wide, so the original is restored before the checks run, keeping
  // printEncryptedContent from leaking into other tests.
  const PrintOptions saved = options;
  options.printEncryptedContent = true;
  SealCkksCiphertext x = encrypt(sample(0.3));
  std::ostringstream out;
  x.debugPrint("c", VERBOSITY_REGULAR, out);
  const std::uint64_t* w = x.getCiphertext().data();
  const std::size_t count = x.getCiphertext().dyn_array().size();
  std::ostringstream expected;
  // Regular verbosity shows the first four raw words and the last one.
  expected << "CIPHERTEXT [[" << w[0] << "," << w[1] << "," << w[2] << ","
           << w[3] << " ...  " << w[count - 1] << "] ]";
  std::ostringstream emptyOut;
  SealCkksCiphertext(*he).debugPrint("e", VERBOSITY_DETAILED, emptyOut);
  options = saved;
  EXPECT_EQ(expected.str(), out.str());
  EXPECT_EQ("CIPHERTEXT [[] ]", emptyOut.str());

  std::ostringstream detailed;
  x.debugPrint("c", VERBOSITY_DETAILED, detailed);
  const Values values = decrypt(x);
  double maxValue = 0;
  for (const Complex& v : values)
    maxValue = std::max(maxValue, std::abs(v));
  std::ostringstream facts;
  // The size 6144 is 2 polynomials × 3 primes × 1024 coefficients. The text must match character
  // for character, including padding.
  facts << "chain index         : 2\n"
        << "max value           : " << maxValue << "\n"
        << "bit usage           : " << std::log2(x.getScale() * maxValue) << "\n"
        << "slots               : 512\n"
        << "size (polys)        : 2\n"
        << "scale               : " << x.getScale() << " = 2^"
        << std::log(x.getScale()) / std::log(2.0) << "\n"
        << "poly_modulus_degree_: 1024\n"
        << "coeff_modulus_size_ : 3\n"
        << "is_ntt_form         : 1\n"
        << "data_               : size=6144 capacity=2\n";
  const std::string text = detailed.str();
  EXPECT_NE(std::string::npos, text.find(facts.str())) << text.substr(0, 1500);
  // The ciphertext facts must come before the embedded plaintext section. Detailed verbosity must
  // not list the polynomials.
  EXPECT_LT(text.find(facts.str()), text.find("SEAL-CKKS Plaintext c: plaintext"));
  EXPECT_EQ(std::string::npos, text.find("ciphertext polynomials"));

  // Extra detail lists each polynomial: one residue per prime of a coefficient.
  getPrintOptions().numPrintedElements = 2;
  std::ostringstream extra;
  x.debugPrint("c", VERBOSITY_EXTRA_DETAILED, extra);
  options = saved;
  const std::uint64_t* data = x.getCiphertext().data();
  std::ostringstream poly1;
  poly1 << "Poly[1]:\n";
  for (std::size_t i : {0, 1, 1023}) {
    if (i == 1023)
      poly1 << ":\n";
    poly1 << "coef[" << i << "]=";
    for (std::size_t j = 0; j < 3; ++j)
      poly1 << " " << data[1 * 1024 * 3 + j * 1024 + i];
    poly1 << "\n";
  }
  poly1 << "\n";
  EXPECT_NE(std::string::npos, extra.str().find("ciphertext polynomials: \nPoly[0]:\n"));
  EXPECT_NE(std::string::npos, extra.str().find(poly1.str()));
}

TEST(SealCkksCiphertextRescale, WithoutAccurateScalingDividesByPowerOfTwo)
{
  SealCkksContext he;
  // Set before init, so this context never uses the table scales.
  he.setUseAccurateScaling(false);
  he.init(smallRequirement(2));
  SealCkksEncoder encoder(he);
  SealCkksPlaintext plain(he);
  encoder.encode(plain, std::vector<double>{1.5, -2.0}, 2);
  // Without accurate scaling the encoding scale is exactly 2^40.
  EXPECT_EQ(std::pow(2.0, 40), plain.getScale());
  SealCkksCiphertext x(he), y(he);
  encoder.encrypt(x, plain);
  encoder.encrypt(y, plain);
  x.multiply(y);
  EXPECT_EQ(1, x.getChainIndex());
  // After rescaling, the reported scale stays 2^40 instead of the quotient by the dropped prime.
  EXPECT_EQ(std::pow(2.0, 40), x.getScale());
  SealCkksPlaintext out(he);
  encoder.decrypt(out, x);
  const std::vector<double> values = encoder.decodeDouble(out);
  // The prime is not exactly 2^40: the value is off by their ratio.
  EXPECT_NEAR(2.25, values[0], 1e-3);
  EXPECT_NEAR(4.0, values[1], 1e-3);

  SealCkksCiphertext z(he);
  encoder.encrypt(z, plain);
  const double scale = z.getScale();
  z.setChainIndex(0);
  // Moving down keeps the scale unchanged. followsAccurateScaling then asserts, because the
  // context has accurate scaling off.
  EXPECT_EQ(scale, z.getScale());
  EXPECT_THROW_ASSERT(z.followsAccurateScaling(), "hebase/seal/SealCkksCiphertext",
                      "followsAccurateScaling", "he.getUseAccurateScaling()");
}

TEST(SealCkksCiphertextRotations, RotationKeysFollowPublicFunctions)
{
  HeConfigRequirement none = smallRequirement(1);
  // No rotation keys at all, so any rotate throws the context's message.
  none.publicFunctions.setRotate(NO_ROTATIONS);
  SealCkksContext noRotations;
  noRotations.init(none);
  SealCkksEncoder encoder(noRotations);
  SealCkksPlaintext plain(noRotations);
  encoder.encode(plain, std::vector<double>{1, 2, 3}, 1);
  SealCkksCiphertext x(noRotations);
  encoder.encrypt(x, plain);
  EXPECT_THROW_MSG(x.rotate(1), std::runtime_error,
                   "This SealCkksContext does not support rotations");

  HeConfigRequirement custom = smallRequirement(1);
  custom.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  // Only steps 2 and 8 are requested. rotate(10) must still succeed: slot 0 holds 10 and slot 511
  // holds (511+10) mod 512 = 9. rotate(1) fails with a different message.
  custom.publicFunctions.setRotationSteps({2, 8});
  SealCkksContext customRotations;
  customRotations.init(custom);
  SealCkksEncoder customEncoder(customRotations);
  SealCkksPlaintext p(customRotations);
  std::vector<double> values(512);
  for (int i = 0; i < 512; ++i)
    values[i] = i;
  customEncoder.encode(p, values, 1);
  SealCkksCiphertext y(customRotations);
  customEncoder.encrypt(y, p);
  y.rotate(10);
  SealCkksPlaintext out(customRotations);
  customEncoder.decrypt(out, y);
  const std::vector<double> rotated = customEncoder.decodeDouble(out);
  EXPECT_NEAR(10.0, rotated[0], 1e-4);
  EXPECT_NEAR(9.0, rotated[511], 1e-4);
  EXPECT_THROW_MSG(y.rotate(1), std::runtime_error,
                   "The used SealCKKSContext does not support the required rotation.");
}

TEST_F(SealCkksCiphertextTest, TransparentTileResultsAreReRandomised)
{
  const Values a = sample(0.6);
  Encoder encoder(*he);
  CTile tile(*he);
  encoder.encodeEncrypt(tile, a);
  const CTile copy(tile);
  // x − x decrypts to zeros, yet the tile must not report itself transparent.
  tile.sub(copy);
  EXPECT_FALSE(tile.getImpl().isTransparent());
  expectValues(Values(a.size()), dynamic_cast<const SealCkksCiphertext&>(tile.getImpl()),
               "x - x");

  // A product by zero followed by a plaintext addition keeps the plaintext.
  CTile product(*he);
  encoder.encodeEncrypt(product, a);
  product.multiplyScalar(0L);
  PTile plain(*he);
  // Encoded at the product's chain index so the addition happens at one level. Only slots 0 and 1
  // are nonzero.
  encoder.encode(plain, std::vector<double>{2.0, -1.0}, product.getChainIndex());
  product.addPlain(plain);
  Values expected(a.size());
  expected[0] = 2.0;
  expected[1] = -1.0;
  CTile other(*he);
  // The scalar 1.0 is expected in every slot, which is why the loop below adds 1 to each one.
  encoder.encodeEncrypt(other, 1.0, product.getChainIndex());
  product.add(other);
  for (Complex& v : expected)
    v += 1.0;
  EXPECT_FALSE(product.getImpl().isTransparent());
  expectValues(expected, dynamic_cast<const SealCkksCiphertext&>(product.getImpl()),
               "0 * x + p + 1");
}

TEST_F(SealCkksCiphertextTest, ScalesOffTheTableAreLeftAsTheyAre)
{
  const double top = he->getAccurateScale(2);
  struct Case { const char* name; double scale; bool follows; };
  // One ulp either way still counts as following the table, while a relative 1e-12 offset does
  // not. The tolerance therefore lies between those two.
  const Case cases[] = {
      {"table scale", top, true},
      {"one ulp above", std::nextafter(top, 2 * top), true},
      {"one ulp below", std::nextafter(top, 0.0), true},
      {"relative 1e-12 off", top * (1 + 1e-12), false},
  };
  for (const Case& c : cases) {
    SealCkksCiphertext x = encrypt(sample(0.1));
    x.setScale(c.scale);
    EXPECT_EQ(c.follows, x.followsAccurateScaling()) << c.name;
  }

  // A product whose scale is off the table keeps the engine's quotient.
  const Values a = sample(0.1);
  const Values b = sample(0.7);
  SealCkksCiphertext x = encrypt(a);
  const SealCkksCiphertext y = encrypt(b);
  // The data was encoded at top, so declaring 1.5·top makes x read as a/1.5. That is why the
  // expected values are a·b/1.5.
  x.setScale(1.5 * top);
  x.multiply(y);
  const double q2 = static_cast<double>((*he->getModulusChain())[2]);
  EXPECT_EQ(1, x.getChainIndex());
  // The product's scale is not snapped to the table: it is 1.5·top² divided by the prime at index
  // 2.
  EXPECT_DOUBLE_EQ(1.5 * top * top / q2, x.getScale());
  EXPECT_FALSE(x.followsAccurateScaling());
  Values expected(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    expected[i] = a[i] * b[i] / 1.5;
  expectValues(expected, x, "product off the table");

  // Moving it down is a plain modulus switch: the scale stays.
  const double scale = x.getScale();
  x.setChainIndex(0);
  EXPECT_EQ(0, x.getChainIndex());
  EXPECT_EQ(scale, x.getScale());
  // Values survive the switch unchanged, with the off-table scale still in force.
  expectValues(expected, x, "switched down");
}
