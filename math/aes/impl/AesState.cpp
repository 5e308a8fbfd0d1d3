/*
 * Runs AES round steps on a bit-sliced state of 16 bytes built on AesElement, so the block in
 * every slot goes through the same step at once. shiftRows and the column rotation in mixColumns
 * only move tile pointers. addRoundKey, multByX and mixColumns XOR tiles together. subBytes
 * evaluates the S-box table as a polynomial in the bits, using the constant zero and one tiles
 * made in the constructor. The forward flag picks the encryption or the inverse variants of
 * shiftRows, mixColumns and subBytes, and each round step validates the state before touching it.
 */
#include "math/aes/impl/AesState.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/MathUtils.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesUtils.h"

#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

// rowsInState is 4, bitsInState is 16 * 8 = 128 tiles per state, and nibbleValues counts the 16
// values of four bits.
const int rowsInState = AesUtils::numBytesInAesRow;
const int bitsInState = AesUtils::numBytesInAesBlock * AesUtils::numBitsInByte;
const int nibbleValues = 16;

using TilePtr = AesState::TilePtr;

// Per-column scratch for mixColumns: four columns of eight null pointers, indexed [column][bit].
AesState::ColumnBits newColumnBits()
{
  return AesState::ColumnBits(rowsInState, std::vector<TilePtr>(AesUtils::numBitsInByte));
}

} // namespace

AesState::AesState(const HeContext& he, bool forward, Verbosity verbosity,
                   std::ostream& out)
    : AesElement(he, verbosity, out), forward(forward),
      zeroTile(std::make_shared<CTile>(he)),
      oneTile(std::make_shared<CTile>(he))
{
  // zeroTile is copied to start each sum, and oneTile is the constant term among the S-box
  // literals.
  Encoder encoder(he);
  encoder.encodeEncrypt(*zeroTile, 0, -1);
  encoder.encodeEncrypt(*oneTile, 1, -1);
}

// zeroTile is cloned while oneTile is shared; the methods below only read both.
AesState::AesState(const AesState& other)
    : AesElement(other), numByteValues(other.numByteValues),
      forward(other.forward), zeroTile(std::make_shared<CTile>(*other.zeroTile)),
      oneTile(other.oneTile)
{
}

AesState::~AesState() = default;

void AesState::heEncrypt(const std::vector<std::vector<std::uint8_t>>& blocks,
                         int chainIndex)
{
  ScopedTimerSection timer("AesState::heEncrypt");
  if (blocks.empty())
    throw std::runtime_error("No data was given to encrypt in AES state");
  // The state needs blocks of exactly 16 bytes. The remaining checks and the encryption are
  // AesElement's, with the least significant bit first, as multByX and subBytes expect.
  if (blocks[0].size() != static_cast<std::size_t>(AesUtils::numBytesInAesBlock))
    throw std::runtime_error("AES state should have blocks of size " +
                             std::to_string(AesUtils::numBytesInAesBlock) +
                             " bytes each. Received a block of size " +
                             std::to_string(blocks[0].size()) + " bytes");
  AesElement::heEncrypt(blocks, chainIndex, true);
}

void AesState::validate(bool validateSameChainIndex) const
{
  // An unencrypted state says so, rather than failing on its empty grid.
  if (!isPacked())
    AesElement::validate(validateSameChainIndex);
  // Beyond the base checks, a state must hold exactly 16 byte positions.
  always_assert(tiles.size() == AesUtils::numBytesInAesBlock);
  AesElement::validate(validateSameChainIndex);
}

int AesState::getNumUsedTiles() const
{
  // The zero and one constants are added to the 128 data tiles, giving 130.
  return AesElement::getNumUsedTiles() + 1 + (oneTile ? 1 : 0);
}

std::streamoff AesState::save(std::ostream&) const
{
  throw std::runtime_error("Saving AesState is not supported");
}

std::streamoff AesState::load(std::istream&)
{
  throw std::runtime_error("Loading AesState is not supported");
}

void AesState::addRoundKey(const AesBitwiseKey& key)
{
  ScopedTimerSection timer("AesState::addRoundKey");
  // The key must hold at least 16 byte positions, since at() throws otherwise; bit k of key byte b
  // is XORed into the same bit of the state, in 128 independent XORs.
  validate(true);
  parallelFor(
      0, bitsInState,
      [&](std::int64_t i) {
        int byte = static_cast<int>(i / AesUtils::numBitsInByte);
        int bit = static_cast<int>(i % AesUtils::numBitsInByte);
        AesUtils::bitwiseXor(getBitByByte(byte, bit),
                             key.getBitByByte(byte, bit));
      },
      shouldParallelize());
  debugPrintInternal("finished addRoundKey");
}

// Rotates the four byte positions of row index (byRow) or column index by one place, moving
// pointer vectors only. Towards lower, position k takes old k + 1 and position 3 takes old 0;
// otherwise position k takes old k - 1 and position 0 takes old 3. The loop runs k = 1, 2, 3 or k
// = 3, 2, 1, each step copying from a position not yet overwritten, and saved holds the entry the
// first step overwrites.
void AesState::shift(bool byRow, bool towardsLower, int index)
{
  always_assert(index >= 0 && index < AesUtils::numBytesInAesRow);
  int step = towardsLower ? 1 : -1;
  int endPosition = towardsLower ? -1 : 1;
  auto at = [&](int k) -> BitTiles& {
    return byRow ? getByte(index, k) : getByte(k, index);
  };
  BitTiles saved = at(0);
  for (int k = MathUtils::mod(step, rowsInState); k >= 1 && k <= 3; k += step)
    at(MathUtils::mod(k - step, rowsInState)) = at(k);
  at(MathUtils::mod(endPosition, rowsInState)) = saved;
}

void AesState::shiftRows()
{
  ScopedTimerSection timer("AesState::shiftRows");
  validate(true);
  // Row r is rotated r times: forward turns row 1 (a, b, c, d) into (b, c, d, a), and the inverse
  // rotates the other way.
  for (int r = 1; r < rowsInState; ++r)
    for (int times = 0; times < r; ++times)
      shift(true, forward, r);
  debugPrintInternal("finished shiftRows");
}

void AesState::multByX()
{
  ScopedTimerSection timer("AesState::multByX");
  validate(true);
  // Multiplies every byte by x in GF(2^8). With bit k of weight 2^k, moving the pointers up one
  // place doubles the byte and brings the old bit 7 round to bit 0.
  for (auto& byte : tiles) {
    TilePtr top = byte[AesUtils::numBitsInByte - 1];
    for (int k = AesUtils::numBitsInByte - 1; k >= 1; --k)
      byte[k] = byte[k - 1];
    byte[0] = top;
  }
  // Bits 1, 3 and 4 of the reduction polynomial 0x1B; its bit 0 is the
  // rotation itself.
  static const int reductionBits[] = {1, 3, 4};
  // Three XORs per byte, 48 work items: item i handles byte i / 3 and reduction bit i % 3. Worked:
  // 0x80 rotates to 0x01, and XORing that bit into bits 1, 3 and 4 gives 0x1B.
  parallelFor(
      0, AesUtils::numBytesInAesBlock * 3,
      [&](std::int64_t i) {
        BitTiles& byte = tiles[i / 3];
        AesUtils::bitwiseXor(byte[reductionBits[i % 3]], *byte[0]);
      },
      shouldParallelize());
  // Bits 1, 3 and 4 went through an XOR while the others were only moved; this brings all tiles to
  // one chain index.
  alignChainIndexes();
}

// Into each bit (r, c, b) of this state XORs the same bit of other at rows r + offsets[0] and r +
// offsets[1] (mod 4) of column c.
void AesState::xorAllBitsByOffsets(const AesState& other,
                                   const std::vector<int>& offsets)
{
  ScopedTimerSection timer("AesState::xorAllBitsByOffsets");
  always_assert(offsets.size() == 2);
  int ciThis = getChainIndex();
  int ciOther = other.getChainIndex();
  parallelFor(
      0, bitsInState,
      [&](std::int64_t i) {
        // A column holds 4 rows * 8 bits, so i / 32 is the column; i = 45 is column 1, row 1, bit
        // 5, which is byte 1 + 4 * 1 = 5.
        int c = static_cast<int>(i / 32);
        int r = static_cast<int>((i / AesUtils::numBitsInByte) % rowsInState);
        int b = static_cast<int>(i % AesUtils::numBitsInByte);
        auto otherBit = [&](int offset) {
          return other.getBitByRowCol((r + offset) % rowsInState, c, b);
        };
        // When this state sits at a lower chain index than other, other's two bits are combined
        // first into a temporary, so only one XOR happens at this state's index.
        if (ciThis < ciOther) {
          CTile t(*otherBit(offsets[0]));
          AesUtils::bitwiseXor(t, otherBit(offsets[1]));
          AesUtils::bitwiseXor(getBitByRowCol(r, c, b), t);
        } else {
          for (int offset : offsets)
            AesUtils::bitwiseXor(getBitByRowCol(r, c, b), otherBit(offset));
        }
      },
      shouldParallelize());
}

// XORs into every bit of this state a term of its column: terms[0] for rows
// 0 and 2 and terms[1] for rows 1 and 3 (rowsAlternate), or terms[0] for
// every row.
void AesState::xorRowsIntoThis(const std::vector<ColumnBits>& terms,
                               bool rowsAlternate)
{
  parallelFor(
      0, bitsInState,
      [&](std::int64_t i) {
        int c = static_cast<int>(i / 32);
        int r = static_cast<int>((i / AesUtils::numBitsInByte) % rowsInState);
        int b = static_cast<int>(i % AesUtils::numBitsInByte);
        const ColumnBits& term = terms[rowsAlternate ? r % 2 : 0];
        AesUtils::bitwiseXor(getBitByRowCol(r, c, b), *term[c][b]);
      },
      shouldParallelize());
}

void AesState::mixColumns()
{
  ScopedTimerSection timer("AesState::mixColumns");
  validate(true);
  // s keeps a deep copy of the input, since this state is overwritten below.
  AesState s(*this);
  for (int c = 0; c < rowsInState; ++c)
    shift(false, true, c);
  // Now this(r) = in(r + 1) ^ in(r + 2) ^ in(r + 3).
  xorAllBitsByOffsets(s, {2, 3});
  s.multByX();
  // s now holds 2 * in, so adding 2in(r) ^ 2in(r + 1) gives the MixColumns row 2in(r) ^ 3in(r + 1)
  // ^ in(r + 2) ^ in(r + 3).
  xorAllBitsByOffsets(s, {0, 1});
  if (!forward) {
    // InvMixColumns = MixColumns ^ 4(in(r) ^ in(r + 2)) ^ 8(sum of the column).
    s.multByX();
    // a[c] = 4(in0 ^ in2) and b[c] = 4(in1 ^ in3) for column c; rows 0 and 2 need a, and rows 1
    // and 3 need b.
    ColumnBits a = newColumnBits();
    ColumnBits b = newColumnBits();
    parallelFor(
        0, rowsInState * AesUtils::numBitsInByte,
        [&](std::int64_t i) {
          int c = static_cast<int>(i / AesUtils::numBitsInByte);
          int bit = static_cast<int>(i % AesUtils::numBitsInByte);
          a[c][bit] = std::make_shared<CTile>(*s.getBitByRowCol(0, c, bit));
          AesUtils::bitwiseXor(a[c][bit], s.getBitByRowCol(2, c, bit));
          b[c][bit] = std::make_shared<CTile>(*s.getBitByRowCol(1, c, bit));
          AesUtils::bitwiseXor(b[c][bit], s.getBitByRowCol(3, c, bit));
        },
        shouldParallelize());
    xorRowsIntoThis({a, b}, true);
    // s becomes 8 * in.
    s.multByX();
    // sum[c] = 8(in0 ^ in1 ^ in2 ^ in3) for column c, built from two pairs.
    ColumnBits sum = newColumnBits();
    parallelFor(
        0, rowsInState * AesUtils::numBitsInByte,
        [&](std::int64_t i) {
          int c = static_cast<int>(i / AesUtils::numBitsInByte);
          int bit = static_cast<int>(i % AesUtils::numBitsInByte);
          sum[c][bit] = std::make_shared<CTile>(*s.getBitByRowCol(0, c, bit));
          auto t = std::make_shared<CTile>(*s.getBitByRowCol(1, c, bit));
          AesUtils::bitwiseXor(t, s.getBitByRowCol(2, c, bit));
          AesUtils::bitwiseXor(sum[c][bit], s.getBitByRowCol(3, c, bit));
          AesUtils::bitwiseXor(sum[c][bit], t);
        },
        shouldParallelize());
    // Each row's coefficients are now 2 ^ 4 ^ 8 = 0x0E for in(r), 3 ^ 8 = 0x0B for in(r + 1), 1 ^
    // 4 ^ 8 = 0x0D for in(r + 2) and 1 ^ 8 = 0x09 for in(r + 3), the InvMixColumns row.
    xorRowsIntoThis({sum}, false);
  }
  // Brings all tiles to one chain index before the next step.
  alignChainIndexes();
  debugPrintInternal("finished mixColumns");
}

// --------------------------------------------------------------- S-box

std::uint8_t AesState::getBits0to3(std::uint8_t value) { return value & 0x0F; }

std::uint8_t AesState::getBits4to7(std::uint8_t value)
{
  return (value >> 4) & 0x0F;
}

TilePtr AesState::getMultiply(const TilePtr& a, const TilePtr& b)
{
  auto product = std::make_shared<CTile>(*a);
  product->multiply(*b);
  return product;
}

// Gives the coefficient of a monomial in the expanded indicator of a value: the product of x_i
// over set bits and (1 - x_i) over clear bits. It is 0 when value has a bit the monomial lacks,
// otherwise -1 raised to the number of monomial bits not in value. For value 0b0101, monomial
// 0b0101 gives 1, 0b0111 and 0b1101 give -1, 0b1111 gives 1 and 0b0001 gives 0.
int AesState::getLiteralCoeffInIndicator(std::size_t literal,
                                         std::size_t value,
                                         std::size_t numBits)
{
  ScopedTimerSection timer("AesState::getLiteralCoeffInIndicator");
  int sign = 1;
  for (std::size_t i = 0; i < numBits; ++i) {
    bool inLiteral = AesUtils::getBitAt(static_cast<std::uint8_t>(literal), i,
                                        true);
    bool inValue =
        AesUtils::getBitAt(static_cast<std::uint8_t>(value), i, true);
    if (inValue && !inLiteral)
      return 0;
    if (inLiteral && !inValue)
      sign = -sign;
  }
  return sign;
}

// Returns the 16 monomials of the nibble's bits x0..x3 (bits 0-3 or 4-7); entry m is the product
// of x_i over the set bits of m, so entry 0 is oneTile and entry 5 is x0 * x2. This takes eleven
// multiplications, at most two deep, as x0x1x2x3 is p01 * p23.
std::vector<TilePtr> AesState::getLiterals(std::size_t byteIndex,
                                           bool lowNibble) const
{
  ScopedTimerSection timer("AesState::getLiterals");
  int first = lowNibble ? 0 : 4;
  const TilePtr& x0 = getBitByByte(static_cast<int>(byteIndex), first);
  const TilePtr& x1 = getBitByByte(static_cast<int>(byteIndex), first + 1);
  const TilePtr& x2 = getBitByByte(static_cast<int>(byteIndex), first + 2);
  const TilePtr& x3 = getBitByByte(static_cast<int>(byteIndex), first + 3);
  TilePtr p01 = getMultiply(x0, x1);
  TilePtr p02 = getMultiply(x0, x2);
  TilePtr p03 = getMultiply(x0, x3);
  TilePtr p12 = getMultiply(x1, x2);
  TilePtr p13 = getMultiply(x1, x3);
  TilePtr p23 = getMultiply(x2, x3);
  TilePtr p012 = getMultiply(p01, x2);
  TilePtr p013 = getMultiply(p01, x3);
  TilePtr p023 = getMultiply(p02, x3);
  TilePtr p123 = getMultiply(p12, x3);
  TilePtr p0123 = getMultiply(p01, p23);
  return {oneTile, x0,   x1,   p01,  x2,   p02,  p12,  p012,
          x3,      p03,  p13,  p013, p23,  p023, p123, p0123};
}

// For each of the 16 bytes and each nibble value u, sums the literals with signed coefficients, so
// that on exact 0/1 bits the entry is 1 in a slot exactly when that nibble equals u. Only
// additions are added on top of the literals.
std::vector<std::vector<TilePtr>>
AesState::calcFourBitIndicators(bool lowNibble) const
{
  ScopedTimerSection timer("AesState::calcFourBitIndicators");
  std::vector<std::vector<TilePtr>> indicators(
      AesUtils::numBytesInAesBlock, std::vector<TilePtr>(nibbleValues));
  parallelFor(
      0, AesUtils::numBytesInAesBlock,
      [&](std::int64_t j) {
        std::vector<TilePtr> literals = getLiterals(j, lowNibble);
        for (int u = 0; u < nibbleValues; ++u) {
          // Each sum starts from a copy of zeroTile; the constant itself is never changed.
          auto entry = std::make_shared<CTile>(*zeroTile);
          for (int m = 0; m < nibbleValues; ++m) {
            int c = getLiteralCoeffInIndicator(m, u, 4);
            if (c == 1)
              entry->add(*literals[m]);
            else if (c == -1)
              entry->sub(*literals[m]);
          }
          indicators[j][u] = entry;
        }
      },
      shouldParallelize());
  return indicators;
}

void AesState::subBytes()
{
  ScopedTimerSection timer("AesState::subBytes");
  validate(true);
  const std::vector<std::uint8_t>& box =
      forward ? AesUtils::sbox : AesUtils::sboxInv;
  // Both nibble tables are built from the input bits of every byte before any byte is overwritten
  // below. The products add one more multiplication to the literals' two.
  auto low = calcFourBitIndicators(true);
  auto high = calcFourBitIndicators(false);
  for (int j = 0; j < AesUtils::numBytesInAesBlock; ++j) {
    std::vector<TilePtr> ind(numByteValues);
    // ind[v] is 1 in a slot exactly when byte j there equals v, as the product of its high-nibble
    // and low-nibble indicators; v = 0x3A uses high[j][3] and low[j][10]. Values with box[v] == 0
    // feed no output bit, so their product is skipped and ind[v] stays null.
    parallelFor(
        0, numByteValues,
        [&](std::int64_t v) {
          if (box[v] == 0)
            return;
          auto indicator =
              std::make_shared<CTile>(*high[j][getBits4to7(v)]);
          indicator->multiply(*low[j][getBits0to3(v)]);
          ind[v] = indicator;
        },
        shouldParallelize());
    // Output bit b is the sum of ind[v] over every v whose box entry has bit b set. At most one
    // indicator is 1 per slot, so the sum is that bit of box[byte].
    parallelFor(
        0, AesUtils::numBitsInByte,
        [&](std::int64_t b) {
          CTile& bit = *getBitByByte(j, static_cast<int>(b));
          // Overwrites the tile the pointer holds and brings it to the products' chain index, read
          // from ind[0], before the additions.
          bit = *zeroTile;
          bit.setChainIndex(ind[0]->getChainIndex());
          for (int v = 0; v < numByteValues; ++v)
            if (AesUtils::getBitAt(box[v], b, true))
              bit.add(*ind[v]);
        },
        shouldParallelize());
  }
  debugPrintInternal("finished subBytes");
}

} // namespace vantelis
