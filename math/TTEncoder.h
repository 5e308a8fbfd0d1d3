#ifndef VANTELIS_MATH_TTENCODER_H
#define VANTELIS_MATH_TTENCODER_H

#include "math/TTShape.h"
#include "math/TileTensor.h"

#include <complex>
#include <memory>
#include <vector>

namespace vantelis {

class ComplexTensor;
class GenericPackingConfig;
class CTileTensor;
class PTileTensor;
class DoubleTensor;
class Encoder;
class HeContext;
class PTile;
class TTTileMapping;

/// Moves values between plain tensors and tiles laid out by a TTShape.
///
/// Orders: tiles are numbered column-major over the external sizes
/// (dimension 0 fastest); slot s of a tile is the row-major index over the
/// tile sizes (the last dimension fastest); plain tensors are read and
/// written by flat index in storage order. The slot-to-element mapping is
/// TTIterator's walk, or its cached table (TTTileMapping). Unused slots hold
/// 0; a duplicated dimension repeats its one element.
///
/// Copies share one Encoder of the context, which must outlive them.
class TTEncoder
{
public:
  explicit TTEncoder(const HeContext& he);

  /// An encoder whose encode and encrypt leave their results in lazyMode:
  /// LAZY_ENCODING keeps the raw values instead of tiles, LAZY_LOADING puts
  /// the result to sleep in its lazy-load file, which must be set.
  TTEncoder(const HeContext& he, LazyMode lazyMode);

  LazyMode getLazyMode() const { return lazyMode; }

  // ---- tile tensors ----

  /// Packs src under shape into res at chainIndex (-1: the top). The shape
  /// is completed from src and checked before res changes.
  void encode(PTileTensor& res, const TTShape& shape, const DoubleTensor& src,
              int chainIndex = -1) const;

  /// Encodes a tensor of the shape's order, every size 1, holding value.
  void encode(PTileTensor& res, const TTShape& shape, double value,
              int chainIndex = -1) const;

  /// Encrypts every tile of src, which must belong to this context.
  void encrypt(CTileTensor& res, const PTileTensor& src) const;

  /// Decrypts every tile of src, which must belong to this context.
  void decrypt(PTileTensor& res, const CTileTensor& src) const;

  /// The tensor of the original sizes; a lazily encoded tensor answers from
  /// its raw values.
  DoubleTensor decodeDouble(const PTileTensor& src) const;

  void encodeEncrypt(CTileTensor& res, const TTShape& shape,
                     const DoubleTensor& src, int chainIndex = -1) const;
  void encodeEncrypt(CTileTensor& res, const TTShape& shape, double value,
                     int chainIndex = -1) const;
  DoubleTensor decryptDecodeDouble(const CTileTensor& src) const;

  /// Encrypts src under the layout generic packing chooses for the
  /// configuration, at the chain index of generically packed data.
  void encodeEncryptGenericPacking(CTileTensor& res, const DoubleTensor& src,
                                   const GenericPackingConfig& config) const;

  /// Decrypts, decodes and compares with expected; returns the largest
  /// absolute difference, or reports the first one beyond eps and throws.
  double assertEquals(const CTileTensor& src, const std::string& title,
                      const DoubleTensor& expected, double eps = 1e-6,
                      bool relative = false) const;
  double testMse(const CTileTensor& src, const DoubleTensor& expected,
                 const std::string& title, double eps) const;

  const Encoder& getEncoder() const { return *encoder; }
  const HeContext& getContext() const { return he; }

  /// A copy of shape whose incomplete dimensions take the sizes of src,
  /// checked against this context: the slots of a tile, unknown unused
  /// slots, the number of dimensions and sizes, complex packing.
  TTShape completeShape(const TTShape& shape, const DoubleTensor& src) const;

  /// The same checks with the context's slot count and complex-number
  /// support given explicitly.
  static TTShape completeShape(const TTShape& shape, const DoubleTensor& src,
                               int slotCount, bool supportsComplexNumbers);

  /// Packs src under a completed shape into tiles, one PTile per tile in
  /// tile order (tiles is resized to the number of tiles), in parallel. A
  /// complex-packed dimension travels two elements per slot.
  void encodeTiles(std::vector<PTile>& tiles, const TTShape& completedShape,
                   const DoubleTensor& src, int chainIndex) const;

  /// The inverse of encodeTiles: a tensor of the shape's original sizes
  /// (without duplicates) from its decoded tiles.
  DoubleTensor decodeTiles(const std::vector<PTile>& tiles,
                           const TTShape& shape) const;

  /// Encodes only tile tileIndex of the packing of src under shape, with an
  /// optional 0/1 mask of one entry per slot.
  void encodeOneTile(PTile& res, const TTShape& shape, const DoubleTensor& src,
                     int valsId, int tileIndex, const std::vector<int>& mask,
                     int chainIndex,
                     std::shared_ptr<const TTTileMapping> mapping) const;

  /// The same for a complex tensor under a preprocessed shape.
  void encodeOneTile(PTile& res, const TTShape& shape, const ComplexTensor& src,
                     int valsId, int tileIndex, const std::vector<int>& mask,
                     int chainIndex,
                     std::shared_ptr<const TTTileMapping> mapping) const;

  /// The slot values of one tile: src's element for a used slot, else 0.
  static void extractTileValues(std::vector<double>& vals,
                                const DoubleTensor& src, const TTShape& shape,
                                int tileIndex,
                                std::shared_ptr<const TTTileMapping> mapping);
  static void
  extractTileValues(std::vector<std::complex<double>>& vals,
                    const ComplexTensor& src, const TTShape& shape,
                    int tileIndex, std::shared_ptr<const TTTileMapping> mapping);

  /// Writes the used slots of one tile back into dst, which has the shape's
  /// original sizes. A tile that holds no element writes nothing; for a
  /// duplicated dimension the last duplicate in slot order wins.
  static void insertTileValues(DoubleTensor& dst, const TTShape& shape,
                               int tileIndex, const std::vector<double>& vals);
  static void insertTileValues(ComplexTensor& dst, const TTShape& shape,
                               int tileIndex,
                               const std::vector<std::complex<double>>& vals);

  /// The cached mapping of a layout when the internal flag
  /// "useTTTileMappingRepository" is on and the context has values; null
  /// otherwise.
  std::shared_ptr<const TTTileMapping>
  getMappingIfUsed(const TTShape& shape) const;

private:
  const HeContext& he;
  std::shared_ptr<Encoder> encoder;
  LazyMode lazyMode = NONE;
};

} // namespace vantelis

#endif
