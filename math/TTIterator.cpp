/*
 * Walks every slot of every tile of a tile-tensor layout and tracks the logical index of the
 * current slot in each dimension. The external TensorIterator selects the tile. The internal one
 * moves within the tile and calls set() back for each dimension it changes. set() turns that
 * in-tile index into a logical index, through the tile start and interleaving, or through
 * TTDiagUtils for diagonalized dims 0 and 1. updateLogical keeps counts of dimensions past their
 * limit (unused) and of those whose unused slots are unknown, and moves originalIterator to the
 * element's flat position. enterTile must follow every change of tile, to recompute the tile
 * starts.
 */
#include "math/TTIterator.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/TTShape.h"
#include "math/impl/TTDiagUtils.h"

#include <iostream>
#include <sstream>
#include <stdexcept>

namespace vantelis {

namespace {

// Writes values as a bracketed, comma-separated list, e.g. {1, 2} prints "[1, 2]", for debugPrint.
void printIntVector(std::ostream& out, const std::vector<int>& values)
{
  out << "[";
  for (size_t i = 0; i < values.size(); ++i)
    out << (i > 0 ? ", " : "") << values[i];
  out << "]";
}

} // namespace

// Starts on tile 0, slot 0, with every logical index 0 and counted valid; the internal iterator
// spans one tile, the external the tiles, originalIterator the plain tensor.
TTIterator::TTIterator(const TTShape& shape)
    : internalIterator(shape.getTileSizes(), false),
      externalIterator(shape.getExternalSizes(), true),
      logicalAtTileStart(shape.getNumDims(), 0),
      logicalCurrent(shape.getNumDims(), 0),
      logicalValid(shape.getNumDims(), true),
      originalIterator(shape.getOriginalSizes(false), true), shape(shape)
{
  // Every move of internalIterator calls set() on this object, so the target is bound here.
  internalIterator.setTarget(*this);
  always_assert(!shape.isIncomplete());
  const int n = shape.getNumDims();
  logicalLimit.resize(n);
  for (int d = 0; d < n; ++d) {
    const TTDim& dim = shape.getDim(d);
    // A logical index at or past this limit marks the slot unused: the count of copies for a
    // duplicated dim, otherwise the original size.
    logicalLimit[d] = dim.getNumDuplicated() > 1 ? dim.getNumDuplicated()
                                                 : dim.getOriginalSize();
  }
  // With original sizes 3, 4, 2 and dim 2 complex packed, the step is 3*4 = 12, so an element's
  // imaginary part sits 12 past its real part.
  const int c = shape.getComplexPackedDim();
  if (c >= 0) {
    // The column-major step of dimension c in the plain tensor.
    complexPackedImagStep = 1;
    for (int d = 0; d < c; ++d)
      complexPackedImagStep *= shape.getDim(d).getOriginalSize();
  }
  if (shape.isDiagonalized()) {
    diagUtils = std::make_shared<TTDiagUtils>(shape);
    diagonalized = true;
  }
}

// The copied internalIterator would still call back other, so it is re-bound to this copy.
TTIterator::TTIterator(const TTIterator& other)
    : TensorIteratorTarget(other), internalIterator(other.internalIterator),
      externalIterator(other.externalIterator),
      logicalLimit(other.logicalLimit),
      logicalAtTileStart(other.logicalAtTileStart),
      logicalCurrent(other.logicalCurrent), logicalValid(other.logicalValid),
      numInvalidDims(other.numInvalidDims),
      numUnknownDims(other.numUnknownDims),
      complexPackedImagStep(other.complexPackedImagStep),
      diagonalized(other.diagonalized),
      originalIterator(other.originalIterator), shape(other.shape),
      diagUtils(other.diagUtils)
{
  internalIterator.setTarget(*this);
}

TTIterator::~TTIterator() = default;

// force makes the update run even when the index is unchanged, as on entering a tile. Each change
// of validity adjusts numInvalidDims and, for dims whose unused slots are unknown, numUnknownDims,
// so isUsed and isUnknown only read counters.
void TTIterator::updateLogical(int d, int l, bool force)
{
  const TTDim& dim = shape.getDim(d);
  // A complex packed dim doubles the index: slot 3 stands for logical index 6.
  if (dim.getIsComplexPacked())
    l *= 2;
  if (!force && l == logicalCurrent[d])
    return;
  logicalCurrent[d] = l;
  const bool valid = l < logicalLimit[d];
  if (valid && !logicalValid[d]) {
    logicalValid[d] = true;
    --numInvalidDims;
    if (dim.getAreUnusedSlotsUnknown())
      --numUnknownDims;
  } else if (!valid && logicalValid[d]) {
    logicalValid[d] = false;
    ++numInvalidDims;
    if (dim.getAreUnusedSlotsUnknown())
      ++numUnknownDims;
    return;
  }
  // A dim of original size 1 has only index 0 in originalIterator, so it is not moved.
  if (valid && dim.getOriginalSize() > 1)
    originalIterator.set(d, l);
}

void TTIterator::set(int dim, int value)
{
  // Diagonalized dims 0 and 1 both depend on the tile and in-tile indexes of both, so a move of
  // either recomputes the pair and value goes unused.
  if (diagonalized && dim <= 1) {
    const std::pair<int, int> l = diagUtils->computeLogicalInTile(
        externalIterator.getIndex(0), externalIterator.getIndex(1),
        internalIterator.getIndex(0), internalIterator.getIndex(1));
    updateLogical(0, l.first, false);
    updateLogical(1, l.second, false);
    return;
  }
  const TTDim& d = shape.getDim(dim);
  // Interleaved: external size 3, tile 1 and in-tile index 2 give 1 + 2*3 = 7. Otherwise the start
  // is e * tileSize: with tile size 4, tile 2 starts at 8 and index 1 gives 9.
  const int l = d.isInterleaved()
                    ? logicalAtTileStart[dim] + value * d.getExternalSize()
                    : logicalAtTileStart[dim] + value;
  updateLogical(dim, l, false);
}

void TTIterator::enterTile()
{
  internalIterator.reset();
  const int n = shape.getNumDims();
  for (int d = 0; d < n; ++d) {
    const TTDim& dim = shape.getDim(d);
    const int e = externalIterator.getIndex(d);
    logicalAtTileStart[d] = dim.isInterleaved() ? e : e * dim.getTileSize();
  }
  // Diagonalized dims 0 and 1 take their starts from TTDiagUtils at in-tile position (0, 0)
  // instead.
  if (diagonalized) {
    const std::pair<int, int> l = diagUtils->computeLogicalInTile(
        externalIterator.getIndex(0), externalIterator.getIndex(1), 0, 0);
    logicalAtTileStart[0] = l.first;
    logicalAtTileStart[1] = l.second;
  }
  // Forced, so every dim's validity and original index are recomputed for the new tile even where
  // a logical index equals the old one.
  for (int d = 0; d < n; ++d)
    updateLogical(d, logicalAtTileStart[d], true);
}

bool TTIterator::nextInTile() { return internalIterator.next(); }

bool TTIterator::nextUsedInTile()
{
  // Diagonal used slots do not form runs per dimension, so slots are tried one by one until every
  // dim is valid.
  if (diagonalized) {
    for (;;) {
      if (!nextInTile())
        return false;
      if (numInvalidDims == 0)
        return true;
    }
  }
  // Advances like a counter, last dim fastest: nextDim(i) false means dim i wrapped to 0 and the
  // carry moves on. A dim reaching an unused index is set back to 0, valid since the walk began on
  // a used slot, and the carry goes on. When every dim wraps, false is returned on the first slot.
  for (int i = shape.getNumDims() - 1; i >= 0; --i) {
    if (!internalIterator.nextDim(i))
      continue;
    if (logicalValid[i])
      return true;
    // Logical indices grow along a non-diagonal dimension, so every later
    // index of this one is unused too.
    internalIterator.set(i, 0);
    always_assert(logicalValid[i]);
  }
  return false;
}

// Expects to stand on the tile's first slot.
bool TTIterator::moveToFirstUsedInTile()
{
  if (isUsed())
    return true;
  // Off the diagonal, the first slot has the smallest logical index of every
  // dimension in the tile: when it is unused, so is every slot.
  if (!diagonalized)
    return false;
  return nextUsedInTile();
}

bool TTIterator::nextTile()
{
  // enterTile runs even when next() wraps, so the state matches tile 0.
  const bool res = externalIterator.next();
  enterTile();
  return res;
}

void TTIterator::setTile(int tile)
{
  externalIterator.setPos(tile);
  enterTile();
}

void TTIterator::setExternalIndex(int dim, int value)
{
  externalIterator.set(dim, value);
  enterTile();
}

void TTIterator::assertEquals(int internalPos, int externalPos, int originalPos,
                              bool used, bool unknown) const
{
  // Recounts invalid and unknown dims from logicalValid to check the counters kept by
  // updateLogical.
  int inv = 0;
  int unk = 0;
  for (int d = 0; d < shape.getNumDims(); ++d) {
    if (!logicalValid[d]) {
      ++inv;
      if (shape.getDim(d).getAreUnusedSlotsUnknown())
        ++unk;
    }
  }
  always_assert_msg(numInvalidDims == inv, "Internal: num invalid");
  always_assert_msg(numUnknownDims == unk, "Internal: num unknowns");

  TextStream errors;
  if (internalPos != getInternalPos())
    errors << "Expecting internal pos=" << internalPos << "\n";
  if (externalPos != getExternalPos())
    errors << "Expecting external pos=" << externalPos << "\n";
  if (used != isUsed())
    errors << "Expecting used=" << (used ? "1" : "0") << "\n";
  if (unknown != isUnknown())
    errors << "Expecting unknown=" << (unknown ? "1" : "0") << "\n";
  // The original position is compared only on used slots, where it is kept current.
  if (used && originalPos != getOriginalPos())
    errors << "Expecting original pos=" << originalPos << "\n";
  const std::string text = errors.str();
  if (text.empty())
    return;
  std::cout << *this << std::endl;
  std::cout << "ERROR: " << text << std::endl;
  throw std::runtime_error("TTIterator assertion failed: " + text);
}

void TTIterator::debugPrint(std::ostream& out) const
{
  out << "Tile tensor iterator: Shape=" << shape.toString(VERBOSITY_REGULAR)
      << std::endl;
  out << "    Internal: " << internalIterator << std::endl;
  out << "    External: " << externalIterator << std::endl;
  out << "    Original: " << originalIterator << std::endl;
  out << "    logical at tile start:";
  printIntVector(out, logicalAtTileStart);
  out << std::endl;
  out << "    logical current: ";
  printIntVector(out, logicalCurrent);
  out << std::endl;
  out << "    logical valid:";
  for (bool v : logicalValid)
    out << " " << (v ? "T" : "F");
  out << std::endl;
  out << "    invalid/unknowns: " << numInvalidDims << " / " << numUnknownDims
      << std::endl;
}

std::ostream& operator<<(std::ostream& out, const TTIterator& it)
{
  it.debugPrint(out);
  return out;
}

} // namespace vantelis
