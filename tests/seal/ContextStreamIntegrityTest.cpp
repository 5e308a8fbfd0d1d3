// Context and secret-key streams that are cut short or whose requirement
// does not fit the rest of the stream: every backend refuses them while
// loading, names what is missing, and stays free for another load.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/DebugContext.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Loaders.h"
#include "math/bootstrap/BootstrapConfig.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

/// A stream over bytes that can only be read forward: tellg and seekg fail,
/// as on a pipe.
class ForwardOnlyBuf : public std::streambuf
{
public:
  // Copies the bytes into the member so the get area set below points into storage this buffer
  // owns. For an empty prefix (a cut at 0), &bytes[0] is still valid, the get area is empty, and
  // the first read hits end of stream.
  explicit ForwardOnlyBuf(const std::string& bytes) : bytes(bytes)
  {
    char* begin = &this->bytes[0];
    // Only the get area is set, and seekoff and seekpos keep std::streambuf's defaults, which
    // report failure. So tellg returns -1 and seekg sets failbit on the istream, which is how
    // loaders that try to seek get exercised.
    setg(begin, begin, begin + this->bytes.size());
  }

private:
  std::string bytes;
};

/// Loads bytes into a context through a seekable or a forward-only stream.
void loadInto(HeContext& he, const std::string& bytes, bool forwardOnly)
{
  // The buffer and the istream live only inside this branch, so he.load must read everything it
  // needs before returning.
  if (forwardOnly) {
    ForwardOnlyBuf buf(bytes);
    std::istream in(&buf);
    he.load(in);
  } else {
    std::istringstream in(bytes);
    he.load(in);
  }
}

std::string savedContext(const HeContext& he)
{
  std::ostringstream out;
  he.save(out);
  return out.str();
}

std::string savedSecretKey(HeContext& he, bool seedOnly)
{
  std::ostringstream out;
  he.saveSecretKey(out, seedOnly);
  return out.str();
}

HeConfigRequirement keylessSealRequirement()
{
  // The requirement test further down asserts that this saves 512 slots and multiplication depth 2
  // as the first two int32 fields of the requirement.
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 2, 30, 10);
  req.publicFunctions.clear();
  return req;
}

/// A fresh, uninitialised context of one backend, with whatever it needs to
/// stay alive.
struct Fresh
{
  // The debug backends pass *parts[0] and *parts[1] to the DebugContext held in he. Keeping their
  // owning pointers in the same Fresh makes them live exactly as long as he does.
  std::vector<std::shared_ptr<HeContext>> parts;
  std::shared_ptr<HeContext> he;
};

struct Backend
{
  std::string name;
  // Builds a context that has not been initialised, so each cut in the first test loads into a
  // target no earlier load has touched.
  std::function<Fresh()> fresh;
  // Initialises a context from fresh() so it can be saved. For the first test, this fixes the
  // bytes whose every prefix is tried.
  std::function<void(HeContext&)> init;
  /// Whether a failed load leaves the context itself free for the next
  /// one. A debug context loads into the two contexts it was given, and a
  /// first that loaded before the second failed stays loaded.
  bool reloadsAfterFailure;
};

std::vector<Backend> backends()
{
  const auto mockup = [] {
    Fresh f;
    f.he = std::make_shared<MockupContext>();
    return f;
  };
  const auto seal = [] {
    Fresh f;
    f.he = std::make_shared<SealCkksContext>();
    return f;
  };
  // There are six backends: two mockup setups, plain SEAL CKKS, SEAL CKKS with accurate scaling,
  // and two debug pairings. Only the two debug entries turn off reloading after a failure.
  return {
      {"mockup with estimated measures", mockup,
       [](HeContext& he) {
         auto& m = dynamic_cast<MockupContext&>(he);
         m.init(HeConfigRequirement::insecure(16, 3, 40, 10));
         m.setEstimatedMeasures({{"add", 3}, {"multiply", 70}});
       },
       true},
      {"mockup that bootstraps automatically", mockup,
       [](HeContext& he) {
         // The bootstrapping entry sets all three bootstrap fields together with depth 6. The
         // flags test below shows that a stream asking for automatic bootstrapping without the
         // rest is refused.
         HeConfigRequirement req = HeConfigRequirement::insecure(16, 6, 40, 10);
         req.bootstrappable = true;
         req.bootstrapConfig = BootstrapConfig();
         req.automaticBootstrapping = true;
         he.init(req);
       },
       true},
      {"SEAL CKKS", seal,
       [](HeContext& he) { he.init(keylessSealRequirement()); }, true},
      {"SEAL CKKS with accurate scaling", seal,
       [](HeContext& he) {
         dynamic_cast<SealCkksContext&>(he).setUseAccurateScaling(true);
         he.init(keylessSealRequirement());
       },
       true},
      {"debug over two mockups",
       [] {
         Fresh f;
         f.parts = {std::make_shared<MockupContext>(),
                    std::make_shared<MockupContext>()};
         f.he = std::make_shared<DebugContext>(*f.parts[0], *f.parts[1], 1e-6,
                                               false);
         return f;
       },
       [](HeContext& he) {
         he.init(HeConfigRequirement::insecure(16, 2, 40, 10));
       },
       false},
      {"debug over SEAL CKKS and mockup",
       [] {
         Fresh f;
         f.parts = {std::make_shared<SealCkksContext>(),
                    std::make_shared<MockupContext>()};
         f.he = std::make_shared<DebugContext>(*f.parts[0], *f.parts[1], 1e-3,
                                               false);
         return f;
       },
       [](HeContext& he) { he.init(keylessSealRequirement()); }, false},
  };
}

/// Offset of the requirement's numSlots field in a context stream.
std::size_t requirementOffset(const HeContext& he)
{
  // The offset is counted by hand from the layout of the context stream, with only the header
  // code's length taken from the context. If any earlier field changes size, every forged case
  // that uses this offset moves. The tests guard this with ASSERTs on the values they expect to
  // find there.
  return 17 + std::strlen("HeContext") + 4 + he.getContextFileHeaderCode().size() +
         1 + 8 + 4 + 4 + 1;
}

void putInt32(std::string& bytes, std::size_t offset, std::int32_t value)
{
  // memcpy writes in host byte order. The forged value matches the stream's encoding only because
  // the ASSERTs reading 512 and 2 back through getInt32 confirm the same order on this host.
  std::memcpy(&bytes[offset], &value, sizeof(value));
}

std::int32_t getInt32(const std::string& bytes, std::size_t offset)
{
  std::int32_t value = 0;
  std::memcpy(&value, &bytes[offset], sizeof(value));
  return value;
}

} // namespace

TEST(ContextStreamIntegrity, EveryCutOfAContextStreamIsRefusedAndTheContextStaysFree)
{
  for (const Backend& backend : backends()) {
    Fresh original = backend.fresh();
    backend.init(*original.he);
    // Every cut in this test is a prefix of this one saved stream. Cuts run from 0 to size minus
    // 1, so the complete stream is never counted as a cut.
    const std::string bytes = savedContext(*original.he);
    for (bool forwardOnly : {false, true}) {
      SCOPED_TRACE(backend.name + (forwardOnly ? ", forward-only stream"
                                              : ", seekable stream"));
      {
        Fresh whole = backend.fresh();
        // The complete stream must load through both kinds of stream first. Otherwise a refused
        // cut would say nothing about truncation.
        ASSERT_NO_THROW(loadInto(*whole.he, bytes, forwardOnly));
        EXPECT_EQ(original.he->getTopChainIndex(), whole.he->getTopChainIndex());
      }
      // Each cut gets its own fresh target, so a context left half-loaded by one cut cannot make a
      // later cut pass or fail.
      for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        Fresh target = backend.fresh();
        const std::string message = messageOf(
            [&] { loadInto(*target.he, bytes.substr(0, cut), forwardOnly); });
        // A prefix that loads without throwing fails here, and the failure reports how many bytes
        // were kept.
        ASSERT_NE(message, "<no exception>")
            << "cut to " << cut << " of " << bytes.size() << " bytes";
        ASSERT_FALSE(target.he->isInitialized()) << "cut to " << cut;
        // Debug backends skip the reload. A half of the debug context that loaded before the other
        // half failed stays loaded, so the same target cannot take the stream again.
        if (!backend.reloadsAfterFailure)
          continue;
        // The stream that was refused is reloaded in full into the same target. This shows the
        // failed load left nothing behind that blocks a second load, and the top chain index
        // checks that the requirement came through.
        ASSERT_NO_THROW(loadInto(*target.he, bytes, forwardOnly))
            << "reload after a cut to " << cut << " refused: " << message;
        ASSERT_TRUE(target.he->isInitialized());
        ASSERT_EQ(original.he->getTopChainIndex(),
                  target.he->getTopChainIndex());
      }
    }
  }
}

TEST(ContextStreamIntegrity, CutsNameTheFieldThatIsMissing)
{
  MockupContext mockup;
  mockup.init(HeConfigRequirement::insecure(16, 3, 40, 10));
  const std::string mockupBytes = savedContext(mockup);
  SealCkksContext accurate;
  accurate.setUseAccurateScaling(true);
  accurate.init(keylessSealRequirement());
  const std::string sealBytes = savedContext(accurate);

  struct Case
  {
    std::string name;
    std::function<std::shared_ptr<HeContext>()> fresh;
    std::string bytes;
    std::string message;
  };
  // Each expected message is this prefix plus the field being read when the bytes ran out. Each
  // case must produce the same text from a seekable stream and from a forward-only one.
  const std::string ended = "Input stream ended or failed while reading ";
  // Four cases. Ten bytes stop inside the header. Offset plus one stops one byte into numSlots.
  // Dropping the last two bytes of a mockup saved without measures lands in their count. Dropping
  // the last byte of the accurate-scaling SEAL stream lands in its table of three scales.
  const std::vector<Case> cases = {
      {"mockup inside the header",
       [] { return std::make_shared<MockupContext>(); },
       mockupBytes.substr(0, 10), ended + "the saved-object header"},
      {"mockup inside the requirement",
       [] { return std::make_shared<MockupContext>(); },
       mockupBytes.substr(0, requirementOffset(mockup) + 1),
       ended + "the configuration requirement of a context stream"},
      {"mockup inside the count of its measures",
       [] { return std::make_shared<MockupContext>(); },
       mockupBytes.substr(0, mockupBytes.size() - 2),
       ended + "the number of estimated measures of a TrackingContext"},
      {"SEAL CKKS inside the accurate-scale table",
       [] { return std::make_shared<SealCkksContext>(); },
       sealBytes.substr(0, sealBytes.size() - 1),
       ended + "the accurate-scale table of a SEAL CKKS context (3 scales)"},
  };
  for (const Case& c : cases) {
    for (bool forwardOnly : {false, true}) {
      std::shared_ptr<HeContext> he = c.fresh();
      EXPECT_EQ(messageOf([&] { loadInto(*he, c.bytes, forwardOnly); }),
                c.message)
          << c.name << (forwardOnly ? ", forward-only" : "");
      // Every refusal must also leave the target uninitialised, whichever stream kind fed it.
      EXPECT_FALSE(he->isInitialized()) << c.name;
    }
  }
}

TEST(ContextStreamIntegrity, CutContextFileNamesTheMissingField)
{
  MockupContext mockup;
  mockup.init(HeConfigRequirement::insecure(16, 3, 40, 10));
  const std::string bytes = savedContext(mockup);
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement, before
  // loadFromFile opens the same file.
  std::ofstream("cut_context.bin", std::ios::binary)
      << bytes.substr(0, requirementOffset(mockup) + 1);
  MockupContext target;
  // Loading from a file must give the same field-naming message as loading from bytes.
  EXPECT_EQ(messageOf([&] { target.loadFromFile("cut_context.bin"); }),
            "Input stream ended or failed while reading the configuration "
            "requirement of a context stream");
  EXPECT_FALSE(target.isInitialized());
}

TEST(ContextStreamIntegrity, SealRequirementMustDescribeTheLoadedParameters)
{
  SealCkksContext he;
  he.init(keylessSealRequirement());
  const std::string bytes = savedContext(he);
  const std::size_t slotsAt = requirementOffset(he);
  // These two checks pin requirementOffset to the real layout. If they fail, the forged offsets
  // below would hit the wrong fields.
  ASSERT_EQ(512, getInt32(bytes, slotsAt));
  ASSERT_EQ(2, getInt32(bytes, slotsAt + 4));

  struct Case
  {
    std::size_t offset;
    std::int32_t value;
    std::string message;
  };
  const std::string prefix = "Cannot load a SEAL_CKKS context: its requirement ";
  // The forged slot values are 1 << 27 (134217728), the int32 maximum 2147483647, and 1024, all
  // against 512. Depth sits at slotsAt + 4, and the security level at slotsAt + 16 is expected to
  // be 0 in an insecure requirement.
  const std::vector<Case> cases = {
      {slotsAt, 1 << 27, prefix + "has 134217728 slots while its parameters have 512"},
      {slotsAt, 0x7fffffff,
       prefix + "has 2147483647 slots while its parameters have 512"},
      {slotsAt, 1024, prefix + "has 1024 slots while its parameters have 512"},
      {slotsAt + 4, 5,
       prefix + "has multiplication depth 5 while its parameters have 2"},
      {slotsAt + 16, 128,
       prefix + "has security level 128 while its parameters were made for 0"},
  };
  for (const Case& c : cases) {
    std::string forged = bytes;
    // Each case forges one int32 in its own copy of the stream, so the cases do not affect each
    // other.
    putInt32(forged, c.offset, c.value);
    SealCkksContext target;
    EXPECT_EQ(messageOf([&] { loadInto(target, forged, false); }), c.message);
    EXPECT_FALSE(target.isInitialized());
    // After each refusal, the untouched stream must load into the same target. A mismatched
    // requirement leaves the context free for another load.
    EXPECT_NO_THROW(loadInto(target, bytes, false)) << c.message;
  }
}

TEST(ContextStreamIntegrity, DebugRequirementMustDescribeItsContexts)
{
  MockupContext first;
  MockupContext second;
  DebugContext debug(first, second, 1e-6, false);
  debug.init(HeConfigRequirement::insecure(16, 2, 40, 10));
  std::string forged = savedContext(debug);
  const std::size_t slotsAt = requirementOffset(debug);
  // Confirms the debug context's requirement starts with 16 slots at the shared offset before it
  // is forged to 1 << 27. The message must then quote both contexts' 16.
  ASSERT_EQ(16, getInt32(forged, slotsAt));
  putInt32(forged, slotsAt, 1 << 27);

  MockupContext h1;
  MockupContext h2;
  DebugContext target(h1, h2, 1e-6, false);
  EXPECT_EQ(messageOf([&] { loadInto(target, forged, false); }),
            "Cannot load a debug context: its requirement has 134217728 slots "
            "while its contexts have 16 and 16");
  EXPECT_FALSE(target.isInitialized());
}

TEST(ContextStreamIntegrity, BootstrappingFlagsTheContextCannotHonourAreRefused)
{
  MockupContext mockup;
  mockup.init(HeConfigRequirement::insecure(16, 6, 40, 10));
  const std::string bytes = savedContext(mockup);
  // The flags sit five int32 fields past numSlots. The cases show that the first byte is the
  // bootstrappable flag and the second asks for automatic bootstrapping.
  const std::size_t flagsAt = requirementOffset(mockup) + 5 * 4;
  ASSERT_EQ(0, bytes[flagsAt]);
  ASSERT_EQ(0, bytes[flagsAt + 1]);

  const std::string prefix =
      "Cannot load a Mockup_Mockup context: its requirement ";
  std::string automaticOnly = bytes;
  automaticOnly[flagsAt + 1] = 1;
  std::string withoutConfig = bytes;
  withoutConfig[flagsAt] = 1;
  struct Case
  {
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {automaticOnly,
       prefix + "asks for automatic bootstrapping without being bootstrappable"},
      {withoutConfig,
       prefix + "is bootstrappable but holds no bootstrap configuration"},
  };
  for (const Case& c : cases) {
    MockupContext target;
    EXPECT_EQ(messageOf([&] { loadInto(target, c.bytes, false); }), c.message);
    EXPECT_FALSE(target.isInitialized());
    // After each refused flag, the unmodified stream must still load into the same target.
    EXPECT_NO_THROW(loadInto(target, bytes, false));
  }
}

TEST(ContextStreamIntegrity, SecretKeyCutShortIsRefusedAndTheFullKeyStillDecrypts)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.clear();
  req.publicFunctions.setEncrypt(true);
  SealCkksContext he;
  he.init(req);
  const std::string contextBytes = savedContext(he);
  // The ciphertext is made and saved under the original key before any cut is tried. The final
  // decryption then checks that the fully loaded key matches it.
  CTile cipher(he);
  const std::vector<double> values{0.5, -1.25, 2};
  Encoder(he).encodeEncrypt(cipher, values);
  std::stringstream cipherBytes;
  cipher.save(cipherBytes);

  for (bool seedOnly : {true, false}) {
    SCOPED_TRACE(seedOnly ? "seed only" : "whole key");
    const std::string keyBytes = savedSecretKey(he, seedOnly);
    std::istringstream contextIn(contextBytes);
    // A new context is loaded from the context stream for each key form, so that context starts
    // with no secret key. The one-key check below depends on that.
    std::shared_ptr<HeContext> loaded = loadHeContext(contextIn);
    // Every strict prefix of the key stream must be refused, and no cut may leave a key in place.
    for (std::size_t cut = 0; cut < keyBytes.size(); ++cut) {
      std::istringstream in(keyBytes.substr(0, cut));
      ASSERT_NE(messageOf([&] { loaded->loadSecretKey(in, seedOnly); }),
                "<no exception>")
          << "cut to " << cut << " of " << keyBytes.size();
      ASSERT_FALSE(loaded->hasSecretKey()) << "cut to " << cut;
    }
    if (seedOnly) {
      // The seed is the last 64 bytes; every cut inside it names it, from
      // bytes and from a file alike.
      const std::string seedMissing =
          "Input stream ended or failed while reading the secret key seed "
          "(64 bytes)";
      // Dropping 1, 8, 63 or 64 bytes stays within the 64-byte seed. This includes the cut that
      // removes all of it.
      for (std::size_t missing : {1, 8, 63, 64}) {
        const std::string cut = keyBytes.substr(0, keyBytes.size() - missing);
        std::istringstream in(cut);
        EXPECT_EQ(messageOf([&] { loaded->loadSecretKey(in, true); }),
                  seedMissing)
            << missing << " bytes missing";
        std::ofstream("cut_key.bin", std::ios::binary) << cut;
        EXPECT_EQ(messageOf([&] {
                    loaded->loadSecretKeyFromFile("cut_key.bin", true);
                  }),
                  seedMissing)
            << missing << " bytes missing, from a file";
      }
      EXPECT_FALSE(loaded->hasSecretKey());
    }

    std::istringstream whole(keyBytes);
    // The complete key goes into the same context that refused every cut. The decryption within
    // 1e-4 shows the refusals left nothing that disturbs the key.
    loaded->loadSecretKey(whole, seedOnly);
    ASSERT_TRUE(loaded->hasSecretKey());
    CTile back(*loaded);
    std::istringstream cipherIn(cipherBytes.str());
    back.load(cipherIn);
    const std::vector<double> decrypted =
        Encoder(*loaded).decryptDecodeDouble(back);
    for (std::size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], decrypted[i], 1e-4) << "slot " << i;
  }
}
