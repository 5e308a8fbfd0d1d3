// Concatenation of encrypted tile tensors and complex packing of two real
// values into one slot.
#include "math/TTRemapOps.h"

#include "hebase/impl/ScopedTimerSection.h"
#include "math/CTileTensor.h"
#include "math/TTIterator.h"
#include "math/TTPermutator.h"
#include "math/TensorIterator.h"

#include <map>

namespace vantelis {

namespace {

using CoordinateMap = std::map<std::vector<int>, std::vector<int>>;

// Moves src's values into layout dest. Each map key is a destination logical coordinate and its
// value the source coordinate it is read from. The result is written into a fresh tensor on src's
// context with factor 1.0.
CTileTensor permute(const CTileTensor& src, const CoordinateMap& map,
                    const TTShape& dest)
{
  TTPermutator permutator(src, map, dest, 1.0);
  CTileTensor res(src.getHeContext());
  permutator.getPermutation(res);
  return res;
}

} // namespace

// Along dim, the two shapes may differ in original size but must match in tile size and must not
// be duplicated. Every other dim must be additively compatible.
void TTRemapOps::validateConcatenateShapes(const TTShape& s1, const TTShape& s2,
                                           int dim)
{
  if (s1.getNumDims() != s2.getNumDims())
    s1.reportError("Cannot concatenate, shapes have different number of dimensions",
                   s2);
  if (dim >= s1.getNumDims())
    s1.reportError("Cannot concatenate, dimension " + std::to_string(dim) +
                       " does not exist in shape",
                   -1);
  if (s1.isDiagonalized())
    s1.reportError("Currently concat is not supported for diagonalized shapes", -1);
  if (s2.isDiagonalized())
    s2.reportError("Currently concat is not supported for diagonalized shapes", -1);
  s1.validateDimExists(dim);
  const TTDim& d1 = s1.getDim(dim);
  const TTDim& d2 = s2.getDim(dim);
  if (d1.getNumDuplicated() > 1)
    s1.reportError("Cannot concatenate, concatenation dimension cannot be duplicated",
                   dim);
  if (d2.getNumDuplicated() > 1)
    s2.reportError("Cannot concatenate, concatenation dimension cannot be duplicated",
                   dim);
  // Original sizes along dim may differ; the callers sum them to get the new size.
  if (d1.getTileSize() != d2.getTileSize())
    s1.reportError("Cannot concatenate, shapes do not have the same tile size", dim,
                   d2);
  for (int i = 0; i < s1.getNumDims(); ++i) {
    if (i == dim)
      continue;
    const TTDim& a = s1.getDim(i);
    const TTDim& b = s2.getDim(i);
    if (!a.isCompatible(b, ADDITIVE_ACTION_TYPE))
      s1.reportError("Cannot concatenate, shapes are not compatible", i, b);
    // Tiles are assembled position by position: a side that matches the
    // other only by being duplicated would pair tiles of different content.
    if (a.isFullyDuplicated() != b.isFullyDuplicated() ||
        a.getExternalSize() != b.getExternalSize())
      s1.reportError("Cannot concatenate, dimension " + std::to_string(i) +
                         " is laid out differently in the two shapes",
                     i, b);
  }
}

TTShape TTRemapOps::getConcatenateResultShape(const TTShape& s1, const TTShape& s2,
                                              int dim, int newOriginalSize)
{
  validateConcatenateShapes(s1, s2, dim);
  TTShape res = s1;
  const TTDim& d1 = s1.getDim(dim);
  const TTDim& d2 = s2.getDim(dim);
  // The unused-slot flag comes from d2 because c2's data end the dimension. The result is
  // interleaved when either side is.
  res.getDim(dim) = TTDim(newOriginalSize, d1.getTileSize(), 1,
                          d2.getAreUnusedSlotsUnknown(),
                          d1.isInterleaved() || d2.isInterleaved(), false);
  // Other dims get the same adjustment an elementwise addition with s2 would apply.
  for (int i = 0; i < res.getNumDims(); ++i)
    if (i != dim)
      res.getDim(i).applyCompatibilityAdjustments(s2.getDim(i), ADDITIVE_ACTION_TYPE);
  return res;
}

// Walks the result tiles and both inputs in the same order; because the other dims have equal
// external sizes, it1 and it2 advance only when their tile is used. Example: with tile size 4, o1
// = 6 and o2 = 5, last is 1 and c2 was shifted to 7 values in 2 tiles. The result then has 3
// tiles: f=0 takes c1 tile 0, f=1 adds c1 tile 1 to c2 tile 0, and f=2 takes c2 tile 1.
CTileTensor TTRemapOps::buildConcatenateResult(const CTileTensor& c1,
                                               const CTileTensor& c2, int dim,
                                               bool lastTileFull, int newOriginalSize)
{
  const TTShape shape = getConcatenateResultShape(c1.getShape(), c2.getShape(), dim,
                                                  newOriginalSize);
  CTileTensor res(c1.getHeContext(), shape);
  TensorIterator resIt(shape.getExternalSizes(), true);
  TensorIterator it1(c1.getShape().getExternalSizes(), true);
  TensorIterator it2(c2.getShape().getExternalSizes(), true);
  const int last = c1.getShape().getDim(dim).getExternalSize() - 1;
  do {
    const int f = resIt.getIndex(dim);
    CTile& tile = res.getTileByFlatIndexImpl(resIt.getPos());
    // getConcatenate passes r == 0 here, in which case c2 is unshifted and starts on its own tile
    // after last.
    if (f < last || (f == last && lastTileFull)) {
      tile = c1.getTileByFlatIndex(it1.getPos());
      it1.next();
    } else if (f > last) {
      tile = c2.getTileByFlatIndex(it2.getPos());
      it2.next();
    } else {
      tile = c1.getTileByFlatIndex(it1.getPos());
      tile.add(c2.getTileByFlatIndex(it2.getPos()));
      it1.next();
      it2.next();
    }
  } while (resIt.next());
  // Tiles come from two tensors, so the result is marked packed and its tiles' chain indexes are
  // aligned.
  res.internalSetPacked();
  res.internalAlignChainIndexes();
  return res;
}

// Tiles of an interleaved dim cannot be joined by position, so both inputs are permuted into the
// full result layout and then added. c2's coordinate along dim is offset by o1; with o1 = 3, c2's
// (i,0) lands at (i,3).
CTileTensor TTRemapOps::getConcatenateInterleaved(const CTileTensor& c1,
                                                  const CTileTensor& c2, int dim)
{
  ScopedTimerSection section("TTRemapOps::getConcatenateInterleaved");
  const int o1 = c1.getShape().getDim(dim).getOriginalSize();
  const int o2 = c2.getShape().getDim(dim).getOriginalSize();
  TTShape resultShape =
      getConcatenateResultShape(c1.getShape(), c2.getShape(), dim, o1 + o2);
  // The result layout is requested without unknown slots because the two permuted tensors are
  // summed slot by slot.
  resultShape.clearUnknowns();
  CTileTensor first = permute(
      c1, PermutationUtils::getIdentityPermutation(c1.getShape().getOriginalSizes(false)),
      resultShape);
  CoordinateMap map;
  TensorIterator it(c2.getShape().getOriginalSizes(false), true);
  // A do-while would visit one index even when c2 is empty; this check leaves the map empty
  // instead.
  if (it.getTotalSize() > 0)
    do {
      std::vector<int> dest = it.getIndexes();
      dest[dim] += o1;
      map.emplace(dest, it.getIndexes());
    } while (it.next());
  first.add(permute(c2, map, resultShape));
  return first;
}

// r is the number of slots c1's last tile along dim uses; o1 = 6 with tile size 4 gives r = 2.
// When r is nonzero, c2 is shifted by r so its data start right after c1's.
CTileTensor TTRemapOps::getConcatenate(const CTileTensor& c1, const CTileTensor& c2,
                                       int dim)
{
  ScopedTimerSection section("TTRemapOps::getConcatenate");
  c1.validatePacked();
  c2.validatePacked();
  validateConcatenateShapes(c1.getShape(), c2.getShape(), dim);
  const TTDim& d1 = c1.getShape().getDim(dim);
  const TTDim& d2 = c2.getShape().getDim(dim);
  if (d1.isInterleaved() || d2.isInterleaved())
    return getConcatenateInterleaved(c1, c2, dim);
  const int o1 = d1.getOriginalSize();
  const int t1 = d1.getTileSize();
  const int o2 = d2.getOriginalSize();
  const int r = o1 % t1;

  CTileTensor second = c2;
  if (r != 0) {
    CoordinateMap map;
    TTIterator it(c2.getShape());
    do {
      // continue inside a do-while still evaluates nextInTile, so unused slots are skipped without
      // stalling the loop.
      do {
        if (!it.isUsed())
          continue;
        std::vector<int> dest = it.getLogicalIndexes();
        dest[dim] += r;
        map.emplace(dest, it.getLogicalIndexes());
      } while (it.nextInTile());
    } while (it.nextTile());
    TTShape target = c2.getShape();
    // The shifted tensor's leading r slots lie under c1's data, so they are not left unknown.
    target.clearUnknowns();
    target.getDim(dim).setOriginalSize(r + o2, false);
    second = permute(c2, map, target);
  }
  CTileTensor first = c1;
  // c1's unused slots beyond r overlap the shifted c2 data in the shared tile; unknown content
  // there would be added into c2's values.
  if (d1.getAreUnusedSlotsUnknown())
    first.clearUnknowns();
  return buildConcatenateResult(first, second, dim, r == 0, o1 + o2);
}

// Tile 2k becomes the real part and tile 2k+1 times i (or minus i when negate is set) the
// imaginary part. With an odd tile count the last new tile holds only tile 2k; 5 old tiles give
// {0,1}, {2,3} and {4}.
void TTRemapOps::compressDimensionByComplexPacking(CTileTensor& ctt, int dim,
                                                   bool negate)
{
  ScopedTimerSection section("compressDimensionByComplexPacking");
  const TTShape& shape = ctt.getShape();
  const int packed = shape.getComplexPackedDim();
  if (packed != -1)
    shape.reportError(
        "compressDimensionByComplexPacking() failed: The tileTensor to be "
        "compressed is already complex packed in dimension " +
            std::to_string(packed),
        packed);
  TTShape newShape = shape;
  newShape.getDim(dim).setIsComplexPacked(true);
  CTileTensor res(ctt.getHeContext(), newShape);
  const int oldExternal = shape.getDim(dim).getExternalSize();
  TensorIterator it(newShape.getExternalSizes(), true);
  do {
    std::vector<int> inds = it.getIndexes();
    const int k = inds[dim];
    inds[dim] = 2 * k;
    const CTile& a = ctt.getTileAt(inds);
    CTile& tile = res.getTileByFlatIndexImpl(it.getPos());
    if (2 * k + 1 < oldExternal) {
      inds[dim] = 2 * k + 1;
      tile = ctt.getTileAt(inds);
      tile.multiplyImaginaryUnit();
      if (negate)
        tile.negate();
      tile.add(a);
    } else {
      tile = a;
    }
  } while (it.next());
  ctt = std::move(res);
  ctt.internalSetPacked();
}

// For z = a + ib with real a and b, z + conj(z) = 2a goes to tile 2k and i(conj(z) - z) = 2b goes
// to tile 2k+1; halve restores a and b. Data packed with negate yields -b in the odd tile.
void TTRemapOps::uncompressComplexPackedDimension(CTileTensor& ctt, int dim,
                                                  bool halve)
{
  ScopedTimerSection section("uncompressComplexPackedDimension");
  const TTShape& shape = ctt.getShape();
  shape.validateDimExists(dim);
  if (!shape.getDim(dim).getIsComplexPacked())
    shape.reportError("uncompressComplexPackedDimension() failed: dimension " +
                          std::to_string(dim) + " is not complex packed",
                      dim);
  TTShape newShape = shape;
  newShape.getDim(dim).setIsComplexPacked(false);
  CTileTensor res(ctt.getHeContext(), newShape);
  const int newExternal = newShape.getDim(dim).getExternalSize();
  TensorIterator it(shape.getExternalSizes(), true);
  do {
    const CTile& z = ctt.getTileByFlatIndex(it.getPos());
    std::vector<int> inds = it.getIndexes();
    const int k = inds[dim];
    inds[dim] = 2 * k;
    CTile& re = res.getTileByIndsImpl(inds);
    re = z;
    re.add(z.getConjugate());
    if (halve)
      re.multiplyScalar(0.5);
    if (2 * k + 1 < newExternal) {
      inds[dim] = 2 * k + 1;
      CTile& im = res.getTileByIndsImpl(inds);
      im = z.getConjugate();
      im.sub(z);
      im.multiplyImaginaryUnit();
      if (halve)
        im.multiplyScalar(0.5);
    }
  } while (it.next());
  ctt = std::move(res);
  ctt.internalSetPacked();
}

// Both tensors must share one layout in which dim has original size 1. Afterwards c1 holds c1 +
// i*c2 and dim has original size 2, marked complex packed; c2 is not changed.
void TTRemapOps::concatenateUsingComplexPacking(CTileTensor& c1,
                                                const CTileTensor& c2, int dim)
{
  const TTShape& shape = c1.getShape();
  if (shape != c2.getShape())
    shape.reportError(
        "concatenateUsingComplexPacking() failed: shape1 and shape2 are not equal",
        c2.getShape());
  const int packed = shape.getComplexPackedDim();
  if (packed != -1)
    shape.reportError(
        "concatenateUsingComplexPacking() failed: the tensors are already "
        "complex packed in dimension " +
            std::to_string(packed),
        packed);
  shape.validateDimExists(dim);
  if (shape.getDim(dim).getOriginalSize() != 1)
    shape.reportError("concatenateUsingComplexPacking() failed: dimension " +
                          std::to_string(dim) + " must have an original size of 1",
                      dim);
  // The new dimension is checked before c1 changes, so a refused call
  // leaves both tensors as they were.
  TTShape newShape = shape;
  newShape.getDim(dim).setOriginalSize(2, false);
  newShape.getDim(dim).setIsComplexPacked(true);
  newShape.validate();
  c1.add(c2.getMultiplyImaginaryUnit());
  // Only the metadata changes here; the slots already hold the packed pair.
  c1.internalChangeMetadata(newShape);
}

// With c1 = a + ib, c2 becomes i(conj(c1) - c1) = 2b and c1 becomes c1 + conj(c1) = 2a, halved
// when halve is set.
void TTRemapOps::deconcatenateUsingComplexPacking(CTileTensor& c1, CTileTensor& c2,
                                                  int dim, bool halve)
{
  const TTShape& shape = c1.getShape();
  shape.validateDimExists(dim);
  if (!shape.getDim(dim).getIsComplexPacked())
    shape.reportError("deconcatenateUsingComplexPacking() failed: The given "
                      "dimension is not complex packed",
                      dim);
  if (shape.getDim(dim).getOriginalSize() != 2)
    shape.reportError("deconcatenateUsingComplexPacking() failed: The dimension to "
                      "deconcatenate must have an original size of 2",
                      dim);
  TTShape newShape = shape;
  newShape.getDim(dim).setIsComplexPacked(false);
  newShape.getDim(dim).setOriginalSize(1, false);
  // c2 is computed before c1 is modified because both results read the packed value.
  const CTileTensor conj = c1.getConjugate();
  c2 = conj;
  c2.sub(c1);
  c2.multiplyImaginaryUnit();
  c1.add(conj);
  c1.internalChangeMetadata(newShape);
  c2.internalChangeMetadata(newShape);
  if (halve) {
    c1.multiplyScalar(0.5);
    c2.multiplyScalar(0.5);
  }
}

} // namespace vantelis
