#ifndef VANTELIS_MATH_AES_IMPL_AESUTILS_H
#define VANTELIS_MATH_AES_IMPL_AESUTILS_H

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace vantelis {

class CTile;

/// Modes of encryptUnderPlainAes: each block encrypted on its own.
enum AesModeOfOperation : std::int32_t
{
  AES_MODE_ECB = 0
};

/// Plain (unencrypted) AES arithmetic the transciphering code needs: bit
/// access in either bit order, the key schedule, the S-boxes, GF(2^128)
/// products, counter blocks, block checks and printing, and the XOR of two
/// encrypted bits.
class AesUtils
{
public:
  AesUtils() = delete;

  using BigInt = boost::multiprecision::number<
      boost::multiprecision::cpp_int_backend<
          128, 128, boost::multiprecision::signed_magnitude,
          boost::multiprecision::unchecked, void>>;
  using Block = std::vector<std::uint8_t>;

  static const int numBitsInByte = 8;
  static constexpr int numBitsInAesBlock = 128;
  static const int numBytesInAesBlock = 16;
  static const int numBytesInAesRoundKey = 16;
  static const int numBitsInAesRoundKey = 128;
  static const int numBytesInAesRow = 4;
  static const int maxNumBytesInElement = 32;

  /// Key size in bits to the number of round keys: 128, 192 and 256 only.
  static const std::map<int, int> keySizeToNumRoundKeys;
  static const std::vector<std::uint8_t> sbox;
  static const std::vector<std::uint8_t> sboxInv;

  static bool getBitAt(std::uint8_t byte, std::size_t i, bool lsbFirst);
  static bool getBitAt(const Block& block, std::size_t i, bool lsbFirst);

  static void subWord(std::vector<std::uint8_t>& word);
  static void rotWord(std::vector<std::uint8_t>& word);
  static std::vector<std::uint8_t> rcon(int i);
  static void xorInplace(Block& a, const Block& b);
  /// Shifts the byte string right by one bit, read as a big-endian bit
  /// string.
  static void shiftInplace(std::vector<std::uint8_t>& a);

  static std::vector<Block> expandPlain(const std::vector<std::uint8_t>& key);

  /// x * y in GF(2^128) with the bit order of GCM.
  static Block gfMult(const Block& x, const Block& y);
  /// h^1, ..., h^n.
  static std::vector<Block> generateHTable(const Block& h, unsigned n);

  static BigInt aesBlockToBigInt(const Block& block);
  static Block bigIntToAesBlock(BigInt value);
  /// Counter mode gets iv, iv+1, ...; GCM gets iv+1, ..., iv+numBlocks and
  /// then the iv itself, whose encryption masks the tag.
  static void generateCounters(std::vector<Block>& counters, const Block& iv,
                               int numBlocks, bool forGcm);
  static void validateIv(const Block& iv);
  static void validateAesBlocks(const std::vector<Block>& blocks);
  static Block getEmptyIv();
  static void printAesBlock(const Block& block, int index, std::ostream& out,
                            bool matrix = false, bool binary = false);

  /// a becomes (a - b)^2: the XOR of tiles holding 0 or 1 in every slot.
  static void bitwiseXor(CTile& a, const CTile& b);
  static void bitwiseXor(std::shared_ptr<CTile> a, std::shared_ptr<CTile> b);
  static void bitwiseXor(CTile& a, std::shared_ptr<CTile> b);
  static void bitwiseXor(std::shared_ptr<CTile> a, const CTile& b);

  /// Encrypts the blocks with plain AES (FIPS-197) under the key. The second
  /// part of the result is unused and left empty.
  static std::pair<std::vector<Block>, std::vector<std::uint8_t>>
  encryptUnderPlainAes(const std::vector<std::uint8_t>& key,
                       const std::vector<Block>& blocks,
                       AesModeOfOperation mode, const Block& iv);
  static void handleErrors();
};

} // namespace vantelis

#endif
