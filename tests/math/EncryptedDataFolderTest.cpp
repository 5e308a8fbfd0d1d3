// Data sets in FileStorage folders: a folder being written is nobody else's
// to clean, a complete data set stays readable until the one written over it
// is complete, and a reader refuses a folder whose metadata disagrees with
// the batches it holds. Every case works inside the test's temporary folder.
#include "hebase/FileUtils.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/FileStorage.h"
#include "math/CTileTensor.h"
#include "math/EncryptedData.h"
#include "tests/BoundedChild.h"
#include "tests/foundation/MemoryStorage.h"
#include "tests/math/TileTensorTestUtils.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace vantelis {
namespace {

namespace dfs = std::filesystem;

class EncryptedDataFolderTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(16); }
  static void TearDownTestSuite() { he.reset(); }

  void SetUp() override
  {
    dir = FileUtils::createUniqueTempDir();
    path = dir + "/data";
  }
  void TearDown() override
  {
    std::error_code ignored;
    dfs::remove_all(dir, ignored);
  }

  /// A batch of one item whose values tell data sets and batches apart.
  static EncryptedBatch batch(int tag)
  {
    EncryptedBatch res(*he);
    res.addItem(std::make_shared<CTileTensor>(
        tttest::encryptTensor(*he, TTShape({4, 4}), tttest::sampleTensor({3, 4}, tag))));
    return res;
  }

  /// Writes a whole data set of batches tagged first, first + 1, ...
  void writeDataSet(int first, int count)
  {
    EncryptedData data(*he);
    data.attachOutputStorage(std::make_shared<FileStorage>(path, true));
    for (int i = 0; i < count; ++i)
      data.addBatch(batch(first + i));
    data.flushToStorage();
  }

  /// Expects the folder to hold a readable data set of the batches tagged
  /// first, first + 1, ...
  void expectDataSet(int first, int count)
  {
    const auto read = loadEncryptedData(*he, std::make_shared<FileStorage>(path, false));
    ASSERT_EQ(static_cast<std::size_t>(count), read->getNumBatches());
    for (int i = 0; i < count; ++i)
      tttest::expectTensorNear(tttest::sampleTensor({3, 4}, first + i),
                               tttest::decryptTensor(*he, *read->getBatch(i).getItem(0)),
                               0, "batch " + std::to_string(i));
  }

  std::vector<std::string> namesIn(const std::string& folder) const
  {
    std::vector<std::string> names;
    for (const auto& entry : dfs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir;
  std::string path;
};

std::unique_ptr<MockupContext> EncryptedDataFolderTest::he;

TEST_F(EncryptedDataFolderTest, AFolderBeingWrittenIsNeitherCleanedNorRecreated)
{
  EncryptedData writer(*he);
  writer.attachOutputStorage(std::make_shared<FileStorage>(path, true));
  writer.addBatch(batch(0));
  writer.addBatch(batch(1));
  EXPECT_THROW_HAS(FileStorage(path, true), std::runtime_error,
                   "FileStorage at path " + path +
                       " is being written by another FileStorage of this process");
  EXPECT_THROW_HAS(FileUtils::createCleanDir(path), std::runtime_error,
                   "is being written by another FileStorage of this process");
  EXPECT_THROW_HAS(FileUtils::removeDir(dir), std::runtime_error,
                   "it holds the folder \"data\"");
  writer.addBatch(batch(2));
  writer.flushToStorage();
  expectDataSet(0, 3);
  // A flushed data set is complete: the folder may be written anew.
  writeDataSet(10, 1);
  expectDataSet(10, 1);
}

TEST_F(EncryptedDataFolderTest, AWriterWhoseFolderWasReplacedRefusesToGoOn)
{
  EncryptedData writer(*he);
  writer.attachOutputStorage(std::make_shared<FileStorage>(path, true));
  writer.addBatch(batch(0));
  dfs::remove_all(path);
  dfs::create_directory(path);
  const std::string replaced = "FileStorage at path " + path +
                               " cannot be written: its folder was removed or "
                               "replaced after the storage opened it";
  EXPECT_THROW_MSG(writer.addBatch(batch(1)), std::runtime_error, replaced);
  EXPECT_THROW_MSG(writer.flushToStorage(), std::runtime_error, replaced);
  EXPECT_EQ(1u, writer.getNumBatches());
  EXPECT_TRUE(dfs::is_empty(path));
}

TEST_F(EncryptedDataFolderTest, ACompleteDataSetStaysReadableUntilTheNewOneIsComplete)
{
  writeDataSet(0, 2);
  {
    EncryptedData rewriter(*he);
    rewriter.attachOutputStorage(std::make_shared<FileStorage>(path, true));
    for (int i = 0; i < 3; ++i) {
      rewriter.addBatch(batch(20 + i));
      expectDataSet(0, 2);
    }
    rewriter.flushToStorage();
    expectDataSet(20, 3);
    EXPECT_EQ(std::vector<std::string>{"data"}, namesIn(dir));
    EXPECT_EQ((std::vector<std::string>{"batch-0", "batch-1", "batch-2", "header", "metadata"}),
              namesIn(path));
  }
  // Given up before its flush (its writer stopped, say), the new data set
  // never replaces the whole one.
  {
    EncryptedData abandoned(*he);
    abandoned.attachOutputStorage(std::make_shared<FileStorage>(path, true));
    abandoned.addBatch(batch(40));
  }
  expectDataSet(20, 3);
  EXPECT_EQ(std::vector<std::string>{"data"}, namesIn(dir));
  // A storage released holding no data set begun is what its caller asked
  // for: the folder is cleaned.
  {
    FileStorage storage(path, true);
    expectDataSet(20, 3);
    storage.save(batch(50), "a batch");
  }
  EXPECT_EQ((std::vector<std::string>{".buffer-names", "a batch"}), namesIn(path));
  EXPECT_EQ(std::vector<std::string>{"data"}, namesIn(dir));
}

TEST_F(EncryptedDataFolderTest, ARewriteWhoseHeaderFailsOnAFullDiskKeepsTheDataSet)
{
  writeDataSet(0, 2);
  // In a child of its own, so that the file size limit (which fails every
  // write as a full disk would) stays there; the storage takes the folder's
  // lock, so the child has a limit.
  EXPECT_EQ("exit 0", testutil::runInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit none{0, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &none);
    int failures = 1;
    {
      EncryptedData rewriter(*he);
      try {
        rewriter.attachOutputStorage(std::make_shared<FileStorage>(path, true));
      } catch (const std::exception& e) {
        if (std::string(e.what()).find("Failed to write file " + path +
                                       "/header: File too large") != std::string::npos)
          failures = 0;
      }
    }
    return failures;
  }));
  expectDataSet(0, 2);
  EXPECT_EQ(std::vector<std::string>{"data"}, namesIn(dir));
  EXPECT_EQ((std::vector<std::string>{"batch-0", "batch-1", "header", "metadata"}),
            namesIn(path));
}

TEST_F(EncryptedDataFolderTest, ADataSetInItsOutputStorageIsReadThroughAnInputStorage)
{
  struct Case
  {
    const char* name;
    bool flush;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"before the flush", false,
       "written\nNumber of batches: 2, in the output storage (not flushed yet); read them "
       "through an input storage\n"},
      {"after the flush", true,
       "written\nNumber of batches: 2, in the output storage; read them through an "
       "input storage\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedData data(*he);
    data.attachOutputStorage(std::make_shared<FileStorage>(path, true));
    data.addBatch(batch(0));
    data.addBatch(batch(1));
    if (c.flush)
      data.flushToStorage();
    for (Verbosity verbosity : {VERBOSITY_REGULAR, VERBOSITY_DETAILED}) {
      std::ostringstream shown;
      data.debugPrint("written", verbosity, shown);
      EXPECT_EQ(c.shown, shown.str());
    }
    for (std::size_t i : {0, 1})
      EXPECT_THROW_MSG(data.getBatch(i), std::runtime_error,
                       "Cannot read a batch of a data set written to an output storage: its "
                       "batches are read through an input storage (attach the storage it was "
                       "flushed to as the input storage of another data set)");
    EXPECT_EQ(2u, data.getNumBatches());
  }
  expectDataSet(0, 2);
}

TEST_F(EncryptedDataFolderTest, AStorageThatWroteNothingYieldsToANewCleaning)
{
  const std::string replaced = "FileStorage at path " + path +
                               " cannot be written: its folder was removed or "
                               "replaced after the storage opened it";
  const std::string busy = "is being written by another FileStorage of this process";
  // A storage made again while the first, which wrote nothing, is still
  // alive (a cell run again): over a complete data set and over none.
  for (bool overDataSet : {true, false}) {
    SCOPED_TRACE(overDataSet ? "over a data set" : "over nothing");
    // The first is released before or after the second wrote its data set.
    struct Order
    {
      const char* name;
      bool secondWritesBefore;
    };
    for (const Order order : {Order{"first released, then second writes", false},
                              Order{"second writes, then first released", true}}) {
      SCOPED_TRACE(order.name);
      std::error_code ignored;
      dfs::remove_all(path, ignored);
      if (overDataSet)
        writeDataSet(0, 2);
      auto first = std::make_shared<FileStorage>(path, true);
      auto second = std::make_shared<FileStorage>(path, true);
      if (overDataSet)
        expectDataSet(0, 2);
      if (!order.secondWritesBefore)
        first.reset();
      EncryptedData data(*he);
      data.attachOutputStorage(second);
      data.addBatch(batch(10));
      if (first) {
        // The first is no writer now: it neither holds the folder nor
        // writes it.
        if (overDataSet) {
          EXPECT_THROW_MSG(first->save(batch(90), "late"), std::runtime_error, replaced);
          expectDataSet(0, 2);
        } else {
          EXPECT_THROW_HAS(first->save(batch(90), "late"), std::runtime_error, busy);
        }
      }
      data.addBatch(batch(11));
      data.flushToStorage();
      first.reset();
      expectDataSet(10, 2);
      EXPECT_EQ(std::vector<std::string>{"data"}, namesIn(dir));
    }
  }
  // Two released without writing clean the folder, in either order, and
  // leave nothing beside it.
  for (bool firstReleasedFirst : {true, false}) {
    SCOPED_TRACE(firstReleasedFirst ? "first released first" : "second released first");
    writeDataSet(0, 2);
    auto first = std::make_shared<FileStorage>(path, true);
    auto second = std::make_shared<FileStorage>(path, true);
    expectDataSet(0, 2);
    // The first, superseded, leaves the folder as it is; the second,
    // released, cleans it.
    (firstReleasedFirst ? first : second).reset();
    if (firstReleasedFirst)
      expectDataSet(0, 2);
    else
      EXPECT_TRUE(namesIn(path).empty());
    (firstReleasedFirst ? second : first).reset();
    EXPECT_TRUE(namesIn(path).empty());
    EXPECT_EQ(std::vector<std::string>{"data"}, namesIn(dir));
  }
  // One that began writing still holds the folder against a new cleaning.
  {
    FileStorage writing(path, true);
    writing.save(batch(0), "a batch");
    EXPECT_THROW_HAS(FileStorage(path, true), std::runtime_error, busy);
  }
  // One whose folder was made again before its first write refuses it.
  {
    FileStorage idle(path, true);
    dfs::remove_all(path);
    dfs::create_directory(path);
    EXPECT_THROW_MSG(idle.save(batch(0), "a batch"), std::runtime_error, replaced);
    EXPECT_TRUE(namesIn(path).empty());
  }
}

TEST_F(EncryptedDataFolderTest, WhatAWriterKilledWhileReplacingLeftIsRemovedNextTime)
{
  writeDataSet(0, 1);
  // A writer killed before its data set was complete leaves the folder it
  // wrote in, marked as its own.
  EXPECT_EQ(-1, testutil::exitStatusInChildWithin(testutil::WAIT_LIMIT_SECONDS, [this] {
              EncryptedData rewriter(*he);
              rewriter.attachOutputStorage(std::make_shared<FileStorage>(path, true));
              rewriter.addBatch(batch(20));
              ::kill(::getpid(), SIGKILL);
              return 0;
            }));
  const std::vector<std::string> left = namesIn(dir);
  ASSERT_EQ(2u, left.size());
  ASSERT_EQ(0u, left[0].find(".data.staging.")) << left[0];
  expectDataSet(0, 1);
  // Folders so named without that mark stay, whatever they hold: one a
  // writer of an earlier commit left cannot be told from a user's.
  const std::string earlier = dir + "/.data.staging.99999.1.2";
  dfs::create_directory(earlier);
  std::ofstream(earlier + "/batch-0") << "part";
  std::ofstream(earlier + "/.batch-1.tmp.99999.3") << "part";
  const std::string users = dir + "/.data.staging.99999.4.5";
  dfs::create_directory(users);
  std::ofstream(users + "/notes.txt") << "mine";
  writeDataSet(30, 1);
  expectDataSet(30, 1);
  EXPECT_EQ((std::vector<std::string>{".data.staging.99999.1.2", ".data.staging.99999.4.5", "data"}),
            namesIn(dir));
  EXPECT_EQ((std::vector<std::string>{".batch-1.tmp.99999.3", "batch-0"}), namesIn(earlier));
}

TEST_F(EncryptedDataFolderTest, AFileOfTheDataSetThatIsNoRegularFileIsRefusedWithoutWaiting)
{
  writeDataSet(0, 2);
  // Read in a child ended after a limit: a pipe no writer opens would hold
  // an open that waited for good.
  for (const std::string name : {"header", "metadata", "batch-1"}) {
    SCOPED_TRACE(name);
    const std::string file = path + "/" + name;
    dfs::rename(file, dir + "/kept");
    ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600));
    EXPECT_EQ(0, testutil::exitStatusInChildWithin(testutil::WAIT_LIMIT_SECONDS, [&] {
                EncryptedData read(*he);
                try {
                  read.attachInputStorage(std::make_shared<FileStorage>(path, false));
                  read.getBatch(1);
                } catch (const std::runtime_error& e) {
                  const bool refused =
                      std::string(e.what()) == "FileStorage at path " + file +
                                                   " failed to open file " + name +
                                                   " for reading. It is not a regular file";
                  // A refused attach leaves the data set as it was.
                  return refused && (name == "batch-1" || read.getNumBatches() == 0) ? 0 : 1;
                }
                return 1;
              }));
    dfs::remove(file);
    dfs::rename(dir + "/kept", file);
  }
  expectDataSet(0, 2);
}

TEST_F(EncryptedDataFolderTest, MetadataMustAgreeWithTheBatchesTheFolderHolds)
{
  writeDataSet(0, 2);
  std::ostringstream count1, count3;
  BinIoUtils::writeSizeT(count1, 1);
  BinIoUtils::writeSizeT(count3, 3);
  std::string good;
  {
    std::ifstream in(path + "/metadata", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case
  {
    const char* name;
    std::string metadata;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bytes after the count", good + "x",
       "The buffer \"metadata\": 1 bytes are left over after the saved object"},
      {"a count lower than the batches", count1.str(),
       "The storage holds batch-1, but its metadata counts only 1 batches"},
      {"a count higher than the batches", count3.str(),
       "The storage's metadata counts 3 batches, but it holds no batch-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path + "/metadata", std::ios::binary | std::ios::trunc) << c.metadata;
    EncryptedData read(*he);
    EXPECT_THROW_HAS(read.attachInputStorage(std::make_shared<FileStorage>(path, false)),
                     std::runtime_error, c.message);
    EXPECT_FALSE(read.isInputStorageAttached());
    EXPECT_EQ(0u, read.getNumBatches());
  }
  std::ofstream(path + "/metadata", std::ios::binary | std::ios::trunc) << good;
  expectDataSet(0, 2);
  // A storage that cannot list its buffers is still held to its metadata's
  // own length.
  auto memory = std::make_shared<foundationtest::MemoryStorage>();
  {
    EncryptedData written(*he);
    written.attachOutputStorage(memory);
    written.addBatch(batch(0));
    written.flushToStorage();
  }
  memory->stored["metadata"] += "x";
  EncryptedData read(*he);
  EXPECT_THROW_HAS(read.attachInputStorage(memory), std::runtime_error,
                   "The buffer \"metadata\": 1 bytes are left over after the saved object");
  EXPECT_FALSE(read.isInputStorageAttached());
}

} // namespace
} // namespace vantelis
