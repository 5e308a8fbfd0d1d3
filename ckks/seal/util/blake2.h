#pragma once

#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

/// The 64-byte BLAKE2b parameter block.
struct Blake2bParams
{
  std::uint8_t digest_length = 64;
  std::uint8_t key_length = 0;
  std::uint8_t fanout = 1;
  std::uint8_t depth = 1;
  std::uint32_t leaf_length = 0;
  std::uint32_t node_offset = 0;
  std::uint32_t xof_length = 0;
  std::uint8_t node_depth = 0;
  std::uint8_t inner_length = 0;
  std::uint8_t reserved[14] = {};
  std::uint8_t salt[16] = {};
  std::uint8_t personal[16] = {};
};

/// BLAKE2b (RFC 7693) of in[0..in_len) under the given parameter block and
/// optional key (params.key_length bytes), writing params.digest_length bytes.
void blake2b(const Blake2bParams &params, const void *key, const void *in, std::size_t in_len, void *out);

/// Plain unkeyed BLAKE2b with out_len (1..64) bytes of digest.
void blake2b(void *out, std::size_t out_len, const void *in, std::size_t in_len);

/// BLAKE2Xb: out_len bytes (1..2^32 - 2) of output for the message under a
/// key of 1..64 bytes.
void blake2xb(void *out, std::size_t out_len, const void *in, std::size_t in_len, const void *key, std::size_t key_len);

} // namespace util
} // namespace seal
