/*
 * Computes SHAKE-256 in a single call. Input bytes are XORed into a 25-word state 136 bytes at a
 * time, and keccak_f1600 permutes the state each time that block fills. The last partial block
 * then takes the padding, and output is read back from the same byte positions, permuting again
 * after every 136 bytes.
 */
#include "seal/util/shake256.h"

#include <cstdint>

namespace seal {
namespace util {
namespace {

constexpr std::uint64_t keccak_round_constants[24] = {
  0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
  0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
  0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
  0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
  0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
  0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL
};

constexpr int keccak_rotations[25] = { 0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43,
                                       25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14 };

inline std::uint64_t rotl64(std::uint64_t x, int n) noexcept
{
  // A shift by 64 is undefined in C++, so a rotation of zero returns x unchanged.
  return n == 0 ? x : (x << n) | (x >> (64 - n));
}

void keccak_f1600(std::uint64_t a[25]) noexcept
{
  for (int round = 0; round < 24; round++)
  {
    std::uint64_t c[5];
    for (int x = 0; x < 5; x++)
    {
      // Theta: c holds the XOR of each of the five columns; each lane then takes its neighbouring
      // column parities.
      c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    }
    for (int x = 0; x < 5; x++)
    {
      std::uint64_t d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5)
      {
        a[y + x] ^= d;
      }
    }
    std::uint64_t b[25];
    for (int x = 0; x < 5; x++)
    {
      for (int y = 0; y < 5; y++)
      {
        // Rho and pi together: lane (x, y) is rotated by its offset from the table (indexed x +
        // 5y) and moved to position (y, 2x + 3y mod 5).
        b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl64(a[x + 5 * y], keccak_rotations[x + 5 * y]);
      }
    }
    for (int y = 0; y < 25; y += 5)
    {
      for (int x = 0; x < 5; x++)
      {
        // Chi is the only non-linear step. It reads b, which holds the whole row, so no lane is
        // overwritten before its neighbours use it.
        a[y + x] = b[y + x] ^ ((~b[y + (x + 1) % 5]) & b[y + (x + 2) % 5]);
      }
    }
    // Iota: round r XORs its own constant into lane 0 only.
    a[0] ^= keccak_round_constants[round];
  }
}

} // namespace

void shake256(const void *input, std::size_t in_len, void *output, std::size_t out_len) noexcept
{
  const auto *in = static_cast<const std::uint8_t *>(input);
  auto *out = static_cast<std::uint8_t *>(output);
  constexpr std::size_t rate = 136;
  std::uint64_t state[25] = {};
  // Byte pos lands in word pos / 8 at bit 8 * (pos % 8), so each word fills from its lowest byte.
  auto absorb_byte = [&](std::size_t pos, std::uint8_t byte) {
    state[pos / 8] ^= static_cast<std::uint64_t>(byte) << (8 * (pos % 8));
  };
  std::size_t pos = 0;
  for (std::size_t i = 0; i < in_len; i++)
  {
    absorb_byte(pos++, in[i]);
    // The state is permuted only after a full block. With in_len 136 it is permuted once, pos
    // returns to 0, and the padding goes into an otherwise empty block.
    if (pos == rate)
    {
      keccak_f1600(state);
      pos = 0;
    }
  }
  absorb_byte(pos, 0x1F);
  // When pos is 135, both padding bytes XOR into the same byte.
  absorb_byte(rate - 1, 0x80);
  keccak_f1600(state);
  pos = 0;
  for (std::size_t i = 0; i < out_len; i++)
  {
    // The check comes before each read, so no permutation runs after the last byte; out_len 0
    // reads nothing.
    if (pos == rate)
    {
      keccak_f1600(state);
      pos = 0;
    }
    out[i] = static_cast<std::uint8_t>(state[pos / 8] >> (8 * (pos % 8)));
    pos++;
  }
}


} // namespace util
} // namespace seal
