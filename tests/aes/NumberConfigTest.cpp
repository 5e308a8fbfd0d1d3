/*
 * Tests how NumberConfig describes a number format: which formats its factories refuse and with
 * what message, what its queries report for each format, and how it saves to and loads from a
 * stream. The saved form is 21 bytes: three little-endian 32-bit fields, one flag byte and a
 * 64-bit little-endian fraction-bit count. Saving is checked byte for byte against forms built by
 * hand. Loading is checked two ways: each factory format survives a save and load round trip, and
 * a form no factory can produce is refused and leaves the target unchanged.
 */
#include "math/aes/NumberConfig.h"

#include "TestUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace vantelis;
using vantelis::testutil::le32;
using vantelis::testutil::messageOf;

namespace {

// Saves the configuration and checks that save reports all 21 bytes (4 + 4 + 4 + 1 + 8) as
// written.
std::string saved(const NumberConfig& config)
{
  std::ostringstream out;
  EXPECT_EQ(21, config.save(out));
  return out.str();
}

// Builds a saved form by hand so tests can write layouts no factory produces. The three ints go
// through le32, then one flag byte, then the fraction count low byte first, e.g. fracBits 5 gives
// 05 followed by seven zero bytes.
std::string savedForm(std::int32_t kind, std::int32_t size, std::int32_t sign,
                      bool fixedPoint, std::uint64_t fracBits)
{
  std::string bytes = le32(kind) + le32(size) + le32(sign) +
                      std::string(1, fixedPoint ? '\1' : '\0');
  for (int i = 0; i < 8; ++i)
    bytes += static_cast<char>((fracBits >> (8 * i)) & 0xff);
  return bytes;
}

} // namespace

// Each case's lambda is called through messageOf, and the text it throws is compared with the
// expected message.
TEST(NumberConfigTest, FactoriesRefuseWhatTheFormatCannotHold)
{
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message;
  };
  const Case cases[] = {
      {"integer of one bit", [] { NumberConfig::integer(SIZE_1_BIT, SIGNED); },
       "A single bit cannot represent an integer"},
      {"floating point of 8 bits",
       [] { NumberConfig::floatingPoint(SIZE_8_BIT); },
       "Floating point is supported for 16 or 32 bits only"},
      {"floating point of 1 bit",
       [] { NumberConfig::floatingPoint(SIZE_1_BIT); },
       "Floating point is supported for 16 or 32 bits only"},
      {"floating point of a negative size",
       [] { NumberConfig::floatingPoint(static_cast<NumberSize>(-1)); },
       "Floating point is supported for 16 or 32 bits only"},
      {"fixed point of one bit, single-bit check first",
       [] { NumberConfig::fixedPoint(SIZE_1_BIT, SIGNED, 0); },
       "A single bit cannot represent a fixed point fraction"},
      {"signed fixed point with 8 of 7 magnitude bits",
       [] { NumberConfig::fixedPoint(SIZE_8_BIT, SIGNED, 8); },
       "A fixed point fraction with 7 magnitude bits cannot contain 8 "
       "fractional part bits"},
      {"fixed point of an unknown size",
       [] { NumberConfig::fixedPoint(static_cast<NumberSize>(7), SIGNED, 0); },
       "Unknown or unsupported number of bits"},
      {"bit count of an integer of unknown size",
       [] {
         // An unknown size is not refused by integer() itself here; the message comes from
         // getNumBits on the config it built.
         NumberConfig::integer(static_cast<NumberSize>(9), SIGNED)
             .getNumBits();
       },
       "Unknown or unsupported number of bits"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.message, messageOf(c.make)) << c.name;
}

// Checks every query per format. The default config reports a signed single bit, while bit()
// reports an unsigned one, and 16-bit floating point reports as signed.
TEST(NumberConfigTest, QueriesDescribeEachFormat)
{
  struct Case {
    const char* name;
    NumberConfig config;
    bool bit, integer, fixed, floating, isSigned;
    unsigned bits;
    std::size_t fracBits;
  };
  const Case cases[] = {
      {"default", NumberConfig(), true, false, false, false, true, 1, 0},
      {"bit", NumberConfig::bit(), true, false, false, false, false, 1, 0},
      {"int16 unsigned", NumberConfig::integer(SIZE_16_BIT, UNSIGNED), false,
       true, false, false, false, 16, 0},
      {"fixed 8 signed 7", NumberConfig::fixedPoint(SIZE_8_BIT, SIGNED, 7),
       false, false, true, false, true, 8, 7},
      {"fixed 8 unsigned 8",
       NumberConfig::fixedPoint(SIZE_8_BIT, UNSIGNED, 8), false, false, true,
       false, false, 8, 8},
      {"fixed 32 signed 0", NumberConfig::fixedPoint(SIZE_32_BIT, SIGNED, 0),
       false, false, true, false, true, 32, 0},
      {"float 16", NumberConfig::floatingPoint(SIZE_16_BIT), false, false,
       false, true, true, 16, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bit, c.config.isBit()) << c.name;
    EXPECT_EQ(c.integer, c.config.isInteger()) << c.name;
    EXPECT_EQ(c.fixed, c.config.isFixedPoint()) << c.name;
    EXPECT_EQ(c.floating, c.config.isFloatingPoint()) << c.name;
    EXPECT_EQ(c.isSigned, c.config.isSigned()) << c.name;
    EXPECT_EQ(c.bits, c.config.getNumBits()) << c.name;
    EXPECT_EQ(c.fracBits, c.config.getFixedPointFracBits()) << c.name;
  }
}

// A default config saves as 21 zero bytes, while bit() differs only in its sign field. Comparing
// the hand-built form with fixedPoint(SIZE_16_BIT, UNSIGNED, 5) ties kind 2, size 2, sign 1 and a
// set flag to that format.
TEST(NumberConfigTest, SavedFormIsTwentyOneLittleEndianBytes)
{
  EXPECT_EQ(std::string(21, '\0'), saved(NumberConfig()));
  EXPECT_EQ(savedForm(0, 0, 1, false, 0), saved(NumberConfig::bit()));
  EXPECT_EQ(savedForm(2, 2, 1, true, 5),
            saved(NumberConfig::fixedPoint(SIZE_16_BIT, UNSIGNED, 5)));
}

// Covers the fraction-bit bounds as well: 15 for signed 16 bits and 32 for unsigned 32 bits.
TEST(NumberConfigTest, LoadRestoresEveryFactoryFormat)
{
  const NumberConfig formats[] = {
      NumberConfig(),
      NumberConfig::bit(),
      NumberConfig::integer(SIZE_8_BIT, SIGNED),
      NumberConfig::integer(SIZE_32_BIT, UNSIGNED),
      NumberConfig::fixedPoint(SIZE_16_BIT, SIGNED, 15),
      NumberConfig::fixedPoint(SIZE_32_BIT, UNSIGNED, 32),
      NumberConfig::floatingPoint(SIZE_32_BIT),
  };
  for (const auto& format : formats) {
    std::string bytes = saved(format);
    std::istringstream in(bytes);
    // The target starts as another format, so a load that left fields untouched would save
    // differently for most entries.
    NumberConfig loaded = NumberConfig::integer(SIZE_8_BIT, SIGNED);
    EXPECT_EQ(21, loaded.load(in));
    EXPECT_EQ(bytes, saved(loaded));
  }
}

// A null message accepts any refusal text; the fallback "<accepted>" stands for a load that threw
// nothing.
TEST(NumberConfigTest, LoadRefusesFormatsNoFactoryMakes)
{
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"1000 fraction bits in a signed 32-bit fixed point",
       savedForm(2, 3, 0, true, 1000),
       "A fixed point fraction with 31 magnitude bits cannot contain 1000 "
       "fractional part bits"},
      {"fraction bits beyond the saved bound", savedForm(2, 3, 0, true, 100001),
       nullptr},
      {"unknown size", savedForm(1, 4, 0, false, 0),
       "Unknown or unsupported number of bits"},
      {"integer of one bit", savedForm(1, 0, 0, false, 0),
       "A single bit cannot represent an integer"},
      {"floating point of 8 bits", savedForm(2, 1, 0, false, 0),
       "Floating point is supported for 16 or 32 bits only"},
      {"fixed point of one bit", savedForm(2, 0, 0, true, 0),
       "A single bit cannot represent a fixed point fraction"},
      {"unknown kind", savedForm(3, 1, 0, false, 0), nullptr},
      {"unknown sign", savedForm(1, 1, 2, false, 0), nullptr},
      {"bit of 8 bits", savedForm(0, 1, 1, false, 0), nullptr},
      {"fixed-point flag on an integer", savedForm(1, 1, 0, true, 0), nullptr},
      {"fraction bits on an integer", savedForm(1, 1, 0, false, 3), nullptr},
      {"unsigned floating point", savedForm(2, 2, 1, false, 0), nullptr},
      {"cut short", savedForm(2, 3, 0, true, 3).substr(0, 20), nullptr},
  };
  // Each case loads into a copy of this config. Comparing saved bytes afterwards shows that a
  // refused load changes no field, including fields read before the bad one.
  const NumberConfig original = NumberConfig::integer(SIZE_16_BIT, UNSIGNED);
  for (const auto& c : cases) {
    NumberConfig target = original;
    std::istringstream in(c.bytes);
    std::string message =
        messageOf([&] { target.load(in); }, "<accepted>");
    EXPECT_NE("<accepted>", message) << c.name;
    if (c.message) {
      EXPECT_EQ(c.message, message) << c.name;
    }
    EXPECT_EQ(saved(original), saved(target)) << c.name << ": changed";
  }
}
