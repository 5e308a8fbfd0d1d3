/*
 * Lays out the numbers of plain tensors in 128-bit AES blocks on the client side, and on the
 * server side gathers the HE-decrypted number tiles back into tile tensors of a requested packing.
 * The location lists are the contract between both ends. getDefaultLocationsForEncryption or
 * getLocationsForEncryption give each element a running index g, and so a block and a place in it.
 * getBlocksForEncryption writes the bytes at those places, and pack reads the decrypted numbers
 * back from the same places. Both ends must therefore build their lists from the same sizes or
 * packing and the same number format. decryptDefaultAesEncryptedBlocksUnderFhe checks the context
 * and the block count first, then builds the default layout, decrypts under HE with AesConverter
 * and packs.
 */
#include "math/aes/AesTtPacker.h"

#include "hebase/CTile.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/DecimalText.h"
#include "math/CTileTensor.h"
#include "math/DataPacking.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/MathUtils.h"
#include "math/PermutationUtils.h"
#include "math/TTPermutator.h"
#include "math/TensorIterator.h"
#include "math/aes/AesConverter.h"
#include "math/aes/AesKey.h"
#include "math/aes/NumberConfig.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

// 128 bits per block divided by the number width: 8-bit numbers give 16 per block, 32-bit numbers
// give 4, single bits give 128.
std::size_t numbersPerBlock(const NumberConfig& numberConfig)
{
  return 128 / numberConfig.getNumBits();
}

NumberLocation locationOf(std::size_t g, std::size_t perBlock)
{
  // Blocks fill in order of g: with 4 numbers per block, g = 9 is number 1 of block 2.
  return NumberLocation{g % perBlock, g / perBlock};
}

/// The blocks the default layout of the counts fills (at least one), found
/// without building the layout.
std::size_t numDefaultLayoutBlocks(const std::vector<std::int64_t>& counts,
                                   std::size_t perBlock)
{
  // In long double: a sum of 64-bit counts may not fit 64 bits, and the
  // comparison it serves does not need the last unit.
  long double numbers = 0;
  // Negative counts count as zero, like the empty lists getDefaultLocationsForEncryption makes for
  // them.
  for (std::int64_t count : counts)
    numbers += std::max<std::int64_t>(count, 0);
  // No numbers still means one block, as getNumRequiredBlocks returns one for lists with no
  // location set.
  if (numbers < 1)
    return 1;
  // 10 numbers at 4 per block give ceil(2.5) = 3. The clamp keeps the cast to size_t in range.
  return static_cast<std::size_t>(
      std::min<long double>(std::ceil(numbers / perBlock),
                            static_cast<long double>(SIZE_MAX)));
}

/// value truncated toward zero into the intermediate integer type, refused
/// when it does not fit there (the conversion would be undefined).
template <typename Int>
Int truncatedTo(double value)
{
  double truncated = std::trunc(value);
  // The upper bound is minus the minimum (2^31 for int32, exclusive), because the maximum of a
  // 64-bit type does not convert exactly to double. So 2147483647.9 truncates and passes, while
  // 2147483648.0 is refused. NaN and infinities are caught by isfinite first, since NaN fails
  // every comparison.
  if (!std::isfinite(value) ||
      truncated < static_cast<double>(std::numeric_limits<Int>::min()) ||
      truncated >= -static_cast<double>(std::numeric_limits<Int>::min()))
    throw std::invalid_argument("The value " + sixDecimals(value) +
                                " cannot be sent in the chosen number format");
  return static_cast<Int>(truncated);
}

std::vector<std::uint8_t> integerBytes(double value, unsigned bits,
                                       bool isSigned)
{
  if (bits == 32 && isSigned)
    return AesTtPacker::getBytesHelper<std::int32_t>(
        truncatedTo<std::int32_t>(value));
  // Unsigned 32-bit goes through int64, so values up to 2^32-1 fit. A negative value also passes
  // that check and is reduced modulo 2^32 by the cast.
  if (bits == 32)
    return AesTtPacker::getBytesHelper<std::uint32_t>(
        static_cast<std::uint32_t>(truncatedTo<std::int64_t>(value)));
  // 16- and 8-bit formats are checked against the int32 range only. For unsigned 16 bits the cast
  // below keeps the low 16 bits, so 70000 is sent as 4464.
  std::int32_t v = truncatedTo<std::int32_t>(value);
  if (bits == 16 && isSigned)
    return AesTtPacker::getBytesHelper<std::int16_t>(
        static_cast<std::int16_t>(v));
  if (bits == 16)
    return AesTtPacker::getBytesHelper<std::uint16_t>(
        static_cast<std::uint16_t>(v));
  // Only the low byte is kept, and the sign flag is not consulted: -1 gives 0xff.
  if (bits == 8)
    return {static_cast<std::uint8_t>(v & 0xff)};
  // Reached by single-bit formats and by any other width.
  throw std::runtime_error("Number config not supported for bytes extraction");
}

} // namespace

template <typename T>
std::vector<std::uint8_t> AesTtPacker::getBytesHelper(T value)
{
  std::vector<std::uint8_t> bytes(sizeof(T));
  // Going through the unsigned type makes the shifts well defined for negative values: int16 -2
  // becomes 0xFFFE and yields bytes {0xFE, 0xFF}, least significant first.
  auto u = static_cast<std::make_unsigned_t<T>>(value);
  for (std::size_t k = 0; k < sizeof(T); ++k)
    bytes[k] = static_cast<std::uint8_t>((u >> (8 * k)) & 0xff);
  return bytes;
}

// Explicit instantiations, because the template body lives only in this file; other types will not
// link.
template std::vector<std::uint8_t> AesTtPacker::getBytesHelper(std::int32_t);
template std::vector<std::uint8_t> AesTtPacker::getBytesHelper(std::int16_t);
template std::vector<std::uint8_t> AesTtPacker::getBytesHelper(std::uint32_t);
template std::vector<std::uint8_t> AesTtPacker::getBytesHelper(std::uint16_t);

// Every element of every tensor gets a location, numbered on across tensors, so a tensor starts in
// the block where the one before it ended. For example, sizes {3, 2} at 4 per block put the fourth
// overall number (g = 3) at index 3 of block 0 and the fifth at index 0 of block 1.
AesTtPacker::LocationLists
AesTtPacker::getDefaultLocationsForEncryption(const std::vector<std::int64_t>& sizes,
                                              const NumberConfig& numberConfig)
{
  std::size_t perBlock = numbersPerBlock(numberConfig);
  LocationLists lists;
  std::size_t g = 0;
  for (std::int64_t size : sizes) {
    Locations list(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    for (auto& location : list)
      location = locationOf(g++, perBlock);
    lists.push_back(list);
  }
  return lists;
}

// Walks items, then batches, then packed slots. An element keeps the location of its first use, so
// an element that several batches or mapping entries share is sent once. Elements that no packing
// touches stay empty and are skipped when the blocks are written.
AesTtPacker::LocationLists
AesTtPacker::getLocationsForEncryption(const DataPacking& dataPacking,
                                       const NumberConfig& numberConfig)
{
  dataPacking.validate();
  std::size_t perBlock = numbersPerBlock(numberConfig);
  LocationLists lists;
  for (std::size_t n = 0; n < dataPacking.getNumItems(); ++n)
    lists.emplace_back(dataPacking.getNumSlotsInOrigTensor(n));
  std::size_t g = 0;
  for (std::size_t n = 0; n < dataPacking.getNumItems(); ++n)
    for (std::size_t b = 0; b < dataPacking.getNumBatches(); ++b) {
      const TensorPacking& tp = dataPacking.at(n, b);
      if (tp.shape.getNumComplexPackedDims() > 0)
        throw std::runtime_error("Packing AES into tile-tensors is not "
                                 "supported for complex-packed shapes");
      int numSlots = tp.shape.getNumOriginalSlots();
      for (int j = 0; j < numSlots; ++j) {
        // An empty mapping means the packed slots follow the original tensor's order. at() throws
        // when a mapped index lies past the lists' sizes.
        int idx = tp.packedToOrigTensorMapping.empty()
                      ? j
                      : tp.packedToOrigTensorMapping.at(j);
        auto& entry = lists[n].at(idx);
        if (!entry)
          entry = locationOf(g++, perBlock);
      }
    }
  return lists;
}

// One more than the highest block index set. Lists with no location at all still report one block,
// and gaps below the highest index are counted too.
std::size_t AesTtPacker::getNumRequiredBlocks(const LocationLists& locations)
{
  std::size_t largest = 0;
  for (const auto& list : locations)
    for (const auto& location : list)
      if (location)
        largest = std::max(largest, location->blockIndex);
  return largest + 1;
}

std::size_t AesTtPacker::getNumRequiredBatches(const LocationLists& locations,
                                               std::size_t batchSize)
{
  if (batchSize == 0)
    throw std::invalid_argument("A batch holds at least one block");
  std::size_t blocks = getNumRequiredBlocks(locations);
  // Ceiling division: 5 blocks in batches of 2 need 3 batches.
  return (blocks + batchSize - 1) / batchSize;
}

std::vector<std::uint8_t> AesTtPacker::getBytes(double value,
                                                const NumberConfig& config)
{
  if (config.isFloatingPoint() && config.getNumBits() == 32) {
    // The server rebuilds binary32 exponents 96..159 only.
    double magnitude = std::abs(value);
    if (!std::isfinite(value) || magnitude >= std::ldexp(1.0, 33) ||
        (magnitude > 0 && magnitude < std::ldexp(1.0, -31)))
      throw std::invalid_argument(
          "The value " + sixDecimals(value) +
          " cannot be sent as a 32-bit floating point number: the server "
          "rebuilds magnitudes from 2^-31 up to 2^33 only");
    float single = static_cast<float>(value);
    std::uint32_t word;
    // memcpy reads the float's bit pattern without breaking aliasing rules. The word is then sent
    // least significant byte first, like the integers.
    std::memcpy(&word, &single, sizeof(word));
    return getBytesHelper<std::uint32_t>(word);
  }
  if (config.isInteger())
    return integerBytes(value, config.getNumBits(), config.isSigned());
  // Scaled by 2^fracBits, then truncated: with 4 fractional bits, 2.7 becomes 43.2 and is sent as
  // 43.
  if (config.isFixedPoint())
    return integerBytes(
        std::ldexp(value, static_cast<int>(config.getFixedPointFracBits())),
        config.getNumBits(), config.isSigned());
  // 16-bit floating point and single bits end here.
  throw std::runtime_error("Number config not supported for bytes extraction");
}

std::vector<AesTtPacker::Block> AesTtPacker::getBlocksForEncryption(
    const std::vector<std::shared_ptr<const DoubleTensor>>& tensors,
    const LocationLists& locations, const NumberConfig& numberConfig)
{
  std::size_t numBlocks = getNumRequiredBlocks(locations);
  // Blocks start zeroed, so unused places and elements without a location are sent as zero bytes.
  std::vector<Block> blocks(numBlocks, Block(16, 0));
  std::size_t bytesPerNumber = numberConfig.getNumBits() / 8;
  for (std::size_t n = 0; n < tensors.size(); ++n) {
    const DoubleTensor& tensor = *tensors[n];
    for (int i = 0; i < tensor.size(); ++i) {
      const auto& location = locations.at(n).at(i);
      if (!location)
        continue;
      std::vector<std::uint8_t> bytes = getBytes(tensor.at(i), numberConfig);
      // A number's bytes start at indexInBlock * bytesPerNumber: a 16-bit number at index 3 fills
      // bytes 6 and 7 of its block. The at() calls throw if the locations are shorter than the
      // tensors.
      for (std::size_t k = 0; k < bytesPerNumber; ++k)
        blocks.at(location->blockIndex)
            .at(location->indexInBlock * bytesPerNumber + k) = bytes.at(k);
    }
  }
  return blocks;
}

// Each batch holds numValsPerBlock tiles. Tile k of batch q holds, in slot s, number k of block q
// * numBlocksPerBatch + s. For example, with 8 slots and 4 numbers per block, number 2 of block 19
// is read from flattened tile 2 * 4 + 2 = 10, slot 3.
void AesTtPacker::pack(CTileTensor& result, const TensorPacking& tensorPacking,
                       const DecryptedBatches& batchesOfBlocks,
                       const Locations& locations)
{
  std::size_t numBatches = batchesOfBlocks.size();
  always_assert(numBatches > 0);
  std::size_t numValsPerBlock = batchesOfBlocks[0].size();
  always_assert(numValsPerBlock > 0);
  for (const auto& batch : batchesOfBlocks)
    always_assert(batch.size() == numValsPerBlock);
  always_assert(batchesOfBlocks[0][0] != nullptr);
  int numBlocksPerBatch = batchesOfBlocks[0][0]->slotCount();
  tensorPacking.validate();
  const TTShape& shape = tensorPacking.shape;
  // One slot per block, so the target tiles must have as many slots as a batch has blocks.
  always_assert(shape.getNumSlotsInTile() == numBlocksPerBatch);
  if (shape.getNumComplexPackedDims() > 0)
    throw std::runtime_error("Packing AES into tile-tensors is not supported "
                             "for complex-packed shapes");
  std::vector<std::shared_ptr<CTile>> tiles;
  for (const auto& batch : batchesOfBlocks)
    for (const auto& tile : batch) {
      always_assert(tile != nullptr);
      tiles.push_back(tile);
    }

  // sources maps each original index tuple to the tile and slot holding its number, and
  // TTPermutator moves those values into the requested layout.
  std::map<std::vector<int>, FlatIndexDetails> sources;
  TensorIterator it(shape.getOriginalSizes(false), true);
  do {
    // The iterator's flat position indexes the mapping in the same way j does in
    // getLocationsForEncryption, so both ends agree on the element.
    int pos = it.getPos();
    int indexInOrigTensor = tensorPacking.packedToOrigTensorMapping.empty()
                                ? pos
                                : tensorPacking.packedToOrigTensorMapping.at(pos);
    // Every element the shape covers needs a location. Lists from getLocationsForEncryption for
    // the same packing, or from the default layout, have one.
    always_assert(locations.at(indexInOrigTensor).has_value());
    const NumberLocation& location = *locations[indexInOrigTensor];
    std::size_t tile = (location.blockIndex / numBlocksPerBatch) *
                           numValsPerBlock +
                       location.indexInBlock;
    // Fewer decrypted blocks than the layout needs: refuse rather than read
    // a slot that holds no number.
    if (tile >= tiles.size())
      throw std::invalid_argument(
          "The decrypted blocks do not reach block " +
          std::to_string(location.blockIndex) + " that the layout needs");
    sources[it.getIndexes()] = FlatIndexDetails(
        static_cast<int>(tile),
        static_cast<int>(location.blockIndex % numBlocksPerBatch));
  } while (it.next());
  // Each slot of a decrypted tile holds a number of its own block: none is
  // unknown.
  TTShape decrypted;
  // The source layout seen by the permutator: a dimension of numBlocksPerBatch slots, then one
  // entry per flattened tile.
  decrypted.addDim(TTDim(numBlocksPerBatch, numBlocksPerBatch));
  decrypted.addDim(TTDim(static_cast<int>(tiles.size()), 1));
  TTPermutator(tiles, decrypted, sources, shape, 1.0).getPermutation(result);
}

// Builds one CTileTensor per item for every batch of the packing. All of them read the same
// decrypted tiles, and only the location list differs per item. The HE context comes from the
// first tile.
void AesTtPacker::pack(EncryptedData& result, const DataPacking& dataPacking,
                       const DecryptedBatches& batchesOfBlocks,
                       const LocationLists& locations)
{
  dataPacking.validate();
  always_assert(dataPacking.getNumItems() == locations.size());
  always_assert(!batchesOfBlocks.empty());
  always_assert(!batchesOfBlocks.at(0).empty());
  always_assert(batchesOfBlocks[0][0] != nullptr);
  const HeContext& he = batchesOfBlocks[0][0]->getHeContext();
  for (std::size_t b = 0; b < dataPacking.getNumBatches(); ++b) {
    EncryptedBatch batch(he);
    for (std::size_t item = 0; item < dataPacking.getNumItems(); ++item) {
      always_assert(dataPacking.getNumSlotsInOrigTensor(item) ==
                    static_cast<std::int64_t>(locations.at(item).size()));
      auto tensor = std::make_shared<CTileTensor>(he);
      pack(*tensor, dataPacking.at(item, b), batchesOfBlocks, locations[item]);
      batch.addItem(tensor);
    }
    result.addBatch(batch);
  }
}

// Client side of the default layout: tensor sizes in order decide the locations, so the server
// must use a packing whose original slot counts match them in the same order.
std::vector<AesTtPacker::Block> prepareDefaultPlainBlocksForAesEncryption(
    const std::vector<std::shared_ptr<const DoubleTensor>>& tensors,
    const NumberConfig& numberConfig)
{
  std::vector<std::int64_t> sizes;
  for (const auto& tensor : tensors)
    sizes.push_back(tensor->size());
  return AesTtPacker::getBlocksForEncryption(
      tensors, AesTtPacker::getDefaultLocationsForEncryption(sizes, numberConfig),
      numberConfig);
}

void decryptDefaultAesEncryptedBlocksUnderFhe(
    EncryptedData& result, const std::vector<AesTtPacker::Block>& blocks,
    const AesKey& aesKey, const std::vector<std::uint8_t>& iv,
    const NumberConfig& numberConfig, const DataPacking& dataPacking)
{
  // Refused before the costly decryption: the key's tensors could join
  // neither a data set of another context nor one that takes no batches.
  Saveable::requireContext(aesKey.getContextId(), result.getContextId(),
                           "a result data set");
  result.requireBatchesCanBeAdded();
  AesConverter converter(aesKey.getHeContext(), aesKey, VERBOSITY_NONE,
                         std::cout);
  // Counted before the layout is built: the counts are 64-bit, and a layout
  // of more numbers than the blocks hold would be built in vain.
  const std::size_t needed = numDefaultLayoutBlocks(
      dataPacking.getNumSlotsInOrigTensors(), numbersPerBlock(numberConfig));
  // Two items of 10 and 7 numbers in 8-bit format (16 per block) need ceil(17 / 16) = 2 blocks.
  // Extra blocks are accepted.
  if (blocks.size() < needed)
    throw std::invalid_argument(
        "The data packing needs " + std::to_string(needed) +
        " AES blocks, but only " + std::to_string(blocks.size()) +
        " were given");
  auto locations = AesTtPacker::getDefaultLocationsForEncryption(
      dataPacking.getNumSlotsInOrigTensors(), numberConfig);
  auto numbers = converter.decryptAesCtr(iv, blocks, numberConfig);
  AesTtPacker::pack(result, dataPacking, numbers, locations);
}

} // namespace vantelis
