// GCM decryption of the AES converter, with the tag checked under HE.

#include "math/aes/AesConverter.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "math/MathUtils.h"
#include "math/aes/AesHTable.h"
#include "math/aes/impl/AesBitwiseHTable.h"
#include "math/aes/impl/AesUtils.h"
#include "math/aes/impl/NumbersExtractor.h"

#include <algorithm>
#include <stdexcept>

namespace vantelis {

// Authentication reads E(J0) from slot ivSlot, just past the last block of the final batch. When n
// is a multiple of the slot count (say n = 8192 with 4096 slots, so ivSlot = 0), no batch has a
// free slot. J0 is then encrypted alone in a separate ECB batch, where it also sits in slot 0.
std::vector<std::vector<AesConverter::TilePtr>>
AesConverter::decryptAesGcm(CTile& authResult,
                            const std::vector<std::uint8_t>& iv,
                            const Blocks& blocks,
                            const std::vector<std::uint8_t>& tag,
                            const NumberConfig& numberConfig) const
{
  ScopedTimerSection timer("AesConverter::decryptAesGcm");
  AesUtils::validateIv(iv);
  AesUtils::validateAesBlocks(blocks);
  int n = static_cast<int>(blocks.size());
  int slots = he.slotCount();
  int numBatches = MathUtils::integerDivisionCeil(n, slots);
  int ivSlot = n % slots;
  if (tag.size() != AesUtils::numBytesInAesBlock)
    throw std::invalid_argument(
        "The given tag is not of valid size. Given tag size= " +
        std::to_string(tag.size()) + ". Expected tag size= " +
        std::to_string(AesUtils::numBytesInAesBlock));
  if (!hTable)
    throw std::runtime_error("AesConverter::decryptAesGcm - H table is not set.");
  // The table must hold a power of H for each block plus one for the length block that
  // authenticateAesBlocks appends.
  if (hTable->getSizeMaxAuthGroup() < static_cast<unsigned>(n))
    throw std::runtime_error(
        "AesConverter::decryptAesGcm - H table too small to authenticated the "
        "given number of blocks. H table size: " +
        std::to_string(hTable->getSizeMaxAuthGroup()) +
        ". Given number of blocks: " + std::to_string(n));

  Blocks counters;
  AesUtils::generateCounters(counters, iv, n, true);
  std::vector<std::vector<TilePtr>> result;
  std::vector<TilePtr> encryptedIv;
  for (int b = 0; b < numBatches; ++b) {
    Blocks cipherBatch = MathUtils::getBatch(blocks, b, slots);
    Blocks counterBatch = MathUtils::getBatch(counters, b, slots);
    std::vector<TilePtr> bits = doDecryptAesBatchCtr(cipherBatch, counterBatch);
    // Only the final batch's tiles are kept, and only slot ivSlot of them counts later, because
    // authenticateAesBlocks masks every other slot away.
    if (b == numBatches - 1 && ivSlot != 0)
      encryptedIv = bits;
    result.push_back(NumbersExtractor::extract(bits, numberConfig));
  }

  printStepTitle("authentication");
  if (ivSlot == 0)
    encryptedIv = encryptAesBatchEcb({iv});
  // Every IV tile must share one chain index so they can be bootstrapped together and XORed into
  // the accumulator as a group.
  always_assert(encryptedIv.at(0) != nullptr);
  int encryptedIvCi = encryptedIv[0]->getChainIndex();
  for (const auto& tilePtr : encryptedIv)
    always_assert(tilePtr != nullptr &&
                  tilePtr->getChainIndex() == encryptedIvCi);
  if (encryptedIvCi == minBsCi())
    AesElement::bootstrapTiles(he, encryptedIv, shouldParallelize());

  // The verdict is brought to the chain index of the extracted numbers so that it can multiply
  // each of them.
  int targetChainIndex = result.at(0).at(0)->getChainIndex();
  authenticateAesBlocks(authResult, blocks, tag, encryptedIv, ivSlot,
                        targetChainIndex);

  // The flat index walks every [batch][position] pair, assuming every batch has as many positions
  // as batch 0. With 4 positions, i = 9 is batch 2, position 1.
  std::size_t positions = result[0].size();
  parallelFor(
      0, static_cast<std::int64_t>(result.size() * positions),
      [&](std::int64_t i) {
        result[i / positions].at(i % positions)->multiply(authResult);
      },
      shouldParallelize());
  if (verbosity > VERBOSITY_LOW)
    out << "AES finished multiplying the AES-decrypted blocks by the "
           "authentication results, chain index: "
        << result[0][0]->getChainIndex() << std::endl;
  return result;
}

void AesConverter::authenticateAesBlocks(CTile& authResult,
                                         const Blocks& blocks,
                                         const std::vector<std::uint8_t>& tag,
                                         std::vector<TilePtr> encryptedIv,
                                         int ivSlot, int targetChainIndex) const
{
  ScopedTimerSection timer("AesConverter::authenticateAesBlocks");
  hTable->validateInit();
  hTable->validateLegal();
  int slots = he.slotCount();
  int m = minBsCi();
  int n = static_cast<int>(blocks.size());

  // Appends the length block (128 bits times n) and reverses the list, so slot j of group 0 pairs
  // with H^(j+1). For n = 2 the list is [L, C2, C1] against H^1, H^2, H^3, the usual GHASH sum.
  Blocks authList = blocks;
  authList.push_back(AesUtils::bigIntToAesBlock(
      AesUtils::BigInt(AesUtils::numBitsInAesBlock) * n));
  std::reverse(authList.begin(), authList.end());

  // The list has n + 1 entries, so n = slots needs two groups. The table has at least this many
  // batches because n is checked against its size.
  int groups = MathUtils::integerDivisionCeil(n + 1, slots);
  AesBitwiseHTable accumulator(he, VERBOSITY_NONE);
  for (int g = 0; g < groups; ++g) {
    // A copy is made so that the multiplication leaves the shared table intact for later calls.
    AesBitwiseHTable batch(*hTable->hTableBatches.at(g));
    batch.gfMultInplace(MathUtils::getBatch(authList, g, slots));
    batch.debugPrint("finished multiplying batch of encrypted AES blocks by "
                     "the corresponding H table batch",
                     verbosity, out);
    batch.rotateAndXorInplace();
    batch.debugPrint("finished computing the XOR of the resulted products",
                     verbosity, out);
    // A batch within one level of the minimum is bootstrapped before reduceNoise. Later batches
    // must also be off the minimum before they are XORed into the accumulator.
    if (batch.getChainIndex() <= m + 1)
      batch.bootstrap();
    batch.reduceNoise();
    if (g == 0) {
      accumulator = std::move(batch);
    } else {
      if (batch.getChainIndex() == m)
        batch.bootstrap();
      accumulator.xorInplace(batch);
    }
  }
  // XORing in E(J0) gives the computed tag, and XNOR with the given tag then yields 1 in each bit
  // position where the two agree.
  accumulator.xorInplace(encryptedIv);
  accumulator.debugPrint("finished computing the XOR of the result and the "
                         "initialization vector (IV)",
                         verbosity, out);
  accumulator.xnorInplace(tag);
  accumulator.debugPrint(
      "finished generating indicator of whether the result and the tag are "
      "equal",
      verbosity, out);
  if (accumulator.getChainIndex() <= m + 1)
    accumulator.bootstrap();
  accumulator.reduceNoise();

  std::vector<TilePtr> bits = accumulator.getFlattenedCTiles();
  const int numBits = AesUtils::numBitsInAesBlock;
  // A product tree over the 128 indicator bits. At each step, the tiles at multiples of step are
  // multiplied in pairs: step 1 pairs 0·1, 2·3, and so on, then step 2 pairs 0·2, 4·6. After 7
  // steps bits[0] holds the AND of all 128 bits. Only those live tiles are bootstrapped when the
  // tree reaches the minimum.
  for (int step = 1; step < numBits; step *= 2) {
    if (bits[0]->getChainIndex() == m) {
      std::vector<TilePtr> level;
      for (int i = 0; i < numBits; i += step)
        level.push_back(bits[i]);
      AesElement::bootstrapTiles(he, level, shouldParallelize());
    }
    parallelFor(
        0, numBits / (2 * step),
        [&](std::int64_t pair) {
          std::int64_t i = pair * 2 * step;
          bits[i]->multiply(*bits[i + step]);
        },
        shouldParallelize());
  }

  authResult = *bits[0];
  if (authResult.getChainIndex() == m)
    authResult.bootstrap();
  // The mask keeps only slot ivSlot, the one slot where the real E(J0) was XORed in. innerSum then
  // adds the slots together, so the verdict reaches each slot of authResult.
  std::vector<int> mask(slots, 0);
  mask.at(ivSlot) = 1;
  PTile plainMask(he);
  Encoder(he).encode(plainMask, mask, authResult.getChainIndex());
  authResult.multiplyPlain(plainMask);
  authResult.innerSum(1, slots, false);
  // A verdict below the target is bootstrapped first, because setChainIndex can only be relied on
  // to bring a tile down to the target.
  if (authResult.getChainIndex() < targetChainIndex)
    authResult.bootstrap();
  authResult.setChainIndex(targetChainIndex);
}

} // namespace vantelis
