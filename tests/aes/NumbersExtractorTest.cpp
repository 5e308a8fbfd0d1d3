/*
 * Tests NumbersExtractor, which turns tiles of encrypted bits into tiles of numbers, on a mockup
 * context. A fixture helper encrypts words bit by bit: tile i holds bit i of every word, one word
 * per slot. The extracted tiles are decrypted and compared with the expected numbers. Other tests
 * cover splitting a bit list into one tile per number, the assertions on group sizes, and which
 * tiles bootstrap refreshes by their chain index.
 */
#include "math/aes/impl/NumbersExtractor.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/mockup/MockupContext.h"
#include "math/aes/NumberConfig.h"
#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantelis;
using vantelis::testutil::expectAssertion;
using Bits = NumbersExtractor::Bits;

namespace {

class NumbersExtractorTest : public ::testing::Test
{
protected:
  // Every test uses the bootstrappable context set up here; the refresh test below relies on its
  // chain indices.
  void SetUp() override { he.init(aestest::bootstrappable(4, 10, 1, 9, 33)); }

  /// Bit tiles of the words (least significant bit first), word j in slot j.
  Bits bitsOf(const std::vector<std::uint32_t>& words, int numBits,
              int chainIndex = -1)
  {
    Encoder encoder(he);
    Bits bits;
    // Bits above 31 encode zero in every slot, so numBits may exceed the 32 bits of a word; the
    // 33-tile list below relies on this.
    for (int i = 0; i < numBits; ++i) {
      std::vector<int> values;
      for (std::uint32_t w : words)
        values.push_back(i < 32 ? (w >> i) & 1 : 0); // bits past a word are 0
      auto tile = std::make_shared<CTile>(he);
      encoder.encodeEncrypt(*tile, values, chainIndex);
      bits.push_back(tile);
    }
    return bits;
  }

  std::vector<double> decrypt(const CTile& tile, std::size_t n)
  {
    // Only the first n slots are compared, so the context may hold more slots than there are
    // words.
    std::vector<double> values = Encoder(he).decryptDecodeDouble(tile);
    values.resize(n);
    return values;
  }

  MockupContext he;
};

void expectValues(const std::vector<double>& expected,
                  const std::vector<double>& actual, const std::string& what)
{
  ASSERT_EQ(expected.size(), actual.size()) << what;
  // The tolerance is relative above magnitude 1. For -2147483648 it allows about 2.1; for values
  // under 1 it stays 1e-9.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(expected[i], actual[i], 1e-9 * std::max(1.0, std::abs(expected[i])))
        << what << " slot " << i;
}

} // namespace

TEST_F(NumbersExtractorTest, NumbersOfEveryFormat)
{
  struct Case {
    const char* name;
    NumberConfig config;
    std::vector<std::uint32_t> words;
    std::vector<double> expected;
  };
  // Builds a binary32 word with sign and fraction zero, so exponent field e stands for 2^(e-127),
  // e.g. 127 gives 1 and 159 gives 2^32.
  auto float32 = [](std::uint32_t exponentField) { return exponentField << 23; };
  // Signed cases read two's complement, e.g. 0xff80 as 16.8 is -128 / 256 = -0.5. The binary16
  // subnormal 0x0001 is expected as 0. Binary32 exponent fields 96 to 159 give 2^-31 to 2^32
  // exactly, while 95 and 160 are expected as 0.
  const Case cases[] = {
      {"signed 8-bit", NumberConfig::integer(SIZE_8_BIT, SIGNED),
       {0xff, 0x80, 0x7f, 0x00}, {-1, -128, 127, 0}},
      {"unsigned 8-bit", NumberConfig::integer(SIZE_8_BIT, UNSIGNED),
       {0xff, 0x80, 0x01}, {255, 128, 1}},
      {"signed 32-bit", NumberConfig::integer(SIZE_32_BIT, SIGNED),
       {0xffffffffu, 0x80000000u, 123456789u}, {-1, -2147483648.0, 123456789}},
      {"signed fixed 16.8", NumberConfig::fixedPoint(SIZE_16_BIT, SIGNED, 8),
       {0xff80, 0x0180}, {-0.5, 1.5}},
      {"unsigned fixed 8.8", NumberConfig::fixedPoint(SIZE_8_BIT, UNSIGNED, 8),
       {0x80, 0x01}, {0.5, 1.0 / 256}},
      {"binary16", NumberConfig::floatingPoint(SIZE_16_BIT),
       {0x3c00, 0xc000, 0x0000, 0x0001}, {1.0, -2.0, 0.0, 0.0}},
      {"binary32 exponents", NumberConfig::floatingPoint(SIZE_32_BIT),
       {float32(127), float32(159), float32(96), float32(95)},
       {1.0, std::ldexp(1.0, 32), std::ldexp(1.0, -31), 0.0}},
      {"binary32 beyond the range", NumberConfig::floatingPoint(SIZE_32_BIT),
       {float32(160), 0xc0490fdbu}, {0.0, -3.14159274101257324}},
  };
  for (const auto& c : cases) {
    Bits bits = bitsOf(c.words, c.config.getNumBits());
    auto values = NumbersExtractor::extract(bits, c.config);
    // A single number per slot makes exactly one tile.
    ASSERT_EQ(1u, values.size()) << c.name;
    expectValues(c.expected, decrypt(*values[0], c.expected.size()), c.name);
  }
}

TEST_F(NumbersExtractorTest, GroupsBecomeOneTileEach)
{
  // 16 bits of 0x0201 hold two 8-bit groups; the low byte comes out first as value 1 and the high
  // byte as value 2.
  Bits bits = bitsOf({0x0201}, 16);
  auto values =
      NumbersExtractor::extract(bits, NumberConfig::integer(SIZE_8_BIT, UNSIGNED));
  ASSERT_EQ(2u, values.size());
  EXPECT_EQ(1.0, decrypt(*values[0], 1)[0]);
  EXPECT_EQ(2.0, decrypt(*values[1], 1)[0]);

  auto bitValues = NumbersExtractor::extract(bits, NumberConfig::bit());
  ASSERT_EQ(16u, bitValues.size());
  // For bit() the result holds the very same tile pointers as the input, not copies.
  EXPECT_EQ(bits[9], bitValues[9]);

  // Twelve bits are no multiple of the eight bits per value, so extract asserts.
  Bits twelve(bits.begin(), bits.begin() + 12);
  EXPECT_TRUE(testutil::failsAssertion(
      [&] {
        NumbersExtractor::extract(twelve,
                                  NumberConfig::integer(SIZE_8_BIT, SIGNED));
      },
      "math/aes/impl/NumbersExtractor", "extract",
      "bits.size() % bitsPerVal == 0"));
}

TEST_F(NumbersExtractorTest, ChecksOfGroupSizes)
{
  // 33 bit tiles are one more than extractFixedPoint allows.
  Bits bits = bitsOf({1}, 33);
  const char* unit = "math/aes/impl/NumbersExtractor";
  expectAssertion([&] { NumbersExtractor::extractBit(Bits(bits.begin(), bits.begin() + 2)); },
                  unit, "extractBit", "bits.size() == 1");
  expectAssertion([&] { NumbersExtractor::extractFixedPoint(bits, false, 0); },
                  unit, "extractFixedPoint", "bits.size() <= 32");
  expectAssertion([&] { NumbersExtractor::extractFloat(Bits(bits.begin(), bits.begin() + 8)); },
                  unit, "extractFloat", "numBits == 16 || numBits == 32");
  expectAssertion([&] { NumbersExtractor::extractFloatFrac(Bits(bits.begin(), bits.begin() + 9)); },
                  unit, "extractFloatFrac", "numBits == 10 || numBits == 23");
  expectAssertion([&] { NumbersExtractor::extractFloat32Exp(Bits(bits.begin(), bits.begin() + 7)); },
                  unit, "extractFloat32Exp", "bits.size() == 8");
  expectAssertion([&] { NumbersExtractor::extractFloat16Exp(Bits(bits.begin(), bits.begin() + 4)); },
                  unit, "extractFloat16Exp", "bits.size() == 5");
  // Bootstrapping an empty bit list throws out_of_range rather than doing nothing.
  EXPECT_THROW(NumbersExtractor::bootstrap(Bits(), 2), std::out_of_range);
}

TEST_F(NumbersExtractorTest, BootstrapsOnlyTilesCloseToTheMinimum)
{
  struct Case {
    int chainIndex;
    bool refreshed;
  };
  // The minimum is 1: one level left is refreshed, two are not, and a tile
  // already below the minimum is left alone.
  for (const Case& c : {Case{2, true}, Case{3, false}, Case{0, false}}) {
    CTile tile(he);
    Encoder(he).encodeEncrypt(tile, 1, c.chainIndex);
    // After bootstrap a refreshed tile sits at chain index 9, while any other tile keeps its
    // index.
    NumbersExtractor::bootstrap(tile, 2);
    EXPECT_EQ(c.refreshed ? 9 : c.chainIndex, tile.getChainIndex())
        << c.chainIndex;
  }
  // Every bit tile of the list starts at chain index 2, so each one is refreshed.
  Bits low = bitsOf({5, 6}, 8, 2);
  NumbersExtractor::bootstrap(low, 2);
  for (const auto& bit : low)
    EXPECT_EQ(9, bit->getChainIndex());
}
