// Writers of one data set from several threads, and from inside the storage
// callbacks of its own writes: every batch counted is one a reader can read,
// and no call waits on a storage callback (a callback waiting for another
// thread's add would hang).
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "tests/foundation/MemoryStorage.h"
#include "tests/math/TileTensorTestUtils.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

namespace vantelis {
namespace {

/// A memory storage that several threads may write at once, that yields to
/// other threads on every write, and that runs a hook inside the close of a
/// named buffer.
class TurnsStorage : public foundationtest::MemoryStorage
{
public:
  Buffer openForWrite(const std::string& name) override
  {
    std::this_thread::yield();
    if (openHook)
      openHook(name);
    return MemoryStorage::openForWrite(name);
  }
  void onBufferClose(Buffer& buffer) override
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      std::this_thread::yield();
      MemoryStorage::onBufferClose(buffer);
    }
    auto hook = hooks.find(buffer.getName());
    if (hook != hooks.end()) {
      auto run = hook->second;
      hooks.erase(hook);
      run();
    }
  }

  std::map<std::string, std::function<void()>> hooks;
  /// Runs as a buffer is opened for writing, in the writer's thread.
  std::function<void(const std::string&)> openHook;

private:
  std::mutex mutex;
};

class EncryptedDataTurnsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    he = tttest::makeMockup(16);
    batch = std::make_unique<EncryptedBatch>(*he);
    batch->addItem(std::make_shared<CTileTensor>(tttest::encryptTensor(
        *he, TTShape({4, 4}), tttest::sampleTensor({3, 4}, 1))));
    storage = std::make_shared<TurnsStorage>();
    data = std::make_unique<EncryptedData>(*he);
    data->attachOutputStorage(storage);
  }

  /// A reader sees as many batches as the writer counted, each readable.
  void expectReadersSeeTheCount()
  {
    const auto reader = loadEncryptedData(*he, storage);
    ASSERT_EQ(data->getNumBatches(), reader->getNumBatches());
    for (std::size_t i = 0; i < reader->getNumBatches(); ++i)
      EXPECT_EQ(1u, reader->getBatch(i).getNumItems()) << i;
    EXPECT_EQ(0u, storage->stored.count(
                      EncryptedData::batchBufferName(data->getNumBatches())));
  }

  std::unique_ptr<MockupContext> he;
  std::unique_ptr<EncryptedBatch> batch;
  std::shared_ptr<TurnsStorage> storage;
  std::unique_ptr<EncryptedData> data;
};

TEST_F(EncryptedDataTurnsTest, ThreadsAddingAtOnceWriteEveryBatchOnce)
{
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      for (int k = 0; k < 3; ++k)
        data->addBatch(*batch);
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(24u, data->getNumBatches());
  data->flushToStorage();
  expectReadersSeeTheCount();
}

TEST_F(EncryptedDataTurnsTest, NestedCallsFromAStorageCallbackAreRefused)
{
  const std::string nested = "from inside a storage callback of its own add";
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"add", [this] { data->addBatch(*batch); }},
      {"flush", [this] { data->flushToStorage(); }},
      {"save", [this] {
         std::ostringstream out;
         data->save(out);
       }},
  };
  for (const auto& call : calls) {
    const std::string name =
        EncryptedData::batchBufferName(data->getNumBatches());
    storage->hooks[name] = [&] {
      EXPECT_THROW_HAS(call.second(), std::runtime_error, nested);
    };
    data->addBatch(*batch);
    EXPECT_EQ(0u, storage->hooks.count(name)) << call.first;
  }
  EXPECT_EQ(0u, storage->stored.count("metadata"));
  // The flush's own callback cannot add a batch behind the published count.
  storage->hooks["metadata"] = [&] {
    EXPECT_THROW_HAS(data->addBatch(*batch), std::runtime_error, nested);
  };
  data->flushToStorage();
  EXPECT_EQ(3u, data->getNumBatches());
  expectReadersSeeTheCount();
}

TEST_F(EncryptedDataTurnsTest, ABatchThatFailsWhileAnotherThreadAddsLeavesAPlaceToFill)
{
  // batch-0's storage waits for another thread's add, then fails: the other
  // batch is written as batch-1, and batch-0 is left to fill. Run in a child
  // with an alarm, so that a hang fails the test instead of stopping it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::alarm(30);
        bool failed = false;
        storage->openHook = [&](const std::string& name) {
          if (name != "batch-0" || failed)
            return;
          failed = true;
          std::thread other([this] { data->addBatch(*batch); });
          other.join();
          throw std::runtime_error("no room");
        };
        EXPECT_THROW_MSG(data->addBatch(*batch), std::runtime_error, "no room");
        EXPECT_EQ(0u, data->getNumBatches());
        EXPECT_EQ(1u, storage->stored.count("batch-1"));
        EXPECT_THROW_HAS(data->flushToStorage(), std::runtime_error,
                         "batch-0 failed to be written after later batches were");
        data->addBatch(*batch);
        EXPECT_EQ(2u, data->getNumBatches());
        data->flushToStorage();
        expectReadersSeeTheCount();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vantelis
