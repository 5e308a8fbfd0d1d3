// Operations of CTileTensor that change every tile the same way, without
// looking at the layout: negation, conjugation, relinearization, rescaling,
// squares, integer and raw scalar products, and chain-index management.
#include "math/CTileTensor.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/ParallelFor.h"

#include <algorithm>
#include <vector>

namespace vantelis {

void CTileTensor::forEachTile(const std::function<void(CTile&)>& op)
{
  parallelFor(
      0, tiles.size(),
      [&](std::int64_t i) { op(writableTile(static_cast<int>(i))); },
      shouldParallelize());
}

void CTileTensor::perTileOperation(const char* sectionName, bool autoBs,
                                   const std::function<void(CTile&)>& op)
{
  ScopedTimerSection section(sectionName);
  validatePacked();
  Change change(*this);
  if (autoBs)
    handleAutomaticBs();
  forEachTile(op);
}

void CTileTensor::negate()
{
  ScopedTimerSection section("CTileTensor::negate");
  validatePacked();
  // A negation allocates nothing: with every tile in place it cannot fail,
  // and keeping the tiles would cost more than the negation.
  Change change(*this, inPlaceCannotFail() ? Change::Kind::CANNOT_FAIL
                                           : Change::Kind::MAY_FAIL);
  forEachTile([](CTile& t) { t.negate(); });
}

void CTileTensor::conjugate()
{
  perTileOperation("CTileTensor::conjugate", false,
                   [](CTile& t) { t.conjugate(); });
}

void CTileTensor::relinearize()
{
  perTileOperation("CTileTensor::relinearize", false,
                   [](CTile& t) { t.relinearize(); });
}

void CTileTensor::rescale()
{
  perTileOperation("CTileTensor::rescale", false,
                   [](CTile& t) { t.rescale(); });
}

void CTileTensor::relinearizeAndRescale()
{
  perTileOperation("CTileTensor::relinearizeAndRescale", false, [](CTile& t) {
    t.relinearize();
    t.rescale();
  });
}

void CTileTensor::square()
{
  validatePackedReal("square");
  perTileOperation("CTileTensor::square", true, [](CTile& t) { t.square(); });
}

void CTileTensor::squareRaw()
{
  validatePackedReal("squareRaw");
  perTileOperation("CTileTensor::squareRaw", true,
                   [](CTile& t) { t.squareRaw(); });
}

void CTileTensor::multiplyImaginaryUnit()
{
  perTileOperation("CTileTensor::multiplyImaginaryUnit", false,
                   [](CTile& t) { t.multiplyImaginaryUnit(); });
}

void CTileTensor::nullifyImaginaryPart()
{
  perTileOperation("CTileTensor::nullifyImaginaryPart", true,
                   [](CTile& t) { t.nullifyImaginaryPart(); });
}

void CTileTensor::multiplyScalar(int scalar)
{
  perTileOperation("CTileTensor::multiplyScalar(int)", false,
                   [scalar](CTile& t) { t.multiplyScalar(scalar); });
}

void CTileTensor::multiplyScalar(long scalar)
{
  perTileOperation("CTileTensor::multiplyScalar(int64)", false,
                   [scalar](CTile& t) { t.multiplyScalar(scalar); });
}

void CTileTensor::multiplyScalarRaw(double scalar)
{
  // Each tile would bootstrap on its own when due; along a complex-packed
  // dim the whole tensor does it first, so the bootstrap's check applies.
  perTileOperation("CTileTensor::multiplyScalarRaw",
                   shape.getComplexPackedDim() != -1,
                   [scalar](CTile& t) { t.multiplyScalarRaw(scalar); });
}

void CTileTensor::reduceChainIndex()
{
  perTileOperation("CTileTensor::reduceChainIndex", false,
                   [](CTile& t) { t.reduceChainIndex(); });
}

void CTileTensor::setChainIndex(int chainIndex)
{
  ScopedTimerSection section("CTileTensor::setChainIndex");
  Change change(*this);
  if (lazyMode != NONE) {
    setLazyChainIndex(chainIndex);
    if (!isPacked)
      return;
  }
  validatePacked();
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
  Change change(*this);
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

void CTileTensor::adjustChainIndex(int chainIndex)
{
  validatePacked();
  Change change(*this);
  if (getChainIndex() < chainIndex)
    fakeBootstrap();
  setChainIndex(chainIndex);
}

void CTileTensor::internalAlignChainIndexes()
{
  validatePacked();
  int lowest = getTileByFlatIndex(0).getChainIndex();
  int highest = lowest;
  for (int i = 0; i < tiles.size(); ++i) {
    lowest = std::min(lowest, tiles[i].getChainIndex());
    highest = std::max(highest, tiles[i].getChainIndex());
  }
  if (lowest == highest)
    return;
  Change change(*this);
  forEachTile([lowest](CTile& t) { t.setChainIndex(lowest); });
}

// ---- copying forms ----

CTileTensor CTileTensor::getConjugate() const
{
  return changedCopy([&](CTileTensor& res) { res.conjugate(); });
}

CTileTensor CTileTensor::getRelinearize() const
{
  return changedCopy([&](CTileTensor& res) { res.relinearize(); });
}

CTileTensor CTileTensor::getRescale() const
{
  return changedCopy([&](CTileTensor& res) { res.rescale(); });
}

CTileTensor CTileTensor::getSquare() const
{
  return changedCopy([&](CTileTensor& res) { res.square(); });
}

CTileTensor CTileTensor::getSquareRaw() const
{
  return changedCopy([&](CTileTensor& res) { res.squareRaw(); });
}

CTileTensor CTileTensor::getMultiplyImaginaryUnit() const
{
  return changedCopy([&](CTileTensor& res) { res.multiplyImaginaryUnit(); });
}

CTileTensor CTileTensor::getReduceChainIndex() const
{
  return changedCopy([&](CTileTensor& res) { res.reduceChainIndex(); });
}

CTileTensor CTileTensor::getSetChainIndex(int chainIndex) const
{
  return changedCopy([&](CTileTensor& res) { res.setChainIndex(chainIndex); });
}

CTileTensor CTileTensor::getSetChainIndex(const CTileTensor& other) const
{
  return changedCopy([&](CTileTensor& res) { res.setChainIndex(other); });
}

} // namespace vantelis
