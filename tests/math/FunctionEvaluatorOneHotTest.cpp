// One-hot indicators on tiles and products of many tile tensors.
#include "math/FunctionEvaluator.h"

#include "math/CTileTensor.h"
#include "math/TTShape.h"
#include "tests/math/FunctionEvaluatorTestUtils.h"
#include "tests/math/TileTensorTestUtils.h"

namespace vantelis {
namespace {

using fetest::decrypt;
using fetest::encrypt;

// Fixture with its own shared mockup, built once per suite and freed at the end.
class FunctionEvaluatorOneHotTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = fetest::makeMockup(12, 8, 20); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> FunctionEvaluatorOneHotTest::he;

// Each output k must be the Lagrange basis polynomial of the value set, the product over j != k of
// (x - v_j)/(v_k - v_j). It is 1 at its own value and 0 at the others, and the outputs sum to 1 in
// every slot.
TEST_F(FunctionEvaluatorOneHotTest, IndicatorsAreTheLagrangeBases)
{
  const FunctionEvaluator fe(*he);
  const std::vector<std::vector<double>> valueSets = {
      {-1, 2},
      {0, 1, 3},
      {0.5, -0.5, 1.5, 2.5},
      {0, 1, 2, 3, 4},
      {-3, -2, -1, 0, 1, 2, 3, 4},
  };
  for (const std::vector<double>& values : valueSets) {
    const std::string what = ::testing::PrintToString(values);
    // Every value once, then points between them.
    std::vector<double> inputs(values);
    inputs.push_back(0.3);
    inputs.resize(8, values[0]);
    std::vector<CTile> res;
    // res starts with an unrelated tile, and afterwards it must hold exactly one tile per value,
    // so oneHot replaces the contents rather than appending.
    res.push_back(encrypt(*he, {7}));
    fe.oneHot(res, encrypt(*he, inputs), values);
    ASSERT_EQ(values.size(), res.size()) << what;
    std::vector<double> sums(inputs.size(), 0);
    for (size_t k = 0; k < values.size(); ++k) {
      const std::vector<double> out = decrypt(res[k], inputs.size());
      for (size_t s = 0; s < inputs.size(); ++s) {
        double expected = 1;
        for (size_t j = 0; j < values.size(); ++j)
          if (j != k)
            expected *= (inputs[s] - values[j]) / (values[k] - values[j]);
        // For example, with values {-1, 2} at 0.3, indicator 0 is (0.3 - 2)/(-1 - 2) = 0.5667 and
        // indicator 1 is (0.3 + 1)/(2 + 1) = 0.4333, which sum to 1.
        EXPECT_NEAR(expected, out[s], 1e-9) << what << " k " << k << " slot " << s;
        sums[s] += out[s];
      }
    }
    for (size_t s = 0; s < inputs.size(); ++s)
      EXPECT_NEAR(1, sums[s], 1e-9) << what << " slot " << s;
  }
}

TEST_F(FunctionEvaluatorOneHotTest, NoValuesOrOneValue)
{
  const FunctionEvaluator fe(*he);
  // Encrypted at chain index 7. An empty value list clears res to nothing.
  const CTile src = encrypt(*he, {0.25, -4, 9}, 7);
  std::vector<CTile> res;
  res.push_back(src);
  fe.oneHot(res, src, {});
  EXPECT_TRUE(res.empty());

  // A single value gives the empty product 1 in every slot, whatever the input, and costs no
  // level: the index stays at 7.
  fe.oneHot(res, src, {0.25});
  ASSERT_EQ(1u, res.size());
  EXPECT_EQ((std::vector<double>{1, 1, 1}), decrypt(res[0], 3));
  EXPECT_EQ(7, res[0].getChainIndex());
}

TEST_F(FunctionEvaluatorOneHotTest, RepeatedValuesAreRefusedBeforeAnythingChanges)
{
  const FunctionEvaluator fe(*he);
  const CTile src = encrypt(*he, {1, 2});
  std::vector<CTile> res;
  res.push_back(src);
  // Duplicates are reported by their first two zero-based positions.
  EXPECT_THROW_MSG(fe.oneHot(res, src, {1, 2, 3, 2}), std::invalid_argument,
                   "oneHot failed: the values must be distinct, but 2.000000 "
                   "appears at positions 1 and 3.");
  EXPECT_THROW_HAS(fe.oneHot(res, src, {1, std::nan("")}), std::invalid_argument,
                   "oneHot failed: the values must be finite");
  // 0 and -0 are one value; a value seen three times is named at its first
  // two positions.
  EXPECT_THROW_HAS(fe.oneHot(res, src, {3, 0.0, 5, -0.0}), std::invalid_argument,
                   "appears at positions 1 and 3.");
  EXPECT_THROW_HAS(fe.oneHot(res, src, {4, 7, 4, 4}), std::invalid_argument,
                   "appears at positions 0 and 2.");
  // After all four refusals res still holds the one tile it started with, so validation runs
  // before res is cleared.
  ASSERT_EQ(1u, res.size());
  EXPECT_EQ((std::vector<double>{1, 2}), decrypt(res[0], 2));
}

// multiplyMany pairs tensors up as a balanced tree, so the depth grows with the logarithm of the
// count and not linearly. For example, five tensors cost 3 levels, not 4.
TEST_F(FunctionEvaluatorOneHotTest, ProductOfManyTensorsIsABalancedTree)
{
  const TTShape shape({2, 4});
  std::vector<CTileTensor> tensors;
  std::vector<DoubleTensor> plain;
  for (int i = 0; i < 5; ++i) {
    plain.push_back(tttest::sampleTensor({2, 4}, 0.1 * i));
    tensors.push_back(tttest::encryptTensor(*he, shape, plain.back()));
  }
  // Levels consumed: ceil(log2 count).
  const std::vector<int> depths = {0, 1, 2, 2, 3};
  // A single tensor costs no level: the product is that tensor.
  for (size_t count = 1; count <= tensors.size(); ++count) {
    const std::vector<CTileTensor> some(tensors.begin(), tensors.begin() + count);
    const CTileTensor product = FunctionEvaluator::multiplyMany(some);
    const DoubleTensor out = tttest::decryptTensor(*he, product);
    for (int i = 0; i < 8; ++i) {
      double expected = 1;
      for (size_t t = 0; t < count; ++t)
        expected *= plain[t].at(i);
      EXPECT_NEAR(expected, out.at(i), 1e-9) << count << " tensors, element " << i;
    }
    EXPECT_EQ(he->getTopChainIndex() - depths[count - 1], product.getChainIndex())
        << count << " tensors";
  }

  CTileTensor middle(*he);
  // The range overload takes begin inclusive and end exclusive: [1, 3) multiplies tensors 1 and 2
  // only.
  FunctionEvaluator::multiplyMany(middle, tensors, 1, 3);
  const DoubleTensor out = tttest::decryptTensor(*he, middle);
  EXPECT_NEAR(plain[1].at(5) * plain[2].at(5), out.at(5), 1e-12);
}

TEST_F(FunctionEvaluatorOneHotTest, ProductOfManyRefusesEmptyLists)
{
  // Both overloads refuse an empty list with the same message.
  EXPECT_THROW_MSG(FunctionEvaluator::multiplyMany({}), std::invalid_argument,
                   "multiplyMany failed: the list of tensors is empty.");
  CTileTensor res(*he);
  EXPECT_THROW_MSG(FunctionEvaluator::multiplyMany(res, {}, 0, 0),
                   std::invalid_argument,
                   "multiplyMany failed: the list of tensors is empty.");
  const std::vector<CTileTensor> one = {
      tttest::encryptTensor(*he, TTShape({2, 4}), tttest::sampleTensor({2, 4}))};
  // With a one-tensor list, the empty ranges {0,0} and {1,1}, the start -1 before the list and the
  // end 2 past it are all refused.
  for (const auto& [begin, end] :
       std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {-1, 1}, {0, 2}})
    EXPECT_THROW_HAS(FunctionEvaluator::multiplyMany(res, one, begin, end),
                     std::invalid_argument, "is not a non-empty range");
}

} // namespace
} // namespace vantelis
