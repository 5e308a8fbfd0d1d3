// Convolution of an encrypted image with plaintext or encrypted filters,
// checked against the formula computed in the clear.
#include "hebase/HeTraits.h"
#include "hebase/seal/SealCkksContext.h"
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "math/TTConvolution.h"
#include "tests/math/TileTensorTestUtils.h"

#include <optional>

namespace vantelis {
namespace {

using tttest::sampleTensor;
using tttest::shapeOf;

/// out(0, (x * outCols + y) * e + k, c) = sum over fr, fc of
/// image(x * sr + fr, y * sc + fc, c) * w(fr, fc, k) + bias(k).
DoubleTensor convolutionReference(const DoubleTensor& image,
                                  const DoubleTensor& filters,
                                  const std::optional<DoubleTensor>& biases,
                                  int sr, int sc)
{
  // a and b are the image's rows and columns, n its channels; c and d are the filter's rows and
  // columns, and e is the number of filters.
  const int a = image.getDimSize(0), b = image.getDimSize(1);
  const int n = image.getDimSize(2);
  const int c = filters.getDimSize(0), d = filters.getDimSize(1);
  const int e = filters.getDimSize(2);
  // Only positions where the filter fits count: for a = 4, c = 2 and sr = 2 this gives 2 output
  // rows, and for sr = 3 it gives 1.
  const int outRows = (a - c) / sr + 1, outCols = (b - d) / sc + 1;
  // The output is one row whose second index runs filter fastest, then column, then row; channels
  // stay in the last index.
  DoubleTensor out({1, outRows * outCols * e, n});
  for (int x = 0; x < outRows; ++x)
    for (int y = 0; y < outCols; ++y)
      for (int k = 0; k < e; ++k)
        for (int ch = 0; ch < n; ++ch) {
          // Each filter's bias is added once per output value, before the products are summed in.
          double sum = biases ? biases->at(0, 0, k, 0) : 0.0;
          for (int fr = 0; fr < c; ++fr)
            for (int fc = 0; fc < d; ++fc)
              sum += image.at(x * sr + fr, y * sc + fc, ch) *
                     filters.at(fr, fc, k, 0);
          out.at(0, (x * outCols + y) * e + k, ch) = sum;
        }
  return out;
}

TTShape imageShape(int rows, int cols, int n, int s)
{
  // Rows and columns take tile size 1, and channels take tile size s.
  return shapeOf({TTDim(rows, 1), TTDim(cols, 1), TTDim(n, s)});
}

/// [c/1, d/1, e/1, *f/s]
TTShape filtersShape(int c, int d, int e, int f, int s)
{
  return shapeOf({TTDim(c, 1), TTDim(d, 1), TTDim(e, 1), TTDim(1, s, f)});
}

class TTConvolutionTest : public ::testing::Test
{
protected:
  // One mockup serves the whole suite: made in SetUpTestSuite, released in TearDownTestSuite and
  // shared by every test.
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(4, 4); }
  static void TearDownTestSuite() { he.reset(); }

  static int top() { return he->getTopChainIndex(); }

  static CTileTensor encrypt(const TTShape& shape, const DoubleTensor& values,
                             int chainIndex = -1)
  {
    return tttest::encryptTensor(*he, shape, values, chainIndex);
  }

  // A 4x4 image of 3 channels, and two 2x2 filters with one bias each.
  const DoubleTensor image = sampleTensor({4, 4, 3});
  const DoubleTensor filters = sampleTensor({2, 2, 2, 1}, -1.5);
  const DoubleTensor biases = sampleTensor({1, 1, 2, 1}, 2);
};

std::unique_ptr<MockupContext> TTConvolutionTest::he;

TEST_F(TTConvolutionTest, MatchesTheFormulaForStridesAndBiases)
{
  struct Case
  {
    int sr;
    int sc;
    bool withBiases;
    int numTiles;
  };
  const CTileTensor img = encrypt(imageShape(4, 4, 3, 4), image);
  const CTileTensor w = encrypt(filtersShape(2, 2, 2, 4, 4), filters);
  // Biases sit one chain index below the image, the level the output reaches; biases at the top
  // are refused in Refusals.
  const CTileTensor bias =
      encrypt(filtersShape(1, 1, 2, 4, 4), biases, top() - 1);
  // numTiles is outRows*outCols*e: strides 1,1 give 3*3*2 = 18, strides 2,2 give 2*2*2 = 8,
  // strides 1,2 give 3*2*2 = 12, and strides 3,1 give 1*3*2 = 6.
  for (const Case& c : {Case{1, 1, false, 18}, Case{1, 1, true, 18},
                        Case{2, 2, false, 8}, Case{2, 2, true, 8},
                        Case{1, 2, true, 12}, Case{3, 1, false, 6}}) {
    SCOPED_TRACE("strides " + std::to_string(c.sr) + "," +
                 std::to_string(c.sc) + (c.withBiases ? " with biases" : ""));
    const CTileTensor out =
        img.getConvolution(w, c.withBiases ? &bias : nullptr, c.sr, c.sc);
    const TTShape expected =
        shapeOf({TTDim(1, 1), TTDim(c.numTiles, 1), TTDim(3, 4, 1, true)});
    EXPECT_EQ(expected, out.getShape());
    // The convolution lowers the chain index by one.
    EXPECT_EQ(top() - 1, out.getChainIndex());
    tttest::expectTensorNear(
        convolutionReference(image, filters,
                             c.withBiases ? std::optional<DoubleTensor>(biases)
                                          : std::nullopt,
                             c.sr, c.sc),
        tttest::decryptTensor(*he, out), 1e-9, "convolution");
  }
}

TEST_F(TTConvolutionTest, OutputTilesRunFilterFastestThenColumnThenRow)
{
  const CTileTensor img = encrypt(imageShape(4, 4, 3, 4), image);
  const CTileTensor w = encrypt(filtersShape(2, 2, 2, 4, 4), filters);
  const DoubleTensor out =
      tttest::decryptTensor(*he, img.getConvolution(w, nullptr, 1, 1));
  // Tile 5 is output row 0, output column 2, filter 1.
  for (int ch = 0; ch < 3; ++ch) {
    // With 3 output columns and 2 filters, (0*3 + 2)*2 + 1 = 5. Output column 2 reads image
    // columns 2 and 3.
    double sum = 0;
    for (int fr = 0; fr < 2; ++fr)
      for (int fc = 0; fc < 2; ++fc)
        sum += image.at(fr, 2 + fc, ch) * filters.at(fr, fc, 1, 0);
    EXPECT_NEAR(sum, out.at(0, 5, ch), 1e-9) << ch;
  }
}

TEST_F(TTConvolutionTest, UnusedChannelSlotsAreUnknownWhenWeightsOrBiasesFillThem)
{
  struct Case
  {
    int f;
    int g;
    bool unknown;
  };
  const CTileTensor img = encrypt(imageShape(4, 4, 3, 4), image);
  // f and g are the duplication counts of filters and biases over a channel tile of 4, of which 3
  // slots hold channels. The fourth slot is unknown exactly in the cases where f or g is 4.
  for (const Case& c :
       {Case{4, 0, true}, Case{3, 0, false}, Case{3, 4, true},
        Case{3, 3, false}, Case{4, 3, true}}) {
    SCOPED_TRACE("f " + std::to_string(c.f) + ", g " + std::to_string(c.g));
    const CTileTensor w = encrypt(filtersShape(2, 2, 2, c.f, 4), filters);
    std::optional<CTileTensor> bias;
    if (c.g > 0)
      bias = encrypt(filtersShape(1, 1, 2, c.g, 4), biases, top() - 1);
    const CTileTensor out =
        img.getConvolution(w, bias ? &*bias : nullptr, 2, 2);
    EXPECT_EQ(c.unknown, out.getShape().getDim(2).getAreUnusedSlotsUnknown());
    EXPECT_LE(out.assertIntegrity(1e-9), 1e-9);
  }
}

TEST_F(TTConvolutionTest, PlaintextFiltersGiveTheSameResult)
{
  const CTileTensor img = encrypt(imageShape(4, 4, 3, 4), image);
  const PTileTensor w =
      tttest::encodeTensor(*he, filtersShape(2, 2, 2, 4, 4), filters);
  const PTileTensor bias =
      tttest::encodeTensor(*he, filtersShape(1, 1, 2, 4, 4), biases, top() - 1);
  // The static form accepts plaintext filters and biases, here with strides 1 and 2.
  const CTileTensor out = TTConvolution::getConvolution(img, w, &bias, 1, 2);
  tttest::expectTensorNear(convolutionReference(image, filters, biases, 1, 2),
                           tttest::decryptTensor(*he, out), 1e-9, "plain");
}

TEST_F(TTConvolutionTest, Refusals)
{
  const CTileTensor img = encrypt(imageShape(4, 4, 3, 4), image);
  const CTileTensor w = encrypt(filtersShape(2, 2, 2, 4, 4), filters);
  const CTileTensor bias =
      encrypt(filtersShape(1, 1, 2, 4, 4), biases, top() - 1);
  const std::string filtersMessage =
      "Filters for Tile Tensor of shape [a/1,b/1,n/s] must be of shape "
      "[c/1,d/1,e/1,*f/s], where f>=n";
  const std::string biasesMessage =
      "Biases for Tile Tensor of shape [a/1,b/1,n/s] with filters of shape "
      "[c/1,d/1,e/1,*f/s] must be of shape [1/1,1/1,e/1,*g/s], where g>=n";

  EXPECT_THROW_MSG(img.getConvolution(w, nullptr, 0, 1), std::invalid_argument,
                   "Strides must be positive numbers");
  EXPECT_THROW_MSG(img.getConvolution(w, nullptr, 1, -1), std::invalid_argument,
                   "Strides must be positive numbers");
  // Filters duplicated twice are fewer than the 3 channels, so they are refused.
  const CTileTensor twoDuplicates =
      encrypt(filtersShape(2, 2, 2, 2, 4), filters);
  EXPECT_THROW_MSG(img.getConvolution(twoDuplicates, nullptr, 1, 1),
                   std::invalid_argument, filtersMessage);
  // Biases made for 3 filters do not match the 2 filters.
  const CTileTensor threeFilterBiases =
      encrypt(filtersShape(1, 1, 3, 4, 4), sampleTensor({1, 1, 3, 1}), top() - 1);
  EXPECT_THROW_MSG(img.getConvolution(w, &threeFilterBiases, 1, 1),
                   std::invalid_argument, biasesMessage);
  // This mockup refuses filters below the image's chain index. The context test below accepts them
  // once matching is on.
  const CTileTensor lowFilters =
      encrypt(filtersShape(2, 2, 2, 4, 4), filters, top() - 1);
  EXPECT_THROW_MSG(img.getConvolution(lowFilters, nullptr, 1, 1),
                   std::invalid_argument,
                   "Filters must have the same chain index as this");
  // Filters passed as biases fail the 1/1 by 1/1 bias shape.
  EXPECT_THROW_MSG(img.getConvolution(w, &w, 1, 1), std::invalid_argument,
                   biasesMessage);
  const CTileTensor topBiases = encrypt(filtersShape(1, 1, 2, 4, 4), biases);
  EXPECT_THROW_MSG(img.getConvolution(w, &topBiases, 1, 1),
                   std::invalid_argument,
                   "Biases must have chain index lower than this by 1");
  // Filters larger than the image, including sizes where the truncating
  // output-size formula would still give a positive count.
  for (const std::pair<int, int>& size :
       {std::pair<int, int>{5, 2}, {2, 5}, {6, 6}}) {
    // For 5 rows on 4 with stride 2, (4 - 5)/2 truncates to 0, so the formula would still give one
    // output row.
    const CTileTensor large =
        encrypt(filtersShape(size.first, size.second, 1, 4, 4),
                sampleTensor({size.first, size.second, 1, 1}));
    EXPECT_THROW_MSG(img.getConvolution(large, nullptr, 2, 2),
                     std::invalid_argument,
                     "Filters must not be larger than the image");
  }
  // A two-dimensional image lacks the column dim and is refused with runtime_error, not
  // invalid_argument.
  const CTileTensor flat = encrypt(shapeOf({TTDim(16, 1), TTDim(3, 4)}),
                                   sampleTensor({16, 3}));
  EXPECT_THROW_MSG(flat.getConvolution(w, nullptr, 1, 1), std::runtime_error,
                   "Tile Tensor must be of shape [a/1,b/1,n/s], where n<=s");
}

/// A mockup whose tile operations match the chain indices of their operands.
class ChainMatchingMockup : public MockupContext
{
public:
  // Sets the trait that lets tile operations reduce their operands to a common chain index.
  void matchChainIndices()
  {
    traits.setAutomaticallyMatchChainIndicesReduce(true);
  }
};

TEST_F(TTConvolutionTest, ChainIndicesMatchedWhenTheContextDoesIt)
{
  ChainMatchingMockup matching;
  matching.init(HeConfigRequirement::insecure(4, 4, 40, 10));
  matching.matchChainIndices();
  const CTileTensor img =
      tttest::encryptTensor(matching, imageShape(4, 4, 3, 4), image);
  // Filters one level below the image, which the shared mockup refuses in Refusals.
  const CTileTensor low = tttest::encryptTensor(
      matching, filtersShape(2, 2, 2, 4, 4), filters,
      matching.getTopChainIndex() - 1);
  const CTileTensor out = img.getConvolution(low, nullptr, 2, 2);
  tttest::expectTensorNear(
      convolutionReference(image, filters, std::nullopt, 2, 2),
      tttest::decryptTensor(matching, out), 1e-9, "matched");
}

TEST(TTConvolutionSealTest, MatchesTheFormulaOnCkks)
{
  SealCkksContext he;
  // A real CKKS context with an insecure configuration, so results are only approximate.
  he.init(HeConfigRequirement::insecure(512, 2, 40, 10));
  const DoubleTensor image = sampleTensor({3, 3, 5}, -2);
  const DoubleTensor filters = sampleTensor({2, 2, 2, 1}, -0.5);
  const DoubleTensor biases = sampleTensor({1, 1, 2, 1}, 1);
  const CTileTensor img =
      tttest::encryptTensor(he, imageShape(3, 3, 5, 512), image);
  const CTileTensor w =
      tttest::encryptTensor(he, filtersShape(2, 2, 2, 512, 512), filters);
  const PTileTensor bias = tttest::encodeTensor(
      he, filtersShape(1, 1, 2, 5, 512), biases, img.getChainIndex() - 1);
  const CTileTensor out = TTConvolution::getConvolution(img, w, &bias, 1, 1);
  // (3 - 2 + 1) squared positions times 2 filters gives 8 tiles.
  EXPECT_EQ(8, out.getNumUsedTiles());
  // Filters duplicated 512 times fill the channel tile, so unused channel slots are unknown.
  EXPECT_TRUE(out.getShape().getDim(2).getAreUnusedSlotsUnknown());
  // The tolerance of 1e-3 allows for CKKS noise, against 1e-9 on the mockup.
  tttest::expectTensorNear(convolutionReference(image, filters, biases, 1, 1),
                           tttest::decryptTensor(he, out), 1e-3, "ckks");
}

} // namespace
} // namespace vantelis
