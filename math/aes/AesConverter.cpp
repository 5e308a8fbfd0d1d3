/*
 * Runs AES homomorphically so that AES-encrypted blocks come out as HE ciphertexts, one block per
 * slot and batches of up to slotCount blocks. The constructor needs a bootstrappable context and a
 * prepared key. encryptAesBatchEcb drives the forward rounds over an AesState. Between steps, the
 * handleCi methods place bootstraps, noise reductions and chain-index drops by hand when the
 * bootstrap gap lies in 5..13; other gaps rely on automatic bootstrapping. CTR decryption uses
 * that encryption on counters as a keystream, while ECB decryption runs the inverse rounds. Every
 * batch result passes through NumbersExtractor.
 */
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
#include "math/aes/AesKey.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesState.h"
#include "math/aes/impl/AesUtils.h"
#include "math/aes/impl/NumbersExtractor.h"

#include <stdexcept>

namespace vantelis {

AesConverter::AesConverter(const HeContext& he, const AesKey& aesKey,
                           Verbosity verbosity, std::ostream& out)
    : he(he), aesKey(aesKey), verbosity(verbosity), out(out)
{
  if (!he.getBootstrappable())
    throw std::runtime_error(
        "AES converter requires bootstrappable HE context");
  aesKey.validatePrepared();
  // One round key more than rounds, because a key is added before the first round; for example, 11
  // round keys give 10 rounds.
  numRounds = static_cast<std::int32_t>(aesKey.roundKeys.size()) - 1;
}

void AesConverter::setHTable(std::shared_ptr<const AesHTable> table)
{
  hTable = std::move(table);
}

int AesConverter::getNumUsedTiles() const
{
  // Counts the key's tiles plus the table's, or the key's alone before setHTable.
  return aesKey.getNumUsedTiles() + (hTable ? hTable->getNumUsedTiles() : 0);
}

bool AesConverter::shouldParallelize() const
{
  return he.getDefaultDevice().first != DEVICE_GPU;
}

int AesConverter::minBsCi() const
{
  return he.getMinChainIndexForBootstrapping();
}

int AesConverter::getBootstrapGap() const
{
  // The levels one bootstrap buys; for example, 12 after bootstrapping and a minimum of 3 give a
  // gap of 9.
  return he.getChainIndexAfterBootstrapping() - minBsCi();
}

bool AesConverter::shouldManuallyHandleCi() const
{
  int gap = getBootstrapGap();
  // Only these gaps get the hand-placed schedule; for any other gap, encryptAesBatchEcb demands
  // automatic bootstrapping instead.
  return gap >= 5 && gap <= 13;
}

bool AesConverter::isAboveMinBsCi(int ci, int distance) const
{
  return ci - minBsCi() >= distance;
}

int AesConverter::getChainIndexAtAddRoundKey(int gap, int minBsCi)
{
  // Maps a gap to a level above the minimum; for example, gap 8 with minimum 3 gives 11, and an
  // unlisted gap gives the level right after bootstrapping.
  switch (gap) {
  case 5:
  case 6:
  case 7:
  case 9:
  case 10:
  case 11:
    return minBsCi + 4;
  case 8:
    return minBsCi + 8;
  case 12:
  case 13:
    return minBsCi + 10;
  default:
    return minBsCi + gap;
  }
}

int AesConverter::getCiToEncrypt() const
{
  int keyCi = aesKey.roundKeys.at(0)->getChainIndex();
  // Without manual handling, the state starts at the key's own level.
  if (!shouldManuallyHandleCi())
    return keyCi;
  int m = minBsCi();
  int gap = getBootstrapGap();
  // Picks the highest of the allowed starting levels that the key reaches; for example, gap 12
  // with the key at minimum+9 fails the 10 test, passes the 7 test and starts at minimum+7.
  if (gap == 8) {
    always_assert(isAboveMinBsCi(keyCi, 7));
    return isAboveMinBsCi(keyCi, 8) ? m + 8 : m + 7;
  }
  always_assert(isAboveMinBsCi(keyCi, 4));
  if (isAboveMinBsCi(keyCi, 10) && (gap == 12 || gap == 13))
    return m + 10;
  if (isAboveMinBsCi(keyCi, 7) &&
      (gap == 6 || gap == 7 || gap == 12 || gap == 13))
    return m + 7;
  return m + 4;
}

bool AesConverter::atTop(const AesState& state) const
{
  // True right after a bootstrap, when the state sits a full gap above the minimum.
  return state.getChainIndex() == minBsCi() + getBootstrapGap();
}

void AesConverter::handleCiAfterSubBytes(AesState& state) const
{
  if (!shouldManuallyHandleCi())
    return;
  int g = getBootstrapGap();
  int d0 = state.getChainIndex() - minBsCi();
  // Gap 8 two levels above the minimum bootstraps early and lands on minimum+7 instead of the top.
  if (g == 8 && d0 == 2) {
    state.reduceNoise();
    state.bootstrap();
    state.setChainIndex(minBsCi() + 7);
    return;
  }
  // d0 is taken before this bootstrap, so the later d0 tests see the level the step left.
  if (d0 == 0)
    state.bootstrap();
  bool top = atTop(state);
  int ci = state.getChainIndex();
  // ci is read after any bootstrap; for example, gap 11 at top minimum+11 drops to minimum+9 and
  // then reduces noise.
  if ((g == 7 && top) || g == 10 || (g == 13 && top))
    state.setChainIndex(ci - 1);
  if ((g == 8 && top) || g == 11)
    state.setChainIndex(ci - 2);
  bool reduceAlways = g == 5 || g == 9 || g == 10 || g == 11;
  bool reduceAtTop = g == 6 || g == 7 || g == 8 || g == 12 || g == 13;
  if (reduceAlways || (reduceAtTop && top))
    state.reduceNoise();
}

void AesConverter::handleCiAfterMixColumns(AesState& state) const
{
  if (!shouldManuallyHandleCi())
    return;
  int g = getBootstrapGap();
  int d0 = state.getChainIndex() - minBsCi();
  if (g == 8 && d0 == 2) {
    state.reduceNoise();
    state.bootstrap();
    return;
  }
  if (d0 == 0)
    state.bootstrap();
  bool top = atTop(state);
  if (g == 5 || ((g == 7 || g == 13) && top))
    state.setChainIndex(state.getChainIndex() - 1);
  bool reduceAtTop = g == 6 || g == 7 || g == 8 || g == 12 || g == 13;
  // Gaps 12 and 13 also reduce noise when the step left the state three levels above the minimum.
  if ((reduceAtTop && top) || ((g == 12 || g == 13) && d0 == 3))
    state.reduceNoise();
}

void AesConverter::handleCiAfterAddRoundKey(AesState& state) const
{
  if (!shouldManuallyHandleCi())
    return;
  int g = getBootstrapGap();
  int d0 = state.getChainIndex() - minBsCi();
  if (d0 == 0)
    state.bootstrap();
  bool top = atTop(state);
  if (g == 7 && top)
    state.setChainIndex(state.getChainIndex() - 1);
  else if ((g == 8 && (d0 == 2 || top)) || (g == 12 && top))
    state.reduceNoise();
  // A state left at the minimum is bootstrapped now, so the next round's subBytes starts above it.
  if (state.getChainIndex() == minBsCi())
    state.bootstrap();
}

void AesConverter::handleCiAtEnd(AesState& state) const
{
  // Bootstraps once before the final addRoundKey, whatever level the last round left.
  if (shouldManuallyHandleCi())
    state.bootstrap();
}

void AesConverter::handleCiCtrMode(CTile& tile) const
{
  // Lifts a keystream bit off the minimum before its square.
  if (shouldManuallyHandleCi() && tile.getChainIndex() == minBsCi())
    tile.bootstrap();
}

void AesConverter::printStepTitle(const std::string& text) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  // Above low verbosity, a blank line separates the rounds' output.
  if (verbosity > VERBOSITY_LOW)
    out << std::endl;
  out << "*** Starting AES " << text << " ***" << std::endl;
}

std::vector<AesConverter::TilePtr>
AesConverter::encryptAesBatchEcb(const Blocks& blocks) const
{
  if (!shouldManuallyHandleCi() && !he.getAutomaticBootstrapping())
    throw std::runtime_error("AES converter requires HE context with "
                             "automatic bootstrapping for the given HE "
                             "context");
  AesState state(he, true, verbosity, out);
  state.heEncrypt(blocks, getCiToEncrypt());
  const auto& keys = aesKey.roundKeys;
  // The first key is added before any round; rounds 1 to numRounds-1 are full, and the last one
  // skips mixColumns.
  state.addRoundKey(*keys.at(0));
  for (int r = 1; r < numRounds; ++r) {
    printStepTitle("round " + std::to_string(r));
    state.subBytes();
    handleCiAfterSubBytes(state);
    state.shiftRows();
    state.mixColumns();
    handleCiAfterMixColumns(state);
    state.addRoundKey(*keys.at(r));
    handleCiAfterAddRoundKey(state);
  }
  printStepTitle("round " + std::to_string(numRounds));
  state.subBytes();
  state.shiftRows();
  handleCiAtEnd(state);
  state.addRoundKey(*keys.at(numRounds));
  state.reduceNoise();
  return state.getFlattenedCTiles();
}

std::vector<AesConverter::TilePtr>
AesConverter::doDecryptAesBatchCtr(const Blocks& cipherBlocks,
                                   const Blocks& counterBlocks) const
{
  ScopedTimerSection timer("AesConverter::doDecryptAesBatchCtr");
  // Block j goes to slot j, so a batch cannot exceed the slot count; slots past the batch keep 0.
  if (cipherBlocks.size() > static_cast<std::size_t>(he.slotCount()))
    throw std::out_of_range("A batch of " +
                            std::to_string(cipherBlocks.size()) +
                            " cipher blocks does not fit in " +
                            std::to_string(he.slotCount()) + " slots");
  Encoder encoder(he);
  // One tile per bit of the block, indexed by bit position k.
  std::vector<TilePtr> keystream = encryptAesBatchEcb(counterBlocks);
  parallelFor(
      0, AesUtils::numBitsInAesBlock,
      [&](std::int64_t k) {
        std::vector<int> values(he.slotCount(), 0);
        for (std::size_t j = 0; j < cipherBlocks.size(); ++j)
          values.at(j) = AesUtils::getBitAt(
              cipherBlocks[j].at(k / AesUtils::numBitsInByte),
              k % AesUtils::numBitsInByte, true);
        CTile& bit = *keystream[k];
        PTile plain(he);
        // Encodes at the bit's own chain index so the subtraction meets matching levels.
        encoder.encode(plain, values, bit.getChainIndex());
        bit.subPlain(plain);
        handleCiCtrMode(bit);
        // For 0/1 values, (key bit − cipher bit)² is 1 exactly when they differ, giving the XOR
        // that CTR decryption needs.
        bit.square();
      },
      shouldParallelize());
  return keystream;
}

std::vector<std::vector<AesConverter::TilePtr>>
AesConverter::decryptAesCtr(const std::vector<std::uint8_t>& iv,
                            const Blocks& blocks,
                            const NumberConfig& numberConfig) const
{
  ScopedTimerSection timer("AesConverter::decryptAesCtr");
  AesUtils::validateIv(iv);
  AesUtils::validateAesBlocks(blocks);
  int n = static_cast<int>(blocks.size());
  Blocks counters;
  // Makes one counter block per cipher block from the IV, batched in step with the blocks.
  AesUtils::generateCounters(counters, iv, n, false);
  int slots = he.slotCount();
  // Rounds up; for example, 5000 blocks over 4096 slots give 2 batches, the second holding 904
  // blocks.
  int numBatches = MathUtils::integerDivisionCeil(n, slots);
  std::vector<std::vector<TilePtr>> result;
  for (int b = 0; b < numBatches; ++b) {
    Blocks cipherBatch = MathUtils::getBatch(blocks, b, slots);
    Blocks counterBatch = MathUtils::getBatch(counters, b, slots);
    result.push_back(NumbersExtractor::extract(
        doDecryptAesBatchCtr(cipherBatch, counterBatch), numberConfig));
  }
  return result;
}

std::vector<AesConverter::TilePtr>
AesConverter::decryptAesBatchEcb(const Blocks& blocks,
                                 const NumberConfig& numberConfig) const
{
  ScopedTimerSection timer("AesConverter::decryptAesBatchEcb");
  // There is no hand-placed schedule on this path, so automatic bootstrapping is always required.
  if (!he.getAutomaticBootstrapping())
    throw std::runtime_error("AES decryption in ECB mode requires HE context "
                             "with automatic bootstrapping");
  AesState state(he, false, verbosity, out);
  state.heEncrypt(blocks, -1);
  const auto& keys = aesKey.roundKeys;
  // Undoes the forward order: the last key comes first, addRoundKey comes before mixColumns inside
  // each round, and round 0 has no mixColumns.
  state.addRoundKey(*keys.at(numRounds));
  for (int r = numRounds - 1; r >= 1; --r) {
    printStepTitle("round " + std::to_string(r));
    state.shiftRows();
    state.subBytes();
    state.addRoundKey(*keys.at(r));
    state.mixColumns();
    state.reduceNoise();
  }
  printStepTitle("round 0");
  state.shiftRows();
  state.subBytes();
  state.addRoundKey(*keys.at(0));
  state.reduceNoise();
  return NumbersExtractor::extract(state.getFlattenedCTiles(), numberConfig);
}

std::vector<std::vector<AesConverter::TilePtr>>
AesConverter::decryptAesEcb(const Blocks& blocks,
                            const NumberConfig& numberConfig) const
{
  ScopedTimerSection timer("AesConverter::decryptAesEcb");
  AesUtils::validateAesBlocks(blocks);
  int slots = he.slotCount();
  int numBatches =
      MathUtils::integerDivisionCeil(static_cast<int>(blocks.size()), slots);
  std::vector<std::vector<TilePtr>> result;
  for (int b = 0; b < numBatches; ++b)
    result.push_back(
        decryptAesBatchEcb(MathUtils::getBatch(blocks, b, slots), numberConfig));
  return result;
}

} // namespace vantelis
