#ifndef VANTELIS_MATH_TTITERATOR_H
#define VANTELIS_MATH_TTITERATOR_H

#include "math/TensorIterator.h"
#include "math/TensorIteratorTarget.h"

#include <memory>
#include <ostream>
#include <vector>

namespace vantelis {

class TTShape;
class TTDiagUtils;

/// Walks the slots of the tiles of a tile-tensor layout and tells, for the
/// slot it stands on, the tile (external position, dimension 0 fastest), the
/// slot in the tile (internal position, the last dimension fastest), whether
/// the slot holds an element and, if so, the flat index of that element in
/// the plain tensor (original position, dimension 0 fastest).
///
/// This is the one definition of a layout's slot-to-element mapping. The
/// shape is referred to, not copied: it must outlive the iterator.
class TTIterator : private TensorIteratorTarget
{
public:
  explicit TTIterator(const TTShape& shape);
  TTIterator(const TTIterator& other);
  TTIterator& operator=(const TTIterator&) = delete;
  ~TTIterator() override;

  /// The next slot of the tile; false after the last, standing on the first
  /// slot again.
  bool nextInTile();

  /// The next used slot of the tile, from a used slot; false when none
  /// follows, standing on the first slot of the tile.
  bool nextUsedInTile();

  /// From the first slot of a tile: stands on its first used slot, or returns
  /// false when the tile holds no element at all (a tile of padding).
  bool moveToFirstUsedInTile();

  /// The next tile; false after the last, standing on tile 0.
  bool nextTile();
  void setTile(int tile);
  void setExternalIndex(int dim, int value);

  int getInternalPos() const { return internalIterator.getPos(); }
  int getExternalPos() const { return externalIterator.getPos(); }
  int getOriginalPos() const { return originalIterator.getPos(); }
  bool isUsed() const { return numInvalidDims == 0; }
  bool isUnknown() const { return numUnknownDims > 0; }
  int getOriginalComplexPackedImaginaryPos() const
  {
    return getOriginalPos() + complexPackedImagStep;
  }
  const std::vector<int>& getLogicalIndexes() const { return logicalCurrent; }
  const TensorIterator& getInternalIterator() const { return internalIterator; }
  const TensorIterator& getExternalIterator() const { return externalIterator; }

  /// Checks the state against expected values; prints the iterator and throws
  /// std::runtime_error naming every difference.
  void assertEquals(int internalPos, int externalPos, int originalPos,
                    bool used, bool unknown) const;

  void debugPrint(std::ostream& out) const;

private:
  /// The callback of internalIterator: dimension dim of the slot moved.
  void set(int dim, int value) override;

  void updateLogical(int dim, int logical, bool force);
  void enterTile();

  TensorIterator internalIterator;
  TensorIterator externalIterator;
  std::vector<int> logicalLimit;
  std::vector<int> logicalAtTileStart;
  std::vector<int> logicalCurrent;
  std::vector<bool> logicalValid;
  int numInvalidDims = 0;
  int numUnknownDims = 0;
  int complexPackedImagStep = 0;
  bool diagonalized = false;
  TensorIterator originalIterator;
  const TTShape& shape;
  std::shared_ptr<const TTDiagUtils> diagUtils;
};

std::ostream& operator<<(std::ostream& out, const TTIterator& it);

} // namespace vantelis

#endif
