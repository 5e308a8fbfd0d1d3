/*
 * Checks the free loaders that read a saved context or tile back from a stream or a file. A
 * context comes back as the backend registered under its saved name, with its id and its backend's
 * own fields. Reading starts at the stream's current position, so objects saved one after another
 * load in turn. Each refusal is checked by its exact message through messageOf: another kind of
 * object, a backend nobody registered, bytes that are no saved object, a missing file, and a tile
 * of the other kind.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "HeTestBackend.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/Loaders.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using namespace vantelis::testing;
using vantelis::testutil::messageOf;

namespace {

/// A backend nobody registers.
class UnregisteredContext : public TestContext
{
public:
  // Only the library name differs from TestContext, so the saved context names a backend the
  // loader cannot look up.
  std::string getLibraryName() const override { return "Unregistered"; }
};

} // namespace

TEST(LoadersTest, ContextLoadsAsItsRegisteredBackendWithItsId)
{
  std::shared_ptr<TestContext> he = makeTestContext(16, 4);
  // A marker set before the save; reading 42 back shows that the backend's own part went through
  // the save and the load.
  he->backendMarker = 42;
  std::stringstream stream;
  he->save(stream);

  std::shared_ptr<HeContext> loaded = loadHeContext(stream);
  ASSERT_NE(nullptr, dynamic_cast<TestContext*>(loaded.get()));
  EXPECT_TRUE(loaded->isInitialized());
  EXPECT_EQ(he->getContextId(), loaded->getContextId());
  EXPECT_EQ(42, static_cast<TestContext&>(*loaded).backendMarker);
  EXPECT_EQ(16, loaded->slotCount());
}

TEST(LoadersTest, ContextAfterOtherDataLoadsFromWhereItStarts)
{
  std::shared_ptr<TestContext> first = makeTestContext(8, 3);
  std::shared_ptr<TestContext> second = makeTestContext(16, 5);
  std::stringstream stream;
  // A string written first puts both contexts at a nonzero offset, so each load must begin where
  // the stream stands and not at its start.
  BinIoUtils::writeString(stream, "some data before the contexts");
  first->save(stream);
  second->save(stream);

  BinIoUtils::readString(stream, -1);
  // Reading the string back leaves the stream at the first context; each load must stop exactly
  // where the next object begins.
  std::shared_ptr<HeContext> a = loadHeContext(stream);
  std::shared_ptr<HeContext> b = loadHeContext(stream);
  EXPECT_EQ(first->getContextId(), a->getContextId());
  EXPECT_EQ(8, a->slotCount());
  EXPECT_EQ(second->getContextId(), b->getContextId());
  EXPECT_EQ(16, b->slotCount());
  // The two loads together end exactly at the stream's end: neither read past its own context nor
  // left bytes of it behind.
  EXPECT_EQ(static_cast<std::streamoff>(stream.str().size()), stream.tellg());
}

TEST(LoadersTest, ContextLoaderRefusesOtherObjectsAndUnknownBackends)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  CTile tile(*he);
  Encoder(*he).encodeEncrypt(tile, 1.0);
  std::stringstream tileStream;
  tile.save(tileStream);
  // A saved tile is refused by its class name field before any backend is looked up.
  EXPECT_EQ("loading failed due to a mismatching class name field",
            messageOf([&] { loadHeContext(tileStream); }));

  UnregisteredContext stranger;
  stranger.init(he->getHeConfigRequirement());
  std::stringstream strangerStream;
  stranger.save(strangerStream);
  // The name the loader looks up is the saved one, which here is the library name followed by
  // "_Test".
  EXPECT_EQ("No registered HE context under the name Unregistered_Test",
            messageOf([&] { loadHeContext(strangerStream); }));

  std::stringstream garbage("not a saved object at all");
  EXPECT_EQ("Input file is corrupt, or not an Vantelis file.",
            messageOf([&] { loadHeContext(garbage); }));
}

TEST(LoadersTest, ContextFromFile)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  // The file goes to the working directory; for a file that does not exist, the message gives the
  // system's reason after the file name.
  he->saveToFile("context.bin");
  std::shared_ptr<HeContext> loaded = loadHeContextFromFile("context.bin");
  EXPECT_EQ(he->getContextId(), loaded->getContextId());
  EXPECT_EQ("Failed to open file missing.bin: No such file or directory",
            messageOf([] { loadHeContextFromFile("missing.bin"); }));
}

TEST(LoadersTest, TileLoadersInsistOnTheirKind)
{
  std::shared_ptr<TestContext> he = makeTestContext();
  Encoder encoder(*he);
  CTile c(*he);
  encoder.encodeEncrypt(c, std::vector<double>{1, 2});
  PTile p(*he);
  encoder.encode(p, std::vector<double>{3, 4});

  std::stringstream cStream, pStream;
  c.save(cStream);
  p.save(pStream);
  // Each loader reads the saved type name and refuses the other kind of tile, naming both kinds.
  EXPECT_EQ("Expected input to contain an object of type CTile. Instead found "
            "PTile",
            messageOf([&] { loadCTile(*he, pStream); }));
  EXPECT_EQ("Expected input to contain an object of type PTile. Instead found "
            "CTile",
            messageOf([&] { loadPTile(*he, cStream); }));

  // From files, tiles load back with the same values, and the file loader refuses the wrong kind
  // with the same words as the stream loader.
  c.saveToFile("c.bin");
  p.saveToFile("p.bin");
  EXPECT_EQ(encoder.decryptDecodeDouble(c),
            encoder.decryptDecodeDouble(*loadCTileFromFile(*he, "c.bin")));
  EXPECT_EQ(encoder.decodeDouble(p),
            encoder.decodeDouble(*loadPTileFromFile(*he, "p.bin")));
  EXPECT_EQ("Expected input to contain an object of type CTile. Instead found "
            "PTile",
            messageOf([&] { loadCTileFromFile(*he, "p.bin"); }));
}
