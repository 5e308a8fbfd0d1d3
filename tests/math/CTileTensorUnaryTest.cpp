// Per-tile operations, scalars and plaintext masks of encrypted tile
// tensors, on the mockup and on CKKS, against plain references.
#include "hebase/Encoder.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

#include <cmath>

namespace vantelis {
namespace {

using tttest::expectDecrypts;
using tttest::sampleTensor;
using tttest::shapeOf;

class CTileTensorUnaryTest : public tttest::AlgebraBackendTest
{
protected:
  // Chain index of a fresh encryption; each level expectation below counts down from it.
  int top() const { return he().getTopChainIndex(); }

  /// 5 x 3 over two tiles of 4 x 4 slots: both dims have unused slots.
  static TTShape shape() { return shapeOf({TTDim(5, 4), TTDim(3, 4)}); }
  // Called both to encrypt and to build every reference, so the checks rely on sampleTensor giving
  // the same data on each call.
  static DoubleTensor values() { return sampleTensor({5, 3}, -2); }

  // Gives each case its own ciphertext, so one case's changes never reach another; the tests read
  // its chain index as top().
  CTileTensor encrypted() const
  {
    return tttest::encryptTensor(he(), shape(), values());
  }

  // Takes the tensor by value and applies f to every flat element of the copy, so the caller's
  // tensor, usually a fresh values(), is left as it was.
  static DoubleTensor map(DoubleTensor t, const std::function<double(double)>& f)
  {
    for (int i = 0; i < t.size(); ++i)
      t.at(i) = f(t.at(i));
    return t;
  }
};

TEST_P(CTileTensorUnaryTest, PerTileOperationsAgreeWithPlainReference)
{
  // One in-place operation, paired with the elementwise function that its decryption must match.
  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    std::function<double(double)> expected;
    /// Levels consumed; -1 where the backends differ.
    int levelsUsed;
  };
  const auto same = [](double x) { return x; };
  const auto squared = [](double x) { return x * x; };
  // Level counts show which forms rescale: the integer multiplyScalar overloads keep the level,
  // while square, the two split squaring forms and multiplyScalarRaw plus rescale each land one
  // level down; setChainIndex(top() - 3) therefore counts as 3 levels.
  const std::vector<Case> cases = {
      {"negate", [](CTileTensor& c) { c.negate(); }, [](double x) { return -x; }, 0},
      {"conjugate", [](CTileTensor& c) { c.conjugate(); }, same, 0},
      {"relinearize", [](CTileTensor& c) { c.relinearize(); }, same, 0},
      {"square", [](CTileTensor& c) { c.square(); }, squared, 1},
      {"squareRaw then relinearizeAndRescale",
       [](CTileTensor& c) {
         c.squareRaw();
         c.relinearizeAndRescale();
       },
       squared, 1},
      {"squareRaw then relinearize and rescale",
       [](CTileTensor& c) {
         // Relinearize and rescale done as two calls must end at the same level as the fused
         // relinearizeAndRescale above.
         c.squareRaw();
         c.relinearize();
         c.rescale();
       },
       squared, 1},
      {"multiplyScalarRaw then rescale",
       [](CTileTensor& c) {
         c.multiplyScalarRaw(0.5);
         c.rescale();
       },
       [](double x) { return 0.5 * x; }, 1},
      {"imaginary unit twice",
       [](CTileTensor& c) {
         // i times i is -1, so two products negate each element; the levels they spend differ per
         // backend, hence -1.
         c.multiplyImaginaryUnit();
         c.multiplyImaginaryUnit();
       },
       [](double x) { return -x; }, -1},
      {"nullifyImaginaryPart of x + ix",
       [](CTileTensor& c) {
         // getMultiplyImaginaryUnit copies c before add changes it, so the sum is x + ix and
         // dropping the imaginary part leaves x.
         c.add(c.getMultiplyImaginaryUnit());
         c.nullifyImaginaryPart();
       },
       same, -1},
      {"multiplyScalar(int)", [](CTileTensor& c) { c.multiplyScalar(3); },
       [](double x) { return 3 * x; }, 0},
      {"multiplyScalar(int64)", [](CTileTensor& c) { c.multiplyScalar(-2L); },
       [](double x) { return -2 * x; }, 0},
      {"reduceChainIndex", [](CTileTensor& c) { c.reduceChainIndex(); }, same, 1},
      {"setChainIndex", [this](CTileTensor& c) { c.setChainIndex(top() - 3); },
       same, 3},
      {"reEncrypt after reduceChainIndex",
       [](CTileTensor& c) {
         c.reduceChainIndex();
         // Re-encryption must bring the tensor from one level down back to top().
         c.reEncrypt();
       },
       same, 0},
  };
  for (const Case& c : cases) {
    // Labels any failure inside the loop with the case name.
    SCOPED_TRACE(c.name);
    CTileTensor t = encrypted();
    c.op(t);
    expectDecrypts(he(), t, map(values(), c.expected), eps(), c.name);
    // None of these operations may change the shape or its unknown-slot flags.
    EXPECT_EQ(shape(), t.getShape());
    // A negative count skips only the level check; the value and shape checks still run.
    if (c.levelsUsed >= 0) {
      EXPECT_EQ(top() - c.levelsUsed, t.getChainIndex());
    }
  }
}

TEST_P(CTileTensorUnaryTest, CopyingFormsLeaveTheSourceUnchanged)
{
  // Const, so only the get* forms compile on it; the final checks prove they left it untouched.
  const CTileTensor source = encrypted();
  const std::vector<std::pair<std::string, CTileTensor>> copies = {
      {"getConjugate", source.getConjugate()},
      {"getRelinearize", source.getRelinearize()},
      {"getSquare", source.getSquare()},
      {"getReduceChainIndex", source.getReduceChainIndex()},
      {"getSetChainIndex", source.getSetChainIndex(top() - 2)},
      {"getSetChainIndex(other)",
       source.getSetChainIndex(source.getReduceChainIndex())},
  };
  for (const auto& copy : copies)
    EXPECT_LE(copy.second.getChainIndex(), top()) << copy.first;
  // Indices 4 and 5 follow the order of the list above; reordering it breaks these checks.
  EXPECT_EQ(top() - 2, copies[4].second.getChainIndex());
  EXPECT_EQ(top() - 1, copies[5].second.getChainIndex());
  expectDecrypts(he(), copies[2].second, map(values(), [](double x) { return x * x; }),
                 eps(), "square");
  expectDecrypts(he(), source, values(), eps(), "source");
  EXPECT_EQ(top(), source.getChainIndex());
}

TEST_P(CTileTensorUnaryTest, UnknownUnusedSlotsStayDeclaredUnknown)
{
  CTileTensor t = encrypted();
  // Adding without the mask writes into unused slots as well, so the shape marks them as unknown.
  t.addScalar(1.0, false);
  ASSERT_TRUE(t.getShape().containsUnknownUnusedSlots());
  const TTShape unknownShape = t.getShape();
  t.negate();
  t.conjugate();
  t.multiplyScalar(2);
  EXPECT_EQ(unknownShape, t.getShape());
  // Conjugation leaves these real values as they are, so the reference is only negated and
  // doubled: x = 1 gives -2 * (1 + 1) = -4.
  expectDecrypts(he(), t, map(values(), [](double x) { return -2 * (x + 1); }),
                 eps(), "negated, conjugated, doubled");
}

TEST_P(CTileTensorUnaryTest, ReEncryptKeepsOnlyTheRealPart)
{
  CTile tile(he());
  Encoder encoder(he());
  // 16 slots holding 1 + 2i fill the single 4 x 4 tile.
  encoder.encodeEncrypt(tile, std::vector<std::complex<double>>(
                                  16, std::complex<double>(1, 2)));
  CTileTensor t = CTileTensor::createSingleTile(he(), TTShape({4, 4}), tile,
                                                TTShape({4, 4}));
  // Only the real part survives, so slot 0 reads back as 1 + 0i.
  t.reEncrypt();
  const std::vector<std::complex<double>> back =
      encoder.decryptDecodeComplex(t.getTileByFlatIndex(0));
  EXPECT_NEAR(1.0, back[0].real(), eps());
  EXPECT_NEAR(0.0, back[0].imag(), eps());
}

TEST_P(CTileTensorUnaryTest, ReEncryptionKeepsBothElementsOfAComplexSlot)
{
  // Along a complex-packed dim a slot holds element 2k in its real part and
  // element 2k + 1 in its imaginary part.
  const TTShape packed =
      shapeOf({TTDim(8, 4, 1, false, false, true), TTDim(3, 4)});
  const DoubleTensor expected = sampleTensor({8, 3}, -2);
  struct Case
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    int chainIndex;
  };
  const std::vector<Case> cases = {
      {"reEncrypt", [](CTileTensor& c) { c.reEncrypt(); }, top()},
      {"fakeBootstrap", [](CTileTensor& c) { c.fakeBootstrap(); }, top()},
      {"adjustChainIndex upwards", [](CTileTensor& c) { c.adjustChainIndex(3); }, 3},
  };
  for (const Case& c : cases) {
    // The fourth argument is the chain index to encrypt at, so each case starts at level 1.
    CTileTensor t = tttest::encryptTensor(he(), packed, expected, 1);
    c.op(t);
    EXPECT_EQ(c.chainIndex, t.getChainIndex()) << c.name;
    expectDecrypts(he(), t, expected, eps(), c.name);
  }
}

TEST_P(CTileTensorUnaryTest, ScalarsThroughMasksKeepUnusedSlotsZero)
{
  const auto plus = [](double v) {
    // Builds a reference that adds v, so plus(1.5) maps 2 to 3.5.
    return [v](double x) { return x + v; };
  };

  CTileTensor kept = encrypted();
  // The masked form adds only to used slots, so the shape stays clean and no level is spent.
  kept.addScalar(1.5, true);
  EXPECT_EQ(shape(), kept.getShape());
  expectDecrypts(he(), kept, map(values(), plus(1.5)), eps(), "masked add");
  EXPECT_EQ(top(), kept.getChainIndex());

  // Every slot gets the value: only dims that have unused slots turn
  // unknown.
  CTileTensor everywhere = tttest::encryptTensor(
      he(), shapeOf({TTDim(4, 4), TTDim(3, 4)}), sampleTensor({4, 3}));
  everywhere.addScalar(1.5, false);
  EXPECT_FALSE(everywhere.getShape().getDim(0).getAreUnusedSlotsUnknown());
  EXPECT_TRUE(everywhere.getShape().getDim(1).getAreUnusedSlotsUnknown());
  expectDecrypts(he(), everywhere, map(sampleTensor({4, 3}), plus(1.5)), eps(),
                 "add everywhere");
  // A copy made by addScalar keeps the unknown flag of its source.
  const CTileTensor copy = everywhere.getAddScalar(1);
  EXPECT_TRUE(copy.getShape().getDim(1).getAreUnusedSlotsUnknown());

  // The mask product zeroes the unknown slots and clears the flags.
  everywhere.multiplyScalar(0.5);
  EXPECT_FALSE(everywhere.getShape().containsUnknownUnusedSlots());
  expectDecrypts(he(), everywhere,
                 map(sampleTensor({4, 3}), [](double x) { return 0.5 * (x + 1.5); }),
                 eps(), "multiplied by a mask");
  // Clearing the unknowns costs the one rescale of the mask product.
  EXPECT_EQ(top() - 1, everywhere.getChainIndex());

  CTileTensor cleared = encrypted();
  cleared.addScalar(2, false);
  // The copying form drops the unknown slots; the reference is x + 2 in every used slot.
  const CTileTensor clearedCopy = cleared.getClearUnknowns();
  EXPECT_FALSE(clearedCopy.getShape().containsUnknownUnusedSlots());
  expectDecrypts(he(), clearedCopy, map(values(), plus(2)), eps(), "cleared");

  // Nothing unknown: no level is spent.
  CTileTensor clean = encrypted();
  clean.clearUnknowns();
  EXPECT_EQ(top(), clean.getChainIndex());
  expectDecrypts(he(), clean.getMultiplyScalar(-1.5),
                 map(values(), [](double x) { return -1.5 * x; }), eps(),
                 "getMultiplyScalar");
}

TEST_P(CTileTensorUnaryTest, FillingUnusedSlotsMakesThemElements)
{
  // Dim 0: 5 elements in 2 tiles of 4, so positions 5 to 7 are unused.
  CTileTensor t = encrypted();
  // Fills rows 5 to 7 of dim 0 with 2.5 and makes them elements, so the original size grows from 5
  // to 8 with no level spent.
  t.fillUnusedSlotsWithVal(0, 2.5);
  EXPECT_EQ(8, t.getShape().getDim(0).getOriginalSize());
  EXPECT_FALSE(t.getShape().getDim(0).getAreUnusedSlotsUnknown());
  // The mask reaches the unused slots of dim 1 too.
  EXPECT_TRUE(t.getShape().getDim(1).getAreUnusedSlotsUnknown());
  DoubleTensor expected({8, 3});
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 3; ++j)
      expected.at(i, j) = i < 5 ? values().at(i, j) : 2.5;
  expectDecrypts(he(), t, expected, eps(), "filled");
  EXPECT_EQ(top(), t.getChainIndex());

  CTileTensor ones = tttest::encryptTensor(
      he(), shapeOf({TTDim(4, 4), TTDim(3, 4)}), sampleTensor({4, 3}));
  const TTShape before = ones.getShape();
  // Dim 0 has no unused slots, so this call must not change the shape.
  ones.fillUnusedSlotsWithOnes(0);
  EXPECT_EQ(before, ones.getShape()) << "no unused slots along dim 0";
  ones.fillUnusedSlotsWithOnes(1);
  DoubleTensor withOnes({4, 4});
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      withOnes.at(i, j) = j < 3 ? sampleTensor({4, 3}).at(i, j) : 1;
  expectDecrypts(he(), ones, withOnes, eps(), "ones");
}

TEST_P(CTileTensorUnaryTest, DuplicatedAndMaskedTileFillsTheUsedSlots)
{
  const CTileTensor t = encrypted();
  CTile tile(he());
  Encoder(he()).encodeEncrypt(tile, 1.25);
  // The one-scalar tile is copied into each tile of the layout and masked, so every used element
  // reads 1.25 and the shape is kept.
  const CTileTensor res = t.internalDuplicateAndMaskTile(tile);
  EXPECT_EQ(shape(), res.getShape());
  DoubleTensor expected({5, 3});
  expected.init({5, 3}, 1.25);
  expectDecrypts(he(), res, expected, eps(), "duplicated tile");

  const PTileTensor mask = t.getPlainScalarMask(-3);
  // A scalar mask must pass its own integrity check within eps().
  EXPECT_LE(mask.assertIntegrity(eps()), eps());
}

TEST(CTileTensorComplexBootstrapTest, ABootstrapForRealDataIsRefusedAlongAComplexPackedDim)
{
  // A bootstrap for real data refreshes the real parts only: the elements in
  // the imaginary parts would be lost (the mockup keeps them, CKKS does not).
  const TTShape packed =
      shapeOf({TTDim(8, 4, 1, false, false, true), TTDim(3, 4)});
  const DoubleTensor values = sampleTensor({8, 3}, -2);
  // Scales a copy of values by the factor each case is expected to apply.
  const auto scaled = [&](double factor) {
    DoubleTensor t = values;
    for (int i = 0; i < t.size(); ++i)
      t.at(i) *= factor;
    return t;
  };
  struct Door
  {
    std::string name;
    std::function<void(CTileTensor&)> op;
    double factor;
  };
  const std::vector<Door> doors = {
      {"bootstrap", [](CTileTensor& c) { c.bootstrap(); }, 1},
      {"multiplyScalar", [](CTileTensor& c) { c.multiplyScalar(0.5); }, 0.5},
      {"multiplyScalarRaw", [](CTileTensor& c) { c.multiplyScalarRaw(0.5); }, 0.5},
  };
  // Builds a new mockup context for each setting of support_complex_data, with automatic
  // bootstrapping turned on.
  for (bool complexData : {false, true}) {
    HeConfigRequirement req = HeConfigRequirement::insecure(16, 6, 40, 10);
    req.bootstrappable = true;
    req.automaticBootstrapping = true;
    req.bootstrapConfig = BootstrapConfig();
    req.bootstrapConfig->support_complex_data = complexData;
    MockupContext he;
    he.init(req);
    const int minimum = he.getMinChainIndexForBootstrapping();
    for (const Door& door : doors) {
      const std::string name =
          door.name + (complexData ? " for complex data" : " for real data");
      // Starting at the minimum bootstrapping index makes each of the three operations bootstrap.
      CTileTensor t = tttest::encryptTensor(he, packed, values, minimum);
      if (complexData) {
        door.op(t);
        // With complex support the tensor is refreshed above the minimum and keeps both parts,
        // scaled by the operation's factor.
        EXPECT_GT(t.getChainIndex(), minimum) << name;
        expectDecrypts(he, t, scaled(door.factor), 1e-9, name);
        continue;
      }
      // Without complex support each operation must fail with this message before changing
      // anything: the level and the values stay as they were.
      EXPECT_EQ(testutil::messageOf([&] { door.op(t); }),
                "Operation bootstrap is not applicable to complex packed "
                "dimension")
          << name;
      EXPECT_EQ(minimum, t.getChainIndex()) << name;
      expectDecrypts(he, t, values, 1e-9, name);
    }
  }
}

// Runs every fixture test once on the mockup backend and once on the seal backend, naming each run
// through backendName.
INSTANTIATE_TEST_SUITE_P(Backends, CTileTensorUnaryTest, ::testing::Values("mockup", "seal"),
                         tttest::backendName);

} // namespace
} // namespace vantelis
