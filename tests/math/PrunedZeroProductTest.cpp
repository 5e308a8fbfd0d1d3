// Under pruneZeroPTiles, an output tile whose plaintext factors are all zero
// is one fresh encryption of zero: no product is made for it, and it has the
// chain index and scale the products would have given it, wherever the
// plaintext sat in the chain.
#include "hebase/VantelisTimer.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

#include <string>
#include <vector>

namespace vantelis {
namespace {

using tttest::sampleTensor;
using tttest::shapeOf;

// How often the timers of this name ran anywhere below section.
long long prunedZeroTimerCount(const VantelisTimer::SectionInfo& section,
                               const std::string& name)
{
  long long count = 0;
  for (const auto& [childName, child] : section.subSections) {
    if (childName == name)
      count += child.count;
    count += prunedZeroTimerCount(child, name);
  }
  return count;
}

struct PrunedZeroRun
{
  CTileTensor result;
  long long plainProducts;
};

// a multiplied by the plaintext b and summed over dim 1, with the flag as
// given, counting the raw plaintext products made on the way.
PrunedZeroRun prunedZeroMultiply(const CTileTensor& a, const PTileTensor& b,
                                 bool prune, const std::string& label)
{
  const tttest::ScopedFlag flag("pruneZeroPTiles", prune);
  const std::string section = "PrunedZeroProductTest " + label;
  CTileTensor result = a;
  VantelisTimer::push(section);
  result.multiplyPlainAndSum(b, 1);
  VantelisTimer::pop();
  const VantelisTimer::SectionInfo* info =
      VantelisTimer::top.findDescendent(section);
  return {result, info ? prunedZeroTimerCount(*info, "SealCkksCipher::multiplyPlainRaw") : -1};
}

TEST(PrunedZeroProductTest, AllZeroFactorsMakeNoProductAndMatchTheProductsLevelAndScale)
{
  HeContext& he = tttest::algebraContext("seal");
  const int top = he.getTopChainIndex();
  const tttest::Layout aLayout{"a", {TTDim(5, 2), TTDim(6, 4), TTDim(1, 2, 2)}, {5, 6, 1}};
  const tttest::Layout bLayout{"b", {TTDim(1, 2, 2), TTDim(6, 4), TTDim(3, 2)}, {1, 6, 3}};
  const DoubleTensor a = sampleTensor(aLayout.sizes);
  const DoubleTensor zeros(bLayout.sizes);
  struct Case
  {
    std::string name;
    int aChainIndex;
    int bChainIndex;
  };
  // A plaintext above or below the ciphertext is brought to its chain index
  // first, and then carries that chain index's scale.
  const std::vector<Case> cases = {
      {"both at the top", top, top},
      {"plaintext above", top - 1, top},
      {"plaintext below", top, top - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CTileTensor ca = tttest::encryptTensor(he, shapeOf(aLayout.dims), a, c.aChainIndex);
    const PTileTensor pb = tttest::encodeTensor(he, shapeOf(bLayout.dims), zeros, c.bChainIndex);
    const PrunedZeroRun unpruned = prunedZeroMultiply(ca, pb, false, c.name + " unpruned");
    const PrunedZeroRun pruned = prunedZeroMultiply(ca, pb, true, c.name + " pruned");
    EXPECT_GT(unpruned.plainProducts, 0);
    EXPECT_EQ(0, pruned.plainProducts);
    ASSERT_EQ(unpruned.result.getNumUsedTiles(), pruned.result.getNumUsedTiles());
    for (int i = 0; i < pruned.result.getNumUsedTiles(); ++i) {
      const CTile& tile = pruned.result.getTileByFlatIndex(i);
      const CTile& expected = unpruned.result.getTileByFlatIndex(i);
      EXPECT_EQ(expected.getChainIndex(), tile.getChainIndex()) << "tile " << i;
      EXPECT_EQ(expected.getScale(), tile.getScale()) << "tile " << i;
      EXPECT_FALSE(tile.getImpl().isTransparent()) << "tile " << i;
    }
    tttest::expectDecrypts(he, pruned.result,
                           tttest::multiplyAndSumReference(a, zeros, 1),
                           tttest::algebraEps("seal"), c.name);
  }
}

} // namespace
} // namespace vantelis
