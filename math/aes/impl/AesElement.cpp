/*
 * Holds AES blocks encrypted bit by bit. heEncrypt turns each bit position of every block into one
 * CTile whose slot j carries that bit of block j, and later code reaches those tiles through the
 * byte, row/column and flattened accessors. The grid is a vector of byte positions, each holding
 * eight shared tile pointers, so copies deep-copy the tiles while moves hand the pointers over.
 * validate is the common gate many operations call first: it requires heEncrypt or load to have
 * set packed and filled every pointer. Noise control, debug output that decrypts with the secret
 * key, and binary save/load all walk the same byte-then-bit order.
 */
#include "math/aes/impl/AesElement.h"

#include "hebase/BootstrapEvaluator.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/HeTraits.h"
#include "hebase/impl/ScopedTimerSection.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/MemoryUtils.h"
#include "hebase/utils/ParallelFor.h"
#include "math/aes/impl/AesUtils.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace vantelis {

AesElement::AesElement(const HeContext& he, Verbosity verbosity,
                       std::ostream& out)
    : he(he), verbosity(verbosity), out(out)
{
}

// Copies the settings, then gives this element its own tiles, so in-place HE operations on one
// copy leave the other unchanged.
AesElement::AesElement(const AesElement& other)
    : SaveableBasic(other), he(other.he), packed(other.packed),
      numBlocks(other.numBlocks), lsbFirst(other.lsbFirst),
      verbosity(other.verbosity), out(other.out)
{
  deepCopyFromOther(other);
}

// Takes over the tile pointers without copying any ciphertext; the source keeps its flags but ends
// with an empty grid.
AesElement::AesElement(AesElement&& other) noexcept
    : SaveableBasic(other), he(other.he), packed(other.packed),
      numBlocks(other.numBlocks), lsbFirst(other.lsbFirst),
      tiles(std::move(other.tiles)), verbosity(other.verbosity),
      out(other.out)
{
  other.tiles.clear();
}

AesElement& AesElement::operator=(const AesElement& other)
{
  if (this == &other)
    return *this;
  // he and out are references and stay bound to this element's own context and stream; only the
  // flags and the tiles come from other.
  packed = other.packed;
  numBlocks = other.numBlocks;
  lsbFirst = other.lsbFirst;
  verbosity = other.verbosity;
  deepCopyFromOther(other);
  return *this;
}

AesElement& AesElement::operator=(AesElement&& other) noexcept
{
  if (this == &other)
    return *this;
  // Same as the copy assignment, except that the tile pointers are taken over rather than cloned.
  packed = other.packed;
  numBlocks = other.numBlocks;
  lsbFirst = other.lsbFirst;
  verbosity = other.verbosity;
  tiles = std::move(other.tiles);
  other.tiles.clear();
  return *this;
}

AesElement::~AesElement() = default;

// Builds the copy in a separate grid and moves it in only at the end, so an exception while
// copying a tile leaves this element's tiles as they were. Null pointers in other stay null here.
void AesElement::deepCopyFromOther(const AesElement& other)
{
  std::vector<BitTiles> copy(other.tiles.size());
  for (std::size_t b = 0; b < other.tiles.size(); ++b) {
    copy[b].resize(other.tiles[b].size());
    for (std::size_t k = 0; k < other.tiles[b].size(); ++k)
      if (other.tiles[b][k])
        copy[b][k] = std::make_shared<CTile>(*other.tiles[b][k]);
  }
  tiles = std::move(copy);
}

// Checks only the shape: at least one block, no more blocks than slots (one block per slot), a
// nonempty first block, and every block the same length as the first.
void AesElement::validateData(
    const std::vector<std::vector<std::uint8_t>>& blocks) const
{
  if (blocks.empty())
    throw std::runtime_error("No data was given to encrypt in AES element");
  if (blocks.size() > static_cast<std::size_t>(he.slotCount()))
    throw std::runtime_error(
        "Number of AES blocks exceeds the maximal number (determined by the "
        "number of slots of the HeContext). Number of given AES blocks= " +
        std::to_string(blocks.size()) +
        ". Maximal possible number of AES blocks= " +
        std::to_string(he.slotCount()));
  if (blocks[0].empty())
    throw std::runtime_error("An empty AES block was given");
  for (const auto& block : blocks)
    if (block.size() != blocks[0].size())
      throw std::runtime_error(
          "All AES blocks should be of the same size. Received first block of "
          "size " +
          std::to_string(blocks[0].size()) +
          " bytes and another block exists with size " +
          std::to_string(block.size()) + " bytes");
}

void AesElement::heEncrypt(const std::vector<std::vector<std::uint8_t>>& blocks,
                           int chainIndex, bool lsbFirstOrder)
{
  // An element is encrypted once; a second call is refused rather than overwriting the grid.
  if (packed)
    throw std::runtime_error("This AES element has already been packed");
  validateData(blocks);
  // Only the grid's limit on byte positions keeps a saved element loadable.
  if (blocks[0].size() > static_cast<std::size_t>(AesUtils::maxNumBytesInElement))
    throw std::runtime_error(
        "An AES element holds at most " +
        std::to_string(AesUtils::maxNumBytesInElement) +
        " bytes per block. Received blocks of " +
        std::to_string(blocks[0].size()) + " bytes");
  lsbFirst = lsbFirstOrder;
  numBlocks = static_cast<std::uint32_t>(blocks.size());
  int numBytes = static_cast<int>(blocks[0].size());
  int slots = he.slotCount();

  // One tile per byte position and bit: 16-byte blocks give 16 * 8 = 128 tiles, each encrypting a
  // whole vector of slot values.
  std::vector<BitTiles> grid(numBytes, BitTiles(AesUtils::numBitsInByte));
  Encoder encoder(he);
  // Each of the numBytes * 8 work items fills its own grid cell, so the parallel writes never
  // collide; item 13 is byte 1, bit 5.
  parallelFor(0, numBytes * AesUtils::numBitsInByte, [&](std::int64_t item) {
    int b = static_cast<int>(item / AesUtils::numBitsInByte);
    int k = static_cast<int>(item % AesUtils::numBitsInByte);
    // Slots past the last block stay 0, so unused slots encrypt zero bits.
    std::vector<int> bits(slots, 0);
    for (std::size_t j = 0; j < blocks.size(); ++j)
      bits[j] = AesUtils::getBitAt(blocks[j][b], k, lsbFirst);
    auto tile = std::make_shared<CTile>(he);
    encoder.encodeEncrypt(*tile, bits, chainIndex);
    grid[b][k] = tile;
  });
  // The grid is adopted and packed is set only after every tile has been encrypted.
  tiles = std::move(grid);
  packed = true;
  debugPrintInternal("encrypted under FHE");
}

// Throws if the element is not packed. Otherwise it asserts that every byte position has eight
// non-null, nonempty tiles and, when asked, that all of them share the chain index of tile [0][0].
void AesElement::validate(bool validateSameChainIndex) const
{
  if (!packed)
    throw std::runtime_error("This AES element has not been packed yet");
  always_assert(!tiles.empty());
  always_assert(tiles.at(0).size() == AesUtils::numBitsInByte);
  int chainIndex = 0;
  if (validateSameChainIndex && tiles[0][0] && !tiles[0][0]->isEmpty())
    chainIndex = tiles[0][0]->getChainIndex();
  for (const auto& vec : tiles) {
    always_assert(vec.size() == AesUtils::numBitsInByte);
    for (const auto& ptr : vec) {
      always_assert(ptr != nullptr);
      always_assert(!ptr->isEmpty());
      always_assert(!validateSameChainIndex ||
                    ptr->getChainIndex() == chainIndex);
    }
  }
}

// Counts tiles from the grid shape, 8 per byte position, after checking the grid; 16 bytes give
// 128.
int AesElement::getNumUsedTiles() const
{
  validate(true);
  return AesUtils::numBitsInByte * static_cast<int>(tiles.size());
}

// Column-major layout: row 1, column 2 is byte 1 + 4 * 2 = 9.
AesElement::BitTiles& AesElement::getByte(int row, int col)
{
  return tiles.at(row + AesUtils::numBytesInAesRow * col);
}

const AesElement::BitTiles& AesElement::getByte(int row, int col) const
{
  return tiles.at(row + AesUtils::numBytesInAesRow * col);
}

std::shared_ptr<CTile>& AesElement::getBitByByte(int byte, int bit)
{
  return tiles.at(byte).at(bit);
}

const std::shared_ptr<CTile>& AesElement::getBitByByte(int byte, int bit) const
{
  return tiles.at(byte).at(bit);
}

std::shared_ptr<CTile>& AesElement::getBitByRowCol(int row, int col, int bit)
{
  return getByte(row, col).at(bit);
}

const std::shared_ptr<CTile>& AesElement::getBitByRowCol(int row, int col,
                                                         int bit) const
{
  return getByte(row, col).at(bit);
}

// Tile [b][k] lands at index 8 * b + k. The returned pointers share the grid's tiles rather than
// copying them.
std::vector<std::shared_ptr<CTile>> AesElement::getFlattenedCTiles() const
{
  validate(false);
  std::vector<std::shared_ptr<CTile>> flat;
  flat.reserve(tiles.size() * AesUtils::numBitsInByte);
  for (const auto& vec : tiles)
    flat.insert(flat.end(), vec.begin(), vec.end());
  return flat;
}

// Index i is byte i / 8, bit i % 8.
std::shared_ptr<CTile> AesElement::getBitFlattened(int i) const
{
  return getFlattenedCTiles().at(i);
}

// Tile [0][0] reports the index only after validate(true) has confirmed that all tiles agree.
int AesElement::getChainIndex() const
{
  validate(true);
  return tiles[0][0]->getChainIndex();
}

void AesElement::setChainIndex(int chainIndex)
{
  validate(true);
  for (auto& vec : tiles)
    for (auto& bit : vec)
      bit->setChainIndex(chainIndex);
}

// Brings every tile down to the lowest chain index found, so later operations that combine tiles
// see matching indexes; tiles at 5 and 7 both end at 5. It returns early when they already agree.
// It does not call validate, because validate(true) would reject tiles that differ, which is the
// case this method handles.
void AesElement::alignChainIndexes()
{
  int minimum = tiles.at(0).at(0)->getChainIndex();
  int maximum = minimum;
  for (const auto& vec : tiles)
    for (const auto& bit : vec) {
      always_assert(bit != nullptr);
      minimum = std::min(minimum, bit->getChainIndex());
      maximum = std::max(maximum, bit->getChainIndex());
    }
  if (minimum == maximum)
    return;
  for (auto& vec : tiles)
    for (auto& bit : vec) {
      always_assert(bit != nullptr);
      bit->setChainIndex(minimum);
    }
}

// The device of tile [0][0] stands for the whole element.
Device AesElement::getCurrentDevice() const
{
  validate(false);
  return tiles[0][0]->getCurrentDevice();
}

// Parallel loops are used unless the tiles are on a GPU.
bool AesElement::shouldParallelize() const
{
  return getCurrentDevice().first != DEVICE_GPU;
}

void AesElement::bootstrapTiles(const HeContext& he,
                                const std::vector<std::shared_ptr<CTile>>& bits,
                                bool parallel)
{
  // Tiles 2i and 2i + 1 are bootstrapped together; with 17 tiles, 8 pairs go through bootstrapReal
  // and tile 16 alone through bootstrap.
  if (he.getTraits().supportsBootstrapRealOptimization()) {
    const BootstrapEvaluator& evaluator = he.getBootstrapEvaluator();
    parallelFor(
        0, static_cast<std::int64_t>(bits.size() / 2),
        [&](std::int64_t i) {
          evaluator.bootstrapReal(*bits[2 * i], *bits[2 * i + 1]);
        },
        parallel);
    if (bits.size() % 2 == 1)
      bits.back()->bootstrap();
  } else {
    parallelFor(
        0, static_cast<std::int64_t>(bits.size()),
        [&](std::int64_t i) { bits[i]->bootstrap(); }, parallel);
  }
}

void AesElement::bootstrap()
{
  validate(true);
  // Fails before any tile changes on a context that cannot bootstrap.
  he.getBootstrapEvaluator();
  // Bits 2m and 2m + 1 of a byte are neighbours in the flattened order, so
  // the real-data pairs stay within a byte.
  bootstrapTiles(he, getFlattenedCTiles(), shouldParallelize());
  debugPrintInternal("finished bootstrap");
}

void AesElement::reduceNoise()
{
  ScopedTimerSection timer("AesElement::reduceNoise");
  validate(true);
  // The loop reads byte positions 0..15 with checked access, before any
  // tile changes.
  tiles.at(AesUtils::numBytesInAesBlock - 1);
  // The constant 3 is encrypted at the element's chain index so that it can be combined with the
  // bits.
  CTile three(he);
  Encoder(he).encodeEncrypt(three, 3, getChainIndex());
  parallelFor(
      0, AesUtils::numBytesInAesBlock * AesUtils::numBitsInByte,
      [&](std::int64_t item) {
        // t = 3 - 2x is formed from x before x is squared in place. x^2 * t gives 3x^2 - 2x^3, so
        // 0.9 becomes 0.81 * 1.2 = 0.972 while 0 and 1 stay fixed.
        CTile& x = *tiles.at(item / AesUtils::numBitsInByte).at(item % AesUtils::numBitsInByte);
        CTile t(three);
        t.sub(x);
        t.sub(x);
        x.square();
        x.multiply(t);
      },
      shouldParallelize());
  debugPrintInternal("finished reduceNoise");
}

void AesElement::debugPrintInternal(const std::string& title) const
{
  debugPrint(title, verbosity, out);
}

void AesElement::debugPrint(const std::string& title, Verbosity level,
                            std::ostream& stream) const
{
  // Validation runs before the level check, so even a call that prints nothing throws on an
  // unpacked or mismatched element.
  validate(true);
  // Levels nest. At or below VERBOSITY_LOW nothing is printed, REGULAR prints the title and chain
  // index, DETAILED adds the time since the last print, memory use and, given a secret key, noise.
  // Higher levels also print the decrypted blocks.
  if (level <= VERBOSITY_LOW)
    return;
  if (level >= VERBOSITY_DETAILED)
    stream << std::endl;
  stream << "AES " << title << ", chain index: " << getChainIndex()
         << std::endl;
  if (level == VERBOSITY_REGULAR)
    return;
  auto now = std::chrono::system_clock::now();
  if (lastPrintTime)
    stream << "Time since last print (s): "
           << std::chrono::duration_cast<std::chrono::seconds>(now -
                                                               *lastPrintTime)
                  .count()
           << std::endl;
  // lastPrintTime is mutable, so this const method can record the time for the next call.
  lastPrintTime = now;
  stream << "Memory used (MB): " << MemoryUtils::getUsedRam() << std::endl;
  if (he.hasSecretKey()) {
    Encoder encoder(he);
    double sum = 0;
    double maxNoise = 0;
    for (const auto& vec : tiles)
      for (const auto& bit : vec)
        for (double v : encoder.decryptDecodeDouble(*bit)) {
          // A slot's noise is its distance from the nearest integer, since bits should decrypt to
          // exactly 0 or 1; a value of 1.02 gives 0.02.
          double d = std::abs(v - std::round(v));
          sum += d;
          maxNoise = std::max(maxNoise, d);
        }
    // The average runs over every slot of every tile, including slots past numBlocks.
    stream << "Average noise: "
           << sum / (static_cast<double>(AesUtils::numBitsInByte) * tiles.size() *
                     he.slotCount())
           << std::endl;
    stream << "Max noise: " << maxNoise << std::endl;
  }
  if (level == VERBOSITY_DETAILED)
    return;
  stream << "AES blocks (hex):" << std::endl;
  debugPrintAesBlocks(stream, false, false);
}

// Rebuilds bytes for numSlots slots starting at firstSlot by shifting each decrypted bit to its
// weight and XORing it in. With lsbFirst, bit k has weight 2^k, otherwise 2^(7 - k), so bits 0 and
// 2 set give 0x05 or 0xA0. The output blocks are 16 bytes and use byte positions 0..15 only.
std::vector<std::vector<std::uint8_t>>
AesElement::decryptBlocks(unsigned firstSlot, unsigned numSlots) const
{
  Encoder encoder(he);
  std::vector<std::vector<std::uint8_t>> blocks(
      numSlots, std::vector<std::uint8_t>(AesUtils::numBytesInAesBlock, 0));
  for (int b = 0; b < AesUtils::numBytesInAesBlock; ++b)
    for (int k = 0; k < AesUtils::numBitsInByte; ++k) {
      std::vector<int> values = encoder.decryptDecodeInt(*tiles.at(b).at(k));
      int shift = lsbFirst ? k : AesUtils::numBitsInByte - 1 - k;
      for (unsigned j = 0; j < numSlots; ++j)
        blocks[j][b] ^= static_cast<std::uint8_t>(
            (values.at(firstSlot + j) << shift) & 0xff);
    }
  return blocks;
}

void AesElement::debugPrintAesBlocks(std::ostream& stream, bool matrix,
                                     bool binary) const
{
  auto blocks = decryptBlocks(0, numBlocks);
  for (unsigned j = 0; j < numBlocks; ++j)
    AesUtils::printAesBlock(blocks[j], static_cast<int>(j), stream, matrix,
                            binary);
}

void AesElement::debugPrintAesBlock(unsigned blockIndex, std::ostream& stream,
                                    bool matrix, bool binary) const
{
  // The index is checked against the slot count, not numBlocks, so slots past the encrypted blocks
  // can be inspected too.
  if (blockIndex >= static_cast<unsigned>(he.slotCount()))
    throw std::out_of_range("Block index " + std::to_string(blockIndex) +
                            " is beyond the slot count " +
                            std::to_string(he.slotCount()));
  auto blocks = decryptBlocks(blockIndex, 1);
  AesUtils::printAesBlock(blocks[0], static_cast<int>(blockIndex), stream,
                          matrix, binary);
}

// Writes the packed flag, the block count, the bit-order flag, the number of byte positions and
// the bits per byte, then every tile byte by byte, bit by bit; load reads the same order. Returns
// the number of bytes written.
std::streamoff AesElement::save(std::ostream& stream) const
{
  validate(true);
  std::streampos start = stream.tellp();
  BinIoUtils::writeBool(stream, packed);
  BinIoUtils::writeUint32(stream, numBlocks);
  BinIoUtils::writeBool(stream, lsbFirst);
  BinIoUtils::writeDimInt(stream, static_cast<int>(tiles.size()));
  BinIoUtils::writeDimInt(stream, static_cast<int>(tiles[0].size()));
  for (const auto& vec : tiles)
    for (const auto& bit : vec)
      bit->save(stream);
  return stream.tellp() - start;
}

std::streamoff AesElement::load(std::istream& stream)
{
  std::streampos start = stream.tellg();
  bool loadedPacked = BinIoUtils::readBool(stream);
  std::uint32_t loadedNumBlocks = BinIoUtils::readUint32(stream);
  bool loadedLsbFirst = BinIoUtils::readBool(stream);
  int bytesSize = BinIoUtils::readDimInt(stream);
  int bitsSize = BinIoUtils::readDimInt(stream);
  // The whole header is checked before any tile is read: bytesSize must lie in
  // 1..maxNumBytesInElement and bitsSize must be 8.
  if (!stream)
    throw std::runtime_error("AesElement::load: the stream ended early");
  always_assert(bytesSize <= AesUtils::maxNumBytesInElement);
  always_assert(bytesSize > 0);
  always_assert(bitsSize == AesUtils::numBitsInByte);
  if (loadedNumBlocks > static_cast<std::uint32_t>(he.slotCount()))
    throw std::runtime_error("AesElement::load: " +
                             std::to_string(loadedNumBlocks) +
                             " blocks do not fit in " +
                             std::to_string(he.slotCount()) + " slots");
  // Load into a fresh grid and adopt it only when complete, so that a
  // truncated stream leaves the element as it was.
  std::vector<BitTiles> grid(bytesSize, BitTiles(bitsSize));
  for (auto& vec : grid)
    for (auto& bit : vec) {
      bit = std::make_shared<CTile>(he);
      bit->load(stream);
    }
  // The old flags are kept so that a validation failure restores the element completely; after the
  // swap, grid holds the old tiles.
  bool oldPacked = packed;
  std::uint32_t oldNumBlocks = numBlocks;
  bool oldLsbFirst = lsbFirst;
  std::swap(tiles, grid);
  packed = loadedPacked;
  numBlocks = loadedNumBlocks;
  lsbFirst = loadedLsbFirst;
  try {
    validate(true);
  } catch (...) {
    std::swap(tiles, grid);
    packed = oldPacked;
    numBlocks = oldNumBlocks;
    lsbFirst = oldLsbFirst;
    throw;
  }
  return stream.tellg() - start;
}

} // namespace vantelis
