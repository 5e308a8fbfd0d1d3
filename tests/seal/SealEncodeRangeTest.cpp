// Every encode of the SEAL backend, of a scalar, an integer, a vector or
// complex values, takes every value the context advertises at the chain
// index (getMaxAllowedValue) and refuses the values beyond it, decided from
// the chain index, the scale and the value. The engine keeps spare bits
// below each level's modulus and refused values from half the advertised
// range on; at chain index 0 that was every value from 2^(I-1). A value
// that is no finite number is refused by name.

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "tests/TestUtils.h"

using namespace vantelis;

namespace {

/// A context that advertises half the values its primes hold, as a context
/// whose first prime is one bit narrower does at chain index 0.
class HalfRangeSealContext : public SealCkksContext
{
public:
  std::vector<double> getMaxAllowedValues() const override
  {
    std::vector<double> values = SealCkksContext::getMaxAllowedValues();
    for (double& v : values)
      v = std::floor(v / 2);
    return values;
  }
};

class SealEncodeRangeTest : public ::testing::Test
{
protected:
  static std::unique_ptr<SealCkksContext> he;
  static std::unique_ptr<HalfRangeSealContext> halfRange;

  static void SetUpTestSuite()
  {
    he = std::make_unique<SealCkksContext>();
    he->init(HeConfigRequirement(4096, 2, 40, 10));
    halfRange = std::make_unique<HalfRangeSealContext>();
    halfRange->init(HeConfigRequirement::insecure(512, 1, 40, 10));
  }
  static void TearDownTestSuite()
  {
    he.reset();
    halfRange.reset();
  }

  using Encode = std::function<void(const Encoder&, CTile&, double, int)>;

  struct Path
  {
    std::string name;
    // Puts v (or the complex value of magnitude v) in every slot of an
    // encrypted zero.
    Encode encode;
    bool complex = false;
    bool integer = false;
  };

  static std::vector<Path> paths(const HeContext& context)
  {
    const std::size_t slots = context.slotCount();
    return {
        {"double", [](const Encoder& e, CTile& c, double v, int ci) {
           e.encodeEncrypt(c, v, ci);
         }},
        {"long",
         [](const Encoder& e, CTile& c, double v, int ci) {
           e.encodeEncrypt(c, static_cast<long>(v), ci);
         },
         false, true},
        {"vector", [slots](const Encoder& e, CTile& c, double v, int ci) {
           e.encodeEncrypt(c, std::vector<double>(slots, v), ci);
         }},
        {"complex vector",
         [slots](const Encoder& e, CTile& c, double v, int ci) {
           e.encodeEncrypt(c, std::vector<std::complex<double>>(slots, complexOf(v)),
                           ci);
         },
         true},
        {"addScalar", [](const Encoder&, CTile& c, double v, int) {
           c.addScalar(v);
         }},
    };
  }

  static std::complex<double> complexOf(double v) { return {0.6 * v, -0.8 * v}; }

  // Whether a path can hold v: a long holds integers below 2^63.
  static bool holds(const Path& path, double v)
  {
    return !path.integer || std::fabs(v) < std::ldexp(1.0, 62);
  }

  static double largestError(const HeContext& context, const CTile& c,
                             const Path& path, double v)
  {
    const std::complex<double> expected =
        path.complex ? complexOf(v) : std::complex<double>(v, 0);
    double worst = 0;
    for (const std::complex<double>& g : Encoder(context).decryptDecodeComplex(c))
      worst = std::max(worst, std::abs(g - expected));
    return worst;
  }
};

std::unique_ptr<SealCkksContext> SealEncodeRangeTest::he;
std::unique_ptr<HalfRangeSealContext> SealEncodeRangeTest::halfRange;

} // namespace

TEST_F(SealEncodeRangeTest, EveryPathTakesTheAdvertisedValuesAtEveryChainIndex)
{
  const Encoder encoder(*he);
  for (int ci = 0; ci <= he->getTopChainIndex(); ++ci) {
    const double allowed = he->getMaxAllowedValue(ci);
    // Above half the range the engine's spare bits refused every value; at
    // chain index 0 the advertised value itself is taken as well.
    std::vector<double> taken = {std::floor(0.75 * allowed),
                                 -std::floor(0.75 * allowed)};
    if (ci == 0) {
      taken.push_back(allowed);
      taken.push_back(-allowed);
      taken.push_back(600);
    }
    for (const Path& path : paths(*he)) {
      for (double v : taken) {
        if (!holds(path, v))
          continue;
        SCOPED_TRACE(path.name + " of " + std::to_string(v) + " at chain index " +
                     std::to_string(ci));
        CTile c(*he);
        encoder.encodeEncrypt(c, 0.0, ci);
        path.encode(encoder, c, v, ci);
        EXPECT_EQ(ci, c.getChainIndex());
        EXPECT_LT(largestError(*he, c, path, v), 1e-6 * std::max(1.0, std::fabs(v)));
      }
    }
  }
}

TEST_F(SealEncodeRangeTest, ValuesBeyondTheAdvertisedOnesAreRefused)
{
  const Encoder encoder(*he);
  for (int ci = 0; ci <= he->getTopChainIndex(); ++ci) {
    const double beyond = std::ceil(he->getMaxAllowedValue(ci) * 1.01);
    for (const Path& path : paths(*he)) {
      if (!holds(path, beyond))
        continue;
      SCOPED_TRACE(path.name + " at chain index " + std::to_string(ci));
      CTile c(*he);
      encoder.encodeEncrypt(c, 0.5, ci);
      const std::vector<double> before = encoder.decryptDecodeDouble(c);
      EXPECT_THROW(path.encode(encoder, c, beyond, ci), std::invalid_argument);
      EXPECT_THROW(path.encode(encoder, c, -beyond, ci), std::invalid_argument);
      EXPECT_EQ(before, encoder.decryptDecodeDouble(c));
    }
  }
  CTile c(*he);
  EXPECT_THROW(encoder.encodeEncrypt(c, std::nan(""), 1), std::invalid_argument);
  EXPECT_THROW(encoder.encodeEncrypt(c, std::vector<double>{1, INFINITY}, 1),
               std::invalid_argument);
}

TEST_F(SealEncodeRangeTest, TheAdvertisedValueIsTheBound)
{
  // A context that advertises less is held to what it advertises, though
  // its primes hold more.
  const Encoder encoder(*halfRange);
  for (int ci = 0; ci <= halfRange->getTopChainIndex(); ++ci) {
    const double allowed = halfRange->getMaxAllowedValue(ci);
    for (const Path& path : paths(*halfRange)) {
      SCOPED_TRACE(path.name + " at chain index " + std::to_string(ci));
      if (!holds(path, allowed + 1))
        continue;
      CTile c(*halfRange);
      encoder.encodeEncrypt(c, 0.0, ci);
      EXPECT_THROW(path.encode(encoder, c, allowed + 1, ci), std::invalid_argument);
      path.encode(encoder, c, allowed, ci);
      EXPECT_LT(largestError(*halfRange, c, path, allowed),
                1e-6 * std::max(1.0, allowed));
    }
  }
}

TEST_F(SealEncodeRangeTest, AnotherScaleTakesTheRoomOfTheValueTimesTheScale)
{
  // An integer factor is encoded at scale 1: far larger integers fit.
  Encoder encoder(*he);
  encoder.setDefaultScale(1.0);
  const double factor = std::ldexp(1.0, 45);
  CTile c(*he);
  encoder.encodeEncrypt(c, static_cast<long>(factor), 0);
  EXPECT_EQ(1.0, c.getScale());
  // At twice the context's scale, half the values.
  encoder.setDefaultScale(2 * he->getAccurateScale(0));
  const double half = he->getMaxAllowedValue(0) / 2;
  encoder.encodeEncrypt(c, half, 0);
  EXPECT_LT(largestError(*he, c, paths(*he)[0], half), 1e-6 * half);
  EXPECT_THROW(encoder.encodeEncrypt(c, half + 1, 0), std::invalid_argument);
}

TEST_F(SealEncodeRangeTest, ValuesThatAreNoFiniteNumbersAreRefusedByName)
{
  // A NaN was refused as a value too large, "the largest magnitude, inf";
  // every path names what it was given and where.
  const Encoder encoder(*he);
  const double nan = std::nan("");
  const std::string onlyFinite = "; only finite numbers can be encoded";
  struct Case
  {
    std::string name;
    std::function<void(CTile&)> encode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a double", [&](CTile& c) { encoder.encodeEncrypt(c, nan, 1); },
       "encoded value is NaN" + onlyFinite},
      {"an infinite double",
       [&](CTile& c) { encoder.encodeEncrypt(c, -INFINITY, 1); },
       "encoded value is -inf" + onlyFinite},
      {"a vector",
       [&](CTile& c) { encoder.encodeEncrypt(c, std::vector<double>{1, 2, nan}, 1); },
       "encoded values hold NaN at index 2" + onlyFinite},
      {"a vector with an infinity",
       [&](CTile& c) { encoder.encodeEncrypt(c, std::vector<double>{INFINITY, nan}, 1); },
       "encoded values hold inf at index 0" + onlyFinite},
      {"a complex vector",
       [&](CTile& c) {
         encoder.encodeEncrypt(
             c, std::vector<std::complex<double>>{{1, 2}, {3, nan}}, 1);
       },
       "encoded values hold NaN as the imaginary part at index 1" + onlyFinite},
      {"a complex value",
       [&](CTile& c) {
         encoder.encodeEncrypt(c, std::complex<double>(INFINITY, 1), 1);
       },
       "encoded value holds inf as the real part" + onlyFinite},
      // The scalars of a tile's arithmetic are encoded the same way.
      {"addScalar", [&](CTile& c) { c.addScalar(nan); },
       "encoded value is NaN" + onlyFinite},
      {"addScalar of a complex value",
       [&](CTile& c) { c.addScalar(std::complex<double>(nan, 1)); },
       "encoded value holds NaN as the real part" + onlyFinite},
      {"multiplyScalar", [&](CTile& c) { c.multiplyScalar(nan); },
       "encoded value is NaN" + onlyFinite},
      {"multiplyScalar of an infinity",
       [&](CTile& c) { c.multiplyScalar(INFINITY); },
       "encoded value is inf" + onlyFinite},
      {"multiplyScalar of a complex value",
       [&](CTile& c) { c.multiplyScalar(std::complex<double>(1, nan)); },
       "encoded value holds NaN as the imaginary part" + onlyFinite},
      {"multiplyScalarRaw", [&](CTile& c) { c.multiplyScalarRaw(nan); },
       "encoded value is NaN" + onlyFinite},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CTile c(*he);
    encoder.encodeEncrypt(c, 0.5, 1);
    const std::vector<double> before = encoder.decryptDecodeDouble(c);
    EXPECT_THROW_MSG(k.encode(c), std::invalid_argument, k.message);
    EXPECT_EQ(before, encoder.decryptDecodeDouble(c));
    EXPECT_EQ(1, c.getChainIndex());
  }
}
