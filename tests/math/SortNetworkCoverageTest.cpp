// sortAlongDim with a network that does not reach every element of the
// sorted dim: refused before the tensor changes, naming both sizes.
#include "math/SortNetwork.h"
#include "math/TTFunctionEvaluator.h"
#include "tests/math/MinMaxTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantelis {
namespace {

TEST(SortNetworkCoverage, NetworkShorterThanTheDimIsRefusedNamingBothSizes)
{
  const auto he = mmtest::makeMockup(16);
  const TTFunctionEvaluator tfe(*he);
  SortNetwork fromText;
  // Distance 1 with one gate at entry 1 compares positions 1 and 2, so this network covers 2.
  std::istringstream text("1, 1\n");
  fromText.loadFromTxt(text);
  struct Case
  {
    std::string name;
    std::vector<double> values;
    SortNetwork net;
    int covered;
  };
  // covered is the furthest position a network reaches: 2^logN for a Batcher network and 0 for an
  // empty one. An odd n such as 3 is refused in the same way as an even one.
  const std::vector<Case> cases = {
      {"network of two on four", {0.1, 0.3, 0.2, 0.4}, SortNetwork::createBatcherSort(1), 2},
      {"network of two on three", {0.1, 0.3, 0.2}, SortNetwork::createBatcherSort(1), 2},
      {"network of four on eight", {0.1, 0.3, 0.2, 0.4, 0.8, 0.5, 0.7, 0.6},
       SortNetwork::createBatcherSort(2), 4},
      {"no stages on two", {0.1, 0.3}, SortNetwork(), 0},
      {"network read from text on four", {0.1, 0.3, 0.2, 0.4}, fromText, 2},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.values.size());
    TTShape shape({8, 2});
    shape.setOriginalSizes({n, 1}, false);
    DoubleTensor v({n, 1});
    v.init(c.values, true);
    CTileTensor ctt = tttest::encryptTensor(*he, shape, v);
    // The message names the covered count, the element count n (twice) and dimension 0.
    EXPECT_EQ("sortAlongDim failed: the sorting network covers " +
                  std::to_string(c.covered) + " positions, fewer than the " +
                  std::to_string(n) + " elements of dimension 0; give a network "
                  "made for at least " + std::to_string(n) + " elements.",
              testutil::messageOf([&] { tfe.sortAlongDim(ctt, c.net, 0, 2, 1, 1); }))
        << c.name;
    // The zero tolerance shows the refusal comes before any change to the ciphertext.
    tttest::expectTensorNear(v, tttest::decryptTensor(*he, ctt), 0, c.name);
  }
}

TEST(SortNetworkCoverage, NetworkThatDoesNotSortTheDimIsRefusedAndOneThatDoesSorts)
{
  const auto he = mmtest::makeMockup(16);
  const TTFunctionEvaluator tfe(*he);
  const std::vector<double> values = {0.1, 0.3, 0.2, 0.4};
  TTShape shape({8, 2});
  shape.setOriginalSizes({4, 1}, false);
  DoubleTensor v({4, 1});
  v.init(values, true);
  // The first stage of Batcher's four alone once returned 0.3 0.1 0.4 0.2.
  SortNetwork partial;
  // One stage of distance 1 with gates at 1 and 3 covers all four positions yet does not sort
  // them, so coverage alone does not let a network through.
  std::istringstream oneStage("1, 1, 3\n");
  partial.loadFromTxt(oneStage);
  CTileTensor ctt = tttest::encryptTensor(*he, shape, v);
  // find returning 0 means the message begins with this text.
  EXPECT_EQ(0u, testutil::messageOf([&] { tfe.sortAlongDim(ctt, partial, 0, 2, 1, 1); })
                    .find("sortAlongDim failed: the sorting network does not sort 4 "
                          "elements"));
  tttest::expectTensorNear(v, tttest::decryptTensor(*he, ctt), 0, "refused");

  SortNetwork whole;
  std::istringstream threeStages("1, 1, 3\n2, 1, 2\n1, 2\n");
  whole.loadFromTxt(threeStages);
  // The same ciphertext, left unchanged by the refusal, is then sorted by the full three-stage
  // network.
  tfe.sortAlongDim(ctt, whole, 0, 3, 2, 1);
  DoubleTensor sorted({4, 1});
  sorted.init({0.4, 0.3, 0.2, 0.1}, true);
  // The expected order is decreasing; the tolerance here is nonzero, unlike the exact check after
  // a refusal.
  tttest::expectTensorNear(sorted, tttest::decryptTensor(*he, ctt), 0.02, "sorted");
}

} // namespace
} // namespace vantelis
