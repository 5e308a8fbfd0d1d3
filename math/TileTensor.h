#ifndef VANTELIS_MATH_TILETENSOR_H
#define VANTELIS_MATH_TILETENSOR_H

#include "hebase/Device.h"
#include "hebase/utils/ParallelFor.h"
#include "hebase/utils/Saveable.h"
#include "math/TTShape.h"
#include "math/TensorIterator.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/// How a tile tensor keeps its tiles in memory.
enum LazyMode
{
  /// Tiles exist whenever the tensor is packed.
  NONE = 0,
  /// A plaintext tensor keeps its raw values and makes tiles on demand.
  LAZY_ENCODING = 1,
  /// The tensor can sleep: its content goes to its lazy-load file and its
  /// tiles are dropped until it wakes up.
  LAZY_LOADING = 2
};

namespace vantelis {

class CTileTensor;
class HeContext;
class Tile;

/// The common base of the encrypted and the plaintext tile tensors: a tensor
/// laid out by a TTShape over a grid of tiles, one tile per combination of
/// external indices.
///
/// The grid is column-major: the flat tile index runs with dimension 0
/// fastest, the stride of dimension 0 is 1 and that of dimension k the
/// product of the external sizes of dimensions 0 to k-1.
///
/// Element-wise operations with an encrypted operand C go through double
/// dispatch: addTo(C) makes C the sum C + this, subFrom(C) makes C the
/// difference C - this, and so on, each kind calling the matching operation
/// of C.
///
/// The tensor guards its shape (TTShapeGuard): the shape it hands out (const
/// here, live in Python) and the dims of that shape change only in ways
/// that keep describing the tiles the tensor holds. In particular its
/// unknown unused slots become elements or zeros only by computing
/// (CTileTensor::clearUnknowns). The tensor's own operations change the
/// shape together with the tiles, by assignment.
class TileTensor : public Saveable, private TTShapeGuard
{
public:
  /// The tile grid of a concrete tile tensor: extents, column-major strides
  /// and the tiles in flat order. Kept by the project itself so that a grid
  /// of any number of dimensions, one included, is stored the same way.
  template <typename T>
  class TileGrid
  {
  public:
    /// Gives the grid the extents; the tile vector is resized to their
    /// product, new positions copies of fill, surplus tiles destroyed.
    /// Empty extents make an empty grid.
    void reshape(const std::vector<int>& newExtents, const T& fill)
    {
      if (newExtents.empty()) {
        clear();
        return;
      }
      std::vector<std::uint64_t> ext;
      std::vector<std::uint64_t> str;
      const std::uint64_t count = layout(newExtents, ext, str);
      tiles.resize(count, fill);
      extents.swap(ext);
      strides.swap(str);
    }

    /// Takes over tiles already in flat order; their number must be the
    /// product of the extents.
    void assign(const std::vector<int>& newExtents, std::vector<T>&& newTiles)
    {
      if (newExtents.empty()) {
        if (!newTiles.empty())
          throw std::invalid_argument("A grid without extents holds no tiles");
        clear();
        return;
      }
      std::vector<std::uint64_t> ext;
      std::vector<std::uint64_t> str;
      const std::uint64_t count = layout(newExtents, ext, str);
      if (count != newTiles.size())
        throw std::invalid_argument(
            "A tile grid of " + std::to_string(count) +
            " positions cannot hold " + std::to_string(newTiles.size()) +
            " tiles");
      tiles.swap(newTiles);
      extents.swap(ext);
      strides.swap(str);
    }

    /// Becomes a copy of src: its extents, its tiles copied in parallel.
    void copyFrom(const TileGrid& src, const T& fill)
    {
      if (src.empty()) {
        clear();
        return;
      }
      reshape(src.getExtentsAsInts(), fill);
      parallelFor(0, size(), [&](std::int64_t i) {
        tiles[static_cast<int>(i)] = src.tiles[static_cast<int>(i)];
      });
    }

    /// The same tiles, in the same flat order, under other extents of the
    /// same product; refused before anything changes otherwise.
    void relabel(const std::vector<int>& newExtents)
    {
      std::vector<std::uint64_t> ext;
      std::vector<std::uint64_t> str;
      if (newExtents.empty() || layout(newExtents, ext, str) != tiles.size())
        throw std::invalid_argument(
            "Extents of another number of positions cannot relabel a grid of " +
            std::to_string(tiles.size()) + " tiles");
      extents.swap(ext);
      strides.swap(str);
    }

    void swap(TileGrid& other) noexcept
    {
      extents.swap(other.extents);
      strides.swap(other.strides);
      tiles.swap(other.tiles);
    }

    void clear()
    {
      std::vector<T> empty;
      tiles.swap(empty);
      extents.clear();
      strides.clear();
    }

    int size() const { return static_cast<int>(tiles.size()); }
    bool empty() const { return tiles.empty(); }
    T& operator[](int i) { return tiles[i]; }
    const T& operator[](int i) const { return tiles[i]; }
    const std::vector<std::uint64_t>& getExtents() const { return extents; }
    const std::vector<std::uint64_t>& getStrides() const { return strides; }
    std::vector<T>& getTiles() { return tiles; }
    const std::vector<T>& getTiles() const { return tiles; }

    /// The extents as ints, for comparison with a shape's external sizes.
    std::vector<int> getExtentsAsInts() const
    {
      return std::vector<int>(extents.begin(), extents.end());
    }

  private:
    /// Column-major strides of the extents; returns the number of tiles.
    static std::uint64_t layout(const std::vector<int>& newExtents,
                                std::vector<std::uint64_t>& ext,
                                std::vector<std::uint64_t>& str)
    {
      std::uint64_t count = 1;
      for (int e : newExtents) {
        if (e <= 0)
          throw std::invalid_argument(
              "A tile grid needs positive extents, found " + std::to_string(e));
        str.push_back(count);
        ext.push_back(static_cast<std::uint64_t>(e));
        count *= static_cast<std::uint64_t>(e);
        if (count > static_cast<std::uint64_t>(INT32_MAX))
          throw std::invalid_argument("A tile grid of more than " +
                                      std::to_string(INT32_MAX) +
                                      " tiles is not supported");
      }
      return count;
    }

    std::vector<std::uint64_t> extents;
    std::vector<std::uint64_t> strides;
    std::vector<T> tiles;
  };

  ~TileTensor() override;

  // ---- saved form of the common part ----
  void saveImpl(std::ostream& stream) const override;
  void loadImpl(std::istream& stream) override;
  void validateSavable() const override;

  // ---- the interface both kinds implement ----
  virtual std::vector<std::uint64_t> getImplTensorStrides() const = 0;
  virtual Tile& getTileByFlatIndexImpl(int flatIndex) = 0;

  virtual void addTo(CTileTensor& target) const = 0;
  virtual void subFrom(CTileTensor& target) const = 0;
  virtual void multiplyTo(CTileTensor& target) const = 0;
  virtual void addToRaw(CTileTensor& target) const = 0;
  virtual void subFromRaw(CTileTensor& target) const = 0;
  virtual void multiplyToRaw(CTileTensor& target) const = 0;

  virtual std::shared_ptr<TileTensor> cloneSharedPtr() const = 0;

  /// The tile at per-dimension tile indices.
  virtual const Tile& getTileAt(const std::vector<int>& inds) const = 0;
  virtual const Tile& getTileByFlatIndex(int flatIndex) const = 0;

  /// The number of tiles the tensor holds now, and the tile at a flat index
  /// or nullptr past them: lets a holder of a tile check, without throwing,
  /// that the tile still belongs to the tensor.
  virtual int getNumStoredTiles() const = 0;
  virtual const Tile* findStoredTile(int flatIndex) const = 0;

  virtual CTileTensor getMultiply(const CTileTensor& other) const = 0;
  virtual CTileTensor getMultiplyRaw(const CTileTensor& other) const = 0;
  virtual CTileTensor getAdd(const CTileTensor& other) const = 0;
  virtual CTileTensor getAddRaw(const CTileTensor& other) const = 0;

  /// Checks every slot against the value the shape implies for it; returns
  /// the largest difference found.
  virtual double assertIntegrity(double epsilon) const = 0;

  virtual CTileTensor getMultiplyAndSum(const CTileTensor& other,
                                        int dim) const = 0;
  virtual CTileTensor getMultiplyAndSum(const CTileTensor& other,
                                        const std::vector<int>& dims) const = 0;
  virtual void multiplyAndSumTo(CTileTensor& other, int dim) const = 0;
  virtual void multiplyAndSumTo(CTileTensor& other,
                                const std::vector<int>& dims) const = 0;

  virtual int getChainIndex() const = 0;

  /// Moves every tile to the device, one after the other; no packed check.
  virtual void toDevice(DeviceType type, int deviceId);

  virtual void wakeup() = 0;
  virtual void sleep(bool save) = 0;

  /// A newly allocated tile that the caller owns and releases.
  virtual Tile* getTileByFlatIndexLazy(int flatIndex,
                                       const std::vector<int>& mask) const = 0;

  virtual bool isEncrypted() const = 0;

  // ---- common operations ----

  /// Throws "This tile tensor has not been packed" unless packed; then
  /// validates the shape.
  void validatePacked() const;

  /// validatePacked, then refuses a layout with a complex-packed dim: an
  /// operation that is not linear over the reals (a square, a polynomial, an
  /// activation) would mix the two elements a complex slot carries.
  void validatePackedReal(const std::string& operationName) const;

  int getNumUsedTiles() const;

  /// An iterator over the external sizes, dimension 0 fastest: its flat
  /// position is the flat tile index.
  TensorIterator getExternalIterator() const;

  /// -1 when not packed or unknown, 0 without tiles, else the estimate of
  /// tile 0 times the number of tiles.
  std::int64_t getEstimatedMemoryUsageBytes() const;

  void setLazyMode(LazyMode mode) { lazyMode = mode; }
  void setLazyChainIndex(int chainIndex) { lazyChainIndex = chainIndex; }
  void setLazyLoadFile(const std::string& path) { lazyLoadFile = path; }

  LazyMode getLazyMode() const { return lazyMode; }
  int getLazyChainIndex() const { return lazyChainIndex; }
  const std::string& getLazyLoadFile() const { return lazyLoadFile; }

  /// Lazy and without tiles.
  bool isSleeping() const { return lazyMode != NONE && !isPacked; }

  bool getIsPacked() const { return isPacked; }
  const TTShape& getShape() const { return shape; }
  const HeContext& getHeContext() const { return *he; }

  void reinterpretOriginalSize(int dim, int newSize);

  /// The flat tile index of per-dimension tile indices.
  std::uint64_t tileIndsToFlatInd(const std::vector<int>& inds) const;

  /// The device of tile 0.
  Device getCurrentDevice() const;

  /// Declares the unused slots of the dimension to hold unknown values.
  void setDimUnknown(int dim);

  /// One information line: kind, sleep state, shape, tiles, chain index,
  /// utilisation, memory and device.
  void printInfo(const std::string& title, std::ostream& out) const;
  static void printTtInfo(std::shared_ptr<const TileTensor> tt,
                          const std::string& title, std::ostream& out);

  /// The sleep and wakeup of lazy loading on a context without values: they
  /// only count a save or a load and flip the packed flag.
  void fakeSaveToFile();
  void fakeLoadFromFile();

protected:
  explicit TileTensor(const HeContext& he);
  TileTensor(const TileTensor& src);
  TileTensor& operator=(const TileTensor& src) = default;

  /// Exchanges the common part with other's, a tensor of the same context;
  /// each keeps its guard. The take-over step of an in-place load.
  void swapCommonPart(TileTensor& other) noexcept;

  /// Takes src's common part (context, packed and lazy state, shape), all
  /// or nothing; the shape keeps its guard and, when the number of dims
  /// stays, the addresses of its dims.
  void assignCommonPart(const TileTensor& src);

  /// Changes this tensor's own shape by edit, applied to a copy that is
  /// then assigned: the tensor's own operations change the shape together
  /// with the tiles, which its guard could not see.
  template <class Edit>
  void editOwnShape(Edit edit)
  {
    TTShape next(shape);
    edit(next);
    shape = std::move(next);
  }

  /// A tile's grid index as the tile listings print it: "[a, b, c]".
  static std::string gridIndexText(const std::vector<int>& inds);

  /// The common part as read from a stream, not yet taken over.
  struct CommonPart
  {
    TTShape shape;
    bool isPacked = false;
    LazyMode lazyMode = NONE;
    int lazyChainIndex = -1;
    std::string lazyLoadFile;
  };

  /// Reads the five common fields and checks them against this tensor's
  /// context, so that nothing is allocated for a shape that cannot hold
  /// tiles of the context: a known lazy mode; a shape with dimensions must
  /// define tiles of the context's slot count; a packed or lazily encoded
  /// tensor must have a complete shape.
  CommonPart readCommonPart(std::istream& stream,
                            const std::string& className) const;
  void takeCommonPart(CommonPart&& part);

  /// The one check of a common part, made by the save before anything is
  /// written and by the load before anything is taken over, so that what is
  /// saved loads: a shape with dimensions defines tiles of the context's slot
  /// count; a packed tensor has dimensions; a packed or lazily encoded
  /// tensor has a complete shape, which validates. refusal starts the
  /// message ("Cannot load a CTileTensor").
  void checkCommonPart(const TTShape& s, bool packed, LazyMode mode,
                       const std::string& refusal) const;

  /// Rejects a shape whose tiles do not have the context's slot count.
  void checkShapeFitsContext(const TTShape& s,
                             const std::string& refusal) const;

  /// Rejects a flat tile index outside [0, numTiles).
  void checkFlatTileIndex(int flatIndex, int numTiles) const;

  /// Rejects a vector of tiles that does not fill exactly the used tiles of
  /// a complete shape.
  static void checkTilesFillShape(const TTShape& shape, std::size_t numTiles);

  /// Refuses, after refusal ("Cannot create a CTileTensor"), tiles that hold
  /// their values under heldUnder being described by shape: the shape
  /// guard's own check, so that tiles made elsewhere take only a shape that
  /// the live shape of a tensor holding them could take.
  static void requireShapeOverHeldTiles(const TTShape& heldUnder,
                                        const TTShape& shape,
                                        const std::string& refusal);

  /// Whether a loop over numTiles tiles should run in parallel: never on a
  /// GPU, and only when there is more than one tile.
  bool shouldParallelizeTiles(int numTiles) const;

  /// Writes the tiles of a packed tensor after the common part; a grid that
  /// does not match the shape is refused before anything is written.
  template <typename T>
  void saveTiles(std::ostream& stream, const TileGrid<T>& grid,
                 const std::string& className) const
  {
    if (grid.size() != shape.getNumUsedTiles())
      throw std::runtime_error("Cannot save a " + className +
                               " whose grid of " + std::to_string(grid.size()) +
                               " tiles does not match its shape " +
                               shape.toString(VERBOSITY_REGULAR));
    for (int i = 0; i < grid.size(); ++i)
      grid[i].save(stream);
  }

  /// Reads the tiles that a common part announces, none when it is not
  /// packed. Tiles are read one by one, so a stream shorter than its shape
  /// claims fails at its end instead of allocating for the claim.
  template <typename T>
  std::vector<T> loadTiles(std::istream& stream, const CommonPart& part) const
  {
    std::vector<T> loaded;
    if (!part.isPacked)
      return loaded;
    const int numTiles = part.shape.getNumUsedTiles();
    loaded.reserve(std::min(numTiles, 1024));
    for (int i = 0; i < numTiles; ++i) {
      T tile(*he);
      tile.load(stream);
      loaded.push_back(std::move(tile));
    }
    return loaded;
  }

  /// Takes over the tiles that loadTiles read, once the common part is taken
  /// over: a packed tensor holds them in the grid of its shape; an unpacked
  /// one holds no grid, so what a shape claims allocates nothing the stream
  /// does not back.
  template <typename T>
  void takeLoadedTiles(TileGrid<T>& grid, std::vector<T>&& loaded) const
  {
    if (isPacked)
      grid.assign(shape.getExternalSizes(), std::move(loaded));
    else
      grid.clear();
  }

  const HeContext* he;
  bool isPacked = false;
  TTShape shape;
  LazyMode lazyMode = NONE;
  int lazyChainIndex = -1;
  std::string lazyLoadFile;

private:
  /// Refuses a change of the shape that would no longer describe the
  /// content: once the tensor holds values (packed, or lazy), its slots keep
  /// their places and no slot comes to be declared an element, a duplicate
  /// or a zero that it is not known to hold.
  void approveShapeChange(const TTShape& current,
                          const TTShape& next) const override;
};

} // namespace vantelis

#endif
