// A sum over the tiles along a dim is shared between the threads also inside
// one group of tiles; on CKKS the result must be the very ciphertext that
// adding the tiles one after the other gives, at any number of threads.
#include "math/CTileTensor.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace {

using tttest::Layout;
using tttest::sampleTensor;
using tttest::shapeOf;

std::string bytesOf(const CTile& tile)
{
  std::ostringstream out;
  tile.save(out);
  return out.str();
}

/// Sets the OpenMP thread count for the life of this object.
class ScopedThreads
{
public:
  explicit ScopedThreads(int n) : saved(omp_get_max_threads())
  {
    omp_set_num_threads(n);
  }
  ~ScopedThreads() { omp_set_num_threads(saved); }

private:
  int saved;
};

/// The tiles of each group of source, added in their flat order on one
/// thread: what the sum computed before it was shared between threads.
std::vector<std::string> sequentialSums(const CTileTensor& source,
                                        int groupCount)
{
  const int n = source.getNumUsedTiles();
  const int perGroup = n / groupCount;
  std::vector<std::string> sums;
  // Dim 0 is fastest in the flat order: group g holds the tiles
  // g * perGroup .. (g + 1) * perGroup - 1 when dim 0 is the summed one.
  for (int g = 0; g < groupCount; ++g) {
    CTile sum = source.getTileByFlatIndex(g * perGroup);
    for (int k = 1; k < perGroup; ++k)
      sum.add(source.getTileByFlatIndex(g * perGroup + k));
    sums.push_back(bytesOf(sum));
  }
  return sums;
}

struct SumCase
{
  Layout layout;
  int groups;
};

TEST(CTileTensorParallelSumTest, TileSumIsTheSequentialCiphertextAtAnyThreadCount)
{
  // The mockup adds doubles, whose sum depends on the grouping: it must
  // keep adding in order, whatever the number of threads.
  for (const char* backend : {"seal", "mockup"}) {
    SCOPED_TRACE(backend);
    HeContext& he = tttest::algebraContext(backend);
    const std::vector<SumCase> cases = {
        {{"13 tiles into one", {TTDim(52, 4), TTDim(3, 4)}, {52, 3}}, 1},
        {{"2 tiles into one", {TTDim(8, 4), TTDim(4, 4)}, {8, 4}}, 1},
        {{"5 x 3 tiles into 3", {TTDim(20, 4), TTDim(12, 4)}, {20, 12}}, 3},
    };
    for (const SumCase& c : cases) {
      SCOPED_TRACE(c.layout.name);
      const CTileTensor source = tttest::encryptTensor(
          he, shapeOf(c.layout.dims), sampleTensor(c.layout.sizes));
      const std::vector<std::string> expected = sequentialSums(source, c.groups);
      for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ScopedThreads scoped(threads);
        CTileTensor summed = source;
        summed.sumTilesOverDim(0);
        ASSERT_EQ(c.groups, summed.getNumUsedTiles());
        for (int g = 0; g < c.groups; ++g)
          EXPECT_EQ(expected[g], bytesOf(summed.getTileByFlatIndex(g)))
              << "group " << g;
      }
    }
  }
}

TEST(CTileTensorParallelSumTest, GroupWithTilesAtSeveralChainIndicesKeepsTheirOrder)
{
  // A lower tile lowers the running sum it meets, which is not exact with
  // accurate scaling: the sum must then add the tiles in their order.
  HeContext& he = tttest::algebraContext("seal");
  const Layout layout{"9 tiles", {TTDim(36, 4), TTDim(3, 4)}, {36, 3}};
  CTileTensor source = tttest::encryptTensor(he, shapeOf(layout.dims),
                                             sampleTensor(layout.sizes));
  CTile& lowered = source.getTileByFlatIndexImpl(5);
  lowered.setChainIndex(lowered.getChainIndex() - 2);
  const std::vector<std::string> expected = sequentialSums(source, 1);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    ScopedThreads scoped(threads);
    CTileTensor summed = source;
    summed.sumTilesOverDim(0);
    EXPECT_EQ(expected[0], bytesOf(summed.getTileByFlatIndex(0)));
    EXPECT_EQ(source.getTileByFlatIndex(5).getChainIndex(),
              summed.getTileByFlatIndex(0).getChainIndex());
  }
}

TEST(CTileTensorParallelSumTest, FailingAdditionLeavesTheTensorAsItWas)
{
  // Tiles of one tensor at two different scales cannot be added.
  HeContext& he = tttest::algebraContext("seal");
  const Layout layout{"6 tiles", {TTDim(24, 4), TTDim(3, 4)}, {24, 3}};
  CTileTensor c = tttest::encryptTensor(he, shapeOf(layout.dims),
                                        sampleTensor(layout.sizes));
  CTile& odd = c.getTileByFlatIndexImpl(4);
  odd.setScale(odd.getScale() * 2);
  std::vector<std::string> before;
  for (int i = 0; i < c.getNumUsedTiles(); ++i)
    before.push_back(bytesOf(c.getTileByFlatIndex(i)));
  const TTShape shape = c.getShape();
  ScopedThreads scoped(4);
  EXPECT_ANY_THROW(c.sumTilesOverDim(0));
  EXPECT_EQ(shape, c.getShape());
  ASSERT_EQ(static_cast<int>(before.size()), c.getNumUsedTiles());
  for (int i = 0; i < c.getNumUsedTiles(); ++i)
    EXPECT_EQ(before[i], bytesOf(c.getTileByFlatIndex(i))) << "tile " << i;
}

} // namespace
} // namespace vantelis
