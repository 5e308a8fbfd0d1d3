/*
 * Maps the dimensions of an original tensor onto those of a packed tensor and converts shapes and
 * tensors between the two. For each original dim, origToPacked holds the list of packed dims it
 * occupies: an empty list means the dim is unmapped, and more than one entry means it is split,
 * which marks the mapping as general. packedToOrig is the inverse, with one slot per packed dim.
 * Most edits change the lists and then call computeInverseMap() to rebuild the inverse, re-check
 * it and reset the flag; unmapPackedDim and insertDim patch both sides directly instead. save/load
 * keep the lists, the order and the inverse, and load checks each against the others.
 */
#include "math/TensorDimensionMapping.h"

#include "hebase/utils/Assert.h"
#include "math/impl/LayoutAssert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/DoubleTensor.h"
#include "math/PlainShape.h"
#include "math/TTShape.h"
#include "math/TensorIterator.h"
#include "math/TensorIteratorTarget.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace vantelis {

namespace {

// Formats a list for messages, for example {2,0} as "[2,0]" and an empty list as "[]".
std::string listText(const std::vector<int>& values)
{
  std::string res = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0)
      res += ",";
    res += std::to_string(values[i]);
  }
  return res + "]";
}

// Limits that load passes to the checked reads: the first bounds the number of lists and of packed
// entries, the second the length of each list.
const int MAX_SAVED_DIMS = 100;
const int MAX_SAVED_LIST = 100000;

} // namespace

// Packed dim 0 is unmapped, packed dim 1 holds original dim 0 and packed dim 2 holds original dim
// 1.
const TensorDimensionMapping TensorDimensionMapping::TENSOR_DIM_MAPPING_XB(
    std::vector<std::optional<int>>{std::nullopt, 1, 0});
// Original 0 goes to packed 2, original 1 is unmapped, original 2 goes to packed 0 and original 3
// to packed 1; with packed order 3, every packed dim has an origin.
const TensorDimensionMapping TensorDimensionMapping::TENSOR_DIM_MAPPING_XYB_C =
    TensorDimensionMapping::createOriginalToPackedGeneral({{2}, {}, {0}, {1}}, 3);
// Original 0 goes to packed 2, 1 to packed 0 and 2 to packed 1, while original 3 is unmapped.
const TensorDimensionMapping
    TensorDimensionMapping::TENSOR_DIM_MAPPING_XYB_C_CHANNELS_LAST =
        TensorDimensionMapping::createOriginalToPackedGeneral({{2}, {0}, {1}, {}},
                                                              3);

TensorDimensionMapping::~TensorDimensionMapping() = default;

// p2o gives the original dim of each packed dim, or none. The number of original dims is the
// number of set entries, so each value must be in [0, k) and appear once. For example {nullopt, 1,
// 0} gives k=2 and origToPacked {{2},{1}}.
TensorDimensionMapping::TensorDimensionMapping(
    const std::vector<std::optional<int>>& p2o)
    : packedToOrig(p2o)
{
  int k = 0;
  for (const auto& entry : p2o)
    if (entry)
      ++k;
  // An empty list marks an original dim not yet seen, which is what the duplicate check below
  // relies on.
  origToPacked.assign(k, {});
  for (size_t j = 0; j < p2o.size(); ++j) {
    if (!p2o[j])
      continue;
    const int o = *p2o[j];
    if (o < 0 || o >= k)
      throw std::out_of_range("Illegal map provided. Plain dimension " +
                              std::to_string(o) + " is out of range");
    if (!origToPacked[o].empty())
      throw std::invalid_argument("Illegal map provided. Plain dimension " +
                                  std::to_string(o) + " appears more than once");
    origToPacked[o] = {static_cast<int>(j)};
  }
  for (int i = 0; i < k; ++i)
    if (origToPacked[i].empty())
      throw std::invalid_argument("Illegal map provided. Plain dimension " +
                                  std::to_string(i) + " is left unmapped.");
  // Every list here has one entry, so the mapping is never general.
  packedOrder = static_cast<int>(p2o.size());
  general = false;
}

// Original dim i goes to packed dim i, and the extra packed dims stay unmapped; for example (2, 3)
// gives {0, 1, none}. A packedOrder of -1 means the same order as the original.
TensorDimensionMapping TensorDimensionMapping::createTrivial(int origOrder,
                                                             int packedOrder)
{
  if (packedOrder == -1)
    packedOrder = origOrder;
  else
    always_assert(origOrder <= packedOrder);
  std::vector<std::optional<int>> p(packedOrder);
  for (int i = 0; i < origOrder; ++i)
    p[i] = i;
  return TensorDimensionMapping(p);
}

// perm[j] is the original dim of packed dim j, with -1 for unmapped; the constructor checks the
// result.
TensorDimensionMapping TensorDimensionMapping::createFromPerm(const std::vector<int>& perm)
{
  std::vector<std::optional<int>> p;
  for (int v : perm)
    p.push_back(v == -1 ? std::nullopt : std::optional<int>(v));
  return TensorDimensionMapping(p);
}

// Takes the lists as given; computeInverseMap() checks their range and overlap and sets general
// when any list has more than one entry.
TensorDimensionMapping TensorDimensionMapping::createOriginalToPackedGeneral(
    const std::vector<std::vector<int>>& o2p, int packedOrder)
{
  TensorDimensionMapping res;
  res.origToPacked = o2p;
  res.packedOrder = packedOrder;
  res.computeInverseMap();
  return res;
}

// Makes each packed dim of every list into an original dim of its own, in list order, and drops
// unmapped originals. For example {{0,2},{},{1}} gives {{0},{2},{1}}.
TensorDimensionMapping
TensorDimensionMapping::createWithSplitOrigDims(const TensorDimensionMapping& m)
{
  std::vector<std::vector<int>> lists;
  for (const auto& list : m.origToPacked)
    for (int p : list)
      lists.push_back({p});
  return createOriginalToPackedGeneral(lists, m.packedOrder);
}

const std::vector<int>& TensorDimensionMapping::origToPackedDims(int origDim) const
{
  return origToPacked.at(origDim);
}

// Needs exactly one packed dim: an unmapped or split original throws runtime_error, and a bad
// index throws out_of_range from at().
int TensorDimensionMapping::origToPackedDim(int origDim) const
{
  const std::vector<int>& list = origToPacked.at(origDim);
  if (list.empty())
    throw std::runtime_error("Tensor dimension mapping " + toString() +
                             " defined that original dimension " +
                             std::to_string(origDim) + " is unmapped");
  if (list.size() > 1)
    throw std::runtime_error("Tensor dimension mapping " + toString() +
                             " defined that original dimension " +
                             std::to_string(origDim) +
                             " is mapped to multiple dimensions");
  return list[0];
}

std::optional<int> TensorDimensionMapping::packedToOrigDim(int packedDim) const
{
  return packedToOrig.at(packedDim);
}

bool TensorDimensionMapping::isOrigDimMapped(int origDim) const
{
  return !origToPacked.at(origDim).empty();
}

// Refused for general mappings even though packedToOrig is built for them too.
const std::vector<std::optional<int>>&
TensorDimensionMapping::getPackedToOrigMapping() const
{
  if (general)
    throw std::runtime_error(
        "getPackedToOrigMapping not implemented for general mapping");
  return packedToOrig;
}

// The inverse as plain ints: res[o] is the packed dim of original o, or -1 when it is unmapped.
std::vector<int> TensorDimensionMapping::getOrigToPackedMapping() const
{
  if (general)
    throw std::runtime_error(
        "getOrigToPackedMapping not implemented for general mapping");
  std::vector<int> res(getOrigOrder(), -1);
  for (size_t p = 0; p < packedToOrig.size(); ++p)
    if (packedToOrig[p])
      res.at(*packedToOrig[p]) = static_cast<int>(p);
  return res;
}

// The packed dims that have an origin, in ascending order.
std::vector<int> TensorDimensionMapping::getMappedPackedDims() const
{
  std::vector<int> res;
  for (int p = 0; p < packedOrder && p < static_cast<int>(packedToOrig.size()); ++p)
    if (packedToOrig[p])
      res.push_back(p);
  return res;
}

std::vector<int> TensorDimensionMapping::getMappedOrigDims() const
{
  std::vector<int> res;
  for (int o = 0; o < getOrigOrder(); ++o)
    if (!origToPacked[o].empty())
      res.push_back(o);
  return res;
}

// The lowest-indexed packed dim without an origin.
int TensorDimensionMapping::getFirstUnmappedPackedDim() const
{
  for (size_t p = 0; p < packedToOrig.size(); ++p)
    if (!packedToOrig[p])
      return static_cast<int>(p);
  throw std::runtime_error(
      "No unmapped packed dims left in tensor dimension mapping " + toString());
}

// Rebuilds packedToOrig from the lists. For example lists {{0,2},{1}} with packedOrder 3 give
// {0,1,0}, and general becomes true. A packed index outside [0, packedOrder) throws out_of_range,
// and a packed dim claimed twice throws invalid_argument; load relies on these two types to tell
// the faults apart.
void TensorDimensionMapping::computeInverseMap()
{
  packedToOrig.assign(packedOrder, std::nullopt);
  general = false;
  for (int o = 0; o < getOrigOrder(); ++o) {
    const std::vector<int>& list = origToPacked[o];
    if (list.size() > 1)
      general = true;
    for (int p : list) {
      if (p < 0 || p >= packedOrder)
        throw std::out_of_range("Packed dimension " + std::to_string(p) +
                                " is outside [0, " + std::to_string(packedOrder) +
                                ")");
      if (packedToOrig[p])
        throw std::invalid_argument("Duplicate dim");
      packedToOrig[p] = o;
    }
  }
}

// packedToOrig is not compared because computeInverseMap() derives it from the compared fields.
bool TensorDimensionMapping::operator==(const TensorDimensionMapping& other) const
{
  return general == other.general && origToPacked == other.origToPacked &&
         packedOrder == other.packedOrder;
}

// Prints the lists, the order and then the inverse, with "_" for a packed dim without an origin
// and a comma after every entry.
void TensorDimensionMapping::debugPrint(const std::string& title,
                                        Verbosity verbosity,
                                        std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty()) {
    PrintUtils::printTitle(out, "TensorDimensionMapping", title);
    out << std::endl;
  }
  out << "plainToPacked: [";
  for (size_t o = 0; o < origToPacked.size(); ++o) {
    if (o > 0)
      out << ", ";
    out << listText(origToPacked[o]);
  }
  out << "] (packedOrder=" << packedOrder << ")";
  out << " packedToPlain=";
  for (const auto& entry : packedToOrig) {
    if (entry)
      out << *entry;
    else
      out << "_";
    out << ",";
  }
}

// Layout: the general flag, the number of lists, each list, packedOrder, the number of inverse
// entries, then for each entry a presence flag and its value when present. Returns the bytes
// written, measured with tellp.
std::streamoff TensorDimensionMapping::save(std::ostream& stream) const
{
  const std::streampos start = stream.tellp();
  BinIoUtils::writeBool(stream, general);
  BinIoUtils::writeSizeT(stream, origToPacked.size());
  for (const auto& list : origToPacked)
    BinIoUtils::writeDimIntVector(stream, list);
  BinIoUtils::writeDimInt(stream, packedOrder);
  BinIoUtils::writeSizeT(stream, packedToOrig.size());
  for (const auto& entry : packedToOrig) {
    BinIoUtils::writeBool(stream, entry.has_value());
    if (entry)
      BinIoUtils::writeDimInt(stream, *entry);
  }
  return stream.tellp() - start;
}

// Everything is read into locals and rebuilt in a temporary mapping, and only that is assigned to
// *this, so a failed read or check leaves this mapping unchanged.
std::streamoff TensorDimensionMapping::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // The stored flag is read for the layout's sake only: general follows from
  // the lists, so a stale flag cannot contradict them.
  BinIoUtils::readBool(stream);
  const size_t n = BinIoUtils::readSizeTChecked(stream, MAX_SAVED_DIMS);
  std::vector<std::vector<int>> lists;
  lists.reserve(n);
  for (size_t i = 0; i < n; ++i)
    lists.push_back(BinIoUtils::readDimIntVector(stream, MAX_SAVED_LIST));
  // The order is checked only after every field is read, so that a bad stream fails as a whole.
  const int order = BinIoUtils::readDimInt(stream);
  const size_t m = BinIoUtils::readSizeTChecked(stream, MAX_SAVED_DIMS);
  std::vector<std::optional<int>> entries(m);
  for (size_t i = 0; i < m; ++i)
    if (BinIoUtils::readBool(stream))
      entries[i] = BinIoUtils::readDimInt(stream);

  const std::string prefix = "Illegal saved tensor dimension mapping: ";
  if (order < 0)
    throw std::runtime_error(prefix + "negative packed order " +
                             std::to_string(order));
  // There must be one stored inverse entry per packed dim, because computeInverseMap() sizes its
  // inverse by the order.
  if (m != static_cast<size_t>(order))
    throw std::runtime_error(prefix + std::to_string(m) +
                             " packed-to-original entries for packed order " +
                             std::to_string(order));
  TensorDimensionMapping read;
  read.origToPacked = lists;
  read.packedOrder = order;
  // Both faults of the rebuild are turned into runtime_error with the load prefix.
  try {
    read.computeInverseMap();
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(prefix + "a packed dimension is listed twice");
  } catch (const std::out_of_range&) {
    throw std::runtime_error(prefix + "a packed dimension is outside [0, " +
                             std::to_string(order) + ")");
  }
  // The stored inverse must equal the one rebuilt from the lists, so no saved field can contradict
  // another.
  if (read.packedToOrig != entries)
    throw std::runtime_error(
        prefix + "the packed-to-original entries disagree with the lists");
  *this = read;
  return stream.tellg() - start;
}

// ---- editing, derived shapes and tensor conversion ----

int TensorDimensionMapping::getUnmappedPackedDimWithLargestTile(
    const TTShape& ttShape) const
{
  // Among the packed dims without an origin, picks the one with the largest tile. Ties keep the
  // lower index because of the strict comparison; for example tiles {8,16,16} with packed 0 mapped
  // give 1.
  if (ttShape.getNumDims() != static_cast<int>(packedToOrig.size()))
    throw std::runtime_error("Tile layout: " + ttShape.toString() +
                             " mismatches tensor dimension mapping: " + toString());
  int best = -1;
  int bestTile = 0;
  for (int p = 0; p < static_cast<int>(packedToOrig.size()); ++p) {
    if (packedToOrig[p])
      continue;
    const int tile = ttShape.getDim(p).getTileSize();
    if (best == -1 || tile > bestTile) {
      best = p;
      bestTile = tile;
    }
  }
  if (best == -1)
    throw std::runtime_error(
        "No unmapped packed dims left in tensor dimension mapping " + toString());
  return best;
}

void TensorDimensionMapping::validateCompatible(const TTShape& ttShape) const
{
  // The shape must have one dim per packed dim and be complete, and every packed dim without an
  // origin must have original size 1.
  always_assert(ttShape.getNumDims() == getOrder());
  always_assert(!ttShape.isIncomplete());
  for (int packedDim = 0; packedDim < packedOrder; ++packedDim)
    if (!packedToOrig.at(packedDim))
      always_assert(ttShape.getDim(packedDim).getOriginalSize() == 1);
}

// Replaces one list and rebuilds the inverse, which throws if the new packed dims clash with
// another list.
void TensorDimensionMapping::setOrigToPackedDims(int origDim,
                                                 const std::vector<int>& dims)
{
  origToPacked.at(origDim) = dims;
  computeInverseMap();
}

void TensorDimensionMapping::addMapping(int origDim, const std::vector<int>& dims)
{
  always_assert(!isOrigDimMapped(origDim));
  setOrigToPackedDims(origDim, dims);
}

// Shifts every packed index at or above packedDim up by one, which opens an unmapped slot there.
// For example {{0},{1}} with packedDim 1 gives {{0},{2}} and the inverse {0,_,1}.
void TensorDimensionMapping::addUnmappedDim(int packedDim)
{
  for (auto& list : origToPacked)
    for (int& p : list)
      if (p >= packedDim)
        ++p;
  ++packedOrder;
  computeInverseMap();
}

// Drops the packed dims in [first, first+count) from every list and moves the later ones down by
// count. For example first=1 and count=2 turn {{0},{1,3},{4}} into {{0},{1},{2}}.
void TensorDimensionMapping::removeMergedPackedDims(int first, int count)
{
  for (auto& list : origToPacked) {
    std::vector<int> kept;
    for (int p : list) {
      if (p >= first && p < first + count)
        continue;
      kept.push_back(p >= first + count ? p - count : p);
    }
    list = kept;
  }
  computeInverseMap();
}

// Allowed only when the packed dim is the sole entry of its original's list. Both sides are
// cleared directly, so general needs no rebuild.
void TensorDimensionMapping::unmapPackedDim(int packedDim)
{
  const std::optional<int> o = packedToOrig.at(packedDim);
  if (!o)
    throw std::runtime_error("Trying to unmap a dimension that has no origin");
  if (origToPacked.at(*o).size() > 1)
    throw std::runtime_error(
        "unmapping a dimension but it is not a trivial mapping");
  origToPacked.at(*o).clear();
  packedToOrig[packedDim].reset();
}

// newDim must have no origin and packedDim must have one. newDim joins that original's list just
// after or before packedDim, so the original becomes split; the list order matters because
// defaultSplitSizes gives tile sizes to every entry but the last.
void TensorDimensionMapping::insertDim(int packedDim, int newDim, bool after)
{
  if (packedToOrig.at(newDim))
    throw std::runtime_error("compressing a dimension into a non-empty dimension");
  const std::optional<int> o = packedToOrig.at(packedDim);
  if (!o)
    throw std::runtime_error("compressing an empty dimension");
  std::vector<int>& list = origToPacked.at(*o);
  auto it = std::find(list.begin(), list.end(), packedDim);
  if (it == list.end())
    throw std::runtime_error("dimension not found in map when compressing");
  list.insert(after ? it + 1 : it, newDim);
  packedToOrig[newDim] = *o;
  // A list of two entries is a split dim: leaving the flag behind would let
  // the non-general accessors answer for one packed dim only.
  general = general || list.size() > 1;
}

void TensorDimensionMapping::insertDimAfter(int packedDim, int newDim)
{
  insertDim(packedDim, newDim, true);
}

void TensorDimensionMapping::insertDimBefore(int packedDim, int newDim)
{
  insertDim(packedDim, newDim, false);
}

// Drops the listed original dims, and later originals move down. The packed dims of the dropped
// ones lose their origin in the rebuild. Repeated entries in dims act once.
void TensorDimensionMapping::removeDimsFromOrig(const std::vector<int>& dims)
{
  std::vector<bool> flagged(getOrigOrder(), false);
  for (int d : dims)
    flagged.at(d) = true;
  std::vector<std::vector<int>> kept;
  for (int o = 0; o < getOrigOrder(); ++o)
    if (!flagged[o])
      kept.push_back(origToPacked[o]);
  origToPacked = kept;
  computeInverseMap();
}

// For each original not in keepOrigDims, drops its packed dims whose original size in ttShape is
// 1. This can leave the original unmapped or make a split dim single again, and the rebuild then
// recomputes general.
void TensorDimensionMapping::removeDegenerateDims(const TTShape& ttShape,
                                                  const std::vector<int>& keepOrigDims)
{
  always_assert(ttShape.getNumDims() == getOrder());
  std::vector<std::vector<int>> lists;
  for (int o = 0; o < getOrigOrder(); ++o) {
    if (std::find(keepOrigDims.begin(), keepOrigDims.end(), o) != keepOrigDims.end()) {
      lists.push_back(origToPacked[o]);
      continue;
    }
    std::vector<int> list;
    for (int p : origToPacked[o])
      if (ttShape.getDim(p).getOriginalSize() != 1)
        list.push_back(p);
    lists.push_back(list);
  }
  origToPacked = lists;
  computeInverseMap();
}

// New original i takes the list of old original dims[i], and -1 adds an unmapped original. A
// repeated dim throws invalid_argument. The packed dims of originals not selected lose their
// origin; for example {{0},{1},{2}} with {2,-1,0} gives {{2},{},{0}}.
void TensorDimensionMapping::selectOriginalDims(const std::vector<int>& dims)
{
  always_assert_as(dims.size() <= static_cast<size_t>(getOrigOrder()),
                   "dims.size() <= getOrigOrder()");
  std::vector<std::vector<int>> lists;
  std::vector<bool> seen(getOrigOrder(), false);
  for (int d : dims) {
    if (d == -1) {
      lists.emplace_back();
      continue;
    }
    if (seen.at(d))
      throw std::invalid_argument("Dimension " + std::to_string(d) +
                                  " repeats twice in dimension list");
    seen[d] = true;
    lists.push_back(origToPacked.at(d));
  }
  origToPacked = lists;
  computeInverseMap();
}

void TensorDimensionMapping::reorderOriginalDims(const std::vector<int>& newOrder)
{
  // Together with the repeat check in selectOriginalDims and its range check through at(), this
  // makes newOrder a permutation.
  always_assert_as(newOrder.size() == static_cast<size_t>(getOrigOrder()),
                   "newOrder.size() == getOrigOrder()");
  for (int dim : newOrder)
    always_assert(dim >= 0);
  selectOriginalDims(newOrder);
}

// Keeps the originals in the half-open range [first, last).
void TensorDimensionMapping::sliceOriginalDims(int first, int last)
{
  always_assert(first <= last);
  std::vector<int> dims;
  for (int d = first; d < last; ++d)
    dims.push_back(d);
  selectOriginalDims(dims);
}

// Each original size is the product of the sizes of its packed dims, and 1 when it is unmapped.
// For example lists {{0,2},{}} with sizes {4,3,2} give {8,1}.
std::vector<int>
TensorDimensionMapping::computeOriginalShape(const std::vector<int>& packedSizes) const
{
  std::vector<int> res;
  for (const auto& list : origToPacked) {
    int size = 1;
    for (int p : list)
      size *= packedSizes.at(p);
    res.push_back(size);
  }
  return res;
}

std::vector<int> TensorDimensionMapping::computeOriginalShape(const TTShape& ttShape) const
{
  validateCompatible(ttShape);
  // Uses the original sizes without duplications, after checking that the shape fits this mapping.
  return computeOriginalShape(ttShape.getOriginalSizes(false));
}

std::vector<int> TensorDimensionMapping::extractOriginalSizes(const TTShape& ttShape,
                                                              int origDim) const
{
  always_assert(ttShape.getNumDims() == getOrder());
  always_assert(!ttShape.isIncomplete());
  std::vector<int> res;
  for (int p : origToPacked.at(origDim))
    res.push_back(ttShape.getDim(p).getOriginalSize());
  return res;
}

// Spreads each original size over its packed dims: every entry but the last takes its tile size,
// and the last takes the remaining quotient, which requires divisibility. For example size 64 on
// {1,3} with tile 8 at packed 1 gives result[1]=8 and result[3]=8. Packed dims without an origin
// stay 1. A size of -1 marks the dynamic batch dim, which may occur once and must map to exactly
// one packed dim, where it stays -1.
std::vector<int>
TensorDimensionMapping::defaultSplitSizes(const std::vector<int>& originalShape,
                                          const std::vector<int>& tileShape) const
{
  always_assert_as(tileShape.size() == static_cast<size_t>(getOrder()),
                   "tileShape.size() == getOrder()");
  always_assert_as(originalShape.size() == static_cast<size_t>(getOrigOrder()),
                   "originalShape.size() == getOrigOrder()");
  std::vector<int> result(packedOrder, 1);
  int batchDim = -1;
  for (int n = 0; n < getOrigOrder(); ++n) {
    int logSize = originalShape[n];
    const std::vector<int>& list = origToPacked[n];
    if (logSize == -1) {
      if (batchDim != -1)
        throw std::runtime_error("Duplicate dynamic batch dim: " +
                                 std::to_string(batchDim) + " and " +
                                 std::to_string(n));
      if (list.empty())
        throw std::runtime_error("TensorDimensionMapping: " + toString() +
                                 " must map a dynamic batch dimension " +
                                 std::to_string(n));
      if (list.size() > 1)
        throw std::runtime_error("TensorDimensionMapping: " + toString() +
                                 " maps the dynamic batch dimension " +
                                 std::to_string(n) +
                                 " to multiple packed dimensions");
      result.at(list[0]) = -1;
      batchDim = n;
      continue;
    }
    if (list.empty()) {
      if (logSize != 1)
        throw std::runtime_error(
            "Plain shape " + listText(originalShape) +
            " mismatches tensor dimension mapping: " + toString() +
            ", unmapped original dimension " + std::to_string(n) +
            " has a non-trivial size");
      continue;
    }
    for (size_t k = 0; k + 1 < list.size(); ++k) {
      const int ts = tileShape.at(list[k]);
      always_assert(logSize % ts == 0);
      result.at(list[k]) = ts;
      logSize /= ts;
    }
    result.at(list.back()) = logSize;
  }
  return result;
}

// Builds a shape of original sizes from a plain shape and a layout that gives only tile sizes.
// Each packed dim starts with size 1 and the layout's tile size, and its third TTDim argument is
// the tile size only when duplicateUnmappedDims is set. Mapped dims then get sizes from
// defaultSplitSizes, where a -1 size makes the dim incomplete.
TTShape TensorDimensionMapping::buildSimpleTtShape(const PlainShape& plainShape,
                                                   const TTShape& tileLayout,
                                                   bool duplicateUnmappedDims) const
{
  if (plainShape.getOrder() != getOrigOrder())
    throw std::runtime_error(
        "Plain tensor metadata: " + plainShape.toString() +
        " has order that mismatches the original order of tensor dimension "
        "mapping: " +
        toString());
  if (packedOrder != tileLayout.getNumDims())
    throw std::runtime_error(
        "Tile layout: " + tileLayout.toString() +
        " has number of dims that mismatches the order of tensor dimension "
        "mapping: " +
        toString());
  always_assert(tileLayout.areAllDimsIncomplete());
  TTShape res;
  for (int p = 0; p < packedOrder; ++p) {
    const int t = tileLayout.getDim(p).getTileSize();
    res.addDim(TTDim(1, t, duplicateUnmappedDims ? t : 1, false, false, false));
  }
  const std::vector<int> sizes =
      defaultSplitSizes(plainShape.getShape(), tileLayout.getTileSizes());
  for (const auto& list : origToPacked)
    for (int p : list) {
      const int t = tileLayout.getDim(p).getTileSize();
      TTDim dim(1, t, 1, false, false, false);
      if (sizes[p] == -1)
        dim.setIncomplete();
      else
        dim.setOriginalSize(sizes[p], false);
      res.getDim(p) = dim;
    }
  // Copies interleaving from the layout, and copies its external size only when it is non-negative
  // and not above the new original size.
  for (int d = 0; d < res.getNumDims(); ++d) {
    const TTDim& layoutDim = tileLayout.getDim(d);
    TTDim& dim = res.getDim(d);
    dim.setInterleaved(layoutDim.isInterleaved(), 1);
    if (layoutDim.isInterleaved() && layoutDim.getExternalSize() >= 0 &&
        layoutDim.getExternalSize() <= dim.getOriginalSize())
      dim.setInterleavedExternalSize(layoutDim.getExternalSize());
  }
  return res;
}

// For each packed dim of this mapping, gives the packed dim of src that holds the same original
// dim, or -1 when either side has none. For example this inverse {_,1,0} with src lists {{0},{1}}
// gives {-1,1,0}.
std::vector<int> TensorDimensionMapping::computePackedDimsConvertingPermutation(
    const TensorDimensionMapping& src) const
{
  if (general || src.general)
    throw std::invalid_argument(
        "computePackedDimsConvertingPermutation is currently not supported for "
        "general maps (split dimensions)");
  std::vector<int> res;
  for (int p = 0; p < packedOrder; ++p) {
    const std::optional<int> o = packedToOrig.at(p);
    if (!o) {
      res.push_back(-1);
      continue;
    }
    if (*o >= src.getOrigOrder())
      throw std::runtime_error("Destination map " + toString() +
                               " has logical dimensions " + std::to_string(*o) +
                               " out of range for source map " + src.toString());
    const std::vector<int>& srcPacked = src.origToPacked.at(*o);
    if (srcPacked.empty()) {
      res.push_back(-1);
      continue;
    }
    always_assert(srcPacked.size() == 1);
    res.push_back(srcPacked[0]);
  }
  return res;
}

// Builds a tensor of newShape and copies each element from its position in src to the position dst
// reaches through the target built over origToPacked.
void TensorDimensionMapping::mapTensor(DoubleTensor& tensor,
                                       const std::vector<int>& newShape) const
{
  DoubleTensor out(newShape);
  const std::vector<int> shape = tensor.getShape();
  TensorIterator src(shape, true);
  TensorIterator dst(newShape, true);
  GeneralRemapIteratorTarget target(dst, origToPacked);
  target.validate(shape);
  src.setTarget(target);
  // The do-while would read a first position even for an empty tensor, so that case is skipped.
  if (tensor.size() > 0)
    do {
      out.at(dst.getPos()) = tensor.at(src.getPos());
    } while (src.next());
  tensor = out;
}

// Non-general only: each mapped original's size goes to its single packed dim, and packed dims
// without an origin get 1. An unmapped original must have size 1.
void TensorDimensionMapping::convertTensorFromOrigToPacked(DoubleTensor& tensor) const
{
  if (general)
    throw std::runtime_error(
        "convertTensorFromOrigToPacked without ttshape not implemented for "
        "generalized");
  const std::vector<int> shape = tensor.getShape();
  if (tensor.getOrder() != getOrigOrder())
    throw std::runtime_error(
        "Original tensor of shape: " + listText(shape) +
        " has order that mismatches the original order of tensor dimension "
        "mapping: " +
        toString());
  std::vector<int> sizes(packedOrder, 1);
  for (int d = 0; d < getOrigOrder(); ++d) {
    const std::vector<int>& dims = origToPacked[d];
    if (!dims.empty()) {
      always_assert(dims.size() == 1);
      sizes.at(dims[0]) = shape[d];
    } else if (shape[d] != 1) {
      throw std::runtime_error("Original tensor of shape: " + listText(shape) +
                               " mismatches tensor dimension mapping: " +
                               toString() + ", unmapped original dimension " +
                               std::to_string(d) + " must be of size 1 in the tensor");
    }
  }
  mapTensor(tensor, sizes);
}

void TensorDimensionMapping::convertTensorFromOrigToPacked(DoubleTensor& tensor,
                                                           const TTShape& ttShape) const
{
  // A non-general mapping ignores ttShape.
  if (!general) {
    convertTensorFromOrigToPacked(tensor);
    return;
  }
  // Split dims need per-packed sizes: they come from tile sizes when the shape is incomplete, and
  // otherwise from its original sizes.
  const std::vector<int> sizes =
      ttShape.isIncomplete()
          ? defaultSplitSizes(tensor.getShape(), ttShape.getTileSizes())
          : ttShape.getOriginalSizes(false);
  mapTensor(tensor, sizes);
}

// The reverse copy: the original shape is the product per list, and the loop walks the original
// positions while reading the matching packed ones.
void TensorDimensionMapping::convertTensorFromPackedToOrig(DoubleTensor& tensor) const
{
  const std::vector<int> shape = tensor.getShape();
  if (tensor.getOrder() != packedOrder)
    throw std::runtime_error(
        "Packed tensor of shape: " + listText(shape) +
        " has order that mismatches the order of tensor dimension mapping: " +
        toString());
  const std::vector<int> origShape = computeOriginalShape(shape);
  DoubleTensor out(origShape);
  TensorIterator o(origShape, true);
  TensorIterator p(shape, true);
  GeneralRemapIteratorTarget target(p, origToPacked);
  target.validate(origShape);
  o.setTarget(target);
  if (out.size() > 0)
    do {
      out.at(o.getPos()) = tensor.at(p.getPos());
    } while (o.next());
  tensor = out;
}

} // namespace vantelis
