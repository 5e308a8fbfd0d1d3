// One libFuzzer target per loader, chosen by VANTELIS_FUZZ_LOADER at build
// time. Each input is loaded into a live object of the kind; a refusal must
// be a std::exception that leaves the object as it was, anything else (a
// crash, a sanitizer report, an allocation above -malloc_limit_mb, a changed
// object) stops the campaign. Run from an empty corpus folder:
//   ./fuzz/fuzz_ctile corpus_ctile -malloc_limit_mb=2048 -max_total_time=600
// which first writes a valid saved object into it as the seed.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/PTile.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Loaders.h"
#include "math/CTileTensor.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/HeTensorMetadata.h"
#include "math/PTileTensor.h"
#include "math/Padding2d.h"
#include "math/PlainShape.h"
#include "math/TTDim.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/TensorDimensionMapping.h"
#include "math/bootstrap/BootstrapConfig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using namespace vantelis;

namespace {

template <typename T>
std::string savedForm(const T& object)
{
  std::ostringstream out;
  object.save(out);
  return out.str();
}

/// The loader under test: the valid bytes that seed it, how to load an input
/// and what the live object looks like.
struct Loader
{
  std::string seed;
  std::function<void(std::istream&)> load;
  std::function<std::string()> state;
  std::function<void()> reset = [] {};
};

template <typename T>
Loader over(const std::shared_ptr<T>& target, const std::string& seed)
{
  return Loader{seed, [target](std::istream& in) { target->load(in); },
                [target] { return savedForm(*target); }};
}

std::shared_ptr<MockupContext> mockup()
{
  auto he = std::make_shared<MockupContext>();
  he->init(HeConfigRequirement::insecure(16, 4, 40, 10));
  return he;
}

std::shared_ptr<HeContext> seal()
{
  return HeContext::create("SEAL_CKKS",
                           HeConfigRequirement::insecure(512, 1, 40, 10));
}

DoubleTensor sample(const std::vector<int>& sizes)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 1 + i / 4.0;
  return t;
}

/// A context target: contexts load only into uninitialised ones.
Loader contextLoader(const std::shared_ptr<HeContext>& valid,
                     std::function<std::shared_ptr<HeContext>()> fresh)
{
  auto slot = std::make_shared<std::shared_ptr<HeContext>>(fresh());
  return Loader{savedForm(*valid),
                [slot](std::istream& in) { (*slot)->load(in); },
                [slot] {
                  return (*slot)->isInitialized() ? savedForm(**slot)
                                                  : std::string("none");
                },
                [slot, fresh] {
                  if ((*slot)->isInitialized())
                    *slot = fresh();
                }};
}

Loader secretKeyLoader(const std::shared_ptr<HeContext>& he)
{
  std::ostringstream key;
  he->saveSecretKey(key, false);
  const std::string context = savedForm(*he);
  const auto fresh = [context] {
    std::istringstream in(context);
    return loadHeContext(in);
  };
  auto slot = std::make_shared<std::shared_ptr<HeContext>>(fresh());
  return Loader{key.str(),
                [slot](std::istream& in) { (*slot)->loadSecretKey(in, false); },
                [slot] {
                  if (!(*slot)->hasSecretKey())
                    return std::string("none");
                  std::ostringstream out;
                  (*slot)->saveSecretKey(out, false);
                  return out.str();
                },
                [slot, fresh] {
                  if ((*slot)->hasSecretKey())
                    *slot = fresh();
                }};
}

Loader makeLoader(const std::string& name)
{
  // Contexts the objects below belong to live as long as the process.
  static std::shared_ptr<MockupContext> he = mockup();
  if (name == "mockup_context")
    return contextLoader(he, [] { return std::make_shared<MockupContext>(); });
  if (name == "seal_context")
    return contextLoader(seal(),
                         [] { return std::make_shared<SealCkksContext>(); });
  if (name == "mockup_secret_key")
    return secretKeyLoader(he);
  if (name == "seal_secret_key")
    return secretKeyLoader(seal());
  if (name == "ctile" || name == "seal_ctile") {
    static std::shared_ptr<HeContext> sealHe;
    HeContext* ctx = he.get();
    if (name == "seal_ctile")
      ctx = (sealHe = seal()).get();
    CTile valid(*ctx);
    auto target = std::make_shared<CTile>(*ctx);
    Encoder(*ctx).encodeEncrypt(valid, std::vector<double>{1, 2, 3});
    Encoder(*ctx).encodeEncrypt(*target, std::vector<double>{7});
    return over(target, savedForm(valid));
  }
  if (name == "ptile") {
    PTile valid(*he);
    auto target = std::make_shared<PTile>(*he);
    Encoder(*he).encode(valid, std::vector<double>{1, 2, 3});
    Encoder(*he).encode(*target, std::vector<double>{7});
    return over(target, savedForm(valid));
  }
  if (name == "ctile_tensor" || name == "ptile_tensor" ||
      name == "encrypted_batch" || name == "encrypted_data") {
    TTEncoder encoder(*he);
    auto item = std::make_shared<CTileTensor>(*he);
    encoder.encodeEncrypt(*item, TTShape({4, 4}), sample({3, 5}));
    if (name == "ctile_tensor") {
      auto target = std::make_shared<CTileTensor>(*he);
      encoder.encodeEncrypt(*target, TTShape({2, 8}), sample({2, 2}));
      return over(target, savedForm(*item));
    }
    if (name == "ptile_tensor") {
      PTileTensor valid(*he);
      encoder.encode(valid, TTShape({4, 4}), sample({3, 5}));
      auto target = std::make_shared<PTileTensor>(*he);
      encoder.encode(*target, TTShape({2, 8}), sample({2, 2}));
      return over(target, savedForm(valid));
    }
    EncryptedBatch batch(*he);
    batch.addItem(item);
    batch.addItem(item);
    if (name == "encrypted_batch") {
      auto target = std::make_shared<EncryptedBatch>(*he);
      Loader res = over(target, savedForm(batch));
      res.reset = [target] { *target = EncryptedBatch(*he); };
      return res;
    }
    EncryptedData data(*he);
    data.addBatch(batch);
    auto slot = std::make_shared<std::unique_ptr<EncryptedData>>(
        std::make_unique<EncryptedData>(*he));
    return Loader{savedForm(data),
                  [slot](std::istream& in) { (*slot)->load(in); },
                  [slot] { return savedForm(**slot); },
                  [slot] { *slot = std::make_unique<EncryptedData>(*he); }};
  }
  if (name == "double_tensor")
    return over(std::make_shared<DoubleTensor>(sample({2})),
                savedForm(sample({3, 4})));
  if (name == "complex_tensor") {
    ComplexTensor valid({2, 3});
    for (int i = 0; i < valid.size(); ++i)
      valid.at(i) = {1.0 + i, -0.5 * i};
    return over(std::make_shared<ComplexTensor>(std::vector<int>{1}),
                savedForm(valid));
  }
  if (name == "plain_shape")
    return over(std::make_shared<PlainShape>(),
                savedForm(PlainShape({4, 3, 5}, 0)));
  if (name == "padding2d")
    return over(std::make_shared<Padding2d>(), savedForm(Padding2d(1, 2, 0, 3)));
  if (name == "tt_dim")
    return over(std::make_shared<TTDim>(1, 1),
                savedForm(TTDim(5, 8, 1, true)));
  if (name == "tt_shape") {
    TTShape valid({4, 2, 2});
    return over(std::make_shared<TTShape>(std::vector<int>{2}),
                savedForm(valid));
  }
  if (name == "he_config_requirement")
    return over(std::make_shared<HeConfigRequirement>(
                    HeConfigRequirement::insecure(16, 1, 30, 8)),
                savedForm(HeConfigRequirement::insecure(64, 3, 40, 10)));
  if (name == "bootstrap_config") {
    BootstrapConfig valid;
    valid.chebyshev_degree = 20;
    return over(std::make_shared<BootstrapConfig>(), savedForm(valid));
  }
  if (name == "tensor_dimension_mapping")
    return over(std::make_shared<TensorDimensionMapping>(),
                savedForm(TensorDimensionMapping({0, std::nullopt, 2, 1})));
  if (name == "he_tensor_metadata") {
    TTShape shape({4, 8});
    shape.setOriginalSizes({3, 5}, false);
    return over(std::make_shared<HeTensorMetadata>(),
                savedForm(HeTensorMetadata(PlainShape({3, 5}, std::nullopt),
                                           TensorDimensionMapping({0, 1}),
                                           shape, 2, 1.5)));
  }
  std::fprintf(stderr, "no loader named %s\n", name.c_str());
  std::abort();
}

Loader& loader()
{
  static Loader instance = makeLoader(VANTELIS_FUZZ_LOADER);
  return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  // Refusals print their reasons; a campaign would drown in them.
  std::cerr.setstate(std::ios::failbit);
  // An empty corpus folder (the first argument that is not a flag) gets
  // the valid object as its seed.
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    if (arg.empty() || arg[0] == '-')
      continue;
    namespace fs = std::filesystem;
    if (fs::is_directory(arg) && fs::is_empty(arg)) {
      std::ofstream out(fs::path(arg) / "valid.bin", std::ios::binary);
      out << loader().seed;
    }
    break;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Loader& l = loader();
  l.reset();
  const std::string before = l.state();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    l.load(in);
  } catch (const std::exception&) {
    if (l.state() != before) {
      std::fprintf(stderr, "a refused load changed the target\n");
      std::abort();
    }
    return 0;
  }
  // What loaded must be whole enough to save again.
  l.state();
  return 0;
}
