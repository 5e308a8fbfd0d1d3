/*
 * Tests AesElement, which holds AES blocks bit-sliced across CTiles: each byte position has eight
 * bit tiles, and slot j of every tile belongs to block j. The mockup fixture packs blocks with
 * heEncrypt and reads them back through decryptBits. It checks bit order, input refusals, grid
 * addressing, chain-index alignment, noise reduction, bootstrapping, save and load, copying and
 * debug output. A last test repeats encryption, noise reduction and loading on a SEAL CKKS
 * context. Most tests build a fresh element, because heEncrypt refuses an element that is already
 * packed.
 */
#include "math/aes/impl/AesElement.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/aes/impl/AesUtils.h"
#include "tests/aes/AesTestUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace vantelis;
using vantelis::aestest::distinctBlocks;
using vantelis::testutil::expectAssertion;
using vantelis::testutil::messageOf;
using Blocks = std::vector<std::vector<std::uint8_t>>;

namespace {

// Unit name that the assertion checks below expect the failure to come from.
const char* const elementUnit = "math/aes/impl/AesElement";

/// The blocks the tiles of the element hold, read back bit by bit.
Blocks decryptBits(const AesElement& element, int numBlocks)
{
  // Rebuilds blocks from tiles: for byte b and bit k it decrypts tile (b,k), rounds slot j to 0 or
  // 1, and ORs that bit into byte b of block j at bit k, or at bit 7−k when the element is MSB
  // first. For example, an MSB-first element with 1 in slot 2 of tile (0,0) gives byte 0 of block
  // 2 the value 0x80. numBlocks must not exceed the slot count, since values[j] is read for each
  // j.
  Encoder encoder(element.getHeContext());
  // Bytes start at zero so that the OR below builds each byte from its eight bits alone.
  Blocks blocks(numBlocks, std::vector<std::uint8_t>(element.getNumBytes()));
  for (int b = 0; b < element.getNumBytes(); ++b)
    for (int k = 0; k < 8; ++k) {
      std::vector<double> values =
          encoder.decryptDecodeDouble(*element.getBitByByte(b, k));
      for (int j = 0; j < numBlocks; ++j) {
        long bit = std::lround(values[j]);
        // Each slot must already lie within 1e-3 of a bit, so a value near 0.5 fails here instead
        // of being rounded silently.
        EXPECT_NEAR(static_cast<double>(bit), values[j], 1e-3);
        int shift = element.isLsbFirst() ? k : 7 - k;
        blocks[j][b] |= static_cast<std::uint8_t>(bit << shift);
      }
    }
  return blocks;
}

std::string saved(const AesElement& element)
{
  // Serialized form as a string, used both to compare save output and to feed load.
  std::ostringstream out;
  element.save(out);
  return out.str();
}

class AesElementMockupTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The fixture tests rely on this context having 32 slots, as the 33-block refusal message
    // below states, and on bootstrapping landing at chain index 6.
    he.init(aestest::bootstrappable(32, 8, 1, 6));
  }
  MockupContext he;
};

} // namespace

TEST_F(AesElementMockupTest, EncryptsBlocksOnePerSlotInEitherBitOrder)
{
  for (bool lsbFirst : {true, false}) {
    AesElement element(he);
    Blocks blocks = distinctBlocks(16);
    element.heEncrypt(blocks, 5, lsbFirst);
    EXPECT_EQ(16u, element.getNumBlocks());
    // 16 byte positions times 8 bits gives 128 tiles, whatever the number of blocks.
    EXPECT_EQ(128, element.getNumUsedTiles());
    EXPECT_EQ(5, element.getChainIndex());
    EXPECT_EQ(blocks, decryptBits(element, 16)) << lsbFirst;
    // Unused slots hold 0 in every bit tile.
    Blocks allSlots = decryptBits(element, 32);
    EXPECT_EQ(Blocks(16, std::vector<std::uint8_t>(16, 0)),
              Blocks(allSlots.begin() + 16, allSlots.end()));
  }
}

TEST_F(AesElementMockupTest, ByteOneSetsTheFirstOrLastBitTile)
{
  for (bool lsbFirst : {true, false}) {
    AesElement element(he);
    Blocks block(1, std::vector<std::uint8_t>(16, 0));
    // Only bit 0 of byte 2 is set, so exactly one of its eight tiles may hold 1: tile 0 when LSB
    // first, tile 7 otherwise.
    block[0][2] = 0x01;
    element.heEncrypt(block, -1, lsbFirst);
    Encoder encoder(he);
    for (int k = 0; k < 8; ++k) {
      double bit = encoder.decryptDecodeDouble(*element.getBitByByte(2, k))[0];
      EXPECT_EQ(k == (lsbFirst ? 0 : 7) ? 1.0 : 0.0, bit) << lsbFirst << k;
    }
  }
}

TEST_F(AesElementMockupTest, RefusesBadDataBeforeChangingAnything)
{
  struct Case {
    const char* name;
    Blocks blocks;
    std::string message;
  };
  // Two 16-byte blocks, the second grown to 17 bytes so that it trips the equal-size rule.
  Blocks mixed = distinctBlocks(2);
  mixed[1].push_back(0);
  // Each bad input runs on a fresh element, and after the refusal the element must still report
  // that it is unpacked; 33 blocks is one more than the 32 slots, and Blocks(2) is two empty
  // blocks.
  const Case cases[] = {
      {"no blocks", {}, "No data was given to encrypt in AES element"},
      {"one block more than the slots", distinctBlocks(33),
       "Number of AES blocks exceeds the maximal number (determined by the "
       "number of slots of the HeContext). Number of given AES blocks= 33. "
       "Maximal possible number of AES blocks= 32"},
      {"empty first block", Blocks(2), "An empty AES block was given"},
      {"blocks of 16 and 17 bytes", mixed,
       "All AES blocks should be of the same size. Received first block of "
       "size 16 bytes and another block exists with size 17 bytes"},
  };
  for (const auto& c : cases) {
    AesElement element(he);
    EXPECT_EQ(c.message, messageOf([&] { element.heEncrypt(c.blocks, -1); }))
        << c.name;
    EXPECT_FALSE(element.isPacked()) << c.name;
  }
  AesElement full(he);
  // Exactly as many blocks as slots is accepted. The second heEncrypt, though given no data,
  // reports the packed state, so the packed check comes before the empty-data check.
  EXPECT_NO_THROW(full.heEncrypt(distinctBlocks(32), -1));
  EXPECT_EQ("This AES element has already been packed",
            messageOf([&] { full.heEncrypt({}, -1); }));
}

TEST_F(AesElementMockupTest, UnpackedElementRefusesEveryUse)
{
  AesElement element(he);
  std::ostringstream out;
  const std::string unpacked = "This AES element has not been packed yet";
  // Every use of an unpacked element fails with the same message, and save writes nothing to the
  // stream before failing.
  EXPECT_EQ(unpacked, messageOf([&] { element.validate(); }));
  EXPECT_EQ(unpacked, messageOf([&] { element.save(out); }));
  EXPECT_EQ(unpacked, messageOf([&] { element.getChainIndex(); }));
  EXPECT_EQ(unpacked, messageOf([&] { element.debugPrint("x"); }));
  EXPECT_EQ("", out.str());
}

TEST_F(AesElementMockupTest, GridAccessorsAgreeOnPositions)
{
  AesElement element(he);
  element.heEncrypt(distinctBlocks(2), -1);
  // Row 1, column 2 and byte 9 name the same byte, so byte = row + 4·col. The flattened index is
  // byte·8 + bit, e.g. 9·8 + 3 = 75. An index one past each range throws out_of_range.
  EXPECT_EQ(&element.getByte(1, 2), &element.getByte(9, 0));
  EXPECT_EQ(element.getBitByByte(9, 3), element.getBitByRowCol(1, 2, 3));
  EXPECT_EQ(element.getBitByByte(9, 3), element.getBitFlattened(75));
  EXPECT_THROW(element.getBitByByte(16, 0), std::out_of_range);
  EXPECT_THROW(element.getBitByRowCol(0, 0, 8), std::out_of_range);
  EXPECT_THROW(element.getBitFlattened(128), std::out_of_range);
}

TEST_F(AesElementMockupTest, AlignLowersEveryTileToTheMinimum)
{
  AesElement element(he);
  element.heEncrypt(distinctBlocks(1), 6);
  // Two tiles are lowered below the element's index 6, so validate(true), which requires every
  // tile to match, fails its assertion.
  element.getBitByByte(0, 0)->setChainIndex(5);
  element.getBitByByte(3, 1)->setChainIndex(4);
  EXPECT_TRUE(testutil::failsAssertion(
      [&] { element.validate(true); }, elementUnit, "validate",
      "!validateSameChainIndex || ptr->getChainIndex() == chainIndex"));
  // Alignment brings every tile down to the lowest index, 4; the second call then has nothing to
  // change.
  element.alignChainIndexes();
  for (const auto& tile : element.getFlattenedCTiles())
    EXPECT_EQ(4, tile->getChainIndex());
  element.alignChainIndexes();
  EXPECT_EQ(4, element.getChainIndex());
}

TEST_F(AesElementMockupTest, ReduceNoisePullsValuesTowardsBits)
{
  AesElement element(he);
  element.heEncrypt(distinctBlocks(1), 6);
  Encoder encoder(he);
  const std::vector<double> noisy = {0.9, 0.1, 0.0, 1.0};
  // Overwrites the slots of bit tile (4,2) with values off their bits, at the element's chain
  // index 6.
  encoder.encodeEncrypt(*element.getBitByByte(4, 2), noisy, 6);
  element.reduceNoise();
  // Noise reduction costs two levels, from 6 to 4.
  EXPECT_EQ(4, element.getChainIndex());
  std::vector<double> reduced =
      encoder.decryptDecodeDouble(*element.getBitByByte(4, 2));
  // The expected values fit 3x² − 2x³: 0.9 gives 2.43 − 1.458 = 0.972, 0.1 gives 0.03 − 0.002 =
  // 0.028, and 0 and 1 stay fixed.
  const double expected[] = {0.972, 0.028, 0.0, 1.0};
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(expected[i], reduced[i], 1e-12) << noisy[i];
  AesElement shortElement(he);
  shortElement.heEncrypt(Blocks(1, std::vector<std::uint8_t>(8, 1)), 6);
  // With only 8 byte positions, reduceNoise throws out_of_range and the chain index stays at 6.
  EXPECT_THROW(shortElement.reduceNoise(), std::out_of_range);
  EXPECT_EQ(6, shortElement.getChainIndex());
}

TEST_F(AesElementMockupTest, BootstrapRefreshesEveryTile)
{
  AesElement element(he);
  Blocks blocks = distinctBlocks(3);
  element.heEncrypt(blocks, 1);
  element.bootstrap();
  // Bootstrapping raises the tiles from index 1 to 6 and keeps every bit.
  EXPECT_EQ(6, element.getChainIndex());
  EXPECT_EQ(blocks, decryptBits(element, 3));
}

TEST_F(AesElementMockupTest, SaveAndLoadRestoreTheElement)
{
  AesElement element(he);
  Blocks blocks = distinctBlocks(5);
  element.heEncrypt(blocks, 3, false);
  std::string bytes = saved(element);
  AesElement loaded(he);
  std::istringstream in(bytes);
  // load returns the number of bytes it consumed, which here is the whole stream.
  EXPECT_EQ(static_cast<std::streamoff>(bytes.size()), loaded.load(in));
  EXPECT_TRUE(loaded.isPacked());
  EXPECT_FALSE(loaded.isLsbFirst());
  EXPECT_EQ(5u, loaded.getNumBlocks());
  EXPECT_EQ(3, loaded.getChainIndex());
  EXPECT_EQ(blocks, decryptBits(loaded, 5));
  // Saving the loaded element reproduces the same bytes, including the bit order and the chain
  // index.
  EXPECT_EQ(bytes, saved(loaded));
}

TEST_F(AesElementMockupTest, LoadRefusesForgedOrTruncatedFormsAndKeepsItsState)
{
  AesElement element(he);
  element.heEncrypt(distinctBlocks(2), 3);
  std::string bytes = saved(element);
  // Keeps the first 6 bytes, replaces the next 8 with two little-endian 32-bit values (byte
  // positions, then bits per byte), and keeps the rest from offset 14.
  auto withDims = [&](std::int32_t byteCount, std::int32_t bits) {
    return bytes.substr(0, 6) + testutil::le32(byteCount) +
           testutil::le32(bits) + bytes.substr(14);
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* expression;
  };
  // The first three cases break a dimension and must fail the named assertion in load; the two cut
  // streams need only throw.
  const Case cases[] = {
      {"no byte positions", withDims(0, 8), "bytesSize > 0"},
      {"33 byte positions", withDims(33, 8),
       "bytesSize <= AesUtils::maxNumBytesInElement"},
      {"7 bits per byte", withDims(16, 7),
       "bitsSize == AesUtils::numBitsInByte"},
      {"cut in the last tile", bytes.substr(0, bytes.size() - 5), nullptr},
      {"cut in the frame", bytes.substr(0, 9), nullptr},
  };
  AesElement target(he);
  Blocks original = distinctBlocks(7);
  // target already holds 7 blocks at index 2, and after every failed load it must still hold them
  // unchanged.
  target.heEncrypt(original, 2);
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    if (c.expression)
      EXPECT_TRUE(testutil::failsAssertion([&] { target.load(in); }, elementUnit,
                                           "load", c.expression))
          << c.name;
    else
      EXPECT_NE("<no exception>", messageOf([&] { target.load(in); }))
          << c.name;
    EXPECT_EQ(7u, target.getNumBlocks()) << c.name;
    EXPECT_EQ(original, decryptBits(target, 7)) << c.name;
  }
}

TEST_F(AesElementMockupTest, CopiesAreIndependentAndMovesTakeTheTiles)
{
  AesElement element(he);
  element.heEncrypt(distinctBlocks(1), 5);
  AesElement copy(element);
  // The copy owns its own tiles: changing one of its chain indexes leaves the original's at 5.
  copy.getBitByByte(0, 0)->setChainIndex(3);
  EXPECT_EQ(5, element.getBitByByte(0, 0)->getChainIndex());
  AesElement assigned(he);
  assigned = element;
  EXPECT_NE(assigned.getBitByByte(0, 0), element.getBitByByte(0, 0));
  // Moving takes the tiles and leaves the source with no byte positions.
  AesElement moved(std::move(copy));
  EXPECT_EQ(0, copy.getNumBytes());
  EXPECT_EQ(16, moved.getNumBytes());
}

TEST_F(AesElementMockupTest, DebugPrintGrowsWithVerbosity)
{
  AesElement element(he);
  element.heEncrypt(distinctBlocks(2), 5);
  std::ostringstream none, regular, detailed, extra;
  // VERBOSITY_LOW prints nothing, and VERBOSITY_REGULAR prints one header line.
  element.debugPrint("state", VERBOSITY_LOW, none);
  element.debugPrint("state", VERBOSITY_REGULAR, regular);
  element.debugPrint("state", VERBOSITY_DETAILED, detailed);
  // Printed twice into one stream. Only the second print, found by searching past the first
  // header, shows the time since the last print.
  element.debugPrint("state", VERBOSITY_DETAILED, detailed);
  element.debugPrint("state", VERBOSITY_EXTRA_DETAILED, extra);
  EXPECT_EQ("", none.str());
  EXPECT_EQ("AES state, chain index: 5\n", regular.str());
  std::string text = detailed.str();
  std::size_t second = text.find("AES state", 10);
  EXPECT_EQ(std::string::npos,
            text.substr(0, second).find("Time since last print (s): "));
  EXPECT_NE(std::string::npos,
            text.substr(second).find("Time since last print (s): "));
  // Mockup tiles report zero noise.
  EXPECT_NE(std::string::npos, text.find("Max noise: 0\n"));
  std::ostringstream blocks;
  // The extra-detailed output must contain block 1 exactly as printAesBlock prints it with index
  // 1.
  AesUtils::printAesBlock(distinctBlocks(2)[1], 1, blocks);
  EXPECT_NE(std::string::npos, extra.str().find("AES blocks (hex):\n"));
  EXPECT_NE(std::string::npos, extra.str().find(blocks.str()));
}

TEST(AesElementSealTest, EncryptsAndReducesNoiseOnCkks)
{
  SealCkksContext he;
  he.init(HeConfigRequirement::insecure(512, 3, 40, 10));
  AesElement element(he);
  Blocks blocks = distinctBlocks(16);
  element.heEncrypt(blocks, -1);
  EXPECT_EQ(blocks, decryptBits(element, 16));
  element.reduceNoise();
  // Encryption at -1 followed by reduceNoise ends two levels below the top, so the tiles started
  // at the top index.
  EXPECT_EQ(he.getTopChainIndex() - 2, element.getChainIndex());
  EXPECT_EQ(blocks, decryptBits(element, 16));
  std::string bytes = saved(element);
  AesElement loaded(he);
  std::istringstream in(bytes);
  loaded.load(in);
  // On CKKS every bit still rounds within 1e-3 after noise reduction and after a save and load.
  EXPECT_EQ(blocks, decryptBits(loaded, 16));
}
