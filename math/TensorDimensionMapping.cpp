#include "math/TensorDimensionMapping.h"

#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace vantelis {

namespace {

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

const int MAX_SAVED_DIMS = 100;
const int MAX_SAVED_LIST = 100000;

} // namespace

const TensorDimensionMapping TensorDimensionMapping::TENSOR_DIM_MAPPING_XB(
    std::vector<std::optional<int>>{std::nullopt, 1, 0});
const TensorDimensionMapping TensorDimensionMapping::TENSOR_DIM_MAPPING_XYB_C =
    TensorDimensionMapping::createOriginalToPackedGeneral({{2}, {}, {0}, {1}}, 3);
const TensorDimensionMapping
    TensorDimensionMapping::TENSOR_DIM_MAPPING_XYB_C_CHANNELS_LAST =
        TensorDimensionMapping::createOriginalToPackedGeneral({{2}, {0}, {1}, {}},
                                                              3);

TensorDimensionMapping::~TensorDimensionMapping() = default;

TensorDimensionMapping::TensorDimensionMapping(
    const std::vector<std::optional<int>>& p2o)
    : packedToOrig(p2o)
{
  int k = 0;
  for (const auto& entry : p2o)
    if (entry)
      ++k;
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
  packedOrder = static_cast<int>(p2o.size());
  general = false;
}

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

TensorDimensionMapping TensorDimensionMapping::createFromPerm(const std::vector<int>& perm)
{
  std::vector<std::optional<int>> p;
  for (int v : perm)
    p.push_back(v == -1 ? std::nullopt : std::optional<int>(v));
  return TensorDimensionMapping(p);
}

TensorDimensionMapping TensorDimensionMapping::createOriginalToPackedGeneral(
    const std::vector<std::vector<int>>& o2p, int packedOrder)
{
  TensorDimensionMapping res;
  res.origToPacked = o2p;
  res.packedOrder = packedOrder;
  res.computeInverseMap();
  return res;
}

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

const std::vector<std::optional<int>>&
TensorDimensionMapping::getPackedToOrigMapping() const
{
  if (general)
    throw std::runtime_error(
        "getPackedToOrigMapping not implemented for general mapping");
  return packedToOrig;
}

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

int TensorDimensionMapping::getFirstUnmappedPackedDim() const
{
  for (size_t p = 0; p < packedToOrig.size(); ++p)
    if (!packedToOrig[p])
      return static_cast<int>(p);
  throw std::runtime_error(
      "No unmapped packed dims left in tensor dimension mapping " + toString());
}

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

bool TensorDimensionMapping::operator==(const TensorDimensionMapping& other) const
{
  return general == other.general && origToPacked == other.origToPacked &&
         packedOrder == other.packedOrder;
}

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
  if (m != static_cast<size_t>(order))
    throw std::runtime_error(prefix + std::to_string(m) +
                             " packed-to-original entries for packed order " +
                             std::to_string(order));
  TensorDimensionMapping read;
  read.origToPacked = lists;
  read.packedOrder = order;
  try {
    read.computeInverseMap();
  } catch (const std::invalid_argument&) {
    throw std::runtime_error(prefix + "a packed dimension is listed twice");
  } catch (const std::out_of_range&) {
    throw std::runtime_error(prefix + "a packed dimension is outside [0, " +
                             std::to_string(order) + ")");
  }
  if (read.packedToOrig != entries)
    throw std::runtime_error(
        prefix + "the packed-to-original entries disagree with the lists");
  *this = read;
  return stream.tellg() - start;
}

} // namespace vantelis
