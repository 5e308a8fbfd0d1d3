#ifndef VANTELIS_MATH_ENCRYPTEDDATA_H
#define VANTELIS_MATH_ENCRYPTEDDATA_H

#include "hebase/utils/Saveable.h"

#include <atomic>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantelis {

class CTileTensor;
class HeContext;

/// One batch of encrypted data: an ordered list of items that belong
/// together (samples and labels, say), each a shared constant tensor.
class EncryptedBatch : public Saveable
{
public:
  explicit EncryptedBatch(const HeContext& he);
  EncryptedBatch(const EncryptedBatch&) = default;
  EncryptedBatch& operator=(const EncryptedBatch&) = default;
  ~EncryptedBatch() override;

  std::size_t getNumItems() const { return items.size(); }

  const HeContext& getHeContext() const { return *he; }
  /// The i-th item itself, not a copy; throws std::out_of_range past the end.
  std::shared_ptr<const CTileTensor> getItem(std::size_t i) const;
  std::vector<std::shared_ptr<const CTileTensor>> getItems() const
  {
    return items;
  }
  /// Refuses a null item, an empty (never packed) one and one of another
  /// context.
  void addItem(std::shared_ptr<const CTileTensor> item);
  void addItems(const std::vector<std::shared_ptr<const CTileTensor>>& newItems);

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int getContextId() const override;
  void saveImpl(std::ostream& stream) const override;
  void loadImpl(std::istream& stream) override;
  std::string getClassNameImpl() const override { return "EncryptedBatch"; }

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  void checkItem(const std::shared_ptr<const CTileTensor>& item) const;

  const HeContext* he;
  std::vector<std::shared_ptr<const CTileTensor>> items;
};

/// An ordered list of batches, kept in memory or in a Storage under the
/// buffers "batch-0", "batch-1", ... so that a data set larger than memory
/// can be written and read one batch at a time.
///
/// Several threads may add batches to one data set at once: each batch gets
/// a buffer name of its own, and the count covers the batches written
/// without a gap. No lock of the data set is held while a storage runs (a
/// user's callback may wait for another thread's add to the same data set,
/// or add to another data set whose callbacks add to this one): a call that
/// cannot go ahead is refused with std::runtime_error instead of waiting:
/// a flush while batches are still being written, an add while the data set
/// is being attached or flushed, and any add, flush, attach, save or load
/// from inside a storage callback of the same data set's own add, flush or
/// attach on the same thread.
class EncryptedData : public Saveable
{
public:
  /// The most batches a saved data set, or items a saved batch, may declare.
  static const std::size_t maxSavedCount = 100000;

  explicit EncryptedData(const HeContext& he);
  /// Copies the batches and the storage state; refused while the other is
  /// being written to its storage.
  EncryptedData(const EncryptedData& other);
  EncryptedData& operator=(const EncryptedData&) = delete;
  ~EncryptedData() override;

  /// Known from the metadata when reading from a storage.
  std::size_t getNumBatches() const { return numBatches; }

  const HeContext& getHeContext() const { return *he; }
  /// A copy of the i-th batch; read from the storage on every call when one
  /// is attached for input.
  EncryptedBatch getBatch(std::size_t i) const;
  std::shared_ptr<const CTileTensor> getFirstItem() const;
  /// Appends a batch to memory, or writes it to the output storage until
  /// the data set is flushed there. Refuses a batch of another context.
  void addBatch(const EncryptedBatch& batch);
  /// Refuses, as addBatch does, when no batch can be added: the data set is
  /// read from an input storage or was flushed to its output storage.
  void requireBatchesCanBeAdded() const;
  /// Appends every batch of other, which may live in memory or in an input
  /// storage.
  void addEncryptedData(const EncryptedData& other);

  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;
  std::streamoff loadInPlace(std::istream& stream,
                             const std::string& wholeSource = "") override;
  void attachInputStorage(const std::shared_ptr<Storage>& storage) override;
  void attachOutputStorage(const std::shared_ptr<Storage>& storage) override;
  void flushToStorage() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int getContextId() const override;
  void saveMetadata(std::ostream& stream) const override;
  void loadMetadata(std::istream& stream) override;
  void unloadMetadata() override;
  /// Refuses a storage whose listed batches disagree with the count of its
  /// metadata (a lowered count would hide batches).
  void verifyInputStorage(const Storage& storage) const override;
  void saveImpl(std::ostream& stream) const override;
  void loadImpl(std::istream& stream) override;
  std::string getClassNameImpl() const override { return "EncryptedData"; }
  bool allowsStorage() const override { return true; }

  /// The storage buffer of batch i.
  static std::string batchBufferName(std::size_t i);

protected:
  std::unique_ptr<SaveableBasic> newForLoad() const override;
  void takeOverLoaded(SaveableBasic& loaded) override;

private:
  /// What the data set is doing with its storage while no lock is held.
  enum class Activity
  {
    none,
    attaching,
    flushing
  };
  class InStorageCall;

  void refuseAddLocked() const;
  /// Runs a storage call (attach or flush) marked as this data set's
  /// activity, with no lock held.
  template <typename Call>
  void runStorageCall(Activity activity, const Call& call);
  std::size_t reserveBatchIndex();
  void giveBackBatchIndex(std::size_t index);
  void markBatchWritten(std::size_t index);

  const HeContext* he;
  std::vector<EncryptedBatch> batches;
  /// The batches counted: those written without a gap from the first.
  std::atomic<std::size_t> numBatches{0};

  /// Guards what follows and the storage state of Saveable; held only
  /// between calls out, never while a storage or a stream runs a callback.
  mutable std::mutex stateMutex;
  Activity activity = Activity::none;
  /// The batches being written to the output storage.
  std::size_t batchesInFlight = 0;
  /// The next buffer index never handed out.
  std::size_t nextBatchIndex = 0;
  /// Indices whose write failed while a later one was handed out: the next
  /// adds take them first.
  std::set<std::size_t> freeBatchIndices;
  /// Batches written past a batch still missing.
  std::set<std::size_t> batchesWrittenAhead;
};

/// A data set read batch by batch from a storage written by an EncryptedData.
std::shared_ptr<EncryptedData>
loadEncryptedData(const HeContext& he, const std::shared_ptr<Storage>& storage);
/// Any saved object, refused unless it is an EncryptedData.
std::shared_ptr<EncryptedData> loadEncryptedData(const HeContext& he,
                                                 std::istream& stream);
std::shared_ptr<EncryptedData>
loadEncryptedDataFromFile(const HeContext& he, const std::string& fileName);
/// Any saved object, refused unless it is a CTileTensor.
std::shared_ptr<CTileTensor> loadCTileTensor(const HeContext& he,
                                             std::istream& stream);
std::shared_ptr<CTileTensor>
loadCTileTensorFromFile(const HeContext& he, const std::string& fileName);

} // namespace vantelis

#endif
