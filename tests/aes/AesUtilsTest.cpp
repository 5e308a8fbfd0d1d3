/*
 * Tests the plain AES helpers and their checks: key expansion for three key sizes, the S-box and
 * its inverse, single-block ECB encryption against known vectors, and multiplication in the GCM
 * field with powers of H combined into a GCM tag. It also covers bit access in two orders, one-bit
 * shifts, counter generation with carries, block and big-integer conversion, validation messages,
 * batch slicing and block printing. All of it runs in the clear except the last test, which XORs
 * encrypted bits on a mockup.
 */
#include "math/aes/impl/AesUtils.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/mockup/MockupContext.h"
#include "math/MathUtils.h"
#include "tests/mockup/MockupTestUtils.h"

#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantelis;
using vantelis::aestest::hex;
using vantelis::aestest::sequence;
using vantelis::aestest::toHex;
using vantelis::testutil::expectAssertion;
using vantelis::testutil::messageOf;
using Block = AesUtils::Block;

namespace {




// ECB with an empty IV; first of the returned pair is the list of cipher blocks, of which only the
// one for this block is kept.
Block encryptOne(const Block& key, const Block& block)
{
  return AesUtils::encryptUnderPlainAes(key, {block}, AES_MODE_ECB, {})
      .first.at(0);
}

} // namespace

TEST(AesUtilsTest, KeyScheduleMatchesFips197AppendixA)
{
  struct Case {
    const char* key;
    std::size_t numRoundKeys;
    const char* lastRoundKey;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", 11,
       "d014f9a8c9ee2589e13f0cc8b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 13,
       "e98ba06f448c773c8ecc720401002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 15,
       "fe4890d1e6188d0b046df344706c631e"},
  };
  for (const auto& c : cases) {
    auto roundKeys = AesUtils::expandPlain(hex(c.key));
    // 16, 24 and 32-byte keys expand to 11, 13 and 15 round keys; the first round key equals the
    // first 16 key bytes, hence the first 32 hex digits.
    ASSERT_EQ(c.numRoundKeys, roundKeys.size()) << c.key;
    EXPECT_EQ(std::string(c.key).substr(0, 32), toHex(roundKeys[0])) << c.key;
    EXPECT_EQ(c.lastRoundKey, toHex(roundKeys.back())) << c.key;
  }
  // A 20-byte key is not a supported size, and the lookup surfaces as std::map::at's out-of-range
  // message.
  EXPECT_EQ("map::at", messageOf([] { AesUtils::expandPlain(Block(20)); }));
}

TEST(AesUtilsTest, SboxesAreTheFips197TablesAndInverse)
{
  EXPECT_EQ(0x63, AesUtils::sbox[0x00]);
  EXPECT_EQ(0x7c, AesUtils::sbox[0x01]);
  EXPECT_EQ(0xed, AesUtils::sbox[0x53]);
  EXPECT_EQ(0x16, AesUtils::sbox[0xff]);
  // ASSERT stops at the first x that the inverse table does not map back, covering all 256 bytes.
  for (int x = 0; x < 256; ++x)
    ASSERT_EQ(x, AesUtils::sboxInv[AesUtils::sbox[x]]) << x;
}

TEST(AesUtilsTest, PlainAesMatchesPublishedVectors)
{
  struct Case {
    const char* name;
    Block key;
    Block plain;
    const char* cipher;
  };
  const Block fipsPlain = hex("00112233445566778899aabbccddeeff");
  const Case cases[] = {
      {"FIPS-197 C.1", sequence(16), fipsPlain,
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"FIPS-197 C.2", sequence(24), fipsPlain,
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"FIPS-197 C.3", sequence(32), fipsPlain,
       "8ea2b7ca516745bfeafc49904b496089"},
      {"FIPS-197 B", hex("2b7e151628aed2a6abf7158809cf4f3c"),
       hex("3243f6a8885a308d313198a2e0370734"),
       "3925841d02dc09fbdc118597196a0b32"},
      {"SP 800-38A F.1.1", hex("2b7e151628aed2a6abf7158809cf4f3c"),
       hex("6bc1bee22e409f96e93d7e117393172a"),
       "3ad77bb40d7a3660a89ecaf32466ef97"},
      {"GCM H of the zero key", Block(16, 0), Block(16, 0),
       "66e94bd4ef8a2c3b884cfa59ca342b2e"},
      {"GCM H of test case 3", hex("feffe9928665731c6d6a8f9467308308"),
       Block(16, 0), "b83b533708bf535d0aa6e52980d53b78"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.cipher, toHex(encryptOne(c.key, c.plain))) << c.name;
}

TEST(AesUtilsTest, PlainAesEncryptsEachBlockOnItsOwn)
{
  Block key = sequence(16);
  Block a = hex("00112233445566778899aabbccddeeff");
  Block b = sequence(16);
  auto result =
      AesUtils::encryptUnderPlainAes(key, {a, b, a}, AES_MODE_ECB, {});
  ASSERT_EQ(3u, result.first.size());
  // Blocks are encrypted independently: equal plain blocks give equal cipher blocks, block 1
  // matches encrypting it alone, and ECB yields no second output.
  EXPECT_EQ(result.first[0], result.first[2]);
  EXPECT_EQ(encryptOne(key, b), result.first[1]);
  EXPECT_TRUE(result.second.empty());
}

TEST(AesUtilsTest, PlainAesRefusesBadInput)
{
  Block block(16, 0);
  // Key size goes through the same map lookup as in key expansion, hence the same message.
  EXPECT_EQ("map::at", messageOf([&] {
              AesUtils::encryptUnderPlainAes(Block(20), {block}, AES_MODE_ECB,
                                             {});
            }));
  EXPECT_EQ("AES block of size 15 bytes was given. Expecting each block to "
            "have16 bytes",
            messageOf([&] {
              AesUtils::encryptUnderPlainAes(sequence(16), {Block(15)},
                                             AES_MODE_ECB, {});
            }));
  // Casting 1 to the mode type must throw; only the presence of an exception is checked, not its
  // message.
  EXPECT_NE("<no exception>", messageOf([&] {
              AesUtils::encryptUnderPlainAes(
                  sequence(16), {block}, static_cast<AesModeOfOperation>(1),
                  {});
            }));
}

TEST(AesUtilsTest, GaloisFieldProductFollowsGcm)
{
  // GCM reads bits from the leftmost, so the field's one is the block with only the top bit of
  // byte 0 set.
  Block one = hex("80000000000000000000000000000000");
  Block x = hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
  Block y = hex("0388dace60b6a392f328c2b971b2fe78");
  // The product must treat one as identity on both sides, map zero to zero and commute.
  EXPECT_EQ(x, AesUtils::gfMult(x, one));
  EXPECT_EQ(x, AesUtils::gfMult(one, x));
  EXPECT_EQ(Block(16, 0), AesUtils::gfMult(x, Block(16, 0)));
  EXPECT_EQ(AesUtils::gfMult(x, y), AesUtils::gfMult(y, x));
  // GCM test case 2: GHASH of one ciphertext block and the length block.
  Block ghash = AesUtils::gfMult(y, x);
  // Length block: 0x80 = 128 bits of ciphertext and no additional data, so GHASH is ((C * H) xor
  // L) * H.
  AesUtils::xorInplace(ghash, hex("00000000000000000000000000000080"));
  EXPECT_EQ("f38cbb1ad69223dcc3457ae5b6b0f885",
            toHex(AesUtils::gfMult(ghash, x)));
  // A 15-byte operand throws out_of_range.
  EXPECT_THROW(AesUtils::gfMult(Block(15), x), std::out_of_range);
}

TEST(AesUtilsTest, GcmTestCaseThreeTagFromPowersOfH)
{
  Block key = hex("feffe9928665731c6d6a8f9467308308");
  std::string cipherHex =
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
      "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";
  Block cipher = hex(cipherHex);
  // Length block 0x200 = 512 bits, i.e. 64 bytes of ciphertext, followed by the cipher blocks from
  // last to first, so list[k] pairs with H to the power k + 1: length with H, the fourth block
  // with H^2, down to the first block with H^5, which unrolls GHASH without additional data.
  std::vector<Block> list = {hex("00000000000000000000000000000200")};
  for (int k = 3; k >= 0; --k)
    list.push_back(Block(cipher.begin() + 16 * k, cipher.begin() + 16 * k + 16));
  // H is the encryption of the zero block under the key.
  Block h = encryptOne(key, Block(16, 0));
  auto powers = AesUtils::generateHTable(h, 5);
  ASSERT_EQ(5u, powers.size());
  EXPECT_EQ(h, powers[0]);
  EXPECT_EQ(AesUtils::gfMult(h, h), powers[1]);
  Block tag(16, 0);
  for (std::size_t k = 0; k < list.size(); ++k)
    AesUtils::xorInplace(tag, AesUtils::gfMult(list[k], powers[k]));
  // The tag mask is the encryption of the IV followed by counter 1.
  Block maskedIv = encryptOne(key, hex("cafebabefacedbaddecaf88800000001"));
  EXPECT_EQ("3247184b3c4f69a44dbcd22887bbb418", toHex(maskedIv));
  AesUtils::xorInplace(tag, maskedIv);
  EXPECT_EQ("4d5c2af327cd64a62cf35abd2ba6fab4", toHex(tag));
  // Asking for zero powers throws out_of_range.
  EXPECT_THROW(AesUtils::generateHTable(h, 0), std::out_of_range);
}

TEST(AesUtilsTest, BitsInEitherOrder)
{
  // true counts bits from the least significant end of a byte, false from the most significant.
  EXPECT_TRUE(AesUtils::getBitAt(std::uint8_t{0x01}, 0, true));
  EXPECT_FALSE(AesUtils::getBitAt(std::uint8_t{0x01}, 0, false));
  EXPECT_TRUE(AesUtils::getBitAt(std::uint8_t{0x80}, 0, false));
  Block block(16, 0);
  block[1] = 0x02;
  // Bit 9 is bit 1 of byte 1, set in 0x02 counting from the low end; bit 14 is position 6 of byte
  // 1 counted from the top, which is also 0x02.
  EXPECT_TRUE(AesUtils::getBitAt(block, 9, true));
  EXPECT_TRUE(AesUtils::getBitAt(block, 14, false));
  expectAssertion([] { AesUtils::getBitAt(std::uint8_t{1}, 8, true); },
                  "math/aes/impl/AesUtils", "getBitAt", "i < numBitsInByte");
  expectAssertion([&] { AesUtils::getBitAt(block, 128, true); },
                  "math/aes/impl/AesUtils", "getBitAt",
                  "i < numBitsInAesBlock");
  // Bit 16 addresses byte 2 of a 2-byte block; this throws out_of_range rather than tripping the
  // 128-bit assertion.
  EXPECT_THROW(AesUtils::getBitAt(Block(2), 16, true), std::out_of_range);
  // Round constants exist for indices 1 to 10 only.
  expectAssertion([] { AesUtils::rcon(11); }, "math/aes/impl/AesUtils",
                  "rcon", "i > 0 && i < 11");
}

TEST(AesUtilsTest, ShiftMovesOneBitTowardsTheEnd)
{
  Block bytes = {0x01, 0x80, 0x03};
  // Shifts the byte string right by one bit as a whole: byte 0 goes from 0x01 to 0x00 and hands
  // its low bit to the top of byte 1, giving 0x40 | 0x80 = 0xc0; byte 2 goes from 0x03 to 0x01 and
  // its low bit leaves the string.
  AesUtils::shiftInplace(bytes);
  EXPECT_EQ((Block{0x00, 0xc0, 0x01}), bytes);
  Block empty;
  // An empty string stays empty.
  AesUtils::shiftInplace(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(AesUtilsTest, CountersOfCounterModeAndGcm)
{
  Block iv = AesUtils::getEmptyIv();
  EXPECT_NO_THROW(AesUtils::validateIv(iv));
  std::vector<Block> counters(7);
  // The vector is replaced, not appended to: its 7 entries become 3. For the empty IV, whose last
  // byte is 1, counter k ends in k + 1 and keeps the IV's first 15 bytes.
  AesUtils::generateCounters(counters, iv, 3, false);
  ASSERT_EQ(3u, counters.size());
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(k + 1, counters[k][15]);
    EXPECT_TRUE(std::equal(iv.begin(), iv.begin() + 15, counters[k].begin()));
  }
  // GCM order starts one past the IV (2, 3, 4) and appends the IV itself as the fourth entry.
  AesUtils::generateCounters(counters, iv, 3, true);
  ASSERT_EQ(4u, counters.size());
  EXPECT_EQ(2, counters[0][15]);
  EXPECT_EQ(4, counters[2][15]);
  EXPECT_EQ(iv, counters[3]);

  Block carry = hex("0000000000000000ffffffffffffffff");
  // Adding 1 carries across bytes: the eight low 0xff bytes roll to zero and byte 7 becomes 1.
  AesUtils::generateCounters(counters, carry, 2, false);
  EXPECT_EQ("00000000000000010000000000000000", toHex(counters[1]));
  Block top(16, 0xff);
  // Sixteen 0xff bytes plus 1 wrap to all zero.
  AesUtils::generateCounters(counters, top, 2, false);
  EXPECT_EQ(Block(16, 0), counters[1]);
}

TEST(AesUtilsTest, BlocksAndBigIntegersRoundTrip)
{
  Block block = hex("0123456789abcdeffedcba9876543210");
  // Conversion round-trips, zero gives 16 zero bytes, and an empty block is zero.
  EXPECT_EQ(block, AesUtils::bigIntToAesBlock(AesUtils::aesBlockToBigInt(block)));
  EXPECT_EQ(Block(16, 0), AesUtils::bigIntToAesBlock(0));
  EXPECT_EQ(AesUtils::BigInt(0), AesUtils::aesBlockToBigInt({}));
  Block longer = {0xaa};
  longer.insert(longer.end(), block.begin(), block.end());
  // A leading extra byte does not change the value of a 17-byte input.
  EXPECT_EQ(AesUtils::aesBlockToBigInt(block),
            AesUtils::aesBlockToBigInt(longer));
}

// Messages are compared character for character, so any change to their wording breaks these
// cases.
TEST(AesUtilsTest, ChecksOfIvsAndBlocksNameTheFault)
{
  Block badCounter = AesUtils::getEmptyIv();
  // The last 4 bytes must read 0x00000001; setting the final byte to 2 makes them 0x00000002.
  badCounter[15] = 2;
  struct Case {
    const char* name;
    std::function<void()> check;
    const char* message;
  };
  const Case cases[] = {
      {"short IV", [] { AesUtils::validateIv(Block(12)); },
       "The given IV is not of valid size. Given IV size= 12. Expected IV "
       "size= 16"},
      {"counter 2",
       [&] { AesUtils::validateIv(badCounter); },
       "The given IV is not valid. The 4 last bytes, which represent the "
       "counter, must equal 0x00000001"},
      {"no blocks", [] { AesUtils::validateAesBlocks({}); },
       "No AES blocks were given"},
      {"a 15-byte block",
       [] { AesUtils::validateAesBlocks({Block(16), Block(15), Block(17)}); },
       "AES block of size 15 bytes was given. Expecting each block to "
       "have16 bytes"},
      {"batch past the end",
       [] { MathUtils::getBatch(std::vector<Block>(5), 3, 2); },
       "Cannot get batch number 3 with batch size 2, vector contains only "
       "5elements"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.message, messageOf(c.check)) << c.name;
}

TEST(AesUtilsTest, BatchesCutTheListInOrder)
{
  std::vector<int> values = {0, 1, 2, 3, 4};
  // Arguments are batch index and batch size; the last batch holds whatever remains, here one
  // element.
  EXPECT_EQ((std::vector<int>{0, 1}), MathUtils::getBatch(values, 0, 2));
  EXPECT_EQ((std::vector<int>{2, 3}), MathUtils::getBatch(values, 1, 2));
  EXPECT_EQ((std::vector<int>{4}), MathUtils::getBatch(values, 2, 2));
  // Size 0 throws, and so does an index so large that index times size, SIZE_MAX / 2 * 4,
  // overflows size_t.
  EXPECT_THROW(MathUtils::getBatch(values, 0, 0), std::invalid_argument);
  EXPECT_THROW(MathUtils::getBatch(values, SIZE_MAX / 2, 4),
               std::invalid_argument);
}

TEST(AesUtilsTest, PrintsBlocksInLineOrMatrixForm)
{
  std::ostringstream line;
  // Line form prints the index, a colon, a space and 32 hex digits.
  AesUtils::printAesBlock(sequence(16), 3, line);
  EXPECT_EQ("3: 000102030405060708090a0b0c0d0e0f\n", line.str());
  std::ostringstream matrix;
  // Matrix form prints row r as bytes r, r + 4, r + 8, r + 12, the column-major AES layout.
  AesUtils::printAesBlock(sequence(16), 0, matrix, true);
  EXPECT_EQ("0: \n00 04 08 0c \n01 05 09 0d \n02 06 0a 0e \n03 07 0b 0f \n",
            matrix.str());
  std::ostringstream binary;
  // Binary form writes each byte as 8 digits, e.g. 0x05 as 00000101.
  AesUtils::printAesBlock({0x05}, 1, binary, false, true);
  EXPECT_EQ("1: 00000101\n", binary.str());
  std::ostringstream shortMatrix;
  // An 8-byte block cannot fill the matrix; it throws before anything reaches the stream.
  EXPECT_THROW(AesUtils::printAesBlock(Block(8), 0, shortMatrix, true),
               std::out_of_range);
  EXPECT_EQ("", shortMatrix.str());
}

TEST(AesUtilsTest, XorOfEncryptedBitsOnTheMockup)
{
  MockupContext he;
  he.init(testing_mockup::insecureRequirement(4, 3));
  Encoder encoder(he);
  CTile a(he), b(he);
  encoder.encodeEncrypt(a, std::vector<double>{0, 0, 1, 1});
  encoder.encodeEncrypt(b, std::vector<double>{0, 1, 0, 1});
  auto pa = std::make_shared<CTile>(a);
  // On 0/1 inputs the result replaces the first tile, matching the XOR table 0, 1, 1, 0.
  AesUtils::bitwiseXor(pa, std::make_shared<CTile>(b));
  std::vector<double> result = encoder.decryptDecodeDouble(*pa);
  std::vector<double> expected = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(expected[i], result[i], 1e-12) << i;
  // Null operands trip the assertions named, which differ by which argument is null and by the
  // form of the call.
  expectAssertion([&] { AesUtils::bitwiseXor(nullptr, b); },
                  "math/aes/impl/AesUtils", "bitwiseXor", "a != nullptr");
  expectAssertion([&] { AesUtils::bitwiseXor(a, nullptr); },
                  "math/aes/impl/AesUtils", "bitwiseXor", "b != nullptr");
  expectAssertion(
      [&] { AesUtils::bitwiseXor(pa, std::shared_ptr<CTile>()); },
      "math/aes/impl/AesUtils", "bitwiseXor", "a != nullptr && b != nullptr");
}
