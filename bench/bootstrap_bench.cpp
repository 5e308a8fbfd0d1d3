// Timings of the three homomorphic steps of CKKS bootstrapping (coefficients
// to slots, modular reduction, slots to coefficients) on the CKKS engine, with
// the utilities built directly over a SEAL CKKS context of 512 slots and
// depth 20 at security level 0. The input is an encryption at the encoding
// chain index with the scale of chain index 0.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/FileUtils.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/bootstrap/seal/SealBootstrapUtils.h"

using namespace vantelis;

namespace {

struct Setup
{
  Setup(bool fft)
  {
    // Cache files go to a private folder, not the working directory.
    cacheDir = FileUtils::createUniqueTempDir();
    setenv("VANTELIS_CACHE_DIR", cacheDir.c_str(), 1);
    he = std::make_shared<SealCkksContext>();
    he->init(HeConfigRequirement::insecure(512, 20, 40, 10));
    BootstrapConfig config;
    config.coef2slot_fft = fft;
    config.slot2coef_fft = fft;
    config.store_enc_matrices = false;
    config.target_chain_index = 20 - SealBootstrapUtils::getExpectedBSCost(config, 512);
    utils = std::make_unique<SealBootstrapUtils>(*he, config);
    std::mt19937 gen(1);
    std::uniform_real_distribution<double> dist(-1, 1);
    values.resize(512);
    for (double& v : values)
      v = dist(gen);
    Encoder encoder(*he);
    encoder.setDefaultScale(he->getAccurateScale(0));
    input = std::make_unique<CTile>(*he);
    encoder.encodeEncrypt(*input, values, utils->getEncodingChainIndex());
    q = static_cast<double>((*he->getModulusChain())[0]);
  }
  ~Setup()
  {
    // A tree of cache files, no storage folder: removed as a whole.
    std::error_code ignored;
    std::filesystem::remove_all(cacheDir, ignored);
  }

  std::string cacheDir;
  std::shared_ptr<SealCkksContext> he;
  std::unique_ptr<SealBootstrapUtils> utils;
  std::vector<double> values;
  std::unique_ptr<CTile> input;
  double q = 0;
};

Setup& setup(bool fft)
{
  static Setup withFft(true);
  static Setup withMatrices(false);
  return fft ? withFft : withMatrices;
}

void BM_BootstrapSteps(benchmark::State& state)
{
  Setup& s = setup(state.range(0) != 0);
  double error = 0;
  for (auto _ : state) {
    CTile t = s.utils->coef2slot(*s.input).first;
    s.utils->modInPlaceForBootstrap(t, s.q, false);
    CTile none(*s.he);
    CTile out = s.utils->slot2coef(t, none);
    state.PauseTiming();
    const std::vector<double> got = Encoder(*s.he).decryptDecodeDouble(out);
    for (size_t i = 0; i < got.size(); ++i)
      error = std::max(error, std::abs(got[i] - s.values[i]));
    state.ResumeTiming();
  }
  state.counters["max_error"] = error;
}

void BM_Coef2Slot(benchmark::State& state)
{
  Setup& s = setup(state.range(0) != 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(s.utils->coef2slot(*s.input));
}

void BM_ModularReduction(benchmark::State& state)
{
  Setup& s = setup(state.range(0) != 0);
  const CTile reduced = s.utils->coef2slot(*s.input).first;
  for (auto _ : state) {
    CTile t(reduced);
    s.utils->modInPlaceForBootstrap(t, s.q, false);
  }
}

void BM_Slot2Coef(benchmark::State& state)
{
  Setup& s = setup(state.range(0) != 0);
  CTile t = s.utils->coef2slot(*s.input).first;
  s.utils->modInPlaceForBootstrap(t, s.q, false);
  for (auto _ : state) {
    CTile none(*s.he);
    benchmark::DoNotOptimize(s.utils->slot2coef(t, none));
  }
}

} // namespace

// Argument: 1 for the FFT-layer transforms, 0 for the diagonal matrices.
BENCHMARK(BM_BootstrapSteps)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Coef2Slot)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModularReduction)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slot2Coef)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
