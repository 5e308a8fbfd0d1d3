// Maximum and argmax indicators along a dimension of an encrypted tile
// tensor: a knock-out tree over the tiles along the dimension, then a
// rotation tournament inside the remaining tile.
#include "math/impl/MinMaxShapes.h"
#include "math/MinMaxEvaluator.h"
#include "math/impl/FunctionEvaluatorChecks.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "hebase/HeContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"

namespace vantelis {

namespace {

/// For every position of a grid of extents from, the column-major flat
/// index of the position with the index along dim set to 0 in a grid of
/// extents to (extent 1 along dim).
std::vector<int> projectAlongDim(const std::vector<int>& from,
                                 const std::vector<int>& to)
{
  // Extents along which to is 1 are collapsed to index 0, whichever dimension they are; every
  // other extent of to is used as is, so it must match from there. Example: from {3,4}, to {3,1}:
  // f=7 splits into indices (1,2), giving flat 1.
  int total = 1;
  for (int e : from)
    total *= e;
  std::vector<int> res(total);
  for (int f = 0; f < total; ++f) {
    int rest = f;
    int flat = 0;
    int stride = 1;
    for (size_t d = 0; d < from.size(); ++d) {
      // Column-major decomposition: the first dimension varies fastest.
      const int idx = rest % from[d];
      rest /= from[d];
      flat += (to[d] == 1 ? 0 : idx) * stride;
      stride *= to[d];
    }
    res[f] = flat;
  }
  return res;
}

void requirePositiveFinite(double maxDiff, const std::string& operation)
{
  // The negated comparison also rejects NaN, which fails every comparison.
  if (!(maxDiff > 0) || !std::isfinite(maxDiff))
    throw std::invalid_argument(operation +
                                " failed: maxDiff must be a strictly positive, "
                                "finite number, while the given maxDiff is " +
                                sixDecimals(maxDiff) + ".");
}

} // namespace

// Changes only metadata: each dimension that has unused slots in reference is flagged as holding
// unknown values there; no ciphertext is touched.
void markUnusedSlotsUnknown(CTileTensor& ctt, const TTShape& reference)
{
  TTShape s = ctt.getShape();
  for (int d = 0; d < reference.getNumDims() && d < s.getNumDims(); ++d)
    if (reference.getDim(d).getNumUnusedSlots() > 0)
      s.getDim(d).setAreUnusedSlotsUnknown(true);
  ctt.internalChangeMetadata(s);
}

void MinMaxEvaluator::maxOverDim(CTileTensor& ctt,
                                 CTileTensor& indicators, int dim,
                                 double maxDiff, double minVal) const
{
  ScopedTimerSection section("MinMaxEvaluator::maxOverDim");
  fe_checks::requireEvaluable("maxOverDim", he, ctt,
                              fe_checks::comparisonNeeds());
  // The explicit report gives a specific message before the generic existence check below.
  if (dim >= ctt.getShape().getNumDims())
    ctt.getShape().reportError("Dimension " + std::to_string(dim) +
                                   " does not exist in this tile tensor",
                               -1);
  ctt.getShape().validateDimExists(dim);
  // Written as a negated comparison so that NaN is rejected too.
  if (!(maxDiff > 0)) {
    throw std::invalid_argument(
        "maxOverDim failed: maxDiff must be strictly positive, while the "
        "given maxDiff is " +
        sixDecimals(maxDiff) + ".");
  }
  // An infinite bound scales every difference to zero: all ties.
  if (!std::isfinite(maxDiff))
    throw std::invalid_argument("maxOverDim failed: maxDiff must be a finite "
                                "number, while the given maxDiff is " +
                                sixDecimals(maxDiff) + ".");
  fe_checks::validateSignRepetitions("maxOverDim", gRep, fRep);
  // A sleeping tensor holds no tiles to compare; it must be woken first.
  ctt.validatePacked();
  // A fully duplicated dimension skips the depth and rotation checks, because it needs no
  // comparisons at all.
  const TTDim& reduced = ctt.getShape().getDim(dim);
  if (!reduced.isFullyDuplicated()) {
    // The values filled into the unused slots widen the differences by 1.
    const double bound = maxDiff + (reduced.getNumUnusedSlots() > 0 ? 1 : 0);
    const int startRot = ctt.getShape().getRotateOffsetOfDim(dim);
    // The tournament inside a tile spans every tile slot along dim, from startRot up to startRot
    // times the tile size.
    const int endRot = startRot * reduced.getTileSize();
    // Depth budget: one knock-out level per halving of the tiles along dim, each costing a tile
    // sign plus two, followed by the rounds of the in-tile tournament.
    fe_checks::requireEvaluable(
        "maxOverDim", he, ctt,
        fe_checks::comparisonNeeds(
            fe_checks::ceilLog2(reduced.getExternalSize()) *
                (fe_checks::tileSignDepth(gRep, fRep, bound) + 2) +
            fe_checks::tournamentRounds(startRot, endRot) *
                fe_checks::tournamentRoundDepth(gRep, fRep, bound)));
    fe_checks::requireRotationSteps(
        "maxOverDim", he, fe_checks::tournamentSteps(startRot, endRot));
  }
  if (ctt.getShape().getDim(dim).getNumUnusedSlots() > 0) {
    const TTShape kept = ctt.getShape();
    // Filling with minVal - 1 makes the padding smaller than any real value, so it can never win.
    ctt.fillUnusedSlotsWithVal(dim, minVal - 1);
    // Restores the shape as it was before the fill, so later steps see the original metadata.
    ctt.internalChangeMetadata(kept);
    maxDiff += 1;
  }
  if (ctt.getShape().getDim(dim).isFullyDuplicated()) {
    maxOverDuplicatedDim(ctt, indicators, dim);
    return;
  }
  maxTilesOverDim(ctt, indicators, dim, maxDiff);
  // Must follow maxTilesOverDim, which leaves one tile along dim; maxInTilesOverDim rejects
  // anything else.
  maxInTilesOverDim(ctt, indicators, dim, maxDiff);
  indicators.internalSetPacked();
  // Taken after the reduction, so the unused-slot flags follow the reduced shape, not the input's.
  const TTShape result = ctt.getShape();
  markUnusedSlotsUnknown(ctt, result);
  markUnusedSlotsUnknown(indicators, result);
}

// Every copy along a duplicated dimension holds the same value, so every position is a maximum.
// ctt is left unchanged and the indicators become an encryption of all ones at ctt's chain index.
void MinMaxEvaluator::maxOverDuplicatedDim(CTileTensor& ctt,
                                           CTileTensor& indicators,
                                           int dim) const
{
  ctt.getShape().validateDimExists(dim);
  always_assert(ctt.getShape().getDim(dim).isFullyDuplicated());
  TTShape s = ctt.getShape();
  // Unknown flags are cleared because the ones are encoded into every slot.
  s.clearUnknowns();
  CTileTensor res(he, s);
  DoubleTensor ones;
  ones.init(s.getOriginalSizes(false), 1.0);
  TTEncoder(he, NONE).encodeEncrypt(res, s, ones, ctt.getChainIndex());
  indicators = std::move(res);
}

void MinMaxEvaluator::maxTilesOverDim(CTileTensor& ctt,
                                      CTileTensor& indicators, int dim,
                                      double maxDiff) const
{
  ScopedTimerSection section("MinMaxEvaluator::maxTilesOverDim");
  fe_checks::requireEvaluable("maxTilesOverDim", he, ctt,
                              fe_checks::comparisonNeeds());
  ctt.getShape().validateDimExists(dim);
  requirePositiveFinite(maxDiff, "maxTilesOverDim");
  fe_checks::validateSignRepetitions("maxTilesOverDim", gRep, fRep);
  fe_checks::requireEvaluable(
      "maxTilesOverDim", he, ctt,
      fe_checks::comparisonNeeds(
          fe_checks::ceilLog2(ctt.getShape().getDim(dim).getExternalSize()) *
          (fe_checks::tileSignDepth(gRep, fRep, maxDiff) + 2)));
  // Starts with tiles in ctt's shape; if nothing is compared they remain empty, and
  // maxInTilesOverDim then assigns its own indicators instead of multiplying.
  indicators = CTileTensor(he, ctt.getShape());
  if (ctt.getShape().getDim(dim).getExternalSize() == 1)
    return;
  const std::vector<int> full = ctt.getShape().getExternalSizes();
  TTShape reducedShape = ctt.getShape();
  TTDim& d = reducedShape.getDim(dim);
  // Shrinks the dimension to one tile's worth of elements, so the reduced shape keeps a single
  // tile along dim.
  d.setOriginalSize(d.getTileSize(), false);
  const std::vector<int> reduced = reducedShape.getExternalSizes();

  const std::vector<int> projection = projectAlongDim(full, reduced);
  int numLists = 1;
  for (int e : reduced)
    numLists *= e;
  // Groups the input tiles by their reduced tile. Example: external sizes {2,3} reduced over dim 1
  // give lists {0,2,4} and {1,3,5}; each list comes out in ascending flat order.
  std::vector<std::vector<int>> lists(numLists);
  for (size_t f = 0; f < projection.size(); ++f)
    lists[projection[f]].push_back(static_cast<int>(f));

  CTileTensor out(he, reducedShape);
  // The lists are disjoint, and each task writes a distinct tile of out.
  parallelFor(0, numLists, [&](std::int64_t i) {
    maxOnListOfTiles(out.getTileByFlatIndexImpl(static_cast<int>(i)),
                     indicators, ctt, lists[i], maxDiff);
  });
  out.internalSetPacked();
  ctt = std::move(out);
}

void MinMaxEvaluator::maxInTilesOverDim(CTileTensor& ctt,
                                        CTileTensor& indicators, int dim,
                                        double maxDiff) const
{
  ScopedTimerSection section("MinMaxEvaluator::maxInTilesOverDim");
  fe_checks::requireEvaluable("maxInTilesOverDim", he, ctt,
                              fe_checks::comparisonNeeds());
  const TTShape& shape = ctt.getShape();
  shape.validateDimExists(dim);
  // The tournament works only by rotations within a tile, so the tiles along dim must already have
  // been reduced to one.
  if (shape.getDim(dim).getExternalSize() > 1)
    shape.reportError("maxInTilesOverDim: Dimension has external size larger "
                      "than one. Perform maximum over tiles first.",
                      dim);
  const int startRot = shape.getRotateOffsetOfDim(dim);
  const int endRot = startRot * shape.getDim(dim).getTileSize();
  requirePositiveFinite(maxDiff, "maxInTilesOverDim");
  fe_checks::requireTournament("maxInTilesOverDim", he, ctt, startRot, endRot, gRep,
                               fRep, maxDiff);
  // Receives the in-tile indicators, one tile per tile of ctt, kept apart from indicators until
  // they are combined below.
  CTileTensor inTile(he, shape);
  parallelFor(0, ctt.getNumUsedTiles(), [&](std::int64_t i) {
    const int k = static_cast<int>(i);
    tournamentMax(ctt.getTileByFlatIndexImpl(k), inTile.getTileByFlatIndexImpl(k),
                  startRot, endRot, maxDiff);
  });
  TTShape reducedShape = shape;
  TTDim& d = reducedShape.getDim(dim);
  const int tileSize = d.getTileSize();
  // The metadata now records the maximum as one element duplicated over the tile size along dim.
  // Since shape refers to ctt's shape, it reflects this change from here on, which is why the
  // projection below reads inTile's shape.
  d.setOriginalSize(1, false);
  d.setNumDuplicated(tileSize);
  ctt.internalChangeMetadata(reducedShape);

  // Maps each indicator tile, still in the full external sizes, to the in-tile result of its
  // reduced tile.
  const std::vector<int> projection = projectAlongDim(
      indicators.getShape().getExternalSizes(), inTile.getShape().getExternalSizes());
  parallelFor(0, static_cast<std::int64_t>(projection.size()),
              [&](std::int64_t i) {
                CTile& out = indicators.getTileByFlatIndexImpl(static_cast<int>(i));
                const CTile& in = inTile.getTileByFlatIndex(projection[i]);
                // Empty tiles come from the early return in maxTilesOverDim; otherwise the product
                // of the tile-level and in-tile indicators marks the overall argmax.
                if (out.isEmpty())
                  out = in;
                else
                  out.multiply(in);
              });
}

void MinMaxEvaluator::tournamentOverDim(CTileTensor& ctt,
                                        CTileTensor& indicators, int dim,
                                        int numRounds) const
{
  ScopedTimerSection section("MinMaxEvaluator::tournamentOverDim");
  fe_checks::requireEvaluable("tournamentOverDim", he, ctt,
                              fe_checks::comparisonNeeds());
  const int startRot = ctt.getShape().getRotateOffsetOfDim(dim);
  // Each round doubles the rotation, so numRounds rounds span startRot times 2^numRounds. Neither
  // dim nor numRounds is checked here.
  const int endRot = static_cast<int>(startRot * std::pow(2.0, numRounds));
  fe_checks::validateSignRepetitions("tournamentOverDim", gRep, fRep);
  fe_checks::requireEvaluable(
      "tournamentOverDim", he, ctt,
      fe_checks::comparisonNeeds(fe_checks::tournamentRounds(startRot, endRot) *
                                 fe_checks::tournamentRoundDepth(gRep, fRep, 1.0)));
  fe_checks::requireRotationSteps("tournamentOverDim", he,
                                  fe_checks::tournamentSteps(startRot, endRot));
  parallelFor(
      0, ctt.getShape().getNumUsedTiles(),
      [&](std::int64_t i) {
        const int k = static_cast<int>(i);
        // The bound is fixed at 1.0. indicators must already hold as many tiles as ctt, since each
        // tile is written by flat index.
        tournamentMax(ctt.getTileByFlatIndexImpl(k),
                      indicators.getTileByFlatIndexImpl(k), startRot, endRot,
                      1.0);
      },
      ctt.shouldParallelize());
  indicators.internalSetPacked();
}

} // namespace vantelis
