// The product of an encrypted vector by a matrix held in the diagonal
// layout: baby steps rotate the vector, giant steps rotate sums of products.
#include "math/impl/TTDiagUtils.h"

#include "hebase/CTile.h"
#include "hebase/HeContext.h"
#include "hebase/InternalFlags.h"
#include "hebase/utils/ParallelFor.h"
#include "math/CTileTensor.h"
#include "math/TensorIterator.h"
#include "math/impl/OperandTile.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantelis {

namespace {

const std::string matVecPrefix = "Attempting to perform matrix-vector "
                                 "multiplication using diagonal packing: ";

/// target += t, or target = t while target is empty.
void accumulate(CTile& target, CTile& t)
{
  // An empty target takes t by move, leaving t in a moved-from state; otherwise t is added and
  // kept.
  if (target.isEmpty())
    target = std::move(t);
  else
    target.add(t);
}

/// rotated[k] = v rotated by k steps of offset, k = 0 .. nb - 1.
void babyStepRotations(const CTile& v, int nb, int offset,
                       std::vector<CTile>& rotated)
{
  // assign sizes rotated before the parallel loop, so each task writes only its own entry; k = 0
  // is an unrotated copy.
  rotated.assign(nb, CTile(v.getHeContext()));
  parallelFor(0, nb, [&](std::int64_t k) {
    CTile& r = rotated[static_cast<size_t>(k)];
    r = v;
    if (k > 0)
      r.rotate(static_cast<int>(k) * offset);
  });
}

/// Brings a giant step's raw accumulation back into line and adds it to
/// the result tile. A raw product must be relinearized before it can be
/// rotated.
void addGiantStep(CTile& target, CTile& acc, int giantStep, int rotation)
{
  if (acc.isEmpty())
    return;
  // Giant step 0 needs no rotation, so its raw sum is added unrelinearized; the final
  // relinearizeAndRescale on the result covers it.
  if (giantStep > 0) {
    acc.relinearize();
    acc.rotate(rotation);
  }
  accumulate(target, acc);
}

} // namespace

void TTDiagUtils::computeMatrixVectorMultiplication(
    CTileTensor& result, const TileTensor& matrix,
    const CTileTensor& vector) const
{
  vector.validatePacked();
  CTileTensor::validateReadableOperand(matrix);
  if (matrix.getShape() != shape)
    throw std::runtime_error(
        "Internal error: TTDiagUtils should be initialized with the matrix's "
        "shape. It was initialized with shape " +
        shape.toString(VERBOSITY_REGULAR) + " and the matrix has shape " +
        matrix.getShape().toString(VERBOSITY_REGULAR));
  const TTShape& vs = vector.getShape();
  const int numDims = shape.getNumDims();
  if (vs.isDiagonalized())
    vs.reportError(matVecPrefix + "Vector is expected to be not diagonalized",
                   -1);
  if (vs.getNumDims() != numDims - 1)
    vs.reportError(matVecPrefix +
                       "Vector's shape is expected to have one less dimensions "
                       "than the matrix. Expecting " +
                       std::to_string(numDims - 1) + " dims.",
                   -1);
  // Each vector tile along dimension 0 must span one row block of B = T0*T1 rows.
  if (vs.getDim(0).getTileSize() != blockSize[0])
    vs.reportError(matVecPrefix +
                       "Tile size of vector's first dimension is expected to "
                       "be matrix tileSize[0]*tileSize[1], " +
                       std::to_string(blockSize[0]),
                   0);
  if (vs.getDim(0).getOriginalSize() != shape.getDim(0).getOriginalSize())
    vs.reportError(matVecPrefix +
                       "Original size vector's first dimension is expected to "
                       "match matrice's first dimension original size: " +
                       std::to_string(shape.getDim(0).getOriginalSize()),
                   0);
  const int cv = vs.getComplexPackedDim();
  const int cm = shape.getComplexPackedDim();
  // Example: dimension 0 packed in both passes, as does vector dimension 2 packed with no packing
  // in the matrix; dimension 1 packed in both is refused.
  const bool packingAllowed = (cv == -1 && cm == -1) || (cv == 0 && cm == 0) ||
                              (cv > 0 && cm == -1) || (cm > 0 && cv == -1);
  if (!packingAllowed)
    vs.reportError(matVecPrefix + "Mismatched complex packing in matrix " +
                       shape.toString(VERBOSITY_REGULAR) +
                       " and vector. We allow to complex pack dimension 0 in "
                       "both, or any other dimension in one of them",
                   -1);
  if (numDims > 2)
    shape.getSubShape(2, numDims)
        .assertCompatible(vs.getSubShape(1, numDims - 1),
                          MULTIPLICATIVE_ACTION_TYPE,
                          "Dimension 2..end of matrix vs. dimensions 1..end "
                          "of vector");

  // The result takes the matrix's dimensions, so a vector packed in dimension cv > 0 passes the
  // flag to result dimension cv + 1.
  TTShape resultShape(shape);
  resultShape.setDiagonalized(false);
  if (cv == 0)
    resultShape.getDim(0).setIsComplexPacked(false);
  else if (cv > 0)
    resultShape.getDim(cv + 1).setIsComplexPacked(true);
  TTDim& first = resultShape.getDim(0);
  // Dimension 0 is summed within tiles at the end, so its original size becomes its tile size
  // rather than the matrix's row count.
  first.setOriginalSize(first.getTileSize(), false);
  // Vector dimension k pairs with result dimension k + 1, as the matrix's dimensions 2 and up pair
  // with the vector's dimensions 1 and up.
  for (int k = 1; k < vs.getNumDims(); ++k)
    resultShape.getDim(k + 1).applyCompatibilityAdjustments(
        vs.getDim(k), MULTIPLICATIVE_ACTION_TYPE);
  result = CTileTensor(vector.getHeContext(), resultShape);

  // With dimension 0 complex packed in both, a slot holds x1 + i x2 against
  // m1 + i m2, whose product has the real part x1 m1 - x2 m2. The conjugate
  // of the vector turns it into x1 m1 + x2 m2, the sum wanted.
  std::unique_ptr<CTileTensor> conjugated;
  if (cv == 0) {
    // A copy is conjugated, leaving the caller's vector unchanged.
    conjugated = std::make_unique<CTileTensor>(vector);
    conjugated->conjugate();
  }
  const CTileTensor& v = conjugated ? *conjugated : vector;

  // Either schedule ends with the result packed, relinearized, rescaled and summed within tiles
  // over dimension 0.
  if (vantelisInternalFlags().useGpuOptimizedDiagonalizedMatVecMul()) {
    computeMatrixVectorMultiplicationGpuOptimized(result, matrix, v);
  } else {
    const int offset = vs.getRotateOffsetOfDim(0);
    const std::vector<int> vExt = vs.getExternalSizes();
    const std::vector<int> rExt = resultShape.getExternalSizes();
    const std::vector<int> mExt = shape.getExternalSizes();
    const int t1 = tileSize[1];
    const int nb = numBabySteps;
    std::vector<CTile> rotated;
    // i runs over the vector tiles along dimension 0, one row block each; the clamp holds vIt at i
    // while it visits the other dimensions.
    for (int i = 0; i < vExt[0]; ++i) {
      TensorIterator vIt(vExt, true);
      vIt.clamp(0, i);
      do {
        // The rotations are built once per vector tile and shared by every result tile that tile
        // feeds.
        babyStepRotations(v.getTileByFlatIndex(vIt.getPos()), nb, offset,
                          rotated);
        // The result tiles this vector tile contributes to, each with the
        // matrix tile of dimension 0 index 0 that goes with it.
        TensorIterator rIt(rExt, true);
        TensorIterator mIt(mExt, true);
        // A dimension is tied to the vector's index only where both sizes exceed 1; a size of 1 on
        // either side broadcasts.
        for (size_t l = 2; l < rExt.size(); ++l)
          if (vExt[l - 1] > 1 && rExt[l] > 1)
            rIt.clamp(static_cast<int>(l), vIt.getIndex(static_cast<int>(l) - 1));
        ProjectingTensorIteratorTarget follow(mIt);
        rIt.setTarget(follow);
        // Positions are gathered serially because the iterators step in order; each names a
        // distinct result tile, so the parallel tasks never share a target.
        std::vector<std::pair<int, int>> positions;
        do {
          positions.emplace_back(rIt.getPos(), mIt.getPos());
        } while (rIt.next());

        parallelFor(0, static_cast<std::int64_t>(positions.size()),
                    [&](std::int64_t p) {
          const int f = positions[static_cast<size_t>(p)].first;
          const int m = positions[static_cast<size_t>(p)].second;
          CTile& target = result.getTileByFlatIndexImpl(f);
          for (int j = 0; j < nb; ++j) {
            CTile acc(vector.getHeContext());
            // Diagonal d = j*nb + k stops at T1: with T1 = 8 and nb = 3, giant step 2 holds only
            // diagonals 6 and 7.
            for (int k = 0; k < nb && j * nb + k < t1; ++k) {
              // Adding i*T1 + d to the flat position of the index-0 matrix tile reaches diagonal d
              // of row block i; a tile made on demand is freed after this step.
              const OperandTile mt(matrix, m + i * t1 + j * nb + k,
                                 OperandTile::madeOnDemand(matrix));
              CTile t(rotated[static_cast<size_t>(k)]);
              // Products stay raw across the baby steps of one giant step; addGiantStep
              // relinearizes only when it must rotate.
              t.multiplyTileRaw(mt.get());
              accumulate(acc, t);
            }
            // Giant step j rotates its sum by j*nb steps of offset.
            addGiantStep(target, acc, j, j * nb * offset);
          }
        });
      } while (vIt.next());
    }
    // relinearizeAndRescale finishes all raw products once, and then the rows of each block are
    // summed within tiles.
    result.internalSetPacked();
    result.relinearizeAndRescale();
    result.sumInTilesOverDim(0);
  }

  // The real part alone is the product; the imaginary part mixes the two
  // halves of the packing.
  if (cv == 0)
    result.nullifyImaginaryPart();
}

void TTDiagUtils::computeMatrixVectorMultiplicationGpuOptimized(
    CTileTensor& result, const TileTensor& matrix,
    const CTileTensor& vector) const
{
  const TTShape& vs = vector.getShape();
  const int offset = vs.getRotateOffsetOfDim(0);
  const std::vector<int> vExt = vs.getExternalSizes();
  const std::vector<int> mExt = shape.getExternalSizes();
  const int nb = numBabySteps;
  // sliceTiles counts the vector tiles that share one dimension-0 index; each gets a table row of
  // nb rotations, rebuilt for every i.
  const int sliceTiles = vs.getNumUsedTiles() / vExt[0];
  std::vector<std::vector<CTile>> table(sliceTiles);
  for (int i = 0; i < vExt[0]; ++i) {
    TensorIterator vIt(vExt, true);
    vIt.clamp(0, i);
    int row = 0;
    do {
      // Rows are numbered in vIt's visiting order with dimension 0 fixed.
      babyStepRotations(vector.getTileByFlatIndex(vIt.getPos()), nb, offset,
                        table[static_cast<size_t>(row)]);
      ++row;
    } while (vIt.next());

    // pos visits the matrix tiles with dimension-0 index 0; computeMatVecBabySteps offsets from
    // each to the diagonals of row block i.
    TensorIterator pos(mExt, true);
    pos.clamp(0, 0);
    do {
      for (int j = 0; j < nb; ++j) {
        // A fresh tensor for each giant step keeps its raw sums apart until addGiantStep rotates
        // them into result.
        CTileTensor out(vector.getHeContext(), result.getShape());
        computeMatVecBabySteps(j, i, pos, matrix, vector, table, out);
        // Output tiles that received nothing are skipped by addGiantStep.
        parallelFor(0, out.getNumUsedTiles(), [&](std::int64_t f) {
          CTile& acc = out.getTileByFlatIndexImpl(static_cast<int>(f));
          addGiantStep(result.getTileByFlatIndexImpl(static_cast<int>(f)), acc,
                       j, j * nb * offset);
        });
      }
    } while (pos.next());
  }
  result.internalSetPacked();
  result.relinearizeAndRescale();
  result.sumInTilesOverDim(0);
}

void TTDiagUtils::computeMatVecBabySteps(
    int giantStep, int vectorTile, const TensorIterator& matrixPos,
    const TileTensor& matrix, const TileTensor& vector,
    const std::vector<std::vector<CTile>>& rotated, CTileTensor& out) const
{
  const int t1 = tileSize[1];
  const int nb = numBabySteps;
  const std::vector<int> outExt = out.getShape().getExternalSizes();
  // The table row of an output tile: the vector's slice indices, behind a
  // leading 1 for the matrix's column dimension.
  std::vector<int> rowSizes = vector.getShape().getExternalSizes();
  rowSizes[0] = 1;
  rowSizes.insert(rowSizes.begin(), 1);

  // Same bound as the other schedule: diagonals stop at T1.
  for (int k = 0; k < nb && giantStep * nb + k < t1; ++k) {
    const OperandTile mt(
        matrix, vectorTile * t1 + giantStep * nb + k + matrixPos.getPos(),
        OperandTile::madeOnDemand(matrix, !matrix.isEncrypted()));
    TensorIterator o(outExt, true);
    TensorIterator rowIt(rowSizes, true);
    // Output dimensions are tied to the matrix position only where both sizes exceed 1.
    for (int l = 0; l < matrixPos.getNumDims(); ++l)
      if (matrixPos.getDimSize(l) > 1 && outExt[static_cast<size_t>(l)] > 1)
        o.clamp(l, matrixPos.getIndex(l));
    // rowIt follows o, projected onto the vector's slice dimensions, to pick the table row whose
    // rotations meet this output tile.
    ProjectingTensorIteratorTarget follow(rowIt);
    o.setTarget(follow);
    std::vector<std::pair<int, int>> positions;
    do {
      positions.emplace_back(o.getPos(), rowIt.getPos());
    } while (o.next());
    // Each position names a distinct output tile, so the tasks accumulate without sharing a tile.
    parallelFor(0, static_cast<std::int64_t>(positions.size()),
                [&](std::int64_t p) {
      const std::pair<int, int>& at = positions[static_cast<size_t>(p)];
      CTile t(rotated[static_cast<size_t>(at.second)][static_cast<size_t>(k)]);
      t.multiplyTileRaw(mt.get());
      accumulate(out.getTileByFlatIndexImpl(at.first), t);
    });
  }
}

} // namespace vantelis
