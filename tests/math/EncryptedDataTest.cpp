// Encrypted batches and data sets: their saved forms through streams, files
// and storages, and the type-checked loaders.
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/FileStorage.h"
#include "hebase/utils/Storage.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "tests/foundation/MemoryStorage.h"
#include "tests/math/TileTensorTestUtils.h"

#include <map>
#include <sstream>

namespace vantelis {
namespace {

using foundationtest::MemoryStorage;
using tttest::expectTensorNear;
using tttest::sampleTensor;

class EncryptedDataTest : public ::testing::Test
{
protected:
  // One context is shared by every test in the suite. It is made once in SetUpTestSuite and
  // released in TearDownTestSuite, so every object a test builds from it carries the same context
  // id.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(16); }
  static void TearDownTestSuite() { he.reset(); }

  /// An item whose values tell batch and item apart.
  static std::shared_ptr<const CTileTensor> item(int batch, int k)
  {
    // The 3x4 sample values are encrypted under a 4x4 tile shape, so each item is a ready, packed
    // tile tensor that a batch will accept.
    return std::make_shared<CTileTensor>(tttest::encryptTensor(
        *he, TTShape({4, 4}), values(batch, k)));
  }
  static DoubleTensor values(int batch, int k)
  {
    // The second argument differs for each (batch, item) pair as long as k stays below 10. Batch
    // 2, item 1 gives 210; batch 1, item 1 gives 110; item(9, 9) gives 990. A value mismatch
    // therefore tells which batch or item was misplaced.
    return sampleTensor({3, 4}, 100 * batch + 10 * k);
  }
  static EncryptedBatch batch(int b, int numItems = 2)
  {
    // Each call builds a fresh batch, so tests that compare a loaded batch against batch(b)
    // rebuild the same values rather than share tensors.
    EncryptedBatch res(*he);
    for (int k = 0; k < numItems; ++k)
      res.addItem(item(b, k));
    return res;
  }
  /// Expects the batch to hold the items batch(b) holds.
  static void expectBatch(const EncryptedBatch& got, int b, int numItems = 2)
  {
    // A fatal assertion inside this void helper returns only from the helper. The caller keeps
    // running, but the test is still marked failed.
    ASSERT_EQ(static_cast<size_t>(numItems), got.getNumItems());
    // The tolerance is 0: the mockup context is expected to give back the encrypted values
    // exactly.
    for (int k = 0; k < numItems; ++k)
      expectTensorNear(values(b, k), tttest::decryptTensor(*he, *got.getItem(k)),
                       0, "batch " + std::to_string(b) + " item " +
                              std::to_string(k));
  }
  // This returns the exact bytes writeSizeT puts on a stream. Tests use it to compare or splice
  // the raw saved form, for example the trailing size fields of a saved data set.
  static std::string sizeBytes(std::size_t v)
  {
    std::ostringstream out;
    BinIoUtils::writeSizeT(out, v);
    return out.str();
  }
};

// This is the out-of-class definition of the static member. It stays null outside the suite's
// setup and teardown.
std::unique_ptr<MockupContext> EncryptedDataTest::he;

TEST_F(EncryptedDataTest, BatchKeepsItsItemsInOrderThroughAStream)
{
  const EncryptedBatch original = batch(0);
  // shared_ptr equality compares the pointers, so this passes only when both accessors return the
  // very same tensor.
  EXPECT_EQ(original.getItem(1), original.getItems()[1])
      << "items are shared, not copied";
  std::stringstream stream;
  original.save(stream);
  EncryptedBatch loaded(*he);
  loaded.load(stream);
  expectBatch(loaded, 0);
  // Index 2 is one past the end of a two-item batch.
  EXPECT_THROW(loaded.getItem(2), std::out_of_range);
}

TEST_F(EncryptedDataTest, EmptyDataSetSavesHeaderMetadataAndCount)
{
  const EncryptedData empty(*he);
  std::stringstream stream;
  empty.save(stream);
  const std::string bytes = stream.str();
  // The saved form ends with two 8-byte size fields, both 0 for an empty set. This is checked on
  // the raw bytes before the same stream is read back.
  EXPECT_EQ(sizeBytes(0) + sizeBytes(0), bytes.substr(bytes.size() - 16));
  const auto loaded = loadEncryptedData(*he, stream);
  EXPECT_EQ(0u, loaded->getNumBatches());
}

TEST_F(EncryptedDataTest, DataSetRoundTripsThroughStreamAndFile)
{
  EncryptedData data(*he);
  for (int b = 0; b < 3; ++b)
    data.addBatch(batch(b));
  std::stringstream stream;
  data.save(stream);
  const auto fromStream = loadEncryptedData(*he, stream);
  // The file is written in the working directory and read back at once by name.
  data.saveToFile("data.bin");
  const auto fromFile = loadEncryptedDataFromFile(*he, "data.bin");
  // Both the stream path and the file path must give the same three batches.
  for (const auto& loaded : {fromStream, fromFile}) {
    ASSERT_EQ(3u, loaded->getNumBatches());
    for (int b = 0; b < 3; ++b)
      expectBatch(loaded->getBatch(b), b);
    // getFirstItem is item 0 of batch 0, so it must hold values(0, 0).
    expectTensorNear(values(0, 0),
                     tttest::decryptTensor(*he, *loaded->getFirstItem()), 0,
                     "first item");
  }
}

TEST_F(EncryptedDataTest, StorageHoldsHeaderBatchesAndMetadata)
{
  auto storage = std::make_shared<MemoryStorage>();
  EncryptedData written(*he);
  // With an output storage attached, each addBatch writes its batch buffer at once. The metadata
  // is written only at flushToStorage, which is why it is still absent before the flush.
  written.attachOutputStorage(storage);
  for (int b = 0; b < 3; ++b)
    written.addBatch(batch(b));
  EXPECT_EQ(3u, written.getNumBatches());
  EXPECT_EQ(0u, storage->stored.count("metadata"));
  written.flushToStorage();
  std::vector<std::string> names;
  for (const auto& entry : storage->stored)
    names.push_back(entry.first);
  // The expected list is in ascending name order, as the storage's entries are iterated. It holds
  // one buffer per batch plus a header and the metadata.
  EXPECT_EQ((std::vector<std::string>{"batch-0", "batch-1", "batch-2", "header",
                                      "metadata"}),
            names);
  // The metadata is exactly one size field holding the batch count, 3.
  EXPECT_EQ(sizeBytes(3), storage->stored["metadata"]);
  // A data set whose batches live in an output storage cannot also be saved to a stream.
  EXPECT_THROW(written.save(std::cout), std::runtime_error);

  // Loading from a storage reads only the count at first. The batch buffers are read on demand by
  // getBatch.
  const auto read = loadEncryptedData(*he, storage);
  EXPECT_EQ(3u, read->getNumBatches());
  EXPECT_EQ(0, storage->reads["batch-0"] + storage->reads["batch-1"] +
                   storage->reads["batch-2"])
      << "no batch is read before it is asked for";
  expectBatch(read->getBatch(2), 2);
  expectBatch(read->getBatch(2), 2);
  // Two getBatch(2) calls read batch-2 twice. Each call goes back to the storage, and batch-0 was
  // never touched.
  EXPECT_EQ(2, storage->reads["batch-2"]) << "nothing is cached";
  EXPECT_EQ(0, storage->reads["batch-0"]);
  // Index 3 equals the batch count, so the bounds assertion fails.
  EXPECT_THROW_ASSERT(read->getBatch(3), "math/EncryptedData", "getBatch",
                      "i < numBatches");
  // A data set read from an input storage refuses new batches, and its count stays 3.
  EXPECT_THROW_MSG(read->addBatch(batch(3)), std::runtime_error,
                   "Cannot add a batch to a data set read from an input "
                   "storage");
  EXPECT_EQ(3u, read->getNumBatches());
}

// Batch names use the plain decimal index with no padding. Eleven batches are numbered 0 to 10, so
// "batch-10" exists and "batch-11" does not.
TEST_F(EncryptedDataTest, EleventhBatchIsNamedWithTwoDigits)
{
  auto storage = std::make_shared<MemoryStorage>();
  EncryptedData written(*he);
  written.attachOutputStorage(storage);
  const EncryptedBatch one = batch(0, 1);
  for (int b = 0; b < 11; ++b)
    written.addBatch(one);
  EXPECT_EQ(1u, storage->stored.count("batch-10"));
  EXPECT_EQ(0u, storage->stored.count("batch-010"));
  EXPECT_EQ(0u, storage->stored.count("batch-11"));
}

TEST_F(EncryptedDataTest, BatchThatFailsToSaveLeavesNoBuffer)
{
  // Tiles that were never encrypted cannot be saved.
  auto blank = std::make_shared<CTileTensor>(*he, TTShape({4, 4}));
  // Marking the blank tensor packed lets the batch accept it; an unpacked empty tensor is refused
  // by addItem. The failure then comes only when the batch is saved.
  blank->internalSetPacked();
  EncryptedBatch bad(*he);
  bad.addItem(item(0, 0));
  bad.addItem(blank);
  auto storage = std::make_shared<MemoryStorage>();
  EncryptedData written(*he);
  written.attachOutputStorage(storage);
  // The failed add leaves no buffer behind and counts no batch. The next add therefore takes the
  // name batch-0, which is why batch(1) is later read back at index 0.
  EXPECT_ANY_THROW(written.addBatch(bad));
  EXPECT_EQ(0u, storage->stored.count("batch-0"));
  EXPECT_EQ(0u, written.getNumBatches());
  written.addBatch(batch(1));
  written.flushToStorage();
  expectBatch(loadEncryptedData(*he, storage)->getBatch(0), 1);
}

TEST_F(EncryptedDataTest, DataSetInAFileStorage)
{
  // The writer opens the directory with true, and the reader below opens the same directory with
  // false.
  auto storage = std::make_shared<FileStorage>("./dataset", true);
  EncryptedData written(*he);
  written.attachOutputStorage(storage);
  written.addBatch(batch(4));
  written.addBatch(batch(5));
  written.flushToStorage();
  const auto read =
      loadEncryptedData(*he, std::make_shared<FileStorage>("./dataset", false));
  ASSERT_EQ(2u, read->getNumBatches());
  expectBatch(read->getBatch(1), 5);
}

TEST_F(EncryptedDataTest, GetBatchReturnsACopy)
{
  EncryptedData data(*he);
  data.addBatch(batch(0));
  // getBatch returns a copy. Adding a third item to it leaves the stored batch at 2 items.
  EncryptedBatch copy = data.getBatch(0);
  copy.addItem(item(9, 9));
  EXPECT_EQ(2u, data.getBatch(0).getNumItems());
}

TEST_F(EncryptedDataTest, AddEncryptedDataAppendsEveryBatchOfTheOther)
{
  EncryptedData target(*he);
  target.addBatch(batch(0));
  EncryptedData inMemory(*he);
  inMemory.addBatch(batch(1));
  inMemory.addBatch(batch(2));
  target.addEncryptedData(inMemory);
  ASSERT_EQ(3u, target.getNumBatches());

  auto storage = std::make_shared<MemoryStorage>();
  EncryptedData written(*he);
  written.attachOutputStorage(storage);
  written.addBatch(batch(3));
  // A data set still writing to an output storage cannot serve as a source of batches. Once it is
  // flushed and read back from the storage, it can.
  EXPECT_THROW_MSG(target.addEncryptedData(written), std::runtime_error,
                   "Cannot read the batches of a data set that is being "
                   "written to an output storage");
  written.flushToStorage();
  target.addEncryptedData(*loadEncryptedData(*he, storage));
  ASSERT_EQ(4u, target.getNumBatches());

  // Appending a data set to itself takes the 4 batches present at the call, so the count goes from
  // 4 to 8 and batch b holds batch(b % 4).
  target.addEncryptedData(target);
  ASSERT_EQ(8u, target.getNumBatches());
  for (int b = 0; b < 8; ++b)
    expectBatch(target.getBatch(b), b % 4);
}

TEST_F(EncryptedDataTest, TypeCheckedLoadsNameBothClasses)
{
  EncryptedData data(*he);
  data.addBatch(batch(0));
  std::stringstream stream;
  data.save(stream);
  // Each typed loader checks the saved type name first. Its message names both the expected type
  // and the type found, in either direction.
  EXPECT_THROW_MSG(loadCTileTensor(*he, stream), std::runtime_error,
                   "Expected input to contain an object of type CTileTensor. "
                   "Instead found EncryptedData");
  const CTileTensor tensor = *item(0, 0);
  tensor.saveToFile("tensor.bin");
  EXPECT_THROW_MSG(loadEncryptedDataFromFile(*he, "tensor.bin"),
                   std::runtime_error,
                   "Expected input to contain an object of type EncryptedData. "
                   "Instead found CTileTensor");
  expectTensorNear(values(0, 0),
                   tttest::decryptTensor(*he, *loadCTileTensorFromFile(*he, "tensor.bin")),
                   0, "tensor");
  std::stringstream tensorStream;
  tensor.save(tensorStream);
  // The same tensor loads normally when the type matches.
  EXPECT_NE(nullptr, loadCTileTensor(*he, tensorStream));
  std::stringstream batchStream;
  batch(0).save(batchStream);
  const auto loadedBatch =
      std::dynamic_pointer_cast<EncryptedBatch>(Saveable::load(*he, batchStream));
  ASSERT_NE(nullptr, loadedBatch);
  expectBatch(*loadedBatch, 0);
}

TEST_F(EncryptedDataTest, TruncatedOrOversizedInputIsRefused)
{
  EncryptedData data(*he);
  data.addBatch(batch(0));
  data.addBatch(batch(1));
  std::ostringstream out;
  data.save(out);
  const std::string bytes = out.str();
  // Each prefix is cut at a different point: nothing, 10 bytes, a third, a half, and one byte
  // short. Every one must throw rather than return a partial data set.
  for (size_t length : {size_t(0), size_t(10), bytes.size() / 3,
                        bytes.size() / 2, bytes.size() - 1}) {
    std::istringstream in(bytes.substr(0, length));
    EXPECT_ANY_THROW(loadEncryptedData(*he, in)) << length;
  }

  // A data set claiming more batches than any saved one may hold.
  const EncryptedData empty(*he);
  std::ostringstream emptyOut;
  empty.save(emptyOut);
  std::string huge = emptyOut.str();
  // The last 16 bytes of an empty set's save are replaced by two size fields of 2^30 = 1073741824
  // each. The loader must refuse this count before acting on it.
  huge.replace(huge.size() - 16, 16, sizeBytes(1u << 30) + sizeBytes(1u << 30));
  std::istringstream hugeIn(huge);
  EXPECT_THROW(loadEncryptedData(*he, hugeIn), std::runtime_error);

  // A batch claiming too many items.
  std::ostringstream batchOut;
  EncryptedBatch(*he).save(batchOut);
  std::string manyItems = batchOut.str();
  // The last 8 bytes of an empty batch's save are its item count. Setting it to 100001 must be
  // refused.
  manyItems.replace(manyItems.size() - 8, 8, sizeBytes(100001));
  std::istringstream manyIn(manyItems);
  EncryptedBatch target(*he);
  EXPECT_THROW(target.load(manyIn), std::runtime_error);
}

TEST_F(EncryptedDataTest, DebugPrintNumbersBatchesAndItemsFromOne)
{
  const EncryptedBatch b = batch(0);
  std::ostringstream none;
  // VERBOSITY_NONE prints nothing at all, not even the title.
  b.debugPrint("b", VERBOSITY_NONE, none);
  EXPECT_EQ("", none.str());

  std::ostringstream regular;
  b.debugPrint("b", VERBOSITY_REGULAR, regular);
  std::ostringstream item1, item2;
  b.getItem(0)->debugPrint("item 1", VERBOSITY_REGULAR, item1);
  b.getItem(1)->debugPrint("item 2", VERBOSITY_REGULAR, item2);
  // A batch prints a title line and an item count line, then each item under a label counted from
  // 1.
  EXPECT_EQ("EncryptedBatch b:\nNumber of items: 2\n" + item1.str() + item2.str(),
            regular.str());

  EncryptedData data(*he);
  data.addBatch(batch(0, 1));
  data.addBatch(batch(1, 1));
  std::ostringstream dataOut;
  data.debugPrint("my data", VERBOSITY_REGULAR, dataOut);
  std::ostringstream first, second;
  data.getBatch(0).getItem(0)->debugPrint("item #1", VERBOSITY_REGULAR, first);
  data.getBatch(1).getItem(0)->debugPrint("item #1", VERBOSITY_REGULAR, second);
  // A data set prints its title, then "Batch #n" counted from 1, then each item labelled "item #1"
  // onward within its batch.
  EXPECT_EQ("my data\nBatch #1\n" + first.str() + "Batch #2\n" + second.str(),
            dataOut.str());
}

TEST_F(EncryptedDataTest, ItemPastTheEndNamesIndexAndBatchSize)
{
  const EncryptedBatch two = batch(0);
  // The message names both the bad index and the batch size, including for an empty batch.
  EXPECT_THROW_MSG(two.getItem(2), std::out_of_range,
                   "EncryptedBatch: item index 2 is out of range for a batch "
                   "of 2 items");
  EXPECT_THROW_MSG(EncryptedBatch(*he).getItem(0), std::out_of_range,
                   "EncryptedBatch: item index 0 is out of range for a batch "
                   "of 0 items");
}

TEST_F(EncryptedDataTest, ObjectsOfAnotherContextAreRefusedWhenAdded)
{
  std::unique_ptr<MockupContext> other;
  // New mockups are drawn until one has an id different from the suite's context. This keeps the
  // two ids in the expected messages distinct.
  do
    other = tttest::makeMockup(16);
  while (other->getContextId() == he->getContextId());
  const auto foreignItem = std::make_shared<CTileTensor>(
      tttest::encryptTensor(*other, TTShape({4, 4}), values(7, 0)));
  EncryptedBatch foreignBatch(*other);
  foreignBatch.addItem(foreignItem);
  EncryptedData foreignData(*other);
  foreignData.addBatch(foreignBatch);
  const std::string mine = std::to_string(he->getContextId());
  const std::string theirs = std::to_string(other->getContextId());
  const auto refusal = [&](const std::string& what) {
    return "Objects of different HE contexts cannot be combined: " + what +
           " of context id " + theirs +
           " was given to an object of context id " + mine;
  };

  // Target holds batch(0)'s two items. Every refused add below must leave them unchanged,
  // including addItems whose first item alone would have been valid.
  EncryptedBatch target = batch(0);
  EXPECT_THROW_MSG(target.addItem(foreignItem), std::invalid_argument,
                   refusal("a tile tensor"));
  EXPECT_THROW_MSG(target.addItems({item(1, 0), foreignItem}),
                   std::invalid_argument, refusal("a tile tensor"));
  expectBatch(target, 0);
  EXPECT_THROW_MSG(target.addItem(nullptr), std::invalid_argument,
                   "EncryptedBatch: cannot add a null item");
  EXPECT_THROW_MSG(target.addItem(std::make_shared<CTileTensor>(*he)),
                   std::invalid_argument,
                   "EncryptedBatch: cannot add an empty tile tensor; encrypt "
                   "values into it first");
  expectBatch(target, 0);

  // In memory and into a storage, directly and through addEncryptedData.
  auto storage = std::make_shared<MemoryStorage>();
  EncryptedData inMemory(*he);
  EncryptedData written(*he);
  written.attachOutputStorage(storage);
  // Both an in-memory set and one writing to a storage refuse a foreign batch, whether added
  // directly or through addEncryptedData. Each keeps only its first batch.
  for (EncryptedData* data : {&inMemory, &written}) {
    SCOPED_TRACE(data == &written ? "written to a storage" : "in memory");
    data->addBatch(batch(0));
    EXPECT_THROW_MSG(data->addBatch(foreignBatch), std::invalid_argument,
                     refusal("a batch"));
    EXPECT_THROW_MSG(data->addEncryptedData(foreignData), std::invalid_argument,
                     refusal("a batch"));
    EXPECT_EQ(1u, data->getNumBatches());
  }
  // The refused batch wrote no buffer, so batch-1 never appears in the storage.
  EXPECT_EQ(0u, storage->stored.count("batch-1"));

  // What was kept saves and loads under its own context.
  std::stringstream stream;
  inMemory.save(stream);
  const auto loaded = loadEncryptedData(*he, stream);
  ASSERT_EQ(1u, loaded->getNumBatches());
  expectBatch(loaded->getBatch(0), 0);
  written.flushToStorage();
  expectBatch(loadEncryptedData(*he, storage)->getBatch(0), 0);
}

TEST_F(EncryptedDataTest, ReadersSeeEveryBatchTheWriterCounts)
{
  // A storage keeps the metadata written at the flush; batches added after
  // it would be counted by the writer and unseen by every reader.
  auto memory = std::make_shared<MemoryStorage>();
  auto files = std::make_shared<FileStorage>("./flushed", true);
  for (const std::shared_ptr<Storage>& storage :
       std::vector<std::shared_ptr<Storage>>{memory, files}) {
    SCOPED_TRACE(storage == memory ? "memory" : "files");
    EncryptedData written(*he);
    written.attachOutputStorage(storage);
    written.addBatch(batch(0));
    written.addBatch(batch(1));
    // isFlushed turns true only at flushToStorage.
    EXPECT_FALSE(written.isFlushed());
    written.flushToStorage();
    EXPECT_TRUE(written.isFlushed());
    EXPECT_THROW_MSG(written.addBatch(batch(2)), std::runtime_error,
                     "Cannot add a batch to a data set that was already "
                     "flushed to its storage: readers see only the batches "
                     "counted at the flush");
    EncryptedData more(*he);
    more.addBatch(batch(3));
    EXPECT_THROW_MSG(written.addEncryptedData(more), std::runtime_error,
                     "Cannot add a batch to a data set that was already "
                     "flushed to its storage: readers see only the batches "
                     "counted at the flush");
    // The metadata is written once, so a second flush is refused.
    EXPECT_THROW_MSG(written.flushToStorage(), std::runtime_error,
                     "This object was already flushed to its storage, cannot "
                     "flush again: the storage's metadata is written once");
    EXPECT_EQ(2u, written.getNumBatches());
    // The refused add wrote no batch-2 buffer, so opening it fails.
    EXPECT_ANY_THROW(storage->openForRead("batch-2"));

    const auto read = loadEncryptedData(*he, storage);
    // Readers see the writer's count of 2, and each counted batch reads back.
    ASSERT_EQ(written.getNumBatches(), read->getNumBatches());
    for (int b = 0; b < 2; ++b)
      expectBatch(read->getBatch(b), b);
  }
}

TEST(EncryptedDataSealTest, DataSetOfCkksTensorsRoundTrips)
{
  SealCkksContext he;
  // An actual CKKS context is used here, unlike the mockup used everywhere else in this file.
  he.init(HeConfigRequirement::insecure(512, 2, 40, 10));
  const DoubleTensor a = sampleTensor({8, 40});
  const DoubleTensor b = sampleTensor({8, 40}, -3);
  EncryptedBatch batch(he);
  batch.addItem(std::make_shared<CTileTensor>(
      tttest::encryptTensor(he, TTShape({8, 64}), a)));
  batch.addItem(std::make_shared<CTileTensor>(
      tttest::encryptTensor(he, TTShape({8, 64}), b)));
  auto storage = std::make_shared<MemoryStorage>();
  EncryptedData data(he);
  data.attachOutputStorage(storage);
  data.addBatch(batch);
  data.flushToStorage();
  const auto read = loadEncryptedData(he, storage);
  const EncryptedBatch back = read->getBatch(0);
  ASSERT_EQ(2u, back.getNumItems());
  // CKKS decryption is approximate, so a tolerance of 1e-3 is used instead of the exact match used
  // with the mockup.
  expectTensorNear(a, tttest::decryptTensor(he, *back.getItem(0)), 1e-3, "a");
  expectTensorNear(b, tttest::decryptTensor(he, *back.getItem(1)), 1e-3, "b");
}

} // namespace
} // namespace vantelis
