#ifndef VANTELIS_MATH_PTILETENSOR_H
#define VANTELIS_MATH_PTILETENSOR_H

#include "hebase/PTile.h"
#include "hebase/utils/TextBox.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/TileTensor.h"

#include <memory>
#include <string>
#include <vector>

namespace vantelis {

class CTileTensor;
class TTEncoder;
class TTTileMapping;

/// The plaintext tile tensor: a tensor laid out by a TTShape whose tiles are
/// encoded plaintexts. TTEncoder produces and reads it; it is the plain
/// operand of the encrypted tile tensor's element-wise operations.
///
/// In lazy-encoding mode it keeps the raw values instead of tiles and makes
/// tiles on demand; in lazy-loading mode it can sleep into its lazy-load
/// file and wake up again.
class PTileTensor : public TileTensor
{
public:
  explicit PTileTensor(const HeContext& he);

  /// An unpacked tensor of that shape whose grid holds empty tiles; the
  /// shape is taken as given.
  PTileTensor(const HeContext& he, const TTShape& shape);

  PTileTensor(const PTileTensor& src);
  PTileTensor& operator=(const PTileTensor& src);
  ~PTileTensor() override;

  /// A packed tensor holding copies of the tiles, in flat order, under
  /// shape. heldUnder is the complete shape the tiles hold their values
  /// under (that of the tensor they were decrypted from, say): shape may
  /// tell of their slots only what it tells, or forget it, so that no
  /// unknown value becomes an element or a zero.
  static PTileTensor internalCreateFromPTileVector(const HeContext& he,
                                                   const TTShape& shape,
                                                   const std::vector<PTile>& tiles,
                                                   const TTShape& heldUnder);

  // ---- Saveable ----
  int getContextId() const override;
  void saveImpl(std::ostream& stream) const override;
  void loadImpl(std::istream& stream) override;
  std::string getClassNameImpl() const override { return "PTileTensor"; }

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

public:
  // ---- tile access ----
  std::vector<std::uint64_t> getImplTensorStrides() const override;
  PTile& getTileByFlatIndexImpl(int flatIndex) override;
  const PTile& getTileByFlatIndex(int flatIndex) const override;
  int getNumStoredTiles() const override { return tiles.size(); }
  const PTile* findStoredTile(int flatIndex) const override
  {
    return flatIndex >= 0 && flatIndex < tiles.size() ? &tiles[flatIndex] : nullptr;
  }
  const PTile& getTileAt(const std::vector<int>& inds) const override;
  PTile* getTileByFlatIndexLazy(int flatIndex,
                                const std::vector<int>& mask) const override;

  std::shared_ptr<TileTensor> cloneSharedPtr() const override;
  bool isEncrypted() const override { return false; }

  // ---- operations with an encrypted operand (double dispatch) ----
  void addTo(CTileTensor& target) const override;
  void subFrom(CTileTensor& target) const override;
  void multiplyTo(CTileTensor& target) const override;
  void addToRaw(CTileTensor& target) const override;
  void subFromRaw(CTileTensor& target) const override;
  void multiplyToRaw(CTileTensor& target) const override;
  CTileTensor getMultiply(const CTileTensor& other) const override;
  CTileTensor getMultiplyRaw(const CTileTensor& other) const override;
  CTileTensor getAdd(const CTileTensor& other) const override;
  CTileTensor getAddRaw(const CTileTensor& other) const override;
  CTileTensor getMultiplyAndSum(const CTileTensor& other,
                                int dim) const override;
  CTileTensor getMultiplyAndSum(const CTileTensor& other,
                                const std::vector<int>& dims) const override;
  void multiplyAndSumTo(CTileTensor& other, int dim) const override;
  void multiplyAndSumTo(CTileTensor& other,
                        const std::vector<int>& dims) const override;

  // ---- chain index ----
  int getChainIndex() const override;
  void setChainIndex(int chainIndex);
  void setChainIndex(const PTileTensor& other);
  void reduceChainIndex();
  PTileTensor getSetChainIndex(int chainIndex) const;
  PTileTensor getSetChainIndex(const PTileTensor& other) const;
  PTileTensor getReduceChainIndex() const;

  // ---- rotation and slicing ----
  /// Rotates every tile by offset steps of the dimension; an offset that is
  /// a multiple of the dimension's tile size changes nothing.
  void rotateTilesAlongDim(int dim, int offset);
  PTileTensor getRotateTilesAlongDim(int dim, int offset) const;

  /// False on a GPU tensor; otherwise whether the grid has several tiles.
  bool shouldParallelize() const;

  /// The tiles of a range of indices along one dimension. A negative dim
  /// counts from the end. Slots the slice leaves behind are declared unknown.
  PTileTensor getSlice(int dim, int startIndex, int sliceDepth) const;

  // ---- raw data of lazy encoding ----
  void setRawData(const DoubleTensor& values);
  void setRawDataComplex(const ComplexTensor& values);
  void clearRawData();
  const DoubleTensor* getRawData() const { return rawData.get(); }
  const ComplexTensor* getRawDataComplex() const
  {
    return rawDataComplex.get();
  }
  bool getRawDataIsComplex() const { return rawDataIsComplex; }
  const TTShape& getPreprocessedShape() const { return preprocessedShape; }
  int getValsId() const { return valsId; }
  std::shared_ptr<const TTTileMapping> getTileMapping() const
  {
    return tileMapping;
  }

  // ---- lazy modes ----
  void sleep(bool saveToFile) override;
  void wakeup() override;

  // ---- diagnostics ----
  double assertIntegrity(double epsilon) const override;
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  void debugPrintContent(std::ostream& out) const;
  bool debugPrintTileArray(std::ostream& out) const;
  bool printTilesAsBoxed() const;
  TextBox getTileAsBox(int flatIndex) const;

private:
  friend class TTEncoder;
  friend class CTileTensor;

  /// The content decoded from the tiles (or the raw data of a lazily encoded
  /// tensor), in the original sizes.
  DoubleTensor decodeContent() const;

  /// Each tile of the grid is assigned from the source in parallel.
  void copyFrom(const PTileTensor& src);

  TileGrid<PTile> tiles;
  std::unique_ptr<DoubleTensor> rawData;
  std::unique_ptr<ComplexTensor> rawDataComplex;
  TTShape preprocessedShape;
  bool rawDataIsComplex = false;
  int valsId = -1;
  std::shared_ptr<const TTTileMapping> tileMapping;
};

} // namespace vantelis

#endif
