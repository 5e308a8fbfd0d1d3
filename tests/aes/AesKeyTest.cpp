/*
 * Tests AesKey, which turns a master key into round keys. They are held either bit-sliced, with
 * 128 tiles per round key at the chain index AddRoundKey needs, or compressed into one tile of
 * bits at the top index. expectRoundKeysOf checks every tile against the plain schedule from
 * AesUtils::expandPlain. The tests cover the chain-index rule, the uninitialized state, key sizes
 * and compression limits. They also cover rebuilding round keys from compressed bits, either on
 * load or through AesBitwiseKey::initFromCompressed, refusal of forged saves without changing the
 * key, and CKKS.
 */
#include "math/aes/AesKey.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/aes/AesConverter.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesUtils.h"
#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vantelis;
using vantelis::testutil::expectAssertion;
using vantelis::testutil::failsAssertion;
using vantelis::testutil::messageOf;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes masterKey(int numBytes)
{
  Bytes key(numBytes);
  // Byte i is (0x2b + 29·i) mod 256, e.g. byte 1 is 0x48. Since 29 is odd, the bytes are distinct
  // for every key size used.
  for (int i = 0; i < numBytes; ++i)
    key[i] = static_cast<std::uint8_t>(0x2b + 29 * i);
  return key;
}

/// Every bit tile of every round key decrypts, in every slot, to the bit of
/// the plain key schedule.
void expectRoundKeysOf(const AesKey& key, const Bytes& master, int chainIndex)
{
  // Plain round keys for the master key; the key under test must hold the same number of them.
  auto plain = AesUtils::expandPlain(master);
  ASSERT_EQ(plain.size(), key.roundKeys.size());
  Encoder encoder(key.getHeContext());
  for (std::size_t r = 0; r < plain.size(); ++r)
    for (int b = 0; b < 16; ++b)
      for (int k = 0; k < 8; ++k) {
        const CTile& tile = *key.roundKeys[r]->getBitByByte(b, k);
        ASSERT_EQ(chainIndex, tile.getChainIndex());
        // Bit k of byte b is (byte >> k) & 1, so tile (b,k) counts bits from the least significant
        // one.
        double expected = (plain[r][b] >> k) & 1;
        for (double v : encoder.decryptDecodeDouble(tile))
          ASSERT_NEAR(expected, v, 1e-3) << "round " << r << " byte " << b
                                         << " bit " << k;
      }
}

std::string saved(const AesKey& key)
{
  std::ostringstream out;
  key.save(out);
  return out.str();
}

std::shared_ptr<AesKey> loadKey(const HeContext& he, const std::string& bytes)
{
  std::istringstream in(bytes);
  // Polymorphic load; the cast yields null when the stream holds another type.
  return std::dynamic_pointer_cast<AesKey>(Saveable::load(he, in));
}

} // namespace

TEST(AesKeyTest, ChainIndexOfRoundKeysFollowsTheGap)
{
  struct Case {
    int gap, minimum, expected;
  };
  // With minimum 3 the result does not grow steadily with the gap: gap 8 gives 11 but gap 9 gives
  // 7. Gap 3 with minimum 0 gives 3.
  const Case cases[] = {{4, 3, 7},   {5, 3, 7},   {6, 3, 7},   {7, 3, 7},
                        {8, 3, 11},  {9, 3, 7},   {10, 3, 7},  {11, 3, 7},
                        {12, 3, 13}, {13, 3, 13}, {14, 3, 17}, {3, 0, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(c.expected,
              AesConverter::getChainIndexAtAddRoundKey(c.gap, c.minimum))
        << "gap " << c.gap;
  // Each context is built from the gap, so the key's own chain index must equal the static rule
  // for that gap with minimum 2.
  for (int gap = 5; gap <= 13; ++gap) {
    MockupContext he;
    he.init(aestest::bootstrappable(16, 2 + gap, 2, 2 + gap));
    EXPECT_EQ(AesConverter::getChainIndexAtAddRoundKey(gap, 2),
              AesKey(he).getChainIndexAtAddRoundKey())
        << "gap " << gap;
  }
}

TEST(AesKeyTest, NewKeyIsNotInitialized)
{
  MockupContext he;
  he.init(aestest::bootstrappable(16, 6, 1, 5));
  AesKey key(he);
  // Validation, reading the chain index and even printing at VERBOSITY_NONE all fail the
  // initialized check in validateLegal.
  for (auto f : std::vector<std::function<void()>>{
           [&] { key.validateLegal(); }, [&] { key.getChainIndex(); },
           [&] { key.debugPrint("k", VERBOSITY_NONE); }})
    EXPECT_TRUE(failsAssertion(f, "math/aes/AesKey", "validateLegal",
                               "initialized"));
}

TEST(AesKeyTest, BitSlicedKeysOfEverySizeHoldTheKeySchedule)
{
  MockupContext he;
  he.init(aestest::bootstrappable(16, 8, 1, 6));
  for (int bytes : {16, 24, 32}) {
    AesKey key(he);
    key.heEncrypt(masterKey(bytes), false);
    // The round-key count is looked up by key size in bits (128, 192 or 256), and each round key
    // takes 128 bit tiles.
    EXPECT_EQ(AesUtils::keySizeToNumRoundKeys.at(8 * bytes),
              key.getNumRoundKeys());
    EXPECT_EQ(128 * key.getNumRoundKeys(), key.getNumUsedTiles());
    EXPECT_NO_THROW(key.validatePrepared());
    expectRoundKeysOf(key, masterKey(bytes), key.getChainIndexAtAddRoundKey());
  }
}

TEST(AesKeyTest, RefusesUnsupportedKeySizes)
{
  MockupContext he;
  he.init(aestest::bootstrappable(16, 8, 1, 6));
  AesKey key(he);
  // 20 bytes is 160 bits, which both AesKey and the static size check refuse.
  EXPECT_EQ("Unsupported AES key size: 160-bit",
            messageOf([&] { key.heEncrypt(masterKey(20), false); }));
  EXPECT_EQ("Unsupported AES key size: 160-bit", messageOf([&] {
              AesBitwiseKey::validateMasterKeySize(160);
            }));
  AesBitwiseKey roundKey(he);
  // A single round key must be exactly 16 bytes, so 15 fails the assertion.
  expectAssertion([&] { roundKey.heEncrypt(Bytes(15), 5); },
                  "math/aes/impl/AesBitwiseKey", "heEncrypt",
                  "key.size() == AesUtils::numBytesInAesRoundKey");
}

TEST(AesKeyTest, CompressedKeyNeedsRoomForAllRoundKeyBits)
{
  MockupContext small;
  small.init(aestest::bootstrappable(1024, 6, 1, 5));
  AesKey tooBig(small);
  // A 16-byte key needs 1408 bits, 11 round keys of 128, which do not fit in 1024 slots.
  EXPECT_TRUE(failsAssertion(
      [&] { tooBig.heEncrypt(masterKey(16), true); }, "math/aes/AesKey",
      "encryptBits", "bits.size() <= he.slotCount()",
      "bits.size()= 1408 while he.slotCount()= 1024"));

  MockupContext he;
  // 2048 slots hold the bits of every key size. The compressed key is one tile at the top chain
  // index and cannot pass validatePrepared.
  he.init(aestest::bootstrappable(2048, 6, 1, 5));
  for (int bytes : {16, 24, 32}) {
    AesKey key(he);
    key.heEncrypt(masterKey(bytes), true);
    EXPECT_TRUE(key.isCompressed());
    EXPECT_EQ(1, key.getNumUsedTiles());
    EXPECT_EQ(he.getTopChainIndex(), key.getChainIndex());
    EXPECT_TRUE(failsAssertion([&] { key.validatePrepared(); },
                               "math/aes/AesKey", "validatePrepared",
                               "!compressed"));
  }
}

TEST(AesKeyTest, CompressedKeySavedAndLoadedComesBackPrepared)
{
  // Round keys below the top: the bits are extracted one level above them.
  MockupContext he;
  he.init(aestest::bootstrappable(2048, 8, 1, 6));
  AesKey key(he);
  key.heEncrypt(masterKey(16), true);
  // Loading a compressed save yields a prepared, bit-sliced key of 11 round keys of 128 tiles
  // each, with no compressed tile left.
  std::shared_ptr<AesKey> loaded = loadKey(he, saved(key));
  ASSERT_NE(nullptr, loaded);
  EXPECT_FALSE(loaded->isCompressed());
  EXPECT_EQ(nullptr, loaded->getCompressedBits());
  EXPECT_EQ(11 * 128, loaded->getNumUsedTiles());
  expectRoundKeysOf(*loaded, masterKey(16),
                    loaded->getChainIndexAtAddRoundKey());
  // A prepared key saves bit-sliced and loads back the same.
  std::string preparedBytes = saved(*loaded);
  // A prepared key's saved bytes are unchanged by another load and save.
  EXPECT_EQ(preparedBytes, saved(*loadKey(he, preparedBytes)));
  EXPECT_EQ("AesKey::uncompress - this AES key is not compressed",
            messageOf([&] { loaded->uncompress(); }));
}

TEST(AesKeyTest, RoundKeyAtTheTopIsExtractedLowAndBootstrappedUp)
{
  MockupContext he;
  he.init(aestest::bootstrappable(2048, 5, 1, 5));
  // In this context the AddRoundKey index equals the top index.
  ASSERT_EQ(he.getTopChainIndex(), AesKey(he).getChainIndexAtAddRoundKey());
  Bytes plain = AesUtils::expandPlain(masterKey(16))[3];
  std::vector<bool> bits = AesKey::extractBits(plain);
  CTile compressed(he);
  std::vector<int> values(2048, 0);
  // The 128 bits of round key 3 are placed in slots 256 to 383, and every other slot is 0.
  for (int i = 0; i < 128; ++i)
    values[256 + i] = bits[i];
  Encoder encoder(he);
  encoder.encodeEncrypt(compressed, values);
  AesBitwiseKey roundKey(he);
  // Reads 128 bits starting at slot 256 into tiles at the top index; bit i must come back exactly,
  // as bit i%8 of byte i/8.
  roundKey.initFromCompressed(compressed, 128, 256, he.getTopChainIndex());
  EXPECT_EQ(he.getTopChainIndex(), roundKey.getChainIndex());
  for (int i = 0; i < 128; ++i)
    for (double v : encoder.decryptDecodeDouble(
             *roundKey.getBitByByte(i / 8, i % 8)))
      ASSERT_EQ(bits[i] ? 1.0 : 0.0, v) << i;
}

TEST(AesKeyTest, LoadRefusesForgedKeysAndKeepsTheKey)
{
  MockupContext he;
  he.init(aestest::bootstrappable(16, 8, 1, 6));
  AesKey key(he);
  key.heEncrypt(masterKey(16), false);
  std::string bytes = saved(key);
  // Finds the key size 128, a little-endian int32 after the bytes 1 and 0. The forger rewrites it
  // at body+2 and writes the 64-bit little-endian round-key count at body+6.
  std::size_t body = bytes.find(std::string(1, '\1') + std::string(1, '\0') +
                                testutil::le32(128));
  ASSERT_NE(std::string::npos, body);
  auto forged = [&](std::int32_t keySize, std::uint64_t count) {
    std::string b = bytes;
    b.replace(body + 2, 4, testutil::le32(keySize));
    for (int i = 0; i < 8; ++i)
      b[body + 6 + i] = static_cast<char>((count >> (8 * i)) & 0xff);
    return b;
  };
  AesKey target(he);
  // A 24-byte key whose saved bytes must come through every failed load unchanged.
  target.heEncrypt(masterKey(24), false);
  std::string targetBytes = saved(target);
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  // Only the bad key size has a fixed message; the other forged streams need only throw.
  const Case cases[] = {
      {"key size 100", forged(100, 11), "Unsupported AES key size: 100-bit"},
      {"7 round keys", forged(128, 7), ""},
      {"a count beyond the bound", forged(128, 100001), ""},
      {"cut short", bytes.substr(0, bytes.size() - 3), ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    std::string message = messageOf([&] { target.load(in); });
    EXPECT_NE("<no exception>", message) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(c.message, message) << c.name;
    }
    EXPECT_EQ(targetBytes, saved(target)) << c.name << ": key changed";
  }
  // Seven round keys for a 128-bit key fail readBody's rule that the count matches the key size or
  // is 0.
  std::istringstream sevenKeys(forged(128, 7));
  EXPECT_TRUE(failsAssertion([&] { target.load(sevenKeys); },
                             "math/aes/AesKey", "readBody",
                             "numRoundKeys == getNumRoundKeys() || "
                             "numRoundKeys == 0"));
}

TEST(AesKeyTest, RoundKeysFromCompressedBitsCheckTheirArguments)
{
  MockupContext he;
  he.init(aestest::bootstrappable(2048, 8, 1, 6));
  CTile bits(he);
  AesBitwiseKey roundKey(he);
  // Each call breaks one argument: an empty tile, a size that is neither 128 nor a listed key
  // size, a range past the slots (1980 + 128 = 2108 > 2048), and a 256-bit size that gets through
  // these checks but fails validateRoundKey's tile count.
  expectAssertion([&] { roundKey.initFromCompressed(bits, 128, 0, 5); },
                  "math/aes/impl/AesBitwiseKey", "initFromCompressed",
                  "!keyBits.isEmpty()");
  Encoder(he).encodeEncrypt(bits, std::vector<int>(2048, 1));
  expectAssertion([&] { roundKey.initFromCompressed(bits, 100, 0, 5); },
                  "math/aes/impl/AesBitwiseKey", "initFromCompressed",
                  "keySize == AesUtils::numBitsInAesRoundKey || "
                  "AesUtils::keySizeToNumRoundKeys.count(keySize) > 0");
  expectAssertion([&] { roundKey.initFromCompressed(bits, 128, 1980, 5); },
                  "math/aes/impl/AesBitwiseKey", "initFromCompressed",
                  "startIndex + keySize <= he.slotCount()");
  expectAssertion([&] { roundKey.initFromCompressed(bits, 256, 0, 5); },
                  "math/aes/impl/AesBitwiseKey", "validateRoundKey",
                  "tiles.size() == AesUtils::numBytesInAesRoundKey");
}

TEST(AesKeyTest, CompressedKeyOnCkks)
{
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(2048, 2, 40, 10));
  Encoder encoder(he);
  for (int bytes : {16, 24, 32}) {
    AesKey key(he);
    key.heEncrypt(masterKey(bytes), true);
    // On CKKS too, compression gives one tile at the top index.
    EXPECT_EQ(1, key.getNumUsedTiles());
    EXPECT_EQ(he.getTopChainIndex(), key.getChainIndex());
    std::vector<bool> bits;
    for (const auto& roundKey : AesUtils::expandPlain(masterKey(bytes))) {
      auto keyBits = AesKey::extractBits(roundKey);
      bits.insert(bits.end(), keyBits.begin(), keyBits.end());
    }
    std::vector<double> values =
        encoder.decryptDecodeDouble(*key.getCompressedBits());
    for (std::size_t i = 0; i < bits.size(); ++i)
      ASSERT_NEAR(bits[i] ? 1.0 : 0.0, values[i], 1e-4) << bytes << " " << i;
    // Preparing the key needs bootstrapping, which this context lacks.
    std::string savedKey = saved(key);
    EXPECT_THROW(loadKey(he, savedKey), std::exception);
  }
}
