// Sorting networks and their per-stage slot masks.
#include "math/SortNetwork.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <stdexcept>

#include "hebase/FileUtils.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/TextIoUtils.h"
#include "math/DoubleTensor.h"
#include "math/MathUtils.h"

namespace vantelis {

SortNetworkStage::SortNetworkStage(int dist, const std::vector<int>& entries)
    : entries(entries), dist(dist)
{
}

// Requires at least one entry. The stages that loadFromTxt reads and those that createBatcherSort
// adds always have one. For example, dist 2 with entries {1, 4} gives 6.
int SortNetworkStage::computeLargestEntry() const
{
  return *std::max_element(entries.begin(), entries.end()) + dist;
}

// Entries are 1-based, so gate e sets rows e - 1 and e - 1 + dist. n must exceed every such row,
// which holds when n is at least computeLargestEntry. For example, dist 2, entries {1, 2} and n 5
// give left 1,1,0,0,0, right 0,0,1,1,0 and not touched 0,0,0,0,1.
void SortNetworkStage::computeMasks(int n)
{
  auto left = std::make_shared<DoubleTensor>();
  auto right = std::make_shared<DoubleTensor>();
  auto notTouched = std::make_shared<DoubleTensor>();
  left->init(std::vector<int>{n, 1}, 0.0);
  right->init(std::vector<int>{n, 1}, 0.0);
  notTouched->init(std::vector<int>{n, 1}, 1.0);
  for (int e : entries) {
    left->at(e - 1) = 1;
    right->at(e - 1 + dist) = 1;
    notTouched->at(e - 1) = 0;
    notTouched->at(e - 1 + dist) = 0;
  }
  // The three members are replaced together, and only after every mask is filled.
  leftEntriesMask = left;
  rightEntriesMask = right;
  notTouchedMask = notTouched;
}

DoubleTensor SortNetworkStage::buildMask(int size, double base, double mark,
                                         bool left, bool right) const
{
  DoubleTensor res;
  res.init(std::vector<int>{size, 1}, base);
  for (int e : entries) {
    // A gate whose right end falls at or past size is dropped whole, from both ends, so a cut mask
    // never keeps half a gate. For example, with size 3, dist 2 and entries {1, 2}, gate 1 joins
    // rows 0 and 2 and stays, while gate 2 would reach row 3 and is skipped. The not-touched mask
    // is then 0, 1, 0.
    if (e - 1 + dist >= size)
      continue;
    if (left)
      res.at(e - 1) = mark;
    if (right)
      res.at(e - 1 + dist) = mark;
  }
  return res;
}

DoubleTensor SortNetworkStage::getLeftEntriesMask(std::optional<int> size) const
{
  always_assert(leftEntriesMask != nullptr);
  // A requested size different from the stored one is rebuilt from the entries, not cut from the
  // stored mask. It keeps exactly the gates validateSorts keeps for that size.
  if (!size || *size == leftEntriesMask->size())
    return *leftEntriesMask;
  return buildMask(*size, 0, 1, true, false);
}

DoubleTensor SortNetworkStage::getRightEntriesMask(std::optional<int> size) const
{
  always_assert(rightEntriesMask != nullptr);
  if (!size || *size == rightEntriesMask->size())
    return *rightEntriesMask;
  return buildMask(*size, 0, 1, false, true);
}

DoubleTensor SortNetworkStage::getNotTouchedMask(std::optional<int> size) const
{
  always_assert(notTouchedMask != nullptr);
  if (!size || *size == notTouchedMask->size())
    return *notTouchedMask;
  // The not-touched mask starts at 1 and clears both ends of each gate that fits, so a position
  // whose gate is cut off counts as untouched.
  return buildMask(*size, 1, 0, true, true);
}

bool SortNetworkStage::loadFromTxt(SortNetworkStage& stage, std::istream& in)
{
  std::vector<int> values;
  if (!TextIoUtils::parseCsvLine(values, in, ','))
    return false;
  const std::string prefix = "Invalid format for SortNetworkStage. ";
  if (values.size() < 2)
    throw std::runtime_error(prefix +
                             "Expected format is: dist, ind_1, ..., ind_m.");
  const int dist = values[0];
  if (dist < 1)
    throw std::runtime_error(
        prefix + "A positive distance is expected. The read distance is " +
        std::to_string(dist) + ".");
  std::vector<int> entries(values.begin() + 1, values.end());
  // Collects both ends of every gate on the line. For example, "2, 1, 3" joins 1 with 3 and 3 with
  // 5, so position 3 repeats and the line is refused.
  std::set<int> touched;
  for (int e : entries) {
    if (e < 1)
      throw std::runtime_error(prefix +
                               "All compare entries must be strictly positive, "
                               "while the following entry has been read: " +
                               std::to_string(e) + ".");
    // Every position sizes the stages' masks: one past the bound would ask
    // for tables no tensor could fill (and e + dist must not overflow).
    if (static_cast<long long>(e) + dist > SortNetwork::maxPosition)
      throw std::runtime_error(
          prefix + "Compare entries and distances may reach position " +
          std::to_string(SortNetwork::maxPosition) +
          " at most, while the following gate goes further: " +
          std::to_string(e) + " at distance " + std::to_string(dist) + ".");
    // Gates of one stage run at once, so no two may touch one position.
    for (int p : {e, e + dist})
      if (!touched.insert(p).second)
        throw std::runtime_error(
            prefix + "The gates of a stage must not share a position, while "
                     "position " +
            std::to_string(p) + " is shared.");
  }
  // Stage is written only after every check has passed, so a refused line throws with stage as it
  // was.
  stage.dist = dist;
  stage.entries = entries;
  return true;
}

void SortNetwork::loadFromTxt(std::istream& in)
{
  // Built aside: a refused line leaves the network as it was.
  std::vector<SortNetworkStage> loaded = stages;
  // Starts from the current furthest position, so the masks of stages already loaded are rebuilt
  // below at the new, possibly larger, length.
  int largest = largestEntry;
  SortNetworkStage stage;
  while (SortNetworkStage::loadFromTxt(stage, in)) {
    loaded.push_back(stage);
    largest = std::max(largest, stage.computeLargestEntry());
    // Every stage keeps masks as long as the furthest position: a short
    // text of many far-reaching lines would otherwise ask for gigabytes.
    const long long positions = static_cast<long long>(loaded.size()) * largest;
    // Checked after each line, before any mask is built and before more lines are read. For
    // example, 65 stages reaching position 2^20 need 65 * 2^20 positions, one stage past the bound
    // of 64 * 2^20.
    if (positions > maxMaskPositions)
      throw std::runtime_error(
          "Cannot load the sorting network: " + std::to_string(loaded.size()) +
          " stages reaching position " + std::to_string(largest) +
          " would need masks of " + std::to_string(positions) +
          " positions, more than " + std::to_string(maxMaskPositions));
  }
  // Every stage, old ones included, gets masks of the same length, largest. The getters compare a
  // requested size against that length.
  for (SortNetworkStage& s : loaded)
    s.computeMasks(largest);
  // The network changes only here, once every line is read and every mask built.
  stages = std::move(loaded);
  largestEntry = largest;
}

void SortNetwork::loadFromTxt(const std::string& fileName)
{
  std::ifstream in =
      FileUtils::openIfstream(fileName, std::ios_base::in, std::ios_base::badbit);
  loadFromTxt(in);
}

namespace {

/// Stages times positions of Batcher's network on 2^logN elements, for
/// logN below 40.
long long batcherMaskPositions(int logN)
{
  // logN (logN + 1) is even, so the halving is exact before scaling by 2^logN. For example, logN
  // 18 gives 171 stages times 262144, or 44826624 positions.
  return static_cast<long long>(logN) * (logN + 1) / 2 * (1LL << logN);
}

} // namespace

SortNetwork SortNetwork::createBatcherSort(int logN)
{
  if (logN <= 0)
    throw std::invalid_argument(
        "createBatcherSort requires logN to be positive. The given logN is " +
        std::to_string(logN) + ". ");
  // The network has logN (logN + 1) / 2 stages, each keeping masks as long
  // as all 2^logN positions: refused before anything is allocated when
  // that exceeds the bound networks read from text obey.
  int largestLogN = 1;
  // Grows while the next size fits. logN 19 would need 190 * 524288 = 99614720 positions, above
  // maxMaskPositions of 67108864, so largestLogN ends at 18.
  while (batcherMaskPositions(largestLogN + 1) <= maxMaskPositions)
    ++largestLogN;
  if (logN > largestLogN)
    throw std::invalid_argument(
        "createBatcherSort cannot build a network on 2^" + std::to_string(logN) +
        " elements: its masks would need more than " +
        std::to_string(maxMaskPositions) +
        " positions. logN may be at most " + std::to_string(largestLogN) +
        ".");
  const int n = static_cast<int>(MathUtils::integerPow2(logN));
  SortNetwork net;
  // p is the length of the sorted runs being merged and k the compare distance inside a merge,
  // halving from p to 1. Each (p, k) pair gives at most one stage, logN (logN + 1) / 2 in all.
  for (int p = 1; p < n; p *= 2) {
    for (int k = p; k >= 1; k /= 2) {
      std::vector<int> entries;
      // When k equals p the gates start at 0, otherwise at k, and they step by 2k. last keeps i +
      // j + k inside the n elements.
      for (int j = k % p; j < n - k; j += 2 * k) {
        const int last = std::min(k - 1, n - j - k - 1);
        for (int i = 0; i <= last; ++i) {
          // Keeps only gates whose two ends lie in the same block of 2p elements. For logN 2 (n
          // 4): p 1, k 1 gives dist 1 with entries {1, 3}; p 2, k 2 gives dist 2 with entries {1,
          // 2}; p 2, k 1 gives dist 1 with entry {2}.
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) {
            // Stores the entry 1-based, and largestEntry tracks the gate's 1-based right end i + j
            // + k + 1.
            entries.push_back(i + j + 1);
            net.largestEntry = std::max(net.largestEntry, i + j + k + 1);
          }
        }
      }
      if (!entries.empty())
        net.stages.emplace_back(k, entries);
    }
  }
  for (SortNetworkStage& s : net.stages)
    s.computeMasks(net.largestEntry);
  // Records that the network sorts all n positions, so validateSorts skips its check for any
  // dimension up to n.
  net.sortedPositions = n;
  return net;
}

namespace {

/// Word w of the inputs of zeros and ones on which a network is checked:
/// input t (bit b of word w is t = 64 w + b) holds bit p of t at position p.
std::uint64_t zeroOneInputs(int p, std::uint64_t w)
{
  static const std::uint64_t lowBits[6] = {
      0xAAAAAAAAAAAAAAAAULL, 0xCCCCCCCCCCCCCCCCULL, 0xF0F0F0F0F0F0F0F0ULL,
      0xFF00FF00FF00FF00ULL, 0xFFFF0000FFFF0000ULL, 0xFFFFFFFF00000000ULL};
  // For p below 6, bit p of t depends only on b, so the word is the same fixed pattern for every
  // w.
  if (p < 6)
    return lowBits[p];
  // From p 6 up, bit p of t = 64 w + b is bit p - 6 of w, the same for all 64 values of b, so the
  // word is all ones or all zeros.
  return (w >> (p - 6)) & 1 ? ~std::uint64_t{0} : 0;
}

// Formats, for example, {1, 0, 1} as "(1, 0, 1)".
std::string zeroOneText(const std::vector<int>& v)
{
  std::string text = "(";
  for (size_t i = 0; i < v.size(); ++i)
    text += (i ? ", " : "") + std::to_string(v[i]);
  return text + ")";
}

} // namespace

void SortNetwork::validateSorts(const std::string& operation, int n) const
{
  // One position or fewer is always sorted, and a network from createBatcherSort is known to sort
  // every n up to its size.
  if (n <= 1 || n <= sortedPositions)
    return;
  if (n > maxCheckedPositions)
    throw std::invalid_argument(
        operation + " failed: a sorting network read from text is checked to "
                    "sort at most " +
        std::to_string(maxCheckedPositions) + " elements, and the dimension has " +
        std::to_string(n) +
        "; use a network made by createBatcherSort for more.");
  // Keeps only gates with both ends below n, converted to 0-based, in stage order. Gates within
  // one stage are disjoint, so their order inside it does not change the result.
  std::vector<std::pair<int, int>> gates;
  for (const SortNetworkStage& stage : stages)
    for (int e : stage.getEntries())
      if (e - 1 + stage.getDist() < n)
        gates.emplace_back(e - 1, e - 1 + stage.getDist());
  // Every input of zeros and ones, 64 to a word, a block of words at a
  // time; a gate sends the larger value to the left: an or and an and.
  const std::uint64_t inputs = std::uint64_t{1} << n;
  // n is at most 20 here, so there are at most 2^20 inputs and 16384 words.
  const std::uint64_t words = (inputs + 63) / 64;
  // Fewer than 64 inputs (n below 6) leave the high bits of the only word unused; for example, n 3
  // gives 8 inputs and a mask of the low 8 bits. From 64 inputs on, their count is a multiple of
  // 64 and every word is full.
  const std::uint64_t lastMask = inputs < 64 ? (std::uint64_t{1} << inputs) - 1
                                             : ~std::uint64_t{0};
  constexpr std::uint64_t blockWords = 64;
  // Holds up to blockWords words per position, position-major: word w of position p sits at p *
  // blockWords + w.
  std::vector<std::uint64_t> wires(static_cast<size_t>(n) * blockWords);
  for (std::uint64_t first = 0; first < words; first += blockWords) {
    const std::uint64_t count = std::min(blockWords, words - first);
    for (int p = 0; p < n; ++p)
      for (std::uint64_t w = 0; w < count; ++w)
        wires[p * blockWords + w] = zeroOneInputs(p, first + w);
    for (const auto& [left, right] : gates)
      for (std::uint64_t w = 0; w < count; ++w) {
        std::uint64_t& l = wires[left * blockWords + w];
        std::uint64_t& r = wires[right * blockWords + w];
        // On zeros and ones the maximum is the or and the minimum the and, so the left wire ends
        // with the larger value and the right with the smaller.
        const std::uint64_t larger = l | r;
        r &= l;
        l = larger;
      }
    for (int p = 0; p + 1 < n; ++p)
      for (std::uint64_t w = 0; w < count; ++w) {
        // A set bit is an input with 0 at p and 1 at p + 1, which is out of decreasing order.
        // lastMask drops the bits that stand for no input.
        const std::uint64_t unsorted =
            ~wires[p * blockWords + w] & wires[(p + 1) * blockWords + w] & lastMask;
        if (!unsorted)
          continue;
        // The lowest set bit gives the first failing input t. For example, with n 2 and no gates,
        // the input with 0 at position 0 and 1 at position 1 is t 2, reported as turning (0, 1)
        // into (0, 1).
        const std::uint64_t t = 64 * (first + w) + __builtin_ctzll(unsorted);
        std::vector<int> in(n);
        std::vector<int> out(n);
        for (int q = 0; q < n; ++q) {
          in[q] = (t >> q) & 1;
          // Reads bit t % 64 of the word for position q in the current block.
          out[q] = (wires[q * blockWords + w] >> (t % 64)) & 1;
        }
        throw std::invalid_argument(
            operation + " failed: the sorting network does not sort " +
            std::to_string(n) + " elements: it turns " + zeroOneText(in) +
            " into " + zeroOneText(out) +
            ", not into decreasing order. Give a network that sorts the "
            "dimension, such as one made by createBatcherSort.");
      }
  }
}

} // namespace vantelis
