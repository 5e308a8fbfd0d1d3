#ifndef VANTELIS_MATH_CTILETENSOR_H
#define VANTELIS_MATH_CTILETENSOR_H

#include "hebase/BitwiseEvaluator.h"
#include "hebase/CTile.h"
#include "math/TileTensor.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantelis {

class BootstrapEvaluator;
class Encoder;
class MatchedPlainTiles;
class PTile;
class PTileTensor;
class TTEncoder;
class TensorProjector;

/// The encrypted tile tensor: a multi-dimensional array of encrypted values
/// laid out by a TTShape over a column-major grid of ciphertext tiles.
///
/// Operations change the tensor in place; the forms prefixed "get" work on a
/// copy and return it. Loops over the tiles run in parallel, on one thread
/// when the tensor has a single tile or lives on a GPU.
///
/// An in-place operation checks every cause of refusal it can know before
/// the work (keys, chain indices and levels, scales, shapes, contexts, its
/// arguments, operands encoded on demand) before its first tile changes, so
/// that a refused call leaves the tensor as it was; it then works on the
/// tiles themselves and keeps no copy of them. One that fails inside the
/// work (out of memory) leaves the tensor partly computed, to be discarded.
class CTileTensor : public TileTensor
{
public:
  /// A tile operation given as a member function of CTile.
  using TileMethod = void (CTile::*)(const Tile&);
  /// A tile operation given as a function of the output tile and the other
  /// operand's tile.
  using TileFunction = std::function<void(CTile&, const Tile&)>;
  /// A bitwise operation of two ciphertext tiles.
  using BitwiseMethod = CTile (BitwiseEvaluator::*)(const CTile&,
                                                    const CTile&) const;

  explicit CTileTensor(const HeContext& he);

  /// An unpacked tensor whose grid has the shape's external sizes, every
  /// tile empty. The shape is not validated here.
  CTileTensor(const HeContext& he, const TTShape& shape);

  CTileTensor(const CTileTensor& src);
  CTileTensor(CTileTensor&& src);
  CTileTensor& operator=(const CTileTensor& src);
  CTileTensor& operator=(CTileTensor&& src);
  ~CTileTensor() override;

  /// A packed one-tile tensor holding tile under shape, whose incomplete
  /// dimensions are completed from the tile sizes.
  ///
  /// heldUnder is what the tile holds: the shape of the tensor it was taken
  /// from, or for a tile that holds a value of its own in every slot (an
  /// encrypted vector) a shape without unused slots; its incomplete dims
  /// are completed in the same way. shape may tell only what heldUnder
  /// tells of the slots, or forget it, as the live shape of a tensor of the
  /// tile could change: no unknown value (a partial sum, say) becomes an
  /// element or a zero.
  static CTileTensor createSingleTile(const HeContext& he, const TTShape& shape,
                                      const CTile& tile, const TTShape& heldUnder);
  static void verifyAndCompleteTileShape(TTShape& shape);
  /// Refuses a dim of a shape given to tiles made elsewhere that declares
  /// its unused slots zeros: nothing is known of what those tiles hold
  /// outside the elements.
  static void requireUnknownUnusedSlots(const TTShape& shape, int dim);
  /// A packed tensor of the tiles, in flat order, under shape: a complete
  /// shape the context can hold, which declares no unused slot a zero.
  /// heldUnder is the complete shape the tiles hold their values under, and
  /// shape tells of their slots no more than it does (see createSingleTile).
  static CTileTensor internalCreateFromCTileVector(
      const HeContext& he, const TTShape& shape, const std::vector<CTile>& tiles,
      const TTShape& heldUnder);

  /// Marks a tensor whose tiles were filled as packed; refuses a packed one.
  void internalSetPacked();

  // ---- Saveable ----
  int getContextId() const override;
  void saveImpl(std::ostream& stream) const override;
  void loadImpl(std::istream& stream) override;
  std::string getClassNameImpl() const override { return "CTileTensor"; }

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

public:
  // ---- tile access ----
  std::vector<std::uint64_t> getImplTensorStrides() const override;
  CTile& getTileByFlatIndexImpl(int flatIndex) override;
  const CTile& getTileByFlatIndex(int flatIndex) const override;
  int getNumStoredTiles() const override { return tiles.size(); }
  const CTile* findStoredTile(int flatIndex) const override
  {
    return flatIndex >= 0 && flatIndex < tiles.size() ? &tiles[flatIndex] : nullptr;
  }
  CTile& getTileByIndsImpl(const std::vector<int>& inds);
  const CTile& getTileAt(const std::vector<int>& inds) const override;
  CTile* getTileByFlatIndexLazy(int flatIndex,
                                const std::vector<int>& mask) const override;

  std::shared_ptr<TileTensor> cloneSharedPtr() const override;
  bool isEncrypted() const override { return true; }

  // ---- accessors ----
  int getChainIndex() const override;
  double getScale() const;
  int getSize() const;

  // ---- element-wise operations with an encrypted operand ----
  void add(const CTileTensor& other);
  void addRaw(const CTileTensor& other);
  void sub(const CTileTensor& other);
  void subRaw(const CTileTensor& other);
  void multiply(const CTileTensor& other);
  void multiplyRaw(const CTileTensor& other);

  CTileTensor getAdd(const CTileTensor& other) const override;
  CTileTensor getAddRaw(const CTileTensor& other) const override;
  CTileTensor getSub(const CTileTensor& other) const;
  CTileTensor getSubRaw(const CTileTensor& other) const;
  CTileTensor getMultiply(const CTileTensor& other) const override;
  CTileTensor getMultiplyRaw(const CTileTensor& other) const override;

  // ---- element-wise operations with a plaintext operand ----
  void addPlain(const PTileTensor& other);
  void addPlainRaw(const PTileTensor& other);
  void subPlain(const PTileTensor& other);
  void subPlainRaw(const PTileTensor& other);
  void multiplyPlain(const PTileTensor& other);
  void multiplyPlainRaw(const PTileTensor& other);

  CTileTensor getAddPlain(const PTileTensor& other) const;
  CTileTensor getAddPlainRaw(const PTileTensor& other) const;
  CTileTensor getSubPlain(const PTileTensor& other) const;
  CTileTensor getSubPlainRaw(const PTileTensor& other) const;
  CTileTensor getMultiplyPlain(const PTileTensor& other) const;
  CTileTensor getMultiplyPlainRaw(const PTileTensor& other) const;

  // ---- element-wise operations with an operand of either kind ----
  void addTileTensor(const TileTensor& other);
  void addTileTensorRaw(const TileTensor& other);
  void subTileTensor(const TileTensor& other);
  void subTileTensorRaw(const TileTensor& other);
  void multiplyTileTensor(const TileTensor& other);
  void multiplyTileTensorRaw(const TileTensor& other);

  CTileTensor getAddTileTensor(const TileTensor& other) const;
  CTileTensor getAddTileTensorRaw(const TileTensor& other) const;
  CTileTensor getSubTileTensor(const TileTensor& other) const;
  CTileTensor getSubTileTensorRaw(const TileTensor& other) const;
  CTileTensor getMultiplyTileTensor(const TileTensor& other) const;
  CTileTensor getMultiplyTileTensorRaw(const TileTensor& other) const;

  // ---- this tensor as the other operand of an encrypted target ----
  void addTo(CTileTensor& target) const override;
  void subFrom(CTileTensor& target) const override;
  void multiplyTo(CTileTensor& target) const override;
  void addToRaw(CTileTensor& target) const override;
  void subFromRaw(CTileTensor& target) const override;
  void multiplyToRaw(CTileTensor& target) const override;

  // ---- the tile-parallel frame ----
  /// This tensor op other, element by element with broadcasting over
  /// dimensions held in one tile; exactly one of op and func is given.
  void binaryOperation(const TileTensor& other, ActionType action,
                       TileMethod op, const TileFunction& func);

  /// This tensor packed; the other packed, or lazily encoded, with a shape
  /// compatible for the action. An operand asleep in its lazy-load file is
  /// refused: it must be woken first.
  void validateActionValidity(const TileTensor& other, ActionType action) const;

  /// False on a GPU tensor; otherwise whether the grid has several tiles.
  bool shouldParallelize() const;

  void applyBitwiseMethod(const CTileTensor& other,
                          const BitwiseEvaluator& evaluator,
                          BitwiseMethod method, ActionType action);

  // ---- multiply and sum ----
  void multiplyAndSum(const CTileTensor& other, int dim);
  void multiplyAndSum(const CTileTensor& other, const std::vector<int>& dims);
  void multiplyPlainAndSum(const PTileTensor& other, int dim);
  void multiplyPlainAndSum(const PTileTensor& other,
                           const std::vector<int>& dims);
  CTileTensor getMultiplyAndSum(const CTileTensor& other,
                                int dim) const override;
  CTileTensor getMultiplyAndSum(const CTileTensor& other,
                                const std::vector<int>& dims) const override;
  void multiplyAndSumTo(CTileTensor& other, int dim) const override;
  void multiplyAndSumTo(CTileTensor& other,
                        const std::vector<int>& dims) const override;
  virtual CTileTensor getMultiplyPlainAndSum(const PTileTensor& other,
                                             int dim) const;

  /// This tensor op other, element by element with broadcasting, summed over
  /// the tiles along the listed dims: every output tile accumulates the
  /// results of the tile pairs that fall on it, so no product tensor is ever
  /// built. Exactly one of op and func is given. The sum inside the tiles is
  /// left to the caller. The pairs meet plaintext tiles as in
  /// binaryOperationChecked.
  void binaryOperationAndSum(const TileTensor& other, ActionType at,
                             TileMethod op, const TileFunction& func,
                             const std::vector<int>& dims,
                             const MatchedPlainTiles* matched = nullptr);
  void binaryOperationAndSum(const TileTensor& other, ActionType at,
                             TileMethod op, const TileFunction& func, int dim);

  /// This tensor times other summed over sumDim; a diagonalized other is a
  /// matrix multiplied by this tensor as a vector (sumDim must be 0).
  CTileTensor getMatrixMultiplication(const TileTensor& other,
                                      int sumDim) const;

  /// Refuses an operand without tiles to read: one never encoded, or one
  /// asleep in its lazy-load file. A lazily encoded plaintext makes its
  /// tiles on demand and passes.
  static void validateReadableOperand(const TileTensor& other);

  // ---- unary, scalar and chain-index operations ----
  void negate();
  void conjugate();
  CTileTensor getConjugate() const;
  void relinearize();
  CTileTensor getRelinearize() const;
  void rescale();
  CTileTensor getRescale() const;
  void relinearizeAndRescale();
  void square();
  CTileTensor getSquare() const;
  void squareRaw();
  CTileTensor getSquareRaw() const;
  void multiplyImaginaryUnit();
  CTileTensor getMultiplyImaginaryUnit() const;
  void nullifyImaginaryPart();
  void multiplyScalar(int scalar);
  void multiplyScalar(long scalar);
  void multiplyScalarRaw(double scalar);
  void reduceChainIndex();
  CTileTensor getReduceChainIndex() const;
  /// On a lazy tensor also records the chain index; a sleeping one only
  /// records it, and its tiles are lowered to it when it wakes up.
  void setChainIndex(int chainIndex);
  void setChainIndex(const CTileTensor& other);
  CTileTensor getSetChainIndex(int chainIndex) const;
  CTileTensor getSetChainIndex(const CTileTensor& other) const;
  /// A fresh encryption of the values at the top chain index: the real
  /// parts, and the imaginary ones too along a complex-packed dim; needs the
  /// secret key.
  void reEncrypt();
  void fakeBootstrap();
  /// Brings the tensor to exactly chainIndex, re-encrypting first when it
  /// is below it.
  void adjustChainIndex(int chainIndex);
  /// Lowers every tile to the lowest chain index among the tiles.
  void internalAlignChainIndexes();

  // ---- plain masks, scalars and unused slots ----
  /// A plaintext of this shape, without unknowns, holding value in every
  /// used slot and 0 in every unused one, at this tensor's chain index.
  PTileTensor getPlainScalarMask(double value) const;
  /// With keepUnknownsClear the value goes to the used slots only, through
  /// a mask; otherwise to every slot, and the unused slots become unknown.
  void addScalar(double value, bool keepUnknownsClear = false);
  CTileTensor getAddScalar(double value) const;
  /// Without a complex-packed dim this multiplies by a mask, which also
  /// zeroes the unused slots and clears every unknown flag.
  void multiplyScalar(double value);
  CTileTensor getMultiplyScalar(double value) const;
  void clearUnknowns();
  CTileTensor getClearUnknowns() const;
  /// The unused slots of the dim take the value and become elements.
  void fillUnusedSlotsWithOnes(int dim);
  void fillUnusedSlotsWithVal(int dim, double value);
  /// A tensor of this shape each of whose tiles is tile masked to the used
  /// slots.
  CTileTensor internalDuplicateAndMaskTile(const CTile& tile) const;

  // ---- sums and duplication along a dimension ----
  void sumOverDim(int dim);
  void sumOverDim(const std::vector<int>& dims);
  CTileTensor getSumOverDim(int dim) const;
  /// Adds the tiles along the dims; the sum inside the tiles is not done.
  void sumTilesOverDim(int dim);
  void sumTilesOverDim(const std::vector<int>& dims);
  CTileTensor getSumTilesOverDim(int dim) const;
  /// Sums inside the tiles a dim held in one tile.
  void sumInTilesOverDim(int dim);
  /// The dims in increasing order, one after the other.
  void sumInTilesOverDim(std::vector<int> dims);
  CTileTensor getSumInTilesOverDim(int dim) const;
  /// The slot offsets sumOverDim(dim) rotates by, then, with duplicate,
  /// those of the duplicateOverDim that spreads a sum not yet spread over
  /// the dim: an evaluation that changes the tensor before it sums checks
  /// their keys first.
  std::vector<int> getSumOverDimRotations(int dim, bool duplicate) const;
  /// Copies the single value of a dim of original size 1 over its tile.
  void duplicateOverDim(int dim);
  CTileTensor getDuplicateOverDim(int dim) const;
  /// The rotate-and-add step shared by sums (reverse false) and duplication
  /// (reverse true); a negative originalSize spans the whole tile size.
  void sumOrDuplicateOverDim(int dim, int originalSize, bool reverse);

  // ---- products along a dimension ----
  void multiplyOverDim(int dim);
  /// Multiplies the tiles along the dim in a balanced tree. Positions past
  /// the elements that the product leaves as 1 become elements.
  void multiplyTilesOverDim(int dim);
  /// Multiplies inside the tiles a dim held in one tile; positions between
  /// the original size and the next power of two must hold 1.
  void multiplyInTilesOverDim(int dim);

  // ---- bootstrapping ----
  /// Whether automatic bootstrapping is due: it is on and the tensor has
  /// come down to the minimum chain index for bootstrapping.
  bool shouldBootstrap() const;
  void handleAutomaticBs();
  /// Bootstraps this tensor when due; returns a bootstrapped copy of other
  /// when other is due, else an empty pointer.
  std::shared_ptr<CTileTensor> handleAutomaticBs(const CTileTensor& other);
  /// Bootstraps every tile with the evaluator, or the context's when null.
  /// Along a complex-packed dim the evaluator must bootstrap complex data.
  void bootstrap(const BootstrapEvaluator* evaluator = nullptr);

  /// Moves every tile to the device.
  void toDevice(DeviceType type, int deviceId) override;

  // ---- lazy loading ----
  void sleep(bool save) override;
  void wakeup() override;

  // ---- rotations along a dimension ----
  /// Rotates cyclically along dim: the element at index k moves to index
  /// k - offset. The dim must have no unused slots; an interleaved dim must
  /// be rotatable or lie in a single tile.
  void rotateAlongDim(int dim, int offset);
  CTileTensor getRotateAlongDim(int dim, int offset) const;
  /// Rotates slots and tiles without repairing what wraps around; accepts a
  /// dim with unused slots, which then hold unknown values.
  void pseudoRotateAlongDim(int dim, int offset);
  CTileTensor getPseudoRotateAlongDim(int dim, int offset) const;
  /// Rotates the slots of every tile by offset times the rotate offset of dim.
  void rotateTilesAlongDim(int dim, int offset);
  /// Moves the tiles cyclically along dim in the grid.
  void rotateExternalTensor(int dim, int offset);
  void rotateAlongFirstDim(int dim, int offset);
  void rotateAlongNonFirstDim(int dim, int offset);
  void rotateAlongInterleavedDim(int dim, int offset);
  void pseudoRotateAlongInterleavedDim(int dim, int offset);
  /// Moves the slots that cross a block edge when rotating by rot into a new
  /// tensor, clearing them here.
  CTileTensor extractCyclingSlots(int dim, int rot);
  PTileTensor createMaskForRotate(int dim, int rot) const;
  /// Per flat tile index: where the tile goes, and the slot rotation it gets
  /// there, for a rotation along an interleaved dim.
  void prepareRotateOffsets(std::vector<int>& permutation,
                            std::vector<int>& rotations, int dim,
                            int offset) const;
  void doRotations(const std::vector<int>& permutation,
                   const std::vector<int>& rotations);
  void permuteTiles(const std::vector<int>& permutation);

  // ---- layout changes without touching a ciphertext ----
  /// Takes a shape with the same number of tiles; the tiles keep their flat
  /// order.
  void internalChangeMetadata(const TTShape& newShape);
  void addDim(int position);
  void removeDim(int dim);
  /// Merges the dims startDim to endDim - 1 into one dim.
  void flatten(int startDim, int endDim);
  CTileTensor getFlatten(int startDim, int endDim) const;
  void flattenFullDims(int startDim, int endDim);
  /// New dim i is old dim dimOrder[i]; dims of tile size above 1 keep their
  /// relative order.
  void reorderDims(const std::vector<int>& dimOrder);
  void setDimInterleaved(int dim, bool interleaved);

  // ---- slicing, combining and resizing ----
  CTileTensor getSlice(int dim, int startIndex, int sliceDepth) const;
  static bool computeUnknownFlagAfterSlice(int startIndex, int sliceDepth,
                                           const TTDim& dim);
  static CTileTensor combineAlongDim(const std::vector<CTileTensor>& tensors,
                                     int dim);
  static CTileTensor
  combine(const std::vector<std::vector<std::vector<CTileTensor>>>& cts);
  void resizeOriginalDim(int dim, int newSize);

  // ---- convolution ----
  /// This image [a/1, b/1, n/s] convolved with filters [c/1, d/1, e/1, *f/s]:
  /// one output tile per output position and filter.
  CTileTensor getConvolution(const CTileTensor& filters,
                             const CTileTensor* biases, int strideRows,
                             int strideCols) const;

  // ---- diagnostics ----
  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  double assertIntegrity(double epsilon) const override;

private:
  friend class TTEncoder;

  /// The copying form of an in-place operation: a copy of this tensor, op
  /// applied to it with args. An overloaded op names its parameter types
  /// (changed<int>(&CTileTensor::sumOverDim, dim)).
  template <typename... Params, typename... Args>
  CTileTensor changed(void (CTileTensor::*op)(Params...), Args&&... args) const
  {
    CTileTensor res(*this);
    (res.*op)(std::forward<Args>(args)...);
    return res;
  }

  /// What a tile-by-tile operation asks of the levels of the tiles.
  enum class LevelUse
  {
    /// None (a sum, a rotation, a relinearization).
    NONE,
    /// One level of each tile as it stands (a rescale, a lowering).
    AS_IS,
    /// A level of each tile after the automatic bootstrap that the products
    /// of CTile make first on a tile at the minimum chain index for
    /// bootstrapping (products of every kind, squares).
    PRODUCT,
  };

  /// Refuses, before anything changes, what would refuse some tiles of a
  /// tile-by-tile operation and not others: a tile of another context, here
  /// or in other (when given), and, for an operation that uses a level, a
  /// tile left at chain index 0 beside tiles above it. Tiles alike are
  /// refused alike by the tile operation itself, each before it changes,
  /// and so the tensor is too.
  void requireTilesAlike(LevelUse use,
                         const TileTensor* other = nullptr) const;

  /// The checks of binaryOperation, before anything changes: the shapes and
  /// operands as validateActionValidity, then the tile pairs of the
  /// operation (contexts; chain index 0 in part of the pairs of a product;
  /// scales that differ in part of the pairs of a sum), and the tiles that
  /// other makes on demand, which must encode.
  void checkBinary(const TileTensor& other, ActionType action) const;

  /// Refuses, before any tile changes, a scalar that encode (an encoding
  /// at the given chain index) refuses at the lowest chain index among the
  /// tiles: each tile encodes it at its own, and with tiles apart the
  /// lowest would refuse after tiles above it had taken it. For a product
  /// a tile counts where the automatic bootstrap due before it leaves it.
  void requireEncodableAtLowestTile(
      bool product,
      const std::function<void(Encoder&, PTile&, int)>& encode) const;

  /// requireEncodableAtLowestTile for the integer factor of a product,
  /// which a tile encodes at scale 1 so that no level is used.
  void requireIntegerFactorEncodable(long factor) const;

  /// requireEncodableAtLowestTile for any other scalar factor, which a tile
  /// encodes at the scale of its chain index.
  void requireScalarFactorEncodable(double factor) const;

  /// Refuses the rotations by the given slot offsets that the keys of the
  /// context cannot make, as the tiles would, for an operation that
  /// changes tiles before it rotates.
  void requireRotations(const std::string& operation,
                        const std::vector<int>& offsets) const;

  /// Refuses an operation whose products would need relinearization keys
  /// the context has not, for an operation that changes tiles before its
  /// first product.
  void requireRelinearization(const std::string& operation) const;

  /// Refuses a chain of products that uses more levels than a tile has
  /// left, unless automatic bootstrapping refreshes the tiles on the way.
  void requireLevels(const std::string& operation, int levels) const;

  /// The checks of the products along dim, over the tiles and in them, as
  /// the operation asks: the tiles, the relinearization keys, the levels
  /// and the rotation keys the whole chain of products uses.
  void checkProductsOverDim(int dim, bool overTiles, bool inTiles) const;

  /// binaryOperation after checkBinary. The tile pairs meet the tiles of
  /// matched in place of other's own; when none are given, those of
  /// matchPlainOperand (other, action).
  void binaryOperationChecked(const TileTensor& other, ActionType action,
                              TileMethod op, const TileFunction& func,
                              const MatchedPlainTiles* matched = nullptr);

  /// The tiles of a plaintext operand other (stored or made on demand) that
  /// the tile pairs of binaryOperation meet at another chain index, brought
  /// there, in parallel, before any tile changes: whatever bringing them
  /// there refuses is refused while this tensor is whole. For a product a
  /// tile meets other where the automatic bootstrap due first leaves it, all
  /// of them when refreshedFirst (the tensor is bootstrapped before the
  /// operation). The pairs are those of this tensor's shape, or of as when
  /// given. Nothing for an encrypted operand.
  MatchedPlainTiles matchPlainOperand(const TileTensor& other,
                                      ActionType action,
                                      bool refreshedFirst = false,
                                      const TTShape* as = nullptr) const;

  /// Copies every tile of src into this grid, in parallel.
  void copyTilesFrom(const CTileTensor& src);

  /// Decrypts every tile into a plaintext tensor of the same shape, with
  /// the noise a backend may add at decryption switched off.
  PTileTensor decryptWithoutNoise() const;

  /// One binary operation with its timing section.
  void runBinary(const char* section, const TileTensor& other,
                 ActionType action, TileMethod op);

  /// The fill operations under their operation name.
  void fillUnusedSlots(int dim, double value, const std::string& operationName);

  /// Applies op to every tile in parallel.
  void forEachTile(const std::function<void(CTile&)>& op);

  /// The frame of the per-tile operations: a timing section, the packing
  /// check and the tiles' (requireTilesAlike for the levels op uses),
  /// automatic bootstrapping of the whole tensor when autoBs, then op on
  /// every tile.
  void perTileOperation(const char* sectionName, bool autoBs, LevelUse use,
                        const std::function<void(CTile&)>& op);

  /// For every tile of a grid of extents to, the flat indices of the tiles
  /// of a grid of extents from that fall on it when the dims of size 1 in
  /// to are collapsed; each list increasing.
  static std::vector<std::vector<int>> groupTiles(const std::vector<int>& from,
                                                  const std::vector<int>& to);

  /// Sets result[g] to the sum of the tiles listed in groups[g], in
  /// parallel also inside a group when there are fewer groups than threads.
  void sumGroups(const std::vector<std::vector<int>>& groups,
                 TileGrid<CTile>& result, bool parallel) const;

  /// The shape change of the sum inside tiles of dim, applied to s after
  /// its checks; returns false when no rotation is needed, else sets
  /// rotateSize to the original size that the rotate-and-add step takes.
  static bool planSumInTiles(TTShape& s, int dim, int& rotateSize);

  /// The shape after the sum over tiles of dims, their checks done; spread
  /// receives the dims that span several tiles.
  TTShape planSumTiles(const std::vector<int>& dims,
                       std::vector<int>& spread) const;

  /// Plans on planned the sums inside tiles of dims, in increasing order,
  /// refusing what they would refuse; returns the slot rotations they make.
  static std::vector<int> planSumsInTiles(TTShape& planned,
                                          std::vector<int> dims);

  /// The shape of binaryOperationAndSum's result: the adjusted shape with
  /// every listed dim held in one tile.
  TTShape sumOutputShape(const TTShape& otherShape, ActionType at,
                         const std::vector<int>& dims) const;

  /// Refuses, before anything changes, the dims that the sum inside tiles
  /// after a multiply-and-sum with an operand of that shape would refuse;
  /// returns the slot rotations that sum makes.
  std::vector<int>
  validateMultiplyAndSumDims(const TTShape& otherShape,
                             const std::vector<int>& dims) const;

  /// The product over tiles. Standalone, the ones it leaves past the
  /// products of an interleaved dim become elements, so that the shape tells
  /// the truth; the full product keeps them as unused slots for its in-tile
  /// step.
  void multiplyTilesOverDimImpl(int dim, bool standalone);

  TileGrid<CTile> tiles;
};

} // namespace vantelis

#endif
