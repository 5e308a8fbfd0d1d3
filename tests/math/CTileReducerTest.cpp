// The shapes of the three reducers' trees, observed through the chain
// indices of products and the order of a non-commutative operation.
#include "math/CIBasedReducer.h"
#include "math/CTileReducer.h"

#include "tests/math/FunctionEvaluatorTestUtils.h"

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;

/// a = 2a + b: not commutative, so the result spells out the tree.
void twiceLeftPlusRight(CTile& a, const CTile& b)
{
  // Doubling before adding makes the result depend on which operand is left: with a = 1 and b = 2
  // this gives 2 * 1 + 2 = 4, but with the operands swapped it gives 5.
  a.multiplyScalar(2);
  a.add(b);
}

class CTileReducerTest : public ::testing::Test
{
protected:
  // One mockup context for the whole suite, made before the first test and released after the
  // last.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = fetest::makeMockup(10, 8, 20); }
  static void TearDownTestSuite() { he.reset(); }

  static CTile tile(double v, int chainIndex = -1)
  {
    return encrypt(*he, {v}, chainIndex);
  }
  // Reads slot 0 of a one-slot decryption, the slot that tile() filled with v.
  static double value(const CTile& c) { return decrypt(c, 1)[0]; }
};

std::unique_ptr<MockupContext> CTileReducerTest::he;

TEST_F(CTileReducerTest, SimpleReducerFoldsAsTilesArrive)
{
  CTile result = tile(99);
  // Flushing a reducer that got no tile leaves the result as it was, still 99.
  SimpleCTileReducer none(result, &CTile::add);
  none.flush();
  EXPECT_EQ(99, value(result));

  SimpleCTileReducer one(result, &CTile::add);
  // With a single push the result becomes that tile (4), not 99 + 4.
  one.push(tile(4));
  EXPECT_EQ(4, value(result));

  CTile chained(*he);
  SimpleCTileReducer reducer(chained, twiceLeftPlusRight);
  for (double v : {1, 2, 3})
    reducer.push(tile(v));
  reducer.flush();
  // The fold runs left to right: (1, 2) gives 4, then (4, 3) gives 2 * 4 + 3 = 11.
  EXPECT_EQ(2 * (2 * 1 + 2) + 3, value(chained));
  EXPECT_EQ(3, reducer.getCount());
}

TEST_F(CTileReducerTest, LeveledReducerBuildsABalancedTree)
{
  CTile result(*he);
  LeveledCTileReducer three(result, twiceLeftPlusRight);
  for (double v : {1, 2, 3})
    three.push(tile(v));
  // After three pushes, the first two have been combined into a level-1 node and the third waits
  // alone at level 0.
  EXPECT_EQ((std::vector<int>{1, 0}), three.getLevels());
  three.flush();
  // With three tiles the balanced tree also combines 1 and 2 first and then 3, so it matches the
  // simple fold: 11.
  EXPECT_EQ(2 * (2 * 1 + 2) + 3, value(result));

  const std::vector<std::vector<int>> levelsAfterPush = {
      {0}, {1}, {1, 0}, {2}, {2, 0}, {2, 1}, {2, 1, 0}, {3}};
  CTile product(*he);
  LeveledCTileReducer eight(product, &CTile::multiply);
  for (int i = 0; i < 8; ++i) {
    eight.push(tile(1 + i / 8.0));
    EXPECT_EQ(levelsAfterPush[i], eight.getLevels()) << "after push " << i;
  }
  eight.flush();
  // Eight tiles form a tree of depth 3, so the product lies three chain indices below the top.
  EXPECT_EQ(he->getTopChainIndex() - 3, product.getChainIndex());
  double expected = 1;
  for (int i = 0; i < 8; ++i)
    expected *= 1 + i / 8.0;
  // The factors are 1, 1.125, ..., 1.875.
  EXPECT_NEAR(expected, value(product), 1e-12);
  // Asking for the tile at index 1 after the flush is refused with std::out_of_range.
  EXPECT_THROW(eight.getCTileAt(1), std::out_of_range);
}

TEST_F(CTileReducerTest, ChainIndexReducerPairsEqualLevelsFirst)
{
  CTile result(*he);
  CIBasedReducer reducer(result, &CTile::multiply);
  reducer.push(tile(2, 5));
  reducer.push(tile(3, 5));
  // The two tiles at 5 are multiplied at once, landing at 4.
  ASSERT_EQ(1u, reducer.getPending().size());
  // Pending tiles are keyed by chain index; the product of the two tiles at 5 lands at 4.
  EXPECT_EQ(4, reducer.getPending().begin()->first);
  // The new tile at 4 meets the pending product there, so both are multiplied and land at 3: 2 * 3
  // * 5 = 30.
  reducer.push(tile(5, 4));
  ASSERT_EQ(1u, reducer.getPending().size());
  EXPECT_EQ(3, reducer.getPending().begin()->first);
  reducer.flush();
  EXPECT_EQ(30, value(result));
  EXPECT_EQ(3, result.getChainIndex());

  CTile apart(*he);
  CIBasedReducer far(apart, &CTile::multiply);
  far.push(tile(2, 7));
  far.push(tile(3, 3));
  // Indices 7 and 3 differ, so neither tile is combined on push.
  EXPECT_EQ(2u, far.getPending().size());
  far.flush();
  EXPECT_EQ(6, value(apart));
  // The flush combines the tiles at 7 and 3 into one product at index 2, one below the lower
  // input.
  EXPECT_EQ(2, apart.getChainIndex());

  CTile untouched = tile(7);
  CIBasedReducer empty(untouched, &CTile::multiply);
  empty.flush();
  EXPECT_EQ(7, value(untouched));
  // Reducing an index with no pending tile trips the assertion that the index is present.
  EXPECT_THROW_ASSERT(empty.reduceLevel(3), "math/CIBasedReducer",
                      "reduceLevel", "it != cIToCTile.end()");
}

} // namespace
} // namespace vantelis
