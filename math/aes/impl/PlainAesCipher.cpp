/*
 * Runs the AES forward cipher on one sixteen-byte block at a time, over round keys whose count and
 * size the constructor checks. The state is column-major, with byte r + 4c holding row r and
 * column c. encryptBlock adds the first key, runs a full round for each middle key, and ends with
 * a round that has no mixColumns.
 */
#include "math/aes/impl/PlainAesCipher.h"

#include "math/aes/impl/AesUtils.h"

#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

using State = std::vector<std::uint8_t>;

std::uint8_t xtime(std::uint8_t x)
{
  // Doubling in GF(2^8): (x >> 7) is 0 or 1, so 0x1b is folded in only when the top bit is shifted
  // out.
  return static_cast<std::uint8_t>((x << 1) ^ ((x >> 7) * 0x1b));
}

void addRoundKey(State& state, const std::vector<std::uint8_t>& roundKey)
{
  for (int i = 0; i < 16; ++i)
    state[i] ^= roundKey[i];
}

void subBytes(State& state)
{
  for (auto& byte : state)
    byte = AesUtils::sbox[byte];
}

// Byte r + 4c holds row r, column c; row r moves left by r columns.
void shiftRows(State& state)
{
  State shifted(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      shifted[r + 4 * c] = state[r + 4 * ((c + r) % 4)];
  state = shifted;
}

void mixColumns(State& state)
{
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = &state[4 * c];
    // With all = a0^a1^a2^a3, col[0] becomes a0 ^ all ^ 2(a0^a1) = 2a0 ^ 3a1 ^ a2 ^ a3, the
    // MixColumns row. first saves a0 because col[0] is overwritten before col[3] needs it.
    std::uint8_t all = col[0] ^ col[1] ^ col[2] ^ col[3];
    std::uint8_t first = col[0];
    col[0] ^= all ^ xtime(col[0] ^ col[1]);
    col[1] ^= all ^ xtime(col[1] ^ col[2]);
    col[2] ^= all ^ xtime(col[2] ^ col[3]);
    col[3] ^= all ^ xtime(col[3] ^ first);
  }
}

} // namespace

PlainAesCipher::PlainAesCipher(std::vector<std::vector<std::uint8_t>> keys)
    : roundKeys(std::move(keys))
{
  // At least two keys keep lastRound at 1 or more, so the first and last keys are distinct
  // entries.
  if (roundKeys.size() < 2)
    throw std::invalid_argument("AES needs at least two round keys");
  for (const auto& key : roundKeys)
    if (key.size() != AesUtils::numBytesInAesRoundKey)
      throw std::invalid_argument("An AES round key must have 16 bytes");
}

// Round keys regenerate the master key: do not leave them in freed memory.
PlainAesCipher::~PlainAesCipher()
{
  for (auto& key : roundKeys)
    for (auto& byte : key)
      *static_cast<volatile std::uint8_t*>(&byte) = 0;
}

std::vector<std::uint8_t>
PlainAesCipher::encryptBlock(const std::vector<std::uint8_t>& block) const
{
  if (block.size() != AesUtils::numBytesInAesBlock)
    throw std::invalid_argument("AES block of size " +
                                std::to_string(block.size()) +
                                " bytes was given. Expecting 16 bytes");
  State state = block;
  std::size_t lastRound = roundKeys.size() - 1;
  addRoundKey(state, roundKeys[0]);
  // With 11 keys (a 128-bit key), rounds 1 to 9 are full rounds and key 10 is used in the final
  // round.
  for (std::size_t round = 1; round < lastRound; ++round) {
    subBytes(state);
    shiftRows(state);
    mixColumns(state);
    addRoundKey(state, roundKeys[round]);
  }
  subBytes(state);
  shiftRows(state);
  addRoundKey(state, roundKeys[lastRound]);
  return state;
}

} // namespace vantelis
