#ifndef VANTELIS_MATH_SORTNETWORK_H
#define VANTELIS_MATH_SORTNETWORK_H

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantelis {

class DoubleTensor;

/// One stage of a sorting network: disjoint compare-exchange gates that all
/// join a position e with e + dist (positions 1-based), applied at once.
class SortNetworkStage
{
public:
  SortNetworkStage() = default;
  SortNetworkStage(int dist, const std::vector<int>& entries);

  int getDist() const { return dist; }
  const std::vector<int>& getEntries() const { return entries; }

  /// max(entries) + dist.
  int computeLargestEntry() const;
  /// Builds the n x 1 masks of the left elements, the right elements and
  /// the positions no gate touches.
  void computeMasks(int n);

  /// The stored mask; with another size, a mask of that many rows in which
  /// only the gates that fit count.
  DoubleTensor getLeftEntriesMask(std::optional<int> size = std::nullopt) const;
  DoubleTensor getRightEntriesMask(std::optional<int> size = std::nullopt) const;
  DoubleTensor getNotTouchedMask(std::optional<int> size = std::nullopt) const;

  /// Reads one line "dist, e1, ..., em" into stage; false at the end of
  /// the stream, stage unchanged.
  static bool loadFromTxt(SortNetworkStage& stage, std::istream& in);

private:
  std::vector<int> entries;
  int dist = 0;
  std::shared_ptr<DoubleTensor> leftEntriesMask;
  std::shared_ptr<DoubleTensor> rightEntriesMask;
  std::shared_ptr<DoubleTensor> notTouchedMask;

  /// A mask of size rows: base everywhere, mark at the chosen ends of the
  /// gates that fit.
  DoubleTensor buildMask(int size, double base, double mark, bool left,
                         bool right) const;
};

/// A sorting network: stages applied in order, generated as Batcher's
/// odd-even merge sort or read from text.
class SortNetwork
{
public:
  SortNetwork() = default;

  int getLargestEntry() const { return largestEntry; }
  const std::vector<SortNetworkStage>& getStages() const { return stages; }
  int getNumStages() const { return static_cast<int>(stages.size()); }
  const SortNetworkStage& getStage(int i) const { return stages.at(i); }

  /// Appends every stage of the stream, then builds the masks of all stages.
  void loadFromTxt(std::istream& in);
  void loadFromTxt(const std::string& fileName);

  /// Batcher's network on 2^logN elements, logN from 1 to 18: beyond, its
  /// masks would exceed maxMaskPositions.
  static SortNetwork createBatcherSort(int logN);

  /// Refuses (std::invalid_argument, the message starting with operation
  /// and " failed: ") a network that does not sort n positions into
  /// decreasing order with the gates that fit below n, as the masks of size
  /// n keep them. A network of createBatcherSort sorts every n up to its
  /// size; any other is checked on every input of zeros and ones (which
  /// settles it for all inputs) when n is at most maxCheckedPositions, and
  /// refused beyond: whether a network sorts is too hard to decide in
  /// general.
  void validateSorts(const std::string& operation, int n) const;

  /// The furthest position a gate read from text may reach (entry plus
  /// distance): a network sorts at most this many values.
  static constexpr int maxPosition = 1 << 20;
  /// The most mask positions (stages times furthest position) a network
  /// read from text may need: 64 stages over 2^20 values, or more stages
  /// over fewer.
  static constexpr long long maxMaskPositions = 1 << 26;
  /// The most positions validateSorts checks a network on: 2^20 inputs of
  /// zeros and ones, 64 at a time, take a few milliseconds, far less than
  /// the encrypted comparison of a single stage.
  static constexpr int maxCheckedPositions = 20;

private:
  int largestEntry = 0;
  /// The positions the network is known to sort by its construction. Its
  /// gates send the larger value to the lower position, so on values padded
  /// at the end with ones smaller than all, no gate reaching beyond n ever
  /// moves one: dropping those gates keeps the first n positions sorted. And
  /// stages appended after a sorting network leave sorted values as they
  /// are. 0 for a network read from text.
  int sortedPositions = 0;
  std::vector<SortNetworkStage> stages;
};

} // namespace vantelis

#endif
