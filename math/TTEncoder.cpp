/*
 * Moves plain tensors into and out of tile layouts for an HE context. completeShape fills a
 * TTShape from the tensor and checks it. encodeTiles copies each tile's slots out of the tensor,
 * through TTIterator's walk or a cached TTTileMapping, and hands them to the shared Encoder;
 * decodeTiles reverses that through insertTileValues. The tile-tensor methods build on these:
 * encode stores tiles, or the raw values in LAZY_ENCODING mode, encrypt and decrypt convert tile
 * by tile, and the combined and testing methods chain encode, encrypt, decrypt and decode. A
 * complex-packed shape goes through TTComplexPackUtils' preprocessing before tiling and through
 * unpack after decoding.
 */
#include "math/TTEncoder.h"

#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/InternalFlags.h"
#include "hebase/PTile.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/CircuitEncoder.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"
#include "hebase/CTile.h"
#include "math/CTileTensor.h"
#include "math/ComplexTensor.h"
#include "math/PTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/GenericPackingUtils.h"
#include "math/TTComplexPackUtils.h"
#include "math/TTIterator.h"
#include "math/impl/TTTileMapping.h"
#include "math/impl/TTTileMappingRepository.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

// Fills vals with the slot values of tile tileIndex. With a mapping, the cached table fills it.
// Otherwise vals becomes getNumSlotsInTile() zeros, and the iterator's walk over the tile writes
// src's element into each used slot, so unused slots stay 0. vals is cleared first in both paths,
// so a reused buffer keeps no old values.
template <typename T, typename Tensor>
void extractValues(std::vector<T>& vals, const Tensor& src,
                   const TTShape& shape, int tileIndex,
                   const std::shared_ptr<const TTTileMapping>& mapping)
{
  vals.clear();
  if (mapping) {
    mapping->fillTile(vals, src, tileIndex);
    return;
  }
  vals.assign(shape.getNumSlotsInTile(), T(0));
  TTIterator it(shape);
  it.setTile(tileIndex);
  do {
    if (it.isUsed())
      vals[it.getInternalPos()] = src.at(it.getOriginalPos());
  } while (it.nextInTile());
}

// Writes the used slots of one decoded tile into dst at their original positions. The size check
// comes first because a short decode would otherwise be indexed past its end; values beyond the
// tile's slot count are ignored.
template <typename T, typename Tensor>
void insertValues(Tensor& dst, const TTShape& shape, int tileIndex,
                  const std::vector<T>& vals)
{
  if (static_cast<int>(vals.size()) < shape.getNumSlotsInTile())
    throw std::invalid_argument(
        "Decoded tile holds " + std::to_string(vals.size()) +
        " values, while the shape defines tiles of " +
        std::to_string(shape.getNumSlotsInTile()) + " slots");
  TTIterator it(shape);
  it.setTile(tileIndex);
  // A tile of padding holds no element: nothing of it is read or written.
  if (!it.moveToFirstUsedInTile())
    return;
  do {
    dst.at(it.getOriginalPos()) = vals[it.getInternalPos()];
  } while (it.nextUsedInTile());
}

// Multiplies the first mask.size() slots by their mask entries; each entry is converted to double,
// so the same code serves complex slots. Slots beyond the mask keep their values. Example: mask
// {1,0,1} on slots {5,6,7,8} gives {5,0,7,8}. An empty mask leaves every slot as it is.
template <typename T>
void applyMask(std::vector<T>& vals, const std::vector<int>& mask)
{
  if (mask.empty())
    return;
  if (mask.size() > vals.size())
    throw std::invalid_argument("Mask of " + std::to_string(mask.size()) +
                                " entries is longer than the tile's " +
                                std::to_string(vals.size()) + " slots");
  for (size_t i = 0; i < mask.size(); ++i)
    vals[i] *= static_cast<double>(mask[i]);
}

/// One tile of the packing of src under shape, for either kind of values.
template <typename T, typename Tensor>
void encodeTileOf(const HeContext& he, const Encoder& encoder, PTile& res,
                  const TTShape& shape, const Tensor& src, int valsId,
                  int tileIndex, const std::vector<int>& mask, int chainIndex,
                  const std::shared_ptr<const TTTileMapping>& mapping)
{
  const HeTraits& traits = he.getTraits();
  // Circuit contexts with the MTile-node flag encode by valsId instead of by slot values. The
  // dynamic_cast throws std::bad_cast if he is not a CircuitContext, and a chainIndex of -1 is
  // passed on as the context's top chain index.
  if (traits.isCircuit() && vantelisInternalFlags().useCircuitMTileNodes()) {
    // Reported as the public operation's own check.
    if (valsId == -1)
      always_assert_fail("valsId != -1", __FILE__, __LINE__, "encodeOneTile");
    CircuitEncoder circuitEncoder(dynamic_cast<const CircuitContext&>(he));
    const Device device = he.getDefaultDevice();
    circuitEncoder.setDefaultDevice(device.first, device.second);
    circuitEncoder.encodeWithMTile(
        res.getImpl(), valsId, src, shape, tileIndex,
        chainIndex == -1 ? he.getTopChainIndex() : chainIndex);
    return;
  }
  // A debug-empty context gets an empty vector: nothing is extracted or masked, and the encoder
  // receives zero slots.
  std::vector<T> vals;
  if (!traits.isDebugEmpty()) {
    extractValues(vals, src, shape, tileIndex, mapping);
    applyMask(vals, mask);
  }
  encoder.encode(res, vals, chainIndex);
}

} // namespace

// Each TTEncoder built by a constructor owns a new Encoder of he; copies, as in encodeEncrypt,
// share it through the shared_ptr.
TTEncoder::TTEncoder(const HeContext& he)
    : he(he), encoder(std::make_shared<Encoder>(he))
{
}

// Takes the slot count and complex-number support from this encoder's own context.
TTShape TTEncoder::completeShape(const TTShape& shape,
                                 const DoubleTensor& src) const
{
  return completeShape(shape, src, he.slotCount(),
                       he.getTraits().supportsComplexNumbers());
}

// Works on a copy, so shape itself never changes. The checks run in order: at least one dimension,
// slots per tile equal to slotCount, no unknown unused slots, equal order, then the
// complex-packing limits. Only then are incomplete dimensions sized from src and complete ones
// compared. Example: dims (incomplete, 4) with src sizes [10,4] get dimension 0 sized 10, while
// src sizes [10,5] are reported at dimension 1.
TTShape TTEncoder::completeShape(const TTShape& shape, const DoubleTensor& src,
                                 int slotCount, bool supportsComplexNumbers)
{
  TTShape res(shape);
  if (res.getNumDims() == 0)
    throw std::invalid_argument(
        "Tile Tensor shape must be populated with at least one dimension");
  if (res.getNumSlotsInTile() != slotCount)
    throw std::invalid_argument(
        "Tile Tensor shape defines tiles with incompatible number of slots (" +
        std::to_string(res.getNumSlotsInTile()) + " slots, while " +
        std::to_string(slotCount) + " were expected)");
  if (res.containsUnknownUnusedSlots())
    throw std::invalid_argument("Tile Tensor shape defines unknown unused slots");
  if (src.order() != res.getNumDims())
    throw std::invalid_argument(
        "Values are of mismatched shape: received " +
        std::to_string(src.order()) + " dimensions, expecting " +
        std::to_string(res.getNumDims()) + " dimensions");
  if (res.getNumComplexPackedDims() > 0) {
    if (!supportsComplexNumbers)
      res.reportError("Cannot perform complex packing: complex numbers not "
                      "supported by HE context",
                      -1);
    if (res.getNumComplexPackedDims() > 1)
      res.reportError("Cannot encode with more than one complex packed dim",
                      -1);
  }
  for (int i = 0; i < src.order(); ++i) {
    TTDim& dim = res.getDim(i);
    if (dim.isIncomplete()) {
      dim.setOriginalSize(src.getDimSize(i), false);
    } else if (dim.getOriginalSize() != src.getDimSize(i)) {
      res.reportError("Attempting to encode a tensor with shape " +
                          src.getShapeAsString() +
                          " to a mismatching tile tensor shape. Dimension " +
                          std::to_string(i) + " has size " +
                          std::to_string(src.getDimSize(i)) +
                          ", mismatching tile tensor shape dimension.",
                      i);
    }
  }
  // validate checks the shape as a whole once every dimension has its size.
  res.validate();
  return res;
}

std::shared_ptr<const TTTileMapping>
TTEncoder::getMappingIfUsed(const TTShape& shape) const
{
  // A debug-empty context never extracts values, so it gets no mapping and never queries the
  // repository.
  if (he.getTraits().isDebugEmpty())
    return nullptr;
  if (!vantelisInternalFlags().useTTTileMappingRepository())
    return nullptr;
  return TTTileMappingRepository::get().getTileMapping(shape);
}

void TTEncoder::encodeTiles(std::vector<PTile>& tiles,
                            const TTShape& completedShape,
                            const DoubleTensor& src, int chainIndex) const
{
  const bool debugEmpty = he.getTraits().isDebugEmpty();
  const Encoder& enc = *encoder;

  // Real path: one element per slot, under completedShape itself.
  if (completedShape.getNumComplexPackedDims() == 0) {
    const int numTiles = completedShape.getNumUsedTiles();
    // resize fills new entries with copies of PTile(he). Entries already in a reused vector are
    // overwritten by the loop.
    tiles.resize(numTiles, PTile(he));
    // Taken before the parallel region: the repository locks.
    std::shared_ptr<const TTTileMapping> mapping =
        getMappingIfUsed(completedShape);
    // Each iteration owns its vals buffer and writes only tiles[t]. t runs in tile order, the
    // order that decodeTiles expects.
    parallelFor(0, numTiles, [&](std::int64_t t) {
      std::vector<double> vals;
      if (!debugEmpty)
        extractTileValues(vals, src, completedShape, static_cast<int>(t),
                          mapping);
      enc.encode(tiles[t], vals, chainIndex);
    });
    return;
  }

  // Complex path: preprocessing yields a shape whose slots each carry two elements of the
  // complex-packed dimension, together with the matching packed tensor. Tiles are counted and
  // extracted under that preprocessed shape, not under completedShape.
  TTShape preprocessed;
  ComplexTensor packed;
  TTComplexPackUtils::complexPackingPreprocessing(completedShape, src,
                                                  preprocessed, packed);
  const int numTiles = preprocessed.getNumUsedTiles();
  tiles.resize(numTiles, PTile(he));
  std::shared_ptr<const TTTileMapping> mapping = getMappingIfUsed(preprocessed);
  parallelFor(0, numTiles, [&](std::int64_t t) {
    std::vector<std::complex<double>> vals;
    if (!debugEmpty)
      extractTileValues(vals, packed, preprocessed, static_cast<int>(t),
                        mapping);
    enc.encode(tiles[t], vals, chainIndex);
  });
}

DoubleTensor TTEncoder::decodeTiles(const std::vector<PTile>& tiles,
                                    const TTShape& shape) const
{
  const Encoder& enc = *encoder;
  // c is negative when the shape has no complex-packed dimension. In that case work is the shape
  // itself; otherwise it is the preprocessed shape that encodeTiles tiled under.
  const int c = shape.getComplexPackedDim();
  const TTShape work =
      c < 0 ? shape
            : TTComplexPackUtils::createPreprocessedShapeForComplexPacking(shape);
  const int numTiles = work.getNumUsedTiles();
  // The count is taken under work, so a complex-packed shape's tiles are counted in its
  // preprocessed layout. Example: 3 tiles against a shape of 4 used tiles throw before anything is
  // decoded.
  if (static_cast<int>(tiles.size()) != numTiles)
    throw std::invalid_argument(
        "Cannot decode " + std::to_string(tiles.size()) +
        " tiles under a shape of " + std::to_string(numTiles) + " tiles");

  if (c < 0) {
    // res has the original sizes without duplicates; each tile fills only its own used slots.
    DoubleTensor res(shape.getOriginalSizes(false));
    parallelFor(0, numTiles, [&](std::int64_t t) {
      insertTileValues(res, work, static_cast<int>(t),
                       enc.decodeDouble(tiles[t]));
    });
    return res;
  }

  // Complex tiles decode into a packed tensor of the preprocessed sizes, which unpack turns back
  // into a real tensor of shape's sizes.
  ComplexTensor packed(work.getOriginalSizes(false));
  parallelFor(0, numTiles, [&](std::int64_t t) {
    insertTileValues(packed, work, static_cast<int>(t),
                     enc.decodeComplex(tiles[t]));
  });
  return TTComplexPackUtils::unpack(packed, shape);
}

void TTEncoder::encodeOneTile(PTile& res, const TTShape& shape,
                              const DoubleTensor& src, int valsId,
                              int tileIndex, const std::vector<int>& mask,
                              int chainIndex,
                              std::shared_ptr<const TTTileMapping> mapping) const
{
  ScopedTimerSection section("TTEncoder::encodeOneTile(DoubleTensor)");
  encodeTileOf<double>(he, *encoder, res, shape, src, valsId, tileIndex, mask,
                       chainIndex, mapping);
}

void TTEncoder::encodeOneTile(PTile& res, const TTShape& shape,
                              const ComplexTensor& src, int valsId,
                              int tileIndex, const std::vector<int>& mask,
                              int chainIndex,
                              std::shared_ptr<const TTTileMapping> mapping) const
{
  ScopedTimerSection section("TTEncoder::encodeOneTile(ComplexTensor)");
  encodeTileOf<std::complex<double>>(he, *encoder, res, shape, src, valsId,
                                     tileIndex, mask, chainIndex, mapping);
}

void TTEncoder::extractTileValues(std::vector<double>& vals,
                                  const DoubleTensor& src, const TTShape& shape,
                                  int tileIndex,
                                  std::shared_ptr<const TTTileMapping> mapping)
{
  extractValues(vals, src, shape, tileIndex, mapping);
}

void TTEncoder::extractTileValues(std::vector<std::complex<double>>& vals,
                                  const ComplexTensor& src,
                                  const TTShape& shape, int tileIndex,
                                  std::shared_ptr<const TTTileMapping> mapping)
{
  extractValues(vals, src, shape, tileIndex, mapping);
}

void TTEncoder::insertTileValues(DoubleTensor& dst, const TTShape& shape,
                                 int tileIndex, const std::vector<double>& vals)
{
  insertValues(dst, shape, tileIndex, vals);
}

void TTEncoder::insertTileValues(ComplexTensor& dst, const TTShape& shape,
                                 int tileIndex,
                                 const std::vector<std::complex<double>>& vals)
{
  insertValues(dst, shape, tileIndex, vals);
}

// ---- tile tensors ----

TTEncoder::TTEncoder(const HeContext& he, LazyMode lazyMode)
    : he(he), encoder(std::make_shared<Encoder>(he)), lazyMode(lazyMode)
{
}

namespace {

// Contexts of one id (a context and its loaded copy) share their keys.
void requireContext(const HeContext& expected, const TileTensor& tensor,
                    const char* what)
{
  // Example: a tensor with context id 3 given to an encoder with context id 5 throws, and the
  // message names both ids and the action.
  const int id = tensor.getContextId();
  if (id != expected.getContextId())
    throw std::invalid_argument(
        std::string("Cannot ") + what +
        " a tile tensor of another context: the tensor has context id " +
        std::to_string(id) + ", the encoder context id " +
        std::to_string(expected.getContextId()));
}

/// res's tiles have just been replaced by tiles at chainIndex. Raw values
/// kept for lazy encoding would now describe other values, so the tensor
/// stops being lazily encoded; a lazily loaded one stays so, reporting the
/// chain index of its new tiles.
void takeNewTiles(TileTensor& res, int chainIndex)
{
  if (res.getLazyMode() == LAZY_ENCODING)
    res.setLazyMode(NONE);
  else if (res.getLazyMode() == LAZY_LOADING)
    res.setLazyChainIndex(chainIndex);
}

} // namespace

void TTEncoder::encode(PTileTensor& res, const TTShape& shape,
                       const DoubleTensor& src, int chainIndex) const
{
  ScopedTimerSection section("TTEncoder::encode");
  // Checked before shape completion, so a tensor of another context throws with res untouched.
  requireContext(he, res, "encode into");
  // Every check runs on the completed copy before res changes.
  const TTShape completed = completeShape(shape, src);
  const bool debugEmpty = he.getTraits().isDebugEmpty();

  // LAZY_ENCODING stores values instead of tiles. The chain index is still validated and complex
  // preprocessing still runs now, and the mapping of the layout that would be tiled is stored with
  // the values.
  if (lazyMode == LAZY_ENCODING) {
    const int validChainIndex = encoder->validateChainIndex(chainIndex);
    TTShape preprocessed;
    ComplexTensor packed;
    const bool complex = completed.getNumComplexPackedDims() > 0;
    if (complex)
      TTComplexPackUtils::complexPackingPreprocessing(completed, src,
                                                      preprocessed, packed);
    // res changes only from here on, after every check and the preprocessing have succeeded.
    res.shape = completed;
    res.lazyChainIndex = validChainIndex;
    res.lazyMode = LAZY_ENCODING;
    res.clearRawData();
    res.tiles.clear();
    res.tileMapping = nullptr;
    // A complex shape stores the packed values with their preprocessed shape and looks up the
    // mapping for that shape; a real one stores src under completed.
    if (complex) {
      res.preprocessedShape = preprocessed;
      res.setRawDataComplex(packed);
      res.rawDataIsComplex = true;
      if (!debugEmpty)
        res.tileMapping = getMappingIfUsed(preprocessed);
    } else {
      res.setRawData(src);
      if (!debugEmpty)
        res.tileMapping = getMappingIfUsed(completed);
    }
    // decodeDouble answers a tensor like this from its raw values, before its isPacked check.
    res.isPacked = false;
    return;
  }

  // Tiles are built into a local vector before res is touched, so a throwing encode leaves res as
  // it was.
  const int validChainIndex = encoder->validateChainIndex(chainIndex);
  std::vector<PTile> encoded;
  encodeTiles(encoded, completed, src, chainIndex);
  res.shape = completed;
  // An encoder in a lazy mode stamps that mode and the validated chain index on res. A plain
  // encoder lets takeNewTiles update whatever mode res already had.
  if (lazyMode != NONE) {
    res.lazyChainIndex = validChainIndex;
    res.lazyMode = lazyMode;
  } else {
    takeNewTiles(res, validChainIndex);
  }
  if (res.lazyMode != LAZY_ENCODING) {
    res.clearRawData();
    res.tileMapping = nullptr;
  }
  // encoded is in tile order and is laid out over the shape's external sizes.
  res.tiles.assign(completed.getExternalSizes(), std::move(encoded));
  res.isPacked = true;
  // A LAZY_LOADING result goes to sleep as soon as its tiles are set.
  if (lazyMode == LAZY_LOADING)
    res.sleep(true);
}

// Example: a 3-dimensional shape gets a 1×1×1 tensor. completeShape then sizes each incomplete
// dimension to 1 and reports any complete dimension of another original size as a mismatch.
void TTEncoder::encode(PTileTensor& res, const TTShape& shape, double value,
                       int chainIndex) const
{
  DoubleTensor values;
  values.init(std::vector<int>(shape.getNumDims(), 1), value);
  encode(res, shape, values, chainIndex);
}

void TTEncoder::encrypt(CTileTensor& res, const PTileTensor& src) const
{
  ScopedTimerSection section("TTEncoder::encrypt");
  requireContext(he, src, "encrypt");
  requireContext(he, res, "encrypt into");
  src.validatePacked();
  // An encoder in LAZY_ENCODING mode cannot encrypt.
  always_assert(lazyMode == NONE || lazyMode == LAZY_LOADING);
  const int numTiles = src.tiles.size();
  // One CTile per plain tile, encrypted in parallel; each iteration writes only its own index.
  std::vector<CTile> encrypted(numTiles, CTile(he));
  const Encoder& enc = *encoder;
  parallelFor(0, numTiles,
              [&](std::int64_t i) { enc.encrypt(encrypted[i], src.tiles[i]); });
  // The ciphertext takes src's tile extents and shape, so the layout carries over unchanged.
  res.tiles.assign(src.tiles.getExtentsAsInts(), std::move(encrypted));
  res.shape = src.shape;
  res.isPacked = true;
  // In LAZY_LOADING mode the chain index comes from src before res sleeps. Otherwise the first
  // tile's chain index is reported, and an empty tensor leaves res's lazy state as it was.
  if (lazyMode == LAZY_LOADING) {
    res.lazyChainIndex = src.getChainIndex();
    res.lazyMode = LAZY_LOADING;
    res.sleep(true);
  } else if (res.tiles.size() > 0) {
    takeNewTiles(res, res.tiles[0].getChainIndex());
  }
}

void TTEncoder::decrypt(PTileTensor& res, const CTileTensor& src) const
{
  ScopedTimerSection section("TTEncoder::decrypt");
  requireContext(he, src, "decrypt");
  requireContext(he, res, "decrypt into");
  src.validatePacked();
  const int numTiles = src.tiles.size();
  std::vector<PTile> decrypted(numTiles, PTile(he));
  const Encoder& enc = *encoder;
  parallelFor(0, numTiles,
              [&](std::int64_t i) { enc.decrypt(decrypted[i], src.tiles[i]); });
  res.tiles.assign(src.tiles.getExtentsAsInts(), std::move(decrypted));
  res.shape = src.shape;
  res.isPacked = true;
  if (res.tiles.size() > 0)
    takeNewTiles(res, res.tiles[0].getChainIndex());
  // takeNewTiles has just turned LAZY_ENCODING into NONE whenever there was a tile, so raw values
  // and the mapping survive here only for an empty src.
  if (res.lazyMode != LAZY_ENCODING) {
    res.clearRawData();
    res.tileMapping = nullptr;
  }
}

DoubleTensor TTEncoder::decodeDouble(const PTileTensor& src) const
{
  ScopedTimerSection section("TTEncoder::decodeDouble");
  // A lazily encoded tensor answers from its raw values and never decodes: complex raw values are
  // unpacked under src.shape, and real ones are returned as stored. The asserts require that
  // exactly one of the two raw buffers is set.
  if (src.lazyMode == LAZY_ENCODING) {
    if (src.rawDataIsComplex) {
      always_assert(src.rawDataComplex);
      always_assert(!src.rawData);
      return TTComplexPackUtils::unpack(*src.rawDataComplex, src.shape);
    }
    always_assert(!src.rawDataComplex);
    always_assert(src.rawData);
    return *src.rawData;
  }
  // A tensor that is neither lazily encoded nor packed has never been through encode.
  if (!src.isPacked)
    throw std::runtime_error("Tile Tensor has not been encoded yet");
  return decodeTiles(src.tiles.getTiles(), src.shape);
}

// A copy of this encoder with lazy mode NONE makes tmp hold real tiles, which encrypt requires.
// The copy shares this encoder's Encoder, and encrypt then runs in this encoder's own mode.
void TTEncoder::encodeEncrypt(CTileTensor& res, const TTShape& shape,
                              const DoubleTensor& src, int chainIndex) const
{
  TTEncoder plain(*this);
  plain.lazyMode = NONE;
  PTileTensor tmp(he);
  plain.encode(tmp, shape, src, chainIndex);
  encrypt(res, tmp);
}

void TTEncoder::encodeEncrypt(CTileTensor& res, const TTShape& shape,
                              double value, int chainIndex) const
{
  TTEncoder plain(*this);
  plain.lazyMode = NONE;
  PTileTensor tmp(he);
  plain.encode(tmp, shape, value, chainIndex);
  encrypt(res, tmp);
}

// GenericPackingUtils chooses both the shape, given the slot count, and the chain index; the rest
// is encodeEncrypt.
void TTEncoder::encodeEncryptGenericPacking(
    CTileTensor& res, const DoubleTensor& src,
    const GenericPackingConfig& config) const
{
  const TTShape shape =
      GenericPackingUtils::getShape(src.getShape(), config, he.slotCount());
  encodeEncrypt(res, shape, src, GenericPackingUtils::getChainIndex(he));
}

DoubleTensor TTEncoder::decryptDecodeDouble(const CTileTensor& src) const
{
  PTileTensor tmp(he);
  decrypt(tmp, src);
  return decodeDouble(tmp);
}

double TTEncoder::assertEquals(const CTileTensor& src, const std::string& title,
                               const DoubleTensor& expected, double eps,
                               bool relative) const
{
  const DoubleTensor actual = decryptDecodeDouble(src);
  // Two checks come before any comparison: actual must hold at least as many elements as expected,
  // and expected's shape must equal the tile tensor's original sizes.
  if (actual.size() < expected.size())
    throw std::runtime_error(
        "Size of expected values vector is bigger than size of cipher");
  if (expected.getShape() != src.getShape().getOriginalSizes(false))
    throw std::runtime_error(
        "Mismatching original shapes: tile tensor=" +
        src.getShape().toString(VERBOSITY_REGULAR) +
        " expected: " + expected.getShapeAsString());
  double maxDiff = 0;
  for (int i = 0; i < expected.size(); ++i) {
    const double a = actual.at(i);
    const double e = expected.at(i);
    const double diff = std::abs(a - e);
    // rel divides by |a|, and falls back to |e| when a is 0. Example: a = 2 and e = 2.1 give diff
    // 0.1 and rel 0.05, so both modes fail with eps 0.01.
    const double rel = a != 0 ? diff / std::abs(a) : std::abs(e);
    // Written so that a NaN on either side fails the slot.
    if (relative ? !(rel <= eps) : !(diff <= eps))
      AbstractEncoder::reportAssertEqualsFailure(title, i, e, a, diff, rel,
                                                 eps, relative);
    // maxDiff tracks the absolute difference even when the comparison is relative.
    maxDiff = std::max(maxDiff, diff);
  }
  return maxDiff;
}

// Decrypts and decodes, then leaves the comparison to DoubleTensor::testMse.
double TTEncoder::testMse(const CTileTensor& src, const DoubleTensor& expected,
                          const std::string& title, double eps) const
{
  return decryptDecodeDouble(src).testMse(expected, title, eps);
}

} // namespace vantelis
