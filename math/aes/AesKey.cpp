/*
 * Holds a client's AES round keys under HE, in one of two forms. heEncrypt expands the master key
 * in the clear. It then encrypts either each round key bit-sliced at the chain index that
 * addRoundKey needs, or all round-key bits packed into the slots of one tile. uncompress turns the
 * packed form into bit-sliced round keys. validateLegal demands that exactly one of the two forms
 * is present. Saving writes the flags, the key size, the round keys and an optional packed tile.
 * Loading reads into a fresh object, validates it, and expands a packed key before adopting it.
 */
#include "math/aes/AesKey.h"

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/aes/AesConverter.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesUtils.h"

#include <stdexcept>
#include <string>
#include <utility>

// The assertions compare sizes with the int counts of the documented
// messages.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace vantelis {

namespace {

// An upper bound on the round-key count read from a stream, so that a forged count cannot force a
// huge loop.
const std::size_t maxSavedRoundKeys = 100000;

const bool registeredAesKey =
    Saveable::internalRegisterSaveableClass<AesKey>("AesKey", VERBOSITY_NONE);

} // namespace

AesKey::AesKey(const HeContext& he, Verbosity verbosity)
    : he(he), verbosity(verbosity)
{
}

AesKey::~AesKey() = default;

int AesKey::getContextId() const { return he.getContextId(); }

std::string AesKey::getClassNameImpl() const { return "AesKey"; }

int AesKey::getNumRoundKeys() const
{
  // keySize is stored in bits, so it is checked as a master-key size before it is used to look up
  // the round-key count.
  AesBitwiseKey::validateMasterKeySize(static_cast<std::size_t>(
      static_cast<std::uint32_t>(keySize)));
  return AesUtils::keySizeToNumRoundKeys.at(keySize);
}

int AesKey::getChainIndexAtAddRoundKey() const
{
  int minBs = he.getMinChainIndexForBootstrapping();
  // The gap is the number of levels a bootstrap restores above the minimum, which decides where
  // round keys must sit.
  int gap = he.getChainIndexAfterBootstrapping() - minBs;
  return AesConverter::getChainIndexAtAddRoundKey(gap, minBs);
}

void AesKey::heEncrypt(const std::vector<std::uint8_t>& masterKey,
                       bool compressedForm)
{
  // The size in bits: a 16-byte master key gives 128.
  keySize = static_cast<std::int32_t>(masterKey.size() * AesUtils::numBitsInByte);
  AesBitwiseKey::validateMasterKeySize(masterKey.size() *
                                       AesUtils::numBitsInByte);
  initialized = true;
  compressed = compressedForm;
  std::vector<AesUtils::Block> roundKeyBytes = AesUtils::expandPlain(masterKey);
  if (compressed) {
    encryptCompressed(roundKeyBytes);
  } else {
    // This is the same chain index validateLegal later demands of every round key.
    int chainIndex = getChainIndexAtAddRoundKey();
    std::vector<std::shared_ptr<AesBitwiseKey>> keys(roundKeyBytes.size());
    for (std::size_t r = 0; r < roundKeyBytes.size(); ++r) {
      keys[r] = std::make_shared<AesBitwiseKey>(he, verbosity);
      keys[r]->heEncrypt(roundKeyBytes[r], chainIndex);
    }
    roundKeys = std::move(keys);
  }
  // The writes go through volatile so that the compiler keeps them, wiping the clear round keys
  // before the vector is freed.
  for (auto& key : roundKeyBytes)
    for (auto& byte : key)
      *static_cast<volatile std::uint8_t*>(&byte) = 0;
}

std::vector<bool> AesKey::extractBits(const std::vector<std::uint8_t>& bytes)
{
  std::vector<bool> bits;
  bits.reserve(bytes.size() * AesUtils::numBitsInByte);
  // Byte i fills positions 8i to 8i+7, which is the layout uncompress reads back.
  for (std::uint8_t byte : bytes)
    for (int k = 0; k < AesUtils::numBitsInByte; ++k)
      bits.push_back(AesUtils::getBitAt(byte, k, true));
  return bits;
}

void AesKey::encryptCompressed(
    const std::vector<std::vector<std::uint8_t>>& keys)
{
  // Round key r ends up at bit offset numBitsInAesRoundKey times r, matching the offsets
  // uncompress uses.
  std::vector<bool> bits;
  for (const auto& key : keys) {
    std::vector<bool> keyBits = extractBits(key);
    bits.insert(bits.end(), keyBits.begin(), keyBits.end());
  }
  encryptBits(bits);
}

void AesKey::encryptBits(const std::vector<bool>& bits)
{
  // Every round-key bit needs its own slot. If the bits outnumber the slots, the assertion fails
  // before anything is encrypted.
  always_assert_msg(bits.size() <= he.slotCount(),
                    "bits.size()= " + std::to_string(bits.size()) +
                        " while he.slotCount()= " +
                        std::to_string(he.slotCount()));
  std::vector<int> values(bits.begin(), bits.end());
  auto tile = std::make_shared<CTile>(he);
  Encoder(he).encodeEncrypt(*tile, values, -1);
  compressedBits = tile;
}

void AesKey::uncompress()
{
  if (!compressed)
    throw std::runtime_error(
        "AesKey::uncompress - this AES key is not compressed");
  int numRoundKeys = getNumRoundKeys();
  // Each round key is cut from its slot range of the packed tile and placed at the addRoundKey
  // chain index, as a bit-sliced key made by heEncrypt would be.
  int chainIndex = getChainIndexAtAddRoundKey();
  std::vector<std::shared_ptr<AesBitwiseKey>> keys(numRoundKeys);
  for (int r = 0; r < numRoundKeys; ++r) {
    keys[r] = std::make_shared<AesBitwiseKey>(he, VERBOSITY_NONE);
    keys[r]->initFromCompressed(*compressedBits,
                                AesUtils::numBitsInAesRoundKey,
                                AesUtils::numBitsInAesRoundKey * r, chainIndex);
  }
  roundKeys = std::move(keys);
  // Dropping the packed tile keeps the one-form rule that validateLegal then checks.
  compressedBits.reset();
  compressed = false;
  validateLegal();
}

int AesKey::getNumUsedTiles() const
{
  // The packed tile counts as one tile. Round keys are assumed to use as many tiles each as round
  // key 0.
  int compressedTiles = compressedBits ? 1 : 0;
  if (roundKeys.empty())
    return compressedTiles;
  return static_cast<int>(roundKeys.size()) * roundKeys[0]->getNumUsedTiles() +
         compressedTiles;
}

int AesKey::getChainIndex() const
{
  validateLegal();
  // A packed key has no round keys, so its chain index is read from the single tile.
  return compressed ? compressedBits->getChainIndex()
                    : roundKeys[0]->getChainIndex();
}

void AesKey::setChainIndex(int chainIndex)
{
  validateLegal();
  if (compressed)
    compressedBits->setChainIndex(chainIndex);
  else
    for (auto& key : roundKeys)
      key->setChainIndex(chainIndex);
}

void AesKey::validateLegal() const
{
  always_assert(initialized);
  always_assert(keySize != -1);
  if (compressed) {
    always_assert(roundKeys.empty());
    always_assert(compressedBits != nullptr);
    always_assert(!compressedBits->isEmpty());
  } else {
    always_assert(compressedBits == nullptr);
    always_assert(roundKeys.size() == getNumRoundKeys());
    int chainIndex = getChainIndexAtAddRoundKey();
    for (const auto& key : roundKeys) {
      always_assert(key != nullptr);
      key->validateRoundKey(chainIndex);
    }
  }
}

void AesKey::validatePrepared() const
{
  validateLegal();
  always_assert(!compressed);
}

void AesKey::debugPrint(const std::string& title, Verbosity level,
                        std::ostream& out) const
{
  validateLegal();
  // Low verbosity or less prints nothing.
  if (level <= VERBOSITY_LOW)
    return;
  out << "AES key " << title << ":" << std::endl;
  if (compressed) {
    compressedBits->debugPrint("compressed bits", level, out);
    return;
  }
  for (std::size_t i = 0; i < roundKeys.size(); ++i)
    roundKeys[i]->debugPrint("round key #" + std::to_string(i), level, out);
}

void AesKey::saveImpl(std::ostream& out) const
{
  validateLegal();
  BinIoUtils::writeBool(out, initialized);
  BinIoUtils::writeBool(out, compressed);
  BinIoUtils::writeInt32(out, keySize);
  // For a packed key the count is 0 and the packed tile follows instead.
  BinIoUtils::writeSizeT(out, roundKeys.size());
  for (const auto& key : roundKeys)
    key->save(out);
  BinIoUtils::writeBool(out, compressedBits != nullptr);
  if (compressedBits)
    compressedBits->save(out);
}

// The key is read into a fresh object and adopted only once legal, so a
// truncated or forged file leaves this key as it was.
std::unique_ptr<SaveableBasic> AesKey::newForLoad() const
{
  return std::make_unique<AesKey>(he, verbosity);
}

void AesKey::takeOverLoaded(SaveableBasic& loaded)
{
  // The fields are swapped, so the loaded object leaves holding this key's old state.
  AesKey& other = dynamic_cast<AesKey&>(loaded);
  std::swap(initialized, other.initialized);
  std::swap(compressed, other.compressed);
  std::swap(keySize, other.keySize);
  roundKeys.swap(other.roundKeys);
  compressedBits.swap(other.compressedBits);
}

void AesKey::loadImpl(std::istream& in)
{
  // readBody throws before any field of this key is touched. It validates and expands the key, so
  // only a complete, bit-sliced key is moved in.
  AesKey loaded(he, verbosity);
  loaded.readBody(in);
  initialized = loaded.initialized;
  compressed = loaded.compressed;
  keySize = loaded.keySize;
  roundKeys = std::move(loaded.roundKeys);
  compressedBits = std::move(loaded.compressedBits);
}

void AesKey::readBody(std::istream& in)
{
  initialized = BinIoUtils::readBool(in);
  compressed = BinIoUtils::readBool(in);
  keySize = BinIoUtils::readInt32(in);
  // The stream check after the reads turns a truncated file into an error instead of zeroed
  // fields.
  std::size_t numRoundKeys = BinIoUtils::readSizeTChecked(in, maxSavedRoundKeys);
  if (!in)
    throw std::runtime_error("AesKey::loadImpl: the stream ended early");
  // A saved key carries either a full set of round keys or, when packed, none.
  always_assert(numRoundKeys == getNumRoundKeys() || numRoundKeys == 0);
  for (std::size_t r = 0; r < numRoundKeys; ++r) {
    auto key = std::make_shared<AesBitwiseKey>(he, verbosity);
    key->load(in);
    roundKeys.push_back(key);
  }
  bool hasCompressedTile = BinIoUtils::readBool(in);
  if (!in)
    throw std::runtime_error("AesKey::loadImpl: the stream ended early");
  if (hasCompressedTile) {
    compressedBits = std::make_shared<CTile>(he);
    compressedBits->load(in);
  }
  // A packed file is validated in its packed form first, then expanded into round keys.
  validateLegal();
  if (compressed)
    uncompress();
}

} // namespace vantelis
