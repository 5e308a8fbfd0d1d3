// Timings of saving: a large SEAL CKKS context (its key-switching keys make
// it 185 MB) to a file and to memory, through a string stream and through the
// growing buffer the Python module fills; and a small tile to a file in an
// empty folder and in one that holds thousands of other files, as a data
// set's folder does (a save looks through the folder for temporaries left by
// killed writers). Files go to VANTELIS_BENCH_DIR (default: the working
// folder).

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileUtils.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/GrowingOutputBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vantelis;

std::string benchFolder(const std::string& name)
{
  const char* base = std::getenv("VANTELIS_BENCH_DIR");
  const std::string folder = std::string(base ? base : ".") + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

const SealCkksContext& largeContext()
{
  static const std::unique_ptr<SealCkksContext> he = [] {
    auto context = std::make_unique<SealCkksContext>();
    context->init(HeConfigRequirement::insecure(4096, 6, 40, 10));
    return context;
  }();
  return *he;
}

void BM_SaveLargeContextToFile(benchmark::State& state)
{
  const SealCkksContext& he = largeContext();
  const std::string path = benchFolder("save_bench_context") + "/context.bin";
  std::streamoff bytes = 0;
  for (auto _ : state)
    bytes = he.saveToFile(path);
  state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_SaveLargeContextToFile)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The way the Python module saved to a buffer before: a string stream,
/// copied out whole.
void BM_SaveLargeContextToStringStream(benchmark::State& state)
{
  const SealCkksContext& he = largeContext();
  for (auto _ : state) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    he.save(out);
    std::string bytes = out.str();
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_SaveLargeContextToStringStream)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The way the Python module saves to a buffer, over a block grown by
/// realloc as the interpreter grows a bytes object.
void BM_SaveLargeContextToGrowingBuffer(benchmark::State& state)
{
  const SealCkksContext& he = largeContext();
  std::size_t bytes = 0;
  for (auto _ : state) {
    char* block = nullptr;
    GrowingOutputBuffer buffer([&block](std::size_t capacity) {
      char* grown = static_cast<char*>(std::realloc(block, capacity));
      if (grown == nullptr)
        throw std::bad_alloc();
      return block = grown;
    });
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit | std::ios::failbit);
    he.save(out);
    bytes = buffer.size();
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.counters["MB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_SaveLargeContextToGrowingBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

/// A small tile saved over and over into a folder that holds other files.
void BM_SaveTileToFile(benchmark::State& state)
{
  static const std::unique_ptr<SealCkksContext> he = [] {
    auto context = std::make_unique<SealCkksContext>();
    context->init(HeConfigRequirement::insecure(512, 2, 30, 10));
    return context;
  }();
  CTile tile(*he);
  Encoder(*he).encodeEncrypt(tile, std::vector<double>(512, 1.0));
  const std::string folder = benchFolder("save_bench_tiles");
  for (int i = 0; i < state.range(0); ++i)
    std::fclose(std::fopen((folder + "/other" + std::to_string(i)).c_str(), "w"));
  const std::string path = folder + "/tile.bin";
  for (auto _ : state)
    tile.saveToFile(path);
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveTileToFile)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
