// Sorting an encrypted tile tensor along a dimension with a sorting network.
#include "math/TTFunctionEvaluator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "hebase/utils/Assert.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/PTileTensor.h"
#include "math/SortNetwork.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

/// The slot rotations of the tiles of a tensor of shape in a pseudo-rotation
/// along dim by offset: the tiles move along the dim, each turning by a
/// multiple of the rotate offset of the dim.
std::vector<int> pseudoRotationSteps(const TTShape& shape, int dim, int offset)
{
  const TTDim& d = shape.getDim(dim);
  if (d.getTileSize() == 1 || offset % d.getOriginalSize() == 0)
    return {};
  const int e = d.getExternalSize();
  const std::int64_t r = shape.getRotateOffsetOfDim(dim);
  const std::int64_t slots = shape.getNumSlotsInTile();
  std::int64_t period = e;
  for (int i = 0; i <= dim; ++i)
    period *= shape.getDim(i).getTileSize();
  std::int64_t o = offset;
  if (period <= std::numeric_limits<std::int32_t>::max())
    o = ((o % period) + period) % period;
  std::vector<int> steps;
  if (o % e == 0) {
    steps.push_back(static_cast<int>((o / e) * r % slots));
    return steps;
  }
  for (std::int64_t v = 0; v < e; ++v) {
    const std::int64_t diff = v - o;
    const std::int64_t shift = diff < 0 ? (o - v + e - 1) / e : -(diff / e);
    steps.push_back(static_cast<int>(shift * r % slots));
  }
  return steps;
}

} // namespace

void TTFunctionEvaluator::sortAlongDim(CTileTensor& src,
                                       const SortNetwork& sortNetwork, int dim,
                                       int gRep, int fRep, double maxDiff) const
{
  src.validatePackedReal("sortAlongDim");
  fe_checks::validateSignRepetitions("TTFunctionEvaluator::sortAlongDim", gRep, fRep);
  fe_checks::requireEvaluable("sortAlongDim", he, src,
                              fe_checks::comparisonNeeds());
  const TTShape shape = src.getShape();
  shape.validateDimExists(dim);
  const TTDim& sorted = shape.getDim(dim);
  if (!sorted.isInterleaved() && sorted.getExternalSize() > 1)
    shape.reportError("sortAlongDim is only supported on an interleaved "
                      "dimension or on a dimension whose external size is 1",
                      dim);
  requirePositive(maxDiff, "maxDiff", "sortAlongDim");

  const int n = shape.getOriginalSizes(false)[dim];
  // A network cut to fewer positions leaves the elements beyond it, and any
  // order across them, as they were: the tensor would come back unsorted.
  // A larger one is cut to the dim, which keeps it a sorting network.
  if (n > 1 && sortNetwork.getLargestEntry() < n)
    throw std::invalid_argument(
        "sortAlongDim failed: the sorting network covers " +
        std::to_string(sortNetwork.getLargestEntry()) +
        " positions, fewer than the " + std::to_string(n) +
        " elements of dimension " + std::to_string(dim) +
        "; give a network made for at least " + std::to_string(n) +
        " elements.");
  sortNetwork.validateSorts("sortAlongDim", n);
  {
    // Every stage compares, picks by the comparison and masks; the scaling
    // by 1 / maxDiff is undone at the end.
    const std::int64_t depth =
        (maxDiff != 1 ? 2 : 0) +
        static_cast<std::int64_t>(sortNetwork.getNumStages()) *
            (fe_checks::signDepth(gRep, fRep, 1.0) + 2);
    fe_checks::requireEvaluable(
        "sortAlongDim", he, src,
        fe_checks::comparisonNeeds(static_cast<int>(
            std::min<std::int64_t>(depth, std::numeric_limits<int>::max()))));
    std::vector<int> steps;
    for (const SortNetworkStage& stage : sortNetwork.getStages())
      for (int offset : {stage.getDist(), -stage.getDist()})
        for (int step : pseudoRotationSteps(shape, dim, offset))
          steps.push_back(step);
    fe_checks::requireRotationSteps("sortAlongDim", he, steps);
  }
  std::vector<int> sizes(shape.getNumDims(), 1);
  sizes[dim] = n;
  TTShape maskShape(shape.getTileSizes());
  maskShape.setOriginalSizes(sizes, false);
  for (int d = 0; d < maskShape.getNumDims(); ++d) {
    // The masks follow the layout of the sorted dim, so that their tiles
    // line up with the tensor's tiles.
    if (d == dim)
      maskShape.getDim(d).setInterleaved(sorted.isInterleaved(), 1);
    else
      maskShape.getDim(d).setFullyDuplicated();
  }

  const TTEncoder encoder(he, NONE);
  auto encodeMask = [&](DoubleTensor mask) {
    mask.reshape(sizes, false, true);
    PTileTensor p(he);
    encoder.encode(p, maskShape, mask, -1);
    return p;
  };

  if (maxDiff != 1)
    src.multiplyScalar(1 / maxDiff);
  for (const SortNetworkStage& stage : sortNetwork.getStages()) {
    always_assert(stage.getDist() > 0);
    const int dist = stage.getDist();
    const CTileTensor rot = src.getPseudoRotateAlongDim(dim, dist);
    const CTileTensor cmp = compare(src, rot, gRep, fRep, 1.0);
    CTileTensor notCmp = cmp;
    notCmp.negate();
    notCmp.addScalar(1, false);
    CTileTensor maxT = src.getMultiply(cmp).getAdd(rot.getMultiply(notCmp));
    CTileTensor minT = src.getAdd(rot);
    minT.sub(maxT);
    minT.pseudoRotateAlongDim(dim, -dist);

    const PTileTensor pn = encodeMask(stage.getNotTouchedMask(n));
    const PTileTensor pl = encodeMask(stage.getLeftEntriesMask(n));
    const PTileTensor pr = encodeMask(stage.getRightEntriesMask(n));
    const CTileTensor keep = src.getMultiplyPlain(pn);
    maxT.multiplyPlain(pl);
    minT.multiplyPlain(pr);
    src = maxT.getAdd(minT);
    src.add(keep);
  }
  if (maxDiff != 1)
    src.multiplyScalar(maxDiff);
}

} // namespace vantelis
