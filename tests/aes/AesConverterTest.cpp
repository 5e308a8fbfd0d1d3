/*
 * Tests the converter that runs AES under homomorphic encryption with an encrypted key. Each test
 * builds a context and an AesKey, through KeyedContext or by hand, and runs the forward cipher,
 * ECB decryption or counter mode. It then decrypts the resulting tiles with an Encoder and
 * compares the rounded slot values with known hex blocks or with plain AES. The context's
 * bootstrapping gap picks the policy: gap 4 turns automatic bootstrapping on, and other gaps make
 * the converter handle chain indexes itself. Other tests pin the chosen chain index, the refusals,
 * the verbosity titles and, by operation counts, that the manual policy stays above the minimum.
 */
#include "math/aes/AesConverter.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "math/aes/AesKey.h"
#include "math/aes/NumberConfig.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesUtils.h"
#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vantelis;
using vantelis::aestest::hex;
using vantelis::aestest::sequence;
using vantelis::aestest::toHex;
using vantelis::testutil::failsAssertion;
using vantelis::testutil::messageOf;
using Block = std::vector<std::uint8_t>;
using Blocks = std::vector<Block>;
using TilePtr = std::shared_ptr<CTile>;

namespace {




/// Block j of the 128 bit tiles of a cipher, bits rounded.
Block blockOf(const std::vector<TilePtr>& bits, int j)
{
  // Each of the 128 tiles holds one bit of every block, and slot j belongs to block j; bits fill
  // each byte from its lowest bit, so k = 10 sets bit 2 of byte 1.
  Encoder encoder(bits.at(0)->getHeContext());
  Block block(16, 0);
  for (int k = 0; k < 128; ++k) {
    double v = encoder.decryptDecodeDouble(*bits[k]).at(j);
    long bit = std::lround(v);
    // Every decrypted slot must lie within 1e-6 of 0 or 1, so a drifting value fails here with its
    // bit number before the block is compared.
    EXPECT_NEAR(static_cast<double>(bit), v, 1e-6) << "bit " << k;
    block[k / 8] |= static_cast<std::uint8_t>(bit << (k % 8));
  }
  return block;
}

/// Number p of every block of a batch of 8-bit numbers.
std::vector<long> numbersAt(const std::vector<TilePtr>& numbers, int slot)
{
  // Each tile is one number of the block in that slot, so 16 tiles of 8-bit numbers give the
  // block's 16 bytes in tile order.
  Encoder encoder(numbers.at(0)->getHeContext());
  std::vector<long> values;
  for (const auto& number : numbers)
    values.push_back(std::lround(encoder.decryptDecodeDouble(*number).at(slot)));
  return values;
}

/// A mockup context with the given bootstrapping gap above minimum 2, deep
/// enough for the key's chain index; gap 4 turns automatic bootstrapping on.
HeConfigRequirement contextWithGap(int gap)
{
  // Gap 5 asks for bootstrappable(8, 7, 2, 7, 33); since only gap 4 sets automatic bootstrapping,
  // shouldManuallyHandleCi is true for every other gap.
  HeConfigRequirement req =
      aestest::bootstrappable(8, 2 + gap, 2, 2 + gap, 33);
  req.automaticBootstrapping = gap == 4;
  return req;
}

struct KeyedContext {
  // Members are built in declaration order: mockup, then he bound to the given context or to
  // mockup, then key on he. Mockup is initialised only when no context was given.
  explicit KeyedContext(int gap, const Block& master,
                        HeContext* context = nullptr)
      : he(context ? *context : mockup), key(he)
  {
    if (!context)
      mockup.init(contextWithGap(gap));
    // The false flag keeps the key uncompressed; a key encrypted with true fails the !compressed
    // assertion once a converter is built on it.
    key.heEncrypt(master, false);
  }
  MockupContext mockup;
  HeContext& he;
  AesKey key;
};

} // namespace

TEST(AesConverterTest, ForwardCipherMatchesAppendixCForEveryKeySize)
{
  const Block plain = hex("00112233445566778899aabbccddeeff");
  struct Case {
    int keyBytes;
    const char* cipher;
  };
  const Case cases[] = {{16, "69c4e0d86a7b0430d8cdb78070b4c55a"},
                        {24, "dda97ca4864cdfe06eaf70a0ec0d7191"},
                        {32, "8ea2b7ca516745bfeafc49904b496089"}};
  for (const auto& c : cases) {
    KeyedContext k(5, sequence(c.keyBytes));
    AesConverter converter(k.he, k.key);
    // Block 0 is checked against plain AES under the same key and block 1 against the fixed
    // cipher, so one batch covers two slots.
    Blocks blocks = {sequence(16), plain};
    auto bits = converter.encryptAesBatchEcb(blocks);
    ASSERT_EQ(128u, bits.size());
    EXPECT_EQ(c.cipher, toHex(blockOf(bits, 1))) << c.keyBytes;
    Block expected0 = AesUtils::encryptUnderPlainAes(sequence(c.keyBytes),
                                                     {sequence(16)},
                                                     AES_MODE_ECB, {})
                          .first[0];
    EXPECT_EQ(toHex(expected0), toHex(blockOf(bits, 0))) << c.keyBytes;
  }
}

TEST(AesConverterTest, ForwardCipherUnderEveryChainIndexPolicy)
{
  const Block plain = hex("00112233445566778899aabbccddeeff");
  for (int gap : {4, 8, 13}) {
    KeyedContext k(gap, sequence(16));
    AesConverter converter(k.he, k.key);
    EXPECT_EQ(gap != 4, converter.shouldManuallyHandleCi()) << gap;
    auto bits = converter.encryptAesBatchEcb({plain});
    EXPECT_EQ("69c4e0d86a7b0430d8cdb78070b4c55a", toHex(blockOf(bits, 0)))
        << "gap " << gap;
  }
}

TEST(AesConverterTest, EcbDecryptsWithAutomaticBootstrapping)
{
  KeyedContext k(4, sequence(16));
  AesConverter converter(k.he, k.key);
  // Decrypting to 8-bit unsigned numbers gives one batch of 16 tiles, one per byte; byte i must be
  // 0x11 * i, so byte 3 is 51.
  auto numbers = converter.decryptAesEcb(
      {hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
      NumberConfig::integer(SIZE_8_BIT, UNSIGNED));
  ASSERT_EQ(1u, numbers.size());
  ASSERT_EQ(16u, numbers[0].size());
  std::vector<long> expected;
  for (int i = 0; i < 16; ++i)
    expected.push_back(0x11 * i);
  EXPECT_EQ(expected, numbersAt(numbers[0], 0));

  KeyedContext sp(4, hex("2b7e151628aed2a6abf7158809cf4f3c"));
  auto words = AesConverter(sp.he, sp.key)
                   .decryptAesEcb({hex("3ad77bb40d7a3660a89ecaf32466ef97")},
                                  NumberConfig::integer(SIZE_8_BIT, UNSIGNED));
  Block decrypted;
  for (long v : numbersAt(words[0], 0))
    decrypted.push_back(static_cast<std::uint8_t>(v));
  EXPECT_EQ("6bc1bee22e409f96e93d7e117393172a", toHex(decrypted));

  // Gap 5 leaves automatic bootstrapping off, and ECB decryption refuses such a context with this
  // message.
  KeyedContext manual(5, sequence(16));
  EXPECT_EQ("AES decryption in ECB mode requires HE context with automatic "
            "bootstrapping",
            messageOf([&] {
              AesConverter(manual.he, manual.key)
                  .decryptAesEcb({sequence(16)},
                                 NumberConfig::integer(SIZE_8_BIT, SIGNED));
            }));
}

TEST(AesConverterTest, CounterModeBatchOfSp80038a)
{
  struct Case {
    const char* key;
    const char* cipher[4];
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       {"874d6191b620e3261bef6864990db6ce", "9806f66b7970fdff8617187bb9fffdff",
        "5ae4df3edbd5d35e5b4f09020db03eab", "1e031dda2fbe03d1792170a0f3009cee"}},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       {"601ec313775789a5b7a7f504bbf3d228", "f443e3ca4d62b59aca84e990cacaf5c5",
        "2b0930daa23de94ce87017ba2d84988d", "dfc9c58db67aada613c2dd08457941a6"}},
  };
  const char* plain[] = {"6bc1bee22e409f96e93d7e117393172a",
                         "ae2d8a571e03ac9c9eb76fac45af8e51",
                         "30c81c46a35ce411e5fbc1191a0a52ef",
                         "f69f2445df4f9b17ad2b417be66c3710"};
  // Counters are given whole, one per block; the last byte steps from ff to 00, 01, 02 with a
  // carry into the byte before.
  Blocks counters = {hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
                     hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff00"),
                     hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff01"),
                     hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff02")};
  for (const auto& c : cases) {
    KeyedContext k(7, hex(c.key));
    Blocks cipher;
    for (const char* block : c.cipher)
      cipher.push_back(hex(block));
    auto bits = AesConverter(k.he, k.key).doDecryptAesBatchCtr(cipher, counters);
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(plain[j], toHex(blockOf(bits, j))) << c.key << " block " << j;
  }
}

TEST(AesConverterTest, CounterModeNumbersOfGcmTestCaseThree)
{
  KeyedContext k(9, hex("feffe9928665731c6d6a8f9467308308"));
  AesConverter converter(k.he, k.key);
  std::string cipherHex =
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
      "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";
  // Block 0 precedes the four cipher blocks and must decrypt to sixteen zeros; blocks 1 to 4
  // decrypt to the plain text, with slot j holding block j.
  Blocks blocks = {hex("3247184b3c4f69a44dbcd22887bbb418")};
  for (int i = 0; i < 4; ++i)
    blocks.push_back(hex(cipherHex.substr(32 * i, 32)));
  // The IV ends in 00000001, the counter value decryptAesCtr requires; an all-zero IV is refused
  // in RefusesContextsAndKeysItCannotUse.
  Block iv = hex("cafebabefacedbaddecaf88800000001");
  std::string plainHex =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

  auto bytes = converter.decryptAesCtr(iv, blocks,
                                       NumberConfig::integer(SIZE_8_BIT, UNSIGNED));
  ASSERT_EQ(1u, bytes.size());
  EXPECT_EQ(std::vector<long>(16, 0), numbersAt(bytes[0], 0));
  for (int j = 1; j <= 4; ++j) {
    Block decrypted;
    for (long v : numbersAt(bytes[0], j))
      decrypted.push_back(static_cast<std::uint8_t>(v));
    EXPECT_EQ(plainHex.substr(32 * (j - 1), 32), toHex(decrypted)) << j;
  }
  // With 32-bit unsigned numbers each block gives four words read little-endian from its bytes:
  // the plain bytes d9 31 32 25 make 0x253231d9 = 624046553.
  auto words = converter.decryptAesCtr(
      iv, blocks, NumberConfig::integer(SIZE_32_BIT, UNSIGNED));
  ASSERT_EQ(4u, words[0].size());
  EXPECT_EQ((std::vector<long>{624046553, 3842409720, 3305724325, 2586244527}),
            numbersAt(words[0], 1));
}

TEST(AesConverterTest, BatchesOfTheSlotCount)
{
  KeyedContext k(6, sequence(16));
  AesConverter converter(k.he, k.key);
  // Nine blocks do not fit one batch, so decryptAesCtr returns two batches, and each 16-byte block
  // holds four 32-bit numbers.
  Blocks blocks(9, Block(16, 0));
  auto numbers = converter.decryptAesCtr(
      AesUtils::getEmptyIv(), blocks, NumberConfig::integer(SIZE_32_BIT, SIGNED));
  ASSERT_EQ(2u, numbers.size());
  EXPECT_EQ(4u, numbers[1].size());
  // A fresh converter given the same blocks must yield the same first batch, so the split leaves
  // that batch's numbers unchanged.
  EXPECT_EQ(numbersAt(AesConverter(k.he, k.key)
                          .decryptAesCtr(AesUtils::getEmptyIv(), blocks,
                                         NumberConfig::integer(SIZE_32_BIT,
                                                               SIGNED))[0],
                      0),
            numbersAt(numbers[0], 0));
}

TEST(AesConverterTest, ChainIndexToEncryptFollowsTheGap)
{
  struct Case {
    int gap, keyAboveMinimum, expected;
  };
  // Each case gives the gap, round key 0's chain index above the minimum 2, and the expected index
  // above 2; {8, 9, 8} puts the key at 11 and expects 10.
  const Case cases[] = {{8, 7, 7},   {8, 9, 8},  {12, 12, 10}, {9, 12, 4},
                        {6, 7, 7},   {6, 6, 4},  {13, 10, 10}, {4, 9, 9},
                        {14, 11, 11}};
  for (const auto& c : cases) {
    MockupContext he;
    // The second argument stays 2 + 14 in every case; only the fourth follows the gap.
    HeConfigRequirement req = aestest::bootstrappable(8, 2 + 14, 2, 2 + c.gap);
    req.automaticBootstrapping = true;
    he.init(req);
    AesKey key(he);
    key.heEncrypt(sequence(16), false);
    AesConverter converter(he, key);
    // Round key 0 placed where the case wants it.
    auto roundKey = std::make_shared<AesBitwiseKey>(he);
    roundKey->heEncrypt(sequence(16), 2 + c.keyAboveMinimum);
    key.roundKeys[0] = roundKey;
    EXPECT_EQ(2 + c.expected, converter.getCiToEncrypt()) << "gap " << c.gap;
  }
}

TEST(AesConverterTest, KeyTooLowForTheGapFailsItsAssertion)
{
  for (int gap : {8, 6}) {
    MockupContext he;
    he.init(aestest::bootstrappable(8, 2 + 14, 2, 2 + gap));
    AesKey key(he);
    key.heEncrypt(sequence(16), false);
    AesConverter converter(he, key);
    auto roundKey = std::make_shared<AesBitwiseKey>(he);
    // Gap 8 puts the key 6 above the minimum, against isAboveMinBsCi(keyCi, 7); gap 6 puts it 3
    // above, against 4.
    roundKey->heEncrypt(sequence(16), gap == 8 ? 2 + 6 : 2 + 3);
    key.roundKeys[0] = roundKey;
    EXPECT_TRUE(failsAssertion([&] { converter.getCiToEncrypt(); },
                               "math/aes/AesConverter", "getCiToEncrypt",
                               gap == 8 ? "isAboveMinBsCi(keyCi, 7)"
                                        : "isAboveMinBsCi(keyCi, 4)"));
  }
}

TEST(AesConverterTest, RefusesContextsAndKeysItCannotUse)
{
  MockupContext plain;
  plain.init(HeConfigRequirement::insecure(8, 6, 40, 10));
  AesKey compressedKey(plain);
  EXPECT_EQ("AES converter requires bootstrappable HE context",
            messageOf([&] { AesConverter(plain, compressedKey); }));

  MockupContext he;
  he.init(aestest::bootstrappable(2048, 8, 2, 7));
  AesKey key(he);
  key.heEncrypt(sequence(16), true);
  EXPECT_TRUE(failsAssertion([&] { AesConverter(he, key); }, "math/aes/AesKey",
                             "validatePrepared", "!compressed"));

  // Gap 14 leaves automatic bootstrapping off: the converter is built, and the forward cipher then
  // refuses the context.
  KeyedContext noAutomatic(14, sequence(16));
  EXPECT_EQ("AES converter requires HE context with automatic bootstrapping "
            "for the given HE context",
            messageOf([&] {
              AesConverter(noAutomatic.he, noAutomatic.key)
                  .encryptAesBatchEcb({sequence(16)});
            }));

  KeyedContext k(5, sequence(16));
  AesConverter converter(k.he, k.key);
  EXPECT_EQ("The given IV is not valid. The 4 last bytes, which represent the "
            "counter, must equal 0x00000001",
            messageOf([&] {
              converter.decryptAesCtr(Block(16, 0), {sequence(16)},
                                      NumberConfig::bit());
            }));
  EXPECT_EQ("No AES blocks were given", messageOf([&] {
              converter.decryptAesEcb({}, NumberConfig::bit());
            }));
  // Unlike decryptAesCtr, which splits nine blocks into two batches, the batch call throws
  // std::out_of_range for nine blocks and counters.
  EXPECT_THROW(converter.doDecryptAesBatchCtr(Blocks(9, Block(16)),
                                              Blocks(9, Block(16))),
               std::out_of_range);
}

TEST(AesConverterTest, RoundTitlesFollowTheVerbosity)
{
  KeyedContext k(5, sequence(16));
  std::ostringstream low, regular, none;
  AesConverter(k.he, k.key, VERBOSITY_NONE, none).printStepTitle("round 1");
  AesConverter(k.he, k.key, VERBOSITY_LOW, low).printStepTitle("round 1");
  AesConverter(k.he, k.key, VERBOSITY_REGULAR, regular)
      .printStepTitle("round 1");
  // VERBOSITY_NONE prints nothing, and VERBOSITY_REGULAR adds a blank line before the title
  // VERBOSITY_LOW prints.
  EXPECT_EQ("", none.str());
  EXPECT_EQ("*** Starting AES round 1 ***\n", low.str());
  EXPECT_EQ("\n*** Starting AES round 1 ***\n", regular.str());

  std::ostringstream forward;
  AesConverter(k.he, k.key, VERBOSITY_LOW, forward)
      .encryptAesBatchEcb({sequence(16)});
  std::string expected;
  // A 16-byte key gives ten rounds, and the forward cipher prints exactly one title per round at
  // VERBOSITY_LOW.
  for (int r = 1; r <= 10; ++r)
    expected += "*** Starting AES round " + std::to_string(r) + " ***\n";
  EXPECT_EQ(expected, forward.str());
}

TEST(AesConverterTest, ManualPolicyNeverLetsABitFallBelowTheMinimum)
{
  // Counts only: every gap from 5 to 13 and every key size on the empty
  // backend, which records the chain index of every operation.
  for (int gap = 5; gap <= 13; ++gap)
    for (int keyBytes : {16, 24, 32}) {
      EmptyContext he;
      // Minimum 3 leaves chain indexes 0 to 2 below it; the empty backend counts operations by
      // chain index, so any multiply, square, add, sub or bootstrap there raises a count.
      he.init(aestest::bootstrappable(8, 3 + gap, 3, 3 + gap));
      AesKey key(he);
      key.heEncrypt(sequence(keyBytes), false);
      AesConverter converter(he, key);
      he.startOperationCountTrack();
      const RunStats& stats = *he.getRunStats();
      const RunStats::OperationType ops[] = {
          RunStats::OP_MULTIPLY_RAW, RunStats::OP_SQUARE_RAW,
          RunStats::OP_ADD_RAW, RunStats::OP_SUB_RAW, RunStats::OP_BOOTSTRAP};
      auto belowMinimum = [&] {
        std::vector<int> counts;
        for (int ci = 0; ci < 3; ++ci)
          for (auto op : ops)
            counts.push_back(stats.getOperationCount(op, ci));
        return counts;
      };
      std::vector<int> before = belowMinimum();
      // Each output bit must stay at chain index 3 or above, and the counts below it must be
      // unchanged after the cipher.
      for (const auto& bit : converter.encryptAesBatchEcb({sequence(16)}))
        ASSERT_GE(bit->getChainIndex(), 3) << "gap " << gap;
      EXPECT_EQ(before, belowMinimum())
          << "gap " << gap << " key " << keyBytes;
    }
}
