/*
 * Checks TTTileMapping and its shared cache. A mapping built from a shape with original sizes
 * lists, per tile, the column-major flat index of each slot's element, or -1 for an unused slot.
 * fillTile copies those elements into a tile and writes zero in the unused slots.
 * TTTileMappingRepository is a process-wide singleton, so both of its tests clear it before and
 * after use. It returns one shared mapping per equal shape and counts every request, and clearing
 * it drops only the repository's own references.
 */
#include "math/impl/TTTileMapping.h"
#include "math/impl/TTTileMappingRepository.h"

#include "hebase/utils/Assert.h"
#include "math/ComplexTensor.h"
#include "math/DoubleTensor.h"
#include "tests/math/TTShapeTestUtils.h"

#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantelis;
using tttest::shapeOf;

TEST(TTTileMapping, TableHoldsTheFlatIndexOfEverySlot)
{
  const TTTileMapping one(shapeOf({4}, {3}));
  // Three elements in a tile of 4 leave slot 3 past the end, so it is marked -1.
  EXPECT_EQ(one.getTileSlots(0), (std::vector<int>{0, 1, 2, -1}));
  DoubleTensor vals({3});
  vals.at(0) = 5;
  vals.at(1) = 6;
  vals.at(2) = 7;
  std::vector<double> tile;
  one.fillTile(tile, vals, 0);
  EXPECT_EQ(tile, (std::vector<double>{5, 6, 7, 0}));
  // Three elements fit in one tile, so tile 1 does not exist.
  EXPECT_THROW(one.fillTile(tile, vals, 1), std::out_of_range);

  const TTTileMapping two(shapeOf({2, 4}, {2, 3}));
  // Slot s holds multi-index (s/4, s%4). For example, (1,2) sits at flat index 1 + 2*2 = 5 in slot
  // 6, and column 3 is unused in both rows.
  EXPECT_EQ(two.getTileSlots(0), (std::vector<int>{0, 2, 4, -1, 1, 3, 5, -1}));
  EXPECT_EQ(two.getMemoryUsage(), 8 * 4);
}

TEST(TTTileMapping, ComplexFillWritesComplexZeroInUnusedSlots)
{
  const TTTileMapping m(shapeOf({4}, {3}));
  ComplexTensor vals({3});
  vals.at(0) = {1, 2};
  vals.at(1) = {3, 4};
  vals.at(2) = {5, 6};
  std::vector<std::complex<double>> tile;
  m.fillTile(tile, vals, 0);
  EXPECT_EQ(tile, (std::vector<std::complex<double>>{{1, 2}, {3, 4}, {5, 6}, {0, 0}}));
}

TEST(TTTileMapping, RefusesAnIncompleteShape)
{
  EXPECT_THROW(TTTileMapping(TTShape({4})), assert_error);
}

TEST(TTTileMappingRepository, ServesOneMappingPerLayout)
{
  TTTileMappingRepository& repo = TTTileMappingRepository::get();
  repo.clear();
  const TTShape a = shapeOf({4}, {3});
  auto first = repo.getTileMapping(a);
  auto second = repo.getTileMapping(shapeOf({4}, {3}));
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->getServedCount(), 2);
  // The repository counts requests served, not distinct shapes.
  EXPECT_EQ(repo.getNumTileTensors(), 2);
  auto other = repo.getTileMapping(shapeOf({4}, {2}));
  EXPECT_NE(other.get(), first.get());
  EXPECT_EQ(repo.getNumTileTensors(), 3);

  EXPECT_THROW(repo.getTileMapping(TTShape({4})), assert_error);
  EXPECT_EQ(repo.getNumTileTensors(), 3) << "a failed build leaves the cache";

  repo.clear();
  EXPECT_EQ(repo.getNumTileTensors(), 0);
  EXPECT_EQ(first->getTileSlots(0).size(), 4u) << "users keep their mapping";
  auto rebuilt = repo.getTileMapping(a);
  EXPECT_NE(rebuilt.get(), first.get());
  EXPECT_EQ(rebuilt->getServedCount(), 1);
  repo.clear();
}

TEST(TTTileMappingRepository, ReportsTheMemorySaved)
{
  TTTileMappingRepository& repo = TTTileMappingRepository::get();
  repo.clear();
  std::ostringstream none;
  repo.debugPrint("", VERBOSITY_NONE, none);
  EXPECT_EQ(none.str(), "");

  std::ostringstream empty;
  repo.debugPrint("", VERBOSITY_REGULAR, empty);
  EXPECT_EQ(empty.str(), "Serving a total of 0 tensors.\n0 unique shapes.\n"
                         "0 MB used instead of 0 MB ( 0 reduction).\n");

  // 32 tiles of 8192 slots: a table of exactly 1 MB.
  const TTShape big = shapeOf({8192}, {8192 * 32});
  repo.getTileMapping(big);
  repo.getTileMapping(big);
  std::ostringstream out;
  repo.debugPrint("Repo", VERBOSITY_REGULAR, out);
  // Without sharing, each of the 2 served tensors would hold its own 1 MB table, so 2 MB shrinks
  // to 1 MB, a 50 reduction. The label is printed before the text, followed by a space.
  EXPECT_EQ(out.str(), "Repo Serving a total of 2 tensors.\n1 unique shapes.\n"
                       "1 MB used instead of 2 MB ( 50 reduction).\n");
  repo.clear();
}
