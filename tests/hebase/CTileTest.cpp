/*
 * Tests CTile, the ciphertext tile wrapper, against the test backend. Areas covered are chain
 * index matching between operands, which operations hide transparent results, and how scalar
 * products pick the backend's long, double or complex path. Also covered are automatic
 * bootstrapping before products, rotation offset reduction, slot sums and products, copying,
 * saving and loading with context checks, scale assertions and debug printing. The fixture
 * encrypts and encodes through one Encoder on an 8-slot context, and backend() reaches the
 * TestCiphertext under a tile so tests can set its transparency, chain index and values. Expected
 * values are padded to eight slots with realValues because decrypt returns every slot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "HeTestBackend.h"
#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/PTile.h"
#include "hebase/utils/FileStorage.h"
#include "hebase/utils/Loaders.h"

using namespace vantelis;
using namespace vantelis::testing;

namespace {

class CTileTest : public ::testing::Test
{
protected:
  std::shared_ptr<TestContext> he = makeTestContext(8, 5);
  Encoder encoder{*he};

  // A chain index of -1 leaves the level to the encoder; tiles made this way print as CI=5 later.
  CTile encrypt(const std::vector<double>& vals, int chainIndex = -1)
  {
    CTile tile(*he);
    encoder.encodeEncrypt(tile, vals, chainIndex);
    return tile;
  }

  PTile encode(const std::vector<double>& vals, int chainIndex = -1)
  {
    PTile tile(*he);
    encoder.encode(tile, vals, chainIndex);
    return tile;
  }

  static TestCiphertext& backend(CTile& tile)
  {
    // A reference dynamic_cast, so a tile backed by another implementation throws std::bad_cast
    // instead of yielding null.
    return dynamic_cast<TestCiphertext&>(tile.getImpl());
  }

  static Values realValues(const std::vector<double>& vals, int slots = 8)
  {
    // Copies the doubles into complex slots and zero-fills up to slots, e.g. {11, 22} becomes 11,
    // 22 and six zeros.
    Values res(vals.begin(), vals.end());
    res.resize(slots);
    return res;
  }
};

} // namespace

TEST_F(CTileTest, HigherChainIndexIsBroughtDownToTheLower)
{
  // This tile above the operand: this tile is lowered in place.
  CTile high = encrypt({1, 2}, 5);
  const CTile low = encrypt({10, 20}, 3);
  // The operand is const and stays at 3, while high drops from 5 to 3 before the addition.
  high.add(low);
  EXPECT_EQ(3, high.getChainIndex());
  EXPECT_EQ(3, low.getChainIndex());
  EXPECT_EQ(realValues({11, 22}), decrypt(high));

  // This tile below the operand: a lowered copy of the operand is used.
  CTile lower = encrypt({1, 2}, 3);
  const CTile higher = encrypt({10, 20}, 5);
  // higher keeps 5 because only a lowered copy is used; 1 - 10 = -9 and 2 - 20 = -18.
  lower.sub(higher);
  EXPECT_EQ(3, lower.getChainIndex());
  EXPECT_EQ(5, higher.getChainIndex());
  EXPECT_EQ(realValues({-9, -18}), decrypt(lower));
}

TEST_F(CTileTest, BackendThatMatchesChainIndicesGetsOperandsUnchanged)
{
  // With this trait on, makeChainIndexesEqual leaves matching to the backend: it returns null and
  // lowers neither tile, in either direction.
  he->setTrait("automaticallyMatchChainIndicesReduce", true);
  CTile lower = encrypt({1}, 3);
  const CTile higher = encrypt({2}, 5);
  std::shared_ptr<CTile> replacement = lower.makeChainIndexesEqual(higher);
  EXPECT_EQ(nullptr, replacement);
  EXPECT_EQ(3, lower.getChainIndex());
  CTile high = encrypt({1}, 5);
  EXPECT_EQ(nullptr, high.makeChainIndexesEqual(lower));
  EXPECT_EQ(5, high.getChainIndex());
}

TEST_F(CTileTest, LowerPlaintextIsReencodedAtTheTileChainIndex)
{
  CTile tile = encrypt({1, 2}, 4);
  const PTile plain = encode({3, 4}, 2);
  // The tile is not lowered to the plaintext's 2; the plaintext is re-encoded at 4 on the side,
  // and the const original keeps 2.
  tile.addPlain(plain);
  EXPECT_EQ(4, tile.getChainIndex());
  EXPECT_EQ(2, plain.getChainIndex());
  EXPECT_EQ(realValues({4, 6}), decrypt(tile));

  // A plaintext below the tile yields a new PTile at the tile's chain index.
  std::shared_ptr<PTile> raised = tile.makeChainIndexesEqual(plain);
  ASSERT_NE(nullptr, raised);
  EXPECT_EQ(4, raised->getChainIndex());

  // Once the backend reports that it raises plaintexts itself, no replacement is made.
  he->setTrait("automaticallyMatchChainIndicesIncreasePTile", true);
  EXPECT_EQ(nullptr, tile.makeChainIndexesEqual(plain));
}

TEST_F(CTileTest, HigherPlaintextIsLoweredThroughACopy)
{
  CTile tile = encrypt({1, 2}, 2);
  const PTile plain = encode({3, 4}, 5);
  // The raw product does not rescale, so the tile stays at 2; the plaintext at 5 is lowered on a
  // copy and keeps 5.
  tile.multiplyPlainRaw(plain);
  EXPECT_EQ(2, tile.getChainIndex());
  EXPECT_EQ(5, plain.getChainIndex());
  EXPECT_EQ(realValues({3, 8}), decrypt(tile));
}

TEST_F(CTileTest, GetVariantsLeaveBothOperandsUnchanged)
{
  const CTile a = encrypt({1, 2, 3}, 5);
  const CTile b = encrypt({4, 5, 6}, 4);
  const PTile p = encode({2, 2, 2});

  // Expected levels: getMultiply matches 5 and 4 at 4, then rescales to 3; the raw form stays at
  // 4; the plaintext product takes a from 5 to 4, and its raw form keeps 5; conjugating real
  // values changes neither values nor level.
  struct Case
  {
    const char* name;
    std::function<CTile()> call;
    Values expected;
    int chainIndex;
  } cases[] = {
      {"getMultiply", [&] { return a.getMultiply(b); }, realValues({4, 10, 18}),
       3},
      {"getMultiplyRaw", [&] { return a.getMultiplyRaw(b); },
       realValues({4, 10, 18}), 4},
      {"getMultiplyPlain", [&] { return a.getMultiplyPlain(p); },
       realValues({2, 4, 6}), 4},
      {"getMultiplyPlainRaw", [&] { return a.getMultiplyPlainRaw(p); },
       realValues({2, 4, 6}), 5},
      {"getConjugate", [&] { return a.getConjugate(); }, realValues({1, 2, 3}),
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CTile res = c.call();
    EXPECT_EQ(c.expected, decrypt(res));
    EXPECT_EQ(c.chainIndex, res.getChainIndex());
    // After every call, both sources must still decrypt to their inputs at their original levels.
    EXPECT_EQ(realValues({1, 2, 3}), decrypt(a));
    EXPECT_EQ(5, a.getChainIndex());
    EXPECT_EQ(realValues({4, 5, 6}), decrypt(b));
    EXPECT_EQ(4, b.getChainIndex());
  }
}

TEST_F(CTileTest, OperandOfRunTimeKindCombinesInOrder)
{
  CTile tile = encrypt({10, 20});
  const CTile c = encrypt({1, 2});
  const PTile p = encode({3, 4});
  // Each call picks the ciphertext or plaintext operation from the operand's run-time type. Slot 0
  // goes 10 - 3 = 7, - 1 = 6, + 3 = 9, * 1 = 9, + 1 = 10, * 3 = 30; slot 1 goes 20 - 4 - 2 + 4 =
  // 18, * 2 = 36, + 2 = 38, * 4 = 152.
  tile.subTile(p);
  EXPECT_EQ(realValues({7, 16}), decrypt(tile));
  tile.subTile(c);
  EXPECT_EQ(realValues({6, 14}), decrypt(tile));
  tile.addTile(p);
  tile.multiplyTileRaw(c);
  EXPECT_EQ(realValues({9, 36}), decrypt(tile));
  tile.addTileRaw(c);
  tile.multiplyTile(p);
  EXPECT_EQ(realValues({30, 152}), decrypt(tile));
}

TEST_F(CTileTest, TransparentResultsAreHiddenAfterTheListedOperations)
{
  struct Case
  {
    const char* name;
    std::function<void(CTile&, const CTile&, const PTile&)> op;
    bool reencrypted;
  } cases[] = {
      {"add", [](CTile& t, const CTile& c, const PTile&) { t.add(c); }, true},
      {"addRaw", [](CTile& t, const CTile& c, const PTile&) { t.addRaw(c); },
       true},
      {"sub", [](CTile& t, const CTile& c, const PTile&) { t.sub(c); }, true},
      {"subRaw", [](CTile& t, const CTile& c, const PTile&) { t.subRaw(c); },
       true},
      {"multiply", [](CTile& t, const CTile& c, const PTile&) { t.multiply(c); },
       false},
      {"multiplyRaw",
       [](CTile& t, const CTile& c, const PTile&) { t.multiplyRaw(c); }, false},
      {"addPlain", [](CTile& t, const CTile&, const PTile& p) { t.addPlain(p); },
       false},
      {"addPlainRaw",
       [](CTile& t, const CTile&, const PTile& p) { t.addPlainRaw(p); }, true},
      {"subPlain", [](CTile& t, const CTile&, const PTile& p) { t.subPlain(p); },
       false},
      {"subPlainRaw",
       [](CTile& t, const CTile&, const PTile& p) { t.subPlainRaw(p); }, false},
      {"multiplyPlain",
       [](CTile& t, const CTile&, const PTile& p) { t.multiplyPlain(p); }, true},
      {"multiplyPlainRaw",
       [](CTile& t, const CTile&, const PTile& p) { t.multiplyPlainRaw(p); },
       true},
  };
  // Both operands start transparent; reencrypted says whether the result must come out hidden, and
  // raw and non-raw forms differ, e.g. addPlain leaves it transparent while addPlainRaw hides it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTile tile = encrypt({1, 2});
    CTile other = encrypt({3, 4});
    backend(tile).transparent = true;
    backend(other).transparent = true;
    c.op(tile, other, encode({5, 6}));
    EXPECT_EQ(!c.reencrypted, backend(tile).transparent);
  }
}

TEST_F(CTileTest, HidingATransparentResultKeepsItsValue)
{
  // A product by zero leaves a transparent ciphertext that a plaintext
  // addition fills with data again.
  CTile tile = encrypt({1, 2, 3});
  // The zero product leaves the backend ciphertext transparent, and addPlain keeps it so.
  tile.multiplyScalar(0.0);
  ASSERT_TRUE(backend(tile).transparent);
  tile.addPlain(encode({7, 8, 9}));
  ASSERT_TRUE(backend(tile).transparent);
  CTile other = encrypt({1, 1, 1});
  backend(other).transparent = true;
  // Adding another transparent ciphertext hides the result, which holds 0 + 7 + 1 = 8, 0 + 8 + 1 =
  // 9 and 0 + 9 + 1 = 10.
  tile.add(other);
  EXPECT_FALSE(backend(tile).transparent);
  EXPECT_EQ(realValues({8, 9, 10}), decrypt(tile));

  // An empty transparent ciphertext is replaced by an encryption of zeros.
  CTile empty(*he);
  backend(empty).transparent = true;
  backend(empty).chainIndex = 2;
  backend(empty).vals = Values(8);
  // Called on the implementation directly; the chain index 2 set by hand is kept, and the slots
  // stay zero.
  empty.getImpl().encryptZeroIfTransparent();
  EXPECT_FALSE(empty.isEmpty());
  EXPECT_FALSE(backend(empty).transparent);
  EXPECT_EQ(2, empty.getChainIndex());
  EXPECT_EQ(Values(8), decrypt(empty));
}

TEST_F(CTileTest, ScalarProductsTakeTheIntegerPathForWholeNumbers)
{
  // A reference to the context's log, so assigning a fresh TestBackendLog below resets the
  // counters the backend writes to.
  TestBackendLog& log = he->log();
  CTile tile = encrypt({1, 2});

  // Each case gives how often each scalar-product overload of the backend must be hit.
  // Whole-number doubles, an int and 4 + 0i use the long form, 2.5 uses the double form, and the
  // raw product of 3.0 reaches none of the three.
  struct Case
  {
    const char* name;
    std::function<void(CTile&)> op;
    int longCalls, doubleCalls, complexCalls;
    std::vector<double> factor;
  } cases[] = {
      {"3.0", [](CTile& t) { t.multiplyScalar(3.0); }, 1, 0, 0, {3}},
      {"2.5", [](CTile& t) { t.multiplyScalar(2.5); }, 0, 1, 0, {2.5}},
      {"4+0i",
       [](CTile& t) { t.multiplyScalar(std::complex<double>(4, 0)); }, 1, 0, 0,
       {4}},
      {"int 2", [](CTile& t) { t.multiplyScalar(2); }, 1, 0, 0, {2}},
      {"raw 3.0", [](CTile& t) { t.multiplyScalarRaw(3.0); }, 0, 0, 0, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log = TestBackendLog();
    // A fresh copy for each case, so every factor is applied to {1, 2}.
    CTile t = tile;
    c.op(t);
    EXPECT_EQ(c.longCalls, log.multiplyScalarLongCalls);
    EXPECT_EQ(c.doubleCalls, log.multiplyScalarDoubleCalls);
    EXPECT_EQ(c.complexCalls, log.multiplyScalarComplexCalls);
    EXPECT_EQ(realValues({c.factor[0], 2 * c.factor[0]}), decrypt(t));
  }

  log = TestBackendLog();
  CTile t = tile;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN imaginary part is not zero, so this goes to the complex overload.
  t.multiplyScalar(std::complex<double>(1, nan));
  EXPECT_EQ(1, log.multiplyScalarComplexCalls);
}

TEST_F(CTileTest, ComplexScalarWithZeroImaginaryPartIsAddedAsReal)
{
  CTile tile = encrypt({1, 2});
  // 2 - 0i counts as real. After adding 2, 1 and 0.5, the slots hold 1 + 3.5 = 4.5, 2 + 3.5 = 5.5
  // and 3.5 elsewhere, since a scalar reaches every slot.
  tile.addScalar(std::complex<double>(2, -0.0));
  tile.addScalar(1);
  tile.addScalar(0.5);
  EXPECT_EQ(realValues({4.5, 5.5, 3.5, 3.5, 3.5, 3.5, 3.5, 3.5}),
            decrypt(tile));
  // A nonzero imaginary part is added to the imaginary parts only.
  tile.addScalar(std::complex<double>(0, 1));
  EXPECT_EQ(std::complex<double>(4.5, 1), decrypt(tile)[0]);
}

TEST_F(CTileTest, AutomaticBootstrappingBeforeProducts)
{
  // The fixture's parameters with bootstrapping and automatic bootstrapping turned on, on a
  // separate context with its own log.
  HeConfigRequirement req = he->getHeConfigRequirement();
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  auto bs = std::make_shared<TestContext>();
  bs->init(req);
  Encoder enc(*bs);
  TestBackendLog& log = bs->log();

  CTile a(*bs), b(*bs);
  enc.encodeEncrypt(a, std::vector<double>{2}, 1);
  enc.encodeEncrypt(b, std::vector<double>{3}, 1);
  // Both operands at chain index 1 are due: two bootstraps, one for a and one for a copy of b.
  a.multiply(b);
  EXPECT_EQ(2, log.bootstraps);
  EXPECT_EQ(1, b.getChainIndex()); // the operand is refreshed on a copy
  EXPECT_EQ(4, a.getChainIndex()); // top 5, then the product's rescale
  EXPECT_EQ(6.0, decrypt(a)[0].real());

  log = TestBackendLog();
  CTile c(*bs), d(*bs);
  enc.encodeEncrypt(c, std::vector<double>{2}, 1);
  enc.encodeEncrypt(d, std::vector<double>{3}, 1);
  // Addition and an integer-valued scalar product trigger no bootstrap; the non-integer product on
  // h below does.
  c.add(d);
  EXPECT_EQ(0, log.bootstraps);
  c.multiplyScalar(3.0);
  EXPECT_EQ(0, log.bootstraps);
  CTile h(*bs);
  enc.encodeEncrypt(h, std::vector<double>{2}, 1);
  h.multiplyScalar(2.5);
  EXPECT_EQ(1, log.bootstraps);

  log = TestBackendLog();
  CTile e(*bs), f(*bs);
  enc.encodeEncrypt(e, std::vector<double>{2}, 2);
  enc.encodeEncrypt(f, std::vector<double>{3}, 2);
  e.multiply(f); // at 2: not due
  EXPECT_EQ(0, log.bootstraps);
  EXPECT_EQ(1, e.getChainIndex());
  CTile g(*bs);
  enc.encodeEncrypt(g, std::vector<double>{3}, 0);
  g.squareRaw(); // at 0, below the minimum: left alone
  EXPECT_EQ(0, log.bootstraps);
}

TEST_F(CTileTest, BootstrapOnNonBootstrappableContextRefused)
{
  CTile tile = encrypt({1});
  try {
    // The fixture's context is not bootstrappable.
    tile.bootstrap();
    FAIL() << "expected a refusal";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("This HE context does not support bootstrap", e.what());
  }
}

TEST_F(CTileTest, RotationOffsetsAreReducedBeforeTheBackend)
{
  // Offsets are reduced modulo the 8 slots, keeping the sign of k, before the backend sees them,
  // and a result of 0 rotates nothing: -9 becomes -1 and 9 becomes 1, while -1 is passed as -1
  // rather than as 7.
  struct Case
  {
    int k;
    std::vector<int> passed;
  } cases[] = {{0, {}}, {8, {}}, {-8, {}}, {-1, {-1}},
               {-9, {-1}}, {9, {1}}, {3, {3}}, {-16, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    he->log().rotations.clear();
    CTile tile = encrypt({0, 1, 2, 3, 4, 5, 6, 7});
    tile.rotate(c.k);
    EXPECT_EQ(c.passed, he->log().rotations);
  }
  CTile tile = encrypt({0, 1, 2, 3, 4, 5, 6, 7});
  // A positive offset moves slot j + k into slot j, so rotate(2) brings 2 to the front, and
  // rotate(-3) then brings the last three slots to the front.
  tile.rotate(2);
  EXPECT_EQ(realValues({2, 3, 4, 5, 6, 7, 0, 1}), decrypt(tile));
  tile.rotate(-3);
  EXPECT_EQ(realValues({7, 0, 1, 2, 3, 4, 5, 6}), decrypt(tile));
}

TEST_F(CTileTest, TileModKeepsTheSignInsideTheOpenInterval)
{
  // Tile::mod keeps the sign of k and returns a value strictly between -5 and 5: 7 gives 2, -7
  // gives -2, and multiples of 5 give 0.
  const std::pair<int, int> cases[] = {{7, 2},  {5, 0},   {4, 4},  {-3, -3},
                                       {-7, -2}, {-10, 0}, {-5, 0}, {0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.second, Tile::mod(c.first, 5)) << "k=" << c.first;
}

TEST_F(CTileTest, SlotSumsAndProducts)
{
  CTile sum = encrypt({1, 2, 3, 4, 5, 6, 7, 8});
  // 1 + 2 + ... + 8 = 36, in every slot.
  sum.innerSum();
  EXPECT_EQ(Values(8, 36.0), decrypt(sum));

  CTile product = encrypt({1, 2, 1, 1, 3, 1, 1, 1});
  // 1*2*1*1*3*1*1*1 = 6 ends up in every slot, and the chain index drops by one for each product
  // step.
  product.multiplySlots();
  EXPECT_EQ(Values(8, 6.0), decrypt(product));
  EXPECT_EQ(2, product.getChainIndex()); // three products

  CTile unchanged = encrypt({1, 2});
  // Equal offsets multiply nothing, as with innerSum, and a zero first offset is refused with the
  // same message.
  unchanged.multiplySlots(4, 4, false);
  EXPECT_EQ(realValues({1, 2}), decrypt(unchanged));
  try {
    unchanged.multiplySlots(0, 8, false);
    FAIL() << "expected a refusal";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("Rotation offsets should be positive.", e.what());
  }

  CTile partial = encrypt({1, 2, 3, 4, 5, 6, 7, 8});
  // With window 3, slot 0 holds 1 + 2 + 3.
  partial.sumExpBySquaringRightToLeft(3);
  EXPECT_EQ(6.0, decrypt(partial)[0].real());
}

TEST_F(CTileTest, ClearLastNSlots)
{
  CTile tile = encrypt({1, 2, 3, 4, 5, 6, 7, 8}, 3);
  // Clearing zero slots must not cost a chain index.
  tile.clearLastNSlots(0);
  EXPECT_EQ(3, tile.getChainIndex());
  // Clearing three slots zeroes slots 5 to 7 and costs one chain index, 3 to 2.
  tile.clearLastNSlots(3);
  EXPECT_EQ(realValues({1, 2, 3, 4, 5}), decrypt(tile));
  EXPECT_EQ(2, tile.getChainIndex());

  // Counts outside 0 to 8 are refused, and the count is echoed in the message.
  for (int n : {-1, 9}) {
    try {
      tile.clearLastNSlots(n);
      FAIL() << "expected a refusal for " << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ("The number of slots to clear must be in the range [0, 8], "
                "while the given number is " +
                    std::to_string(n),
                e.what());
    }
  }
}

TEST_F(CTileTest, CopiesAreDeep)
{
  CTile original = encrypt({1, 2});
  // Each copy form is checked by changing the source or the copy afterwards and decrypting the
  // other.
  CTile copy(original);
  copy.addScalar(1);
  EXPECT_EQ(realValues({1, 2}), decrypt(original));
  CTile assigned(*he);
  assigned = original;
  original.negate();
  EXPECT_EQ(realValues({1, 2}), decrypt(assigned));
  std::unique_ptr<CTile> cloned(original.clone());
  std::shared_ptr<Tile> shared = original.cloneSharedPtr();
  original.negate();
  EXPECT_EQ(realValues({-1, -2}), decrypt(*cloned));
  EXPECT_EQ(realValues({-1, -2}),
            decrypt(dynamic_cast<const CTile&>(*shared)));
  // copy had 1 added to every slot, so the moved-to tile holds 2, 3 and six ones.
  CTile moved(std::move(copy));
  EXPECT_EQ(realValues({2, 3, 1, 1, 1, 1, 1, 1}), decrypt(moved));
}

TEST_F(CTileTest, SavedTileLoadsBackEqualOnTheDefaultDevice)
{
  CTile tile = encrypt({1.5, -2, 3}, 3);
  tile.setScale(4.0);
  std::ostringstream out;
  // save returns the number of bytes written, which must equal the stream's length.
  const std::streamoff written = tile.save(out);
  EXPECT_EQ(static_cast<std::streamoff>(out.str().size()), written);

  // The default device changes between save and load; the loaded tile lands on the new default,
  // GPU 1, with values, chain index and scale as saved.
  he->setDefaultDevice(DEVICE_GPU, 1, false);
  std::istringstream in(out.str());
  std::shared_ptr<CTile> loaded = loadCTile(*he, in);
  EXPECT_EQ(decrypt(tile), decrypt(*loaded));
  EXPECT_EQ(3, loaded->getChainIndex());
  EXPECT_EQ(4.0, loaded->getScale());
  EXPECT_EQ(Device(DEVICE_GPU, 1), loaded->getCurrentDevice());
}

TEST_F(CTileTest, SavingATransparentTileHidesItWithoutLosingValues)
{
  CTile tile = encrypt({1, 2});
  backend(tile).transparent = true;
  std::ostringstream out;
  // Saving first hides the transparent tile in place, so both the original and the loaded tile are
  // non-transparent, and the values 1 and 2 survive.
  tile.save(out);
  EXPECT_FALSE(backend(tile).transparent);
  std::istringstream in(out.str());
  std::shared_ptr<CTile> loaded = loadCTile(*he, in);
  EXPECT_FALSE(backend(*loaded).transparent);
  EXPECT_EQ(realValues({1, 2}), decrypt(*loaded));
}

TEST_F(CTileTest, TileOfAnotherContextIsRefused)
{
  CTile tile = encrypt({1, 2});
  std::ostringstream out;
  tile.save(out);
  // A second context built the same way must still get a different id.
  std::shared_ptr<TestContext> stranger = makeTestContext(8, 5);
  ASSERT_NE(he->getContextId(), stranger->getContextId());
  std::istringstream in(out.str());
  try {
    // Loading the ciphertext under the other context throws runtime_error.
    loadCTile(*stranger, in);
    FAIL() << "expected a context-id error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("loading failed due to mismatching contexts.", e.what());
  }

  // Plaintexts carry no key material and load under any context.
  std::ostringstream plainOut;
  encode({5, 6}).save(plainOut);
  std::istringstream plainIn(plainOut.str());
  std::shared_ptr<PTile> plain = loadPTile(*stranger, plainIn);
  EXPECT_EQ((std::vector<double>{5, 6, 0, 0, 0, 0, 0, 0}),
            Encoder(*stranger).decodeDouble(*plain));
}

TEST_F(CTileTest, AssertCorrectScale)
{
  CTile tile = encrypt({1});
  tile.setScale(1024.0 * 6 * 1.0001); // accurate scale at chain index 5
  ::testing::internal::CaptureStdout();
  // 6144.6144 is off from the expected 6144 by about 0.61, more than the epsilon 1e-2, so a
  // warning is printed; with the last argument false the scale is left alone, and with true below
  // it is replaced by the expected value.
  tile.assertCorrectScale("check", 1e-6, 1e-2, false);
  const std::string warning = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, warning.find("WARNING: check, wrong scale: actual="));
  EXPECT_EQ(1024.0 * 6 * 1.0001, tile.getScale());

  ::testing::internal::CaptureStdout();
  tile.assertCorrectScale("check", 1e-6, 1e-2, true);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(1024.0 * 6, tile.getScale());

  tile.setScale(100);
  try {
    // This mismatch throws runtime_error instead of printing, and the scale stays 100 although the
    // fix flag is true.
    tile.assertCorrectScale("scale test", 1e-6, 1e-3, true, 200);
    FAIL() << "expected a scale error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("ERROR: scale test, wrong scale: actual=100.000000 "
                 "expected=200.000000 diff=100.000000 epsilon=0.001000",
                 e.what());
  }
  EXPECT_EQ(100, tile.getScale());
}

TEST_F(CTileTest, DebugPrintLevels)
{
  CTile tile = encrypt({3, -4});
  std::ostringstream none, low, regular;
  // NONE prints nothing. LOW prints one line with the chain index and the largest absolute value,
  // 4 from -4. REGULAR starts with that line and adds one more.
  tile.debugPrint("t", VERBOSITY_NONE, none);
  tile.debugPrint("t", VERBOSITY_LOW, low);
  tile.debugPrint("t", VERBOSITY_REGULAR, regular);
  EXPECT_EQ("", none.str());
  EXPECT_EQ("CTile t: CI=5, max value=4\n", low.str());
  const std::string regularText = regular.str();
  EXPECT_EQ(0u, regularText.find(low.str()));
  EXPECT_EQ(2, std::count(regularText.begin(), regularText.end(), '\n'));

  // Without a secret key the output drops the values, and with an empty title it also drops the
  // name and colon.
  he->setHasSecretKey(false);
  std::ostringstream noKey;
  tile.debugPrint("", VERBOSITY_REGULAR, noKey);
  EXPECT_EQ("CTile CI=5 NO SECRET KEY\n", noKey.str());
}

TEST_F(CTileTest, StorageLoadsTilesOnlyUnderTheirContext)
{
  FileStorage storage("tiles", true);
  CTile tile = encrypt({1, 2});
  // A tile saved through FileStorage loads back as a CTile under its own context and is refused
  // under another, with the same message loadCTile gives.
  storage.save(tile, "tile");
  std::shared_ptr<CTile> loaded =
      std::dynamic_pointer_cast<CTile>(storage.load(*he, "tile"));
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(realValues({1, 2}), decrypt(*loaded));

  std::shared_ptr<TestContext> stranger = makeTestContext(8, 5);
  ASSERT_NE(he->getContextId(), stranger->getContextId());
  try {
    storage.load(*stranger, "tile");
    FAIL() << "expected a context-id error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("loading failed due to mismatching contexts.", e.what());
  }
}

TEST_F(CTileTest, PlaintextIsMatchedToTheBootstrappedChainIndex)
{
  HeConfigRequirement req = he->getHeConfigRequirement();
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  auto bs = std::make_shared<TestContext>();
  bs->init(req);
  Encoder enc(*bs);

  // Bootstrapping raises the tile to the top before the plaintext is matched,
  // so the plaintext is re-encoded there; matching first would lower the
  // plaintext's partner the wrong way and the backend would see two chain
  // indices.
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "multiplyPlainRaw" : "multiplyPlain");
    bs->log() = TestBackendLog();
    CTile tile(*bs);
    enc.encodeEncrypt(tile, std::vector<double>{2, 3}, 1);
    PTile plain(*bs);
    enc.encode(plain, std::vector<double>{5, 7}, 1);
    if (raw)
      tile.multiplyPlainRaw(plain);
    else
      tile.multiplyPlain(plain);
    EXPECT_EQ(1, bs->log().bootstraps);
    // The plain product ends at 4 after its rescale, and the raw product stays at the bootstrapped
    // 5; the plaintext keeps 1, and the values are 2*5 and 3*7.
    EXPECT_EQ(raw ? 5 : 4, tile.getChainIndex());
    EXPECT_EQ(1, plain.getChainIndex());
    EXPECT_EQ(realValues({10, 21}), decrypt(tile));
  }
}

TEST_F(CTileTest, SlotProductsBootstrapBeforeEveryRound)
{
  HeConfigRequirement req = he->getHeConfigRequirement();
  req.bootstrappable = true;
  req.automaticBootstrapping = true;
  auto bs = std::make_shared<TestContext>();
  bs->init(req);
  Encoder enc(*bs);
  CTile tile(*bs);
  enc.encodeEncrypt(tile, std::vector<double>{1, 2, 3, 1, 1, 1, 1, 1}, 2);
  // Rounds at chain indices 2, 1 (due: raised to 5), then 4.
  tile.multiplySlots();
  // Only the round at chain index 1 bootstraps; after the last round at 4 the tile ends at 3 with
  // 1*2*3 = 6 in every slot.
  EXPECT_EQ(1, bs->log().bootstraps);
  EXPECT_EQ(3, tile.getChainIndex());
  EXPECT_EQ(Values(8, 6.0), decrypt(tile));
}

TEST_F(CTileTest, DebugPrintShowsTheReportedFields)
{
  // Turning on scale reporting and GPU support adds the scale, device and bit usage fields to the
  // LOW line.
  he->setTrait("supportsScaleReporting", true);
  he->setTrait("supportsGpu", true);
  CTile tile = encrypt({3, -4}, 5);
  tile.setScale(8);
  tile.toDevice(DEVICE_GPU, 1);
  std::ostringstream low;
  tile.debugPrint("t", VERBOSITY_LOW, low);
  // The maximum goes through the library's number format, unlike the scale,
  // which switches the stream to fixed notation; bit usage is that of
  // ceil(8 * 4) = 32.
  EXPECT_EQ("CTile t: CI=5, scale=8.000000, current device=GPU1, bit usage=6, "
            "max value=4\n",
            low.str());

  // A mockup context appends (MOCKUP), and the empty title drops the name and colon.
  he->setTrait("isMockup", true);
  std::ostringstream mockup;
  tile.debugPrint("", VERBOSITY_LOW, mockup);
  EXPECT_EQ("CTile CI=5, scale=8.000000, current device=GPU1, bit usage=6, "
            "max value=4 (MOCKUP)\n",
            mockup.str());
}

TEST_F(CTileTest, DebugPrintOfMultiKeyTileShowsNoValues)
{
  HeConfigRequirement req = he->getHeConfigRequirement();
  // A context whose multi-party configuration lists key owner ids {3} prints only the chain index
  // and MULTI KEY for its tiles.
  req.multiPartyConfig = MultiPartyConfig();
  req.multiPartyConfig->keyOwnersIds = {3};
  auto mp = std::make_shared<TestContext>();
  mp->init(req);
  CTile tile(*mp);
  Encoder(*mp).encodeEncrypt(tile, std::vector<double>{1}, 2);
  std::ostringstream out;
  tile.debugPrint("t", VERBOSITY_REGULAR, out);
  EXPECT_EQ("CTile t: CI=2 MULTI KEY\n", out.str());
}
