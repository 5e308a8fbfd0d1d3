// Slicing plaintext tile tensors along complex-packed and diagonalized dims.
#include "math/PTileTensor.h"
#include "math/TTEncoder.h"
#include "tests/math/TileTensorTestUtils.h"

#include <string>
#include <vector>

namespace vantelis {
namespace {

using tttest::expectTensorNear;
using tttest::sampleTensor;
using tttest::shapeOf;

// The tests share one mockup context, made in SetUpTestSuite and released in TearDownTestSuite.
class PTileTensorSliceLayoutsTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(); }
  static void TearDownTestSuite() { he.reset(); }
};

std::unique_ptr<MockupContext> PTileTensorSliceLayoutsTest::he;

// Returns a dim of the given sizes with the complex-packing flag set. Such dims print with "(c)"
// and are sliced only in blocks of twice their tile size.
TTDim complexDim(int originalSize, int tileSize)
{
  return TTDim(originalSize, tileSize, 1, false, false, true);
}

// Each case slices in multiples of twice the tile size, or ends at the end of the dim. With tile
// 16, taking 40 elements from 32 takes the last 8. With tile 1, start 2 and depth 4 are both
// multiples of 2.
TEST_F(PTileTensorSliceLayoutsTest, ComplexPackedSliceHoldsTheRequestedElements)
{
  struct Case
  {
    std::string name;
    std::vector<TTDim> dims;
    std::vector<int> sizes;
    int dim;
    int start;
    int depth;
    std::string shape;
  };
  const std::vector<Case> cases = {
      {"first block", {complexDim(64, 16)}, {64}, 0, 0, 32, "[32(c)/16]"},
      {"second block", {complexDim(64, 16)}, {64}, 0, 32, 32, "[32(c)/16]"},
      {"two blocks", {complexDim(96, 16)}, {96}, 0, 32, 64, "[64(c)/16]"},
      {"partial block at the end", {complexDim(40, 16)}, {40}, 0, 32, 8,
       "[8(c)/16]"},
      {"packed second dim", {TTDim(2, 2), complexDim(32, 8)}, {2, 32}, 1, 16,
       16, "[2/2, 16(c)/8]"},
      {"packed dim of tile size 1", {TTDim(4, 16), complexDim(6, 1)}, {4, 6}, 1,
       2, 4, "[4/16, 4(c)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DoubleTensor values = sampleTensor(c.sizes);
    const PTileTensor p = tttest::encodeTensor(*he, shapeOf(c.dims), values);
    const PTileTensor slice = p.getSlice(c.dim, c.start, c.depth);
    EXPECT_EQ(c.shape, slice.getShape().toString(VERBOSITY_REGULAR));
    // No integrity check may fail, so the value it returns stays within the tolerance.
    EXPECT_LE(slice.assertIntegrity(1e-9), 1e-9);
    expectTensorNear(values.getSlice(c.dim, c.start, c.depth),
                     TTEncoder(*he).decodeDouble(slice), 1e-9, c.name);
  }
}

// With tile 16 a complex block is 32 elements. Start 48 with depth 16 reaches the end of the dim
// but is still refused, so the start is checked before the depth.
TEST_F(PTileTensorSliceLayoutsTest, SlicesThatCutAComplexBlockAreRefused)
{
  const PTileTensor p =
      tttest::encodeTensor(*he, shapeOf({complexDim(64, 16)}), sampleTensor({64}));
  const std::string startText = "StartIndex must be a multiple of twice the "
                                "dim tile size for a complex-packed dim";
  const std::string depthText =
      "SliceDepth must be a multiple of twice the dim tile size for a "
      "complex-packed dim, unless the slice reaches the end of the dim";
  struct Case
  {
    int start;
    int depth;
    std::string message;
  };
  for (const Case& c : {Case{16, 32, startText}, Case{48, 16, startText},
                        Case{0, 16, depthText}, Case{0, 48, depthText},
                        Case{32, 16, depthText}}) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " depth " +
                 std::to_string(c.depth));
    EXPECT_THROW_MSG(p.getSlice(0, c.start, c.depth), std::invalid_argument,
                     c.message);
  }
}

TEST_F(PTileTensorSliceLayoutsTest, DiagonalizedDimsAreRefusedOthersSliced)
{
  TTShape shape({4, 4, 1});
  // Diagonalizing the shape makes dims 0 and 1 unsliceable. Dim 2, of tile size 1, can still be
  // sliced from index 1, as checked after the loop.
  shape.setOriginalSizes({8, 4, 3}, false);
  shape.setDiagonalized(true);
  const DoubleTensor values = sampleTensor({8, 4, 3});
  const PTileTensor p = tttest::encodeTensor(*he, shape, values);
  for (int dim : {0, 1, -3}) {
    SCOPED_TRACE("dim " + std::to_string(dim));
    // A negative dim counts from the end, so -3 is reported as dim 0.
    const int shown = dim < 0 ? dim + 3 : dim;
    EXPECT_THROW_MSG(p.getSlice(dim, 0, 4), std::invalid_argument,
                     "Slicing dim " + std::to_string(shown) +
                         " of a diagonalized shape is not supported");
  }
  const PTileTensor slice = p.getSlice(2, 1, 2);
  expectTensorNear(values.getSlice(2, 1, 2), TTEncoder(*he).decodeDouble(slice),
                   1e-9, "dim 2");
}

} // namespace
} // namespace vantelis
