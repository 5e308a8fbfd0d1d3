// One-hot indicators by Lagrange bases, and products of many tensors, both
// as balanced trees of products.
#include "math/FunctionEvaluator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/MathUtils.h"
#include "math/impl/FunctionEvaluatorChecks.h"
#include "math/impl/LagrangeErrorBound.h"
#include "math/impl/WholeChange.h"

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

/// b, the smallest power of two not below n (at least 2), and its log2.
void indicatorTree(int n, int& b, int& levels)
{
  b = 2;
  levels = 1;
  while (b < n) {
    b *= 2;
    ++levels;
  }
}

/// Refuses an input whose chain index cannot carry the products of oneHot
/// on values (at least two). Thousands of values would run every product
/// before the last level refused; the depth is known before any product. A
/// context that bootstraps by itself regains levels on the way.
void refuseShallowInput(const HeContext& he, const std::vector<double>& values,
                        int chainIndex)
{
  if (!he.getTraits().supportsExplicitChainIndices() ||
      he.getAutomaticBootstrapping())
    return;
  const int n = static_cast<int>(values.size());
  int b;
  int levels;
  indicatorTree(n, b, levels);
  const int needed = oneHotDepth(values, b, levels);
  if (chainIndex < needed)
    throw std::invalid_argument(
        "oneHot failed: " + std::to_string(n) +
        " values need a multiplication depth of " + std::to_string(needed) +
        ", but the input is at chain index " + std::to_string(chainIndex) +
        ". Use fewer values, or a ciphertext at chain index " +
        std::to_string(needed) + " or more.");
}

/// prod_{j != k}(values[k] - values[j]).
double differencesProduct(const std::vector<double>& values, int k)
{
  double d = 1;
  for (int j = 0; j < static_cast<int>(values.size()); ++j)
    if (j != k)
      d *= values[k] - values[j];
  return d;
}

/// The factor that makes output k 1 at values[k]. The ciphertexts and their
/// bound take the same double.
double normalisingFactor(const std::vector<double>& values, int k)
{
  return 1 / differencesProduct(values, k);
}

void refuseUnnormalisableValues(const std::vector<double>& values)
{
  for (int k = 0; k < static_cast<int>(values.size()); ++k)
    fe_checks::validateNormalisingProduct("oneHot", "the indicator of", "values",
                                          values[k], differencesProduct(values, k));
}

/// The products of oneHot, shared by the ciphertexts and by the bound of
/// their error so that both go through the same operations in the same
/// order. tree holds the leaves b .. b + n - 1 (node 1 is the root, node i
/// has children 2i and 2i + 1; leaves past the last value are absent and
/// count as 1); the inner nodes are filled, then out[k] (n entries) becomes
/// the product of every leaf but b + k. multiply(a, b) sets a to a * b.
template <typename Node, typename Multiply>
void productsOfTheOthers(std::vector<Node>& tree, std::vector<Node>& out,
                         int n, int b, int levels, const Multiply& multiply,
                         bool parallel)
{
  // Each flag is a byte of its own, written by one iteration only.
  std::vector<char> present(2 * static_cast<size_t>(b), 0);
  for (int k = 0; k < n; ++k)
    present[b + k] = 1;
  for (int first = b / 2; first >= 2; first /= 2) {
    parallelFor(
        first, 2 * first,
        [&](std::int64_t i) {
          if (!present[2 * i])
            return;
          tree[i] = tree[2 * i];
          present[i] = 1;
          if (present[2 * i + 1])
            multiply(tree[i], tree[2 * i + 1]);
        },
        parallel);
  }
  parallelFor(
      0, n,
      [&](std::int64_t k) {
        const int leaf = b + static_cast<int>(k);
        const int top = (static_cast<int>(k) >> (levels - 1)) & 1;
        // The other half of the tree, then the sibling of each node on the
        // way down to the leaf.
        out[k] = tree[3 - top];
        for (int depth = 2; depth <= levels; ++depth) {
          const int sibling = (leaf >> (levels - depth)) ^ 1;
          if (present[sibling])
            multiply(out[k], tree[sibling]);
        }
      },
      parallel);
}

/// Hands use the bound of the indicators oneHot makes of values (at least
/// two) on an input at chainIndex, on a context that computes
/// approximately, with their bases and the evaluation that follows the
/// products point by point.
template <typename Use>
auto followIndicators(const HeContext& he, const std::vector<double>& values,
                      int chainIndex, const Use& use)
{
  using Term = LagrangeErrorBound::Term;
  const LagrangeErrorBound bound(
      he, {"oneHot", "indicator", "values", "the input"}, values, chainIndex);
  const int n = static_cast<int>(values.size());
  int b;
  int levels;
  indicatorTree(n, b, levels);
  std::vector<double> factors(n);
  parallelFor(0, n, [&](std::int64_t k) {
    factors[k] = normalisingFactor(values, static_cast<int>(k));
  });
  std::vector<int> bases(n);
  for (int k = 0; k < n; ++k)
    bases[k] = k;
  return use(bound, bases, [&](int point, std::vector<Term>& results) {
    std::vector<Term> tree(2 * static_cast<size_t>(b));
    for (int k = 0; k < n; ++k)
      tree[b + k] = bound.difference(values[point], k);
    results.assign(n, Term());
    productsOfTheOthers(
        tree, results, n, b, levels,
        [&](Term& a, const Term& other) { a = bound.product(a, other); },
        false);
    for (int k = 0; k < n; ++k)
      results[k] = bound.scaledByConstant(results[k], factors[k]);
  });
}

} // namespace

void FunctionEvaluator::oneHot(std::vector<CTile>& target, const CTile& src,
                               const std::vector<double>& values) const
{
  WholeChange<std::vector<CTile>> whole(target);
  std::vector<CTile>& res = whole.get();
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

  int b;
  int levels;
  indicatorTree(n, b, levels);
  refuseShallowInput(he, values, src.getChainIndex());
  refuseUnnormalisableValues(values);
  // A context that computes exactly has only its depth to keep.
  if (!LagrangeErrorBound::computesExactly(he))
    followIndicators(he, values, src.getChainIndex(),
                     [](const LagrangeErrorBound& bound,
                        const std::vector<int>& bases,
                        const LagrangeErrorBound::Evaluation& evaluate) {
                       bound.require(bases, evaluate);
                     });
  // Every refusal above leaves res as the caller gave it.
  res.clear();
  std::vector<CTile> tree;
  tree.reserve(2 * static_cast<size_t>(b));
  for (int i = 0; i < 2 * b; ++i)
    tree.emplace_back(he);

  const Encoder encoder(he);
  parallelFor(0, n, [&](std::int64_t k) {
    CTile& leaf = tree[b + k];
    leaf = src;
    PTile value(he);
    encoder.encode(value, values[k], -1);
    leaf.subPlain(value);
  });

  for (int k = 0; k < n; ++k)
    res.emplace_back(he);
  productsOfTheOthers(
      tree, res, n, b, levels,
      [](CTile& a, const CTile& other) { a.multiply(other); }, true);

  parallelFor(0, n, [&](std::int64_t k) {
    res[k].multiplyScalar(normalisingFactor(values, static_cast<int>(k)));
  });
}

double FunctionEvaluator::oneHotErrorBound(const CTile& src,
                                           const std::vector<double>& values) const
{
  fe_checks::validateFiniteDistinct("oneHot", "values", "value", values);
  if (values.size() < 2)
    return 0;
  refuseShallowInput(he, values, src.getChainIndex());
  refuseUnnormalisableValues(values);
  if (LagrangeErrorBound::computesExactly(he))
    return 0;
  return followIndicators(he, values, src.getChainIndex(),
                          [](const LagrangeErrorBound& bound,
                             const std::vector<int>& bases,
                             const LagrangeErrorBound::Evaluation& evaluate) {
                            return bound.largestDeviation(bases, evaluate);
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
