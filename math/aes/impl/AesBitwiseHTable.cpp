/*
 * Evaluates GF(2^128) arithmetic on a batch of elements stored bit-sliced: 128 HE tiles, one per
 * bit, with one element per slot. XOR goes through AesUtils::bitwiseXor. XNOR with a plain bit p
 * is computed as 1 - (x - p)^2. Multiplication by plain blocks is shift-and-add over the 128 bits
 * of the plain operand, with the running multiple of this element kept in a copy. Each method
 * manages its own chain level, bootstrapping at the minimum or refreshing two levels above it, so
 * calls can follow one another without the caller tracking levels.
 */
#include "math/aes/impl/AesBitwiseHTable.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/ParallelFor.h"
#include "math/aes/impl/AesUtils.h"

namespace vantelis {

namespace {

const int bitsInBlock = AesUtils::numBitsInAesBlock;

} // namespace

AesBitwiseHTable::AesBitwiseHTable(const HeContext& he, Verbosity verbosity)
    : AesElement(he, verbosity, std::cout)
{
}

AesBitwiseHTable::~AesBitwiseHTable() = default;

void AesBitwiseHTable::refreshIfTwoLevelsLeft()
{
  // Noise is reduced before bootstrapping.
  if (getChainIndex() == he.getMinChainIndexForBootstrapping() + 2) {
    reduceNoise();
    bootstrap();
  }
}

void AesBitwiseHTable::xorInplace(const AesBitwiseHTable& other)
{
  ScopedTimerSection timer(
      "AesBitwiseHTable::xorInplace(const AesBitwiseHTable&)");
  validate(true);
  other.validate(true);
  // Only this element is refreshed here, and only once it has reached the minimum.
  if (getChainIndex() == he.getMinChainIndexForBootstrapping())
    bootstrap();
  auto mine = getFlattenedCTiles();
  auto theirs = other.getFlattenedCTiles();
  parallelFor(
      0, bitsInBlock,
      [&](std::int64_t i) { AesUtils::bitwiseXor(mine.at(i), theirs.at(i)); },
      shouldParallelize());
}

void AesBitwiseHTable::xorInplace(
    const std::vector<std::shared_ptr<CTile>>& bits)
{
  ScopedTimerSection timer(
      "AesBitwiseHTable::xorInplace(const vector<shared_ptr<CTile>>&)");
  validate(true);
  // Checked before any tile changes.
  bits.at(bitsInBlock - 1);
  refreshIfTwoLevelsLeft();
  auto mine = getFlattenedCTiles();
  parallelFor(
      0, bitsInBlock,
      [&](std::int64_t i) {
        // Reverses the bit order inside each byte, turning the least-significant-first source into
        // this element's order: i = 0 reads source bit 7, i = 9 reads source bit 14.
        std::int64_t source =
            AesUtils::numBitsInByte * (i / AesUtils::numBitsInByte) + AesUtils::numBitsInByte - 1 - i % AesUtils::numBitsInByte;
        AesUtils::bitwiseXor(mine.at(i), bits.at(source));
      },
      shouldParallelize());
}

void AesBitwiseHTable::xnorInplace(const std::vector<std::uint8_t>& block)
{
  ScopedTimerSection timer("AesBitwiseHTable::xnorInplace");
  validate(true);
  // Throws for a block shorter than 16 bytes before any tile changes.
  block.at(AesUtils::numBytesInAesBlock - 1);
  refreshIfTwoLevelsLeft();
  auto mine = getFlattenedCTiles();
  parallelFor(
      0, bitsInBlock,
      [&](std::int64_t i) {
        int p = AesUtils::getBitAt(block, i, false);
        CTile& x = *mine.at(i);
        // For x and p in {0, 1}, (x - p)^2 is 1 only when they differ, so the result is 1 when
        // they are equal: x = 1, p = 1 gives 1 - 0 = 1.
        x.addScalar(-p);
        x.square();
        x.negate();
        x.addScalar(1);
      },
      shouldParallelize());
}

void AesBitwiseHTable::rotateAndXorInplace()
{
  ScopedTimerSection timer("AesBitwiseHTable::rotateAndXorInplace");
  validate(true);
  auto mine = getFlattenedCTiles();
  // With steps 1, 2, 4, ... each slot gathers the XOR of twice as many slots every round: with 8
  // slots, three rounds make every slot the XOR of all 8.
  for (int step = 1; step < he.slotCount(); step *= 2) {
    refreshIfTwoLevelsLeft();
    parallelFor(
        0, bitsInBlock,
        [&](std::int64_t i) {
          CTile rotated(*mine[i]);
          rotated.rotate(step);
          AesUtils::bitwiseXor(*mine[i], rotated);
        },
        shouldParallelize());
  }
  numBlocks = static_cast<std::uint32_t>(he.slotCount());
}

void AesBitwiseHTable::gfMultInplace(
    const std::vector<std::vector<std::uint8_t>>& blocks)
{
  ScopedTimerSection timer("AesBitwiseHTable::gfMultInplace");
  validate(true);
  // Both checks throw before this element or any tile is touched.
  if (blocks.size() > static_cast<std::size_t>(he.slotCount()))
    throw std::out_of_range(
        "AesBitwiseHTable::gfMultInplace: " + std::to_string(blocks.size()) +
        " blocks do not fit in " + std::to_string(he.slotCount()) + " slots");
  for (const auto& block : blocks)
    block.at(AesUtils::numBytesInAesBlock - 1);
  int minimum = he.getMinChainIndexForBootstrapping();
  // v starts as this element and is multiplied by x after each bit. Round i therefore XORs v =
  // H·x^i into slot n wherever bit i of blocks[n] is 1.
  AesBitwiseHTable v(*this);
  if (v.getChainIndex() == minimum)
    v.bootstrap();
  Encoder encoder(he);
  for (int i = 0; i < bitsInBlock; ++i) {
    std::vector<int> selected(blocks.size());
    for (std::size_t n = 0; n < blocks.size(); ++n)
      selected[n] = AesUtils::getBitAt(blocks[n], i, false);
    PTile y(he);
    encoder.encode(y, selected, v.getChainIndex());
    auto vBits = v.getFlattenedCTiles();
    auto mine = getFlattenedCTiles();
    parallelFor(
        0, bitsInBlock,
        [&](std::int64_t j) {
          CTile t(*vBits[j]);
          t.multiplyPlain(y);
          // The first round overwrites the tiles, so this element's own value enters only through
          // v.
          if (i == 0)
            *mine[j] = t;
          else
            AesUtils::bitwiseXor(*mine[j], t);
        },
        shouldParallelize());

    // V times x: shift every bit one place up, the bit shifted out wraps to
    // position 0 and is XORed into bits 1, 2 and 7 (the constant 0xE1).
    std::shared_ptr<CTile> last = v.getBitByByte(15, 7);
    // The loop goes from the top down so each bit is read before it is overwritten. Only tile
    // pointers move.
    for (int k = bitsInBlock - 2; k >= 0; --k)
      v.getBitByByte((k + 1) / AesUtils::numBitsInByte, (k + 1) % AesUtils::numBitsInByte) =
          v.getBitByByte(k / AesUtils::numBitsInByte, k % AesUtils::numBitsInByte);
    v.getBitByByte(0, 0) = last;
    const int reductionBits[] = {1, 2, 7};
    parallelFor(
        0, 3,
        [&](std::int64_t r) {
          int k = reductionBits[r];
          AesUtils::bitwiseXor(
              *v.getBitByByte(k / AesUtils::numBitsInByte, k % AesUtils::numBitsInByte), *last);
        },
        shouldParallelize());
    // Only bits 1, 2 and 7 went through an XOR, so the levels of the tiles are brought back in
    // line.
    v.alignChainIndexes();

    // When this element nears the minimum, both it and v are refreshed, because the next round
    // multiplies v again.
    if (getChainIndex() == minimum + 2) {
      reduceNoise();
      bootstrap();
      v.bootstrap();
    }
  }
}

} // namespace vantelis
