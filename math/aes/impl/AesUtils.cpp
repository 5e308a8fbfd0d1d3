/*
 * Plain AES and GCM helpers used around the HE code. Bytes are read bit by bit, and the S-box and
 * its inverse are computed once at static initialization from GF(2^8) arithmetic. Key expansion
 * turns a 16, 24 or 32 byte key into round keys, and gfMult with generateHTable gives products and
 * powers in GF(2^128). Counter blocks pass through a 128-bit integer, so adding to an IV carries
 * across all sixteen bytes. The bitwiseXor overloads are the part that touches encrypted tiles,
 * and encryptUnderPlainAes joins expandPlain to PlainAesCipher as a clear ECB reference.
 */
#include "math/aes/impl/AesUtils.h"

#include "hebase/CTile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/aes/impl/PlainAesCipher.h"

#include <bitset>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

// Shift-and-add product in GF(2^8). Each set bit of b, taken low bit first, adds the current a.
// After every step a is doubled, with 0x1b folded back in when its top bit falls off, as AES
// reduces. E.g. 0x57 * 0x02 = 0xae, and 0x80 * 0x02 = 0x1b.
std::uint8_t gf256Mult(std::uint8_t a, std::uint8_t b)
{
  std::uint8_t product = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1)
      product ^= a;
    bool carry = a & 0x80;
    a = static_cast<std::uint8_t>(a << 1);
    if (carry)
      a ^= 0x1b;
    b >>= 1;
  }
  return product;
}

// Callers pass shifts 1 to 4. The operand is promoted to int and the cast keeps the low eight
// bits, so bits pushed past bit 7 come back in at the low end.
std::uint8_t rotl8(std::uint8_t x, int shift)
{
  return static_cast<std::uint8_t>((x << shift) | (x >> (8 - shift)));
}

// The S-box is derived (multiplicative inverse in GF(2^8), then the affine
// map) rather than typed in, so no table entry can be mistyped.
std::vector<std::uint8_t> makeSbox()
{
  std::vector<std::uint8_t> table(256);
  for (int x = 0; x < 256; ++x) {
    // The inverse is found by trying every y. For x = 0 the loop does not run and inverse stays 0,
    // so table[0] is 0x63 from the affine step alone.
    std::uint8_t inverse = 0;
    for (int y = 1; x != 0 && y < 256; ++y)
      if (gf256Mult(static_cast<std::uint8_t>(x),
                    static_cast<std::uint8_t>(y)) == 1) {
        inverse = static_cast<std::uint8_t>(y);
        break;
      }
    table[x] = inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^
               rotl8(inverse, 3) ^ rotl8(inverse, 4) ^ 0x63;
  }
  return table;
}

// This relies on box being a permutation of 0..255: each output index is written once, so
// inverse[box[x]] == x.
std::vector<std::uint8_t> makeSboxInv(const std::vector<std::uint8_t>& box)
{
  std::vector<std::uint8_t> inverse(256);
  for (int x = 0; x < 256; ++x)
    inverse[box[x]] = static_cast<std::uint8_t>(x);
  return inverse;
}

} // namespace

const std::map<int, int> AesUtils::keySizeToNumRoundKeys = {
    {128, 11}, {192, 13}, {256, 15}};
// sboxInv is initialized from sbox, so these two definitions must stay in this order within the
// file.
const std::vector<std::uint8_t> AesUtils::sbox = makeSbox();
const std::vector<std::uint8_t> AesUtils::sboxInv = makeSboxInv(sbox);

bool AesUtils::getBitAt(std::uint8_t byte, std::size_t i, bool lsbFirst)
{
  // With lsbFirst, i = 0 is the least significant bit; otherwise it is the most significant. For
  // 0x80 and i = 0 the two orders give 0 and 1.
  always_assert(i < numBitsInByte);
  return lsbFirst ? (byte >> i) & 1 : (byte >> (7 - i)) & 1;
}

bool AesUtils::getBitAt(const Block& block, std::size_t i, bool lsbFirst)
{
  // Bit i of the block lies in byte i / 8 at position i % 8 of that byte, so i = 10 reads byte 1,
  // bit 2, in the chosen order.
  always_assert(i < numBitsInAesBlock);
  return getBitAt(block.at(i / numBitsInByte), i % numBitsInByte, lsbFirst);
}

void AesUtils::subWord(std::vector<std::uint8_t>& word)
{
  for (std::size_t i = 0; i < 4; ++i)
    word.at(i) = sbox[word.at(i)];
}

void AesUtils::rotWord(std::vector<std::uint8_t>& word)
{
  std::uint8_t first = word.at(0);
  for (std::size_t i = 0; i < 3; ++i)
    word.at(i) = word.at(i + 1);
  word.at(3) = first;
}

std::vector<std::uint8_t> AesUtils::rcon(int i)
{
  // Only indices 1 to 10 exist. expandPlain asks for at most 43 / 4 = 10, with 128-bit keys.
  always_assert(i > 0 && i < 11);
  static const std::uint8_t constants[] = {1,  2,  4,   8,    16,
                                           32, 64, 128, 0x1b, 0x36};
  return {constants[i - 1], 0, 0, 0};
}

void AesUtils::xorInplace(Block& a, const Block& b)
{
  for (std::size_t j = 0; j < numBytesInAesBlock; ++j)
    a.at(j) ^= b.at(j);
}

void AesUtils::shiftInplace(std::vector<std::uint8_t>& a)
{
  std::uint8_t carry = 0;
  for (auto& byte : a) {
    std::uint8_t next = byte & 1;
    byte = static_cast<std::uint8_t>((byte >> 1) | (carry << 7));
    carry = next;
  }
}

std::vector<AesUtils::Block>
AesUtils::expandPlain(const std::vector<std::uint8_t>& key)
{
  // The map lookup throws std::out_of_range for any key length other than 16, 24 or 32 bytes.
  int numRoundKeys =
      keySizeToNumRoundKeys.at(static_cast<int>(key.size()) * numBitsInByte);
  int nk = static_cast<int>(key.size()) / 4;
  int numWords = 4 * numRoundKeys;
  std::vector<std::vector<std::uint8_t>> words(
      numWords, std::vector<std::uint8_t>(4, 0));
  for (int i = 0; i < nk; ++i)
    for (int j = 0; j < 4; ++j)
      words[i][j] = key[4 * i + j];
  for (int i = nk; i < numWords; ++i) {
    std::vector<std::uint8_t> temp = words[i - 1];
    // Every nk-th word takes RotWord, SubWord and the round constant. 256-bit keys (nk = 8) also
    // run SubWord alone on words with i % 8 == 4.
    if (i % nk == 0) {
      rotWord(temp);
      subWord(temp);
      std::vector<std::uint8_t> constant = rcon(i / nk);
      for (int j = 0; j < 4; ++j)
        temp[j] ^= constant[j];
    } else if (nk > 6 && i % nk == 4) {
      subWord(temp);
    }
    for (int j = 0; j < 4; ++j)
      words[i][j] = words[i - nk][j] ^ temp[j];
  }
  std::vector<Block> roundKeys(numRoundKeys, Block(numBytesInAesRoundKey));
  for (int r = 0; r < numRoundKeys; ++r)
    for (int f = 0; f < numBytesInAesRoundKey; ++f)
      roundKeys[r][f] = words[(16 * r + f) / 4][(16 * r + f) % 4];
  return roundKeys;
}

AesUtils::Block AesUtils::gfMult(const Block& x, const Block& y)
{
  // r is the reduction block R of GCM multiplication: 0xe1 followed by fifteen zero bytes.
  Block r(numBytesInAesBlock, 0);
  r[0] = 0xe1;
  Block z(numBytesInAesBlock, 0);
  Block v = y;
  // Bits of x are taken most significant first. v starts as y and is shifted right each step, and
  // r is folded in whenever the lowest bit, the one shiftInplace drops, was set.
  for (std::size_t i = 0; i < numBitsInAesBlock; ++i) {
    if (getBitAt(x, i, false))
      xorInplace(z, v);
    bool lowBit = getBitAt(v, numBitsInAesBlock - 1, false);
    shiftInplace(v);
    if (lowBit)
      xorInplace(v, r);
  }
  return z;
}

std::vector<AesUtils::Block> AesUtils::generateHTable(const Block& h,
                                                      unsigned n)
{
  // n must be at least 1, or table.at(0) throws. table[k] holds h^(k + 1), each entry one gfMult
  // on the previous one.
  std::vector<Block> table(n);
  table.at(0) = h;
  for (unsigned k = 0; k + 1 < n; ++k)
    table[k + 1] = gfMult(h, table[k]);
  return table;
}

AesUtils::BigInt AesUtils::aesBlockToBigInt(const Block& block)
{
  BigInt value = 0;
  // Only the last sixteen bytes count when the block is longer. Bytes are read big-endian, so a
  // block ending 0x01 0x02 has 0x0102 in its low bits.
  std::size_t first =
      block.size() > numBytesInAesBlock ? block.size() - numBytesInAesBlock : 0;
  for (std::size_t k = first; k < block.size(); ++k)
    value = (value << 8) | BigInt(block[k]);
  return value;
}

AesUtils::Block AesUtils::bigIntToAesBlock(BigInt value)
{
  Block block(numBytesInAesBlock, 0);
  // Bytes are written from the last one back, so the least significant byte of value lands at
  // index 15.
  for (int k = numBytesInAesBlock - 1; k >= 0; --k) {
    block[k] = static_cast<std::uint8_t>(value & 0xff);
    value >>= 8;
  }
  return block;
}

void AesUtils::generateCounters(std::vector<Block>& counters, const Block& iv,
                                int numBlocks, bool forGcm)
{
  // GCM needs one extra slot, placed last, for the IV itself.
  counters.resize(forGcm ? numBlocks + 1 : numBlocks);
  BigInt start = aesBlockToBigInt(iv);
  if (forGcm)
    start += 1;
  // The unchecked 128-bit type does not wrap on its own: reduce explicitly.
  const BigInt mask = (BigInt(1) << 127) - 1 + (BigInt(1) << 127);
  // E.g. an IV ending 00 00 00 01 with numBlocks = 2 and forGcm gives counters ending 02 and 03,
  // then the IV.
  for (std::size_t k = 0; k < counters.size(); ++k)
    counters[k] = bigIntToAesBlock((start + k) & mask);
  if (forGcm)
    counters.back() = iv;
}

void AesUtils::validateIv(const Block& iv)
{
  if (iv.size() != numBytesInAesBlock)
    throw std::invalid_argument("The given IV is not of valid size. Given IV "
                                "size= " +
                                std::to_string(iv.size()) +
                                ". Expected IV size= " +
                                std::to_string(numBytesInAesBlock));
  if (iv[12] != 0 || iv[13] != 0 || iv[14] != 0 || iv[15] != 1)
    throw std::invalid_argument(
        "The given IV is not valid. The 4 last bytes, which represent the "
        "counter, must equal 0x00000001");
}

void AesUtils::validateAesBlocks(const std::vector<Block>& blocks)
{
  if (blocks.empty())
    throw std::invalid_argument("No AES blocks were given");
  for (const auto& block : blocks)
    if (block.size() != numBytesInAesBlock)
      throw std::invalid_argument(
          "AES block of size " + std::to_string(block.size()) +
          " bytes was given. Expecting each block to have" +
          std::to_string(numBytesInAesBlock) + " bytes");
}

AesUtils::Block AesUtils::getEmptyIv()
{
  // The last four bytes are 00 00 00 01, so this IV passes validateIv.
  return {0x4e, 0x6f, 0x6e, 0x63, 0x65, 0x2d, 0x30, 0x30,
          0x30, 0x30, 0x30, 0x30, 0x00, 0x00, 0x00, 0x01};
}

void AesUtils::printAesBlock(const Block& block, int index, std::ostream& out,
                             bool matrix, bool binary)
{
  TextStream text;
  // std::dec after each hex byte keeps the index and anything printed later in decimal.
  auto writeByte = [&](std::uint8_t byte) {
    if (binary)
      text << std::bitset<8>(byte);
    else
      text << std::hex << std::setw(2) << std::setfill('0')
           << static_cast<int>(byte) << std::dec;
  };
  text << index << ": ";
  if (matrix) {
    text << "\n";
    // Byte r + 4c holds row r and column c, so each printed line is one row: bytes r, r + 4, r + 8
    // and r + 12. A block shorter than sixteen bytes throws from at().
    for (std::size_t r = 0; r < numBytesInAesRow; ++r) {
      for (std::size_t c = 0; c < 4; ++c) {
        writeByte(block.at(r + 4 * c));
        text << " ";
      }
      text << "\n";
    }
  } else {
    for (std::size_t k = 0; k < block.size(); ++k)
      writeByte(block.at(k));
    text << "\n";
  }
  out << text.str();
}

void AesUtils::bitwiseXor(CTile& a, const CTile& b)
{
  // On 0/1 slots, 1 - 0 and 0 - 1 both square to 1, while equal bits give 0.
  a.sub(b);
  a.square();
}

void AesUtils::bitwiseXor(std::shared_ptr<CTile> a, std::shared_ptr<CTile> b)
{
  // The shared-pointer overloads only check for null and forward to the reference form, so the
  // tile a points to is changed in place.
  always_assert(a != nullptr && b != nullptr);
  bitwiseXor(*a, *b);
}

void AesUtils::bitwiseXor(CTile& a, std::shared_ptr<CTile> b)
{
  always_assert(b != nullptr);
  bitwiseXor(a, *b);
}

void AesUtils::bitwiseXor(std::shared_ptr<CTile> a, const CTile& b)
{
  always_assert(a != nullptr);
  bitwiseXor(*a, b);
}

std::pair<std::vector<AesUtils::Block>, std::vector<std::uint8_t>>
AesUtils::encryptUnderPlainAes(const std::vector<std::uint8_t>& key,
                               const std::vector<Block>& blocks,
                               AesModeOfOperation mode, const Block& iv)
{
  // Only ECB is accepted, and iv is not read on this path.
  if (mode != AES_MODE_ECB)
    throw std::invalid_argument("Unsupported AES mode of operation: " +
                                std::to_string(static_cast<int>(mode)));
  // Blocks are checked before the key is expanded, so an empty block list throws invalid_argument
  // even when the key length is also wrong.
  validateAesBlocks(blocks);
  PlainAesCipher cipher(expandPlain(key));
  std::vector<Block> encrypted;
  encrypted.reserve(blocks.size());
  for (const auto& block : blocks)
    encrypted.push_back(cipher.encryptBlock(block));
  return {encrypted, {}};
}

void AesUtils::handleErrors() {}

} // namespace vantelis
