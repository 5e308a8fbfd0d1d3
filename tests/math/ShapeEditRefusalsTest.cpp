// Edits of a shape or of one of its dims that would make its content lie:
// unknown slots read as elements, tile counts an int cannot hold, and slot
// lists that write where the shape keeps no element.
#include "math/TTPermutator.h"
#include "math/TTShape.h"
#include "tests/TestUtils.h"
#include "tests/math/TTShapeTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vantelis {
namespace {

std::string growthRefusal(const std::string& op, const std::string& dim, int from,
                          int to)
{
  return op + " cannot grow dimension " + dim + " from " + std::to_string(from) +
         " to " + std::to_string(to) +
         ": its unused slots hold unknown values, which would become elements. "
         "Clear the unknowns first (clearUnknowns).";
}

const int shapeEditMostInt = std::numeric_limits<int>::max();

TEST(ShapeEditRefusals, GrowingOverUnknownSlotsIsRefusedByEverySetter)
{
  // [4/4, 1?/4] is what summing a 4x4 tensor over dim 1 leaves: partial sums
  // sit in slots 1 to 3 of every row.
  const TTShape summed = tttest::shapeOf({4, 4}, {4, 1});
  struct Case
  {
    std::string name;
    std::function<void(TTShape&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"dim setter", [](TTShape& s) { s.getDim(1).setOriginalSize(3, false); },
       growthRefusal("setOriginalSize", "[1?/4]", 1, 3)},
      {"keeping the interleaved size",
       [](TTShape& s) { s.getDim(1).setOriginalSize(4, true); },
       growthRefusal("setOriginalSize", "[1?/4]", 1, 4)},
      {"shape setter", [](TTShape& s) { s.setOriginalSizes({4, 3}, false); },
       growthRefusal("setOriginalSizes", "1", 1, 3)},
      {"reinterpreting", [](TTShape& s) { s.getDim(1).reinterpretOriginalSize(2); },
       growthRefusal("reinterpretOriginalSize", "[1?/4]", 1, 2)},
      {"adjusting to a wider operand",
       [](TTShape& s) {
         s.applyCompatibilityAdjustments(tttest::shapeOf({4, 4}, {4, 3}),
                                         ADDITIVE_ACTION_TYPE);
       },
       growthRefusal("applyCompatibilityAdjustments", "[1?/4]", 1, 3)},
  };
  for (const Case& c : cases) {
    TTShape s = summed;
    s.getDim(1).setAreUnusedSlotsUnknown(true);
    const TTShape before = s;
    EXPECT_EQ(testutil::messageOf([&] { c.edit(s); }), c.message) << c.name;
    EXPECT_EQ(before, s) << c.name;
    // Once the unknowns are declared gone (say, after clearing the slots)
    // the same edit goes through.
    s.clearUnknowns();
    c.edit(s);
    EXPECT_GT(s.getDim(1).getOriginalSize(), 1) << c.name;
  }
  // Shrinking never reads an unknown slot.
  TTShape s = summed;
  s.getDim(1).setAreUnusedSlotsUnknown(true);
  s.getDim(0).setAreUnusedSlotsUnknown(false);
  s.setOriginalSizes({3, 1}, false);
  EXPECT_EQ("[3/4, 1?/4]", tttest::text(s));
}

TEST(ShapeEditRefusals, ARefusedEditLeavesDimAndShapeAsTheyWere)
{
  struct Case
  {
    std::string name;
    std::function<void(TTDim&)> edit;
  };
  const std::vector<Case> cases = {
      {"tile size 0", [](TTDim& d) { d.setTileSize(0); }},
      {"tile size 3", [](TTDim& d) { d.setTileSize(3); }},
      {"original size 0", [](TTDim& d) { d.setOriginalSize(0, false); }},
      {"duplicated over a size of 5", [](TTDim& d) { d.setNumDuplicated(2); }},
      {"reduced to 0", [](TTDim& d) { d.reduceOriginalSize(0, -1); }},
      {"complex packed odd size", [](TTDim& d) { d.setIsComplexPacked(true); }},
  };
  for (const Case& c : cases) {
    TTDim d(5, 4, 1, false, true);
    EXPECT_THROW(c.edit(d), std::exception) << c.name;
    EXPECT_EQ(TTDim(5, 4, 1, false, true), d) << c.name;
    EXPECT_EQ("5~/4", tttest::text(d)) << c.name;
  }

  // A shape edit refused at its second dim keeps the first one too.
  TTShape s = tttest::shapeOf({4, 4}, {3, 3});
  const TTShape before = s;
  EXPECT_THROW(s.setOriginalSizes({2, 0}, false), std::invalid_argument);
  EXPECT_EQ(before, s);
}

TEST(ShapeEditRefusals, TileCountsAnIntCannotHoldAreRefusedWhenBuilt)
{
  const std::string overflow =
      "Shape tile or tile grid sizes overflow: its tiles or its tile grid "
      "would hold more than 2147483647 entries";
  struct Case
  {
    std::string name;
    std::function<void(TTShape&)> build;
    int dimsKept;
  };
  const std::vector<Case> cases = {
      {"two dims of the largest int", [](TTShape& s) {
         s.addDim(TTDim(shapeEditMostInt, 1));
         s.addDim(TTDim(shapeEditMostInt, 1));
       }, 1},
      {"2^31 tiles exactly", [](TTShape& s) {
         s.addDim(TTDim(1 << 16, 1));
         s.insertDimAt(TTDim(1 << 15, 1), 0);
       }, 1},
      {"original sizes set at once", [](TTShape& s) {
         s.addDim(TTDim(1, 1));
         s.addDim(TTDim(1, 1));
         s.addDim(TTDim(4, 1));
         s.setOriginalSizes({shapeEditMostInt, shapeEditMostInt, 4}, false);
       }, 3},
      {"tiles of 2^32 slots", [](TTShape& s) { s = TTShape({1 << 16, 1 << 16}); }, 0},
  };
  for (const Case& c : cases) {
    TTShape s;
    EXPECT_EQ(tttest::thrownMessage<std::invalid_argument>([&] { c.build(s); }),
              overflow)
        << c.name;
    EXPECT_EQ(c.dimsKept, s.getNumDims()) << c.name;
  }

  // Counted in 64 bits, the largest grid an int holds is reported whole.
  TTShape largest;
  largest.addDim(TTDim(1 << 16, 1));
  largest.addDim(TTDim((1 << 15) - 1, 1));
  EXPECT_EQ(std::int64_t(1 << 16) * ((1 << 15) - 1), largest.getNumUsedTiles());

  // A dim reached by reference and grown past the limit is refused by the
  // next count, instead of a wrapped count reaching an allocation.
  TTShape grown = tttest::shapeOf({1, 1, 1}, {2, 2, 4});
  grown.getDim(0).setOriginalSize(shapeEditMostInt, false);
  grown.getDim(1).setOriginalSize(shapeEditMostInt, false);
  EXPECT_EQ(tttest::thrownMessage<std::invalid_argument>(
                [&] { grown.getNumUsedTiles(); }),
            overflow);
}

TEST(ShapeEditRefusals, LoaderAndBuilderShareTheCountRefusal)
{
  // Saved by hand: two dims of the largest int, tile 1 each.
  std::string bytes = testutil::le32(2) + testutil::b8(false);
  for (int i = 0; i < 2; ++i)
    bytes += testutil::le32(shapeEditMostInt) + testutil::le32(1) +
             testutil::le32(1) + testutil::b8(false) + testutil::b8(false) +
             testutil::b8(false) + testutil::b8(false);
  std::istringstream in(bytes);
  TTShape loaded;
  EXPECT_EQ(testutil::messageOf([&] { loaded.load(in); }),
            "Cannot load TTShape: tile or tile grid sizes overflow");
}

class ShapeEditPermutatorTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(16, 4); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> ShapeEditPermutatorTest::he;

TEST_F(ShapeEditPermutatorTest, SlotListsMayWriteOnlyWhereTheDestinationKeepsElements)
{
  using FID = FlatIndexDetails;
  // [4/4, 3/4]: column 3 (slot 3 of every row of 4) holds no element.
  const CTileTensor src = tttest::encryptTensor(
      *he, tttest::shapeOf({4, 4}, {4, 3}), tttest::sampleTensor({4, 3}));
  const TTShape dest = src.getShape();
  for (int slot : {3, 7, 15}) {
    const PermutationList perm = {{FID(0, 0), FID(0, 0)}, {FID(0, slot), FID(0, 1)}};
    EXPECT_EQ(testutil::messageOf([&] { TTPermutator(src, perm, dest, 1.0); }),
              "The permutation of TTPermutator names destination slot " +
                  std::to_string(slot) +
                  " of tile 0, which holds no element of the destination "
                  "shape [4/4, 3/4]")
        << slot;
  }
  // Duplicated copies are elements of the destination: they may be written.
  const TTShape dup = tttest::shapeOf({4, 4}, {4, 1}).getWithDuplicatedDim(1);
  PermutationList copies;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      copies.push_back({FID(0, 4 * r + c), FID(0, 4 * r)});
  TTPermutator permutator(src, copies, dup, 1.0);
  CTileTensor res(*he);
  permutator.getPermutation(res);
  EXPECT_LE(res.assertIntegrity(1e-9), 1e-9);
}

} // namespace
} // namespace vantelis
