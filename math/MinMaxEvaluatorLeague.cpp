// League and hierarchical argmax along a dimension held in one tile: the
// candidates of a league are compared all against all in one comparison,
// and the winners are regrouped by metadata alone for the next round.
#include "math/impl/MinMaxShapes.h"
#include "math/MinMaxEvaluator.h"
#include "math/impl/FunctionEvaluatorChecks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/PublicFunctions.h"
#include "hebase/RunStats.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/FunctionEvaluator.h"
#include "math/MathUtils.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "math/TTFunctionEvaluator.h"
#include "math/TTShape.h"

namespace vantelis {

namespace {

/// Replaces dim of ctt by dims of the given original and tile sizes, the
/// other dims untouched; metadata only.
void splitDimensionTile(CTileTensor& ctt, int dim,
                        const std::vector<int>& newLogicalShape,
                        const std::vector<int>& newTileShape)
{
  always_assert(newTileShape.size() == newLogicalShape.size());
  TTShape shape = ctt.getShape();
  shape.allowDimPacking(dim, {BASIC_TILING}, {}, "");
  // Inserted before the old dim is removed: a shape keeps at least two dims.
  for (size_t k = 0; k < newTileShape.size(); ++k)
    shape.insertDimAt(
        TTDim(newLogicalShape[k], newTileShape[k], 1, false, false, false),
        dim + 1 + static_cast<int>(k));
  shape.removeDim(dim);
  ctt.internalChangeMetadata(shape);
}

/// Clears the unknown slots and duplicates dim unless it already is.
void duplicateIfNeeded(CTileTensor& ctt, int dim)
{
  // An already fully duplicated dim returns at once, with its unknown slots left as they are.
  if (ctt.getShape().getDim(dim).isFullyDuplicated())
    return;
  ctt.clearUnknowns();
  ctt.duplicateOverDim(dim);
}

} // namespace

void MinMaxEvaluator::validateHierarchicalArgmax(const TTShape& shape, int dim,
                                                 double maxDiff) const
{
  // Every dim must allow basic tiling, and the argmax dim must exist and fit in one tile (external
  // size 1). maxDiff must lie in (0, MAX_DIFF_UPPER_BOUND), and the negated test also refuses NaN.
  for (int i = 0; i < shape.getNumDims(); ++i)
    shape.allowDimPacking(i, {BASIC_TILING}, {}, "hierarchicalArgmaxOverDim");
  shape.validateDimExists(dim);
  if (shape.getDim(dim).getExternalSize() > 1)
    shape.reportError("The hierarchical argmax requires the argmax dimension "
                      "to have an external size of 1",
                      dim);
  if (!(maxDiff > 0) || maxDiff >= MAX_DIFF_UPPER_BOUND)
    throw std::invalid_argument(
        "The hierarchical argmax requires \"maxDiff\" parameter to be in the "
        "range (0, " +
        sixDecimals(MAX_DIFF_UPPER_BOUND) + "), while the given \"maxDiff\" is " +
        sixDecimals(maxDiff) + ".");
}

void MinMaxEvaluator::hierarchicalArgmaxOverDimProlouge(CTileTensor& ctt,
                                                        int dim,
                                                        double& maxDiff,
                                                        double padValue) const
{
  validateHierarchicalArgmax(ctt.getShape(), dim, maxDiff);
  // A sleeping tensor holds no tiles to compare; it must be woken first.
  ctt.validatePacked();
  const int s = ctt.getShape().getDim(dim).getOriginalSize();
  const int n = static_cast<int>(MathUtils::roundUpToPowerOf2(s));
  // Only the padding candidates s .. n - 1 receive padValue: the slots
  // beyond n stay 0, which the copies of a league rely on.
  TTShape padded = ctt.getShape();
  padded.getDim(dim).setOriginalSize(n, false);
  ctt.internalChangeMetadata(padded);
  // The pad tensor is indexed first dim fastest: the stride of dim is the product of the earlier
  // sizes, so (i / stride) % n is a slot's position along dim. With sizes [3, 8], s = 5 and dim 1,
  // the stride is 3 and i = 16 sits at position 5, a padding candidate. A padValue below every
  // real value keeps the padding from winning.
  if (n > s) {
    DoubleTensor pad;
    pad.init(padded.getOriginalSizes(false), 0.0);
    const std::vector<int> sizes = padded.getOriginalSizes(false);
    int stride = 1;
    for (int d = 0; d < dim; ++d)
      stride *= sizes[d];
    for (int i = 0; i < pad.size(); ++i)
      if ((i / stride) % n >= s)
        pad.at(i) = padValue;
    PTileTensor p(he);
    TTEncoder(he, NONE).encode(p, padded, pad, ctt.getChainIndex());
    ctt.addPlain(p);
  }
  // After this scaling every comparison runs with maxDiff 1; the epilogue multiplies back.
  if (maxDiff != 1)
    ctt.multiplyScalar(1 / maxDiff);
  ctt.internalChangeMetadata(padded);
}

void MinMaxEvaluator::hierarchicalArgmaxOverDimEpilouge(
    CTileTensor& ctt, CTileTensor& res, int dim,
    const TTShape& origShape, double maxDiff) const
{
  // The result keeps the original shape with dim reduced to one fully duplicated value, so every
  // slot along dim holds the maximum. Slots outside it are marked unknown in both tensors.
  TTShape shape = origShape;
  TTDim& d = shape.getDim(dim);
  d.setOriginalSize(1, false);
  d.setFullyDuplicated();
  ctt.internalChangeMetadata(shape);
  if (maxDiff != 1)
    ctt.multiplyScalar(maxDiff);
  const TTShape result = ctt.getShape();
  markUnusedSlotsUnknown(ctt, result);
  markUnusedSlotsUnknown(res, result);
}

void MinMaxEvaluator::hierarchicalArgmaxOverDim(CTileTensor& ctt,
                                                CTileTensor& res, int dim,
                                                double maxDiff,
                                                double padValue) const
{
  ScopedTimerSection section("hierarchicalArgmaxOverDim");
  // A first check with the default comparison needs, before the shape is examined; the second one
  // below adds the depth of the path this call takes.
  fe_checks::requireEvaluable("hierarchicalArgmaxOverDim", he, ctt,
                              fe_checks::comparisonNeeds());
  validateHierarchicalArgmax(ctt.getShape(), dim, maxDiff);
  fe_checks::validateSignRepetitions("hierarchicalArgmaxOverDim", gRep, fRep);
  {
    // The scaling by 1 / maxDiff and back; between them a tournament of
    // few candidates, or leagues, each of at least one comparison and the
    // product of the values by its results.
    const int candidates = static_cast<int>(MathUtils::roundUpToPowerOf2(
        ctt.getShape().getDim(dim).getOriginalSize()));
    const int sign = fe_checks::signDepth(gRep, fRep, 1.0);
    // Two levels for scaling down and back when maxDiff is not 1. Candidates count after rounding
    // up to a power of two: 3 count as 4 (two tournament rounds), and 6 as 8, which takes the
    // league path. For leagues only one comparison and its product are counted here;
    // requireLeagues checks the whole run.
    int depth = maxDiff != 1 ? 2 : 0;
    if (candidates > 7)
      depth += sign + 1;
    else if (candidates > 1)
      depth += fe_checks::ceilLog2(candidates) *
               fe_checks::tournamentRoundDepth(gRep, fRep, 1.0);
    fe_checks::requireEvaluable("hierarchicalArgmaxOverDim", he, ctt,
                                fe_checks::comparisonNeeds(depth));
    if (candidates > 7)
      requireLeagues(ctt, dim, maxDiff);
  }
  runHierarchicalArgmaxOverDim(ctt, res, dim, maxDiff, padValue);
}

void MinMaxEvaluator::requireLeagues(const CTileTensor& ctt, int dim,
                                          double maxDiff) const
{
  const std::string operation = "hierarchicalArgmaxOverDim";
  // The leagues' levels and rotations follow from how their shapes split
  // and regroup the candidates; a run of the same evaluation on a simulated
  // tensor of one tile per dim meets the level it lacks in the same step,
  // and makes the same rotations. Where bootstrapping refreshes the levels
  // the simulation is given levels enough, and is needed only for keys
  // that may not compose every rotation.
  const bool refreshed = he.getBootstrappable() || he.getAutomaticBootstrapping();
  const bool customKeys = he.getPublicFunctions().getRotate() == CUSTOM_ROTATIONS;
  if (refreshed && !customKeys)
    return;
  // The lowest chain index among the used tiles is the level the real run has to work from.
  int lowest = ctt.getChainIndex();
  for (int i = 0; i < ctt.getNumUsedTiles(); ++i)
    lowest = std::min(lowest, ctt.getTileByFlatIndex(i).getChainIndex());
  const int candidates = static_cast<int>(MathUtils::roundUpToPowerOf2(
      ctt.getShape().getDim(dim).getOriginalSize()));
  // Far more than any league of candidates takes: a round of every doubling
  // of the candidates, each of a comparison and a dozen products around it.
  const int levelsEnough =
      2 + (fe_checks::ceilLog2(candidates) + 2) *
              (fe_checks::signDepth(gRep, fRep, 1.0) + gRep / 5 + 14);
  // For 64 candidates with gRep = 4, the gRep / 5 term is 0 in integer division and the bound is 2
  // + 8·(signDepth + 14). A refreshed context's rehearsal starts there; any other starts from the
  // input's lowest level.
  const int start = refreshed ? levelsEnough : lowest;
  TTShape single = ctt.getShape();
  for (int d = 0; d < single.getNumDims(); ++d) {
    TTDim& one = single.getDim(d);
    if (one.getOriginalSize() > one.getTileSize())
      one.setOriginalSize(one.getTileSize(), false);
  }
  MockupContext simulated;
  try {
    // At least one level is requested even when the input has none left.
    simulated.init(HeConfigRequirement::insecure(he.slotCount(),
                                                 std::max(start, 1), 40, 10));
  } catch (const std::invalid_argument&) {
    // More levels than a simulation holds: only a refreshed run asks them.
    if (!refreshed)
      throw;
    return;
  }
  DoubleTensor zeros;
  zeros.init(single.getOriginalSizes(false), 0.0);
  CTileTensor rehearsal(simulated);
  TTEncoder(simulated, NONE).encodeEncrypt(rehearsal, single, zeros, start);
  const FunctionEvaluator simulatedFe(simulated);
  MinMaxEvaluator simulatedMm(simulated, simulatedFe);
  simulatedMm.setSignParameters(gRep, fRep);
  CTileTensor indicators(simulated);
  // Counting starts just before the run, so the rotations recorded are those of the evaluation
  // alone.
  simulated.startOperationCountTrack();
  try {
    // The private run skips the public checks, so the rehearsal does not call requireLeagues
    // again.
    simulatedMm.runHierarchicalArgmaxOverDim(rehearsal, indicators, dim,
                                             maxDiff, 0.0);
  } catch (const std::invalid_argument& e) {
    // On a refreshed context the simulated failure is ignored, and the rotations counted up to
    // that point are still checked below.
    if (!refreshed)
      throw std::invalid_argument(
          operation + " failed: its leagues need more levels than its input "
          "at chain index " + std::to_string(lowest) +
          " has left, and this context does not refresh it on the way (" +
          e.what() + ")");
  }
  if (customKeys)
    fe_checks::requireRotationSteps(operation, he,
                                    simulated.getRunStats()->getRotations(),
                                    fe_checks::Backends::REFUSING);
}

void MinMaxEvaluator::runHierarchicalArgmaxOverDim(CTileTensor& ctt,
                                                   CTileTensor& res, int dim,
                                                   double maxDiff,
                                                   double padValue) const
{
  const TTShape origShape = ctt.getShape();
  hierarchicalArgmaxOverDimProlouge(ctt, dim, maxDiff, padValue);
  const int n = static_cast<int>(
      MathUtils::roundUpToPowerOf2(origShape.getDim(dim).getOriginalSize()));
  // T is the dim's tile size and q = T / n the number of groups of n candidates that one tile
  // holds.
  const int T = origShape.getDim(dim).getTileSize();
  const int q = T / n;
  if (n == 1) {
    // A single candidate is the maximum; it fills the dim like a maximum
    // found by comparisons.
    ctt.duplicateOverDim(dim);
    TTShape s = ctt.getShape();
    s.clearUnknowns();
    DoubleTensor ones;
    ones.init(s.getOriginalSizes(false), 1.0);
    CTileTensor one(he);
    // The single candidate's indicator is encrypted ones at ctt's chain index.
    TTEncoder(he, NONE).encodeEncrypt(one, s, ones, ctt.getChainIndex());
    res = std::move(one);
    hierarchicalArgmaxOverDimEpilouge(ctt, res, dim, origShape, maxDiff);
    return;
  }
  // As a power of two, n here is 2 or 4, settled by log2(n) tournament rounds.
  if (n <= 7) {
    res = CTileTensor(he, ctt.getShape());
    tournamentOverDim(ctt, res, dim, static_cast<int>(std::log2(n)));
    // The tournament fills groups of n positions; beyond them the tile
    // holds other groups, so only n positions carry the maximum.
    TTShape shape = origShape;
    TTDim& d = shape.getDim(dim);
    d.setOriginalSize(1, false);
    d.setNumDuplicated(n);
    ctt.internalChangeMetadata(shape);
    if (maxDiff != 1)
      ctt.multiplyScalar(maxDiff);
    const TTShape result = ctt.getShape();
    markUnusedSlotsUnknown(ctt, result);
    markUnusedSlotsUnknown(res, result);
    return;
  }
  // With q == 1, one group fills the tile, and reduceCandidatesBy8 cuts the candidates by 8 before
  // the leagues. Otherwise dim splits into a duplicated dim of tile size q, a member dim of b and
  // a dim of n / b leagues. With T = 64, n = 16: q = b = c = 4, original sizes {1, 4, 4}, tile
  // sizes {4, 4, 4}, whose products 16 and 64 pass the check.
  int numCandidates = n;
  std::vector<CTileTensor> list;
  if (q == 1) {
    reduceCandidatesBy8(list, ctt, numCandidates, dim);
  } else {
    const int b = std::min(n, q);
    const int c = T / (q * b);
    TTShape shape = ctt.getShape();
    splitDimension(shape, dim, {1, b, n / b}, {q, b, c}, true);
    ctt.internalChangeMetadata(shape);
    ctt.duplicateOverDim(dim);
  }
  // Each round appends its winners' indicator and divides numCandidates by its league size. The
  // indicators then take the original shape back and are multiplied together into res.
  while (numCandidates > 1) {
    list.emplace_back(he);
    leagueRound(list.back(), ctt, numCandidates, dim, dim + 1, dim + 2);
  }
  for (CTileTensor& t : list)
    t.internalChangeMetadata(origShape);
  TTFunctionEvaluator(he).multiplyMany(res, list);
  hierarchicalArgmaxOverDimEpilouge(ctt, res, dim, origShape, maxDiff);
}

void MinMaxEvaluator::splitDimension(TTShape& shape, int dim,
                                     const std::vector<int>& splitOrigSizes,
                                     const std::vector<int>& splitTileSizes,
                                     bool checkProducts)
{
  always_assert(splitOrigSizes.size() == splitTileSizes.size());
  const TTDim& old = shape.getDim(dim);
  // The split tile sizes must multiply to the old tile size, and the split original sizes to the
  // old original size.
  if (checkProducts) {
    int tileSizesProd = 1;
    int origSizesProd = 1;
    for (size_t k = 0; k < splitTileSizes.size(); ++k) {
      tileSizesProd *= splitTileSizes[k];
      origSizesProd *= splitOrigSizes[k];
    }
    const int oldTileSize = old.getTileSize();
    const int oldOrigSize = old.getOriginalSize();
    always_assert(tileSizesProd == oldTileSize);
    always_assert(origSizesProd == oldOrigSize);
  }
  // The new shape is built from tile and original sizes alone, so no dim, split or not, keeps its
  // duplication or unknown-slot flags.
  std::vector<int> tileSizes;
  std::vector<int> origSizes;
  for (int d = 0; d < shape.getNumDims(); ++d) {
    if (d == dim) {
      tileSizes.insert(tileSizes.end(), splitTileSizes.begin(),
                       splitTileSizes.end());
      origSizes.insert(origSizes.end(), splitOrigSizes.begin(),
                       splitOrigSizes.end());
    } else {
      tileSizes.push_back(shape.getDim(d).getTileSize());
      origSizes.push_back(shape.getDim(d).getOriginalSize());
    }
  }
  TTShape res(tileSizes);
  res.setOriginalSizes(origSizes, false);
  res.validate();
  shape = res;
}

void MinMaxEvaluator::reduceCandidatesBy8(
    std::vector<CTileTensor>& indicators, CTileTensor& ctt,
    int& numCandidates, int dim) const
{
  ScopedTimerSection section("MinMaxEvaluator::reduceCandidatesBy8");
  const TTDim& d = ctt.getShape().getDim(dim);
  const int e = d.getTileSize();
  // Requires a full tile of candidates, split into groups of 8: e = 64 gives two dims of 8.
  if (e != d.getOriginalSize())
    ctt.getShape().reportError(
        "reduceCandidatesBy8() requires the tile size and the original size "
        "of \"dim\" to be equal. ",
        dim);
  TTShape shape = ctt.getShape();
  splitDimension(shape, dim, {8, e / 8}, {8, e / 8}, true);
  ctt.internalChangeMetadata(shape);
  CTileTensor tour(he, ctt.getShape());
  // One tournament round leaves 4 winners in each group of 8, and leagueOn4Vals settles those 4
  // with one comparison, so numCandidates falls by 8. The two indicators, in that order, start the
  // list that the league rounds append to.
  tournamentOverDim(ctt, tour, dim, 1);
  CTileTensor lg(he);
  leagueOn4Vals(lg, ctt, dim);
  indicators.clear();
  indicators.push_back(std::move(tour));
  indicators.push_back(std::move(lg));
  numCandidates /= 8;
  const TTShape current = ctt.getShape();
  reshapeForNextLeague(ctt, current, dim, dim + 1, dim + 2, numCandidates);
}

void MinMaxEvaluator::leagueOn4Vals(CTileTensor& res,
                                    CTileTensor& vals, int dim) const
{
  const TTFunctionEvaluator tfe(he);
  // A single comparison of the values with themselves rotated by 3 along dim gives res. Its
  // rotations by 1 and by 6, the latter complemented, are the other factors, and the product of
  // all three multiplies vals.
  const CTileTensor rot = vals.getRotateAlongDim(dim, 3);
  res = tfe.compare(vals, rot, gRep, fRep, 1.0);
  CTileTensor a = res.getRotateAlongDim(dim, 1);
  CTileTensor b = res.getRotateAlongDim(dim, 6);
  b.negate();
  b.addScalar(1.0, false);
  // Splitting the 8 slots into 4 × 2 and cutting the 2-dim to size 1 keeps one slot of each pair
  // in all four tensors alike, so their shapes match for the products.
  for (CTileTensor* t : {&a, &b, &res, &vals}) {
    splitDimensionTile(*t, dim, {4, 2}, {4, 2});
    t->resizeOriginalDim(dim + 1, 1);
  }
  b.clearUnknowns();
  res.multiply(a);
  res.multiply(b);
  res.clearUnknowns();
  res.duplicateOverDim(dim + 1);
  // Multiplying by the indicator and summing over the 4 leaves their indicator-weighted sum, which
  // is then duplicated over both dims for the next league.
  vals.multiply(res);
  vals.sumOverDim(dim);
  duplicateIfNeeded(vals, dim);
  duplicateIfNeeded(vals, dim + 1);
}

void MinMaxEvaluator::leagueRound(CTileTensor& res,
                                  CTileTensor& ctt,
                                  int& numCandidates, int duplicatedDim,
                                  int nonDuplicatedDim, int leaguesDim) const
{
  ScopedTimerSection section("leagueRound");
  const TTShape shape = ctt.getShape();
  validateLeague(shape, duplicatedDim, nonDuplicatedDim, leaguesDim);
  // The league size m is the member dim's whole tile, since validateLeague requires its original
  // size to equal its tile size.
  const int m = shape.getDim(nonDuplicatedDim).getOriginalSize();
  // tr holds member i's value at (i, j) while ctt holds member j's. Adding 0.5 on the diagonal
  // makes a member's comparison with itself a clear win instead of a tie.
  const CTileTensor tr =
      transposeLeagueMatrices(ctt, duplicatedDim, nonDuplicatedDim, m);
  const PTileTensor diag = packDiagonalMatrixForLeague(
      ctt.getShape(), duplicatedDim, nonDuplicatedDim, m, 0.5,
      ctt.getChainIndex());
  const CTileTensor shifted = ctt.getAddPlain(diag);
  res = TTFunctionEvaluator(he).compare(shifted, tr, gRep, fRep, 1.0);
  // The comparison inherits ctt's duplicated dim. Declaring it m distinct rows lets
  // multiplyOverDim take, for each member j, the product over i of its results, so only a member
  // that beat every other keeps a 1.
  TTShape resShape = res.getShape();
  TTDim& dup = resShape.getDim(duplicatedDim);
  dup.setNumDuplicated(1);
  dup.setOriginalSize(m, false);
  res.internalChangeMetadata(resShape);
  res.multiplyOverDim(duplicatedDim);
  duplicateIfNeeded(res, duplicatedDim);
  // Multiplying the values by that indicator and summing over members leaves each league's winner;
  // numCandidates falls by m, and the metadata regroups the winners into the next leagues.
  ctt.multiply(res);
  ctt.sumOverDim(nonDuplicatedDim);
  duplicateIfNeeded(ctt, nonDuplicatedDim);
  numCandidates /= m;
  reshapeForNextLeague(ctt, shape, duplicatedDim, nonDuplicatedDim, leaguesDim,
                       numCandidates);
}

void MinMaxEvaluator::validateLeague(const TTShape& shape, int duplicatedDim,
                                     int nonDuplicatedDim, int leaguesDim) const
{
  // The three dims may come in any order but must be adjacent. The members, duplicated tile and
  // leagues must fit in one tile: m = 8, tile 8 and 4 leagues take 256 slots.
  std::vector<int> dims = {duplicatedDim, nonDuplicatedDim, leaguesDim};
  std::sort(dims.begin(), dims.end());
  if (dims[1] != dims[0] + 1 || dims[2] != dims[1] + 1)
    throw std::invalid_argument(
        "Invalid league shape: the three league dimensions must be "
        "continuous. The received dimensions are: (" +
        std::to_string(dims[0]) + ", " + std::to_string(dims[1]) + ", " +
        std::to_string(dims[2]) + ")");
  if (!shape.getDim(duplicatedDim).isFullyDuplicated())
    shape.reportError("Invalid league shape: dimension " +
                          std::to_string(duplicatedDim) +
                          " must be duplicated.",
                      duplicatedDim);
  const TTDim& members = shape.getDim(nonDuplicatedDim);
  if (members.getOriginalSize() != members.getTileSize())
    shape.reportError(
        "Invalid league shape: the original size of the league "
        "non-duplicated dimension (dimension " +
            std::to_string(nonDuplicatedDim) +
            ") must be equal to the tile size of this dimension.",
        nonDuplicatedDim);
  const long long needed =
      static_cast<long long>(members.getOriginalSize()) *
      shape.getDim(duplicatedDim).getTileSize() *
      shape.getDim(leaguesDim).getOriginalSize();
  if (needed > he.slotCount())
    shape.reportError("Invalid league shape: the values to perform a league "
                      "on (dims " +
                          std::to_string(duplicatedDim) + ", " +
                          std::to_string(nonDuplicatedDim) + ", " +
                          std::to_string(leaguesDim) +
                          ") do not fit in one CTile",
                      -1);
}

PTileTensor MinMaxEvaluator::packDiagonalMatrixForLeague(
    const TTShape& shape, int duplicatedDim, int nonDuplicatedDim,
    int leagueSize, double value, int chainIndex) const
{
  // The mask has size 1 except in the two league dims and is indexed first dim fastest. With
  // league dims 0 and 1 both of size 4, the strides are 1 and 4, so entries (i, i) fall at 0, 5,
  // 10 and 15.
  std::vector<int> sizes(shape.getNumDims(), 1);
  sizes[duplicatedDim] = shape.getDim(duplicatedDim).getTileSize();
  sizes[nonDuplicatedDim] = leagueSize;
  DoubleTensor matrix;
  matrix.init(sizes, 0.0);
  std::vector<int> strides(sizes.size(), 1);
  for (size_t d = 1; d < sizes.size(); ++d)
    strides[d] = strides[d - 1] * sizes[d - 1];
  for (int i = 0; i < leagueSize; ++i)
    matrix.at(i * strides[duplicatedDim] + i * strides[nonDuplicatedDim]) =
        value;
  // Every other dim gets original size 1 and full duplication, so the mask applies alike across
  // them, and unused slots are declared known.
  TTShape maskShape = shape;
  for (int d = 0; d < maskShape.getNumDims(); ++d) {
    TTDim& dd = maskShape.getDim(d);
    dd.setAreUnusedSlotsUnknown(false);
    dd.setNumDuplicated(1);
    if (d == duplicatedDim || d == nonDuplicatedDim) {
      dd.setOriginalSize(sizes[d], false);
    } else {
      dd.setOriginalSize(1, false);
      dd.setFullyDuplicated();
    }
  }
  PTileTensor res(he);
  TTEncoder(he, NONE).encode(res, maskShape, matrix, chainIndex);
  return res;
}

CTileTensor MinMaxEvaluator::transposeLeagueMatrices(CTileTensor& ctt,
                                                     int duplicatedDim,
                                                     int nonDuplicatedDim,
                                                     int leagueSize) const
{
  ScopedTimerSection section("transposeLeagueMatrices");
  // When ctt is within one level of the bootstrapping minimum it is bootstrapped in place, so the
  // caller's tensor itself changes level.
  if (he.getAutomaticBootstrapping() &&
      he.getMinChainIndexForBootstrapping() + 1 >= ctt.getChainIndex())
    ctt.bootstrap();
  // The identity diagonal keeps only member i's value in row i, and the sum over the member dim
  // brings it to that row's result.
  CTileTensor r = ctt.getMultiplyPlain(
      packDiagonalMatrixForLeague(ctt.getShape(), duplicatedDim,
                                  nonDuplicatedDim, leagueSize, 1.0,
                                  ctt.getChainIndex()));
  r.sumOverDim(nonDuplicatedDim);
  // Duplication is redone only when the sum left unknown slots or did not leave the member dim
  // fully duplicated.
  if (r.getShape().containsUnknownUnusedSlots() ||
      !r.getShape().getDim(nonDuplicatedDim).isFullyDuplicated()) {
    r.clearUnknowns();
    r.duplicateOverDim(nonDuplicatedDim);
  }
  adjustTransposeResShape(r, duplicatedDim, nonDuplicatedDim);
  return r;
}

void MinMaxEvaluator::adjustTransposeResShape(CTileTensor& ctt,
                                              int duplicatedDim,
                                              int nonDuplicatedDim) const
{
  TTShape shape = ctt.getShape();
  // Both dims are declared distinct and full, with original size equal to tile size, the layout
  // leagueRound compares against.
  for (int d : {nonDuplicatedDim, duplicatedDim}) {
    TTDim& dd = shape.getDim(d);
    dd.setNumDuplicated(1);
    dd.setOriginalSize(dd.getTileSize(), false);
  }
  shape.validate();
  ctt.internalChangeMetadata(shape);
}

void MinMaxEvaluator::reshapeForNextLeague(CTileTensor& ctt,
                                           const TTShape& shape,
                                           int duplicatedDim,
                                           int nonDuplicatedDim,
                                           int leaguesDim,
                                           int numCandidates) const
{
  always_assert(nonDuplicatedDim == (duplicatedDim + 1));
  always_assert(leaguesDim == (nonDuplicatedDim + 1));
  // Metadata alone regroups the winners: the d = N·D slots of a league become the duplicated dim,
  // mNext = min(numCandidates, d) winners form a league, and LNext = L / mNext leagues remain. For
  // T = 64, n = 16: L = N = D = 4 gives d = 16, mNext = 4 and LNext = 1. The next round, with D =
  // 16, gives d = 64 and mNext = LNext = 1, and the tile sizes multiply to 64 both times.
  const int L = shape.getDim(leaguesDim).getTileSize();
  const int N = shape.getDim(nonDuplicatedDim).getTileSize();
  const int D = shape.getDim(duplicatedDim).getTileSize();
  const int d = N * D;
  const int mNext = std::min(numCandidates, d);
  const int LNext = (d * L) / (d * mNext);
  TTShape next = shape;
  next.getDim(leaguesDim) = TTDim(LNext, LNext, 1, false, false, false);
  next.getDim(nonDuplicatedDim) = TTDim(mNext, mNext, 1, false, false, false);
  next.getDim(duplicatedDim) = TTDim(1, d, d, false, false, false);
  next.validate();
  ctt.internalChangeMetadata(next);
}

} // namespace vantelis
