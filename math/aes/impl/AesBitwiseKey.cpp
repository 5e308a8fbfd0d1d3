/*
 * Holds an AES key under HE, bit-sliced as 8 bit tiles per byte with the same key in every slot.
 * heEncrypt encrypts a plain round key replicated to all slots. initFromCompressed instead takes a
 * key whose bit i sits in slot startIndex + i of one ciphertext, isolates each bit with a plain
 * mask and spreads it over the slots. Both must end at the requested chain index, which
 * validateRoundKey asserts.
 */
#include "math/aes/impl/AesBitwiseKey.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/aes/impl/AesUtils.h"

#include <stdexcept>
#include <string>

// The assertions compare sizes with the int counts of the documented
// messages.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace vantelis {

AesBitwiseKey::AesBitwiseKey(const HeContext& he, Verbosity verbosity)
    : AesElement(he, verbosity, std::cout)
{
}

AesBitwiseKey::~AesBitwiseKey() = default;

void AesBitwiseKey::heEncrypt(const std::vector<std::uint8_t>& key,
                              int chainIndex)
{
  always_assert(key.size() == AesUtils::numBytesInAesRoundKey);
  // One copy of the round key per slot, so every slot carries the same key.
  std::vector<std::vector<std::uint8_t>> blocks(he.slotCount(), key);
  AesElement::heEncrypt(blocks, chainIndex, true);
}

void AesBitwiseKey::initFromCompressed(const CTile& keyBits,
                                       std::size_t keySize,
                                       std::size_t startIndex, int chainIndex)
{
  always_assert(!keyBits.isEmpty());
  always_assert(keySize == AesUtils::numBitsInAesRoundKey ||
                AesUtils::keySizeToNumRoundKeys.count(keySize) > 0);
  always_assert(startIndex + keySize <= he.slotCount());

  // No level exists above the top: extract low and bootstrap up afterwards.
  int maskChainIndex = chainIndex == he.getTopChainIndex()
                           ? he.getMinChainIndexForBootstrapping() + 1
                           : chainIndex + 1;
  int slots = he.slotCount();
  std::vector<BitTiles> grid(keySize / AesUtils::numBitsInByte,
                             BitTiles(AesUtils::numBitsInByte));
  Encoder encoder(he);
  parallelFor(0, static_cast<std::int64_t>(keySize), [&](std::int64_t i) {
    // A single 1 at slot startIndex + i isolates key bit i, and innerSum over the slot count then
    // spreads it across the tile.
    std::vector<int> mask(slots, 0);
    mask[startIndex + i] = 1;
    PTile plain(he);
    encoder.encode(plain, mask, maskChainIndex);
    auto bit = std::make_shared<CTile>(keyBits);
    bit->setChainIndex(maskChainIndex);
    bit->multiplyPlain(plain);
    bit->innerSum(1, slots, false);
    grid[i / AesUtils::numBitsInByte][i % AesUtils::numBitsInByte] = bit;
  });
  tiles = std::move(grid);
  packed = true;

  // Reached only in the top-index case, where bootstrapping must land exactly on the requested
  // index, as the assertion demands.
  if (getChainIndex() < chainIndex) {
    always_assert(chainIndex == he.getChainIndexAfterBootstrapping());
    bootstrap();
  }
  validateRoundKey(chainIndex);
}

void AesBitwiseKey::validateRoundKey(int chainIndex) const
{
  always_assert(tiles.size() == AesUtils::numBytesInAesRoundKey);
  validate(true);
  always_assert(getChainIndex() == chainIndex);
}

void AesBitwiseKey::validateMasterKeySize(std::size_t keySize)
{
  // Master keys are additionally capped at 256 bits.
  if (AesUtils::keySizeToNumRoundKeys.count(static_cast<int>(keySize)) == 0 ||
      keySize > 256)
    throw std::runtime_error("Unsupported AES key size: " +
                             std::to_string(keySize) + "-bit");
}

void AesBitwiseKey::validateMasterKey() const
{
  // Bytes times 8 gives the key size in bits that validateMasterKeySize checks.
  validateMasterKeySize(tiles.size() * AesUtils::numBitsInByte);
  validate(true);
}

} // namespace vantelis
