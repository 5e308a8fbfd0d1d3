/*
 * Checks that every scale setter (a CTile's, a PTile's, the Encoder's default and the context's
 * default) refuses NaN, both infinities, zero, a negative value and a subnormal value. Each
 * refusal must be a std::invalid_argument with one fixed message, and the scale held before the
 * call must stay in place. Each setter is first given its own valid scale (4, 8, 16 or 32), so an
 * unchanged getter shows the refusal came before any write. The smallest normal double is then set
 * and read back, marking the lower edge of what is accepted.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "HeTestBackend.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

// Compared with EXPECT_STREQ, so any change in wording fails both tests.
constexpr const char* badScaleMessage =
    "scale must be a finite, positive and normal number";

struct BadScale
{
  const char* name;
  double value;
};

// 5e-324 is the smallest positive subnormal double, below numeric_limits<double>::min(): finite
// and positive, yet it must still be refused.
const BadScale badScales[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
    {"+infinity", std::numeric_limits<double>::infinity()},
    {"-infinity", -std::numeric_limits<double>::infinity()},
    {"zero", 0.0},
    {"negative", -8.0},
    {"subnormal", 5e-324},
};

} // namespace

TEST(ScaleCheckTest, TilesAndTheEncoderRefuseScalesThatAreNotFinitePositiveNormal)
{
  std::shared_ptr<TestContext> he = makeTestContext(8, 5);
  Encoder encoder(*he);
  CTile ctile(*he);
  encoder.encodeEncrypt(ctile, std::vector<double>{1, 2, 3});
  PTile ptile(*he);
  encoder.encode(ptile, std::vector<double>{1, 2, 3});
  ctile.setScale(4.0);
  ptile.setScale(8.0);
  encoder.setDefaultScale(16.0);

  // Pairs each setter with its getter so one loop drives all three objects the same way.
  struct Setter
  {
    std::string name;
    std::function<void(double)> set;
    std::function<double()> get;
  };
  const Setter setters[] = {
      {"CTile::setScale", [&](double s) { ctile.setScale(s); },
       [&] { return ctile.getScale(); }},
      {"PTile::setScale", [&](double s) { ptile.setScale(s); },
       [&] { return ptile.getScale(); }},
      {"Encoder::setDefaultScale", [&](double s) { encoder.setDefaultScale(s); },
       [&] { return encoder.getDefaultScale(); }},
  };
  for (const Setter& setter : setters) {
    // Read once per setter, since each of the six bad values must leave this same value in place.
    const double before = setter.get();
    for (const BadScale& bad : badScales) {
      SCOPED_TRACE(setter.name + " at " + bad.name);
      // A try/catch rather than EXPECT_THROW lets the message be compared; a setter that returns
      // normally is recorded by ADD_FAILURE, and any other exception type escapes the catch and
      // fails the test.
      try {
        setter.set(bad.value);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(badScaleMessage, e.what());
      }
      // Checked whether or not the throw happened.
      EXPECT_EQ(before, setter.get());
    }
    // The smallest normal scale is accepted.
    setter.set(std::numeric_limits<double>::min());
    // The smallest positive normal double must be stored exactly.
    EXPECT_EQ(std::numeric_limits<double>::min(), setter.get()) << setter.name;
  }
}

TEST(ScaleCheckTest, TheContextsDefaultScaleIsRefusedAsTheTilesScaleIs)
{
  std::shared_ptr<TestContext> he = makeTestContext(8, 5);
  // A distinct starting scale, so a refused value that got stored would show as a change from 32.
  he->setDefaultScale(32.0);
  for (const BadScale& bad : badScales) {
    SCOPED_TRACE(bad.name);
    try {
      he->setDefaultScale(bad.value);
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(badScaleMessage, e.what());
    }
    EXPECT_EQ(32.0, he->getDefaultScale());
  }
  he->setDefaultScale(std::numeric_limits<double>::min());
  EXPECT_EQ(std::numeric_limits<double>::min(), he->getDefaultScale());
}
