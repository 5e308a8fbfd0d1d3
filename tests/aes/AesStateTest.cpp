/*
 * Checks AesState's homomorphic AES round steps against plain AES on a mockup context, and runs
 * one full first round on SEAL CKKS. Each test encrypts 16-byte blocks with one block per slot,
 * where each bit of each byte sits in its own tile. It then runs one step and decrypts through
 * decryptState to compare the bytes and the chain index left. The constructor flag picks the
 * forward transform when true and the inverse when false, so several tests undo a step with a
 * second state. Level costs are asserted as offsets from top(), so a change in any step's depth
 * shows up here.
 */
#include "math/aes/impl/AesState.h"

#include "TestUtils.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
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
using vantelis::testutil::expectAssertion;
using vantelis::testutil::messageOf;
using Block = std::vector<std::uint8_t>;
using Blocks = std::vector<Block>;

namespace {

// Unit name that expectAssertion matches against the assertions raised inside AesState, so it must
// follow that unit's path.
const char* const stateUnit = "math/aes/impl/AesState";



/// The blocks of the first numBlocks slots, every bit checked to be near 0
/// or 1.
Blocks decryptState(const AesElement& state, int numBlocks)
{
  Encoder encoder(state.getHeContext());
  Blocks blocks(numBlocks, Block(16, 0));
  // Reads each of the 128 bit tiles once and folds bit k of byte b into each of the first
  // numBlocks blocks as value bit k, so k = 0 is the least significant bit; for example bits 1 and
  // 1 at k = 0 and 1 give 0x03.
  for (int b = 0; b < 16; ++b)
    for (int k = 0; k < 8; ++k) {
      std::vector<double> values =
          encoder.decryptDecodeDouble(*state.getBitByByte(b, k));
      for (int j = 0; j < numBlocks; ++j) {
        long bit = std::lround(values[j]);
        // The check is closeness to the nearest integer within 0.05, per slot, so CKKS noise large
        // enough to make rounding unreliable fails the test.
        EXPECT_NEAR(static_cast<double>(bit), values[j], 0.05)
            << "byte " << b << " bit " << k << " slot " << j;
        blocks[j][b] |= static_cast<std::uint8_t>(bit << k);
      }
    }
  return blocks;
}

/// One block per slot, byte 0 of block j set to firstBytes[j].
Blocks blocksWithFirstBytes(const Block& firstBytes)
{
  Blocks blocks;
  for (std::size_t j = 0; j < firstBytes.size(); ++j) {
    Block block(16);
    // Filler differs by slot (31 apart) and by byte (7 apart), e.g. slot 1 byte 2 holds 45, so a
    // byte landing in the wrong slot or position changes the result; byte 0 is then overwritten
    // with the chosen value.
    for (int b = 0; b < 16; ++b)
      block[b] = static_cast<std::uint8_t>(31 * j + 7 * b);
    block[0] = firstBytes[j];
    blocks.push_back(block);
  }
  return blocks;
}

class AesStateMockupTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Same parameter order as aestest::bootstrappable: 16 slots and depth 14, enough for the six
    // levels of inverse mixColumns and the eight of a first round.
    he.init(HeConfigRequirement::insecure(16, 14, 40, 10));
  }
  // Chain index of fresh encryptions; heEncrypt with -1 starts there, as CopyIsDeep confirms, so
  // level costs read as top() minus a count.
  int top() const { return he.getTopChainIndex(); }
  MockupContext he;
};

} // namespace

TEST_F(AesStateMockupTest, SubBytesEvaluatesTheSboxAtDepthThree)
{
  Blocks input = blocksWithFirstBytes({0x00, 0x01, 0x53, 0xff});
  AesState state(he, true);
  state.heEncrypt(input, -1);
  state.subBytes();
  // The S-box step costs three levels.
  EXPECT_EQ(top() - 3, state.getChainIndex());
  Blocks output = decryptState(state, 4);
  for (int j = 0; j < 4; ++j)
    for (int b = 0; b < 16; ++b)
      EXPECT_EQ(AesUtils::sbox[input[j][b]], output[j][b]) << j << " " << b;
  EXPECT_EQ((Block{0x63, 0x7c, 0xed, 0x16}),
            (Block{output[0][0], output[1][0], output[2][0], output[3][0]}));

  // false selects the inverse S-box, so applying it to the forward output must give back the input
  // in every slot and byte.
  AesState inverse(he, false);
  inverse.heEncrypt(output, -1);
  inverse.subBytes();
  EXPECT_EQ(input, decryptState(inverse, 4));
}

TEST_F(AesStateMockupTest, MixColumnsAndItsInverse)
{
  // The test column fills column 1 of the state, bytes 4 to 7 in column-major order; the zero
  // columns must stay zero after mixing.
  Block column = {0xdb, 0x13, 0x53, 0x45};
  Block mixed = {0x8e, 0x4d, 0xa1, 0xbc};
  Block block(16, 0);
  std::copy(column.begin(), column.end(), block.begin() + 4);
  AesState state(he, true);
  state.heEncrypt({block}, -1);
  state.mixColumns();
  EXPECT_EQ(top() - 3, state.getChainIndex());
  Block result = decryptState(state, 1)[0];
  EXPECT_EQ(toHex(mixed), toHex(Block(result.begin() + 4, result.begin() + 8)));
  EXPECT_EQ(toHex(Block(4, 0)), toHex(Block(result.begin(), result.begin() + 4)));

  AesState inverse(he, false);
  inverse.heEncrypt({result}, -1);
  inverse.mixColumns();
  // Inverse mixColumns starts from a fresh encryption yet ends six levels down, twice the forward
  // cost.
  EXPECT_EQ(top() - 6, inverse.getChainIndex());
  EXPECT_EQ(toHex(block), toHex(decryptState(inverse, 1)[0]));
}

TEST_F(AesStateMockupTest, MultByXIsXtime)
{
  AesState state(he, true);
  state.heEncrypt(blocksWithFirstBytes({0x57, 0x80, 0x01}), -1);
  state.multByX();
  // Multiplying by x costs one level. 0x57 shifts to 0xae; 0x80 shifts to 0x100, which is reduced
  // by the AES polynomial to 0x1b; 0x01 becomes 0x02.
  EXPECT_EQ(top() - 1, state.getChainIndex());
  Blocks result = decryptState(state, 3);
  EXPECT_EQ(0xae, result[0][0]);
  EXPECT_EQ(0x1b, result[1][0]);
  EXPECT_EQ(0x02, result[2][0]);
}

TEST_F(AesStateMockupTest, ShiftRowsMovesPointersOnly)
{
  Block block(16);
  for (int i = 0; i < 16; ++i)
    block[i] = static_cast<std::uint8_t>(i);
  for (bool forward : {true, false}) {
    AesState state(he, forward);
    // Starting at chain index 5 rather than the top shows that shiftRows leaves the index
    // unchanged: only the tile order moves.
    state.heEncrypt({block}, 5);
    state.shiftRows();
    EXPECT_EQ(5, state.getChainIndex());
    Block shifted = decryptState(state, 1)[0];
    // AES state layout: byte index is row + 4 * column.
    auto at = [&](int row, int col) { return shifted[row + 4 * col]; };
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(block[4 * c], at(0, c)) << "row 0 moved";
    if (forward) {
      // Forward rotates row r left by r, so the column 0 byte of row 1 lands in column 3, of row 2
      // in column 2 and of row 3 in column 1; the inverse rotates right, moving row 1's byte to
      // column 1.
      EXPECT_EQ(block[1], at(1, 3));
      EXPECT_EQ(block[2], at(2, 2));
      EXPECT_EQ(block[3], at(3, 1));
    } else {
      EXPECT_EQ(block[1], at(1, 1));
    }
  }
}

TEST_F(AesStateMockupTest, ShiftRotatesOneLine)
{
  Block block(16);
  for (int i = 0; i < 16; ++i)
    block[i] = static_cast<std::uint8_t>(i);
  AesState lower(he, true);
  lower.heEncrypt({block}, -1);
  // Both calls rotate only row 2 by one column; with the second flag true column c receives the
  // byte from column c + 1, with it false from column c + 3, the opposite direction.
  lower.shift(true, true, 2);
  AesState higher(he, true);
  higher.heEncrypt({block}, -1);
  higher.shift(true, false, 2);
  Block l = decryptState(lower, 1)[0];
  Block h = decryptState(higher, 1)[0];
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(block[2 + 4 * ((c + 1) % 4)], l[2 + 4 * c]);
    EXPECT_EQ(block[2 + 4 * ((c + 3) % 4)], h[2 + 4 * c]);
  }
  // Row index 4 is outside 0 to 3 and must trip the assertion.
  expectAssertion([&] { lower.shift(false, true, 4); }, stateUnit, "shift",
                  "index >= 0 && index < AesUtils::numBytesInAesRow");
}

TEST_F(AesStateMockupTest, XorByOffsetsCostsOneOrTwoLevels)
{
  Blocks input = blocksWithFirstBytes({0x12, 0x34});
  AesState state(he, true);
  state.heEncrypt(input, 10);
  AesState same(he, true);
  same.heEncrypt(input, 10);
  // Two states at the same index 10 cost two levels, ending at 8.
  state.xorAllBitsByOffsets(same, {0, 0});
  EXPECT_EQ(8, state.getChainIndex());
  EXPECT_EQ(input, decryptState(state, 2));
  AesState higher(he, true);
  higher.heEncrypt(input, 12);
  // A partner at the higher index 12 costs only one level, so 8 drops to 7.
  state.xorAllBitsByOffsets(higher, {0, 0});
  EXPECT_EQ(7, state.getChainIndex());
  EXPECT_EQ(input, decryptState(state, 2));
  // Exactly two offsets are accepted.
  expectAssertion([&] { state.xorAllBitsByOffsets(higher, {0, 1, 2}); }, stateUnit,
                  "xorAllBitsByOffsets", "offsets.size() == 2");
}

// Coefficients expand the indicator of a numBits-bit value u as a sum over monomials m, each the
// product of the bits set in m. A coefficient is nonzero only when u's bits are a subset of m's,
// with sign -1 raised to the count of bits in m but not in u: literal 3 with value 1 has one extra
// bit, giving -1; literal 2 with value 1 lacks bit 0, giving 0. With numBits 0 the indicator is
// the constant 1.
TEST_F(AesStateMockupTest, LiteralCoefficientsBuildNibbleIndicators)
{
  struct Case {
    std::size_t literal, value, numBits;
    int expected;
  };
  const Case cases[] = {{0, 0, 4, 1},  {15, 0, 4, 1}, {1, 0, 4, -1},
                        {3, 1, 4, -1}, {2, 1, 4, 0},  {15, 15, 4, 1},
                        {7, 3, 0, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, AesState::getLiteralCoeffInIndicator(
                              c.literal, c.value, c.numBits))
        << c.literal << " " << c.value;
  int nonZero = 0;
  for (int u = 0; u < 16; ++u)
    for (int at = 0; at < 16; ++at) {
      int sum = 0;
      for (int m = 0; m < 16; ++m) {
        int c = AesState::getLiteralCoeffInIndicator(m, u, 4);
        nonZero += (at == 0 && c != 0);
        // Monomial m is 1 at input at exactly when all bits of m are set in at; the coefficients
        // must make the sum 1 only where at equals u.
        sum += c * ((at & m) == m ? 1 : 0);
      }
      EXPECT_EQ(u == at ? 1 : 0, sum) << "indicator " << u << " at " << at;
    }
  // Pairs of u and m with u's bits inside m number 3 to the power 4 = 81, since each of the 4 bits
  // is in neither, in m only, or in both.
  EXPECT_EQ(81, nonZero);
}

TEST_F(AesStateMockupTest, StateChecksItsInputAndRefusesSaving)
{
  AesState state(he, true);
  EXPECT_EQ("No data was given to encrypt in AES state",
            messageOf([&] { state.heEncrypt({}, -1); }));
  EXPECT_EQ("AES state should have blocks of size 16 bytes each. Received a "
            "block of size 15 bytes",
            messageOf([&] { state.heEncrypt({Block(15)}, -1); }));
  // Tile count queries throw until heEncrypt has packed data.
  EXPECT_EQ("This AES element has not been packed yet",
            messageOf([&] { state.getNumUsedTiles(); }));
  state.heEncrypt({Block(16)}, -1);
  // One encrypted block occupies 130 tiles.
  EXPECT_EQ(130, state.getNumUsedTiles());
  std::ostringstream out;
  std::istringstream in("anything");
  EXPECT_EQ("Saving AesState is not supported",
            messageOf([&] { state.save(out); }));
  EXPECT_EQ("Loading AesState is not supported",
            messageOf([&] { state.load(in); }));
}

TEST_F(AesStateMockupTest, CopyIsDeep)
{
  AesState state(he, true);
  state.heEncrypt(blocksWithFirstBytes({0x57}), -1);
  AesState copy(state);
  // The original's change must not reach the copy's bit values or its chain index.
  state.multByX();
  EXPECT_EQ(0x57, decryptState(copy, 1)[0][0]);
  EXPECT_EQ(top(), copy.getChainIndex());
}

namespace {

/// FIPS-197 Appendix B, round 1, step by step.
void runFirstRound(const HeContext& he)
{
  Block key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  auto roundKeys = AesUtils::expandPlain(key);
  // Stops early if the plain key schedule is wrong, before any homomorphic comparison.
  ASSERT_EQ("a0fafe1788542cb123a339392a6c7605", toHex(roundKeys[1]));
  AesBitwiseKey key0(he), key1(he);
  // key0 is encrypted at the top, matching the freshly encrypted state.
  key0.heEncrypt(roundKeys[0], he.getTopChainIndex());
  AesState state(he, true);
  state.heEncrypt({hex("3243f6a8885a308d313198a2e0370734")}, -1);
  state.addRoundKey(key0);
  EXPECT_EQ("193de3bea0f4e22b9ac68d2ae9f84808",
            toHex(decryptState(state, 1)[0]));
  state.subBytes();
  EXPECT_EQ("d42711aee0bf98f1b8b45de51e415230",
            toHex(decryptState(state, 1)[0]));
  state.shiftRows();
  EXPECT_EQ("d4bf5d30e0b452aeb84111f11e2798e5",
            toHex(decryptState(state, 1)[0]));
  state.mixColumns();
  EXPECT_EQ("046681e5e0cb199a48f8d37a2806264c",
            toHex(decryptState(state, 1)[0]));
  // key1 is encrypted at the state's current index, after the levels used by subBytes and
  // mixColumns, so both operands of addRoundKey sit at the same level.
  key1.heEncrypt(roundKeys[1], state.getChainIndex());
  state.addRoundKey(key1);
  EXPECT_EQ("a49c7ff2689f352b6b5bea43026a5049",
            toHex(decryptState(state, 1)[0]));
  // Eight levels in all: three for subBytes, three for mixColumns, none for shiftRows, so the two
  // addRoundKey calls account for the remaining two.
  EXPECT_EQ(he.getTopChainIndex() - 8, state.getChainIndex());
}

} // namespace

TEST_F(AesStateMockupTest, FirstRoundOfAppendixB) { runFirstRound(he); }

TEST(AesStateSealTest, FirstRoundOfAppendixBOnCkks)
{
  SealCkksContext he;
  // 512 slots and depth 9, one level above the eight the round uses.
  he.init(HeConfigRequirement::insecure(512, 9, 40, 10));
  runFirstRound(he);
}
