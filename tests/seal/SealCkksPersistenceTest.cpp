/*
 * Checks that a SEAL CKKS context, its secret key and its tiles survive a save and load through
 * streams. One context holding every key is built once for the suite. Most tests save it and
 * reload it with loadHeContext, which gives a keyless copy with the same context id until
 * loadSecretKey is called. Other tests check the byte layout of the saved stream, that a key or
 * tile from another context id is refused, that the saved public keys follow a given
 * PublicFunctions, and that a failed load leaves the context uninitialised and ready to retry,
 * even on a stream that cannot seek.
 */
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"
#include "hebase/utils/Loaders.h"
#include "hebase/seal/SealCkksContext.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/seal/SealTestUtils.h"

using namespace vantelis;

namespace {

// The values are 0.25 * sin + 0.1, so they stay within [-0.15, 0.35] and their squares stay below
// 0.1225, well inside what the context encodes.
std::vector<double> ramp()
{
  std::vector<double> v(512);
  for (int i = 0; i < 512; ++i)
    v[i] = 0.25 * std::sin(0.05 * i) + 0.1;
  return v;
}

void expectNear(const std::vector<double>& expected,
                const std::vector<double>& actual, const std::string& what)
{
  // The size check comes first, so the loop never indexes past the end of actual. Decoded vectors
  // may be longer than expected, and only the first expected.size() slots are compared.
  ASSERT_GE(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(expected[i], actual[i], 1e-4) << what << ", slot " << i;
}

std::shared_ptr<HeContext> makeContext(const HeConfigRequirement& req)
{
  return HeContext::create("SEAL_CKKS", req);
}

// Each call gives a fresh context with the same id and no secret key, so tests can load keys into
// it without touching the shared context.
std::shared_ptr<HeContext> reload(const HeContext& he)
{
  std::stringstream stream;
  he.save(stream);
  return loadHeContext(stream);
}

/// One initialised context with every key, shared by the suite.
class SealCkksPersistenceTest : public ::testing::Test
{
protected:
  // Shared by every TEST_F of the suite, so tests only read from it or save it and never load keys
  // into it.
  static std::shared_ptr<HeContext> he;

  static void SetUpTestSuite()
  {
    // The first test confirms what these requirements give: 512 slots and top chain index 2.
    he = makeContext(HeConfigRequirement::insecure(512, 2, 40, 10));
  }
  static void TearDownTestSuite() { he.reset(); }
};

std::shared_ptr<HeContext> SealCkksPersistenceTest::he;

} // namespace

TEST_F(SealCkksPersistenceTest, LoadedContextEncryptsButNeedsSecretKeyToDecrypt)
{
  std::stringstream contextStream;
  he->save(contextStream);
  std::shared_ptr<HeContext> loaded = loadHeContext(contextStream);
  // The cast checks that loadHeContext rebuilt the SEAL CKKS backend from the stream.
  ASSERT_NE(nullptr, dynamic_cast<SealCkksContext*>(loaded.get()));
  EXPECT_TRUE(loaded->isInitialized());
  EXPECT_FALSE(loaded->hasSecretKey());
  EXPECT_EQ(he->getContextId(), loaded->getContextId());
  EXPECT_EQ(512, loaded->slotCount());
  EXPECT_EQ(2, loaded->getTopChainIndex());
  EXPECT_EQ(he->getDefaultScale(), loaded->getDefaultScale());
  EXPECT_EQ("", loaded->getSignature());
  // The accurate scale of each chain index, 0 through 2, must come back bit for bit.
  for (int c = 0; c <= 2; ++c)
    EXPECT_EQ(he->getAccurateScale(c), loaded->getAccurateScale(c));

  Encoder loadedEncoder(*loaded);
  CTile tile(*loaded);
  // Encryption works with the reloaded public material alone, while decryption is refused until a
  // secret key is loaded.
  loadedEncoder.encodeEncrypt(tile, ramp());
  EXPECT_THROW_MSG(loadedEncoder.decryptDecodeDouble(tile), std::runtime_error,
                   "This context has no secret key");

  // Arithmetic with the loaded public keys works too.
  CTile other(tile);
  tile.multiply(other);
  tile.rotate(1);

  std::stringstream keyStream;
  he->saveSecretKey(keyStream, false);
  const std::string keyBytes = keyStream.str();
  // 27 bytes of common part, then the engine's zstd-compressed secret key.
  EXPECT_EQ(keyBytes.size() - 27,
            sealtest::expectSealHeader(keyBytes, 27, 2, "secret key"));
  // keyStream is still at its start, because str() does not move the read position.
  loaded->loadSecretKey(keyStream, false);
  EXPECT_TRUE(loaded->hasSecretKey());

  std::vector<double> expected = ramp();
  std::vector<double> squared(512);
  // multiply squares each slot, and rotate(1) brings slot i + 1 into slot i. For example, slot 511
  // holds expected[0] squared, because (511 + 1) % 512 is 0.
  for (int i = 0; i < 512; ++i)
    squared[i] = expected[(i + 1) % 512] * expected[(i + 1) % 512];
  expectNear(squared, loadedEncoder.decryptDecodeDouble(tile), "after key load");

  std::stringstream again(keyBytes);
  EXPECT_THROW_MSG(loaded->loadSecretKey(again, false), std::runtime_error,
                   "this HeContext already has a secret key");
}

TEST_F(SealCkksPersistenceTest, SeedOnlySecretKeyReproducesFullKey)
{
  std::stringstream fullStream, seedStream;
  he->saveSecretKey(fullStream, false);
  he->saveSecretKey(seedStream, true);
  // A seed-only key is the 27-byte common part plus 64 bytes, 91 in all.
  EXPECT_EQ(27u + 64u, seedStream.str().size());

  std::shared_ptr<HeContext> loaded = reload(*he);
  // From the seed the loaded context regenerates the whole key, and saving it in full gives the
  // same bytes as the original's full save.
  loaded->loadSecretKey(seedStream, true);
  std::stringstream reproduced;
  loaded->saveSecretKey(reproduced, false);
  EXPECT_EQ(fullStream.str(), reproduced.str());

  // A key loaded in full has no seed to save.
  std::shared_ptr<HeContext> full = reload(*he);
  full->loadSecretKey(fullStream, false);
  std::stringstream seedAgain;
  EXPECT_THROW_MSG(full->saveSecretKey(seedAgain, true), std::runtime_error,
                   "this HeContext does not know the seed of its secret key "
                   "(the key was loaded in full): save it with seedOnly=false");
  // A refused save writes nothing to the stream.
  EXPECT_EQ("", seedAgain.str());

  // A freshly reloaded context has no key at all, so even a full save is refused.
  std::shared_ptr<HeContext> noKey = reload(*he);
  std::stringstream nothing;
  EXPECT_THROW_MSG(noKey->saveSecretKey(nothing, false), std::runtime_error,
                   "this HeContext does not have a secret key");
}

TEST_F(SealCkksPersistenceTest, TilesTravelBetweenContextsOfOneId)
{
  Encoder encoder(*he);
  CTile tile(*he);
  encoder.encodeEncrypt(tile, ramp());
  std::stringstream tileStream;
  tile.save(tileStream);

  std::shared_ptr<HeContext> loaded = reload(*he);
  std::stringstream keyStream;
  // The key is passed by seed, which is enough to decrypt the tile on the other context.
  he->saveSecretKey(keyStream, true);
  loaded->loadSecretKey(keyStream, true);
  std::shared_ptr<CTile> back = loadCTile(*loaded, tileStream);
  Encoder loadedEncoder(*loaded);
  expectNear(ramp(), loadedEncoder.decryptDecodeDouble(*back), "loaded tile");

  // Built from the same requirements, this context still gets a different id, which the next line
  // asserts.
  std::shared_ptr<HeContext> stranger =
      makeContext(HeConfigRequirement::insecure(512, 2, 40, 10));
  ASSERT_NE(he->getContextId(), stranger->getContextId());
  // The bytes are copied into a new stream because the earlier loadCTile consumed tileStream.
  std::stringstream again(tileStream.str());
  EXPECT_THROW_MSG(loadCTile(*stranger, again), std::runtime_error,
                   "loading failed due to mismatching contexts.");

  // A secret key belongs to its context id as well.
  std::stringstream foreignKey;
  stranger->saveSecretKey(foreignKey, true);
  std::shared_ptr<HeContext> keyless = reload(*he);
  EXPECT_THROW_MSG(keyless->loadSecretKey(foreignKey, true), std::runtime_error,
                   "loading failed due to mismatching contexts.");
  // The refused key load leaves the context without a key.
  EXPECT_FALSE(keyless->hasSecretKey());
}

TEST_F(SealCkksPersistenceTest, ContextStreamHoldsEngineSerializedKeys)
{
  std::stringstream stream;
  he->save(stream);
  const std::string bytes = stream.str();

  // The backend part starts with the engine's encryption parameters, written
  // uncompressed; find them after the common part.
  const std::string magic("\x5E\xA1\x10\x03\x06\x00", 6);
  std::size_t at = bytes.find(magic);
  ASSERT_NE(std::string::npos, at);
  std::size_t size = sealtest::expectSealHeader(bytes, at, 0, "parameters");
  at += size;
  // These twelve bytes are skipped without being checked.
  at += 8 + 4; // default scale, security level
  const char* names[] = {"public key", "relinearisation keys", "Galois keys"};
  for (const char* name : names) {
    size = sealtest::expectSealHeader(bytes, at, 0, name);
    // Each of the three key objects must be present and longer than a bare header.
    ASSERT_GT(size, 16u) << name;
    at += size;
  }
  ASSERT_LT(at, bytes.size());
  EXPECT_EQ(1, bytes[at]) << "accurate scaling flag";
  // One flag byte followed by one 8-byte scale for each chain index 0 to 2, so the stream ends
  // exactly 25 bytes after the Galois keys.
  EXPECT_EQ(bytes.size(), at + 1 + 3 * 8) << "three accurate scales close the stream";
}

TEST_F(SealCkksPersistenceTest, SavedPublicKeysFollowGivenPublicFunctions)
{
  PublicFunctions encryptOnly;
  // After clear only relinearisation is asked for, so the saved context holds relinearisation keys
  // but neither an encryptor nor Galois keys.
  encryptOnly.clear();
  encryptOnly.setRelinearize(true);
  std::stringstream stream;
  he->save(stream, encryptOnly);
  std::shared_ptr<HeContext> loaded = loadHeContext(stream);
  auto& seal = dynamic_cast<SealCkksContext&>(*loaded);
  EXPECT_THROW_MSG(seal.getEncryptor(), std::runtime_error,
                   "This SealCkksContext doesn't have an encryptor");
  EXPECT_THROW_MSG(seal.getGalKeys(), std::runtime_error,
                   "This SealCkksContext doesn't have galois keys");
  EXPECT_NO_THROW(seal.getRelinKeys());
}

TEST(SealCkksPersistence, GaloisKeysAreSavedAllOrNothing)
{
  // A custom rotation set of steps 1 and 4, which a partial save would have to split.
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.setRotate(CUSTOM_ROTATIONS);
  req.publicFunctions.setRotationSteps({1, 4});
  std::shared_ptr<HeContext> he = makeContext(req);

  PublicFunctions some = req.publicFunctions;
  // Asking for step 4 alone is a strict subset of {1, 4}, which is refused.
  some.setRotationSteps({4});
  std::stringstream refused;
  EXPECT_THROW_MSG(he->save(refused, some), std::invalid_argument,
                   "SealCkksContext does not support saving a non-trivial "
                   "subset of the conjugation and rotation keys");

  // Dropping every rotation and conjugation is accepted, so Galois keys are saved either in full
  // or not at all.
  PublicFunctions none = req.publicFunctions;
  none.setRotate(NO_ROTATIONS);
  none.setRotationSteps({});
  none.setConjugate(ConjugationSupport::FALSE);
  std::stringstream accepted;
  he->save(accepted, none);
  std::shared_ptr<HeContext> loaded = loadHeContext(accepted);
  EXPECT_THROW_MSG(dynamic_cast<SealCkksContext&>(*loaded).getGalKeys(),
                   std::runtime_error, "This SealCkksContext doesn't have galois keys");
}

TEST(SealCkksPersistence, WithoutAccurateScalingTheTableIsAbsent)
{
  SealCkksContext he;
  // The flag is set before init, so the context is built without the accurate scale table.
  he.setUseAccurateScaling(false);
  HeConfigRequirement req = HeConfigRequirement::insecure(512, 1, 30, 10);
  req.publicFunctions.clear();
  req.publicFunctions.setEncrypt(true);
  he.init(req);
  std::stringstream stream;
  he.save(stream);
  // With the table absent, the 0 flag is the last byte of the stream.
  EXPECT_EQ(0, stream.str().back()) << "accurate scaling flag closes the stream";
  std::shared_ptr<HeContext> loaded = loadHeContext(stream);
  EXPECT_FALSE(dynamic_cast<SealCkksContext&>(*loaded).getUseAccurateScaling());
  // With accurate scaling off, the default scale is exactly 2^30, matching the 30 passed to
  // insecure.
  EXPECT_EQ(std::pow(2.0, 30), loaded->getDefaultScale());
}

TEST_F(SealCkksPersistenceTest, FailedLoadLeavesContextUninitialisedForRetry)
{
  std::stringstream stream;
  he->save(stream);
  const std::string bytes = stream.str();

  // size - 5 cuts into the last accurate scale, and size / 2 cuts into the middle. size - 26 stops
  // one byte short of the end of the Galois keys, because the flag sits at size - 25.
  const std::size_t cuts[] = {bytes.size() - 5, bytes.size() / 2, bytes.size() - 3 * 8 - 2};
  for (std::size_t cut : cuts) {
    SealCkksContext target;
    std::stringstream truncated(bytes.substr(0, cut));
    EXPECT_ANY_THROW(target.load(truncated)) << "cut at " << cut;
    EXPECT_FALSE(target.isInitialized()) << "cut at " << cut;
    std::stringstream whole(bytes);
    // The same object that just failed must accept a full load, so a failed load leaves nothing
    // behind that blocks a retry.
    target.load(whole);
    EXPECT_TRUE(target.isInitialized()) << "cut at " << cut;
    EXPECT_EQ(512, target.slotCount());
  }

  SealCkksContext twice;
  std::stringstream first(bytes), second(bytes);
  twice.load(first);
  // A context that is already initialised refuses a second load.
  EXPECT_THROW(twice.load(second), std::runtime_error);
}

namespace {

/// A stream buffer that can only be read forward, as a pipe.
class ForwardOnlyBuffer : public std::streambuf
{
public:
  // The whole string becomes the get area. The seek members are not overridden, so
  // std::streambuf's defaults report position -1, which the test asserts before loading.
  explicit ForwardOnlyBuffer(std::string bytes) : data(std::move(bytes))
  {
    setg(data.data(), data.data(), data.data() + data.size());
  }

private:
  // Owns the bytes that the get-area pointers point into.
  std::string data;
};

} // namespace

TEST_F(SealCkksPersistenceTest, LoadsFromForwardOnlyStreams)
{
  std::stringstream stream;
  he->save(stream);
  const std::string bytes = stream.str();

  ForwardOnlyBuffer truncatedBuffer(bytes.substr(0, bytes.size() / 2));
  std::istream truncated(&truncatedBuffer);
  // A -1 position confirms the loader cannot seek or measure this stream.
  ASSERT_EQ(std::istream::pos_type(-1), truncated.tellg());
  SealCkksContext target;
  EXPECT_ANY_THROW(target.load(truncated));
  EXPECT_FALSE(target.isInitialized());

  ForwardOnlyBuffer wholeBuffer(bytes);
  std::istream whole(&wholeBuffer);
  target.load(whole);
  EXPECT_TRUE(target.isInitialized());
  // Comparing an accurate scale shows the table at the stream's end was read through the
  // forward-only buffer.
  EXPECT_EQ(he->getAccurateScale(1), target.getAccurateScale(1));
}
