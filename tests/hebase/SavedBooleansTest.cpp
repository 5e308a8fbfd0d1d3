// Every boolean a saved object holds is written as 0 or 1. A load meets any
// other value only in a damaged or forged stream, where it once read as
// true and steered the rest of the load; it is refused as a corrupt stream.
//
// Each row is a saved object that loads, the place of one of its flags and
// a loader. The place is found by saving the object with the flag set and
// cleared and taking the first byte that differs, so that the table follows
// the saved forms; where the two forms cannot share what precedes the flag
// (a flag written after random key material), the row says what the flag
// precedes instead.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "circuit/NodeClasses.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractEncoder.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "hebase/mockup/CircuitContext.h"
#include "hebase/mockup/EmptyContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksCiphertext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Saveable.h"
#include "math/DoubleTensor.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/PlainShape.h"
#include "math/TTDim.h"
#include "math/TTEncoder.h"
#include "math/TTShape.h"
#include "math/TensorDimensionMapping.h"
#include "math/aes/AesHTable.h"
#include "math/aes/AesKey.h"
#include "math/aes/NumberConfig.h"
#include "math/aes/impl/AesElement.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"
#include "tests/aes/AesTestUtils.h"
#include "tests/mockup/MultiPartyTestUtils.h"

#include "seal/ciphertext.h"

using namespace vantelis;
using vantelis::testutil::messageOf;
using vantelis::testutil::savedForm;

namespace {

const std::string CORRUPT = "Input stream is corrupt: a bool (1 byte) holds ";

/// One saved flag: the bytes of an object that loads, the flag's place in
/// them, how the bytes are loaded and the refusal a byte of 2 there gets.
struct Flag
{
  std::string name;
  std::string bytes;
  std::size_t at;
  std::function<void(const std::string&)> load;
  std::string refusal = CORRUPT + "2, where only 0 (false) or 1 (true) is written";
};

/// The first byte at which the saves with the flag set and cleared differ:
/// the flag, 1 in the first and 0 in the second.
std::size_t firstDifference(const std::string& set, const std::string& cleared)
{
  std::size_t at = 0;
  while (at < set.size() && at < cleared.size() && set[at] == cleared[at])
    ++at;
  EXPECT_LT(at, std::min(set.size(), cleared.size())) << "the saves do not differ";
  if (at < std::min(set.size(), cleared.size())) {
    EXPECT_EQ(1, set[at]) << "the flag is not where the saves differ";
    EXPECT_EQ(0, cleared[at]) << "the flag is not where the saves differ";
  }
  return at;
}

/// A row whose flag is found by difference.
Flag byDifference(const std::string& name, const std::string& set,
                  const std::string& cleared,
                  const std::function<void(const std::string&)>& load)
{
  return Flag{name, set, firstDifference(set, cleared), load};
}

template <typename T>
std::function<void(const std::string&)> loadInto(const std::function<T()>& fresh)
{
  return [fresh](const std::string& bytes) {
    T target = fresh();
    std::istringstream in(bytes);
    target.load(in);
  };
}

std::function<void(const std::string&)> loadSaveable(const HeContext& he)
{
  return [&he](const std::string& bytes) {
    std::istringstream in(bytes);
    Saveable::load(he, in);
  };
}

std::vector<Flag> plainRecords()
{
  std::vector<Flag> rows;
  // The configuration of bootstrapping: every flag it saves.
  struct BootstrapFlag
  {
    const char* name;
    bool BootstrapConfig::*field;
  };
  for (const BootstrapFlag& f :
       {BootstrapFlag{"support_complex_data", &BootstrapConfig::support_complex_data},
        {"duplicate_real_input", &BootstrapConfig::duplicate_real_input},
        {"load_enc_matrices", &BootstrapConfig::load_enc_matrices},
        {"store_enc_matrices", &BootstrapConfig::store_enc_matrices},
        {"slot2coef_fft", &BootstrapConfig::slot2coef_fft},
        {"coef2slot_fft", &BootstrapConfig::coef2slot_fft},
        {"mod_explicit_scaling", &BootstrapConfig::mod_explicit_scaling},
        {"mock_sin_mod", &BootstrapConfig::mock_sin_mod},
        {"mock_exact_mod", &BootstrapConfig::mock_exact_mod}}) {
    BootstrapConfig set, cleared;
    set.*f.field = true;
    cleared.*f.field = false;
    rows.push_back(byDifference(std::string("BootstrapConfig ") + f.name, savedForm(set),
                                savedForm(cleared),
                                loadInto<BootstrapConfig>([] { return BootstrapConfig(); })));
  }

  // The requirement: its flags and the presence of its records.
  struct RequirementFlag
  {
    const char* name;
    std::function<void(HeConfigRequirement&, bool)> set;
  };
  const std::vector<RequirementFlag> requirementFlags = {
      {"bootstrappable", [](HeConfigRequirement& r, bool v) { r.bootstrappable = v; }},
      {"automaticBootstrapping",
       [](HeConfigRequirement& r, bool v) {
         r.bootstrappable = true;
         r.automaticBootstrapping = v;
       }},
      {"hybridDeviceUtilization",
       [](HeConfigRequirement& r, bool v) { r.hybridDeviceUtilization = v; }},
      {"presence of bootstrapConfig",
       [](HeConfigRequirement& r, bool v) {
         if (v)
           r.bootstrapConfig.emplace();
       }},
      {"presence of multiPartyConfig",
       [](HeConfigRequirement& r, bool v) {
         if (v)
           r.multiPartyConfig.emplace();
       }},
  };
  for (const RequirementFlag& f : requirementFlags) {
    HeConfigRequirement set = HeConfigRequirement::insecure(16, 8, 40, 10);
    HeConfigRequirement cleared = set;
    f.set(set, true);
    f.set(cleared, false);
    rows.push_back(byDifference(std::string("HeConfigRequirement ") + f.name, savedForm(set),
                                savedForm(cleared),
                                loadInto<HeConfigRequirement>(
                                    [] { return HeConfigRequirement(); })));
  }

  // Shapes and their parts.
  const auto ttDimLoader = loadInto<TTDim>([] { return TTDim(1, 1); });
  rows.push_back(byDifference("TTDim areUnusedSlotsUnknown", savedForm(TTDim(5, 8, 1, true)),
                              savedForm(TTDim(5, 8, 1, false)), ttDimLoader));
  rows.push_back(byDifference("TTDim isComplexPacked",
                              savedForm(TTDim(4, 8, 1, false, false, true)),
                              savedForm(TTDim(4, 8, 1, false, false, false)), ttDimLoader));
  TTDim interleaved(5, 8);
  interleaved.setInterleaved(true, 1);
  rows.push_back(byDifference("TTDim interleaved", savedForm(interleaved),
                              savedForm(TTDim(5, 8)), ttDimLoader));
  TTDim diagonal(8, 8);
  diagonal.setDiagonalized(true, 8, 0);
  rows.push_back(byDifference("TTDim diagonalized", savedForm(diagonal),
                              savedForm(TTDim(8, 8)), ttDimLoader));
  TTShape diagonalShape({8, 8});
  diagonalShape.setDiagonalized(true);
  TTShape plainShape({8, 8});
  // A diagonalised shape also marks its first dimension: the shape's own
  // flag precedes the dimensions.
  rows.push_back(byDifference("TTShape diagonalized", savedForm(diagonalShape),
                              savedForm(plainShape),
                              loadInto<TTShape>([] { return TTShape({2}); })));
  // One plain dimension split over two packed ones makes a general mapping.
  rows.push_back(byDifference(
      "TensorDimensionMapping general",
      savedForm(TensorDimensionMapping::createOriginalToPackedGeneral({{0, 1}}, 2)),
      savedForm(TensorDimensionMapping({0, 1})),
      loadInto<TensorDimensionMapping>([] { return TensorDimensionMapping(); })));
  // The last entry of a mapping is its presence flag and the 4 bytes of the
  // dimension it maps to.
  const std::string mapped = savedForm(TensorDimensionMapping({1, 0}));
  rows.push_back(Flag{"TensorDimensionMapping presence of an entry", mapped,
                      mapped.size() - 5,
                      loadInto<TensorDimensionMapping>(
                          [] { return TensorDimensionMapping(); })});
  rows.push_back(byDifference("PlainShape presence of batchDim",
                              savedForm(PlainShape({4, 3}, 0)),
                              savedForm(PlainShape({4, 3}, std::nullopt)),
                              loadInto<PlainShape>([] { return PlainShape(); })));
  rows.push_back(byDifference(
      "NumberConfig fixed point", savedForm(NumberConfig::fixedPoint(SIZE_16_BIT, SIGNED, 0)),
      savedForm(NumberConfig::floatingPoint(SIZE_16_BIT)),
      loadInto<NumberConfig>([] { return NumberConfig(); })));
  return rows;
}

/// Runs the table: each object loads as saved, and with its flag's byte set
/// to 2 (or 255) is refused in the corrupt-stream words.
void expectEveryFlagStrict(const std::vector<Flag>& rows)
{
  for (const Flag& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_LT(row.at, row.bytes.size());
    ASSERT_TRUE(row.bytes[row.at] == 0 || row.bytes[row.at] == 1)
        << "byte " << row.at << " holds " << int(row.bytes[row.at]) << ", no flag";
    ASSERT_NO_THROW(row.load(row.bytes)) << "the object does not load as saved";
    std::string forged = row.bytes;
    forged[row.at] = 2;
    const std::string message = messageOf([&] { row.load(forged); });
    EXPECT_NE(std::string::npos, message.find(row.refusal)) << "byte " << row.at << ": " << message;
    forged[row.at] = static_cast<char>(255);
    EXPECT_NE(std::string::npos, messageOf([&] { row.load(forged); }).find(
                                     row.refusal.substr(0, row.refusal.find(" holds "))))
        << "byte " << row.at << " set to 255";
  }
}

} // namespace

TEST(SavedBooleans, EveryFlagOfTheRecordsAndShapesIsZeroOrOne)
{
  expectEveryFlagStrict(plainRecords());
}

TEST(SavedBooleans, EveryFlagOfTheContextsTilesAndTensorsIsZeroOrOne)
{
  std::vector<Flag> rows;

  // A context's own hybrid flag, apart from the one its requirement holds.
  MockupContext mockup;
  mockup.init(HeConfigRequirement::insecure(16, 4, 40, 10));
  mockup.setDefaultDevice(DEVICE_CPU, 0, true);
  const std::string hybrid = savedForm(mockup);
  mockup.setDefaultDevice(DEVICE_CPU, 0, false);
  rows.push_back(byDifference("HeContext hybridDeviceUtilization", hybrid, savedForm(mockup),
                              loadInto<MockupContext>([] { return MockupContext(); })));

  // A tile tensor packed, or sleeping with its raw values.
  const DoubleTensor values = [] {
    DoubleTensor t({3, 4});
    for (int i = 0; i < t.size(); ++i)
      t.at(i) = 0.25 * i;
    return t;
  }();
  PTileTensor packed(mockup), lazy(mockup);
  TTEncoder(mockup).encode(packed, TTShape({4, 4}), values);
  TTEncoder(mockup, LAZY_ENCODING).encode(lazy, TTShape({4, 4}), values);
  rows.push_back(
      byDifference("TileTensor isPacked", savedForm(packed), savedForm(lazy),
                   [&mockup](const std::string& bytes) {
                     PTileTensor target(mockup);
                     std::istringstream in(bytes);
                     target.load(in);
                   }));
  // The raw values follow the flag that says whether they are complex.
  const std::string lazyBytes = savedForm(lazy);
  rows.push_back(Flag{"PTileTensor rawDataIsComplex", lazyBytes,
                      lazyBytes.find(savedForm(values)) - 1,
                      [&mockup](const std::string& bytes) {
                        PTileTensor target(mockup);
                        std::istringstream in(bytes);
                        target.load(in);
                      }});

  // The payloads a protocol message carries.
  std::unique_ptr<MockupContext> party = mptest::makeParticipant(2, {1, 2, 3}, 1, 3);
  ProtocolMessage bare(*party, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  ProtocolMessage withTile(*party, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  auto tile = std::make_shared<CTile>(*party);
  Encoder(*party).encodeEncrypt(*tile, std::vector<double>{0.5});
  withTile.getImpl()->setCTile(tile);
  ProtocolMessage withTensor(*party, PROTOCOL_DECRYPT, MP_KEY_OWNER, 2);
  auto tensor = std::make_shared<CTileTensor>(*party);
  TTEncoder(*party).encodeEncrypt(*tensor, TTShape({4, 4}), values);
  withTensor.getImpl()->setCTileTensor(tensor);
  const auto loadMessage = [&party](const std::string& bytes) {
    ProtocolMessage target(*party, PROTOCOL_INIT, MP_AGGREGATOR, 4);
    std::istringstream in(bytes);
    target.load(in);
  };
  rows.push_back(byDifference("ProtocolMessage presence of a tile", savedForm(withTile),
                              savedForm(bare), loadMessage));
  rows.push_back(byDifference("ProtocolMessage presence of a tile tensor",
                              savedForm(withTensor), savedForm(bare), loadMessage));

  // The backends without data: an empty ciphertext's flag and a recorded
  // plaintext's, each the last byte of its form.
  EmptyContext empty;
  empty.init(HeConfigRequirement::insecure(8, 10, 40, 10));
  std::shared_ptr<AbstractCiphertext> emptyCipher = empty.createAbstractCipher();
  empty.getEncoder()->encodeEncrypt(*emptyCipher, std::vector<double>{1, 2}, 7);
  const std::string emptyBytes = savedForm(*emptyCipher);
  rows.push_back(Flag{"EmptyCiphertext nonEmpty", emptyBytes, emptyBytes.size() - 1,
                      [&empty](const std::string& bytes) {
                        std::istringstream in(bytes);
                        empty.createAbstractCipher()->load(in);
                      }});
  CircuitContext recording;
  recording.init(HeConfigRequirement::insecure(2, 6, 40, 10));
  std::shared_ptr<AbstractPlaintext> recorded = recording.createAbstractPlain();
  recording.getEncoder()->encode(*recorded, std::vector<double>{1.5, 2}, 3);
  const std::string recordedBytes = savedForm(*recorded);
  rows.push_back(Flag{"CircuitPlaintext encodedWithMTile", recordedBytes,
                      recordedBytes.size() - 1,
                      [&recording](const std::string& bytes) {
                        std::istringstream in(bytes);
                        recording.createAbstractPlain()->load(in);
                      }});

  // A recorded node: its reuse byte, and the presence word of its execution
  // device, a flag saved in 4 bytes.
  circuit::AddNode reused(7), notReused(7);
  reused.setReuse(true);
  const auto loadNode = [](const std::string& bytes) {
    std::istringstream in(bytes);
    Saveable::loadWithoutContext(in);
  };
  rows.push_back(byDifference("Node reuse", savedForm(reused), savedForm(notReused), loadNode));
  circuit::AddNode placed(7);
  placed.setExecutionDevice(Device(DEVICE_CPU, 0));
  Flag presence =
      byDifference("Node presence of an execution device", savedForm(placed),
                   savedForm(notReused), loadNode);
  presence.refusal = "Input stream is corrupt: a bool (4 bytes) holds 2, where only 0 "
                     "(false) or 1 (true) is written";
  rows.push_back(presence);

  expectEveryFlagStrict(rows);
}

TEST(SavedBooleans, EveryFlagOfTheAesObjectsIsZeroOrOne)
{
  std::vector<std::uint8_t> master(16);
  for (int i = 0; i < 16; ++i)
    master[i] = static_cast<std::uint8_t>(0x2b + 29 * i);
  std::vector<Flag> rows;

  // A compressed key holds its 1408 bits in one tile.
  MockupContext wide;
  wide.init(aestest::bootstrappable(2048, 8, 1, 6));
  AesKey compressed(wide), bitSliced(wide);
  compressed.heEncrypt(master, true);
  bitSliced.heEncrypt(master, false);
  const std::string compressedBytes = savedForm(compressed);
  // An uninitialised key does not save: its flag is the first byte after
  // the header.
  std::ostringstream keyHeader;
  compressed.saveHeader(keyHeader);
  rows.push_back(Flag{"AesKey initialized", compressedBytes, keyHeader.str().size(),
                      loadSaveable(wide)});
  rows.push_back(byDifference("AesKey compressed", compressedBytes, savedForm(bitSliced),
                              loadSaveable(wide)));
  // The compressed bits follow the flag that says they are there.
  rows.push_back(Flag{"AesKey presence of the compressed bits", compressedBytes,
                      compressedBytes.find(savedForm(*compressed.getCompressedBits())) - 1,
                      loadSaveable(wide)});

  MockupContext gcm;
  gcm.init(aestest::bootstrappable(8, 10, 2, 9, 12));
  AesHTable table(gcm);
  table.heEncrypt(master, 2);
  rows.push_back(byDifference("AesHTable initialized", savedForm(table),
                              savedForm(AesHTable(gcm)), loadSaveable(gcm)));

  MockupContext he;
  he.init(aestest::bootstrappable(32, 8, 1, 6));

  AesElement lsbFirst(he), msbFirst(he);
  lsbFirst.heEncrypt(aestest::distinctBlocks(2), 3, true);
  msbFirst.heEncrypt(aestest::distinctBlocks(2), 3, false);
  const auto loadElement = [&he](const std::string& bytes) {
    AesElement target(he);
    std::istringstream in(bytes);
    target.load(in);
  };
  rows.push_back(byDifference("AesElement lsbFirst", savedForm(lsbFirst), savedForm(msbFirst),
                              loadElement));
  // Only a packed element saves: its flag opens the form.
  rows.push_back(Flag{"AesElement packed", savedForm(lsbFirst), 0, loadElement});

  expectEveryFlagStrict(rows);
}

TEST(SavedBooleans, EveryFlagOfTheCkksBackendIsZeroOrOne)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 40, 10);
  req.publicFunctions.clear();
  req.publicFunctions.setEncrypt(true);
  SealCkksContext he;
  he.init(req);
  ASSERT_TRUE(he.getUseAccurateScaling());
  std::vector<Flag> rows;

  // The accurate-scaling flag precedes the table of scales, one per chain index.
  const std::string context = savedForm(he);
  std::string table;
  for (int i = 0; i <= he.getTopChainIndex(); ++i)
    table += testutil::le64(he.getAccurateScale(i));
  ASSERT_EQ(context.size() - table.size(), context.rfind(table));
  rows.push_back(Flag{"SealCkksContext useAccurateScaling", context,
                      context.size() - table.size() - 1,
                      loadInto<SealCkksContext>([] { return SealCkksContext(); })});

  // The seed-only flag follows the common part of a secret-key stream.
  std::ostringstream seedOnly, full;
  he.saveSecretKey(seedOnly, true);
  he.saveSecretKey(full, false);
  rows.push_back(byDifference("secret key seedOnly", seedOnly.str(), full.str(),
                      [&context](const std::string& bytes) {
                        SealCkksContext target;
                        std::istringstream contextIn(context);
                        target.load(contextIn);
                        std::istringstream in(bytes);
                        target.loadSecretKey(in, true);
                      }));

  // A ciphertext's NTT-form flag, found in the engine's own form saved
  // with the flag set and cleared, then in the tile that holds that form.
  CTile tile(he);
  Encoder(he).encodeEncrypt(tile, std::vector<double>{0.5, -1});
  seal::Ciphertext engineForm =
      dynamic_cast<const SealCkksCiphertext&>(tile.getImpl()).getCiphertext();
  std::ostringstream set, cleared;
  engineForm.save(set, seal::compr_mode_type::none);
  engineForm.is_ntt_form() = false;
  engineForm.save(cleared, seal::compr_mode_type::none);
  const std::string tileBytes = savedForm(tile);
  Flag ntt{"SEAL ciphertext is_ntt_form", tileBytes,
           tileBytes.find(set.str()) + firstDifference(set.str(), cleared.str()),
           [&he](const std::string& bytes) {
             CTile target(he);
             std::istringstream in(bytes);
             target.load(in);
           },
           "ciphertext data is invalid"};
  rows.push_back(ntt);

  expectEveryFlagStrict(rows);
}

TEST(SavedBooleans, TheReadersTakeZeroAndOneOnly)
{
  for (int stored = 0; stored < 256; ++stored) {
    SCOPED_TRACE(stored);
    std::istringstream in(std::string(1, static_cast<char>(stored)));
    if (stored <= 1) {
      EXPECT_EQ(stored == 1, BinIoUtils::readBool(in));
      continue;
    }
    EXPECT_EQ(CORRUPT + std::to_string(stored) +
                  ", where only 0 (false) or 1 (true) is written",
              messageOf([&] { BinIoUtils::readBool(in); }));
  }
  for (std::int32_t stored : {0, 1, 2, -1, 256, 7}) {
    SCOPED_TRACE(stored);
    std::istringstream in(testutil::le32(stored));
    if (stored == 0 || stored == 1) {
      EXPECT_EQ(stored == 1, BinIoUtils::readBoolAsInt32(in));
      continue;
    }
    EXPECT_EQ("Input stream is corrupt: a bool (4 bytes) holds " + std::to_string(stored) +
                  ", where only 0 (false) or 1 (true) is written",
              messageOf([&] { BinIoUtils::readBoolAsInt32(in); }));
  }
  // The presence byte of an optional value is such a flag too.
  std::istringstream optional(std::string(1, '\2') + testutil::le32(5));
  EXPECT_NE(std::string::npos,
            messageOf([&] { BinIoUtils::readOptionalDimInt(optional); }).find(CORRUPT + "2"));
}
