// Timings of saving a data set of many small batches (one 3x4 tensor in a
// 16-slot mockup tile each): batch by batch into a FileStorage (each batch a
// file, the count written at the flush), again into a folder that already
// holds the previous data set (which stays readable until the new one is
// complete), and as one file; buffers saved into a FileStorage under names
// of the user's; and a data set read back batch by batch. A storage is
// durable once flushed or released; what it costs per buffer is what these
// show; and how long an open waits for a rewrite stopped between its two
// renames.

#include "hebase/FileUtils.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/FileStorage.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace vantelis;

struct DataSetBenchSetup
{
  DataSetBenchSetup() : folder(FileUtils::createUniqueTempDir()), batch(he())
  {
    CTileTensor item(he());
    DoubleTensor values({3, 4});
    for (int i = 0; i < values.size(); ++i)
      values.at(i) = 1 + i / 4.0;
    TTEncoder(he()).encodeEncrypt(item, TTShape({4, 4}), values);
    batch.addItem(std::make_shared<const CTileTensor>(item));
  }
  ~DataSetBenchSetup()
  {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  static MockupContext& he()
  {
    static const std::unique_ptr<MockupContext> context = [] {
      auto c = std::make_unique<MockupContext>();
      c->init(HeConfigRequirement::insecure(16, 2, 40, 10));
      return c;
    }();
    return *context;
  }

  std::string folder;
  EncryptedBatch batch;
};

DataSetBenchSetup& dataSetBenchSetup()
{
  static DataSetBenchSetup setup;
  return setup;
}

void writeDataSet(const std::string& path, std::size_t batches)
{
  const DataSetBenchSetup& setup = dataSetBenchSetup();
  EncryptedData data(DataSetBenchSetup::he());
  data.attachOutputStorage(std::make_shared<FileStorage>(path, true));
  for (std::size_t i = 0; i < batches; ++i)
    data.addBatch(setup.batch);
  data.flushToStorage();
}

void BM_DataSetToNewStorage(benchmark::State& state)
{
  const std::size_t batches = static_cast<std::size_t>(state.range(0));
  const std::string path = dataSetBenchSetup().folder + "/fresh";
  for (auto _ : state) {
    writeDataSet(path, batches);
    state.PauseTiming();
    FileUtils::removeDir(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataSetToNewStorage)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataSetOverThePreviousOne(benchmark::State& state)
{
  const std::size_t batches = static_cast<std::size_t>(state.range(0));
  const std::string path = dataSetBenchSetup().folder + "/rewritten";
  writeDataSet(path, batches);
  for (auto _ : state) {
    // The data set replaced was written long before, as it is in use: it
    // is on the disk.
    state.PauseTiming();
    ::sync();
    state.ResumeTiming();
    writeDataSet(path, batches);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataSetOverThePreviousOne)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NamedBuffersToStorage(benchmark::State& state)
{
  const DataSetBenchSetup& setup = dataSetBenchSetup();
  const CTileTensor& item = *setup.batch.getItem(0);
  const std::string path = setup.folder + "/named";
  for (auto _ : state) {
    {
      FileStorage storage(path, true);
      for (int i = 0; i < state.range(0); ++i)
        storage.save(item, "item " + std::to_string(i) + ".bin");
    }
    state.PauseTiming();
    FileUtils::removeDir(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NamedBuffersToStorage)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataSetToOneFile(benchmark::State& state)
{
  const DataSetBenchSetup& setup = dataSetBenchSetup();
  EncryptedData data(DataSetBenchSetup::he());
  for (int i = 0; i < state.range(0); ++i)
    data.addBatch(setup.batch);
  const std::string path = setup.folder + "/data.bin";
  for (auto _ : state)
    data.saveToFile(path);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataSetToOneFile)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataSetFromStorage(benchmark::State& state)
{
  const std::size_t batches = static_cast<std::size_t>(state.range(0));
  const std::string path = dataSetBenchSetup().folder + "/read";
  writeDataSet(path, batches);
  for (auto _ : state) {
    EncryptedData data(DataSetBenchSetup::he());
    data.attachInputStorage(std::make_shared<FileStorage>(path, false));
    for (std::size_t i = 0; i < batches; ++i)
      benchmark::DoNotOptimize(data.getBatch(i));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DataSetFromStorage)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

/// An open of a path a rewrite left empty for now, on a file system that
/// cannot exchange two folders: its writer holds the old data set aside
/// (marked, locked) and has not yet put the new one in place. The open
/// waits for it a bounded time, whatever the number of entries beside.
void BM_OpenWhileARewriteIsUnderWay(benchmark::State& state)
{
  const std::string parent = dataSetBenchSetup().folder + "/underway";
  std::filesystem::create_directories(parent);
  for (int i = 0; i < state.range(0); ++i)
    std::ofstream(parent + "/entry-" + std::to_string(i));
  const std::string aside = parent + "/.store.staging.1.2.3";
  std::filesystem::create_directories(aside);
  std::ofstream(aside + "/.staging-mark", std::ios::binary) << std::string("aside\0store\0", 12);
  // The writer's lock, on a descriptor of its own.
  const int held = ::open(aside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0) {
    state.SkipWithError("cannot hold the data set set aside");
    return;
  }
  for (auto _ : state) {
    try {
      FileStorage(parent + "/store", false);
      state.SkipWithError("opened a path a rewrite left empty");
      break;
    } catch (const std::exception&) {
      // Refused, as a rewrite under way.
    }
  }
  ::close(held);
  std::filesystem::remove_all(parent);
}
BENCHMARK(BM_OpenWhileARewriteIsUnderWay)->Arg(1000)->Arg(20000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
