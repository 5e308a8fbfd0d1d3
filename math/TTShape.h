#ifndef VANTELIS_MATH_TTSHAPE_H
#define VANTELIS_MATH_TTSHAPE_H

#include "hebase/utils/SaveableBasic.h"
#include "math/TTDim.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantelis {

class TTShape;

/// What the owner of a shape installs on it when the shape describes content
/// (a tile tensor's tiles): every change of that shape, and of each of its
/// dims, is put to the guard before it takes effect.
class TTShapeGuard
{
public:
  /// Throws to refuse turning current into next; changes neither.
  virtual void approveShapeChange(const TTShape& current,
                                  const TTShape& next) const = 0;

protected:
  ~TTShapeGuard() = default;
};

/// The layout of a tile tensor: its dimensions, in order, and whether the
/// first two of them hold a matrix in diagonal order.
///
/// Inside a tile the last dimension varies fastest; the tile grid has the
/// external sizes as its extents. Shape errors are reported here: a report on
/// the standard error stream after "TT shape error:", then
/// std::invalid_argument carrying the message.
///
/// Every edit, the load and every mutator of a dim reached through getDim()
/// ask the installed guard, if any, before they change anything. The guard
/// belongs to the shape object, not to its value: a copy has none, and
/// assignment keeps the target's guard without asking it, since assigning is
/// how the owner itself replaces its shape along with what it describes.
class TTShape : public SaveableBasic
{
public:
  TTShape();
  /// One incomplete dimension per tile size.
  explicit TTShape(const std::vector<int>& tileSizes);
  TTShape(std::initializer_list<int> tileSizes);
  TTShape(const TTShape& other);
  TTShape(TTShape&& other) noexcept;
  TTShape& operator=(const TTShape& other);
  TTShape& operator=(TTShape&& other) noexcept;
  ~TTShape() override;

  /// The guard asked before every change (nullptr for none). The owner that
  /// installs it must outlive its use here.
  void installGuard(const TTShapeGuard* newGuard);

  /// Exchanges the values of the two shapes; each keeps its own guard, and
  /// neither is asked (the owners' own door, as assignment).
  void swapValue(TTShape& other) noexcept;

  // ---- access ----
  int getNumDims() const { return static_cast<int>(dims.size()); }
  TTDim& getDim(int i);
  const TTDim& getDim(int i) const;
  bool isDiagonalized() const { return diagonalized; }

  // ---- sizes and content ----
  std::vector<int> getOriginalSizes(bool includeDuplications) const;
  std::vector<int> getTileSizes() const;
  std::vector<int> getExternalSizes() const;
  /// Counted in 64 bits; a count an int cannot hold (only reachable by
  /// growing a dim through getDim()) is refused with std::invalid_argument.
  std::int64_t getNumUsedTiles() const;
  std::int64_t getNumSlotsInTile() const;
  int getNumOriginalSlots() const;
  bool isIncomplete() const;
  bool areAllDimsIncomplete() const;
  int getNumIncompleteDims() const;
  int getNumComplexPackedDims() const;
  int getComplexPackedDim() const;
  bool containsUnknownUnusedSlots() const;
  bool includesDuplicatedSlots() const;
  bool isDegenerateTileDim(int i) const;
  int getRotateOffsetOfDim(int d) const;
  bool isRotatable(int d) const;
  bool isBatchPacking(int numDims) const;
  bool operator==(const TTShape& other) const;
  bool operator!=(const TTShape& other) const { return !(*this == other); }

  // ---- edits ----
  void setOriginalSizes(const std::vector<int>& orgSizes,
                        bool keepInterleavedExternalSizes);
  void setOriginalSizes(std::initializer_list<int> orgSizes,
                        bool keepInterleavedExternalSizes);
  void setAllUnusedSlotsUnknown();
  void clearUnknowns();
  void removeDuplications();
  void setAllInterleaved();
  void setDiagonalized(bool on);
  void addDim(const TTDim& dim, int pos = -1);
  void insertDimAt(const TTDim& dim, int pos);
  void removeDim(int d);
  void reorderDims(const std::vector<int>& order);
  void splitDimTile(int d, int tileSize1, int tileSize2);

  // ---- new shapes from this one ----
  TTShape getSubShape(int first, int last) const;
  TTShape getWithDuplicatedDims(const std::vector<int>& dimsToDuplicate) const;
  TTShape getWithDuplicatedDims(std::initializer_list<int> dimsToDuplicate) const;
  TTShape getWithDuplicatedDim(int d) const;
  TTShape getIncompleteTileSizesAndInterleaved() const;

  // ---- checks and reports ----
  void validate() const;
  /// Refuses a shape whose tiles or tile grid would hold more than the
  /// largest int entries; every edit of the dims checks it.
  void requireCountsFit() const;
  void validateDimExists(int d) const;
  void assertOriginalSizes(const std::vector<int>& sizes) const;
  void allowDimPacking(int d, const std::vector<TTDimTilingMethod>& methods,
                       const std::vector<TTDimFlag>& flags,
                       const std::string& operationName) const;
  void printError(const std::string& message, int d) const;
  [[noreturn]] void reportError(const std::string& message, int d) const;
  [[noreturn]] void reportError(const std::string& message,
                                const TTShape& expected) const;
  [[noreturn]] void reportError(const std::string& message, int d,
                                const TTDim& expected) const;

  // ---- compatibility of element-wise operations ----
  bool isCompatible(const TTShape& other, ActionType action) const;
  void assertCompatible(const TTShape& other, ActionType action,
                        const std::string& extraText = "") const;
  void applyCompatibilityAdjustments(const TTShape& other, ActionType action);

  // ---- text and binary forms ----
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  std::string tileLayoutToString() const;

  std::streamoff save(std::ostream& stream) const override;

  /// Reads a saved shape and checks it before taking it over: the number of
  /// dimensions, every dimension, the diagonal layout and the sizes of tiles
  /// and tile grid. On failure this shape keeps its previous content.
  std::streamoff load(std::istream& stream) override;

  /// The most dimensions a saved shape may declare.
  static const int maxSavedDims = 1024;

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  friend class TTDim;

  /// Applies edit to a copy of the dims and takes them over, through commit,
  /// once they pass requireCountsFit().
  template <class Edit>
  void changeDims(Edit edit);

  /// Takes over the value of next once the guard approved it.
  void commit(TTShape&& next);

  /// Asks the guard about dim (one of this shape's) becoming next.
  void approveDimChange(const TTDim& dim, const TTDim& next) const;

  /// Tells every dim that it lives in this shape.
  void linkDims();

  bool diagonalized = false;
  std::vector<TTDim> dims;
  const TTShapeGuard* guard = nullptr;
};

} // namespace vantelis

#endif
