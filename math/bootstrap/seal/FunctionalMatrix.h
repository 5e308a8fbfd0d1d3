#ifndef VANTELIS_MATH_BOOTSTRAP_SEAL_FUNCTIONALMATRIX_H
#define VANTELIS_MATH_BOOTSTRAP_SEAL_FUNCTIONALMATRIX_H

#include <complex>

namespace vantelis {

class SealBootstrapUtils;

/// A matrix without storage: every entry is computed on demand by getter.
/// A scope (rows startRow..endRow, columns startCol..endCol, inclusive)
/// selects a block; in diagonal mode get(d, k) is entry k of diagonal d of
/// that block.
class FunctionalMatrix
{
public:
  FunctionalMatrix(int numSlots, int rows, int cols);

  virtual std::complex<double> getter(int row, int column) const = 0;

  std::complex<double> get(int a, int b) const;
  void crop(int r0, int c0, int r1, int c1);
  static int bitReverseIndex(int index, int size);
  void print() const;
  void printLogScale(double factor, std::complex<double> base) const;

  int getRows() const { return endRow - startRow + 1; }
  int getCols() const { return endCol - startCol + 1; }

  int numSlots;
  int startRow = 0;
  int startCol = 0;
  int endRow;
  int endCol;
  bool diagonalMode = false;
  bool bitReverse = false;
  /// Bit-reverse the row index too: the coefficients come out in the order
  /// the FFT form of slots to coefficients reads them.
  bool bitReverseRows = false;

protected:
  ~FunctionalMatrix() = default;
};

/// The inverse canonical embedding: row = coefficient 0..2n-1; the first n
/// columns act on the slots, the last n on their conjugates.
class EncodingMatrix final : public FunctionalMatrix
{
public:
  explicit EncodingMatrix(const SealBootstrapUtils& utils);
  std::complex<double> getter(int row, int column) const override;

private:
  const SealBootstrapUtils& utils;
};

/// The canonical embedding: row = slot (0..n-1), column = coefficient.
class DecodingMatrix final : public FunctionalMatrix
{
public:
  explicit DecodingMatrix(const SealBootstrapUtils& utils);
  std::complex<double> getter(int row, int column) const override;

private:
  const SealBootstrapUtils& utils;
};

/// The n x n canonical embedding for real coefficients.
class DecodingRealsMatrix final : public FunctionalMatrix
{
public:
  explicit DecodingRealsMatrix(const SealBootstrapUtils& utils);
  std::complex<double> getter(int row, int column) const override;

private:
  const SealBootstrapUtils& utils;
};

} // namespace vantelis

#endif
