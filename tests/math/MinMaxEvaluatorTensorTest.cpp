// Maximum and argmax along tile-tensor dimensions, the league and
// hierarchical argmax, and the post-processing of argmax indicators, on a
// bootstrapping mockup against clear references.
#include "math/MinMaxEvaluator.h"

#include "math/FunctionEvaluator.h"
#include "math/TTEncoder.h"
#include "tests/math/MinMaxTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantelis {
namespace {

using tttest::decryptTensor;
using tttest::encryptTensor;

/// The maximum along dim 0 of a two-dimensional tensor and its one-hot.
void clearMaxOverDim0(const DoubleTensor& v, DoubleTensor& max,
                      DoubleTensor& oneHot)
{
  // Ties go to the lowest row, because only a strictly greater value replaces best. A column {0.2,
  // 0.5, 0.5} gives best = 1. The maxima are kept in one row, the shape dim 0 has once it is
  // reduced.
  const int rows = v.getDimSize(0), cols = v.getDimSize(1);
  max = DoubleTensor({1, cols});
  oneHot = DoubleTensor({rows, cols});
  for (int c = 0; c < cols; ++c) {
    int best = 0;
    for (int r = 1; r < rows; ++r)
      if (v.at(r, c) > v.at(best, c))
        best = r;
    max.at(0, c) = v.at(best, c);
    // Each column's one-hot has exactly one 1, in the row chosen above.
    for (int r = 0; r < rows; ++r)
      oneHot.at(r, c) = r == best ? 1 : 0;
  }
}

/// Distinct values in [lo, lo + 1) whose gaps are at least 1 / (2 rows).
DoubleTensor spreadValues(int rows, int cols, double lo)
{
  // Entry (r, c) is lo + ((7r + 3c) mod rows) / rows. With rows = 10 and c = 0, rows 0..9 get 0,
  // .7, .4, .1, .8, .5, .2, .9, .6, .3. The values are distinct only when rows shares no factor
  // with 7, which holds for every size used here. With rows = 1 every entry is lo.
  DoubleTensor t({rows, cols});
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      t.at(r, c) = lo + ((r * 7 + c * 3) % rows) / static_cast<double>(rows);
  return t;
}

// Ten candidates along dim 0 with a tile size of 4 fill three tiles, ceil(10 / 4), and the last
// tile has two unused slots. The column-wise maximum must be found across the tiles and not only
// within one.
TEST(MinMaxOverDimTest, MaxOverDimAcrossThreeTilesWithUnusedSlots)
{
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  MinMaxEvaluator mm(*he, fe);
  // The sign parameters are set explicitly here. spreadValues(10, ...) leaves gaps of 0.1 between
  // the candidates of a column.
  mm.setSignParameters(5, 2);
  TTShape shape({4, 2});
  shape.setOriginalSizes({10, 2}, false);
  const DoubleTensor v = spreadValues(10, 2, 0);
  CTileTensor ctt = encryptTensor(*he, shape, v);
  CTileTensor indicators(*he);
  // The values lie in [0, 1), so every difference between candidates stays below maxDiff 1. ctt is
  // overwritten with the maxima and indicators is filled.
  mm.maxOverDim(ctt, indicators, 0, 1.0, 0.0);

  DoubleTensor max, oneHot;
  clearMaxOverDim0(v, max, oneHot);
  const TTDim& d = ctt.getShape().getDim(0);
  // After the call dim 0 holds one value. It is copied into all 4 slots of the tile dim and needs
  // a single tile externally.
  EXPECT_EQ(1, d.getOriginalSize());
  EXPECT_EQ(4, d.getNumDuplicated());
  EXPECT_EQ(1, d.getExternalSize());
  // The indicators keep the input's original sizes {10, 2}, one entry per candidate.
  EXPECT_EQ(shape.getOriginalSizes(false),
            indicators.getShape().getOriginalSizes(false));
  tttest::expectTensorNear(max, decryptTensor(*he, ctt), 0.01, "max");
  tttest::expectTensorNear(oneHot, decryptTensor(*he, indicators), 0.02,
                           "indicators");
}

TEST(MinMaxOverDimTest, OneTileAndDuplicatedDims)
{
  // Three candidates in a tile dim of 4 fit in one tile and leave one free slot.
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  TTShape shape({4, 2});
  shape.setOriginalSizes({3, 2}, false);
  const DoubleTensor v = spreadValues(3, 2, -0.5);
  CTileTensor ctt = encryptTensor(*he, shape, v);
  CTileTensor indicators(*he);
  // The values lie in [-0.5, 0.5), so their differences stay below 1. The last argument is -0.5,
  // the same as the lowest value the candidates can take.
  mm.maxOverDim(ctt, indicators, 0, 1.0, -0.5);
  DoubleTensor max, oneHot;
  clearMaxOverDim0(v, max, oneHot);
  tttest::expectTensorNear(max, decryptTensor(*he, ctt), 0.01, "one tile");
  tttest::expectTensorNear(oneHot, decryptTensor(*he, indicators), 0.02,
                           "one tile indicators");

  // A dim that already holds one value everywhere is its own maximum.
  const DoubleTensor row = spreadValues(1, 2, 0);
  TTShape dup({4, 2});
  dup.setOriginalSizes({1, 2}, false);
  dup.getDim(0).setFullyDuplicated();
  CTileTensor single = encryptTensor(*he, dup, row);
  mm.maxOverDim(single, indicators, 0, 1.0, 0);
  // A tolerance of 0 requires the value to pass through untouched, not through an approximated
  // comparison.
  tttest::expectTensorNear(row, decryptTensor(*he, single), 0, "duplicated");
  DoubleTensor ones;
  ones.init(std::vector<int>{1, 2}, 1.0);
  tttest::expectTensorNear(ones, decryptTensor(*he, indicators), 0, "ones");

  // A two-dim shape has no dim 2.
  EXPECT_THROW(mm.maxOverDim(single, indicators, 2, 1.0, 0),
               std::invalid_argument);
  // A zero or negative maxDiff is refused. Each case gets a fresh encryption, so that no call sees
  // a tensor already changed by an earlier one.
  for (double maxDiff : {0.0, -2.0}) {
    CTileTensor c = encryptTensor(*he, shape, v);
    EXPECT_THROW(mm.maxOverDim(c, indicators, 0, maxDiff, 0),
                 std::invalid_argument);
  }
}

// A tournament step of 1 pairs row r with row r ^ 1, that is (0, 1) and (2, 3). In column 0 the
// rows hold 0, .75, .5, .25, so rows 0 and 1 both get .75 with indicators 0 and 1.
TEST(MinMaxOverDimTest, TournamentOverDimComparesNeighbours)
{
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  TTShape shape({4, 2});
  shape.setOriginalSizes({4, 2}, false);
  const DoubleTensor v = spreadValues(4, 2, 0);
  CTileTensor ctt = encryptTensor(*he, shape, v);
  // The indicator tensor is given the input's shape before the call, not left empty.
  CTileTensor ind(*he, ctt.getShape());
  mm.tournamentOverDim(ctt, ind, 0, 1);
  const DoubleTensor got = decryptTensor(*he, ctt);
  const DoubleTensor gotInd = decryptTensor(*he, ind);
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 4; ++r) {
      const int partner = r ^ 1;
      EXPECT_NEAR(std::max(v.at(r, c), v.at(partner, c)), got.at(r, c), 0.01);
      EXPECT_NEAR(v.at(r, c) > v.at(partner, c) ? 1 : 0, gotInd.at(r, c), 0.01);
    }
}

// For each case, slots is the mockup's slot count and candidates is the size of dim 0. Dim 0 is
// tiled by tileSize, and dim 1 gets slots / tileSize with an original size of others.
struct HierarchicalCase
{
  std::string name;
  int slots;
  int candidates;
  int tileSize;
  int others;
};

TEST(HierarchicalArgmaxTest, LeaguesAndTournamentsFindTheMaximum)
{
  // The cases are one tile holding 16 of 64 slots, a tile dim exactly as large as the candidates,
  // and 3 candidates in a tile dim of 4 with one padding slot.
  const std::vector<HierarchicalCase> cases = {
      {"16 in a tile of 64", 64, 16, 64, 1},
      {"8 in a tile of 8", 16, 8, 8, 2},
      {"3 in a tile of 4", 8, 3, 4, 2},
  };
  for (const HierarchicalCase& c : cases) {
    auto he = mmtest::makeMockup(c.slots);
    const FunctionEvaluator fe(*he);
    MinMaxEvaluator mm(*he, fe);
    mm.setSignParameters(5, 2);
    TTShape shape({c.tileSize, c.slots / c.tileSize});
    shape.setOriginalSizes({c.candidates, c.others}, false);
    // The values lie in [0.5, 1.5), so differences stay below 1, well inside maxDiff 2.
    const double maxDiff = 2;
    const DoubleTensor v = spreadValues(c.candidates, c.others, 0.5);
    CTileTensor ctt = encryptTensor(*he, shape, v);
    CTileTensor res(*he);
    mm.hierarchicalArgmaxOverDim(ctt, res, 0, maxDiff, 0);
    DoubleTensor max, oneHot;
    clearMaxOverDim0(v, max, oneHot);
    tttest::expectTensorNear(max, decryptTensor(*he, ctt), 0.02, c.name);
    DoubleTensor ind = decryptTensor(*he, res);
    // The indicators may keep padding positions along dim 0. Only the candidates' rows are
    // compared with the one-hot.
    ind.resizeDim(0, c.candidates);
    tttest::expectTensorNear(oneHot, ind, 0.05, c.name + " indicators");
  }
}

// With tile 16, five candidates leave padding and free slots. With tile 8 they leave only three
// padding slots, so both layouts are checked.
TEST(HierarchicalArgmaxTest, PaddingDoesNotOffsetTheMaximum)
{
  // 5 candidates in a tile of 16: three padding candidates, and eight free
  // slots that the copies of the league fill. With maxDiff 1 nothing masks
  // the free slots, so a pad value there would shift every copy.
  for (int tile : {16, 8}) {
    // Twice the tile size in slots gives tile dim 1 the size 2, so both columns share one tile.
    auto he = mmtest::makeMockup(tile * 2);
    const FunctionEvaluator fe(*he);
    MinMaxEvaluator mm(*he, fe);
    mm.setSignParameters(5, 2);
    TTShape shape({tile, 2});
    shape.setOriginalSizes({5, 2}, false);
    DoubleTensor v({5, 2});
    // Entry i is 0.3 + 0.07 * ((3i) mod 10). For i = 0..9 the factors are 0, 3, 6, 9, 2, 5, 8, 1,
    // 4, 7, so all ten values differ and lie in [0.3, 0.93].
    for (int i = 0; i < v.size(); ++i)
      v.at(i) = 0.3 + 0.07 * ((i * 3) % 10);
    CTileTensor ctt = encryptTensor(*he, shape, v);
    CTileTensor res(*he);
    // -0.05 lies below every candidate value.
    mm.hierarchicalArgmaxOverDim(ctt, res, 0, 1.0, -0.05);
    DoubleTensor max, oneHot;
    clearMaxOverDim0(v, max, oneHot);
    const std::string what = "tile " + std::to_string(tile);
    tttest::expectTensorNear(max, decryptTensor(*he, ctt), 0.02, what);
    // Every copy of the maximum holds it, not only the one decoded.
    EXPECT_LE(ctt.assertIntegrity(0.02), 0.02) << what;
    DoubleTensor ind = decryptTensor(*he, res);
    ind.resizeDim(0, 5);
    tttest::expectTensorNear(oneHot, ind, 0.05, what + " indicators");
  }
}

// With a single candidate there is nothing to compare. Tolerances of 1e-9 require the value and an
// indicator of 1 to come through essentially exact.
TEST(HierarchicalArgmaxTest, OneCandidateIsItsOwnArgmax)
{
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  TTShape shape({4, 2});
  shape.setOriginalSizes({1, 2}, false);
  const DoubleTensor v = spreadValues(1, 2, 0.25);
  CTileTensor ctt = encryptTensor(*he, shape, v);
  CTileTensor res(*he);
  mm.hierarchicalArgmaxOverDim(ctt, res, 0, 3, 0);
  tttest::expectTensorNear(v, decryptTensor(*he, ctt), 1e-9, "value");
  DoubleTensor ones;
  ones.init(std::vector<int>{1, 2}, 1.0);
  tttest::expectTensorNear(ones, decryptTensor(*he, res), 1e-9, "indicator");
}

// maxDiff must lie strictly inside (0, 1e12), so both bounds are refused. The message prints them
// with six decimals.
TEST(HierarchicalArgmaxTest, RefusesMaxDiffOutsideItsRangeAndSpreadDims)
{
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  TTShape shape({4, 2});
  shape.setOriginalSizes({4, 2}, false);
  const DoubleTensor v = spreadValues(4, 2, 0);
  for (const auto& c : std::vector<std::pair<double, std::string>>{
           {0, "0.000000"}, {1e12, "1000000000000.000000"}}) {
    CTileTensor ctt = encryptTensor(*he, shape, v);
    CTileTensor res(*he);
    EXPECT_EQ("The hierarchical argmax requires \"maxDiff\" parameter to be in "
              "the range (0, 1000000000000.000000), while the given "
              "\"maxDiff\" is " +
                  c.second + ".",
              testutil::messageOf([&] {
                mm.hierarchicalArgmaxOverDim(ctt, res, 0, c.first, 0);
              }));
    // A refused call must leave ctt exactly as it was encrypted.
    tttest::expectTensorNear(v, decryptTensor(*he, ctt), 0, "unchanged");
  }
  // Tile dims {2, 4} split the 4 candidates of dim 0 over two tiles, an external size of 2, which
  // the hierarchical argmax refuses.
  TTShape spread({2, 4});
  spread.setOriginalSizes({4, 2}, false);
  CTileTensor ctt = encryptTensor(*he, spread, v);
  CTileTensor res(*he);
  EXPECT_EQ("The hierarchical argmax requires the argmax dimension to have an "
            "external size of 1",
            testutil::messageOf(
                [&] { mm.hierarchicalArgmaxOverDim(ctt, res, 0, 1, 0); }));
}

// A sleeping tensor (lazily loaded, not woken) has no tiles to compare:
// both entries refuse it as every other tensor operation does, and it stays
// asleep and loadable.
TEST(MinMaxOverDimTest, SleepingTensorIsRefusedAsNotPacked)
{
  // Both entries are run through the same sleeping-tensor check, one after the other.
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  TTShape shape({4, 2});
  shape.setOriginalSizes({4, 2}, false);
  const DoubleTensor v = spreadValues(4, 2, 0);
  const std::vector<std::pair<std::string, std::function<void(CTileTensor&)>>>
      calls = {
          {"maxOverDim",
           [&](CTileTensor& c) {
             CTileTensor indicators(*he);
             mm.maxOverDim(c, indicators, 0, 1.0, 0.0);
           }},
          {"hierarchicalArgmaxOverDim",
           [&](CTileTensor& c) {
             CTileTensor res(*he);
             mm.hierarchicalArgmaxOverDim(c, res, 0, 1.0, 0.0);
           }},
      };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    CTileTensor ctt(*he);
    // A lazy-load file set before a LAZY_LOADING encryption leaves the tensor asleep, which the
    // assertion below requires before the call.
    ctt.setLazyLoadFile("minmax_sleeping.bin");
    TTEncoder(*he, LAZY_LOADING)
        .encrypt(ctt, tttest::encodeTensor(*he, shape, v));
    ASSERT_TRUE(ctt.isSleeping());
    EXPECT_THROW_MSG(call.second(ctt), std::runtime_error,
                     "This tile tensor has not been packed");
    EXPECT_TRUE(ctt.isSleeping());
    // After the refusal the tensor still wakes up to exactly the encrypted values.
    ctt.wakeup();
    tttest::expectTensorNear(v, decryptTensor(*he, ctt), 0, "woken");
  }
}

// Column 0 holds a tie at 0.5, and only its first row survives. In column 1, 0.97 is the only
// value that rounds up, so row 2 becomes 1 and the small values become 0.
TEST(ArgmaxPostProcessingTest, KeepsTheFirstRoundedUpCandidate)
{
  auto he = mmtest::makeMockup(8);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  TTShape shape({4, 2});
  shape.setOriginalSizes({4, 2}, false);
  DoubleTensor v({4, 2});
  const std::vector<double> col0 = {0.5, 0.5, 0, 0}, col1 = {0.01, 0.02, 0.97, 0};
  for (int r = 0; r < 4; ++r) {
    v.at(r, 0) = col0[r];
    v.at(r, 1) = col1[r];
  }
  CTileTensor ctt = encryptTensor(*he, shape, v);
  mm.postProcessArgmaxIndicators(ctt, 0, 0.1);
  DoubleTensor expected({4, 2});
  expected.at(0, 0) = 1;
  expected.at(2, 1) = 1;
  tttest::expectTensorNear(expected, decryptTensor(*he, ctt), 1e-3, "one-hot");

  // The only nonzero value, 0.04, is below eps / 2 = 0.05, so the whole tensor comes back as
  // zeros.
  DoubleTensor low({4, 2});
  low.at(1, 0) = 0.04;
  CTileTensor lowCtt = encryptTensor(*he, shape, low);
  mm.postProcessArgmaxIndicators(lowCtt, 0, 0.1);
  tttest::expectTensorNear(DoubleTensor({4, 2}), decryptTensor(*he, lowCtt),
                           1e-3, "all below eps/2");

  // eps must lie strictly inside (0, 1), so 0 and 1 are both refused with the value printed.
  for (const auto& c : std::vector<std::pair<double, std::string>>{
           {0, "0.000000"}, {1, "1.000000"}}) {
    CTileTensor t = encryptTensor(*he, shape, v);
    EXPECT_EQ("postProcessArgmaxIndicators failed: eps must be in the range "
              "(0, 1), but " +
                  c.second + " is given.",
              testutil::messageOf(
                  [&] { mm.postProcessArgmaxIndicators(t, 0, c.first); }));
  }
}

// Prefix sums of a ones are 1, 2, ..., a for every a from 1 to 16.
TEST(ArgmaxPostProcessingTest, PrefixSumsAreExactForEverySize)
{
  // Sizes whose first steps spill into the wrapped positions when these are
  // not cleared: 10 and 11 in a tile of 16 among them.
  auto he = mmtest::makeMockup(16);
  const FunctionEvaluator fe(*he);
  const MinMaxEvaluator mm(*he, fe);
  for (int a = 1; a <= 16; ++a) {
    // A tile of {1, 16} puts the whole of dim 1 in one tile. Its original size a leaves 16 - a
    // unused slots.
    TTShape shape({1, 16});
    shape.setOriginalSizes({1, a}, false);
    DoubleTensor ones;
    ones.init(std::vector<int>{1, a}, 1.0);
    CTileTensor ctt = encryptTensor(*he, shape, ones);
    mm.sumPrefixesOverDim(ctt, 1);
    DoubleTensor expected({1, a});
    for (int k = 0; k < a; ++k)
      expected.at(0, k) = k + 1;
    tttest::expectTensorNear(expected, decryptTensor(*he, ctt), 1e-9,
                             "size " + std::to_string(a));
    // assertIntegrity also checks the slots outside the a values, not only the decoded ones.
    EXPECT_LE(ctt.assertIntegrity(1e-9), 1e-9) << a;
  }
  TTShape shape({4, 4});
  shape.setOriginalSizes({2, 4}, false);
  DoubleTensor v({2, 4});
  for (int i = 0; i < v.size(); ++i)
    v.at(i) = i + 1;
  CTileTensor ctt = encryptTensor(*he, shape, v);
  // i = 0 along dim 1 clears nothing, so v is unchanged.
  mm.zeroFirstISlotsOverDim(ctt, 0, 1);
  tttest::expectTensorNear(v, decryptTensor(*he, ctt), 0, "i = 0");
  // i = 1 along dim 0 clears row 0 in every column and leaves row 1 as it was.
  mm.zeroFirstISlotsOverDim(ctt, 1, 0);
  for (int c = 0; c < 4; ++c)
    v.at(0, c) = 0;
  tttest::expectTensorNear(v, decryptTensor(*he, ctt), 0, "first row cleared");
}

} // namespace
} // namespace vantelis
