#pragma once

#include "seal/util/defines.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace seal {
namespace util {

/// The hash behind parms_id: BLAKE2b with a 32-byte digest read as 4 words.
class HashFunction
{
public:
  HashFunction() = delete;

  static constexpr std::size_t hash_block_uint64_count = 4;

  static constexpr std::size_t hash_block_byte_count = hash_block_uint64_count * sizeof(std::uint64_t);

  using hash_block_type = std::array<std::uint64_t, hash_block_uint64_count>;

  static constexpr hash_block_type hash_zero_block{{0, 0, 0, 0}};

  static void hash(const std::uint64_t *input, std::size_t uint64_count, hash_block_type &destination);
};

} // namespace util
} // namespace seal
