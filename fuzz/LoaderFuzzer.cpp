// One libFuzzer target per loader, chosen by the program's name (fuzz_ctile
// loads CTile). Each input is loaded into a live object of the kind; a
// refusal must be a std::exception that leaves the object as it was,
// anything else (a crash, a sanitizer report, an allocation above
// -malloc_limit_mb, a changed object) stops the campaign. Run from an empty
// corpus folder, with VANTELIS_RESOURCES_DIR naming resources/:
//   ./fuzz/fuzz_ctile corpus_ctile -malloc_limit_mb=2048 -max_total_time=600
// which first writes a valid saved object into it as the seed.
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/InternalFlags.h"
#include "hebase/JsonWrapper.h"
#include "hebase/PTile.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/Buffer.h"
#include "hebase/utils/Loaders.h"
#include "hebase/utils/Storage.h"
#include "math/CTileTensor.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/HeTensorMetadata.h"
#include "math/PTileTensor.h"
#include "math/Padding2d.h"
#include "math/PlainShape.h"
#include "math/SortNetwork.h"
#include "math/TTDim.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/TensorDimensionMapping.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/foundation/MemoryStorage.h"
#include "tests/fuzz/FuzzContexts.h"

#include "seal/ciphertext.h"
#include "seal/ckks.h"
#include "seal/context.h"
#include "seal/encryptionparams.h"
#include "seal/encryptor.h"
#include "seal/galoiskeys.h"
#include "seal/keygenerator.h"
#include "seal/plaintext.h"
#include "seal/publickey.h"
#include "seal/relinkeys.h"
#include "seal/secretkey.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

using namespace vantelis;

namespace {

// Produces an object's serialized bytes through its save. These bytes serve both as a seed and as
// the fingerprint that state compares before and after a load.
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
  // LLVMFuzzerInitialize writes these bytes as valid.bin into an empty corpus folder.
  std::string seed;
  // Reads one input into the live object; a thrown std::exception counts as a refusal.
  std::function<void(std::istream&)> load;
  // A string fingerprint of the live object, taken before each load and again after it.
  std::function<std::string()> state;
  // Runs before every input. The default keeps whatever an earlier accepted input left in the
  // object.
  std::function<void()> reset = [] {};
};

template <typename T>
Loader over(const std::shared_ptr<T>& target, const std::string& seed)
{
  // The lambdas hold shared copies of target, so the object lives as long as the Loader does.
  return Loader{seed, [target](std::istream& in) { target->load(in); },
                [target] { return savedForm(*target); }};
}

// Contexts of a fixed id, so that a corpus stored by one run stays valid
// input for the next.
std::shared_ptr<MockupContext> mockup() { return fuzz::fuzzMockupContext(); }

std::shared_ptr<HeContext> seal() { return fuzz::fuzzSealContext(); }

// Fills the values 1 + i / 4 in order; sizes {3, 5} give 15 values running from 1 to 4.5.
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
  // The slot adds one level of indirection. reset can then swap in a new context, and load and
  // state, which share the slot, see it.
  auto slot = std::make_shared<std::shared_ptr<HeContext>>(fresh());
  return Loader{savedForm(*valid),
                [slot](std::istream& in) { (*slot)->load(in); },
                [slot] {
                  // An uninitialised context is reported as "none" instead of being saved.
                  return (*slot)->isInitialized() ? savedForm(**slot)
                                                  : std::string("none");
                },
                [slot, fresh] {
                  // After an accepted load the context is initialised and would refuse any further
                  // load, so it is replaced. After a refusal it is still uninitialised and is
                  // kept.
                  if ((*slot)->isInitialized())
                    *slot = fresh();
                }};
}

Loader secretKeyLoader(const std::shared_ptr<HeContext>& he)
{
  std::ostringstream key;
  // The seed is the key of the given context itself; false is passed to both the save and the
  // load.
  he->saveSecretKey(key, false);
  const std::string context = savedForm(*he);
  // Each fresh context is read back from the saved form of the given context, so every target has
  // the same parameters as the seed key. Capturing the bytes by value keeps the lambda independent
  // of that context.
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
                  // As in contextLoader, only a context that has taken a key is replaced.
                  if ((*slot)->hasSecretKey())
                    *slot = fresh();
                }};
}

using foundationtest::MemoryStorage;

/// The buffers of a data set's storage as one input: for each name in turn
/// a 4-byte little-endian length and that many bytes. A length past the end
/// takes what is left; names the input does not reach are left out.
const char* const storageBufferNames[] = {"header", "metadata", "batch-0",
                                          "batch-1"};

// Each length is written in four bytes, low byte first, so 300 bytes become 2C 01 00 00 followed
// by the bytes. at() throws if one of the names is missing from buffers.
std::string packBuffers(const std::map<std::string, std::string>& buffers)
{
  std::string res;
  for (const char* name : storageBufferNames) {
    const std::string& bytes = buffers.at(name);
    for (int i = 0; i < 4; ++i)
      res.push_back(static_cast<char>((bytes.size() >> (8 * i)) & 0xff));
    res += bytes;
  }
  return res;
}

std::shared_ptr<MemoryStorage> unpackBuffers(const std::string& input)
{
  auto storage = std::make_shared<MemoryStorage>();
  std::size_t at = 0;
  for (const char* name : storageBufferNames) {
    // at never passes input.size(), because each length is clamped below, so this subtraction
    // cannot wrap.
    if (input.size() - at < 4)
      break;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i)
      length |= std::size_t(static_cast<unsigned char>(input[at + i])) << (8 * i);
    at += 4;
    // A declared length past the end is cut short. A 6-byte input of 05 00 00 00 plus two bytes
    // gives header those two bytes; the loop then stops and the other names stay unset.
    length = std::min(length, input.size() - at);
    storage->stored[name] = input.substr(at, length);
    at += length;
  }
  return storage;
}

/// A target of the engine, saved uncompressed for the seed; inputs may
/// still declare a compression, which the loader must handle too.
template <typename T>
std::string engineSaved(const T& object)
{
  std::ostringstream out;
  object.save(out, seal::compr_mode_type::none);
  return out.str();
}

seal::EncryptionParameters engineParms()
{
  // Uses CKKS at degree 1024 with two 27-bit primes. Every engine seed and target is made under
  // these parameters, so a seed is valid for the context it is loaded under.
  seal::EncryptionParameters p(seal::scheme_type::ckks);
  p.set_poly_modulus_degree(1024);
  p.set_coeff_modulus(seal::CoeffModulus::Create(1024, {27, 27}));
  return p;
}

/// An engine object that loads under a context.
template <typename T>
Loader engineOver(const std::shared_ptr<seal::SEALContext>& context,
                  const std::shared_ptr<T>& target, const std::string& seed)
{
  // Unlike over, the engine's load takes the context, which the lambda keeps alive.
  return Loader{seed,
                [context, target](std::istream& in) { target->load(*context, in); },
                [target] { return engineSaved(*target); }};
}

Loader engineLoader(const std::string& name)
{
  using namespace seal;
  // Parameters load without a context, so this case returns before one is built.
  if (name == "engine_parameters") {
    auto target = std::make_shared<EncryptionParameters>(scheme_type::ckks);
    return Loader{engineSaved(engineParms()),
                  [target](std::istream& in) { target->load(in); },
                  [target] { return engineSaved(*target); }};
  }
  // sec_level_type::none makes the context accept these small parameters without a security-level
  // check.
  auto context = std::make_shared<SEALContext>(engineParms(), true,
                                               sec_level_type::none);
  // keygen makes the seed objects. other, with its own secret key, makes the live target's
  // starting content, so the two differ in saved form.
  KeyGenerator keygen(*context), other(*context);
  if (name == "engine_secret_key")
    return engineOver(context, std::make_shared<SecretKey>(other.secret_key()),
                      engineSaved(keygen.secret_key()));
  if (name == "engine_public_key") {
    PublicKey valid;
    auto target = std::make_shared<PublicKey>();
    keygen.create_public_key(valid);
    other.create_public_key(*target);
    return engineOver(context, target, engineSaved(valid));
  }
  if (name == "engine_relin_keys") {
    RelinKeys valid;
    auto target = std::make_shared<RelinKeys>();
    keygen.create_relin_keys(valid);
    other.create_relin_keys(*target);
    return engineOver(context, target, engineSaved(valid));
  }
  if (name == "engine_galois_keys") {
    GaloisKeys valid;
    auto target = std::make_shared<GaloisKeys>();
    // Different steps give the target and the seed different sets of filled slots.
    keygen.create_galois_keys(std::vector<int>{1, -1}, valid);
    other.create_galois_keys(std::vector<int>{2}, *target);
    return engineOver(context, target, engineSaved(valid));
  }
  // Only names not matched above reach this point. The encoding is made before checking which of
  // the last two names was given, or aborting.
  CKKSEncoder encoder(*context);
  Plaintext plain;
  auto plainTarget = std::make_shared<Plaintext>();
  // Uses scale 2^20. The target encodes a different vector, so its saved form differs from the
  // seed.
  encoder.encode(std::vector<double>{1, 2, 3}, std::pow(2.0, 20), plain);
  encoder.encode(std::vector<double>{7}, std::pow(2.0, 20), *plainTarget);
  if (name == "engine_plaintext")
    return engineOver(context, plainTarget, engineSaved(plain));
  if (name == "engine_ciphertext") {
    // Seed and target are both encrypted symmetrically with keygen's secret key, over the
    // different plaintexts made above.
    Encryptor encryptor(*context, keygen.secret_key());
    Ciphertext valid;
    auto target = std::make_shared<Ciphertext>();
    encryptor.encrypt_symmetric(plain, valid);
    encryptor.encrypt_symmetric(*plainTarget, *target);
    return engineOver(context, target, engineSaved(valid));
  }
  std::fprintf(stderr, "no loader named %s\n", name.c_str());
  std::abort();
}

Loader makeLoader(const std::string& name)
{
  // rfind at position 0 matches only at the start, so this is a prefix test.
  if (name.rfind("engine_", 0) == 0)
    return engineLoader(name);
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
  // The CKKS context is kept in a static so that it outlives the target, which refers to it
  // through ctx.
  if (name == "ctile" || name == "seal_ctile") {
    static std::shared_ptr<HeContext> sealHe;
    HeContext* ctx = he.get();
    if (name == "seal_ctile")
      ctx = (sealHe = seal()).get();
    CTile valid(*ctx);
    auto target = std::make_shared<CTile>(*ctx);
    // Seed and target encrypt different vectors, so a changed target shows up in state.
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
    // The four tensor names share one CTileTensor, which encrypts a 3x5 tensor in a 4x4 tile
    // shape. It becomes either the seed or an item of the batch.
    TTEncoder encoder(*he);
    auto item = std::make_shared<CTileTensor>(*he);
    encoder.encodeEncrypt(*item, TTShape({4, 4}), sample({3, 5}));
    if (name == "ctile_tensor") {
      auto target = std::make_shared<CTileTensor>(*he);
      // The target starts with a different tile shape and a different tensor.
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
    // The same item is added twice, which gives a batch of two items.
    batch.addItem(item);
    batch.addItem(item);
    if (name == "encrypted_batch") {
      auto target = std::make_shared<EncryptedBatch>(*he);
      Loader res = over(target, savedForm(batch));
      // Each input starts from an empty batch. he is a function static, so the lambda can use it
      // without capturing it.
      res.reset = [target] { *target = EncryptedBatch(*he); };
      return res;
    }
    EncryptedData data(*he);
    data.addBatch(batch);
    // Reached only for encrypted_data. reset puts a new data set into the slot that load and state
    // share.
    auto slot = std::make_shared<std::unique_ptr<EncryptedData>>(
        std::make_unique<EncryptedData>(*he));
    return Loader{savedForm(data),
                  [slot](std::istream& in) { (*slot)->load(in); },
                  [slot] { return savedForm(**slot); },
                  [slot] { *slot = std::make_unique<EncryptedData>(*he); }};
  }
  // The target starts as a 2-element tensor, and the seed is a 3x4 tensor.
  if (name == "double_tensor")
    return over(std::make_shared<DoubleTensor>(sample({2})),
                savedForm(sample({3, 4})));
  if (name == "complex_tensor") {
    // Uses 1 + i for the real parts and -0.5 * i for the imaginary parts.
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
  // The seed is the saved form of he, loaded into an uninitialised EmptyContext.
  if (name == "empty_context")
    return contextLoader(he, [] { return std::make_shared<EmptyContext>(); });
  if (name == "debug_context") {
    // a, b and valid are statics, so the shared pointer around valid is given a deleter that does
    // nothing.
    static std::shared_ptr<MockupContext> a = mockup(), b = mockup();
    static DebugContext valid(*a, *b, 1e-5, false);
    // Every fresh target needs two uninitialised contexts of its own.
    static std::vector<std::shared_ptr<MockupContext>> parts;
    return contextLoader(
        std::shared_ptr<HeContext>(&valid, [](HeContext*) {}), [] {
          // parts grows by two on each fresh call and is never cleared. That keeps alive the
          // contexts every DebugContext built here refers to.
          parts.push_back(std::make_shared<MockupContext>());
          parts.push_back(std::make_shared<MockupContext>());
          return std::make_shared<DebugContext>(*parts[parts.size() - 2],
                                                *parts.back(), 1e-5, false);
        });
  }
  if (name == "sort_network") {
    auto target = std::make_shared<SortNetwork>();
    return Loader{"1, 1, 3\n2, 1, 2\n1, 2\n",
                  [target](std::istream& in) { target->loadFromTxt(in); },
                  [target] {
                    std::ostringstream out;
                    // Writes each stage as its distance and entries, with stages separated by ';',
                    // followed by the largest entry.
                    for (const SortNetworkStage& stage : target->getStages()) {
                      out << stage.getDist();
                      for (int e : stage.getEntries())
                        out << "," << e;
                      out << ";";
                    }
                    return out.str() + std::to_string(target->getLargestEntry());
                  },
                  // Loads append stages: each input starts from an empty
                  // network, or the stages of every input would pile up.
                  [target] { *target = SortNetwork(); }};
  }
  if (name == "he_config_requirement_json") {
    // The JSON seed comes from one requirement, while the target starts from another.
    JsonWrapper jw;
    jw.init();
    HeConfigRequirement::insecure(64, 3, 40, 10).toJson(jw, "");
    auto target = std::make_shared<HeConfigRequirement>(
        HeConfigRequirement::insecure(16, 1, 30, 8));
    return Loader{jw.toString(),
                  [target](std::istream& in) {
                    // The input is parsed as JSON first, so a parse failure is a refusal just like
                    // one from fromJson.
                    JsonWrapper read;
                    read.load(in);
                    target->fromJson(read, "");
                  },
                  [target] { return savedForm(*target); }};
  }
  if (name == "encrypted_data_storage") {
    std::map<std::string, std::string> valid;
    {
      // Built inside a block, so the writing data set and its storage go away and only the copied
      // buffers remain.
      auto written = std::make_shared<MemoryStorage>();
      TTEncoder encoder(*he);
      EncryptedData data(*he);
      data.attachOutputStorage(written);
      for (int b = 0; b < 2; ++b) {
        auto item = std::make_shared<CTileTensor>(*he);
        // Two batches with one item each, holding 3x1 and 3x2 tensors in a 4x4 tile shape.
        encoder.encodeEncrypt(*item, TTShape({4, 4}), sample({3, 1 + b}));
        EncryptedBatch batch(*he);
        batch.addItem(item);
        data.addBatch(batch);
      }
      // Flushing writes the buffers into written->stored, which valid then copies.
      data.flushToStorage();
      valid = written->stored;
    }
    // A refused attach leaves the data set unattached and empty; an attached
    // one reads every batch it declares, or refuses that batch alone.
    auto slot = std::make_shared<std::unique_ptr<EncryptedData>>(
        std::make_unique<EncryptedData>(*he));
    return Loader{packBuffers(valid),
                  [slot](std::istream& in) {
                    // The whole input is read first, then split into storage buffers by
                    // unpackBuffers.
                    const std::string input(std::istreambuf_iterator<char>(in),
                                            {});
                    (*slot)->attachInputStorage(unpackBuffers(input));
                    // At most four batches are read, so a large declared batch count does not
                    // lengthen a single run.
                    const std::size_t n = std::min<std::size_t>(
                        (*slot)->getNumBatches(), 4);
                    for (std::size_t i = 0; i < n; ++i) {
                      // A batch that fails is refused on its own. Its exception is swallowed, so
                      // it does not make the attach count as refused.
                      try {
                        (*slot)->getBatch(i).getNumItems();
                      } catch (const std::exception&) {
                      }
                    }
                  },
                  [slot] {
                    // An attached data set is summarised by its batch count instead of being
                    // saved.
                    if ((*slot)->isInputStorageAttached())
                      return "attached, " +
                             std::to_string((*slot)->getNumBatches());
                    return savedForm(**slot);
                  },
                  [slot] { *slot = std::make_unique<EncryptedData>(*he); }};
  }
  if (name == "he_config_requirement")
    return over(std::make_shared<HeConfigRequirement>(
                    HeConfigRequirement::insecure(16, 1, 30, 8)),
                savedForm(HeConfigRequirement::insecure(64, 3, 40, 10)));
  if (name == "bootstrap_config") {
    // The seed sets chebyshev_degree to 20, while the target is default-built.
    BootstrapConfig valid;
    valid.chebyshev_degree = 20;
    return over(std::make_shared<BootstrapConfig>(), savedForm(valid));
  }
  // The seed has a std::nullopt entry alongside the plain indices.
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
  // An unknown name stops the program before any input runs.
  std::fprintf(stderr, "no loader named %s\n", name.c_str());
  std::abort();
}

/// The loader's name: the program's name without its "fuzz_".
std::string loaderName;

Loader& loader()
{
  // Built on first use, after LLVMFuzzerInitialize has set loaderName. That first use is the
  // seeding step when the corpus folder is empty, and otherwise the first input.
  static Loader instance = makeLoader(loaderName);
  return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  // Refusals print their reasons; a campaign would drown in them.
  std::cerr.setstate(std::ios::failbit);
  // ./fuzz/fuzz_ctile gives fuzz_ctile, and ctile, the part after the five-character prefix, picks
  // the loader.
  const std::string program = std::filesystem::path((*argv)[0]).filename();
  if (program.rfind("fuzz_", 0) != 0) {
    std::fprintf(stderr, "the program's name must be fuzz_<loader>\n");
    std::abort();
  }
  loaderName = program.substr(5);
  // The library reads its flags while it loads; without them every tensor
  // operation throws, which would read as a crash in every input.
  if (!InternalFlags::getStartupLoadError().empty()) {
    std::fprintf(stderr, "%s\nSet VANTELIS_RESOURCES_DIR to the checkout's "
                 "resources folder.\n",
                 InternalFlags::getStartupLoadError().c_str());
    std::exit(1);
  }
  // An empty corpus folder (the first argument that is not a flag) gets
  // the valid object as its seed.
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    // Flags such as -malloc_limit_mb=2048 are skipped. The loop stops at the first other argument,
    // whether or not it gets seeded.
    if (arg.empty() || arg[0] == '-')
      continue;
    namespace fs = std::filesystem;
    // A folder that already holds inputs is left unchanged.
    if (fs::is_directory(arg) && fs::is_empty(arg)) {
      // Built before the file is made: a loader that fails to build must
      // not leave an empty seed behind.
      const std::string seed = loader().seed;
      // Binary mode writes the seed bytes unchanged.
      std::ofstream out(fs::path(arg) / "valid.bin", std::ios::binary);
      out << seed;
    }
    break;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  Loader& l = loader();
  // reset runs before the first fingerprint, so before describes the object this input is loaded
  // into.
  l.reset();
  const std::string before = l.state();
  // The input is copied into a string stream; an empty input gives an empty stream.
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    l.load(in);
  } catch (const std::exception&) {
    // A refusal that changed the object aborts, which reports this input as a crash.
    if (l.state() != before) {
      std::fprintf(stderr, "a refused load changed the target\n");
      std::abort();
    }
    // A refusal that left the object as it was is the expected outcome.
    return 0;
  }
  // What loaded must be whole enough to save again.
  l.state();
  return 0;
}
