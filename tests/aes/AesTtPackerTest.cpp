/*
 * Tests the path of numbers from plain tensors through AES blocks back into encrypted tile
 * tensors. On the client side, getDefaultLocationsForEncryption assigns each number of each item a
 * block and position, getBytes turns a number into bytes according to a NumberConfig, and
 * prepareDefaultPlainBlocksForAesEncryption fills the blocks. On the server side, pack takes each
 * number from the tile and slot its location names, and decryptDefaultAesEncryptedBlocksUnderFhe
 * runs AES-CTR decryption under FHE into an EncryptedData. The last test joins both sides for five
 * number formats.
 */
#include "math/aes/AesTtPacker.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/mockup/MockupContext.h"
#include "math/CTileTensor.h"
#include "math/DataPacking.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/TTEncoder.h"
#include "math/aes/AesKey.h"
#include "math/aes/NumberConfig.h"
#include "math/aes/impl/AesUtils.h"
#include "math/aes/impl/PlainAesCipher.h"
#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantelis;
using vantelis::testutil::failsAssertion;
using vantelis::testutil::messageOf;
using Bytes = std::vector<std::uint8_t>;

namespace {

/// AES-CTR in the clear with the in-house cipher.
std::vector<Bytes> ctrEncrypt(const Bytes& key, const Bytes& iv,
                              const std::vector<Bytes>& plain)
{
  // Counter k is the IV plus k read as one 128-bit big-endian number; the false flag selects this
  // counter-mode sequence rather than the GCM one.
  std::vector<Bytes> counters;
  AesUtils::generateCounters(counters, iv, static_cast<int>(plain.size()),
                             false);
  PlainAesCipher cipher(AesUtils::expandPlain(key));
  std::vector<Bytes> result;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // The keystream block is the cipher applied to the counter; XOR with the plain block gives the
    // ciphertext, and the same XOR undoes it.
    Bytes block = cipher.encryptBlock(counters[i]);
    AesUtils::xorInplace(block, plain[i]);
    result.push_back(block);
  }
  return result;
}

/// A packing of every item into one tile of `slots` slots per batch.
DataPacking packingFor(const std::vector<std::vector<int>>& shapes,
                       int numBatches, int slots)
{
  DataPacking packing(shapes.size(), numBatches);
  for (std::size_t n = 0; n < shapes.size(); ++n) {
    // Number count of item n, e.g. shape {3, 2} gives 6.
    int count = 1;
    for (int size : shapes[n])
      count *= size;
    packing.setNumSlotsInOrigTensor(count, n);
    for (int b = 0; b < numBatches; ++b) {
      TensorPacking& tp = packing.at(n, b);
      // One-dimensional items get a single dimension of slots, others a two-dimensional tile of
      // slots / 2 by 2, e.g. 4 by 2 for 8 slots; every batch gets the same shape.
      tp.shape = shapes[n].size() == 1 ? TTShape({slots})
                                       : TTShape({slots / 2, 2});
      tp.shape.setOriginalSizes(shapes[n], false);
      tp.origShape = shapes[n];
    }
  }
  return packing;
}

} // namespace

TEST(AesTtPackerTest, DefaultLayoutFillsBlocksDensely)
{
  // The first argument lists how many numbers each item has, 3 and 2. Each 32-bit number takes 4
  // bytes, so 4 fit in a block, and positions count numbers: positions 0 to 3 of block 0, then
  // position 0 of block 1.
  auto lists = AesTtPacker::getDefaultLocationsForEncryption(
      {3, 2}, NumberConfig::integer(SIZE_32_BIT, SIGNED));
  const std::pair<std::size_t, std::size_t> expected[] = {
      {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}};
  std::size_t k = 0;
  for (const auto& list : lists)
    for (const auto& location : list) {
      ASSERT_TRUE(location.has_value());
      EXPECT_EQ(expected[k].first, location->indexInBlock) << k;
      EXPECT_EQ(expected[k].second, location->blockIndex) << k;
      ++k;
    }
  EXPECT_EQ(5u, k);
  EXPECT_EQ(2u, AesTtPacker::getNumRequiredBlocks(lists));
  // Four default locations still need one block.
  EXPECT_EQ(1u, AesTtPacker::getNumRequiredBlocks({AesTtPacker::Locations(4)}));
  // 33 one-byte numbers need ceil(33 / 16) = 3 blocks, and with 2 blocks per batch ceil(3 / 2) = 2
  // batches; a batch size of 0 throws.
  auto three = AesTtPacker::getDefaultLocationsForEncryption(
      {33}, NumberConfig::integer(SIZE_8_BIT, SIGNED));
  EXPECT_EQ(3u, AesTtPacker::getNumRequiredBlocks(three));
  EXPECT_EQ(2u, AesTtPacker::getNumRequiredBatches(three, 2));
  EXPECT_THROW(AesTtPacker::getNumRequiredBatches(three, 0),
               std::invalid_argument);
}

// Bytes are little-endian. Traces: 300 as uint8 is kept modulo 256 as 44 = 0x2c; -2.7 as int32
// truncates toward zero to -2, i.e. fe ff ff ff; 4e9 is 0xee6b2800; fixed point with 8 fraction
// bits stores 1.5 * 256 = 384 = 0x0180; 0.5 with 7 fraction bits is 64 = 0x40; float32 1.0 is
// 0x3f800000.
TEST(AesTtPackerTest, BytesOfEachNumberFormat)
{
  struct Case {
    const char* name;
    double value;
    NumberConfig config;
    Bytes bytes;
  };
  const Case cases[] = {
      {"-1 int16", -1, NumberConfig::integer(SIZE_16_BIT, SIGNED), {0xff, 0xff}},
      {"300 uint8 wraps", 300, NumberConfig::integer(SIZE_8_BIT, UNSIGNED), {0x2c}},
      {"-2.7 int32", -2.7, NumberConfig::integer(SIZE_32_BIT, SIGNED),
       {0xfe, 0xff, 0xff, 0xff}},
      {"4e9 uint32", 4e9, NumberConfig::integer(SIZE_32_BIT, UNSIGNED),
       {0x00, 0x28, 0x6b, 0xee}},
      {"1.5 fixed 16.8", 1.5, NumberConfig::fixedPoint(SIZE_16_BIT, SIGNED, 8),
       {0x80, 0x01}},
      {"0.5 fixed 8.7", 0.5, NumberConfig::fixedPoint(SIZE_8_BIT, SIGNED, 7), {0x40}},
      {"1.0 float32", 1.0, NumberConfig::floatingPoint(SIZE_32_BIT),
       {0x00, 0x00, 0x80, 0x3f}},
      {"0 float32", 0.0, NumberConfig::floatingPoint(SIZE_32_BIT), {0, 0, 0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.bytes, AesTtPacker::getBytes(c.value, c.config)) << c.name;
}

TEST(AesTtPackerTest, BytesRefuseValuesTheFormatCannotCarry)
{
  struct Case {
    const char* name;
    double value;
    NumberConfig config;
  };
  // Each case must throw invalid_argument: NaN and infinity, integers beyond their signed or
  // unsigned range, 2^40 scaled by 2^8 past 32 bits, and the float32 values 1e10 and 2^-40.
  const double nan = std::nan("");
  const Case refused[] = {
      {"NaN float32", nan, NumberConfig::floatingPoint(SIZE_32_BIT)},
      {"1e10 float32", 1e10, NumberConfig::floatingPoint(SIZE_32_BIT)},
      {"2^-40 float32", std::ldexp(1.0, -40), NumberConfig::floatingPoint(SIZE_32_BIT)},
      {"infinity int8", INFINITY, NumberConfig::integer(SIZE_8_BIT, SIGNED)},
      {"NaN int16", nan, NumberConfig::integer(SIZE_16_BIT, UNSIGNED)},
      {"3e9 int32", 3e9, NumberConfig::integer(SIZE_32_BIT, SIGNED)},
      {"1e30 uint32", 1e30, NumberConfig::integer(SIZE_32_BIT, UNSIGNED)},
      {"2^40 fixed 32.8", std::ldexp(1.0, 40),
       NumberConfig::fixedPoint(SIZE_32_BIT, SIGNED, 8)},
  };
  for (const auto& c : refused)
    EXPECT_THROW(AesTtPacker::getBytes(c.value, c.config), std::invalid_argument)
        << c.name;
  // Single-bit and 16-bit floating point formats are not supported at all and fail with a fixed
  // message.
  for (NumberConfig config :
       {NumberConfig::bit(), NumberConfig::floatingPoint(SIZE_16_BIT)})
    EXPECT_EQ("Number config not supported for bytes extraction",
              messageOf([&] { AesTtPacker::getBytes(1.0, config); }));
}

TEST(AesTtPackerTest, ClientBlocksHoldTheNumbersInOrder)
{
  auto tensor = std::make_shared<DoubleTensor>(std::vector<int>{5});
  // Each value repeats one byte in both halves, e.g. i = 2 gives 0x0303, so the block shows number
  // order directly: five numbers fill 10 bytes and the rest of the block is zero.
  for (int i = 0; i < 5; ++i)
    tensor->at(i) = 0x0101 * (i + 1);
  auto blocks = prepareDefaultPlainBlocksForAesEncryption(
      {tensor}, NumberConfig::integer(SIZE_16_BIT, UNSIGNED));
  ASSERT_EQ(1u, blocks.size());
  EXPECT_EQ((Bytes{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 0, 0, 0, 0, 0, 0}), blocks[0]);
}

TEST(AesTtPackerTest, ServerTakesEachNumberFromItsTileAndSlot)
{
  MockupContext he;
  he.init(HeConfigRequirement::insecure(8, 4, 40, 12));
  Encoder encoder(he);
  // Two batches of 16 number tiles; tile t holds 100 t + slot in each slot.
  AesTtPacker::DecryptedBatches batches(2);
  for (int b = 0; b < 2; ++b)
    for (int p = 0; p < 16; ++p) {
      std::vector<double> values;
      for (int j = 0; j < 8; ++j)
        values.push_back(100 * (16 * b + p) + j);
      auto tile = std::make_shared<CTile>(he);
      encoder.encodeEncrypt(*tile, values);
      batches[b].push_back(tile);
    }
  TensorPacking tp;
  tp.shape = TTShape({4, 2});
  tp.shape.setOriginalSizes({1, 1}, false);
  tp.origShape = {1, 1};
  // Position 3 in block 9.
  AesTtPacker::Locations locations = {NumberLocation{3, 9}};
  CTileTensor result(he);
  AesTtPacker::pack(result, tp, batches, locations);
  DoubleTensor values = TTEncoder(he).decryptDecodeDouble(result);
  // A 4 by 2 tile has 8 slots, so 8 blocks per batch: block 9 is batch 1, slot 1, and position 3
  // reads tile 3 of that batch, whose value is 100 * (16 * 1 + 3) + 1 = 1901.
  EXPECT_EQ(100 * 19 + 1, values.at(0));

  TensorPacking wide;
  wide.shape = TTShape({8, 2});
  wide.shape.setOriginalSizes({1, 1}, false);
  // A 16-slot tile no longer matches the 8 slots of each decrypted tile, which the pack assertion
  // rejects.
  EXPECT_TRUE(failsAssertion(
      [&] { AesTtPacker::pack(result, wide, batches, locations); },
      "math/aes/AesTtPacker", "pack",
      "shape.getNumSlotsInTile() == numBlocksPerBatch"));
  // Block 17 falls in batch 2, past the two batches given, and throws.
  AesTtPacker::Locations beyond = {NumberLocation{3, 17}};
  EXPECT_THROW(AesTtPacker::pack(result, tp, batches, beyond),
               std::invalid_argument);
}

TEST(AesTtPackerTest, NumbersTravelThroughAesCtrIntoADataSet)
{
  MockupContext he;
  // 8 slots, depth 12, bootstrapping from chain index 2 back up to 11, and integer precision 33.
  he.init(aestest::bootstrappable(8, 12, 2, 11, 33));
  Bytes key = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
               0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  AesKey aesKey(he);
  aesKey.heEncrypt(key, false);
  Bytes iv = AesUtils::getEmptyIv();

  struct Case {
    const char* name;
    NumberConfig config;
    std::vector<double> first, second;
  };
  // Values include range ends such as -128 and 127 for int8 and the int32 minimum and maximum, so
  // sign and width handling are exercised.
  const Case cases[] = {
      {"int8", NumberConfig::integer(SIZE_8_BIT, SIGNED),
       {-128, -1, 0, 5, 127, 3}, {1, -2, 3, -4}},
      {"uint16", NumberConfig::integer(SIZE_16_BIT, UNSIGNED),
       {0, 1, 65535, 300, 7, 9}, {40000, 2, 3, 4}},
      {"int32", NumberConfig::integer(SIZE_32_BIT, SIGNED),
       {-2147483648.0, 2147483647, -5, 6, 0, 1}, {-1, 2, 3, 4}},
      {"fixed 16.8", NumberConfig::fixedPoint(SIZE_16_BIT, SIGNED, 8),
       {-0.5, 1.5, 3.25, -100, 0, 2}, {0.75, -0.25, 1, 2}},
      {"float32", NumberConfig::floatingPoint(SIZE_32_BIT),
       {1.5, -2.25, 1000, 0.125, -1e6, 3}, {0.5, 2, 8, -4}},
  };
  for (const auto& c : cases) {
    auto first = std::make_shared<DoubleTensor>(std::vector<int>{3, 2});
    auto second = std::make_shared<DoubleTensor>(std::vector<int>{4});
    for (int i = 0; i < 6; ++i)
      first->at(i) = c.first[i];
    for (int i = 0; i < 4; ++i)
      second->at(i) = c.second[i];
    auto plain = prepareDefaultPlainBlocksForAesEncryption({first, second},
                                                           c.config);
    // Ciphertext computed in the clear with the same key and IV that the homomorphic decryption
    // receives.
    auto cipher = ctrEncrypt(key, iv, plain);
    // Two batches of 8 slots: item 0 of shape 3 by 2 on a 4 by 2 tile, item 1 of 4 numbers on an
    // 8-slot tile.
    DataPacking packing = packingFor({{3, 2}, {4}}, 2, 8);
    EncryptedData data(he);
    decryptDefaultAesEncryptedBlocksUnderFhe(data, cipher, aesKey, iv,
                                             c.config, packing);
    ASSERT_EQ(2, static_cast<int>(data.getNumBatches())) << c.name;
    TTEncoder encoder(he);
    // Both batches are expected to decode to the same full item values, within 1e-6.
    for (std::size_t b = 0; b < 2; ++b) {
      EncryptedBatch batch = data.getBatch(b);
      DoubleTensor a = encoder.decryptDecodeDouble(*batch.getItem(0));
      DoubleTensor d = encoder.decryptDecodeDouble(*batch.getItem(1));
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(c.first[i], a.at(i), 1e-6) << c.name << " item 0 " << i;
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(c.second[i], d.at(i), 1e-6) << c.name << " item 1 " << i;
    }
    // Only for int32: 10 numbers of 4 bytes need 40 bytes, so three blocks; dropping one must
    // throw and leave the output with no batches.
    if (&c == &cases[2]) {
      std::vector<Bytes> shortCipher(cipher.begin(), cipher.end() - 1);
      EncryptedData refused(he);
      EXPECT_THROW(decryptDefaultAesEncryptedBlocksUnderFhe(
                       refused, shortCipher, aesKey, iv, c.config, packing),
                   std::invalid_argument);
      EXPECT_EQ(0, static_cast<int>(refused.getNumBatches()));
    }
  }
}
