/*
 * Checks CTileTensor over a mockup context, mostly by comparing decrypted results with plain
 * values within 1e-9. One mockup context per suite serves the encrypt, encode and decrypt helpers;
 * the bootstrap test builds its own context with automatic bootstrapping. The tests cover round
 * trips on several layouts, element-wise and broadcast operations against broadcastReference,
 * operands refused before any change (bad shapes, empty, asleep, another context), the saved byte
 * form and malformed input, sleep and wakeup through a lazy load file, integrity and assertEquals
 * reports, tile access and creation, copies, debug printing, generic packing and bootstrapping.
 */
#include "hebase/Encoder.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/SaveableHeader.h"
#include "math/CTileTensor.h"
#include "math/GenericPackingConfig.h"
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/math/TileTensorTestUtils.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace vantelis {
namespace {

using tttest::broadcastReference;
using tttest::expectTensorNear;
using tttest::Layout;
using tttest::savedBytes;
using tttest::sampleTensor;
using tttest::shapeOf;

class CTileTensorTest : public ::testing::Test
{
protected:
  // Tile shapes here span 16 slots ({2, 8}, {16}, 2 x 2 x 4), the count the generic packing test
  // also expects per tile.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(); }
  static void TearDownTestSuite() { he.reset(); }

  // chainIndex goes straight to tttest::encryptTensor; tests pass 2 or 0 to place a tensor at that
  // chain index, and the saved-form test reads 2 back.
  static CTileTensor encrypt(const TTShape& shape, const DoubleTensor& values,
                             int chainIndex = -1)
  {
    return tttest::encryptTensor(*he, shape, values, chainIndex);
  }

  static PTileTensor encode(const TTShape& shape, const DoubleTensor& values)
  {
    return tttest::encodeTensor(*he, shape, values);
  }

  static DoubleTensor decrypt(const CTileTensor& c)
  {
    return tttest::decryptTensor(*he, c);
  }
};

std::unique_ptr<MockupContext> CTileTensorTest::he;

// Each layout fits 16-slot tiles: the first leaves 11 of its 16 slots unused, the plain 2d one
// needs ceil(3/2) = 2 tiles, and the duplicated ones have a dim of size 1 spread over a tile dim
// of 8 or 2.
std::vector<Layout> layouts()
{
  return {
      {"1d one tile with unused slots", {TTDim(5, 16)}, {5}},
      {"1d interleaved", {TTDim(20, 16, 1, false, true)}, {20}},
      {"2d", {TTDim(3, 2), TTDim(5, 8)}, {3, 5}},
      {"2d duplicated", {TTDim(3, 2), TTDim(1, 8, 8)}, {3, 1}},
      {"3d interleaved and duplicated",
       {TTDim(3, 2, 1, false, true), TTDim(1, 2, 2), TTDim(6, 4)},
       {3, 1, 6}},
      {"2d complex packed",
       {TTDim(3, 2), TTDim(12, 8, 1, false, false, true)},
       {3, 12}},
  };
}

TEST_F(CTileTensorTest, EncryptAndDecryptRoundTripEveryLayout)
{
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const DoubleTensor values = sampleTensor(layout.sizes);
    const CTileTensor c = encrypt(shapeOf(layout.dims), values);
    // Encryption leaves the tensor packed; decrypt throws on an unpacked one.
    EXPECT_TRUE(c.getIsPacked());
    expectTensorNear(values, decrypt(c), 1e-9, layout.name);
    EXPECT_LE(c.assertIntegrity(1e-9), 1e-9);
    // assertEquals returns the difference it found rather than a flag, so matching values give
    // exactly 0.
    EXPECT_EQ(0.0, TTEncoder(*he).assertEquals(c, layout.name, values, 1e-9));
  }
}

TEST_F(CTileTensorTest, AssertEqualsFailsOnNaN)
{
  const Layout layout = layouts().front();
  DoubleTensor values = sampleTensor(layout.sizes);
  const CTileTensor c = encrypt(shapeOf(layout.dims), values);
  // A NaN fails every ordered comparison, so a check of the form diff > eps would let it pass; the
  // test requires a throw in both absolute and relative modes.
  values.at(0) = std::nan("");
  // The failure report goes to stdout; it is captured only to keep test output quiet, then
  // dropped.
  testing::internal::CaptureStdout();
  for (bool relative : {false, true})
    EXPECT_ANY_THROW(TTEncoder(*he).assertEquals(c, "nan", values, 1e-3, relative))
        << "relative=" << relative;
  testing::internal::GetCapturedStdout();
}

TEST_F(CTileTensorTest, ElementWiseOperationsAgreeWithPlainReference)
{
  const DoubleTensor a = sampleTensor({4, 5});
  const DoubleTensor b = sampleTensor({4, 5}, 0.25);
  const DoubleTensor row = sampleTensor({1, 5}, 0.5);
  const TTShape shape({2, 8});
  // The 1 x 5 row is duplicated along dim 0 over a tile dim of 2, so it has one tile that meets
  // both 2-row tiles of the 4 x 5 operands.
  const TTShape dupShape = shapeOf({TTDim(1, 2, 2), TTDim(5, 8)});
  // Dim 1 packs two reals per slot: 12 elements in 8 slots of two tiles.
  const DoubleTensor wide = sampleTensor({4, 12});
  const DoubleTensor wide2 = sampleTensor({4, 12}, 0.25);
  const DoubleTensor column = sampleTensor({4, 1}, 0.5);
  const TTShape complexShape =
      shapeOf({TTDim(4, 2), TTDim(12, 8, 1, false, false, true)});
  // A 4 x 1 column duplicated along dim 1 over 8 slots, so it broadcasts over the complex-packed
  // dim of wide.
  const TTShape columnShape = shapeOf({TTDim(4, 2), TTDim(1, 8, 8)});
  const auto plus = [](double x, double y) { return x + y; };
  const auto minus = [](double x, double y) { return x - y; };
  const auto times = [](double x, double y) { return x * y; };

  // Each case builds its result through run only when called; the closures capture locals by
  // reference and are called only inside the loop below, while those locals still exist.
  struct Case
  {
    std::string name;
    std::function<CTileTensor()> run;
    DoubleTensor expected;
  };
  // The get-prefixed methods return the result as a new tensor; the cases cover ciphertext and
  // plaintext operands, the Raw variants, a plaintext on the left, and broadcasts in either
  // operand order.
  const std::vector<Case> cases = {
      {"add", [&] { return encrypt(shape, a).getAdd(encrypt(shape, b)); },
       broadcastReference(a, b, plus)},
      {"addRaw", [&] { return encrypt(shape, a).getAddRaw(encrypt(shape, b)); },
       broadcastReference(a, b, plus)},
      {"sub", [&] { return encrypt(shape, a).getSub(encrypt(shape, b)); },
       broadcastReference(a, b, minus)},
      {"multiply",
       [&] { return encrypt(shape, a).getMultiply(encrypt(shape, b)); },
       broadcastReference(a, b, times)},
      {"multiplyRaw",
       [&] { return encrypt(shape, a).getMultiplyRaw(encrypt(shape, b)); },
       broadcastReference(a, b, times)},
      {"addPlain", [&] { return encrypt(shape, a).getAddPlain(encode(shape, b)); },
       broadcastReference(a, b, plus)},
      {"subPlain", [&] { return encrypt(shape, a).getSubPlain(encode(shape, b)); },
       broadcastReference(a, b, minus)},
      {"multiplyPlain",
       [&] { return encrypt(shape, a).getMultiplyPlain(encode(shape, b)); },
       broadcastReference(a, b, times)},
      {"subTileTensor with a plaintext",
       [&] { return encrypt(shape, a).getSubTileTensor(encode(shape, b)); },
       broadcastReference(a, b, minus)},
      {"plaintext getAdd",
       [&] { return encode(shape, b).getAdd(encrypt(shape, a)); },
       broadcastReference(a, b, plus)},
      {"multiply by a broadcast row",
       [&] { return encrypt(shape, a).getMultiply(encrypt(dupShape, row)); },
       broadcastReference(a, row, times)},
      {"broadcast row grows to the other's tiles",
       [&] { return encrypt(dupShape, row).getMultiply(encrypt(shape, a)); },
       broadcastReference(row, a, times)},
      {"broadcast row plus plaintext",
       [&] { return encrypt(dupShape, row).getAddPlain(encode(shape, a)); },
       broadcastReference(row, a, plus)},
      {"complex-packed add",
       [&] { return encrypt(complexShape, wide).getAdd(encrypt(complexShape, wide2)); },
       broadcastReference(wide, wide2, plus)},
      {"complex-packed subPlain",
       [&] { return encrypt(complexShape, wide).getSubPlain(encode(complexShape, wide2)); },
       broadcastReference(wide, wide2, minus)},
      {"complex-packed times a column broadcast over its packed dim",
       [&] { return encrypt(complexShape, wide).getMultiply(encrypt(columnShape, column)); },
       broadcastReference(wide, column, times)},
      {"column times a complex-packed plaintext",
       [&] { return encrypt(columnShape, column).getMultiplyPlain(encode(complexShape, wide)); },
       broadcastReference(column, wide, times)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CTileTensor res = c.run();
    expectTensorNear(c.expected, decrypt(res), 1e-9, c.name);
    // Broadcast and complex-packed results must also keep their unused slots within tolerance,
    // which assertIntegrity checks.
    EXPECT_LE(res.assertIntegrity(1e-9), 1e-9);
  }
}

TEST_F(CTileTensorTest, BroadcastGrowsTheGridOnlyWhenThisTensorIsDuplicated)
{
  const TTShape dupShape = shapeOf({TTDim(1, 2, 2), TTDim(5, 8)});
  CTileTensor row = encrypt(dupShape, sampleTensor({1, 5}));
  EXPECT_EQ(1, row.getNumUsedTiles());
  // Adding a 6 x 5 tensor in {2, 8} tiles (6/2 = 3 tiles) grows this duplicated tensor from 1 to 3
  // tiles and sets 6 as the original size of dim 0.
  row.add(encrypt(TTShape({2, 8}), sampleTensor({6, 5})));
  EXPECT_EQ(3, row.getNumUsedTiles());
  EXPECT_EQ(6, row.getShape().getDim(0).getOriginalSize());

  CTileTensor full = encrypt(TTShape({2, 8}), sampleTensor({6, 5}));
  // Here the duplicated tensor is the operand, so this one keeps its 3 tiles.
  full.add(encrypt(dupShape, sampleTensor({1, 5})));
  EXPECT_EQ(3, full.getNumUsedTiles());
}

TEST_F(CTileTensorTest, IncompatibleShapesAreRefusedBeforeAnyChange)
{
  const DoubleTensor a = sampleTensor({4, 4});
  // Tile shapes {2, 8} and {4, 4} differ, so add is refused; the message names the operand's
  // shape, and a report starting with "TT shape error:" goes to stderr.
  CTileTensor c = encrypt(TTShape({2, 8}), a);
  const TTShape before = c.getShape();
  const CTileTensor other = encrypt(TTShape({4, 4}), a);

  ::testing::internal::CaptureStderr();
  EXPECT_THROW_MSG(c.add(other), std::invalid_argument,
                   "Attempting action with an incompatible shape: " +
                       other.getShape().toString(VERBOSITY_REGULAR));
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, report.find("TT shape error:")) << report;

  ::testing::internal::CaptureStderr();
  // The same tile shape with original sizes 3 x 4 against 4 x 4, and a 1d plaintext against this
  // 2d tensor, are refused the same way.
  EXPECT_THROW_HAS(c.multiply(encrypt(TTShape({2, 8}), sampleTensor({3, 4}))),
                   std::invalid_argument,
                   "Attempting action with an incompatible shape: ");
  EXPECT_THROW_HAS(c.multiplyPlain(encode(TTShape({16}), sampleTensor({16}))),
                   std::invalid_argument,
                   "Attempting action with an incompatible shape: ");
  ::testing::internal::GetCapturedStderr();

  // After three refusals the shape and values are unchanged, so the checks run before any tile is
  // touched.
  EXPECT_EQ(before, c.getShape());
  expectTensorNear(a, decrypt(c), 1e-9, "unchanged");
}

TEST_F(CTileTensorTest, OperandsWithoutContentAreRefused)
{
  CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({4, 4}));
  // An empty operand is an invalid_argument while an empty this tensor is a runtime_error, so the
  // exception type depends on which side lacks content.
  EXPECT_THROW_MSG(c.add(CTileTensor(*he)), std::invalid_argument,
                   "Other has not been encoded yet");
  EXPECT_THROW_MSG(CTileTensor(*he).add(c), std::runtime_error,
                   "This tile tensor has not been packed");
}

TEST_F(CTileTensorTest, SleepingOperandGivesAClearError)
{
  const DoubleTensor a = sampleTensor({4, 4});
  CTileTensor c = encrypt(TTShape({2, 8}), a);
  CTileTensor sleeping(*he);
  // With a lazy load file set, a LAZY_LOADING encoder leaves the tensor asleep with no tiles in
  // memory; wakeup later restores them from that file.
  sleeping.setLazyLoadFile("ctt_operand.bin");
  TTEncoder lazy(*he, LAZY_LOADING);
  lazy.encrypt(sleeping, encode(TTShape({2, 8}), a));
  ASSERT_TRUE(sleeping.isSleeping());

  const std::string message = "Other is asleep (lazy mode without tiles in "
                              "memory): call wakeup() on it before using it "
                              "as an operand";
  // Asleep ciphertext and plaintext operands give the same message for add, multiply and
  // multiplyPlain, and c keeps its values.
  EXPECT_THROW_MSG(c.add(sleeping), std::invalid_argument, message);
  EXPECT_THROW_MSG(c.multiply(sleeping), std::invalid_argument, message);

  PTileTensor sleepingPlain(*he);
  sleepingPlain.setLazyLoadFile("ptt_operand.bin");
  TTEncoder(*he, LAZY_LOADING).encode(sleepingPlain, TTShape({2, 8}), a);
  EXPECT_THROW_MSG(c.multiplyPlain(sleepingPlain), std::invalid_argument,
                   message);
  expectTensorNear(a, decrypt(c), 1e-9, "unchanged");

  // After wakeup the same operand is accepted; adding a to a gives 2a.
  sleeping.wakeup();
  c.add(sleeping);
  expectTensorNear(broadcastReference(a, a, [](double x, double y) { return x + y; }),
                   decrypt(c), 1e-9, "after wakeup");
}

TEST_F(CTileTensorTest, LazilyEncodedPlaintextOperandGivesTheSameResult)
{
  const DoubleTensor a = sampleTensor({4, 5});
  const DoubleTensor b = sampleTensor({4, 5}, 1);
  PTileTensor lazy(*he);
  TTEncoder(*he, LAZY_ENCODING).encode(lazy, TTShape({2, 8}), b);
  // The plaintext stays unpacked, so multiplyPlain must build its tiles on demand; the result must
  // match the route through a packed plaintext.
  ASSERT_FALSE(lazy.getIsPacked());
  const CTileTensor viaLazy = encrypt(TTShape({2, 8}), a).getMultiplyPlain(lazy);
  const CTileTensor viaPacked =
      encrypt(TTShape({2, 8}), a).getMultiplyPlain(encode(TTShape({2, 8}), b));
  expectTensorNear(decrypt(viaPacked), decrypt(viaLazy), 1e-9, "lazy operand");
}

TEST_F(CTileTensorTest, SavedFormIsCommonPartThenTiles)
{
  // Encrypted at chain index 2 so the loaded tensor can be checked to keep it.
  const CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({3, 5}), 2);
  std::ostringstream expected;
  // Expected bytes: a header with the class name and context id, the shape, four fields written as
  // given here (true, NONE, -1, empty string), then each used tile in flat order; any change to
  // the saved layout must update this list.
  SaveableHeader("CTileTensor", he->getContextId()).save(expected);
  c.getShape().save(expected);
  BinIoUtils::writeBool(expected, true);
  BinIoUtils::writeInt32(expected, NONE);
  BinIoUtils::writeInt32(expected, -1);
  BinIoUtils::writeString(expected, "");
  for (int i = 0; i < c.getNumUsedTiles(); ++i)
    c.getTileByFlatIndex(i).save(expected);
  EXPECT_EQ(expected.str(), savedBytes(c));

  std::istringstream in(savedBytes(c));
  // Saveable::load picks the type from the header; the cast yields null, stopping the test at the
  // next assertion, if anything else was built.
  auto back = std::dynamic_pointer_cast<CTileTensor>(Saveable::load(*he, in));
  ASSERT_TRUE(back);
  EXPECT_EQ(c.getShape(), back->getShape());
  EXPECT_EQ(2, back->getChainIndex());
  expectTensorNear(sampleTensor({3, 5}), decrypt(*back), 1e-9, "loaded");

  // An unpacked tensor also saves, and loads back unpacked with a shape of zero dims.
  CTileTensor unpacked(*he);
  unpacked.setLazyChainIndex(-1);
  std::istringstream in2(savedBytes(unpacked));
  CTileTensor unpackedBack(*he);
  unpackedBack.load(in2);
  EXPECT_FALSE(unpackedBack.getIsPacked());
  EXPECT_EQ(0, unpackedBack.getShape().getNumDims());
}

TEST_F(CTileTensorTest, LoadRefusesMalformedSavedTensors)
{
  const CTileTensor good = encrypt(TTShape({2, 8}), sampleTensor({3, 5}));
  const std::string bytes = savedBytes(good);

  // A {4, 8} tile shape spans 32 slots, not this context's 16, so the load is refused with that
  // count in the message; no tiles follow the common part.
  TTShape wideTiles({4, 8});
  wideTiles.setOriginalSizes({4, 8}, false);
  std::ostringstream wide;
  SaveableHeader("CTileTensor", he->getContextId()).save(wide);
  wideTiles.save(wide);
  BinIoUtils::writeBool(wide, true);
  BinIoUtils::writeInt32(wide, NONE);
  BinIoUtils::writeInt32(wide, -1);
  BinIoUtils::writeString(wide, "");

  struct Case
  {
    std::string name;
    std::string bytes;
    std::string message;
  };
  // An empty expected message matches any what(), since find of an empty string returns 0, so the
  // two truncated cases only need some exception; the last cuts the good bytes one byte short of
  // the tile-less prefix's length.
  const std::vector<Case> cases = {
      {"tiles of another slot count", wide.str(), "defines tiles of 32 slots"},
      {"truncated last tile", bytes.substr(0, bytes.size() - 10), ""},
      {"no tiles at all", bytes.substr(0, wide.str().size() - 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The target holds 2 x 2 values before each load and must still decrypt to them after every
    // failure, so a failing load leaves the tensor as it was.
    CTileTensor target = encrypt(TTShape({2, 8}), sampleTensor({2, 2}));
    std::istringstream in(c.bytes);
    try {
      target.load(in);
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << e.what();
    }
    expectTensorNear(sampleTensor({2, 2}), decrypt(target), 1e-9, c.name);
  }
}

TEST_F(CTileTensorTest, SleepingTensorWakesUpToTheSameValues)
{
  const DoubleTensor a = sampleTensor({3, 5});
  CTileTensor c(*he);
  c.setLazyLoadFile("ctt_sleep.bin");
  TTEncoder(*he, LAZY_LOADING).encrypt(c, encode(TTShape({2, 8}), a));
  EXPECT_TRUE(c.isSleeping());
  // A sleeping tensor still reports its chain index, the top one here, although its tiles are not
  // in memory.
  EXPECT_EQ(he->getTopChainIndex(), c.getChainIndex());
  EXPECT_THROW_MSG(decrypt(c), std::runtime_error,
                   "This tile tensor has not been packed");
  // assertIntegrity returns 1.0 for a sleeping tensor instead of throwing.
  EXPECT_EQ(1.0, c.assertIntegrity(1e-9));

  c.wakeup();
  EXPECT_TRUE(c.getIsPacked());
  expectTensorNear(a, decrypt(c), 1e-9, "woken");
  // sleep(false) puts the tensor back to sleep, and the next wakeup reads the values from the file
  // filled at encryption.
  c.sleep(false);
  EXPECT_TRUE(c.isSleeping());
  c.wakeup();
  expectTensorNear(a, decrypt(c), 1e-9, "woken from the earlier file");

  CTileTensor other(*he);
  // A second tensor of another shape uses the same file name, so c's next wakeup finds shape {16}
  // instead of its own and fails the assertion, leaving c asleep.
  other.setLazyLoadFile("ctt_sleep.bin");
  TTEncoder(*he, LAZY_LOADING).encrypt(other, encode(TTShape({16}), sampleTensor({7})));
  c.sleep(false);
  EXPECT_THROW_ASSERT(c.wakeup(), "math/CTileTensor", "wakeup",
                      "tmp.getShape() == shape");
  EXPECT_TRUE(c.isSleeping());

  CTileTensor plain = encrypt(TTShape({2, 8}), a);
  // No lazy load file was set here, and sleep(true) leaves the tensor packed.
  plain.sleep(true);
  EXPECT_TRUE(plain.getIsPacked());
}

TEST_F(CTileTensorTest, IntegrityCheckCatchesCorruptedUnusedSlot)
{
  PTileTensor p = encode(TTShape({2, 8}), sampleTensor({2, 5}));
  // Slots are decoded, one is changed and the tile re-encoded, so the plaintext carries a value
  // where the shape says no element exists.
  std::vector<double> slots = Encoder(*he).decodeDouble(p.getTileByFlatIndex(0));
  slots[15] = -3; // element (1, 7) does not exist
  Encoder(*he).encode(p.getTileByFlatIndexImpl(0), slots);
  CTileTensor c(*he);
  TTEncoder(*he).encrypt(c, p);

  ::testing::internal::CaptureStdout();
  // assertIntegrity throws and prints to stdout where it found the bad value.
  EXPECT_THROW_MSG(c.assertIntegrity(1e-6), std::runtime_error,
                   "Tile tensor integrity check failed.");
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "At an unused slot location"),
            std::string::npos);
}

TEST_F(CTileTensorTest, EncryptAndDecryptRefuseAnotherContext)
{
  // Each makeMockup context has its own context id, so tensors of it are refused by an encoder of
  // he in both directions, and the target stays unpacked each time.
  auto other = tttest::makeMockup();
  PTileTensor p(*other);
  TTEncoder(*other).encode(p, TTShape({16}), sampleTensor({4}));
  CTileTensor c(*he);
  EXPECT_THROW_HAS(TTEncoder(*he).encrypt(c, p), std::invalid_argument,
                   "Cannot encrypt a tile tensor of another context: "
                   "the tensor has context id ");
  EXPECT_FALSE(c.getIsPacked());

  CTileTensor foreign(*other);
  TTEncoder(*other).encrypt(foreign, p);
  PTileTensor out(*he);
  EXPECT_THROW_HAS(TTEncoder(*he).decrypt(out, foreign), std::invalid_argument,
                   "Cannot decrypt a tile tensor of another context: "
                   "the tensor has context id ");
  EXPECT_FALSE(out.getIsPacked());
}

TEST_F(CTileTensorTest, EncoderAssertEqualsReportsTheFirstBadSlot)
{
  const DoubleTensor values = sampleTensor({4});
  const CTileTensor c = encrypt(TTShape({16}), values);
  const TTEncoder enc(*he);
  EXPECT_EQ(0, enc.assertEquals(c, "t", values, 1e-9, false));
  EXPECT_EQ(0, enc.testMse(c, values, "", 0));

  DoubleTensor off = values;
  off.at(1) += 0.05;
  // One slot off by 0.05 is within 0.1, so there is no throw and the returned difference is that
  // 0.05.
  EXPECT_NEAR(0.05, enc.assertEquals(c, "t", off, 0.1, false), 1e-12);
  // Slot 2 now differs by 0.5 while slot 1 still passes, so the report names slot 2 as the first
  // failure in both modes, with its header line first and a newline last.
  off.at(2) += 0.5;
  for (bool relative : {false, true}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW_MSG(enc.assertEquals(c, "t", off, 0.1, relative),
                     std::runtime_error, "Assert Equals Failed");
    const std::string report = testing::internal::GetCapturedStdout();
    const std::string head = relative ? "Error in checking relative diff:\n"
                                      : "Error in checking diff:\n";
    EXPECT_EQ(0u, report.find(head + "t, at slot 2, expected value: "))
        << report;
    EXPECT_NE(report.find(", actual value: "), std::string::npos) << report;
    EXPECT_NE(report.find(", relative-diff: "), std::string::npos) << report;
    EXPECT_NE(report.find(", epsilon: "), std::string::npos) << report;
    EXPECT_EQ('\n', report.back());
  }

  // Five expected values against a four-element tensor, and shape [2,2] against [4], fail with
  // distinct size and shape messages.
  EXPECT_THROW_MSG(enc.assertEquals(c, "t", sampleTensor({5}), 0.1, false),
                   std::runtime_error,
                   "Size of expected values vector is bigger than size of cipher");
  EXPECT_THROW_MSG(enc.assertEquals(c, "t", sampleTensor({2, 2}), 0.1, false),
                   std::runtime_error,
                   "Mismatching original shapes: tile tensor=" +
                       c.getShape().toString(VERBOSITY_REGULAR) +
                       " expected: [2,2]");
}

TEST_F(CTileTensorTest, EncryptRefusesLazyEncodingEncoder)
{
  CTileTensor c(*he);
  // Encryption accepts only an encoder in NONE or LAZY_LOADING mode; LAZY_ENCODING fails the
  // assertion.
  EXPECT_THROW_ASSERT(TTEncoder(*he, LAZY_ENCODING)
                          .encrypt(c, encode(TTShape({16}), sampleTensor({4}))),
                      "math/TTEncoder", "encrypt",
                      "lazyMode == NONE || lazyMode == LAZY_LOADING");
}

TEST_F(CTileTensorTest, TileAccessChecksTheFlatIndex)
{
  // 4 x 4 over 2 x 8 tiles gives 2 tiles, so flat indices 0 and 1 are legal and 2 and -1 are not.
  const CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({4, 4}));
  ::testing::internal::CaptureStderr();
  EXPECT_THROW_MSG(c.getTileByFlatIndex(2), std::invalid_argument,
                   "Accessing tensor by an illegal flat index 2");
  EXPECT_THROW_MSG(c.getTileByFlatIndex(-1), std::invalid_argument,
                   "Accessing tensor by an illegal flat index -1");
  ::testing::internal::GetCapturedStderr();
  // Flat index 1 and grid position {1, 0} return the same tile object, not a copy.
  EXPECT_EQ(&c.getTileByFlatIndex(1), &c.getTileAt({1, 0}));
}

TEST_F(CTileTensorTest, CreationFromTilesChecksShapes)
{
  CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({2, 5}));
  // Dim 0 has original size -1; createSingleTile takes 2 for it from c's shape, passed as the last
  // argument.
  TTShape unknown = shapeOf({TTDim(-1, 2), TTDim(3, 8, 1, true)});
  const CTileTensor single =
      CTileTensor::createSingleTile(*he, unknown, c.getTileByFlatIndex(0), c.getShape());
  EXPECT_EQ(2, single.getShape().getDim(0).getOriginalSize());
  EXPECT_TRUE(single.getIsPacked());

  ::testing::internal::CaptureStderr();
  // The same layout without true as the fourth argument of dim 1 is refused with this message.
  EXPECT_THROW_MSG(
      CTileTensor::createSingleTile(*he, shapeOf({TTDim(2, 2), TTDim(3, 8)}),
                                    c.getTileByFlatIndex(0), c.getShape()),
      std::invalid_argument, "Unused slots must be unknown");
  TTShape six({2, 8});
  // 12 rows over 2-row tiles need 6 tiles, but only 4 are given, so creation is refused naming
  // both counts.
  six.setOriginalSizes({12, 8}, false);
  EXPECT_THROW_MSG(CTileTensor::internalCreateFromCTileVector(
                       *he, six, std::vector<CTile>(4, CTile(*he)), six),
                   std::invalid_argument,
                   "Number of tiles in the given shape doesn't match the "
                   "vector size. The given shape has 6 tiles. While the "
                   "given vector is of size 4.");
  ::testing::internal::GetCapturedStderr();

  // c is already packed, so internalSetPacked fails its assertion.
  EXPECT_THROW_ASSERT(c.internalSetPacked(), "math/CTileTensor",
                      "internalSetPacked", "!isPacked");
}

TEST_F(CTileTensorTest, CopiesAndMovesAreIndependent)
{
  CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({3, 5}));
  CTileTensor copy(c);
  // c.add(c) changes c only: the copy taken before still decrypts to the original values, as do
  // the self-assigned copy and the tensor moved from it.
  c.add(c);
  expectTensorNear(sampleTensor({3, 5}), decrypt(copy), 1e-9, "copy");
  copy = copy;
  expectTensorNear(sampleTensor({3, 5}), decrypt(copy), 1e-9, "self assigned");
  CTileTensor moved(std::move(copy));
  expectTensorNear(sampleTensor({3, 5}), decrypt(moved), 1e-9, "moved");
}

TEST_F(CTileTensorTest, AutomaticBootstrappingIsOffByDefault)
{
  // Even at chain index 0 the default context does not ask to bootstrap, and bootstrap itself
  // throws.
  const CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({3, 5}), 0);
  EXPECT_FALSE(c.shouldBootstrap());
  CTileTensor copy(c);
  EXPECT_THROW_MSG(copy.bootstrap(), std::runtime_error,
                   "This HE context does not support bootstrap");
}

TEST_F(CTileTensorTest, DebugPrintShowsSummaryThenMockupContent)
{
  const CTileTensor c = encrypt(TTShape({2, 8}), sampleTensor({3, 5}));
  std::ostringstream none;
  c.debugPrint("x", VERBOSITY_NONE, none);
  EXPECT_EQ("", none.str());
  std::ostringstream low;
  c.debugPrint("x", VERBOSITY_LOW, low);
  // Low verbosity prints a single line: name, shape and packed flag, then tiles=2 for 3 x 5 over 2
  // x 8 tiles, then memory.
  EXPECT_EQ(0u, low.str().find("CTileTensor x: " + c.getShape().toString() +
                               " packed=1"));
  EXPECT_NE(low.str().find(" tiles=2 memory="), std::string::npos) << low.str();
  const std::string line = low.str();
  EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n')) << line;
  std::ostringstream regular;
  c.debugPrint("", VERBOSITY_REGULAR, regular);
  // Regular verbosity adds the mockup content and the logical values.
  EXPECT_NE(regular.str().find("(MOCKUP)\n"), std::string::npos);
  EXPECT_NE(regular.str().find("Tile tensor logical content:"), std::string::npos);

  // An unpacked tensor throws even at VERBOSITY_NONE, so the packed check comes before the
  // verbosity check.
  EXPECT_THROW_MSG(CTileTensor(*he).debugPrint("", VERBOSITY_NONE, none),
                   std::runtime_error, "This tile tensor has not been packed");
}

TEST_F(CTileTensorTest, GenericPackingChoosesALayoutThatRoundTrips)
{
  const DoubleTensor values = sampleTensor({3, 7});
  CTileTensor c(*he);
  // With a default GenericPackingConfig the encoder chooses the shape itself; the test fixes only
  // its slot count, 16.
  TTEncoder(*he).encodeEncryptGenericPacking(c, values, GenericPackingConfig());
  EXPECT_EQ(16, c.getShape().getNumSlotsInTile());
  expectTensorNear(values, decrypt(c), 1e-9, "generic packing");
}

// Builds a bootstrappable mockup requirement with automatic bootstrapping at the given minimum
// chain index; other fields come from the insecure requirement and a default BootstrapConfig.
HeConfigRequirement automaticBootstrapping(int minChainIndex)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 4, 40, 10);
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  req.bootstrapConfig = BootstrapConfig();
  req.bootstrapConfig->min_chain_index_for_bootstrapping = minChainIndex;
  return req;
}

TEST(CTileTensorBootstrapTest, ProductsBootstrapOperandsAtTheMinimum)
{
  MockupContext bs;
  bs.init(automaticBootstrapping(2));
  const DoubleTensor a = sampleTensor({4, 5});
  const DoubleTensor b = sampleTensor({4, 5}, 1);
  const auto encryptAt = [&](const DoubleTensor& v, int chainIndex) {
    CTileTensor c(bs);
    TTEncoder(bs).encodeEncrypt(c, TTShape({2, 8}), v, chainIndex);
    return c;
  };
  const auto times = [](double x, double y) { return x * y; };

  // shouldBootstrap is true at the minimum chain index, 2, and false one above it.
  EXPECT_FALSE(encryptAt(a, 3).shouldBootstrap());
  EXPECT_TRUE(encryptAt(a, 2).shouldBootstrap());

  // Both at the minimum: this one is bootstrapped in place, the other on a
  // copy, and the other is unchanged.
  CTileTensor left = encryptAt(a, 2);
  const CTileTensor right = encryptAt(b, 2);
  left.multiply(right);
  // A chain index above 2 after a level-consuming product shows the bootstrap ran before the
  // multiply.
  EXPECT_GT(left.getChainIndex(), 2);
  EXPECT_EQ(2, right.getChainIndex());
  expectTensorNear(broadcastReference(a, b, times),
                   TTEncoder(bs).decryptDecodeDouble(left), 1e-6, "product");

  // A plaintext operand takes the same route: this tensor at the minimum is bootstrapped first.
  CTileTensor plainProduct = encryptAt(a, 2);
  PTileTensor p(bs);
  TTEncoder(bs).encode(p, TTShape({2, 8}), b);
  plainProduct.multiplyPlain(p);
  EXPECT_GT(plainProduct.getChainIndex(), 2);

  CTileTensor below = encryptAt(a, 1);
  ::testing::internal::CaptureStdout();
  // Below the minimum, shouldBootstrap fails its assertion that the chain index equals the
  // minimum, and the only stdout text is "...\n".
  EXPECT_THROW_ASSERT(below.multiply(right), "math/CTileTensor",
                      "shouldBootstrap",
                      "getChainIndex() == he->getMinChainIndexForBootstrapping()");
  EXPECT_EQ("...\n", ::testing::internal::GetCapturedStdout());
}

} // namespace
} // namespace vantelis
