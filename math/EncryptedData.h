#ifndef VANTELIS_MATH_ENCRYPTEDDATA_H
#define VANTELIS_MATH_ENCRYPTEDDATA_H

#include "hebase/utils/Saveable.h"

#include <atomic>
#include <cstddef>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
/// Adds, flushes, attaches, saves and loads of one data set take turns, one
/// thread at a time: a batch's buffer name and the count advance together,
/// and a flush publishes the count of every batch written before it. One of
/// them called again by the same thread while it holds the turn (from a
/// storage callback) is refused with std::runtime_error.
class EncryptedData : public Saveable
{
public:
  /// The most batches a saved data set, or items a saved batch, may declare.
  static const std::size_t maxSavedCount = 100000;

  explicit EncryptedData(const HeContext& he);
  /// Copies the batches and the storage state, in the other's turn.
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
  class Turn;

  const HeContext* he;
  std::vector<EncryptedBatch> batches;
  std::atomic<std::size_t> numBatches{0};
  mutable std::mutex turnMutex;
  /// The thread holding the turn, so that its own nested call is refused
  /// instead of waiting for itself.
  mutable std::atomic<std::thread::id> turnHolder{};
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
