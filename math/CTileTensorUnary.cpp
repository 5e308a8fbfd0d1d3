// Operations of CTileTensor that change every tile the same way, without
// looking at the layout: negation, conjugation, relinearization, rescaling,
// squares, integer and raw scalar products, and chain-index management.
#include "math/CTileTensor.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/ParallelFor.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {

// Runs op once for each tile, by flat index, across threads when shouldParallelize allows it. Each
// call touches only its own tile, so op must not share unguarded state between tiles.
void CTileTensor::forEachTile(const std::function<void(CTile&)>& op)
{
  parallelFor(
      0, tiles.size(),
      [&](std::int64_t i) { op(tiles[static_cast<int>(i)]); },
      shouldParallelize());
}

// This is the common path of the per-tile operations. The timer section opens first, then the
// packing and tile checks, then the optional automatic bootstrap, and only after all of these does
// op reach any tile. The use argument tells requireTilesAlike what the operation will do with the
// tiles' levels.
void CTileTensor::perTileOperation(const char* sectionName, bool autoBs,
                                   LevelUse use,
                                   const std::function<void(CTile&)>& op)
{
  ScopedTimerSection section(sectionName);
  validatePacked();
  requireTilesAlike(use);
  if (autoBs)
    handleAutomaticBs();
  forEachTile(op);
}

void CTileTensor::negate()
{
  // Negation, conjugation and relinearization pass LevelUse::NONE and never bootstrap beforehand.
  perTileOperation("CTileTensor::negate", false, LevelUse::NONE,
                   [](CTile& t) { t.negate(); });
}

void CTileTensor::conjugate()
{
  perTileOperation("CTileTensor::conjugate", false, LevelUse::NONE,
                   [](CTile& t) { t.conjugate(); });
}

void CTileTensor::relinearize()
{
  perTileOperation("CTileTensor::relinearize", false, LevelUse::NONE,
                   [](CTile& t) { t.relinearize(); });
}

void CTileTensor::rescale()
{
  // Rescaling passes LevelUse::AS_IS rather than NONE to the tile check.
  perTileOperation("CTileTensor::rescale", false, LevelUse::AS_IS,
                   [](CTile& t) { t.rescale(); });
}

void CTileTensor::relinearizeAndRescale()
{
  // Both steps run on one tile before the next tile starts, inside a single parallel pass.
  perTileOperation("CTileTensor::relinearizeAndRescale", false, LevelUse::AS_IS,
                   [](CTile& t) {
                     t.relinearize();
                     t.rescale();
                   });
}

void CTileTensor::square()
{
  // The real-packing check runs before perTileOperation, so it comes ahead of the automatic
  // bootstrap.
  validatePackedReal("square");
  perTileOperation("CTileTensor::square", true, LevelUse::PRODUCT,
                   [](CTile& t) { t.square(); });
}

void CTileTensor::squareRaw()
{
  validatePackedReal("squareRaw");
  perTileOperation("CTileTensor::squareRaw", true, LevelUse::PRODUCT,
                   [](CTile& t) { t.squareRaw(); });
}

void CTileTensor::multiplyImaginaryUnit()
{
  perTileOperation("CTileTensor::multiplyImaginaryUnit", false, LevelUse::NONE,
                   [](CTile& t) { t.multiplyImaginaryUnit(); });
}

void CTileTensor::nullifyImaginaryPart()
{
  // This is the only LevelUse::AS_IS operation here that also lets handleAutomaticBs run first.
  perTileOperation("CTileTensor::nullifyImaginaryPart", true, LevelUse::AS_IS,
                   [](CTile& t) { t.nullifyImaginaryPart(); });
}

void CTileTensor::multiplyScalar(int scalar)
{
  // Packing is checked before the encodability check, and perTileOperation repeats the packing
  // check afterwards.
  validatePacked();
  requireIntegerFactorEncodable(scalar);
  perTileOperation("CTileTensor::multiplyScalar(int)", false, LevelUse::NONE,
                   [scalar](CTile& t) { t.multiplyScalar(scalar); });
}

void CTileTensor::multiplyScalar(long scalar)
{
  validatePacked();
  requireIntegerFactorEncodable(scalar);
  // The long overload is timed under its own section name.
  perTileOperation("CTileTensor::multiplyScalar(int64)", false, LevelUse::NONE,
                   [scalar](CTile& t) { t.multiplyScalar(scalar); });
}

void CTileTensor::multiplyScalarRaw(double scalar)
{
  validatePacked();
  requireScalarFactorEncodable(scalar);
  // Each tile would bootstrap on its own when due; along a complex-packed
  // dim the whole tensor does it first, so the bootstrap's check applies.
  perTileOperation("CTileTensor::multiplyScalarRaw",
                   shape.getComplexPackedDim() != -1, LevelUse::PRODUCT,
                   [scalar](CTile& t) { t.multiplyScalarRaw(scalar); });
}

void CTileTensor::reduceChainIndex()
{
  perTileOperation("CTileTensor::reduceChainIndex", false, LevelUse::AS_IS,
                   [](CTile& t) { t.reduceChainIndex(); });
}

void CTileTensor::setChainIndex(int chainIndex)
{
  ScopedTimerSection section("CTileTensor::setChainIndex");
  // A lazy tensor that is not packed only records the new chain index and has no tiles to change.
  if (lazyMode != NONE && !isPacked) {
    setLazyChainIndex(chainIndex);
    return;
  }
  // The loop below runs over every tile before any tile is changed. For example, with tiles at 5
  // and 3 and a target of 4, it throws at the tile at 3, and the tile at 5 stays at 5.
  validatePacked();
  // Every tile must be able to come down to it, before the first does.
  he->validateChainIndex(chainIndex);
  requireTilesAlike(LevelUse::NONE);
  for (int i = 0; i < tiles.size(); ++i)
    if (tiles[i].getChainIndex() < chainIndex)
      throw std::invalid_argument(
          "Tile " + std::to_string(i) + " is at chain index " +
          std::to_string(tiles[i].getChainIndex()) +
          ": can only set the chain index down, not up to " +
          std::to_string(chainIndex));
  // A packed lazy tensor records the index as well, so the recorded value stays equal to its
  // tiles.
  if (lazyMode != NONE)
    setLazyChainIndex(chainIndex);
  forEachTile([chainIndex](CTile& t) { t.setChainIndex(chainIndex); });
}

void CTileTensor::setChainIndex(const CTileTensor& other)
{
  setChainIndex(other.getChainIndex());
}

void CTileTensor::reEncrypt()
{
  ScopedTimerSection section("CTileTensor::reEncrypt");
  validatePacked();
  requireTilesAlike(LevelUse::NONE);
  // Each tile is decrypted and then encrypted again in place, with its values kept. Complex-packed
  // tensors decode complex values, and others decode doubles only.
  const Encoder encoder(*he);
  // A complex-packed dim keeps one element in each part of a slot; elsewhere
  // only the real parts are elements.
  if (shape.getComplexPackedDim() != -1) {
    forEachTile([&encoder](CTile& t) {
      encoder.encodeEncrypt(t, encoder.decryptDecodeComplex(t), -1);
    });
    return;
  }
  forEachTile([&encoder](CTile& t) {
    const std::vector<double> values = encoder.decryptDecodeDouble(t);
    encoder.encodeEncrypt(t, values, -1);
  });
}

void CTileTensor::fakeBootstrap() { reEncrypt(); }

// When getChainIndex is below the target, the tensor is re-encrypted before setChainIndex, because
// setChainIndex throws on any tile below the target.
void CTileTensor::adjustChainIndex(int chainIndex)
{
  validatePacked();
  if (getChainIndex() < chainIndex)
    fakeBootstrap();
  setChainIndex(chainIndex);
}

void CTileTensor::internalAlignChainIndexes()
{
  validatePacked();
  // The lowest and highest values are seeded from flat tile 0, and the loop visits that tile again
  // without effect. For example, tiles at 7, 5 and 6 all end at 5. When every tile is already at
  // one index, the method returns before requireTilesAlike runs.
  int lowest = getTileByFlatIndex(0).getChainIndex();
  int highest = lowest;
  for (int i = 0; i < tiles.size(); ++i) {
    lowest = std::min(lowest, tiles[i].getChainIndex());
    highest = std::max(highest, tiles[i].getChainIndex());
  }
  if (lowest == highest)
    return;
  requireTilesAlike(LevelUse::NONE);
  forEachTile([lowest](CTile& t) { t.setChainIndex(lowest); });
}

// ---- copying forms ----

CTileTensor CTileTensor::getConjugate() const
{
  // These get forms are const, so this tensor is left as it is and the operation's result comes
  // back through changed.
  return changed(&CTileTensor::conjugate);
}

CTileTensor CTileTensor::getRelinearize() const
{
  return changed(&CTileTensor::relinearize);
}

CTileTensor CTileTensor::getRescale() const
{
  return changed(&CTileTensor::rescale);
}

CTileTensor CTileTensor::getSquare() const
{
  return changed(&CTileTensor::square);
}

CTileTensor CTileTensor::getSquareRaw() const
{
  return changed(&CTileTensor::squareRaw);
}

CTileTensor CTileTensor::getMultiplyImaginaryUnit() const
{
  return changed(&CTileTensor::multiplyImaginaryUnit);
}

CTileTensor CTileTensor::getReduceChainIndex() const
{
  return changed(&CTileTensor::reduceChainIndex);
}

CTileTensor CTileTensor::getSetChainIndex(int chainIndex) const
{
  return changed<int>(&CTileTensor::setChainIndex, chainIndex);
}

CTileTensor CTileTensor::getSetChainIndex(const CTileTensor& other) const
{
  return changed<const CTileTensor&>(&CTileTensor::setChainIndex, other);
}

} // namespace vantelis
