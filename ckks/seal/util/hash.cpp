#include "seal/util/hash.h"

#include "seal/util/blake2.h"

namespace seal {
namespace util {

constexpr HashFunction::hash_block_type HashFunction::hash_zero_block;

void HashFunction::hash(const std::uint64_t *input, std::size_t uint64_count, hash_block_type &destination)
{
  std::uint8_t digest[hash_block_byte_count];
  // Words are hashed as their little-endian bytes, which is their memory layout here.
  blake2b(digest, hash_block_byte_count, input, uint64_count * sizeof(std::uint64_t));
  for (std::size_t w = 0; w < hash_block_uint64_count; w++)
  {
    std::uint64_t word = 0;
    for (int b = 7; b >= 0; b--)
    {
      word = (word << 8) | digest[8 * w + static_cast<std::size_t>(b)];
    }
    destination[w] = word;
  }
}

} // namespace util
} // namespace seal
