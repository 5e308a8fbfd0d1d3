/*
 * Supplies the second operand of tile-wise operations. madeOnDemand decides whether its tiles are
 * fetched from the tensor or built fresh, and requireEncodable tests a lazily encoded plaintext
 * once, before any tile is built. OperandTile holds either kind of tile for one use, and
 * TileOperation applies the chosen method or function to each pair.
 */
#include "math/impl/OperandTile.h"

#include "hebase/Encoder.h"
#include "hebase/InternalFlags.h"
#include "hebase/PTile.h"
#include "hebase/Tile.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/TileTensor.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantelis {

bool OperandTile::madeOnDemand(const TileTensor& t, bool lazyGpuApplies)
{
  return (t.getLazyMode() != NONE && !t.getIsPacked()) ||
         (lazyGpuApplies && vantelisInternalFlags().lazyGpu());
}

void OperandTile::requireEncodable(const TileTensor& t)
{
  const PTileTensor* plain = dynamic_cast<const PTileTensor*>(&t);
  // Encrypted tensors, packed plaintexts and other lazy modes pass unchecked.
  if (plain == nullptr || plain->getIsPacked() ||
      plain->getLazyMode() != LAZY_ENCODING)
    return;
  // The value whose encoding stands for all: a NaN if there is one, else
  // the largest magnitude, which the encoder bounds.
  double probe = 0;
  // A NaN sticks once seen, because the second branch needs probe to be a number; for magnitudes
  // 3, NaN, 5 the probe ends as NaN.
  const auto take = [&probe](double magnitude) {
    if (std::isnan(magnitude))
      probe = magnitude;
    else if (!std::isnan(probe) && magnitude > probe)
      probe = magnitude;
  };
  if (plain->getRawDataIsComplex()) {
    if (const ComplexTensor* raw = plain->getRawDataComplex())
      for (int i = 0; i < raw->size(); ++i)
        take(std::abs(raw->at(i)));
  } else if (const DoubleTensor* raw = plain->getRawData()) {
    for (int i = 0; i < raw->size(); ++i)
      take(std::abs(raw->at(i)));
  }
  // All zeros, or no raw data, leave nothing to test; a NaN probe is not equal to 0 and goes on to
  // the encoder.
  if (probe == 0)
    return;
  // The encoded tile is thrown away; only the encoder's verdict at the lazy chain index matters
  // here.
  PTile encoded(t.getHeContext());
  Encoder(t.getHeContext()).encode(encoded, probe, plain->getLazyChainIndex());
}

OperandTile::OperandTile(const TileTensor& t, int flatIndex, bool onDemand,
                         const Tile* matched)
{
  if (matched != nullptr) {
    tile = matched;
  } else if (onDemand) {
    // The fresh tile is owned here and released with this object, and tile points into it.
    owned.reset(t.getTileByFlatIndexLazy(flatIndex, {}));
    tile = owned.get();
  } else {
    tile = &t.getTileByFlatIndex(flatIndex);
  }
}

TileOperation::TileOperation(CTileTensor::TileMethod method,
                             const CTileTensor::TileFunction& function)
    : method(method), function(function)
{
  // function is kept by reference, so the object passed must outlive this TileOperation.
  if (method && function)
    throw std::invalid_argument(
        "Internal error: Both method pointer and function pointer were "
        "supplied.");
  if (!method && !function)
    throw std::invalid_argument(
        "Internal error: No operator supplied. Either the method pointer or "
        "function pointer must be supplied.");
}

} // namespace vantelis
