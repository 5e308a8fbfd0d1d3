/*
 * Tests that a test-backend HE context can be written to and read back from streams and files.
 * Save writes a class header, then a common section, then the backend's own part, and load reads
 * them back in the same order. Tests build contexts with makeTestContext and turn them into byte
 * strings with savedContext. They load those bytes into fresh TestContext objects and compare ids,
 * requirements and backend fields. The error cases check the exact messages when save or load is
 * refused for an uninitialised context, an already-initialised context, another backend's stream,
 * another class's stream, or a secret key from another context.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "HeTestBackend.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeContext.h"
#include "hebase/utils/BinIoUtils.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

// Saves a context into a string so a test can feed the bytes to another context through an
// istringstream. The byte count that save returns is dropped here.
std::string savedContext(const HeContext& he)
{
  std::ostringstream out;
  he.save(out);
  return out.str();
}

} // namespace

TEST(HeContextStreamTest, SaveWritesHeaderCommonPartThenBackendPart)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  he->backendMarker = 77;
  std::ostringstream out;
  // save returns the number of bytes it wrote, and that number must equal the length of the
  // produced string.
  const std::streamoff written = he->save(out);
  const std::string bytes = out.str();
  EXPECT_EQ(static_cast<std::streamoff>(bytes.size()), written);

  std::istringstream in(bytes);
  // Reading the header leaves the stream at offset 26, where the common section starts. Every read
  // after this checks one field in its exact position, so reordering the fields in save breaks
  // this test.
  const SaveableHeader header(in);
  EXPECT_EQ(26, in.tellg());
  EXPECT_EQ("HeContext", header.getClassName());
  EXPECT_EQ(he->getContextId(), header.getContextId());
  // The backend code string takes 14 bytes here, as the next tellg shows. The 10240 argument is
  // only a read limit.
  EXPECT_EQ("Test_Test", BinIoUtils::readString(in, 10240));
  EXPECT_EQ(26 + 14, in.tellg());
  // Next come the default scale (1.0 on a fresh context), the default device as type and index,
  // and the hybrid-utilization flag.
  EXPECT_EQ(1.0, BinIoUtils::readDouble(in));
  EXPECT_EQ(DEVICE_CPU, BinIoUtils::readInt32(in));
  EXPECT_EQ(0, BinIoUtils::readInt32(in));
  EXPECT_FALSE(BinIoUtils::readBool(in));
  HeConfigRequirement requirement;
  requirement.load(in);
  EXPECT_TRUE(requirement == he->getHeConfigRequirement());
  // The backend part comes last: it holds the marker of 77 set above. Ending exactly at
  // bytes.size() shows that nothing follows it.
  EXPECT_EQ(77, BinIoUtils::readInt32(in));
  EXPECT_EQ(static_cast<std::streamoff>(bytes.size()), in.tellg());
}

TEST(HeContextStreamTest, LoadRestoresContextWithItsId)
{
  std::shared_ptr<TestContext> he = makeTestContext(16, 4);
  he->backendMarker = 5;
  // A non-default scale shows that the scale comes through the common section and is not reset on
  // load.
  he->setDefaultScale(3.5);
  const std::string bytes = savedContext(*he);

  TestContext loaded;
  std::istringstream in(bytes);
  // load returns the number of bytes it consumed, which here is the whole saved string.
  EXPECT_EQ(static_cast<std::streamoff>(bytes.size()), loaded.load(in));
  EXPECT_TRUE(loaded.isInitialized());
  EXPECT_EQ(he->getContextId(), loaded.getContextId());
  EXPECT_TRUE(he->getHeConfigRequirement() == loaded.getHeConfigRequirement());
  EXPECT_EQ(5, loaded.backendMarker);
  EXPECT_EQ(3.5, loaded.getDefaultScale());
  EXPECT_EQ(16, loaded.slotCount());
  // A loaded context can always compose rotations by multiples of the slots.
  std::vector<int> steps;
  // The loaded context accepts a rotation by its full slot count of 16 while reporting that it
  // cannot compose a rotation by 1.
  EXPECT_TRUE(loaded.composeRotate(16, steps));
  EXPECT_FALSE(loaded.canComposeRotate(1));
}

TEST(HeContextStreamTest, SaveWithSubsetOfPublicFunctions)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  PublicFunctions subset;
  // After clear, only encryption is enabled, so this set is a strict subset of the context's own
  // public functions, as the final check of this block confirms.
  subset.clear();
  subset.setEncrypt(true);
  std::ostringstream out;
  // Only the given subset is written, so the loaded context reports exactly that subset.
  he->save(out, subset);
  TestContext loaded;
  std::istringstream in(out.str());
  loaded.load(in);
  EXPECT_TRUE(loaded.getPublicFunctions() == subset);
  EXPECT_FALSE(he->getPublicFunctions() == subset);

  // The loaded context cannot save more than it holds.
  std::ostringstream again;
  try {
    // Asking the reloaded context to save the full original set, which is more than it holds, is
    // refused with invalid_argument.
    loaded.save(again, he->getPublicFunctions());
    FAIL() << "expected the subset error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("The PublicFunctions to be saved must be a subset of the "
                 "PublicFunctions used to initialized this HeContext",
                 e.what());
  }
}

TEST(HeContextStreamTest, SaveOfUninitialisedContextRefused)
{
  TestContext he;
  std::ostringstream out;
  try {
    // A context that was never initialised refuses to save and throws runtime_error.
    he.save(out);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("HE context has not been initialized yet", e.what());
  }
}

TEST(HeContextStreamTest, LoadIntoInitialisedContextRefusedBeforeAnyChange)
{
  std::shared_ptr<TestContext> source = makeTestContext();
  std::shared_ptr<TestContext> live = makeTestContext(16, 3);
  live->backendMarker = 9;
  const int liveId = live->getContextId();
  ASSERT_NE(source->getContextId(), liveId);

  std::istringstream in(savedContext(*source));
  try {
    // The refusal must come before any state changes or any bytes are read. The checks after the
    // catch confirm the id, slot count and marker are unchanged and tellg is still 0.
    live->load(in);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("HE context has already been initialized", e.what());
  }
  EXPECT_EQ(liveId, live->getContextId());
  EXPECT_EQ(16, live->slotCount());
  EXPECT_EQ(9, live->backendMarker);
  EXPECT_EQ(0, in.tellg()); // nothing of the stream consumed
}

TEST(HeContextStreamTest, LoadOfAnotherBackendNamesBothCodes)
{
  auto other = std::make_shared<OtherTestContext>();
  HeConfigRequirement req;
  req.numSlots = 8;
  req.multiplicationDepth = 2;
  // OtherTestContext writes a different backend code. Loading its stream into a Test_Test context
  // names both codes and leaves the target uninitialised.
  other->init(req);
  std::istringstream in(savedContext(*other));
  TestContext he;
  try {
    he.load(in);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Context for Test_Test trying to read a context for Other_Test",
                 e.what());
  }
  EXPECT_FALSE(he.isInitialized());
}

TEST(HeContextStreamTest, LoadRefusesStreamOfAnotherClass)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  CTile tile(*he);
  // A saved CTile also starts with a header, but with another class name, and load checks that
  // name first.
  Encoder(*he).encodeEncrypt(tile, 1.0);
  std::ostringstream out;
  tile.save(out);
  std::istringstream in(out.str());
  TestContext target;
  try {
    target.load(in);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("loading failed due to a mismatching class name field",
                 e.what());
  }
}

TEST(HeContextStreamTest, FilesRoundTrip)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  // saveToFile and loadFromFile return the same byte count. A file that does not exist makes
  // loadFromFile throw runtime_error.
  const std::streamoff written = he->saveToFile("context.bin");
  TestContext loaded;
  EXPECT_EQ(written, loaded.loadFromFile("context.bin"));
  EXPECT_EQ(he->getContextId(), loaded.getContextId());
  EXPECT_THROW(loaded.loadFromFile("missing.bin"), std::runtime_error);
}

TEST(HeContextStreamTest, SecretKeyStreamRoundTrip)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  he->secretKeyValue = 1234;
  std::ostringstream keyOut;
  // false writes the full key rather than only a seed. The stream is pinned at 27 plus 4 bytes.
  he->saveSecretKey(keyOut, false);
  EXPECT_EQ(27u + 4u, keyOut.str().size());

  TestContext loaded;
  std::istringstream contextIn(savedContext(*he));
  // The context is loaded first so that its id matches the one stored with the key; a context with
  // another id is refused, as the next test shows.
  loaded.load(contextIn);
  std::istringstream keyIn(keyOut.str());
  loaded.loadSecretKey(keyIn, false);
  EXPECT_EQ(1234, loaded.secretKeyValue);

  he->saveSecretKeyToFile("key.bin");
  loaded.secretKeyValue = 0;
  loaded.loadSecretKeyFromFile("key.bin");
  EXPECT_EQ(1234, loaded.secretKeyValue);
}

TEST(HeContextStreamTest, SecretKeyStreamChecks)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  std::ostringstream keyOut;
  he->saveSecretKey(keyOut, false);

  std::istringstream seedIn(keyOut.str());
  try {
    // The stream was written with seedOnly false, so reading it as seed-only is refused.
    he->loadSecretKey(seedIn, true);
    FAIL() << "expected a seed-only mismatch";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        "expecting seedOnly=true, but the given stream has seedOnly=false",
        e.what());
  }

  // A second context gets a different id, so it refuses he's key and its own key value of 5 stays
  // unchanged.
  std::shared_ptr<TestContext> stranger = makeTestContext();
  ASSERT_NE(he->getContextId(), stranger->getContextId());
  stranger->secretKeyValue = 5;
  std::istringstream strangerIn(keyOut.str());
  try {
    stranger->loadSecretKey(strangerIn, false);
    FAIL() << "expected a context-id error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("loading failed due to mismatching contexts.", e.what());
  }
  EXPECT_EQ(5, stranger->secretKeyValue);

  std::ostringstream seedOut;
  try {
    // The test backend does not support seed-based key output. The refusal happens before anything
    // is written, as the empty string below shows.
    he->saveSecretKey(seedOut, true);
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("this HeContext does not support secret key I/O using seeds",
                 e.what());
  }
  EXPECT_EQ("", seedOut.str());
}
