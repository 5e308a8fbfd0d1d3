/*
 * Tests the SEAL CKKS plaintext and its encoder: which scale an encode picks, encode and decode
 * round trips, changes of chain index, cloning, the memory estimate, the saved form, and the
 * debug-print and number helpers. The suite builds two contexts from the same requirements, one
 * with accurate scaling and one without, so each behaviour can be compared across both. Each test
 * saves the global print options in SetUp and restores them in TearDown, so changes to
 * numPrintedElements stay inside that test. The last tests build raw engine plaintexts with chosen
 * coefficients to check how values wider than 64 bits are printed.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <seal/util/ntt.h>

#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/seal/SealCkksEncoder.h"
#include "hebase/seal/SealCkksPlaintext.h"
#include "hebase/utils/PrintOptions.h"
#include "tests/seal/SealTestUtils.h"

using namespace vantelis;
using boost::multiprecision::cpp_int;

namespace {

class SealCkksPlaintextTest : public ::testing::Test
{
protected:
  // he uses the per-chain-index accurate scales, while plainScaled has them turned off and uses
  // one fixed scale.
  static std::unique_ptr<SealCkksContext> he;
  static std::unique_ptr<SealCkksContext> plainScaled;

  static void SetUpTestSuite()
  {
    // 512 slots and top chain index 3, which the tests rely on in their loops and error messages.
    HeConfigRequirement req = HeConfigRequirement::insecure(512, 3, 30, 10);
    req.publicFunctions.clear();
    req.publicFunctions.setEncrypt(true);
    he = std::make_unique<SealCkksContext>();
    he->init(req);
    plainScaled = std::make_unique<SealCkksContext>();
    // The flag has to be set before init to take effect on this context.
    plainScaled->setUseAccurateScaling(false);
    plainScaled->init(req);
  }
  static void TearDownTestSuite()
  {
    he.reset();
    plainScaled.reset();
  }

  void SetUp() override { savedOptions = getPrintOptions(); }
  // getPrintOptions gives a reference to the shared options, so assigning through it undoes what
  // the test changed.
  void TearDown() override { getPrintOptions() = savedOptions; }

  PrintOptions savedOptions;
};

std::unique_ptr<SealCkksContext> SealCkksPlaintextTest::he;
std::unique_ptr<SealCkksContext> SealCkksPlaintextTest::plainScaled;

std::vector<double> ramp(int n)
{
  std::vector<double> v(n);
  // Values run from -1.0 up to 0.01 * (n - 1) - 1, which is 4.11 for 512 slots.
  for (int i = 0; i < n; ++i)
    v[i] = 0.01 * i - 1.0;
  return v;
}

void expectNear(const std::vector<double>& expected,
                const std::vector<double>& actual, double eps,
                const std::string& what)
{
  ASSERT_GE(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(expected[i], actual[i], eps) << what << ", slot " << i;
}

} // namespace

TEST_F(SealCkksPlaintextTest, EncoderUsesTableScaleOrItsOwn)
{
  SealCkksEncoder encoder(*he);
  SealCkksPlaintext p(*he);
  // On the accurate context, each chain index 0 to 3 gets its own scale from the table.
  for (int c = 0; c <= 3; ++c) {
    encoder.encode(p, 1.5, c);
    EXPECT_EQ(c, p.getChainIndex());
    EXPECT_EQ(he->getAccurateScale(c), p.getScale()) << "chain index " << c;
  }
  // An explicit default scale overrides the table, and restoreDefaultScale brings the table back.
  encoder.setDefaultScale(std::pow(2.0, 30));
  encoder.encode(p, 1.5, 2);
  EXPECT_EQ(std::pow(2.0, 30), p.getScale());
  encoder.restoreDefaultScale();
  encoder.encode(p, 1.5, 2);
  EXPECT_EQ(he->getAccurateScale(2), p.getScale());

  SealCkksEncoder other(*plainScaled);
  SealCkksPlaintext q(*plainScaled);
  other.encode(q, 1.5, 1);
  // Without accurate scaling, the scale is 2^30 at any chain index, matching the 30 in the
  // requirements.
  EXPECT_EQ(std::pow(2.0, 30), q.getScale());
}

TEST_F(SealCkksPlaintextTest, EncodeAndDecodeValues)
{
  SealCkksEncoder encoder(*he);
  SealCkksPlaintext p(*he);
  // A single long is broadcast to every slot.
  encoder.encode(p, 3L, 3);
  expectNear(std::vector<double>(512, 3.0), encoder.decodeDouble(p), 1e-5, "long");

  // A vector shorter than the slot count is padded with zeros, so slots 3 to 511 decode as 0.
  encoder.encode(p, std::vector<double>{1.25, -2.5, 4.0}, 3);
  std::vector<double> expected(512, 0.0);
  expected[0] = 1.25;
  expected[1] = -2.5;
  expected[2] = 4.0;
  expectNear(expected, encoder.decodeDouble(p), 1e-5, "short vector");

  const std::vector<std::complex<double>> values = {{1, 2}, {-3, 0.5}};
  encoder.encode(p, values, 1);
  const auto decoded = encoder.decodeComplex(p);
  EXPECT_NEAR(0.0, std::abs(decoded[1] - values[1]), 1e-5);

  // 513 values are one more than the 512 slots.
  EXPECT_THROW(encoder.encode(p, std::vector<double>(513, 1.0), 3),
               std::invalid_argument);
  // Chain index 5 is above the top of 3. The accurate context trips an assertion inside
  // getAccurateScale, while the plain context throws invalid_argument, so the same input fails by
  // two different paths.
  EXPECT_THROW_ASSERT(encoder.encode(p, 1.0, 5), "hebase/seal/SealCkksContext",
                      "getAccurateScale",
                      "(chainIndex >= 0) && (chainIndex <= getTopChainIndex())");
  SealCkksEncoder other(*plainScaled);
  SealCkksPlaintext q(*plainScaled);
  EXPECT_THROW_MSG(other.encode(q, 1.0, 5), std::invalid_argument,
                   "illegal chain index count");
}

TEST_F(SealCkksPlaintextTest, SetChainIndexReencodesOrSwitches)
{
  SealCkksEncoder encoder(*he);
  const std::vector<double> values = ramp(512);

  SealCkksPlaintext p(*he);
  encoder.encode(p, values, 3);
  // Lowering the chain index on the accurate context gives the table scale of the new index, and
  // the values still decode.
  p.setChainIndex(1);
  EXPECT_EQ(1, p.getChainIndex());
  EXPECT_EQ(he->getAccurateScale(1), p.getScale());
  expectNear(values, encoder.decodeDouble(p), 1e-5, "down, accurate");

  // Raising the chain index back to 3 also keeps the values.
  p.setChainIndex(3);
  EXPECT_EQ(3, p.getChainIndex());
  EXPECT_EQ(he->getAccurateScale(3), p.getScale());
  expectNear(values, encoder.decodeDouble(p), 1e-5, "up");

  SealCkksEncoder other(*plainScaled);
  SealCkksPlaintext q(*plainScaled);
  other.encode(q, values, 3);
  // On the plain context, switching down keeps the fixed 2^30 scale.
  q.setChainIndex(0);
  EXPECT_EQ(0, q.getChainIndex());
  EXPECT_EQ(std::pow(2.0, 30), q.getScale());
  expectNear(values, other.decodeDouble(q), 1e-5, "down, switched");
  // followsAccurateScaling may only be asked of a plaintext whose context uses accurate scaling.
  EXPECT_THROW_ASSERT(q.followsAccurateScaling(), "hebase/seal/SealCkksPlaintext",
                      "followsAccurateScaling", "heContext.getUseAccurateScaling()");

  EXPECT_THROW_MSG(p.setChainIndex(-1), std::runtime_error,
                   "cannot set the chain index below zero, and asked to set to -1");
}

TEST_F(SealCkksPlaintextTest, ChainIndexAboveTheTopIsRefusedByItsOwnError)
{
  // Both contexts must give the same error for a chain index above the top.
  for (SealCkksContext* context : {he.get(), plainScaled.get()}) {
    SCOPED_TRACE(context->getUseAccurateScaling() ? "accurate" : "plain");
    SealCkksEncoder encoder(*context);
    const std::vector<double> values = ramp(512);
    SealCkksPlaintext p(*context);
    encoder.encode(p, values, 1);
    for (int target : {4, 100}) {
      EXPECT_THROW_MSG(p.setChainIndex(target), std::runtime_error,
                       "cannot set the chain index above the top chain index "
                       "3, and asked to set to " +
                           std::to_string(target));
      // A refused call leaves the chain index unchanged at 1.
      EXPECT_EQ(1, p.getChainIndex());
    }
    p.setChainIndex(3);
    EXPECT_EQ(3, p.getChainIndex());
    expectNear(values, encoder.decodeDouble(p), 1e-5, "raised to the top");
  }
}

TEST_F(SealCkksPlaintextTest, FreshPlaintextAndMemoryEstimate)
{
  SealCkksPlaintext fresh(*he);
  EXPECT_TRUE(fresh.isAllZeroes());
  EXPECT_EQ(512, fresh.slotCount());
  SealCkksEncoder encoder(*he);
  encoder.encode(fresh, 2.0, 2);
  EXPECT_FALSE(fresh.isAllZeroes());
  // At chain index 2 the estimate is 512 * 3 * 16 = 24576 bytes.
  EXPECT_EQ(512 * 3 * 16, fresh.getEstimatedMemoryUsageBytes());
  std::shared_ptr<AbstractPlaintext> copy = fresh.doClone();
  // Encoding again into the original leaves the clone decoding 2, so the two do not share data.
  encoder.encode(fresh, 5.0, 2);
  expectNear(std::vector<double>(512, 2.0), encoder.decodeDouble(*copy), 1e-5,
             "clone");
}

TEST_F(SealCkksPlaintextTest, SavedFormIsCompressedEngineObject)
{
  SealCkksEncoder encoder(*he);
  SealCkksPlaintext p(*he);
  const std::vector<double> values = ramp(512);
  encoder.encode(p, values, 2);
  std::stringstream stream;
  const std::streamoff written = p.save(stream);
  const std::string bytes = stream.str();
  // save returns the number of bytes written, which must equal the whole stream.
  ASSERT_EQ(static_cast<std::size_t>(written), bytes.size());
  EXPECT_EQ(bytes.size(), sealtest::expectSealHeader(bytes, 0, 2, "plaintext"));

  SealCkksPlaintext loaded(*he);
  // load returns the same count and restores the scale and chain index.
  EXPECT_EQ(written, loaded.load(stream));
  EXPECT_EQ(p.getScale(), loaded.getScale());
  EXPECT_EQ(2, loaded.getChainIndex());
  expectNear(values, encoder.decodeDouble(loaded), 1e-5, "loaded");

  // Plaintexts the engine saves uncompressed or with zlib load as well as the wrapper's own saved
  // form.
  for (auto mode : {seal::compr_mode_type::none, seal::compr_mode_type::zlib}) {
    std::stringstream other;
    p.getPlaintext().save(other, mode);
    SealCkksPlaintext q(*he);
    q.load(other);
    expectNear(values, encoder.decodeDouble(q), 1e-5, "other compression");
  }
}

TEST_F(SealCkksPlaintextTest, InspectionHelpers)
{
  SealCkksPlaintext p(*he);
  std::vector<std::uint64_t> moduli = {7, 11, 13};
  for (std::int64_t v : {0L, 1L, -5L, 200L, -500L}) {
    std::vector<std::uint64_t> residues;
    for (std::uint64_t m : moduli)
      residues.push_back(static_cast<std::uint64_t>(((v % (std::int64_t)m) + (std::int64_t)m) %
                                                   (std::int64_t)m));
    // The moduli multiply to 1001, and crt returns the value in the signed range, so -500 comes
    // back as -500 and not as 501.
    EXPECT_EQ(cpp_int(v), p.crt(residues, moduli)) << "value " << v;
  }
  cpp_int x, y;
  // gcd(240, 46) is 2, and x and y receive Bezout coefficients, which the next line checks.
  EXPECT_EQ(cpp_int(2), p.gcd_extended(cpp_int(240), cpp_int(46), &x, &y));
  EXPECT_EQ(cpp_int(2), cpp_int(240) * x + cpp_int(46) * y);

  const std::uint64_t words[] = {5, 5, 5, 9, 0, 0};
  auto copy = p.getLongArray(words, 6);
  EXPECT_EQ(9u, copy[3]);
  EXPECT_FALSE(p.equalCoefs(copy, 3, 2));
  EXPECT_TRUE(p.equalCoefs(copy, 1, 2));
  EXPECT_TRUE(p.constCoefs(p.getLongArray(words + 3, 3), 3, 1));
  // A negative length is rejected by the array allocation.
  EXPECT_THROW(p.getLongArray(words, -1), std::bad_array_new_length);
}

TEST_F(SealCkksPlaintextTest, DebugPrintArrayLayouts)
{
  SealCkksPlaintext p(*he);
  getPrintOptions().numPrintedElements = 2;
  struct Case { std::vector<std::uint64_t> words; std::size_t n, k; std::string expected; };
  const std::vector<Case> cases = {
      {{4, 4, 4, 4, 4, 4, 4, 4, 4}, 3, 3, "  coef[0-2]=4*3\n"},
      {{7, 0, 0, 8, 0, 0}, 3, 2, "  coef[0]=7, 8\n  coef[1-2]=0\n"},
      {{1, 2, 3, 4, 5, 1, 9, 9, 9, 1}, 5, 2,
       "  coef[0]=1*2\n  coef[1]=2, 9\n:\n  coef[4]=5, 1\n"},
      {{1, 2, 3, 4}, 4, 1, "  coef[0]=1\n  coef[1]=2\n:\n  coef[3]=4\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    p.debugPrintArray(p.getLongArray(c.words.data(), static_cast<int>(c.words.size())),
                      c.n, c.k, out);
    EXPECT_EQ(c.expected, out.str());
  }
}

TEST_F(SealCkksPlaintextTest, PrintLongCoefsCountsAndElides)
{
  SealCkksEncoder encoder(*he);
  SealCkksPlaintext p(*he);
  encoder.encode(p, -2.0, 1);
  struct Case { int n; std::size_t lines; bool tail; };
  // -1 prints a header line plus all 1024 coefficients, and 1023 prints 1023 of them without the
  // elision mark. 4 prints four coefficients plus two more lines, one of them " ... ".
  const Case cases[] = {{-1, 1 + 1024, false}, {4, 1 + 4 + 2, true}, {1023, 1 + 1023, false}};
  for (const Case& c : cases) {
    std::ostringstream out;
    p.printLongCoefs(c.n, out);
    const std::string text = out.str();
    EXPECT_EQ(c.lines, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')))
        << "n = " << c.n;
    EXPECT_EQ(c.tail, text.find(" ... \n") != std::string::npos) << "n = " << c.n;
  }
  // A constant is the constant coefficient: -2 times the scale.
  std::ostringstream out;
  p.printLongCoefs(1, out);
  // A constant puts its value times the scale, rounded, into coefficient 0, and the CRT line
  // prints it signed.
  const cpp_int expected(static_cast<long long>(std::llround(-2.0 * p.getScale())));
  std::ostringstream line;
  line << "  coefCRT[0]=" << expected << "\n";
  EXPECT_NE(std::string::npos, out.str().find(line.str())) << out.str();
}

TEST_F(SealCkksPlaintextTest, DetailedPrintOfConstant)
{
  SealCkksEncoder encoder(*he);
  SealCkksPlaintext p(*he);
  encoder.encode(p, 3.25, 1);
  getPrintOptions().numPrintedElements = 4;
  std::ostringstream out;
  p.debugPrint("pt", VERBOSITY_EXTRA_DETAILED, out);
  const std::string text = out.str();
  EXPECT_NE(std::string::npos, text.find("SEAL-CKKS Plaintext pt:")) << text;
  EXPECT_NE(std::string::npos, text.find("chain index        : 1\n"));
  // The post-NTT form of a constant has all 1024 coefficients equal, while in coefficient form
  // only coefficient 0 is nonzero.
  EXPECT_NE(std::string::npos, text.find("coefs (post-NTT):\n  coef[0-1023]="));
  EXPECT_NE(std::string::npos, text.find("  coef[1-1023]=0\n"));
  EXPECT_NE(std::string::npos, text.find("post remod coefs:\n"));
  EXPECT_EQ(std::string::npos, text.find("ERROR:"));
  // Only coefficient 0 is nonzero, so the mean is c / 1024 in integer division.
  const long long c = std::llround(3.25 * p.getScale());
  EXPECT_NE(std::string::npos,
            text.find("max  coef                    : " + std::to_string(c) + "\n"));
  EXPECT_NE(std::string::npos,
            text.find("mean coef                    : " + std::to_string(c / 1024) +
                      "\n"));
}

namespace {

/// A plaintext of the first data level whose every coefficient is `value`.
SealCkksPlaintext constantCoefficients(const SealCkksContext& he, const cpp_int& value)
{
  // Works on the first data level, the one with every prime.
  const auto data = he.getSealContext()->first_context_data();
  const std::size_t n = data->parms().poly_modulus_degree();
  const auto& primes = data->parms().coeff_modulus();
  // One row of n coefficients per prime.
  seal::Plaintext raw(n * primes.size());
  for (std::size_t r = 0; r < primes.size(); ++r) {
    const cpp_int q = primes[r].value();
    // The residue is normalised into [0, q) so negative values work too.
    const std::uint64_t residue = static_cast<std::uint64_t>(((value % q) + q) % q);
    std::uint64_t* row = raw.data() + r * n;
    std::fill(row, row + n, residue);
    // Every coefficient is filled with the residue before the forward NTT, so in coefficient form
    // each coefficient equals value modulo that prime.
    seal::util::ntt_negacyclic_harvey(row, data->small_ntt_tables()[r]);
  }
  raw.parms_id() = data->parms_id();
  raw.scale() = std::pow(2.0, 50);
  std::stringstream stream;
  raw.save(stream, seal::compr_mode_type::none);
  SealCkksPlaintext p(he);
  // The raw object goes through a stream into the wrapper, because the wrapper is filled here only
  // through load.
  p.load(stream);
  return p;
}

std::unique_ptr<SealCkksContext> wideContext()
{
  // A 60-bit first prime: coefficients close to 2^59.
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 49, 10);
  // After clear no public functions are asked for, so init creates no keys.
  req.publicFunctions.clear();
  auto he = std::make_unique<SealCkksContext>();
  he->init(req);
  return he;
}

} // namespace

TEST_F(SealCkksPlaintextTest, DetailedPrintOfLargeCoefficientsHasExactMean)
{
  // Every coefficient is (q0 - 1) / 2, the largest positive residue: their
  // sum is far above 2^63, and the mean is that value itself.
  const std::unique_ptr<SealCkksContext> wide = wideContext();
  const std::uint64_t q0 = wide->getModulusChain()->at(0);
  // This is the largest residue that still reads as positive.
  const std::uint64_t half = (q0 - 1) / 2;
  SealCkksPlaintext p = constantCoefficients(*wide, cpp_int(half));

  std::ostringstream out;
  p.debugPrintPlaintext(wide->getCkksEncoder(), *wide, p.getPlaintext(), "",
                        VERBOSITY_DETAILED, out);
  const std::string text = out.str();
  EXPECT_NE(std::string::npos,
            text.find("max  coef                    : " + std::to_string(half) + "\n"))
      << text.substr(0, 2000);
  EXPECT_NE(std::string::npos,
            text.find("mean coef                    : " + std::to_string(half) + "\n"));
}

TEST_F(SealCkksPlaintextTest, TwoPrimeCheckReconstructsValuesBeyondSixtyFourBits)
{
  const std::unique_ptr<SealCkksContext> wide = wideContext();
  // 2^80 is larger than the roughly 60-bit first prime, so the printed value can only come from
  // combining the residues of more than one prime.
  const cpp_int value = cpp_int(1) << 80;
  SealCkksPlaintext p = constantCoefficients(*wide, value);
  getPrintOptions().numPrintedElements = 2;
  std::ostringstream out;
  p.debugPrintPlaintext(wide->getCkksEncoder(), *wide, p.getPlaintext(), "",
                        VERBOSITY_EXTRA_DETAILED, out);
  const std::string text = out.str();
  std::ostringstream line;
  // The check looks for the full 2^80 inside the " <value=" part of a coefficient line.
  line << " <" << value << "=";
  EXPECT_NE(std::string::npos, text.find(line.str())) << text.substr(0, 3000);
  EXPECT_EQ(std::string::npos, text.find("ERROR:"));
  // Indexes 0 and 1, the elision mark, and the last index.
  EXPECT_EQ(3, std::count(text.begin(), text.end(), '<'));

  std::ostringstream crtOut;
  // The CRT print of coefficient 0 must also give the whole 2^80.
  p.printLongCoefs(1, crtOut);
  std::ostringstream crtLine;
  crtLine << "  coefCRT[0]=" << value << "\n";
  EXPECT_NE(std::string::npos, crtOut.str().find(crtLine.str())) << crtOut.str();
}
