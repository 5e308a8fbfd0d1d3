// One-hot indicators by Lagrange bases, and products of many tensors, both
// as balanced trees of products.
#include "math/FunctionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorChecks.h"

namespace vantelis {

namespace {

void multiplyRange(CTileTensor& res, const std::vector<CTileTensor>& tensors,
                   int begin, int end)
{
  if (end - begin == 1) {
    res = tensors[begin];
    return;
  }
  // The left part holds the largest power of two strictly below the count,
  // which keeps the tree balanced.
  const int split =
      begin + static_cast<int>(MathUtils::roundDownToPowerOf2(end - begin - 1));
  multiplyRange(res, tensors, begin, split);
  if (split + 1 == end) {
    res.multiply(tensors[split]);
    return;
  }
  CTileTensor rest(tensors[0].getHeContext());
  multiplyRange(rest, tensors, split, end);
  res.multiply(rest);
}

/// The levels oneHot consumes for n >= 2 values: the depth of its tree of
/// products as the loops below multiply, plus one for the normalisation of
/// an output whose factor 1 / dk is no integer (an integer factor needs no
/// rescale).
int oneHotDepth(const std::vector<double>& values, int b, int levels)
{
  const int n = static_cast<int>(values.size());
  std::vector<int> depth(2 * static_cast<size_t>(b), -1);
  for (int k = 0; k < n; ++k)
    depth[b + k] = 0;
  for (int i = b - 1; i >= 2; --i)
    if (depth[2 * i] >= 0)
      depth[i] = depth[2 * i + 1] >= 0
                     ? std::max(depth[2 * i], depth[2 * i + 1]) + 1
                     : depth[2 * i];
  std::vector<int> outputDepth(n);
  for (int k = 0; k < n; ++k) {
    const int leaf = b + k;
    int d = depth[3 - ((k >> (levels - 1)) & 1)];
    for (int level = 2; level <= levels; ++level) {
      const int sibling = (leaf >> (levels - level)) ^ 1;
      if (depth[sibling] >= 0)
        d = std::max(d, depth[sibling]) + 1;
    }
    outputDepth[k] = d;
  }
  const int deepest = *std::max_element(outputDepth.begin(), outputDepth.end());
  // Only the deepest outputs can add a level; one that does is usually the
  // first one looked at. A product that overflows stays infinite (the values
  // are distinct, so no factor is 0) and its factor 1 / d is 0, an integer:
  // the rest of it is not needed, which keeps many values from costing the
  // square of their count.
  for (int k = 0; k < n; ++k) {
    if (outputDepth[k] != deepest)
      continue;
    double d = 1;
    for (int j = 0; j < n && !std::isinf(d); ++j)
      if (j != k)
        d *= values[k] - values[j];
    if (!MathUtils::isInt64(1 / d))
      return deepest + 1;
  }
  return deepest;
}

/// The error of an indicator is the context's noise at unit scale times the
/// factor 1 / abs(prod_{j != k}(v_k - v_j)) that normalises it: values close
/// together make that factor huge. The noise of a CKKS ring of degree N at
/// scale 2^F is about 2 N 2^-F after the products (measured on the SEAL
/// backend: 1e4 to 2.5e4 times 2^-F at N = 8192 and 16384). A context whose
/// scale carries no precision (a mockup computes exactly) is not bounded.
void refuseUnheldIndicators(const HeContext& he,
                            const std::vector<double>& values)
{
  const int n = static_cast<int>(values.size());
  const double scale = he.getDefaultScale();
  if (n < 2 || !(scale > 1) || !std::isfinite(scale))
    return;
  const double unitNoise = 4.0 * he.slotCount() / scale;
  constexpr double tolerance = 0.1;
  // log2 of the largest factor, summed in logarithms so that neither many
  // close values nor many far ones overflow.
  double largestLog = -INFINITY;
  for (int k = 0; k < n; ++k) {
    double log = 0;
    for (int j = 0; j < n; ++j)
      if (j != k)
        log -= std::log2(std::fabs(values[k] - values[j]));
    largestLog = std::max(largestLog, log);
  }
  const double errorLog = largestLog + std::log2(unitNoise);
  if (errorLog <= std::log2(tolerance))
    return;
  std::vector<double> sorted(values);
  std::sort(sorted.begin(), sorted.end());
  int closest = 1;
  for (int i = 2; i < n; ++i)
    if (sorted[i] - sorted[i - 1] < sorted[closest] - sorted[closest - 1])
      closest = i;
  const double neededBits =
      std::ceil(largestLog + std::log2(4.0 * he.slotCount() / tolerance));
  // Quantities known by their log2: in decimal while a double holds them.
  const auto power = [](double log2Value) {
    TextStream out;
    out.precision(2);
    if (std::fabs(log2Value) < 1000)
      out << std::exp2(log2Value);
    else
      out << "2^" << std::round(log2Value);
    return out.str();
  };
  TextStream text;
  text.precision(15);
  text << "oneHot failed: the closest values, " << sorted[closest - 1]
       << " and " << sorted[closest] << ", make the indicators amplify the "
       << "context's precision (about " << power(std::log2(unitNoise))
       << ") by up to " << power(largestLog)
       << ": they would be off by about " << power(errorLog)
       << ", more than 0.1. This needs a precision of "
       << power(std::log2(tolerance) - largestLog) << " or better (about "
       << neededBits
       << " bits of fractional precision at this slot count), or values "
          "further apart.";
  throw std::invalid_argument(text.str());
}

} // namespace

void FunctionEvaluator::oneHot(std::vector<CTile>& res, const CTile& src,
                               const std::vector<double>& values) const
{
  fe_checks::validateFiniteDistinct("oneHot", "values", "value", values);
  const int n = static_cast<int>(values.size());
  if (n < 2)
    res.clear();
  if (n == 0)
    return;
  if (n == 1) {
    // The Lagrange basis of a single value is the constant 1.
    res.emplace_back(he);
    encryptConstant(res[0], 1.0, src.getChainIndex());
    return;
  }

  int b = 1;
  int levels = 0;
  while (b < n) {
    b *= 2;
    ++levels;
  }
  // Thousands of values would run every product before the last level
  // refused; the depth is known before any product. A context that
  // bootstraps by itself regains levels on the way.
  if (he.getTraits().supportsExplicitChainIndices() &&
      !he.getAutomaticBootstrapping()) {
    const int needed = oneHotDepth(values, b, levels);
    const int chainIndex = src.getChainIndex();
    if (chainIndex < needed)
      throw std::invalid_argument(
          "oneHot failed: " + std::to_string(n) +
          " values need a multiplication depth of " + std::to_string(needed) +
          ", but the input is at chain index " + std::to_string(chainIndex) +
          ". Use fewer values, or a ciphertext at chain index " +
          std::to_string(needed) + " or more.");
  }
  refuseUnheldIndicators(he, values);
  // Every refusal above leaves res as the caller gave it.
  res.clear();
  // Node 1 is the root, node i has children 2i and 2i + 1, leaf b + k stands
  // for values[k]; leaves past the last value are absent and count as 1.
  // Each flag is a byte of its own, written by one iteration only.
  std::vector<CTile> tree;
  tree.reserve(2 * static_cast<size_t>(b));
  for (int i = 0; i < 2 * b; ++i)
    tree.emplace_back(he);
  std::vector<char> present(2 * static_cast<size_t>(b), 0);

  const Encoder encoder(he);
  parallelFor(0, n, [&](std::int64_t k) {
    CTile& leaf = tree[b + k];
    leaf = src;
    present[b + k] = 1;
    PTile value(he);
    encoder.encode(value, values[k], -1);
    leaf.subPlain(value);
  });

  for (int first = b / 2; first >= 2; first /= 2) {
    parallelFor(first, 2 * first, [&](std::int64_t i) {
      if (!present[2 * i])
        return;
      tree[i] = tree[2 * i];
      present[i] = 1;
      if (present[2 * i + 1])
        tree[i].multiply(tree[2 * i + 1]);
    });
  }

  for (int k = 0; k < n; ++k)
    res.emplace_back(he);
  parallelFor(0, n, [&](std::int64_t k) {
    const int leaf = b + static_cast<int>(k);
    const int top = (static_cast<int>(k) >> (levels - 1)) & 1;
    // Every factor but (src - values[k]): the other half of the tree, then
    // the sibling of each node on the way down to the leaf.
    res[k] = tree[3 - top];
    for (int depth = 2; depth <= levels; ++depth) {
      const int sibling = (leaf >> (levels - depth)) ^ 1;
      if (present[sibling])
        res[k].multiply(tree[sibling]);
    }
  });

  parallelFor(0, n, [&](std::int64_t k) {
    double d = 1;
    for (int j = 0; j < n; ++j)
      if (j != k)
        d *= values[k] - values[j];
    res[k].multiplyScalar(1 / d);
  });
}

void FunctionEvaluator::multiplyMany(CTileTensor& res,
                                     const std::vector<CTileTensor>& tensors,
                                     int begin, int end)
{
  if (tensors.empty())
    throw std::invalid_argument(
        "multiplyMany failed: the list of tensors is empty.");
  if (begin < 0 || end > static_cast<int>(tensors.size()) || begin >= end)
    throw std::invalid_argument(
        "multiplyMany failed: the range [" + std::to_string(begin) + ", " +
        std::to_string(end) + ") is not a non-empty range of the " +
        std::to_string(tensors.size()) + " tensors.");
  multiplyRange(res, tensors, begin, end);
}

CTileTensor FunctionEvaluator::multiplyMany(const std::vector<CTileTensor>& tensors)
{
  if (tensors.empty())
    throw std::invalid_argument(
        "multiplyMany failed: the list of tensors is empty.");
  CTileTensor res(tensors[0].getHeContext());
  multiplyMany(res, tensors, 0, static_cast<int>(tensors.size()));
  return res;
}

} // namespace vantelis
