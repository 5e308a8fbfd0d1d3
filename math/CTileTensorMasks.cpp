// Plaintext masks of CTileTensor: scalars added to or multiplied into the
// used slots, unknown unused slots cleared, unused slots of a dim filled
// with a value, and one tile spread over this tensor's shape.
#include "math/CTileTensor.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "math/DoubleTensor.h"
#include "math/MathUtils.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/impl/OperandTile.h"

#include <algorithm>
#include <complex>
#include <numeric>
#include <string>
#include <vector>

namespace vantelis {

PTileTensor CTileTensor::getPlainScalarMask(double value) const
{
  ScopedTimerSection section("CTileTensor::getPlainScalarMask");
  validatePacked();
  TTShape maskShape(shape);
  maskShape.clearUnknowns();
  DoubleTensor values;
  values.init(maskShape.getOriginalSizes(false), value);
  PTileTensor res(*he);
  TTEncoder(*he).encode(res, maskShape, values, getChainIndex());
  return res;
}

void CTileTensor::addScalar(double value, bool keepUnknownsClear)
{
  ScopedTimerSection section("CTileTensor::addScalar");
  validatePacked();
  // A complex slot of a complex-packed dim carries two elements, one in
  // each part: both get the value.
  const bool complexPacked = shape.getComplexPackedDim() != -1;
  const std::complex<double> both(value, value);
  requireEncodableAtLowestTile(false, [&](Encoder& e, PTile& p,
                                          int chainIndex) {
    if (complexPacked && !keepUnknownsClear)
      e.encode(p, both, chainIndex);
    else
      e.encode(p, value, chainIndex);
  });
  if (keepUnknownsClear) {
    addPlain(getPlainScalarMask(value));
    return;
  }
  requireTilesAlike(LevelUse::NONE);
  // Every slot gets the value, unused ones included.
  TTShape next(shape);
  next.setAllUnusedSlotsUnknown();
  if (complexPacked)
    forEachTile([both](CTile& t) { t.addScalar(both); });
  else
    forEachTile([value](CTile& t) { t.addScalar(value); });
  shape = std::move(next);
}

CTileTensor CTileTensor::getAddScalar(double value) const
{
  return changed(&CTileTensor::addScalar, value, false);
}

void CTileTensor::multiplyScalar(double value)
{
  ScopedTimerSection section("CTileTensor::multiplyScalar(double)");
  validatePacked();
  requireTilesAlike(LevelUse::PRODUCT);
  const bool complexPacked = shape.getComplexPackedDim() != -1;
  // The value is encoded after a bootstrap that is due; a value the encoder
  // refuses is refused before it.
  if (shouldBootstrap()) {
    PTile probe(*he);
    Encoder(*he).encode(probe, value, getChainIndex());
  }
  // Along a complex-packed dim a tile takes an integral value as an integer
  // factor.
  if (complexPacked && MathUtils::isInt64(value))
    requireIntegerFactorEncodable(static_cast<long>(value));
  else
    requireScalarFactorEncodable(value);
  handleAutomaticBs();
  if (!complexPacked) {
    multiplyPlain(getPlainScalarMask(value));
    return;
  }
  // A mask cannot be multiplied into a complex-packed dim: both halves of a
  // slot would meet the product of complex numbers.
  forEachTile([value](CTile& t) { t.multiplyScalar(value); });
}

CTileTensor CTileTensor::getMultiplyScalar(double value) const
{
  return changed<double>(&CTileTensor::multiplyScalar, value);
}

void CTileTensor::clearUnknowns()
{
  ScopedTimerSection section("CTileTensor::clearUnknowns");
  validatePacked();
  if (shape.containsUnknownUnusedSlots())
    multiplyScalar(1.0);
}

CTileTensor CTileTensor::getClearUnknowns() const
{
  return changed(&CTileTensor::clearUnknowns);
}

void CTileTensor::fillUnusedSlots(int dim, double value,
                                  const std::string& operationName)
{
  shape.allowDimPacking(dim, {BASIC_TILING, INTERLEAVED_TILING}, {},
                        operationName);
  // Checked before the dim is extended, so that a refused call leaves the
  // shape as it was.
  validatePacked();
  const TTDim& d = shape.getDim(dim);
  if (d.getNumUnusedSlots() == 0)
    return;
  const int used = d.getOriginalSize();
  const int extended = d.getTileSize() * d.getExternalSize();
  TTShape filled(shape);
  filled.getDim(dim).setOriginalSize(extended, false);

  // One tile along every other dim, broadcast over the grid.
  TTShape maskShape(filled);
  for (int k = 0; k < maskShape.getNumDims(); ++k) {
    if (k == dim)
      continue;
    TTDim& other = maskShape.getDim(k);
    other.setAreUnusedSlotsUnknown(false);
    other.setOriginalSize(1, false);
    other.setFullyDuplicated();
  }
  DoubleTensor values;
  values.init(maskShape.getOriginalSizes(false), 0.0);
  for (int p = used; p < extended; ++p)
    values.at(p) = value;
  PTileTensor mask(*he);
  TTEncoder(*he).encode(mask, maskShape, values, getChainIndex());
  // The mask fits the filled shape by its making; the tiles are checked,
  // and the mask brought to the tiles below its chain index, before the
  // shape takes the filled dim.
  requireTilesAlike(LevelUse::NONE);
  const MatchedPlainTiles matched =
      matchPlainOperand(mask, ADDITIVE_ACTION_TYPE, false, &filled);
  shape = filled;
  binaryOperationChecked(mask, ADDITIVE_ACTION_TYPE, &CTile::addTile, nullptr,
                         &matched);
}

void CTileTensor::fillUnusedSlotsWithOnes(int dim)
{
  ScopedTimerSection section("CTileTensor::fillUnusedSlotsWithOnes");
  fillUnusedSlots(dim, 1.0, "fillUnusedSlotsWithOnes");
}

void CTileTensor::fillUnusedSlotsWithVal(int dim, double value)
{
  ScopedTimerSection section("CTileTensor::fillUnusedSlotsWithVal");
  fillUnusedSlots(dim, value, "fillUnusedSlotsWithVal");
}

CTileTensor CTileTensor::internalDuplicateAndMaskTile(const CTile& tile) const
{
  ScopedTimerSection section("CTileTensor::internalDuplicateAndMaskTile");
  validatePacked();
  const PTileTensor mask = getPlainScalarMask(1.0);
  std::vector<int> allDims(shape.getNumDims());
  std::iota(allDims.begin(), allDims.end(), 0);
  const TTShape dupShape =
      shape.getIncompleteTileSizesAndInterleaved().getWithDuplicatedDims(
          allDims);
  always_assert(dupShape.getNumUsedTiles() == 1);
  CTileTensor one(*he, dupShape);
  one.tiles[0] = tile;
  one.isPacked = true;
  return mask.getMultiply(one);
}

} // namespace vantelis
