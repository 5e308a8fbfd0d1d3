/*
 * Tests HeTraits: the defaults of a fresh object, the one-line JSON saved form, the help text over
 * the trait scheme, setters with equality, value parsing with its errors, and copying. The scheme
 * holds 33 entries, but the saved form carries 32 members. The one left out,
 * internalHebaseChainIndicesAdjustmentsRequired, is still listed in help and settable by name.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "hebase/HeTraits.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

TEST(HeTraitsTest, FreshTraitsHoldTheDefaults)
{
  HeTraits traits;
  EXPECT_TRUE(traits.supportsInitFromConfigRequirement());
  EXPECT_EQ(traits.arithmeticModulus(), 0u);
  // Collects every getter expected to be false, so the loop below can name a failing one by its
  // index.
  const bool falseByDefault[] = {
      traits.supportsCKKSBootstrapping(), traits.supportsBootstrapping(),
      traits.supportsExplicitRescale(), traits.supportsSetScale(),
      traits.automaticallyMatchChainIndicesReduce(),
      traits.automaticallyMatchChainIndicesIncreasePTile(),
      traits.arithmeticRequiresDefaultScale(), traits.defersRescale(),
      traits.supportsExplicitChainIndices(), traits.supportsComplexNumbers(),
      traits.supportsBitwiseOperations(), traits.supportsValuesLimitation(),
      traits.supportsBsValuesLimitation(), traits.bsRequiresExtraRotationKeys(),
      traits.isModularArithmetic(), traits.supportsScaledEncoding(),
      traits.supportsScaleReporting(), traits.isDebugEmpty(), traits.isDebug(),
      traits.supportsDecryptAddedNoise(), traits.isMockup(), traits.isCircuit(),
      traits.supportsSecKeySeed(), traits.supportsGpu(), traits.hasGpuMeasures(),
      traits.supportsBootstrapRealOptimization(),
      traits.supportsHandleTransparentCiphertexts(),
      traits.supportsHierarchicalRotationKeys(),
      traits.supportsModulusChainReporting(), traits.supportsGetSize()};
  // sizeof of the array divided by sizeof(bool) gives the number of getters collected.
  for (size_t i = 0; i < sizeof(falseByDefault) / sizeof(bool); ++i)
    EXPECT_FALSE(falseByDefault[i]) << "getter " << i;
}

TEST(HeTraitsTest, SavedFormListsThirtyTwoMembersInKeyOrder)
{
  HeTraits traits;
  std::ostringstream out;
  traits.save(out);
  const std::string line = out.str();
  // rfind starting at 0 can only match at position 0, so this checks that the line begins with
  // these members in key order.
  EXPECT_EQ(line.rfind("{\"arithmeticModulus\":0,\"arithmeticRequiresDefaultScale\":false,", 0),
            0u)
      << line;
  const std::string ending = "\"supportsValuesLimitation\":false}\n";
  ASSERT_GE(line.size(), ending.size());
  EXPECT_EQ(line.substr(line.size() - ending.size()), ending);
  size_t members = 0;
  // Counting colons counts members, since the default values false and 0 and the key names contain
  // no colon.
  for (char c : line)
    members += c == ':';
  EXPECT_EQ(members, 32u);
  EXPECT_EQ(line.find("internalHebaseChainIndicesAdjustmentsRequired"), std::string::npos);
}

TEST(HeTraitsTest, HelpListsAllThirtyThreeSchemeEntries)
{
  HeTraits traits;
  std::ostringstream out;
  traits.help("", out);
  size_t lines = 0;
  for (char c : out.str())
    lines += c == '\n';
  // Help writes one line per scheme entry, including the internal one.
  EXPECT_EQ(lines, 33u);
  EXPECT_NE(out.str().find("Parameter \"internalHebaseChainIndicesAdjustmentsRequired\" (bool): "),
            std::string::npos);
  EXPECT_NE(out.str().find("Parameter \"arithmeticModulus\" (unsigned long): In case"),
            std::string::npos);
  EXPECT_NE(out.str().find("supports the \"decrypt added noise\"technique.The"),
            std::string::npos);
  // Although missing from the saved form, the internal trait can still be set and read by name.
  traits.setBool("internalHebaseChainIndicesAdjustmentsRequired", true);
  EXPECT_TRUE(traits.getBool("internalHebaseChainIndicesAdjustmentsRequired"));
}

TEST(HeTraitsTest, SettersChangeEqualityAndModulusKeepsItsFullRange)
{
  HeTraits a, b;
  EXPECT_TRUE(a == b);
  a.setSupportsGpu(true);
  EXPECT_TRUE(a.supportsGpu());
  EXPECT_TRUE(a != b);
  b.setBool("isMockup", true);
  EXPECT_TRUE(b.isMockup());

  HeTraits traits;
  // The largest 64-bit unsigned value, 2^64 - 1, must survive a set and a get unchanged.
  traits.setArithmeticModulus(18446744073709551615UL);
  EXPECT_EQ(traits.arithmeticModulus(), 18446744073709551615UL);
  traits.parse("arithmeticModulus", "7");
  EXPECT_EQ(traits.arithmeticModulus(), 7u);
  // What is no unsigned integer is refused naming the trait, and the trait
  // keeps its value.
  for (const char* text : {"-1", "7.9", "true", "\"7\"", "1e30"}) {
    // The texts cover a negative number, a fraction, a boolean, a quoted string and an
    // out-of-range exponent.
    EXPECT_THROW(traits.parse("arithmeticModulus", text), std::invalid_argument)
        << text;
    EXPECT_NE(messageOf([&] { traits.parse("arithmeticModulus", text); })
                  .find("\"arithmeticModulus\" must be a non-negative integer"),
              std::string::npos);
  }
  EXPECT_EQ(traits.arithmeticModulus(), 7u);
}

TEST(HeTraitsTest, ParseOfNonBooleanIsRefused)
{
  HeTraits traits;
  traits.parse("isMockup", "true");
  EXPECT_TRUE(traits.isMockup());
  // The integer 1 is not taken as a boolean, and the trait keeps its true value.
  EXPECT_THROW(traits.parse("isMockup", "1"), std::invalid_argument);
  EXPECT_TRUE(traits.isMockup());
  // An unknown trait name throws instead of being added.
  EXPECT_THROW(traits.setBool("notATrait", true), std::invalid_argument);
}

TEST(HeTraitsTest, CopiesCarryValuesAndScheme)
{
  HeTraits original;
  original.setSupportsComplexNumbers(true);
  HeTraits copy(original);
  EXPECT_TRUE(copy.supportsComplexNumbers());
  copy.setSupportsComplexNumbers(false);
  // Changing the copy leaves the original alone.
  EXPECT_TRUE(original.supportsComplexNumbers());
  EXPECT_EQ(copy.getScheme().size(), 33u);
  // Each copy owns its own scheme object, at a different address.
  EXPECT_NE(&copy.getScheme(), &original.getScheme());
}
