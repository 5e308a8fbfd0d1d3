/*
 * Builds and stores the GCM hash-subkey powers under HE so that tags can be checked without the
 * key. heEncrypt computes H in the clear from the master key, then derives size + 1 powers. It
 * encrypts them slot by slot in batches of the slot count, at the top chain index. validateLegal
 * ties the batch count to the block limit and the slot count. Save and load use the layout:
 * initialized flag, block limit, then each batch.
 */
#include "math/aes/AesHTable.h"

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "math/MathUtils.h"
#include "math/aes/impl/AesBitwiseHTable.h"
#include "math/aes/impl/AesBitwiseKey.h"
#include "math/aes/impl/AesUtils.h"

#include <stdexcept>
#include <string>

// The assertions compare sizes with the int counts of the documented
// messages.
#pragma GCC diagnostic ignored "-Wsign-compare"

namespace vantelis {

namespace {

// One authentication covers at most this many blocks: 64 GiB of data, and
// 2^28 / slots batches of 128 tiles, far beyond what a context can hold.
const std::int64_t maxSavedAuthGroup = 1LL << 28;

// The class is registered under its name so that a generic load can create it.
const bool registeredAesHTable =
    Saveable::internalRegisterSaveableClass<AesHTable>("AesHTable", VERBOSITY_NONE);

} // namespace

AesHTable::AesHTable(const HeContext& he, Verbosity verbosity)
    : he(he), verbosity(verbosity)
{
}

AesHTable::~AesHTable() = default;

int AesHTable::getContextId() const { return he.getContextId(); }

std::string AesHTable::getClassNameImpl() const { return "AesHTable"; }

// ceil((size + 1) / slots): the blocks plus the length block. For example, size 4096 with 4096
// slots needs 2 batches.
std::int64_t AesHTable::requiredBatches(std::int64_t size, int slots)
{
  return (size + 1 + slots - 1) / slots;
}

int AesHTable::getRequiredNumBatches() const
{
  return static_cast<int>(requiredBatches(sizeMaxAuthGroup, he.slotCount()));
}

void AesHTable::heEncrypt(const std::vector<std::uint8_t>& masterKey,
                          unsigned size)
{
  AesBitwiseKey::validateMasterKeySize(masterKey.size() *
                                       AesUtils::numBitsInByte);
  // With the default of 0, one batch of blocks fits, plus the length block, which spills into a
  // second batch.
  if (size == 0)
    size = static_cast<unsigned>(he.slotCount());
  if (size > maxSavedAuthGroup)
    throw std::invalid_argument(
        "An H table covers at most " + std::to_string(maxSavedAuthGroup) +
        " blocks. Requested: " + std::to_string(size));
  // H is the encryption of the all-zero 16-byte block under the master key, computed in the clear.
  std::vector<std::uint8_t> h =
      AesUtils::encryptUnderPlainAes(masterKey,
                                     {std::vector<std::uint8_t>(16, 0)},
                                     AES_MODE_ECB, {})
          .first.at(0);
  // One power more than the block limit, to cover the length block that authentication appends.
  std::vector<AesUtils::Block> powers = AesUtils::generateHTable(h, size + 1);
  int slots = he.slotCount();
  std::int64_t numBatches = requiredBatches(size, slots);
  std::vector<std::shared_ptr<AesBitwiseHTable>> batches(numBatches);
  for (std::int64_t n = 0; n < numBatches; ++n) {
    batches[n] = std::make_shared<AesBitwiseHTable>(he, verbosity);
    batches[n]->heEncrypt(MathUtils::getBatch(powers, n, slots),
                          he.getTopChainIndex(), false);
  }
  // Members change only after every batch has been encrypted, so an exception leaves the table as
  // it was.
  initialized = true;
  sizeMaxAuthGroup = size;
  hTableBatches = std::move(batches);
}

void AesHTable::validateInit() const { always_assert(initialized); }

void AesHTable::validateLegal() const
{
  if (!initialized) {
    // An uninitialized table must also be empty, which is why getNumUsedTiles can return 0 without
    // touching the batches.
    always_assert(sizeMaxAuthGroup == 0 && hTableBatches.empty());
    return;
  }
  always_assert_msg(hTableBatches.size() == getRequiredNumBatches(),
                    "hTableBatches.size()= " +
                        std::to_string(hTableBatches.size()) +
                        " while sizeMaxAuthGroup= " +
                        std::to_string(sizeMaxAuthGroup) +
                        " and he.slotCount()= " +
                        std::to_string(he.slotCount()));
  for (const auto& hTableBatch : hTableBatches) {
    always_assert(hTableBatch != nullptr);
    hTableBatch->validate(true);
  }
}

int AesHTable::getChainIndex() const
{
  validateInit();
  validateLegal();
  return hTableBatches.at(0)->getChainIndex();
}

void AesHTable::setChainIndex(int chainIndex)
{
  validateInit();
  validateLegal();
  for (auto& batch : hTableBatches)
    batch->setChainIndex(chainIndex);
}

int AesHTable::getNumUsedTiles() const
{
  validateLegal();
  if (!initialized)
    return 0;
  // Every batch is assumed to use as many tiles as batch 0.
  return hTableBatches.at(0)->getNumUsedTiles() *
         static_cast<int>(hTableBatches.size());
}

void AesHTable::debugPrint(const std::string& title, Verbosity level,
                           std::ostream& out) const
{
  validateLegal();
  // Verbosity below regular prints nothing, not even the title.
  if (level < VERBOSITY_REGULAR)
    return;
  out << "AES H table " << title << ":" << std::endl;
  if (!initialized) {
    out << "Not initialized" << std::endl;
    return;
  }
  out << "Maximal number of AES blocks that can be authenticated: "
      << sizeMaxAuthGroup << std::endl;
  for (std::size_t i = 0; i < hTableBatches.size(); ++i)
    hTableBatches[i]->debugPrint("H table batch #" + std::to_string(i), level,
                                 out);
}

void AesHTable::saveImpl(std::ostream& out) const
{
  validateLegal();
  BinIoUtils::writeBool(out, initialized);
  if (!initialized)
    return;
  // The limit is at most 2^28 by heEncrypt's check, so it fits the int32 field.
  BinIoUtils::writeInt32(out, static_cast<std::int32_t>(sizeMaxAuthGroup));
  for (const auto& batch : hTableBatches)
    batch->save(out);
}

// The table is adopted only once every batch has loaded, so a truncated or
// forged file leaves it as it was.
void AesHTable::loadImpl(std::istream& in)
{
  bool loadedInitialized = BinIoUtils::readBool(in);
  // A saved uninitialized table leaves this one unchanged rather than clearing it.
  if (!loadedInitialized)
    return;
  std::int32_t size = BinIoUtils::readInt32(in);
  // The count is checked before requiredBatches, so a forged value cannot drive an unbounded load
  // loop or a negative batch count.
  if (size < 0 || size > maxSavedAuthGroup)
    throw std::runtime_error(
        "AesHTable::loadImpl: the saved maximal number of authenticated "
        "blocks (" +
        std::to_string(size) + ") is outside 0.." +
        std::to_string(maxSavedAuthGroup));
  std::int64_t numBatches = requiredBatches(size, he.slotCount());
  std::vector<std::shared_ptr<AesBitwiseHTable>> batches;
  for (std::int64_t n = 0; n < numBatches; ++n) {
    auto batch = std::make_shared<AesBitwiseHTable>(he, verbosity);
    batch->load(in);
    batches.push_back(batch);
  }
  // The new batches are installed and checked in place. Any failure swaps the old batches and
  // fields back before rethrowing.
  std::swap(hTableBatches, batches);
  bool oldInitialized = initialized;
  std::uint32_t oldSize = sizeMaxAuthGroup;
  initialized = true;
  sizeMaxAuthGroup = static_cast<std::uint32_t>(size);
  try {
    validateLegal();
  } catch (...) {
    std::swap(hTableBatches, batches);
    initialized = oldInitialized;
    sizeMaxAuthGroup = oldSize;
    throw;
  }
}

} // namespace vantelis
