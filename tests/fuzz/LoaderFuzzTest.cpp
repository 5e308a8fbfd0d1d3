// Every loader of user-supplied bytes, fed truncated, oversized, bit-flipped
// and count-inflated variants of a valid saved object. A case either loads
// or is refused with an exception, a truncated input is always refused, and
// a refusal leaves the object that was loading unchanged.
//
// The cases are seeded: CI runs a few hundred per loader; a longer campaign
// is VANTELIS_FUZZ_CASES=100000 (and VANTELIS_FUZZ_SEED for other cases).
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/JsonWrapper.h"
#include "hebase/PTile.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/FileStorage.h"
#include "hebase/utils/Loaders.h"
#include "math/ComplexTensor.h"
#include "math/CTileTensor.h"
#include "math/DoubleTensor.h"
#include "math/EncryptedData.h"
#include "math/HeTensorMetadata.h"
#include "math/PTileTensor.h"
#include "math/Padding2d.h"
#include "math/PlainShape.h"
#include "math/TTDim.h"
#include "math/TTShape.h"
#include "math/TensorDimensionMapping.h"
#include "math/SortNetwork.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/fuzz/LoaderMutator.h"
#include "tests/math/TileTensorTestUtils.h"

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace vantelis {
namespace {

using fuzz::Mutation;

/// What a campaign loads into and how it sees whether that changed.
struct Target
{
  /// Loads from the stream (throws to refuse).
  std::function<void(std::istream&)> load;
  /// The target's observable state; for most objects, its saved bytes.
  std::function<std::string()> state;
  /// Makes the target ready for the next case (a context loads only into
  /// an uninitialised one); none for targets that load over themselves.
  std::function<void()> reset = nullptr;
};

using testutil::savedForm;

template <typename T>
Target targetOf(T& object)
{
  return Target{[&object](std::istream& in) { object.load(in); },
                [&object] { return savedForm(object); }};
}

/// Runs the seeded cases derived from valid against target, at most
/// defaultCases unless VANTELIS_FUZZ_CASES says otherwise.
void runCampaign(const std::string& what, const std::string& valid,
                 const Target& target, int defaultCases = 300,
                 bool validLoads = true, bool cutMayLoad = false)
{
  SCOPED_TRACE(what);
  {
    // The valid bytes themselves load; the campaign starts from that state.
    std::istringstream in(valid);
    if (validLoads)
      ASSERT_NO_THROW(target.load(in)) << "the valid input does not load";
    else
      ASSERT_ANY_THROW(target.load(in)) << "the valid input loads";
  }
  const int cases = fuzz::fuzzCaseCount(defaultCases);
  const std::uint64_t seed = fuzz::fuzzSeed();
  int failures = 0;
  for (int i = 0; i < cases && failures < 5; ++i) {
    const fuzz::MutatedCase c = fuzz::mutate(valid, seed, i);
    const std::string where = std::string(fuzz::mutationName(c.mutation)) +
                              " case " + std::to_string(i) + " of seed " +
                              std::to_string(seed);
    if (target.reset)
      target.reset();
    const std::string before = target.state();
    std::istringstream in(c.bytes);
    bool refused = false;
    try {
      target.load(in);
    } catch (const std::exception&) {
      refused = true;
    } catch (...) {
      ADD_FAILURE() << where << ": refused with something not a std::exception";
      ++failures;
      continue;
    }
    if (refused) {
      if (target.state() != before) {
        ADD_FAILURE() << where << ": a refused load changed the target";
        ++failures;
      }
      continue;
    }
    if (c.mutation == Mutation::TRUNCATED && !cutMayLoad) {
      ADD_FAILURE() << where << ": " << c.bytes.size() << " of "
                    << valid.size() << " bytes loaded";
      ++failures;
    }
    try {
      target.state();
    } catch (const std::exception& e) {
      ADD_FAILURE() << where << ": loaded, then unusable: " << e.what();
      ++failures;
    }
  }
}

/// Plain values and shapes: no context needed.
TEST(LoaderFuzzTest, PlainObjectsLoadOrRefuseCleanly)
{
  {
    DoubleTensor valid = tttest::sampleTensor({3, 4});
    DoubleTensor target = tttest::sampleTensor({2});
    runCampaign("DoubleTensor", savedForm(valid), targetOf(target));
  }
  {
    ComplexTensor valid({2, 3});
    for (int i = 0; i < valid.size(); ++i)
      valid.at(i) = {1.0 + i, -0.5 * i};
    ComplexTensor target({1});
    runCampaign("ComplexTensor", savedForm(valid), targetOf(target));
  }
  {
    PlainShape valid({4, 3, 5}, 0);
    PlainShape target;
    runCampaign("PlainShape", savedForm(valid), targetOf(target));
  }
  {
    Padding2d valid(1, 2, 0, 3);
    Padding2d target;
    runCampaign("Padding2d", savedForm(valid), targetOf(target));
  }
  {
    TTDim valid(5, 8, 1, true);
    TTDim target(1, 1);
    runCampaign("TTDim", savedForm(valid), targetOf(target));
  }
  {
    TTShape valid = tttest::shapeOf({TTDim(3, 4), TTDim(5, 2, 1, true),
                                     TTDim(1, 2, 2)});
    TTShape target({2});
    runCampaign("TTShape", savedForm(valid), targetOf(target));
  }
  {
    TensorDimensionMapping valid({0, std::nullopt, 2, 1});
    TensorDimensionMapping target;
    runCampaign("TensorDimensionMapping", savedForm(valid), targetOf(target));
  }
  {
    HeTensorMetadata valid(PlainShape({3, 5}, std::nullopt),
                           TensorDimensionMapping({0, 1}),
                           tttest::shapeOf({TTDim(3, 4), TTDim(5, 8)}), 2,
                           1.5);
    HeTensorMetadata target;
    runCampaign("HeTensorMetadata", savedForm(valid), targetOf(target));
  }
  {
    BootstrapConfig valid;
    valid.chebyshev_degree = 20;
    valid.support_complex_data = true;
    BootstrapConfig target;
    runCampaign("BootstrapConfig", savedForm(valid), targetOf(target));
  }
  {
    // A text cut at a line's end is a smaller network, so cuts may load.
    const std::string valid = "1, 1, 3\n2, 1, 2\n1, 2\n";
    SortNetwork target;
    std::istringstream first("1, 1\n");
    target.loadFromTxt(first);
    Target textTarget{
        [&](std::istream& in) { target.loadFromTxt(in); }, [&] {
          std::ostringstream out;
          for (const SortNetworkStage& stage : target.getStages()) {
            out << stage.getDist();
            for (int e : stage.getEntries())
              out << "," << e;
            out << ";";
          }
          return out.str() + std::to_string(target.getLargestEntry());
        },
        [&] {
          if (target.getNumStages() > 4)
            target = SortNetwork();
        }};
    runCampaign("sorting network text", valid, textTarget, 300, true, true);
  }
  {
    HeConfigRequirement valid = HeConfigRequirement::insecure(64, 3, 40, 10);
    HeConfigRequirement target = HeConfigRequirement::insecure(16, 1, 30, 8);
    runCampaign("HeConfigRequirement", savedForm(valid), targetOf(target));

    // The JSON form, without trailing white space so that every cut breaks it.
    JsonWrapper jw;
    jw.init();
    valid.toJson(jw, "");
    std::string text = jw.toString();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
      text.pop_back();
    Target jsonTarget{[&](std::istream& in) {
                        JsonWrapper read;
                        read.load(in);
                        target.fromJson(read, "");
                      },
                      [&] { return savedForm(target); }};
    runCampaign("HeConfigRequirement as JSON", text, jsonTarget);
  }
}

/// Loads that the mutation loop caught changing their target when refused,
/// or accepting a cut input: every cut of the saved bytes is refused and
/// leaves the target as it was.
TEST(LoaderFuzzTest, EveryCutOfTheseObjectsIsRefusedWithTheTargetUnchanged)
{
  BootstrapConfig bootstrap;
  bootstrap.chebyshev_degree = 20;
  HeConfigRequirement requirement = HeConfigRequirement::insecure(64, 3, 40, 10);
  requirement.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  HeTensorMetadata metadata(PlainShape({3, 5}, std::nullopt),
                            TensorDimensionMapping({0, 1}),
                            tttest::shapeOf({TTDim(3, 4), TTDim(5, 8)}), 2, 1.5);
  struct Case
  {
    std::string name;
    std::string valid;
    std::function<Target()> makeTarget;
  };
  BootstrapConfig bootstrapTarget;
  HeConfigRequirement requirementTarget =
      HeConfigRequirement::insecure(16, 1, 30, 8);
  HeTensorMetadata metadataTarget(PlainShape({2}, std::nullopt),
                                  TensorDimensionMapping({0}),
                                  tttest::shapeOf({TTDim(2, 4)}), 1, 2.0);
  const std::vector<Case> cases = {
      {"bootstrap config", savedForm(bootstrap),
       [&] { return targetOf(bootstrapTarget); }},
      {"requirement (its last line has lost its newline)",
       savedForm(requirement), [&] { return targetOf(requirementTarget); }},
      {"tensor metadata", savedForm(metadata),
       [&] { return targetOf(metadataTarget); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Target target = c.makeTarget();
    const std::string before = target.state();
    for (std::size_t cut = 0; cut < c.valid.size(); ++cut) {
      std::istringstream in(c.valid.substr(0, cut));
      ASSERT_ANY_THROW(target.load(in)) << "cut to " << cut;
      ASSERT_EQ(before, target.state()) << "cut to " << cut;
    }
  }
}

TEST(LoaderFuzzTest, JsonRequirementWithoutALaterKeyLeavesTheTargetUnchanged)
{
  // Security level and precisions come before the slot count: a document
  // without "num_slots" is refused after they have been read.
  JsonWrapper jw;
  jw.init();
  HeConfigRequirement::insecure(64, 3, 40, 10).toJson(jw, "");
  std::string text = jw.toString();
  const std::size_t at = text.find("\"num_slots\"");
  ASSERT_NE(std::string::npos, at);
  text.replace(at, 11, "\"num_slotz\"");
  JsonWrapper broken;
  broken.load(text);

  HeConfigRequirement target = HeConfigRequirement::insecure(16, 1, 30, 8);
  const HeConfigRequirement before = target;
  EXPECT_ANY_THROW(target.fromJson(broken, ""));
  EXPECT_TRUE(before == target);
}

TEST(LoaderFuzzTest, MetadataThatFailsItsChecksLeavesTheTargetUnchanged)
{
  // The plain size of dimension 1 no longer matches the tile shape's.
  const HeTensorMetadata valid(PlainShape({3, 5}, std::nullopt),
                               TensorDimensionMapping({0, 1}),
                               tttest::shapeOf({TTDim(3, 4), TTDim(5, 8)}), 2,
                               1.5);
  std::string bytes = savedForm(valid);
  const std::string fiveThenRest = savedForm(PlainShape({3, 5}, std::nullopt));
  const std::string thirteen = savedForm(PlainShape({3, 13}, std::nullopt));
  ASSERT_EQ(fiveThenRest.size(), thirteen.size());
  bytes.replace(0, thirteen.size(), thirteen);
  HeTensorMetadata target;
  const std::string before = savedForm(target);
  std::istringstream in(bytes);
  EXPECT_NE(testutil::messageOf([&] { target.load(in); })
                .find("mismatches the size of the dimension(s) it is mapped to"),
            std::string::npos);
  EXPECT_EQ(before, savedForm(target));
}

/// The contexts of the simulation backends, their secret keys, and the
/// objects saved under them.
class LoaderFuzzMockupTest : public ::testing::Test
{
protected:
  std::unique_ptr<MockupContext> he = tttest::makeMockup(16);
};

/// A context target: contexts load only into uninitialised ones, so each
/// case starts from a fresh one unless the previous case was refused.
Target contextTarget(std::shared_ptr<HeContext>& slot,
                     const std::function<std::shared_ptr<HeContext>()>& fresh)
{
  slot = fresh();
  return Target{[&slot](std::istream& in) { slot->load(in); },
                [&slot] {
                  return slot->isInitialized() ? savedForm(*slot)
                                               : std::string("uninitialised");
                },
                [&slot, fresh] {
                  if (slot->isInitialized())
                    slot = fresh();
                }};
}

/// A secret-key target: a context without a key, loaded again from its
/// stream whenever a case gave it one.
Target secretKeyTarget(std::shared_ptr<HeContext>& slot,
                       const std::string& contextBytes, bool seedOnly)
{
  const auto fresh = [contextBytes] {
    std::istringstream in(contextBytes);
    return loadHeContext(in);
  };
  slot = fresh();
  return Target{[&slot, seedOnly](std::istream& in) {
                  slot->loadSecretKey(in, seedOnly);
                },
                [&slot] {
                  if (!slot->hasSecretKey())
                    return std::string("no key");
                  std::ostringstream out;
                  slot->saveSecretKey(out, false);
                  return out.str();
                },
                [&slot, fresh] {
                  if (slot->hasSecretKey())
                    slot = fresh();
                }};
}

TEST_F(LoaderFuzzMockupTest, ContextsLoadOrRefuseCleanly)
{
  std::shared_ptr<HeContext> slot;
  runCampaign("mockup context", savedForm(*he),
              contextTarget(slot, [] { return std::make_shared<MockupContext>(); }));
  Target free{[](std::istream& in) { loadHeContext(in); },
              [] { return std::string(); }};
  runCampaign("mockup context, through the loader", savedForm(*he), free);

  // The empty backend keeps no data: it refuses every context stream.
  runCampaign("empty context", savedForm(*he),
              contextTarget(slot, [] { return std::make_shared<EmptyContext>(); }),
              100, false);

  std::unique_ptr<MockupContext> a = tttest::makeMockup(16);
  std::unique_ptr<MockupContext> b = tttest::makeMockup(16);
  DebugContext debug(*a, *b, 1e-5, false);
  std::unique_ptr<MockupContext> c = std::make_unique<MockupContext>();
  std::unique_ptr<MockupContext> d = std::make_unique<MockupContext>();
  std::vector<std::unique_ptr<MockupContext>> parts;
  runCampaign("debug context", savedForm(debug),
              contextTarget(slot, [&parts] {
                parts.push_back(std::make_unique<MockupContext>());
                parts.push_back(std::make_unique<MockupContext>());
                return std::make_shared<DebugContext>(
                    *parts[parts.size() - 2], *parts.back(), 1e-5, false);
              }),
              200);
}

TEST_F(LoaderFuzzMockupTest, InflatedSlotCountIsRefusedBeforeAllocating)
{
  for (int slots : {(1 << 20) * 2, 0x7fffffff}) {
    SCOPED_TRACE(slots);
    MockupContext big;
    // The stream of a context with that slot count, without building one.
    std::unique_ptr<MockupContext> small = tttest::makeMockup(16);
    std::string bytes = savedForm(*small);
    std::ostringstream sixteen, inflated;
    HeConfigRequirement req = small->getHeConfigRequirement();
    req.save(sixteen);
    req.numSlots = slots;
    req.save(inflated);
    // The requirement starts with its slot count, then four more int32 fields.
    const std::size_t at = bytes.find(sixteen.str().substr(0, 20));
    ASSERT_NE(std::string::npos, at);
    bytes.replace(at, 4, inflated.str().substr(0, 4));
    std::istringstream in(bytes);
    EXPECT_EQ("Cannot load a Mockup_Mockup context: its requirement asks for " +
                  std::to_string(slots) + " slots, outside 1 to 1048576",
              testutil::messageOf([&] { big.load(in); }));
    EXPECT_FALSE(big.isInitialized());
  }
}

TEST_F(LoaderFuzzMockupTest, EveryCutOfABatchOrDataSetLeavesItEmpty)
{
  EncryptedBatch valid(*he);
  for (int k = 0; k < 2; ++k)
    valid.addItem(std::make_shared<CTileTensor>(tttest::encryptTensor(
        *he, TTShape({4, 4}), tttest::sampleTensor({3, 4}, k))));
  EncryptedData data(*he);
  data.addBatch(valid);
  const std::string batchBytes = savedForm(valid);
  const std::string dataBytes = savedForm(data);
  for (std::size_t cut = 0; cut < batchBytes.size(); cut += 7) {
    EncryptedBatch target(*he);
    std::istringstream in(batchBytes.substr(0, cut));
    ASSERT_ANY_THROW(target.load(in)) << "batch cut to " << cut;
    ASSERT_EQ(0u, target.getNumItems()) << "batch cut to " << cut;
  }
  for (std::size_t cut = 0; cut < dataBytes.size(); cut += 7) {
    EncryptedData target(*he);
    std::istringstream in(dataBytes.substr(0, cut));
    ASSERT_ANY_THROW(target.load(in)) << "data cut to " << cut;
    ASSERT_EQ(0u, target.getNumBatches()) << "data cut to " << cut;
    // Still empty, so the whole data set loads into it afterwards.
    std::istringstream whole(dataBytes);
    ASSERT_NO_THROW(target.load(whole)) << "after a cut to " << cut;
    ASSERT_EQ(1u, target.getNumBatches());
  }
}

TEST_F(LoaderFuzzMockupTest, SecretKeysLoadOrRefuseCleanly)
{
  std::ostringstream key;
  he->saveSecretKey(key, false);
  std::shared_ptr<HeContext> slot;
  runCampaign("mockup secret key", key.str(),
              secretKeyTarget(slot, savedForm(*he), false));
}

TEST_F(LoaderFuzzMockupTest, TilesAndTensorsLoadOrRefuseCleanly)
{
  Encoder encoder(*he);
  {
    CTile valid(*he), target(*he);
    encoder.encodeEncrypt(valid, std::vector<double>{1, 2, 3});
    encoder.encodeEncrypt(target, std::vector<double>{7});
    runCampaign("CTile", savedForm(valid), targetOf(target));
  }
  {
    PTile valid(*he), target(*he);
    encoder.encode(valid, std::vector<double>{1, 2, 3});
    encoder.encode(target, std::vector<double>{7});
    runCampaign("PTile", savedForm(valid), targetOf(target));
  }
  const DoubleTensor values = tttest::sampleTensor({3, 5});
  {
    CTileTensor valid = tttest::encryptTensor(*he, TTShape({4, 4}), values);
    CTileTensor target =
        tttest::encryptTensor(*he, TTShape({2, 8}), tttest::sampleTensor({2, 2}));
    runCampaign("CTileTensor", savedForm(valid), targetOf(target));
  }
  {
    PTileTensor valid = tttest::encodeTensor(*he, TTShape({4, 4}), values);
    PTileTensor target =
        tttest::encodeTensor(*he, TTShape({2, 8}), tttest::sampleTensor({2, 2}));
    runCampaign("PTileTensor", savedForm(valid), targetOf(target));
  }
  {
    // Batches and data sets load only into empty ones.
    EncryptedBatch valid(*he);
    for (int k = 0; k < 2; ++k)
      valid.addItem(std::make_shared<CTileTensor>(tttest::encryptTensor(
          *he, TTShape({4, 4}), tttest::sampleTensor({3, 4}, k))));
    auto batch = std::make_shared<EncryptedBatch>(*he);
    Target batchTarget = targetOf(*batch);
    batchTarget.reset = [&] {
      if (batch->getNumItems() != 0)
        *batch = EncryptedBatch(*he);
    };
    runCampaign("EncryptedBatch", savedForm(valid), batchTarget);

    EncryptedData data(*he);
    data.addBatch(valid);
    data.addBatch(valid);
    std::unique_ptr<EncryptedData> dataTarget =
        std::make_unique<EncryptedData>(*he);
    Target target{[&](std::istream& in) { dataTarget->load(in); },
                  [&] { return savedForm(*dataTarget); },
                  [&] {
                    if (dataTarget->getNumBatches() != 0)
                      dataTarget = std::make_unique<EncryptedData>(*he);
                  }};
    runCampaign("EncryptedData", savedForm(data), target);
  }
}

/// A data set read from a storage: each of its buffers in turn replaced by
/// a mutated one. Header and metadata are read when the storage is attached,
/// which refuses them cleanly or attaches; a batch is read on demand, and a
/// refused one leaves the data set able to read its other batch.
TEST_F(LoaderFuzzMockupTest, DataSetsInAStorageLoadOrRefuseCleanly)
{
  std::map<std::string, std::string> validBuffers;
  {
    auto written = std::make_shared<FileStorage>("fuzz-valid", true);
    EncryptedData data(*he);
    data.attachOutputStorage(written);
    for (int b = 0; b < 2; ++b) {
      EncryptedBatch batch(*he);
      for (int k = 0; k < 2; ++k)
        batch.addItem(std::make_shared<CTileTensor>(tttest::encryptTensor(
            *he, TTShape({4, 4}), tttest::sampleTensor({3, 4}, 10 * b + k))));
      data.addBatch(batch);
    }
    data.flushToStorage();
    for (const char* name : {"header", "metadata", "batch-0", "batch-1"}) {
      Buffer in = written->openForRead(name);
      validBuffers[name] = std::string(std::istreambuf_iterator<char>(in.in()),
                                       std::istreambuf_iterator<char>());
      in.close();
    }
  }
  // The valid folder with one buffer replaced, written afresh for each case.
  const auto storageWith = [&](const std::string& name, std::istream& bytes) {
    auto storage = std::make_shared<FileStorage>("fuzz-case", true);
    for (const auto& entry : validBuffers) {
      Buffer out = storage->openForWrite(entry.first);
      if (entry.first == name)
        out.out() << std::string(std::istreambuf_iterator<char>(bytes),
                                 std::istreambuf_iterator<char>());
      else
        out.out() << entry.second;
      out.close();
    }
    return storage;
  };

  std::unique_ptr<EncryptedData> target = std::make_unique<EncryptedData>(*he);
  const auto attachState = [&] {
    if (target->isInputStorageAttached())
      return "attached, " + std::to_string(target->getNumBatches()) +
             " batches";
    try {
      return savedForm(*target);
    } catch (const std::exception& e) {
      return std::string("cannot save: ") + e.what();
    }
  };
  for (const std::string name : {"header", "metadata"}) {
    Target attach{[&](std::istream& in) {
                    target->attachInputStorage(storageWith(name, in));
                  },
                  attachState, [&] {
                    if (target->isInputStorageAttached())
                      target = std::make_unique<EncryptedData>(*he);
                  }};
    runCampaign("data set storage, buffer " + name, validBuffers[name], attach,
                100);
  }

  std::shared_ptr<EncryptedData> attached;
  for (const int b : {0, 1}) {
    const std::string name = EncryptedData::batchBufferName(b);
    Target read{[&](std::istream& in) {
                  attached = loadEncryptedData(*he, storageWith(name, in));
                  attached->getBatch(b);
                },
                [&] {
                  if (!attached)
                    return std::string("none");
                  return std::to_string(attached->getNumBatches()) + " batches, " +
                         savedForm(attached->getBatch(1 - b));
                }};
    runCampaign("data set storage, buffer " + name, validBuffers[name], read,
                100);
  }
}

/// The CKKS backend: a small ring keeps every load quick.
TEST(LoaderFuzzSealTest, ContextKeyAndTilesLoadOrRefuseCleanly)
{
  const HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 40, 10);
  std::shared_ptr<HeContext> he = HeContext::create("SEAL_CKKS", req);
  std::shared_ptr<HeContext> slot;
  runCampaign("SEAL CKKS context", savedForm(*he),
              contextTarget(slot, [] { return std::make_shared<SealCkksContext>(); }),
              100);
  for (bool seedOnly : {false, true}) {
    std::ostringstream key;
    he->saveSecretKey(key, seedOnly);
    runCampaign(seedOnly ? "SEAL CKKS secret key, seed only"
                         : "SEAL CKKS secret key",
                key.str(), secretKeyTarget(slot, savedForm(*he), seedOnly), 100);
  }
  Encoder encoder(*he);
  {
    CTile valid(*he), target(*he);
    encoder.encodeEncrypt(valid, std::vector<double>{1, 2, 3});
    encoder.encodeEncrypt(target, std::vector<double>{7});
    runCampaign("SEAL CKKS CTile", savedForm(valid), targetOf(target), 100);
  }
  {
    PTile valid(*he), target(*he);
    encoder.encode(valid, std::vector<double>{1, 2, 3});
    encoder.encode(target, std::vector<double>{7});
    runCampaign("SEAL CKKS PTile", savedForm(valid), targetOf(target), 100);
  }
}

} // namespace
} // namespace vantelis
