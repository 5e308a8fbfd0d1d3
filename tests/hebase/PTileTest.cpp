/*
 * Checks PTile, a plaintext tile, on a test context with 8 slots. Each test encodes values through
 * the fixture's Encoder and reads them back with decodeDouble, which in these tests returns all 8
 * slots, with zeros past the encoded values. The checks cover how rotation offsets are reduced
 * before the backend sees them, and how a plaintext combines into a ciphertext target. They also
 * cover plaintext operations, chain index and scale, deep copies, save and load, and the debug
 * print.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>

#include "HeTestBackend.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/utils/Loaders.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

class PTileTest : public ::testing::Test
{
protected:
  // The encoder is declared after he, so members are initialised in that order and the encoder is
  // built from a context that already exists.
  std::shared_ptr<TestContext> he = makeTestContext(8, 5);
  Encoder encoder{*he};

  PTile encode(const std::vector<double>& vals, int chainIndex = -1)
  {
    PTile tile(*he);
    encoder.encode(tile, vals, chainIndex);
    return tile;
  }

  std::vector<double> decode(const PTile& tile)
  {
    return encoder.decodeDouble(tile);
  }
};

} // namespace

TEST_F(PTileTest, RotationOffsetsAreReducedBeforeTheBackend)
{
  struct Case
  {
    int k;
    std::vector<int> passed;
  } cases[] = {{0, {}}, {8, {}}, {-8, {}}, {-9, {-1}}, {9, {1}}, {-3, {-3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    PTile tile = encode({0, 1, 2, 3, 4, 5, 6, 7});
    // The rotation log is cleared for each case, so it holds only what this one rotation passed
    // on.
    he->log().rotations.clear();
    tile.rotate(c.k);
    EXPECT_EQ(c.passed, he->log().rotations);
  }
  PTile tile = encode({0, 1, 2, 3, 4, 5, 6, 7});
  tile.rotate(-9);
  // Rotating by -9 acts as a rotation by -1: slot 7 moves to the front.
  EXPECT_EQ((std::vector<double>{7, 0, 1, 2, 3, 4, 5, 6}), decode(tile));
}

TEST_F(PTileTest, CombinesIntoACiphertextTargetInOrder)
{
  // The operations are const members, so p must stay {1, 2} while the target takes the result.
  const PTile p = encode({1, 2});
  struct Case
  {
    const char* name;
    void (PTile::*op)(CTile&) const;
    std::vector<double> expected;
  } cases[] = {
      {"addTo", &PTile::addTo, {11, 22, 0, 0, 0, 0, 0, 0}},
      {"addToRaw", &PTile::addToRaw, {11, 22, 0, 0, 0, 0, 0, 0}},
      {"subFrom", &PTile::subFrom, {9, 18, 0, 0, 0, 0, 0, 0}},
      {"subFromRaw", &PTile::subFromRaw, {9, 18, 0, 0, 0, 0, 0, 0}},
      {"multiplyTo", &PTile::multiplyTo, {10, 40, 0, 0, 0, 0, 0, 0}},
      {"multiplyToRaw", &PTile::multiplyToRaw, {10, 40, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTile target(*he);
    // Each case starts from a fresh {10, 20}: adding gives 11, 22, subtracting p from it gives 9,
    // 18, and multiplying gives 10, 40, whether the call is raw or not.
    encoder.encodeEncrypt(target, std::vector<double>{10, 20});
    (p.*c.op)(target);
    EXPECT_EQ(c.expected, encoder.decryptDecodeDouble(target));
    EXPECT_EQ((std::vector<double>{1, 2, 0, 0, 0, 0, 0, 0}), decode(p));
  }
}

TEST_F(PTileTest, PlaintextOperationsForwardToTheBackend)
{
  PTile a = encode({1, 2});
  a.add(encode({3, 4}));
  EXPECT_EQ((std::vector<double>{4, 6, 0, 0, 0, 0, 0, 0}), decode(a));
  EXPECT_FALSE(a.isAllZeroes());
  // An empty vector encodes to a tile of all zeroes.
  EXPECT_TRUE(encode({}).isAllZeroes());
  // The test backend keeps the interface's default for products.
  try {
    a.multiplyPlain(encode({2}));
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("not implemented yet.", e.what());
  }
  EXPECT_FALSE(a.isEncrypted());
  EXPECT_EQ(he->getContextId(), a.getContextId());
  EXPECT_EQ(-1, a.getEstimatedMemoryUsageBytes());
}

TEST_F(PTileTest, ChainIndexScaleAndReencoding)
{
  PTile p = encode({1, 2}, 4);
  // Reducing the chain index lowers it by one, from 4 to 3.
  p.reduceChainIndex();
  EXPECT_EQ(3, p.getChainIndex());
  p.setScale(32);
  EXPECT_EQ(32, p.getScale());

  PTile raised(*he);
  // Reencode writes into another tile at the given chain index and leaves the source at its own
  // index, with the same values.
  p.reencode(raised, 5);
  EXPECT_EQ(5, raised.getChainIndex());
  EXPECT_EQ(3, p.getChainIndex());
  EXPECT_EQ(decode(p), decode(raised));
}

TEST_F(PTileTest, CopiesAreDeep)
{
  PTile original = encode({1, 2});
  PTile copy(original);
  // Adding to the copy leaves the original at {1, 2}, so the copy holds its own data: {2, 3}.
  copy.add(encode({1, 1}));
  EXPECT_EQ((std::vector<double>{1, 2, 0, 0, 0, 0, 0, 0}), decode(original));
  PTile assigned(*he);
  assigned = original;
  original.add(encode({5}));
  EXPECT_EQ((std::vector<double>{1, 2, 0, 0, 0, 0, 0, 0}), decode(assigned));
  // The clones are taken when the original holds {6, 2}; they keep those values after the original
  // adds 5 again.
  std::unique_ptr<PTile> cloned(original.clone());
  std::shared_ptr<Tile> shared = original.cloneSharedPtr();
  original.add(encode({5}));
  EXPECT_EQ((std::vector<double>{6, 2, 0, 0, 0, 0, 0, 0}), decode(*cloned));
  EXPECT_EQ((std::vector<double>{6, 2, 0, 0, 0, 0, 0, 0}),
            decode(dynamic_cast<const PTile&>(*shared)));
  // The moved-to tile takes the copy's {2, 3}.
  PTile moved(std::move(copy));
  EXPECT_EQ((std::vector<double>{2, 3, 0, 0, 0, 0, 0, 0}), decode(moved));
}

TEST_F(PTileTest, SavedPlaintextLoadsBackOnTheDefaultDevice)
{
  PTile p = encode({1.5, -2}, 3);
  p.setScale(8);
  std::ostringstream out;
  // Save returns the number of bytes it wrote, which must equal the whole stream's size.
  const std::streamoff written = p.save(out);
  EXPECT_EQ(static_cast<std::streamoff>(out.str().size()), written);

  // The default device is changed after the save, so the loaded tile is placed on the context's
  // default device at load time, GPU 2.
  he->setDefaultDevice(DEVICE_GPU, 2, false);
  std::istringstream in(out.str());
  std::shared_ptr<PTile> loaded = loadPTile(*he, in);
  EXPECT_EQ(decode(p), decode(*loaded));
  EXPECT_EQ(3, loaded->getChainIndex());
  EXPECT_EQ(8, loaded->getScale());
  EXPECT_EQ(Device(DEVICE_GPU, 2), loaded->getCurrentDevice());
}

TEST_F(PTileTest, DebugPrintShowsTheReportedFields)
{
  // Both traits are needed for the scale and the device to appear in the debug print.
  he->setTrait("supportsScaleReporting", true);
  he->setTrait("supportsGpu", true);
  PTile p = encode({3, -4}, 5);
  p.setScale(8);
  p.toDevice(DEVICE_GPU, 1);
  std::ostringstream none, low;
  p.debugPrint("p", VERBOSITY_NONE, none);
  p.debugPrint("p", VERBOSITY_LOW, low);
  EXPECT_EQ("", none.str());
  // The scale switches the stream to fixed notation, and the plaintext's
  // maximum is written in the stream's own format; bit usage is that of
  // ceil(8 * 4) = 32.
  EXPECT_EQ("PTile p: CI=5, scale=8.000000, current device=GPU1, bit usage=6, "
            "max value=4.000000\n",
            low.str());
}
