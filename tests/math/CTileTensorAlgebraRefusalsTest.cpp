// Refusals of the sums, products, masks, multiply-and-sum and matrix
// products of encrypted tile tensors: the message, and an operand left as
// it was.
#include "math/CTileTensor.h"
#include "math/PTileTensor.h"
#include "tests/math/CTileTensorAlgebraTestUtils.h"

namespace vantelis {
namespace {

using tttest::expectDecrypts;
using tttest::sampleTensor;
using tttest::shapeOf;

// Tolerance for comparing an operand with its decryption from before the refused call; these tests
// run only on the mockup context.
const double refusalEps = 1e-9;

class CTileTensorAlgebraRefusalsTest : public ::testing::Test
{
protected:
  static std::unique_ptr<MockupContext> he;
  static void SetUpTestSuite() { he = tttest::makeMockup(16, 6); }
  static void TearDownTestSuite() { he.reset(); }

  static CTileTensor encrypt(const TTShape& shape, const DoubleTensor& values)
  {
    return tttest::encryptTensor(*he, shape, values);
  }
  static PTileTensor encode(const TTShape& shape, const DoubleTensor& values)
  {
    return tttest::encodeTensor(*he, shape, values);
  }
  /// Runs f, which must throw std::invalid_argument with a message holding
  /// text, with the shape report on the error stream swallowed.
  static void expectRefused(const std::function<void()>& f,
                            const std::string& text)
  {
    ::testing::internal::CaptureStderr();
    // Capture is stopped after the call and the captured text is dropped.
    EXPECT_THROW_HAS(f(), std::invalid_argument, text);
    ::testing::internal::GetCapturedStderr();
  }
};

std::unique_ptr<MockupContext> CTileTensorAlgebraRefusalsTest::he;

TEST_F(CTileTensorAlgebraRefusalsTest, MultiplyAndSumRefusesUnsummableDimsBeforeChangingAnything)
{
  const TTShape a3 = shapeOf({TTDim(2, 2), TTDim(3, 4), TTDim(1, 2, 2)});
  const TTShape b3 = shapeOf({TTDim(1, 2, 2), TTDim(3, 4), TTDim(2, 2)});
  // bDup differs from b3 only at dim 2, where it uses the same TTDim(1, 2, 2) form as a3, so both
  // operands share that form there.
  const TTShape bDup = shapeOf({TTDim(1, 2, 2), TTDim(3, 4), TTDim(1, 2, 2)});
  const DoubleTensor a = sampleTensor({2, 3, 1});
  struct Case
  {
    std::string name;
    TTShape otherShape;
    DoubleTensor other;
    // When set, both operands get a zero added with false as second argument; this keeps their
    // values and, as the expected refusal shows, leaves their unused slots marked unknown.
    bool unknowns;
    std::vector<int> dims;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"dim duplicated in both", bDup, sampleTensor({1, 3, 1}), false, {2},
       "Operation sumInTilesOverDim is not applicable to fully duplicated "
       "dimension"},
      {"unknown unused slots in both", b3, sampleTensor({1, 3, 2}), true, {1},
       "Operation sumInTilesOverDim is not applicable to a dimension with "
       "unknown values in unused slots"},
      {"dim listed twice", b3, sampleTensor({1, 3, 2}), false, {1, 1},
       "Operation sumInTilesOverDim is not applicable to a dimension with "
       "unknown values in unused slots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CTileTensor left = encrypt(a3, a);
    CTileTensor right = encrypt(c.otherShape, c.other);
    PTileTensor plain = encode(c.otherShape, c.other);
    if (c.unknowns) {
      left.addScalar(0.0, false);
      right.addScalar(0.0, false);
    }
    // Shape and values are taken before the call so the test can show that the refusal changed
    // nothing.
    const TTShape before = left.getShape();
    const DoubleTensor expected = tttest::decryptTensor(*he, left);
    expectRefused([&] { left.multiplyAndSum(right, c.dims); }, c.refusal);
    EXPECT_EQ(before, left.getShape());
    expectDecrypts(*he, left, expected, refusalEps, "after multiplyAndSum");
    // The plain operand never gets the zero added, so the unknown-slots case is checked only with
    // the encrypted operand.
    if (!c.unknowns) {
      expectRefused([&] { left.multiplyPlainAndSum(plain, c.dims); }, c.refusal);
      EXPECT_EQ(before, left.getShape());
      expectDecrypts(*he, left, expected, refusalEps, "after multiplyPlainAndSum");
    }
  }
}

TEST_F(CTileTensorAlgebraRefusalsTest, SleepingOperandsAreRefusedBeforeTheLoops)
{
  const std::string asleep = "Other is asleep (lazy mode without tiles in "
                             "memory): call wakeup() on it before using it as "
                             "an operand";
  const TTShape shape = shapeOf({TTDim(4, 4), TTDim(3, 4)});
  const DoubleTensor a = sampleTensor({4, 3});
  CTileTensor sleeping(*he);
  // Encrypting through a lazy-loading TTEncoder with a load file set leaves the tensor asleep; the
  // assertion makes sure of that before it is used.
  sleeping.setLazyLoadFile("sleeping_operand.bin");
  TTEncoder(*he, LAZY_LOADING).encrypt(sleeping, encode(shape, a));
  ASSERT_TRUE(sleeping.isSleeping());

  CTileTensor c = encrypt(shape, a);
  // The sleeping tensor is refused with the same message when passed as the operand and when it is
  // the object that multiplyAndSumTo is called on.
  EXPECT_THROW_MSG(c.multiplyAndSum(sleeping, 0), std::invalid_argument,
                   asleep);
  EXPECT_THROW_MSG(sleeping.multiplyAndSumTo(c, 1), std::invalid_argument,
                   asleep);
  // Both refusals leave c's shape and values untouched.
  EXPECT_EQ(shape, c.getShape());
  expectDecrypts(*he, c, a, refusalEps, "unchanged");

  TTShape matrixShape = shapeOf({TTDim(4, 4), TTDim(3, 4)});
  // getMatrixMultiplication reads the matrix in diagonalized form; the vector puts its 4 values in
  // one 16-slot dim.
  matrixShape.setDiagonalized(true);
  CTileTensor sleepingMatrix(*he);
  sleepingMatrix.setLazyLoadFile("sleeping_matrix.bin");
  TTEncoder(*he, LAZY_LOADING)
      .encrypt(sleepingMatrix, encode(matrixShape, sampleTensor({4, 3})));
  const CTileTensor vector =
      encrypt(shapeOf({TTDim(4, 16)}), sampleTensor({4}));
  EXPECT_THROW_MSG(vector.getMatrixMultiplication(sleepingMatrix, 0),
                   std::invalid_argument, asleep);

  // Woken, the same matrix works.
  sleepingMatrix.wakeup();
  DoubleTensor column({4, 1});
  for (int i = 0; i < 4; ++i)
    column.at(i) = sampleTensor({4}).at(i);
  // Reference: the vector as a 4 x 1 column, multiplied against the 4 x 3 matrix by broadcasting
  // and summed over dim 0, gives the 1 x 3 vector-matrix product.
  DoubleTensor expected =
      tttest::multiplyAndSumReference(column, sampleTensor({4, 3}), 0);
  expectDecrypts(*he, vector.getMatrixMultiplication(sleepingMatrix, 0),
                 expected, refusalEps, "woken matrix");
}

TEST_F(CTileTensorAlgebraRefusalsTest, FusedOperationNeedsExactlyOneOperator)
{
  const TTShape shape({4, 4});
  CTileTensor c = encrypt(shape, sampleTensor({4, 3}));
  const CTileTensor other = c;
  // binaryOperationAndSum takes a method pointer and a function; it refuses when both are given
  // and when neither is.
  EXPECT_THROW_MSG(
      c.binaryOperationAndSum(other, MULTIPLICATIVE_ACTION_TYPE,
                              &CTile::multiplyTileRaw,
                              [](CTile&, const Tile&) {}, 0),
      std::invalid_argument,
      "Internal error: Both method pointer and function pointer were "
      "supplied.");
  EXPECT_THROW_MSG(
      c.binaryOperationAndSum(other, MULTIPLICATIVE_ACTION_TYPE, nullptr,
                              nullptr, 0),
      std::invalid_argument,
      "Internal error: No operator supplied. Either the method pointer or "
      "function pointer must be supplied.");
  // The shape has only dims 0 and 1, so dim 2 is refused.
  expectRefused([&] { c.getMultiplyAndSum(other, 2); },
                "Dimension 2 does not exist for this shape");
}

TEST_F(CTileTensorAlgebraRefusalsTest, DiagonalProductChecksItsOperands)
{
  const std::string prefix = "Attempting to perform matrix-vector "
                             "multiplication using diagonal packing: ";
  TTShape matrixShape = shapeOf({TTDim(8, 2), TTDim(3, 8)});
  matrixShape.setDiagonalized(true);
  // An 8 x 3 matrix in diagonalized form, against an encrypted vector of 8 values.
  const PTileTensor matrix = encode(matrixShape, sampleTensor({8, 3}));
  const CTileTensor vector = encrypt(shapeOf({TTDim(8, 16)}), sampleTensor({8}));

  // A diagonalized operand can be summed only over dim 0.
  expectRefused([&] { vector.getMatrixMultiplication(matrix, 1); },
                "'other' has diagonalized shape: sumDim must be 0. Instead "
                "found 1");
  const CTileTensor twoDims =
      encrypt(shapeOf({TTDim(8, 8), TTDim(1, 2)}), sampleTensor({8, 1}));
  // The matrix has two dims, so the vector must have one; twoDims has two.
  expectRefused([&] { twoDims.getMatrixMultiplication(matrix, 0); },
                prefix + "Vector's shape is expected to have one less "
                         "dimensions than the matrix. Expecting 1 dims.");
  const CTileTensor shorter = encrypt(shapeOf({TTDim(6, 16)}), sampleTensor({6}));
  // The vector's original size 6 must equal the matrix's first original size, 8.
  expectRefused([&] { shorter.getMatrixMultiplication(matrix, 0); },
                prefix + "Original size vector's first dimension is expected "
                         "to match matrice's first dimension original size: 8");
  const CTileTensor packed = encrypt(
      shapeOf({TTDim(8, 16, 1, false, false, true)}), sampleTensor({8}));
  // A vector dim built with the extra TTDim flags is refused for complex packing that does not
  // match the matrix.
  expectRefused([&] { packed.getMatrixMultiplication(matrix, 0); },
                prefix + "Mismatched complex packing in matrix ");
}

TEST_F(CTileTensorAlgebraRefusalsTest, SumsAndProductsRefuseUnfitDims)
{
  const CTileTensor tiled =
      encrypt(shapeOf({TTDim(10, 4), TTDim(3, 4)}), sampleTensor({10, 3}));
  CTileTensor c = tiled;
  expectRefused([&] { c.sumInTilesOverDim(0); },
                "Dimension has external size larger than one. Sum over tiles "
                "first.");
  expectRefused([&] { c.multiplyInTilesOverDim(0); },
                "Dimension has external size larger than one. Multiply over "
                "tiles first.");
  // Dim 1 has original size 3, and duplication needs original size one.
  expectRefused([&] { c.duplicateOverDim(1); },
                "Duplicate operator not allowed with original size larger than "
                "one");
  expectRefused([&] { c.sumOverDim(5); },
                "Dimension 5 does not exist for this shape");
  // Adding 1 with false leaves unused slots unknown, so each operation below is refused with its
  // name in the message; sumOverDim reports itself as sumOverDims.
  c.addScalar(1, false);
  for (const std::pair<std::string, std::function<void()>>& op :
       std::vector<std::pair<std::string, std::function<void()>>>{
           {"sumOverDims", [&] { c.sumOverDim(1); }},
           {"multiplyOverDim", [&] { c.multiplyOverDim(1); }},
           {"fillUnusedSlotsWithOnes", [&] { c.fillUnusedSlotsWithOnes(1); }},
           {"fillUnusedSlotsWithVal", [&] { c.fillUnusedSlotsWithVal(1, 2); }},
       })
    expectRefused(op.second, "Operation " + op.first +
                                 " is not applicable to a dimension with "
                                 "unknown values in unused slots");
  // A tensor made from the context alone has no tiles; negate refuses with std::runtime_error
  // rather than std::invalid_argument.
  EXPECT_THROW_MSG(CTileTensor(*he).negate(), std::runtime_error,
                   "This tile tensor has not been packed");
}

TEST_F(CTileTensorAlgebraRefusalsTest, FillOfAnUnpackedTensorLeavesItsShape)
{
  const TTShape shape = shapeOf({TTDim(5, 4), TTDim(3, 4)});
  // Given a shape but never packed, this tensor has no tiles, so both fills are refused.
  CTileTensor unpacked(*he, shape);
  EXPECT_THROW_MSG(unpacked.fillUnusedSlotsWithVal(0, 1), std::runtime_error,
                   "This tile tensor has not been packed");
  EXPECT_EQ(shape, unpacked.getShape());
  EXPECT_THROW_MSG(unpacked.fillUnusedSlotsWithOnes(0), std::runtime_error,
                   "This tile tensor has not been packed");
  EXPECT_EQ(shape, unpacked.getShape());

  // A fill on one dim while another is unknown succeeds and keeps it
  // unknown.
  const DoubleTensor values = sampleTensor({5, 3});
  CTileTensor c = encrypt(shape, values);
  // Summing over dim 1 marks its unused slots unknown.
  c.sumOverDim(1);
  ASSERT_TRUE(c.getShape().getDim(1).getAreUnusedSlotsUnknown());
  // Dim 0 holds 5 values in tiles of 4, so it spans 8 positions; the fill writes 4 into positions
  // 5 to 7.
  c.fillUnusedSlotsWithVal(0, 4);
  EXPECT_TRUE(c.getShape().getDim(1).getAreUnusedSlotsUnknown());
  DoubleTensor expected = tttest::sumReference(values, {1});
  // The reference is resized to those 8 positions and its new entries set to the fill value.
  expected.resizeDim(0, 8);
  for (int i = 5; i < 8; ++i)
    expected.at(i, 0) = 4;
  expectDecrypts(*he, c, expected, refusalEps, "filled");
}

} // namespace
} // namespace vantelis
