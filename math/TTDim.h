#ifndef VANTELIS_MATH_TTDIM_H
#define VANTELIS_MATH_TTDIM_H

#include "hebase/utils/SaveableBasic.h"

#include <memory>
#include <string>
#include <vector>

namespace vantelis {

class TTShape;

/// How the elements of a dimension are spread over its tiles.
enum TTDimTilingMethod
{
  BASIC_TILING = 0,
  INTERLEAVED_TILING = 1
};

/// Layout features an operation may or may not accept on a dimension.
enum TTDimFlag
{
  COMPLEX_PACKED_DIM = 0,
  DIAGONALIZED_DIM = 1,
  UNKNOWN_VALUES_DIM = 2,
  FULLY_DUPLICATED_DIM = 3,
  CUSTOM_DUPLICATED_DIM = 4
};

/// The kind of an element-wise operation between two tile tensors; it selects
/// which layouts are compatible and what layout the result takes.
enum ActionType
{
  ADDITIVE_ACTION_TYPE = 0,
  MULTIPLICATIVE_ACTION_TYPE = 1,
  OTHER_ACTION_TYPE = 2
};

/// One dimension of a tile-tensor layout: how many elements it has, how many
/// slots of a tile it takes, and how elements are placed in those slots
/// (duplication, interleaving, unknown unused slots, complex packing and the
/// diagonal layout of a matrix).
///
/// Every mutator validates the result; a failed check throws
/// std::invalid_argument and leaves the dimension as it was. Growing the
/// original size of a dimension whose unused slots hold unknown values is
/// refused by every mutator that can do it, since those values would be read
/// as elements. A dim inside a shape asks the shape's guard (TTShapeGuard)
/// before any change takes effect, whichever mutator makes it.
class TTDim : public SaveableBasic
{
public:
  TTDim(int originalSize, int tileSize, int numDuplicated = 1,
        bool areUnusedSlotsUnknown = false, bool interleaved = false,
        bool isComplexPacked = false);
  TTDim(const TTDim&) = default;
  TTDim& operator=(const TTDim&) = default;
  ~TTDim() override;

  // ---- plain getters ----
  int getOriginalSize() const { return originalSize; }
  int getTileSize() const { return tileSize; }
  int getNumDuplicated() const { return numDuplicated; }
  bool getAreUnusedSlotsUnknown() const { return areUnusedSlotsUnknown; }
  bool getIsComplexPacked() const { return isComplexPacked; }
  bool isInterleaved() const { return interleaved; }
  bool isDiagonalized() const { return diagonalized; }
  int getDiagonalizedBlockSize() const { return diagonalizedBlockSize; }
  int getDiagonalizedDimIndex() const { return diagonalizedDimIndex; }

  // ---- derived quantities ----
  bool isIncomplete() const { return originalSize == -1; }
  bool isDegenerateTile() const { return tileSize == 1; }
  int getNumDuplicatedSlots() const;
  int getOriginalSizeSlots() const;
  int getMinimalExternalSize() const;
  int getExternalSize() const;
  int getNumUsedSlots() const;
  int getNumUnusedSlots() const;
  int getMaxUsedSlotsInTile() const;
  bool isFullyDuplicated() const;

  // ---- mutators ----
  TTDim& setOriginalSize(int size, bool keepInterleavedExternalSize);
  /// The same, naming the operation and the dimension in a refusal.
  TTDim& setOriginalSize(int size, bool keepInterleavedExternalSize,
                         const std::string& operationName,
                         const std::string& dimName);
  TTDim& setTileSize(int size);
  TTDim& setNumDuplicated(int num);
  TTDim& setFullyDuplicated();
  TTDim& setAreUnusedSlotsUnknown(bool value);
  TTDim& setUnusedSlotsUnknown();
  TTDim& setIsComplexPacked(bool value);
  TTDim& setInterleaved(bool value, int externalSizeDivisor);
  TTDim& setInterleavedExternalSize(int newSize);
  TTDim& reduceOriginalSize(int newOriginalSize, int newInterleavedExternalSize);
  void duplicate(int dup = -1);
  void reinterpretOriginalSize(int newSize);
  void setIncomplete();
  /// Not validated: the shape sets both diagonal dims and then validates
  /// the whole layout.
  void setDiagonalized(bool value, int blockSize, int dimIndex);

  // ---- queries ----
  TTDim getAsIncompleteTileSizeAndInterleaved() const;
  bool isEqualOnOriginalSlots(const TTDim& other,
                              bool enforceInterleavedExternalSize) const;
  bool canBecomeFullyDuplicated(bool allowUnknowns) const;
  bool operator==(const TTDim& other) const;
  bool operator!=(const TTDim& other) const { return !(*this == other); }

  void allowPacking(const std::vector<TTDimTilingMethod>& methods,
                    const std::vector<TTDimFlag>& flags,
                    const std::string& operationName) const;
  void allowPackingImpl(const std::vector<TTDimTilingMethod>& methods,
                        const std::vector<TTDimFlag>& flags,
                        const std::string& operationName, const TTShape* shape,
                        int dim) const;
  static void reportPackingError(const std::string& what,
                                 const std::string& operationName,
                                 const TTShape* shape, int dim);

  /// Checks every invariant of the dimension, in a fixed order.
  void validateValues() const;

  /// Refuses an original size above the current one while the unused slots
  /// hold unknown values; the message names the dim by dimName, or by its
  /// own text when dimName is empty.
  void refuseGrowthOverUnknowns(int newOriginalSize,
                                const std::string& operationName,
                                const std::string& dimName = "") const;

  // ---- compatibility of element-wise operations ----
  bool isCompatible(const TTDim& other, ActionType action) const;
  void applyCompatibilityAdjustments(const TTDim& other, ActionType action);

  // ---- text and binary forms ----
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  std::streamoff save(std::ostream& stream) const override;

  /// Reads a saved dimension and checks it before taking it over: a stream
  /// that ends early or holds an invalid dimension is refused and this
  /// dimension keeps its previous values.
  std::streamoff load(std::istream& stream) override;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  friend class TTShape;

  /// The shape a dim lives in, set by that shape. Not part of the dim's
  /// value: a copy belongs to no shape, and an assigned dim stays in its own.
  class ShapeLink
  {
  public:
    ShapeLink() = default;
    ShapeLink(const ShapeLink&) {}
    ShapeLink& operator=(const ShapeLink&) { return *this; }
    TTShape* shape = nullptr;
  };

  /// Applies edit to a copy, validates it (unless told not to) and only then
  /// takes it over through commit.
  template <class Edit>
  TTDim& change(Edit edit, bool validate = true);

  /// Takes over next once the shape this dim lives in approved it.
  void commit(const TTDim& next);

  /// Every derived size divides by the tile size; this refuses a tile size
  /// that a failed setter may have left behind, before any division.
  void requirePositiveTileSize() const;

  int originalSize;
  int externalSize;
  int tileSize;
  int numDuplicated;
  bool areUnusedSlotsUnknown;
  bool interleaved;
  bool isComplexPacked;
  bool diagonalized = false;
  int diagonalizedBlockSize = -1;
  int diagonalizedDimIndex = -1;
  ShapeLink link;
};

} // namespace vantelis

#endif
