/*
 * Tests AES-GCM decryption through AesConverter on a mockup context. checkGcm builds a key and an
 * H table for one case, calls decryptAesGcm, and checks the verdict tile: 1 in every slot for an
 * authentic tag, 0 for a flipped one. It also checks that the unsigned 8-bit numbers spell the
 * plaintext, or all zeros when the tag fails. Further tests cover argument refusals, AesHTable's
 * initial state, contents and load checks, and the field operations of AesBitwiseHTable.
 */
#include "math/aes/AesConverter.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/mockup/MockupContext.h"
#include "math/aes/AesHTable.h"
#include "math/aes/AesKey.h"
#include "math/aes/NumberConfig.h"
#include "math/aes/impl/AesBitwiseHTable.h"
#include "math/aes/impl/AesUtils.h"
#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vantelis;
using vantelis::testutil::failsAssertion;
using vantelis::testutil::messageOf;
using Block = std::vector<std::uint8_t>;
using Blocks = std::vector<Block>;

namespace {

Block hex(const std::string& text)
{
  Block bytes;
  // Reads two hex characters per byte; a trailing odd character is dropped, and an empty string
  // gives no bytes.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

Blocks blocksOf(const std::string& text)
{
  Blocks blocks;
  // Splits every 32 hex characters into one 16-byte block; a shorter tail becomes a shorter last
  // block.
  for (std::size_t i = 0; i < text.size(); i += 32)
    blocks.push_back(hex(text.substr(i, 32)));
  return blocks;
}

const std::string key128 = "feffe9928665731c6d6a8f9467308308";
// 128 hex characters, so four 16-byte blocks, shared by the cases with a nonzero key.
const std::string plain3 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

struct GcmCase {
  const char* name;
  std::string key;
  std::string iv;
  std::string cipher;
  std::string tag;
  std::string plain;
};

// Keys of 32, 48 and 64 hex characters give 16-, 24- and 32-byte keys, and every IV has 24
// characters, or 12 bytes. The zero-key cases decrypt a single block; the others decrypt four.
const GcmCase gcmCases[] = {
    {"test case 2", std::string(32, '0'), std::string(24, '0'),
     "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf",
     std::string(32, '0')},
    {"test case 3", key128, "cafebabefacedbaddecaf888",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4", plain3},
    {"test case 8", std::string(48, '0'), std::string(24, '0'),
     "98e7247c07f0fe411c267e4384b0f600", "2ff58d80033927ab8ef4d4587514f0fb",
     std::string(32, '0')},
    {"test case 9", key128 + key128.substr(0, 16), "cafebabefacedbaddecaf888",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14", plain3},
    {"test case 14", std::string(64, '0'), std::string(24, '0'),
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919",
     std::string(32, '0')},
    {"test case 15", key128 + key128, "cafebabefacedbaddecaf888",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c", plain3},
};

/// A bootstrappable mockup with gap 7 and its key and H table.
struct GcmSetup {
  // The members are constructed with he before init is called, so init must run before the key and
  // the table are encrypted, as it does here. A maxBlocks of 0 lets the table size follow the slot
  // count, giving 8 for 8 slots.
  GcmSetup(int slots, const std::string& keyHex, unsigned maxBlocks = 0)
      : key(he), table(std::make_shared<AesHTable>(he))
  {
    he.init(aestest::bootstrappable(slots, 10, 2, 9, 12));
    key.heEncrypt(hex(keyHex), false);
    table->heEncrypt(hex(keyHex), maxBlocks);
  }
  MockupContext he;
  AesKey key;
  std::shared_ptr<AesHTable> table;
};

std::vector<double> slotsOf(const CTile& tile)
{
  return Encoder(tile.getHeContext()).decryptDecodeDouble(tile);
}

/// The bytes of block j of a batch of unsigned 8-bit numbers.
std::string bytesAt(const std::vector<std::shared_ptr<CTile>>& numbers, int j)
{
  std::ostringstream text;
  for (const auto& number : numbers) {
    // Each number tile carries one byte per slot; the rounded value, taken to lie in 0 to 255, is
    // written as two hex digits.
    long v = std::lround(slotsOf(*number).at(j));
    text << std::hex << ((v >> 4) & 15) << (v & 15);
  }
  return text.str();
}

/// Decrypts the case and checks the verdict in every slot and the numbers.
void checkGcm(int slots, const GcmCase& c, bool flipTagBit)
{
  GcmSetup s(slots, c.key);
  AesConverter converter(s.he, s.key);
  converter.setHTable(s.table);
  Block tag = hex(c.tag);
  // Flipping one bit of byte 5 of the tag must make authentication fail.
  if (flipTagBit)
    tag[5] ^= 0x10;
  CTile verdict(s.he);
  // The 12-byte IV is extended with a 32-bit counter of 1 to give the 16-byte block passed as the
  // IV.
  auto numbers = converter.decryptAesGcm(
      verdict, hex(c.iv + "00000001"), blocksOf(c.cipher), tag,
      NumberConfig::integer(SIZE_8_BIT, UNSIGNED));
  double expected = flipTagBit ? 0.0 : 1.0;
  // Every slot of the verdict must agree, including slots that hold no block.
  for (double v : slotsOf(verdict))
    ASSERT_NEAR(expected, v, 1e-6) << c.name << " slots " << slots;
  // The verdict meets the numbers at their level; multiplying by it costs
  // them one more.
  EXPECT_EQ(numbers.at(0).at(0)->getChainIndex() + 1, verdict.getChainIndex());
  std::string decrypted;
  // Numbers come one batch per outer entry and one block per slot, so blocks are read batch by
  // batch, then slot by slot, until the plaintext length is reached.
  for (std::size_t b = 0; b < numbers.size(); ++b)
    for (int j = 0; j < slots && decrypted.size() < c.plain.size(); ++j)
      decrypted += bytesAt(numbers[b], j);
  // With a flipped tag every decrypted byte must be zero.
  EXPECT_EQ(flipTagBit ? std::string(c.plain.size(), '0') : c.plain, decrypted)
      << c.name << " slots " << slots;
}

} // namespace

TEST(AesGcmTest, NistTestCasesAuthenticateAndDecrypt)
{
  // Every case fits in one 8-slot batch, since no case has more than four blocks.
  for (const auto& c : gcmCases)
    checkGcm(8, c, false);
}

TEST(AesGcmTest, TagComputedApartWhenBlocksFillEveryBatch)
{
  // Four blocks in four slots: E(K, J0) comes from a cipher of its own and
  // the table spans two batches.
  checkGcm(4, gcmCases[1], false);
  // A single block in four slots leaves three slots of the batch free.
  checkGcm(4, gcmCases[0], false);
}

TEST(AesGcmTest, AnyFlippedTagBitZeroesVerdictAndNumbers)
{
  // Both a four-block case on 8 slots and a one-block case with a 32-byte key on 4 slots must
  // reject the flipped tag.
  checkGcm(8, gcmCases[1], true);
  checkGcm(4, gcmCases[4], true);
}

TEST(AesGcmTest, RefusesBadTagsAndShortTables)
{
  // The table is built for only 3 blocks, too few for the four-block ciphertext below.
  GcmSetup s(8, key128, 3);
  AesConverter converter(s.he, s.key);
  CTile verdict(s.he);
  Block iv = hex("cafebabefacedbaddecaf88800000001");
  Blocks four = blocksOf(gcmCases[1].cipher);
  auto decrypt = [&](const Block& tag, const Blocks& blocks) {
    converter.decryptAesGcm(verdict, iv, blocks, tag,
                            NumberConfig::integer(SIZE_8_BIT, UNSIGNED));
  };
  // The refusals come in this order: tag size before the missing table, and the missing table
  // before the table's size. After all three, the verdict is still empty.
  EXPECT_EQ("The given tag is not of valid size. Given tag size= 15. Expected "
            "tag size= 16",
            messageOf([&] { decrypt(Block(15), four); }));
  EXPECT_EQ("AesConverter::decryptAesGcm - H table is not set.",
            messageOf([&] { decrypt(Block(16), four); }));
  converter.setHTable(s.table);
  EXPECT_EQ("AesConverter::decryptAesGcm - H table too small to authenticated "
            "the given number of blocks. H table size: 3. Given number of "
            "blocks: 4",
            messageOf([&] { decrypt(Block(16), four); }));
  EXPECT_TRUE(verdict.isEmpty());
}

TEST(AesHTableTest, NewTableIsEmptyAndSavesOneByte)
{
  MockupContext he;
  he.init(aestest::bootstrappable(8, 10, 2, 9));
  AesHTable table(he);
  EXPECT_NO_THROW(table.validateLegal());
  EXPECT_EQ(0, table.getNumUsedTiles());
  std::ostringstream print;
  table.debugPrint("t", VERBOSITY_REGULAR, print);
  EXPECT_EQ("AES H table t:\nNot initialized\n", print.str());
  EXPECT_TRUE(failsAssertion([&] { table.getChainIndex(); }, "math/aes/AesHTable",
                             "validateInit", "initialized"));
  std::ostringstream a, b;
  // An uninitialized table saves exactly one byte beyond its header.
  table.save(a);
  AesHTable(he).saveHeader(b);
  EXPECT_EQ(b.str().size() + 1, a.str().size());
}

TEST(AesHTableTest, TableHoldsThePowersOfHAndRoundTrips)
{
  GcmSetup s(8, key128, 0);
  // With maxBlocks 0 and 8 slots, the group size is 8, held in 2 batches of 128 bit tiles each.
  EXPECT_EQ(8u, s.table->getSizeMaxAuthGroup());
  EXPECT_EQ(2, s.table->getRequiredNumBatches());
  EXPECT_EQ(256, s.table->getNumUsedTiles());
  Block h = hex("b83b533708bf535d0aa6e52980d53b78");
  // Powers of h computed in the clear; entry 8 is expected in slot 0 of batch 1.
  auto powers = AesUtils::generateHTable(h, 9);
  std::ostringstream shown;
  s.table->hTableBatches[1]->debugPrintAesBlock(0, shown);
  std::ostringstream expected;
  AesUtils::printAesBlock(powers[8], 0, expected);
  EXPECT_EQ(expected.str(), shown.str());

  std::ostringstream out;
  s.table->save(out);
  std::istringstream in(out.str());
  // Saveable::load picks the type from the stream, and the cast yields null if the stream holds
  // something other than an AesHTable.
  auto loaded =
      std::dynamic_pointer_cast<AesHTable>(Saveable::load(s.he, in));
  ASSERT_NE(nullptr, loaded);
  std::ostringstream again;
  loaded->save(again);
  EXPECT_EQ(out.str(), again.str());
}

TEST(AesHTableTest, LoadRefusesAnInflatedOrNegativeGroupSize)
{
  GcmSetup s(8, key128, 7);
  std::ostringstream out;
  s.table->save(out);
  std::string bytes = out.str();
  // Locates the group size 7, saved as a little-endian int32 right after a byte of 1, so that it
  // can be overwritten.
  std::size_t body = bytes.find(std::string(1, '\1') + testutil::le32(7));
  ASSERT_NE(std::string::npos, body);
  // A negative size, a far too large one, and one above the 8 slots: each must make load throw
  // while the target stays a legal, empty table of size 0.
  for (std::int32_t forged : {-1, 1 << 30, 9}) {
    std::string b = bytes;
    b.replace(body + 1, 4, testutil::le32(forged));
    std::istringstream in(b);
    AesHTable target(s.he);
    EXPECT_NE("<no exception>", messageOf([&] { target.load(in); }))
        << forged;
    EXPECT_NO_THROW(target.validateLegal()) << forged;
    EXPECT_EQ(0u, target.getSizeMaxAuthGroup()) << forged;
  }
}

TEST(AesBitwiseHTableTest, FieldOperationsOnEveryElement)
{
  MockupContext he;
  he.init(aestest::bootstrappable(4, 10, 2, 9));
  Blocks values = {hex("66e94bd4ef8a2c3b884cfa59ca342b2e"),
                   hex("0388dace60b6a392f328c2b971b2fe78"),
                   hex("00000000000000000000000000000001"),
                   hex("80000000000000000000000000000000")};
  // Bit i of the flattened table maps to byte i/8 under mask 0x80 >> (i % 8), the MSB-first order
  // that heEncrypt was given with false.
  auto readBack = [&](const AesBitwiseHTable& t) {
    Blocks blocks(4, Block(16, 0));
    Encoder encoder(he);
    for (int i = 0; i < 128; ++i) {
      auto v = encoder.decryptDecodeDouble(*t.getBitFlattened(i));
      for (int j = 0; j < 4; ++j)
        if (std::lround(v[j]))
          blocks[j][i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return blocks;
  };
  Block one = hex("80000000000000000000000000000000");
  Block x = hex("40000000000000000000000000000000");
  AesBitwiseHTable t(he);
  t.heEncrypt(values, -1, false);
  // Per-slot multipliers: the block with only its top bit set acts as one, the zero block gives
  // zero, and slot 3, holding one, times x yields x.
  t.gfMultInplace({one, Block(16, 0), x, x});
  Blocks product = readBack(t);
  EXPECT_EQ(values[0], product[0]);
  EXPECT_EQ(Block(16, 0), product[1]);
  EXPECT_EQ(AesUtils::gfMult(values[2], x), product[2]);
  EXPECT_EQ(hex("40000000000000000000000000000000"), product[3]);

  AesBitwiseHTable same(he);
  same.heEncrypt(Blocks(4, values[0]), -1, false);
  // XNOR of each slot with its own value sets all 128 bits.
  same.xnorInplace(values[0]);
  for (const Block& b : readBack(same))
    EXPECT_EQ(Block(16, 0xff), b);

  AesBitwiseHTable folded(he);
  folded.heEncrypt(values, -1, false);
  // After rotating and XORing, every slot holds the XOR of all four blocks, and the block count is
  // kept.
  folded.rotateAndXorInplace();
  Block all(16, 0);
  for (const Block& v : values)
    AesUtils::xorInplace(all, v);
  for (const Block& b : readBack(folded))
    EXPECT_EQ(all, b);
  EXPECT_EQ(4u, folded.getNumBlocks());
}
