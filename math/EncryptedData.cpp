#include "math/EncryptedData.h"

#include "hebase/HeContext.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Buffer.h"
#include "hebase/utils/PrintUtils.h"
#include "hebase/utils/Storage.h"
#include "math/CTileTensor.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace vantelis {

namespace {

[[maybe_unused]] const bool batchRegistered =
    Saveable::internalRegisterSaveableClass<EncryptedBatch>("EncryptedBatch");

[[maybe_unused]] const bool dataRegistered =
    Saveable::internalRegisterSaveableClass<EncryptedData>("EncryptedData");

/// The loaded object as the expected class, or the error naming both.
template <typename T>
std::shared_ptr<T> expectClass(const std::shared_ptr<Saveable>& loaded,
                               const std::string& expected)
{
  std::shared_ptr<T> res = std::dynamic_pointer_cast<T>(loaded);
  if (!res)
    throw std::runtime_error("Expected input to contain an object of type " +
                             expected + ". Instead found " +
                             loaded->getClassNameImpl());
  return res;
}

} // namespace

// ---- EncryptedBatch ----

EncryptedBatch::EncryptedBatch(const HeContext& he) : he(&he) {}

EncryptedBatch::~EncryptedBatch() = default;

std::shared_ptr<const CTileTensor> EncryptedBatch::getItem(std::size_t i) const
{
  if (i >= items.size())
    throw std::out_of_range("EncryptedBatch: item index " + std::to_string(i) +
                            " is out of range for a batch of " +
                            std::to_string(items.size()) + " items");
  return items[i];
}

void EncryptedBatch::addItem(std::shared_ptr<const CTileTensor> item)
{
  checkItem(item);
  items.push_back(std::move(item));
}

void EncryptedBatch::addItems(
    const std::vector<std::shared_ptr<const CTileTensor>>& newItems)
{
  // All checked first: a refused item leaves the batch as it was.
  for (const auto& item : newItems)
    checkItem(item);
  items.insert(items.end(), newItems.begin(), newItems.end());
}

void EncryptedBatch::checkItem(
    const std::shared_ptr<const CTileTensor>& item) const
{
  if (!item)
    throw std::invalid_argument("EncryptedBatch: cannot add a null item");
  // Caught here rather than on saving: a batch mixing contexts would save and
  // then load under neither.
  Saveable::requireContext(getContextId(), item->getContextId(),
                           "a tile tensor");
  // A tensor never packed has no shape and no tiles: nothing a reader of the
  // batch could decrypt or print.
  if (!item->getIsPacked())
    throw std::invalid_argument(
        "EncryptedBatch: cannot add an empty tile tensor; encrypt values into "
        "it first");
}

int EncryptedBatch::getContextId() const { return he->getContextId(); }

void EncryptedBatch::saveImpl(std::ostream& stream) const
{
  BinIoUtils::writeSizeT(stream, items.size());
  for (const auto& item : items)
    item->save(stream);
}

void EncryptedBatch::loadImpl(std::istream& stream)
{
  always_assert(items.empty());
  const std::size_t count =
      BinIoUtils::readSizeTChecked(stream, EncryptedData::maxSavedCount);
  // Items are read one by one: a stream shorter than its count fails at its
  // end instead of allocating for the count. They are collected aside, so a
  // refused input leaves the batch empty.
  std::vector<std::shared_ptr<const CTileTensor>> loaded;
  for (std::size_t i = 0; i < count; ++i) {
    auto item = std::make_shared<CTileTensor>(*he);
    item->load(stream);
    loaded.push_back(std::move(item));
  }
  items = std::move(loaded);
}

std::unique_ptr<SaveableBasic> EncryptedBatch::newForLoad() const
{
  return std::make_unique<EncryptedBatch>(*he);
}

void EncryptedBatch::takeOverLoaded(SaveableBasic& loaded)
{
  items.swap(dynamic_cast<EncryptedBatch&>(loaded).items);
}

void EncryptedBatch::debugPrint(const std::string& title, Verbosity verbosity,
                                std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "EncryptedBatch", title);
  out << std::endl;
  out << "Number of items: " << items.size() << std::endl;
  for (std::size_t k = 0; k < items.size(); ++k)
    items[k]->debugPrint("item " + std::to_string(k + 1), verbosity, out);
}

// ---- EncryptedData ----

namespace {

/// The data sets whose storage calls this thread is inside of.
thread_local std::vector<const EncryptedData*> dataSetsInStorageCalls;

} // namespace

/// Marks a storage call (and the callbacks it runs) of a data set on this
/// thread; a call on the same data set from inside it is refused: the count
/// and the buffers written disagree until the outer call ends.
class EncryptedData::InStorageCall
{
public:
  explicit InStorageCall(const EncryptedData& data)
  {
    refuseNested(data);
    dataSetsInStorageCalls.push_back(&data);
  }
  ~InStorageCall() { dataSetsInStorageCalls.pop_back(); }
  InStorageCall(const InStorageCall&) = delete;
  InStorageCall& operator=(const InStorageCall&) = delete;

  static void refuseNested(const EncryptedData& data)
  {
    for (const EncryptedData* inCall : dataSetsInStorageCalls)
      if (inCall == &data)
        throw std::runtime_error(
            "EncryptedData: a data set cannot be added to, flushed, attached, "
            "saved or loaded from inside a storage callback of its own add, "
            "flush or attach");
  }
};

EncryptedData::EncryptedData(const HeContext& he) : he(&he) {}

EncryptedData::EncryptedData(const EncryptedData& other)
    : Saveable(), he(other.he)
{
  std::lock_guard<std::mutex> lock(other.stateMutex);
  if (other.activity != Activity::none || other.batchesInFlight != 0)
    throw std::runtime_error(
        "Cannot copy a data set while it is being written to its storage");
  Saveable::operator=(other);
  batches = other.batches;
  numBatches = other.numBatches.load();
  nextBatchIndex = other.nextBatchIndex;
  freeBatchIndices = other.freeBatchIndices;
  batchesWrittenAhead = other.batchesWrittenAhead;
}

EncryptedData::~EncryptedData() = default;

std::string EncryptedData::batchBufferName(std::size_t i)
{
  return "batch-" + std::to_string(i);
}

EncryptedBatch EncryptedData::getBatch(std::size_t i) const
{
  always_assert(i < numBatches);
  std::shared_ptr<Storage> input;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (activity == Activity::attaching)
      throw std::runtime_error(
          "Cannot read a batch of a data set while a storage is being attached to it");
    // Its batches went to the storage, not to memory; the storage may be
    // one that only takes buffers in.
    if (isOutputStorageAttached())
      throw std::runtime_error(
          "Cannot read a batch of a data set written to an output storage: its "
          "batches are read through an input storage (attach the storage it "
          "was flushed to as the input storage of another data set)");
    if (!isInputStorageAttached())
      return batches.at(i);
    input = getInputStorage();
  }
  // An input storage is fixed once attached; it is read with no lock held,
  // as it may call back into the caller.
  EncryptedBatch batch(*he);
  Buffer buffer = input->openForRead(batchBufferName(i));
  batch.load(buffer.in());
  BinIoUtils::requireEnd(buffer.in(), "The buffer \"" + batchBufferName(i) + "\"");
  buffer.close();
  return batch;
}

std::shared_ptr<const CTileTensor> EncryptedData::getFirstItem() const
{
  return getBatch(0).getItem(0);
}

void EncryptedData::refuseAddLocked() const
{
  if (activity == Activity::attaching)
    throw std::runtime_error(
        "Cannot add a batch to a data set while a storage is being attached to it");
  if (isInputStorageAttached())
    throw std::runtime_error(
        "Cannot add a batch to a data set read from an input storage");
  // The metadata a reader goes by is written once, at the flush: a batch
  // written after it would be counted here and invisible to every reader.
  if (activity == Activity::flushing || isFlushed())
    throw std::runtime_error(
        "Cannot add a batch to a data set that was already flushed to its "
        "storage: readers see only the batches counted at the flush");
}

void EncryptedData::requireBatchesCanBeAdded() const
{
  std::lock_guard<std::mutex> lock(stateMutex);
  refuseAddLocked();
}

std::size_t EncryptedData::reserveBatchIndex()
{
  if (freeBatchIndices.empty())
    return nextBatchIndex++;
  const std::size_t index = *freeBatchIndices.begin();
  freeBatchIndices.erase(freeBatchIndices.begin());
  return index;
}

void EncryptedData::giveBackBatchIndex(std::size_t index)
{
  freeBatchIndices.insert(index);
  while (nextBatchIndex > 0 && freeBatchIndices.erase(nextBatchIndex - 1) == 1)
    --nextBatchIndex;
}

void EncryptedData::markBatchWritten(std::size_t index)
{
  batchesWrittenAhead.insert(index);
  while (batchesWrittenAhead.erase(numBatches) == 1)
    ++numBatches;
}

void EncryptedData::addBatch(const EncryptedBatch& batch)
{
  InStorageCall::refuseNested(*this);
  Saveable::requireContext(getContextId(), batch.getContextId(), "a batch");
  std::unique_lock<std::mutex> lock(stateMutex);
  refuseAddLocked();
  markPopulated();
  if (!isOutputStorageAttached()) {
    batches.push_back(batch);
    ++numBatches;
    return;
  }
  const std::shared_ptr<Storage> output = getOutputStorage();
  const std::size_t index = reserveBatchIndex();
  ++batchesInFlight;
  lock.unlock();
  try {
    // Saved aside first: a batch that fails to save must not leave a
    // partial buffer that a reader would take for a batch.
    std::ostringstream saved;
    batch.save(saved);
    const InStorageCall inCall(*this);
    Buffer buffer = output->openForWrite(batchBufferName(index));
    buffer.out() << saved.str();
    buffer.close();
  } catch (...) {
    lock.lock();
    giveBackBatchIndex(index);
    --batchesInFlight;
    throw;
  }
  lock.lock();
  markBatchWritten(index);
  --batchesInFlight;
}

void EncryptedData::addEncryptedData(const EncryptedData& other)
{
  if (other.isOutputStorageAttached())
    throw std::runtime_error("Cannot read the batches of a data set that is "
                             "being written to an output storage");
  // Counted first: adding a data set to itself must not chase its own end.
  const std::size_t count = other.getNumBatches();
  for (std::size_t i = 0; i < count; ++i)
    addBatch(other.getBatch(i));
}

std::streamoff EncryptedData::save(std::ostream& stream) const
{
  InStorageCall::refuseNested(*this);
  std::lock_guard<std::mutex> lock(stateMutex);
  return Saveable::save(stream);
}

std::streamoff EncryptedData::load(std::istream& stream)
{
  InStorageCall::refuseNested(*this);
  std::lock_guard<std::mutex> lock(stateMutex);
  if (activity != Activity::none)
    throw std::runtime_error(
        "Cannot load into a data set while it is being attached or flushed");
  return Saveable::load(stream);
}

std::streamoff EncryptedData::loadInPlace(std::istream& stream,
                                          const std::string& wholeSource)
{
  InStorageCall::refuseNested(*this);
  std::lock_guard<std::mutex> lock(stateMutex);
  if (activity != Activity::none)
    throw std::runtime_error(
        "Cannot load into a data set while it is being attached or flushed");
  return Saveable::loadInPlace(stream, wholeSource);
}

std::unique_ptr<SaveableBasic> EncryptedData::newForLoad() const
{
  return std::make_unique<EncryptedData>(*he);
}

void EncryptedData::takeOverLoaded(SaveableBasic& loaded)
{
  EncryptedData& other = dynamic_cast<EncryptedData&>(loaded);
  batches.swap(other.batches);
  numBatches = other.numBatches.exchange(numBatches);
}

template <typename Call>
void EncryptedData::runStorageCall(Activity what, const Call& call)
{
  InStorageCall::refuseNested(*this);
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (activity == Activity::attaching)
      throw std::runtime_error(
          "A storage is being attached to this data set by another thread");
    if (activity == Activity::flushing)
      throw std::runtime_error(
          "This data set is being flushed to its storage by another thread");
    if (batchesInFlight != 0)
      throw std::runtime_error(
          "Cannot flush or attach a data set while batches are being added to "
          "it: wait until every add has returned");
    if (!freeBatchIndices.empty())
      throw std::runtime_error(
          "Cannot flush the data set yet: " + batchBufferName(*freeBatchIndices.begin()) +
          " failed to be written after later batches were; add a batch to take its place");
    activity = what;
  }
  try {
    const InStorageCall inCall(*this);
    call();
  } catch (...) {
    std::lock_guard<std::mutex> lock(stateMutex);
    activity = Activity::none;
    throw;
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  activity = Activity::none;
}

void EncryptedData::attachInputStorage(const std::shared_ptr<Storage>& storage)
{
  runStorageCall(Activity::attaching, [&] { Saveable::attachInputStorage(storage); });
}

void EncryptedData::attachOutputStorage(const std::shared_ptr<Storage>& storage)
{
  runStorageCall(Activity::attaching, [&] { Saveable::attachOutputStorage(storage); });
}

void EncryptedData::flushToStorage()
{
  runStorageCall(Activity::flushing, [&] { Saveable::flushToStorage(); });
}

int EncryptedData::getContextId() const { return he->getContextId(); }

void EncryptedData::saveMetadata(std::ostream& stream) const
{
  BinIoUtils::writeSizeT(stream, numBatches);
}

void EncryptedData::loadMetadata(std::istream& stream)
{
  // Only an empty data set loads; refused before its count changes.
  always_assert(batches.empty());
  numBatches = BinIoUtils::readSizeTChecked(stream, maxSavedCount);
}

void EncryptedData::unloadMetadata()
{
  numBatches = 0;
}

void EncryptedData::verifyInputStorage(const Storage& storage) const
{
  const std::optional<std::vector<std::string>> names = storage.listBuffers();
  if (!names)
    return;
  std::set<std::size_t> listed;
  const std::string prefix = "batch-";
  for (const std::string& name : *names) {
    // Only the names batchBufferName gives count: decimal digits without a
    // leading zero.
    const std::string digits = name.substr(std::min(name.size(), prefix.size()));
    if (name.compare(0, prefix.size(), prefix) != 0 || digits.empty() ||
        (digits.size() > 1 && digits[0] == '0') ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (digits.size() > 18)
      throw std::runtime_error("The storage holds " + name +
                               ", more batches than any metadata counts");
    listed.insert(std::stoull(digits));
  }
  const std::size_t count = numBatches;
  for (std::size_t i = 0; i < count; ++i)
    if (listed.count(i) == 0)
      throw std::runtime_error("The storage's metadata counts " + std::to_string(count) +
                               " batches, but it holds no " + batchBufferName(i));
  if (!listed.empty() && *listed.rbegin() >= count)
    throw std::runtime_error("The storage holds " + batchBufferName(*listed.rbegin()) +
                             ", but its metadata counts only " + std::to_string(count) +
                             " batches");
}

void EncryptedData::saveImpl(std::ostream& stream) const
{
  always_assert(!isInputStorageAttached());
  always_assert(!isOutputStorageAttached());
  always_assert(batches.size() == numBatches);
  BinIoUtils::writeSizeT(stream, batches.size());
  for (const EncryptedBatch& batch : batches)
    batch.save(stream);
}

void EncryptedData::loadImpl(std::istream& stream)
{
  always_assert(!isInputStorageAttached());
  always_assert(!isOutputStorageAttached());
  always_assert(batches.empty());
  // The count in the metadata was read into numBatches just before; a
  // refused body takes the data set back to empty, as it was.
  try {
    const std::size_t numElementsToLoad =
        BinIoUtils::readSizeTChecked(stream, maxSavedCount);
    if (numElementsToLoad != numBatches)
      throw std::runtime_error(
          "EncryptedData: the saved data set holds " +
          std::to_string(numElementsToLoad) + " batches, its metadata says " +
          std::to_string(numBatches));
    std::vector<EncryptedBatch> loaded;
    for (std::size_t i = 0; i < numElementsToLoad; ++i) {
      EncryptedBatch batch(*he);
      batch.load(stream);
      loaded.push_back(batch);
    }
    batches = std::move(loaded);
  } catch (...) {
    numBatches = 0;
    throw;
  }
}

void EncryptedData::debugPrint(const std::string& title, Verbosity verbosity,
                               std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << std::endl;
  bool output = false;
  bool flushedThere = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    output = isOutputStorageAttached();
    flushedThere = isFlushed();
  }
  // Batches written to an output storage are not in memory: the print says
  // where they are instead of failing.
  if (output) {
    out << "Number of batches: " << getNumBatches() << ", in the output storage"
        << (flushedThere ? "" : " (not flushed yet)")
        << "; read them through an input storage" << std::endl;
    return;
  }
  for (std::size_t b = 1; b <= getNumBatches(); ++b) {
    out << "Batch #" << b << std::endl;
    // A batch an input storage cannot read raises its reason: a handler's
    // error (an interrupt among them) is not turned into text.
    const EncryptedBatch batch = getBatch(b - 1);
    for (std::size_t k = 1; k <= batch.getNumItems(); ++k)
      batch.getItem(k - 1)->debugPrint("item #" + std::to_string(k), verbosity,
                                       out);
  }
}

// ---- loaders ----

std::shared_ptr<EncryptedData>
loadEncryptedData(const HeContext& he, const std::shared_ptr<Storage>& storage)
{
  auto res = std::make_shared<EncryptedData>(he);
  res->attachInputStorage(storage);
  return res;
}

std::shared_ptr<EncryptedData> loadEncryptedData(const HeContext& he,
                                                 std::istream& stream)
{
  return expectClass<EncryptedData>(Saveable::load(he, stream), "EncryptedData");
}

std::shared_ptr<EncryptedData>
loadEncryptedDataFromFile(const HeContext& he, const std::string& fileName)
{
  return expectClass<EncryptedData>(Saveable::loadFromFile(he, fileName),
                                    "EncryptedData");
}

std::shared_ptr<CTileTensor> loadCTileTensor(const HeContext& he,
                                             std::istream& stream)
{
  return expectClass<CTileTensor>(Saveable::load(he, stream), "CTileTensor");
}

std::shared_ptr<CTileTensor>
loadCTileTensorFromFile(const HeContext& he, const std::string& fileName)
{
  return expectClass<CTileTensor>(Saveable::loadFromFile(he, fileName),
                                  "CTileTensor");
}

} // namespace vantelis
