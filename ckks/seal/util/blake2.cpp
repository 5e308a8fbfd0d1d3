/*
 * Computes BLAKE2b digests and BLAKE2Xb extendable output. init builds a Blake2bState from a
 * parameter block and an optional key, update feeds it, and finish pads and compresses the held
 * block with the last flag; all three reach compress_words, which mixes one 128-byte block into
 * the eight chaining words. update never compresses the block it holds until more input arrives,
 * so finish always has a block to flag as last. blake2xb hashes the message under the key into a
 * 64-byte root, then expands it by compressing the padded root once per 64-byte output node.
 */
#include "seal/util/blake2.h"
#include "seal/util/scratch.h"

#include <cstring>
#include <stdexcept>

namespace seal {
namespace util {
namespace {

// Initial chaining words of BLAKE2b: XORed with the parameter block in init, and used as the lower
// half of the working vector in every compression.
constexpr std::uint64_t blake2b_iv[8] = {
  0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
  0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL
};

// Message schedule: row r gives the order in which round r's G calls read the sixteen message
// words; rows 10 and 11 repeat rows 0 and 1 so that all twelve rounds index the table directly.
constexpr std::uint8_t blake2b_sigma[12][16] = {
  { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
  { 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3 },
  { 11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4 },
  { 7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8 },
  { 9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13 },
  { 2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9 },
  { 12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11 },
  { 13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10 },
  { 6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5 },
  { 10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0 },
  { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
  { 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3 }
};

constexpr std::size_t block_bytes = 128;

// n must lie in 1..63, since a shift by 64 is undefined; the G steps pass only 32, 24, 16 and 63.
inline std::uint64_t rotr64(std::uint64_t x, int n) noexcept
{
  return (x >> n) | (x << (64 - n));
}

// Little-endian read: the loop starts at the highest byte so that p[0] ends in the lowest bits.
inline std::uint64_t load64(const std::uint8_t *p) noexcept
{
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; i--)
  {
    v = (v << 8) | p[i];
  }
  return v;
}

inline void store32(std::uint8_t *p, std::uint32_t v) noexcept
{
  for (int i = 0; i < 4; i++)
  {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

inline void store64(std::uint8_t *p, std::uint64_t v) noexcept
{
  for (int i = 0; i < 8; i++)
  {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// h holds the chaining words, t the 128-bit count of message bytes (t[0] low, t[1] high), buf the
// pending block with buf_len bytes used, and out_len the digest bytes finish copies out.
struct Blake2bState
{
  std::uint64_t h[8];
  std::uint64_t t[2] = { 0, 0 };
  std::uint8_t buf[block_bytes];
  std::size_t buf_len = 0;
  std::size_t out_len;
};

// The compression function on a raw state: every round is written out with
// constant message indices so that the sixteen working words stay in registers.
void compress_words(std::uint64_t h[8], const std::uint64_t t[2], const std::uint8_t *block, bool last) noexcept
{
  std::uint64_t m[16];
  for (int i = 0; i < 16; i++)
  {
    m[i] = load64(block + 8 * i);
  }
  // The byte counter is mixed into words 12 and 13, and word 14 is inverted for the last block, so
  // a final block hashes differently from an identical inner one.
  std::uint64_t v0 = h[0], v1 = h[1], v2 = h[2], v3 = h[3], v4 = h[4], v5 = h[5], v6 = h[6], v7 = h[7];
  std::uint64_t v8 = blake2b_iv[0], v9 = blake2b_iv[1], v10 = blake2b_iv[2], v11 = blake2b_iv[3];
  std::uint64_t v12 = blake2b_iv[4] ^ t[0], v13 = blake2b_iv[5] ^ t[1];
  std::uint64_t v14 = last ? ~blake2b_iv[6] : blake2b_iv[6], v15 = blake2b_iv[7];

// Mixes four working words with message words 2i and 2i+1 of round r's schedule in two add, xor
// and rotate halves.
#define SEAL_BLAKE2B_G(r, i, a, b, c, d)                 \
  do                                                     \
  {                                                      \
    a = a + b + m[blake2b_sigma[r][2 * (i)]];            \
    d = rotr64(d ^ a, 32);                               \
    c = c + d;                                           \
    b = rotr64(b ^ c, 24);                               \
    a = a + b + m[blake2b_sigma[r][2 * (i) + 1]];        \
    d = rotr64(d ^ a, 16);                               \
    c = c + d;                                           \
    b = rotr64(b ^ c, 63);                               \
  } while (0)
// Four G calls on the columns of the 4x4 working matrix, then four on its diagonals.
#define SEAL_BLAKE2B_ROUND(r)                            \
  do                                                     \
  {                                                      \
    SEAL_BLAKE2B_G(r, 0, v0, v4, v8, v12);               \
    SEAL_BLAKE2B_G(r, 1, v1, v5, v9, v13);               \
    SEAL_BLAKE2B_G(r, 2, v2, v6, v10, v14);              \
    SEAL_BLAKE2B_G(r, 3, v3, v7, v11, v15);              \
    SEAL_BLAKE2B_G(r, 4, v0, v5, v10, v15);              \
    SEAL_BLAKE2B_G(r, 5, v1, v6, v11, v12);              \
    SEAL_BLAKE2B_G(r, 6, v2, v7, v8, v13);               \
    SEAL_BLAKE2B_G(r, 7, v3, v4, v9, v14);               \
  } while (0)

  SEAL_BLAKE2B_ROUND(0);
  SEAL_BLAKE2B_ROUND(1);
  SEAL_BLAKE2B_ROUND(2);
  SEAL_BLAKE2B_ROUND(3);
  SEAL_BLAKE2B_ROUND(4);
  SEAL_BLAKE2B_ROUND(5);
  SEAL_BLAKE2B_ROUND(6);
  SEAL_BLAKE2B_ROUND(7);
  SEAL_BLAKE2B_ROUND(8);
  SEAL_BLAKE2B_ROUND(9);
  SEAL_BLAKE2B_ROUND(10);
  SEAL_BLAKE2B_ROUND(11);

#undef SEAL_BLAKE2B_ROUND
#undef SEAL_BLAKE2B_G

  // Feed-forward: each chaining word absorbs both halves of the working vector, so the result
  // depends on the state before the block as well as on the mix.
  h[0] ^= v0 ^ v8;
  h[1] ^= v1 ^ v9;
  h[2] ^= v2 ^ v10;
  h[3] ^= v3 ^ v11;
  h[4] ^= v4 ^ v12;
  h[5] ^= v5 ^ v13;
  h[6] ^= v6 ^ v14;
  h[7] ^= v7 ^ v15;
}

void compress(Blake2bState &s, const std::uint8_t *block, bool last) noexcept
{
  compress_words(s.h, s.t, block, last);
}

// Unsigned wrap of the low word shows as a sum below inc: t[0] = 2^64 - 64 plus 128 gives 64 and
// carries into t[1].
void increment_counter(Blake2bState &s, std::size_t inc) noexcept
{
  s.t[0] += inc;
  if (s.t[0] < inc)
  {
    s.t[1]++;
  }
}

// A block is compressed only when the buffer is full and another byte waits: 128 bytes leave buf
// full and uncompressed, while 129 compress the first block and hold one byte.
void update(Blake2bState &s, const std::uint8_t *in, std::size_t in_len) noexcept
{
  while (in_len > 0)
  {
    // The last block must be processed by finish, so only compress a full
    // buffer once more input is known to follow.
    if (s.buf_len == block_bytes)
    {
      increment_counter(s, block_bytes);
      compress(s, s.buf, false);
      s.buf_len = 0;
    }
    std::size_t take = block_bytes - s.buf_len;
    if (take > in_len)
    {
      take = in_len;
    }
    std::memcpy(s.buf + s.buf_len, in, take);
    s.buf_len += take;
    in += take;
    in_len -= take;
  }
}

// The counter counts real bytes only, not the zero padding; a 3-byte message ends with t = 3. The
// digest is the chaining words little-endian, truncated to out_len.
void finish(Blake2bState &s, std::uint8_t *out) noexcept
{
  increment_counter(s, s.buf_len);
  std::memset(s.buf + s.buf_len, 0, block_bytes - s.buf_len);
  compress(s, s.buf, true);
  std::uint8_t full[64];
  for (int i = 0; i < 8; i++)
  {
    store64(full + 8 * i, s.h[i]);
  }
  std::memcpy(out, full, s.out_len);
}

// Throws std::invalid_argument unless the digest length is 1..64 and the key length at most 64;
// the fields are laid out little-endian in 64 bytes and XORed word by word into the IV.
void init(Blake2bState &s, const Blake2bParams &params, const void *key)
{
  if (params.digest_length == 0 || params.digest_length > 64 || params.key_length > 64)
  {
    throw std::invalid_argument("invalid BLAKE2b parameters");
  }
  std::uint8_t block[64] = {};
  block[0] = params.digest_length;
  block[1] = params.key_length;
  block[2] = params.fanout;
  block[3] = params.depth;
  store32(block + 4, params.leaf_length);
  store32(block + 8, params.node_offset);
  store32(block + 12, params.xof_length);
  block[16] = params.node_depth;
  block[17] = params.inner_length;
  std::memcpy(block + 18, params.reserved, 14);
  std::memcpy(block + 32, params.salt, 16);
  std::memcpy(block + 48, params.personal, 16);
  for (int i = 0; i < 8; i++)
  {
    s.h[i] = blake2b_iv[i] ^ load64(block + 8 * i);
  }
  s.out_len = params.digest_length;
  // The key becomes a whole zero-padded first block left in the buffer, so with an empty message
  // finish still compresses it, flagged last.
  if (params.key_length)
  {
    std::uint8_t key_block[block_bytes] = {};
    std::memcpy(key_block, key, params.key_length);
    update(s, key_block, block_bytes);
    secure_wipe(key_block, sizeof(key_block));
  }
}

} // namespace

void blake2b(const Blake2bParams &params, const void *key, const void *in, std::size_t in_len, void *out)
{
  Blake2bState state;
  init(state, params, key);
  update(state, static_cast<const std::uint8_t *>(in), in_len);
  finish(state, static_cast<std::uint8_t *>(out));
  // The state held the key (the generator's seed) and its chaining values.
  secure_wipe(&state, sizeof(state));
}

void blake2b(void *out, std::size_t out_len, const void *in, std::size_t in_len)
{
  Blake2bParams params;
  params.digest_length = static_cast<std::uint8_t>(out_len);
  // The check reads out_len itself, not the byte it is cast to, so 320, which casts to 64, is
  // still rejected.
  if (out_len == 0 || out_len > 64)
  {
    throw std::invalid_argument("invalid BLAKE2b digest length");
  }
  blake2b(params, nullptr, in, in_len, out);
}

void blake2xb(void *out, std::size_t out_len, const void *in, std::size_t in_len, const void *key, std::size_t key_len)
{
  // Output length must stay below 2^32 - 1 to fit the 32-bit xof_length, and the key must hold 1
  // to 64 bytes.
  if (out_len == 0 || out_len >= 0xFFFFFFFFULL || key_len == 0 || key_len > 64)
  {
    throw std::invalid_argument("invalid BLAKE2Xb parameters");
  }
  Blake2bParams root;
  root.digest_length = 64;
  root.key_length = static_cast<std::uint8_t>(key_len);
  // The total output length goes into the root's parameter block and so into the root digest.
  root.xof_length = static_cast<std::uint32_t>(out_len);
  std::uint8_t root_digest[64];
  blake2b(root, key, in, in_len, root_digest);

  // Every output node hashes the same single block (the root digest, padded)
  // under a parameter block that differs only in node offset and, for a short
  // last node, digest length; the initial state is therefore built once.
  auto *dst = static_cast<std::uint8_t *>(out);
  Blake2bParams node;
  node.digest_length = 64;
  node.key_length = 0;
  node.fanout = 0;
  node.depth = 0;
  node.leaf_length = 64;
  node.xof_length = static_cast<std::uint32_t>(out_len);
  node.inner_length = 64;
  // Unkeyed, so init compresses nothing and base.h is just the IV XOR this block, with node offset
  // 0 and digest length 64.
  Blake2bState base;
  init(base, node, nullptr);
  std::uint8_t block[block_bytes] = {};
  std::memcpy(block, root_digest, sizeof(root_digest));
  // Every node's counter is the 64 root bytes it hashes.
  const std::uint64_t t[2] = { sizeof(root_digest), 0 };
  std::size_t done = 0;
  for (std::uint32_t i = 0; done < out_len; i++)
  {
    // out_len 150 runs nodes 0, 1 and 2, giving 64, 64 and 22 bytes.
    std::size_t length = out_len - done < 64 ? out_len - done : 64;
    std::uint64_t h[8];
    std::memcpy(h, base.h, sizeof(h));
    // Parameter word 1 holds the node offset (low half) and the XOF length;
    // word 0's lowest byte the digest length.
    h[1] ^= static_cast<std::uint64_t>(i);
    // XOR turns the base digest length 64 into length: 64 ^ (64 ^ 22) = 22, while full nodes XOR
    // with 0; the same trick on h[1] sets node offset 0 to i.
    h[0] ^= static_cast<std::uint64_t>(64 ^ length);
    compress_words(h, t, block, true);
    if (length == 64)
    {
      for (int w = 0; w < 8; w++)
      {
        store64(dst + done + 8 * w, h[w]);
      }
    }
    else
    {
      // A short last node is serialized into a scratch array first, so only length bytes reach
      // out.
      std::uint8_t full[64];
      for (int w = 0; w < 8; w++)
      {
        store64(full + 8 * w, h[w]);
      }
      std::memcpy(dst + done, full, length);
    }
    done += length;
  }
  // The root and its padded copy determine every output byte, so both are wiped before return.
  secure_wipe(root_digest, sizeof(root_digest));
  secure_wipe(block, sizeof(block));
}

} // namespace util
} // namespace seal
