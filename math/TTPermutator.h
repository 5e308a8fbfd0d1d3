#ifndef VANTELIS_MATH_TTPERMUTATOR_H
#define VANTELIS_MATH_TTPERMUTATOR_H

#include "hebase/CTile.h"
#include "math/PermutationUtils.h"
#include "math/TTShape.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vantelis {

class CTileTensor;
class HeContext;

/// Moves the values of an encrypted tile tensor into the slots of a tensor of
/// another shape by grouped rotations, plaintext masks and additions. The
/// constructor validates and plans; getPermutation produces the result.
/// Every moved value is multiplied by factor. The permutator keeps a pointer
/// to the source tensor, which must outlive it.
class TTPermutator
{
public:
  /// Destination coordinates -> source coordinates (both in the original
  /// tensors, duplicated dims counted with their copies).
  TTPermutator(const CTileTensor& src,
               const std::map<std::vector<int>, std::vector<int>>& perm,
               const TTShape& destShape, double factor);

  /// (destination, source) slot pairs.
  TTPermutator(const CTileTensor& src, const PermutationList& perm,
               const TTShape& destShape, double factor);

  /// Destination coordinates -> source slot, whose tile index indexes
  /// srcTiles. srcTiles are the used tiles, in flat order, of a tensor of
  /// srcShape, the shape they hold their values under: that of the tensor
  /// they were taken from, or for tiles that hold a value of their own in
  /// every slot, one without unused slots. A move from a slot it declares
  /// unknown is refused, as in the tensor forms.
  TTPermutator(const std::vector<std::shared_ptr<CTile>>& srcTiles,
               const TTShape& srcShape,
               const std::map<std::vector<int>, FlatIndexDetails>& perm,
               const TTShape& destShape, double factor);

  /// Replaces res (bound to a context) by the permuted tensor.
  void getPermutation(CTileTensor& res) const;

  /// Original flat index (column-major, duplicated copies counted as
  /// elements) -> slot, over the slots that hold an element.
  static std::vector<FlatIndexDetails> mapFlatToDetails(const TTShape& shape);

private:
  const HeContext& he;
  const CTileTensor* src = nullptr;
  std::shared_ptr<CTileTensor> bootstrappedSrc;
  std::vector<std::shared_ptr<CTile>> srcTiles;
  /// The shape srcTiles hold their values under; unused in the tensor forms.
  TTShape srcTilesShape;
  TTShape destShape;
  std::vector<int> destOrigSizes;
  std::vector<FlatIndexDetails> destFlatToDetails;
  double factor;
  bool duplicateAfterPermutation = false;
  CTile zeroTile;
  std::map<RotationDetails, std::map<int, std::set<int>>> rotationDetailsMap;
  /// Slot keys of the source's unused slots that hold unknown values.
  std::vector<std::int64_t> unknownSourceSlots;
  /// Slot keys of the destination slots a move already fills.
  std::set<std::int64_t> filledDestinations;

  void init(double factor);
  /// The source tensor's shape, or the one the source tiles are held under.
  const TTShape& getSourceShape() const;
  void validateShapes() const;
  template <typename V>
  void validatePermutation(const std::map<std::vector<int>, V>& perm);
  template <typename V>
  bool hasMappingToDuplicatedSlots(const std::map<std::vector<int>, V>& perm) const;
  bool hasPartiallyDuplicatedDims() const;
  std::vector<int> getOrigSrcElement(const std::vector<int>& cords) const;
  FlatIndexDetails getOrigSrcElement(const FlatIndexDetails& d) const { return d; }

  void updateRotationDetailsMap(const PermutationList& perm);
  void updateRotationDetailsMap(const std::map<std::vector<int>, FlatIndexDetails>& perm);
  void updateRotationDetailsMap(const std::map<std::vector<int>, std::vector<int>>& perm);
  void updateRotationDetailsMapForGivenSlot(int srcTile, int srcSlot,
                                            int dstTile, int dstSlot);
  void validateSourceSlot(const FlatIndexDetails& s) const;
  void validateDestinationSlot(const FlatIndexDetails& d) const;
  int getNumSourceTiles() const;
  /// One number per slot of the grid, for looking slots up.
  std::int64_t slotKey(const FlatIndexDetails& d) const;
  /// The keys of the unused slots of shape that hold unknown values, sorted.
  std::vector<std::int64_t> unknownSlotKeys(const TTShape& shape) const;

  void bootstrapIfNeeded();
  bool consumesChainIndex() const;
  void initZeroes(int chainIndex);
  bool applyMask(CTile& res, const std::set<int>& indexes) const;
  static void addIntermediateValues(CTile& res, const CTile& intermediate,
                                    bool isResUnrescaled,
                                    bool isIntermediateUnrescaled);
};

} // namespace vantelis

#endif
