#ifndef VANTELIS_MATH_IMPL_TTDIAGUTILS_H
#define VANTELIS_MATH_IMPL_TTDIAGUTILS_H

#include "hebase/utils/Printable.h"
#include "math/TTShape.h"

#include <utility>
#include <vector>

namespace vantelis {

class CTile;
class CTileTensor;
class TensorIterator;
class TileTensor;

/// The arithmetic of the diagonalized layout of a matrix: dimensions 0 and 1
/// of a diagonalized shape hold the matrix by generalized diagonals, each
/// diagonal pre-rotated for the baby-step/giant-step product.
///
/// Rows are cut into blocks of B = T0 * T1 rows (T0, T1 the tile sizes of
/// dimensions 0 and 1), columns into blocks of T1; tile e0 along dimension 0
/// holds diagonal e0 mod T1 of row block e0 div T1.
class TTDiagUtils : public Printable
{
public:
  /// Validates the shape first.
  explicit TTDiagUtils(const TTShape& shape);
  ~TTDiagUtils() override;

  /// Refuses a shape that is not diagonalized or whose first two dimensions
  /// are interleaved or duplicated, through TTShape::reportError.
  static void validateShape(const TTShape& shape);

  /// The (row, column) of the matrix element held by the slot with in-tile
  /// indices (in0, in1) of the tile with grid indices (ext0, ext1).
  std::pair<int, int> computeLogicalInTile(int ext0, int ext1, int in0,
                                           int in1) const;

  /// result = vector times matrix, contracting dimension 0: result[c, ...]
  /// is the sum over r of vector[r, ...] * matrix[r, c, ...]. The matrix has
  /// this object's shape and may be plaintext or encrypted.
  void computeMatrixVectorMultiplication(CTileTensor& result,
                                         const TileTensor& matrix,
                                         const CTileTensor& vector) const;

  /// The schedule that builds every rotation of a slice of the vector first
  /// and fetches each matrix tile once per giant step; result must already
  /// have its shape and empty tiles.
  void computeMatrixVectorMultiplicationGpuOptimized(
      CTileTensor& result, const TileTensor& matrix,
      const CTileTensor& vector) const;

  /// The baby steps of one giant step of that schedule, accumulated raw into
  /// out: rotated[r][k] is tile r of the vector's slice rotated by k steps.
  void computeMatVecBabySteps(int giantStep, int vectorTile,
                              const TensorIterator& matrixPos,
                              const TileTensor& matrix,
                              const TileTensor& vector,
                              const std::vector<std::vector<CTile>>& rotated,
                              CTileTensor& out) const;

  const TTShape& getShape() const { return shape; }
  int getNumBabySteps() const { return numBabySteps; }

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

private:
  TTShape shape;
  int tileSize[2];
  int blockSize[2];
  int tilesInBlock;
  int numBabySteps;
};

} // namespace vantelis

#endif
