/*
 * Provides matrices of the encoding and decoding maps, whose entries are computed on each read
 * from the utils' zeta values. get layers a cropped scope, diagonal indexing and optional bit
 * reversal of columns and rows over the subclass getter, in that order.
 */
#include "math/bootstrap/seal/FunctionalMatrix.h"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <stdexcept>

#include "math/bootstrap/seal/SealBootstrapUtils.h"

namespace vantelis {

FunctionalMatrix::FunctionalMatrix(int numSlots, int rows, int cols)
    : numSlots(numSlots), endRow(rows - 1), endCol(cols - 1)
{
}

// In diagonal mode, a is the diagonal and b the position: row = b and column = (a + b) mod
// numSlots. For example, with 8 slots, get(2, 7) reads row 7, column 1. The wrap is by numSlots,
// not by the scope width.
std::complex<double> FunctionalMatrix::get(int a, int b) const
{
  int row = a;
  int col = b;
  if (diagonalMode) {
    row = b;
    col = (a + b) % numSlots;
  }
  if (bitReverse)
    col = bitReverseIndex(col, numSlots);
  if (bitReverseRows)
    row = bitReverseIndex(row, numSlots);
  return getter(row + startRow, col + startCol);
}

// Bounds are relative to the current start. Both ends are computed from the old start before it
// moves, so crop(2, 2, 5, 5) on a scope starting at 0 keeps rows and columns 2..5. Overreaching
// only prints a warning and is still applied.
void FunctionalMatrix::crop(int r0, int c0, int r1, int c1)
{
  if (startRow + r1 > endRow || startCol + c1 > endCol) {
    std::cout << "WARNING: crop extends previous matrix scope. " << std::endl;
    std::cout << "Was [" << startRow << "," << startCol << "]-[" << endRow << ","
              << endCol << "], and crop params are [" << r0 << "," << c0 << "]-["
              << r1 << "," << c1 << "]" << std::endl;
  }
  endRow = startRow + r1;
  endCol = startCol + c1;
  startRow += r0;
  startCol += c0;
}

// Reverses the lowest floor(log2(size)) bits and drops any higher ones. With size 8, 1 becomes 4
// and 6 becomes 3.
int FunctionalMatrix::bitReverseIndex(int index, int size)
{
  const int bits = size > 0 ? static_cast<int>(std::log2(size)) : 0;
  int result = 0;
  for (int k = 0; k < bits; ++k)
    if (index & (1 << k))
      result |= 1 << (bits - 1 - k);
  return result;
}

void FunctionalMatrix::print() const
{
  std::cout.precision(16);
  for (int i = 0; i < getRows(); ++i) {
    for (int j = 0; j < getCols(); ++j)
      std::cout << get(i, j) << " ";
    std::cout << std::endl;
  }
}

// Prints the rounded real part of the complex logarithm of each scaled entry, taken in the given
// base.
void FunctionalMatrix::printLogScale(double factor, std::complex<double> base) const
{
  for (int i = 0; i < getRows(); ++i) {
    for (int j = 0; j < getCols(); ++j)
      std::cout << std::setw(5)
                << std::round((std::log(factor * get(i, j)) / std::log(base)).real())
                << " ";
    std::cout << std::endl;
  }
}

EncodingMatrix::EncodingMatrix(const SealBootstrapUtils& utils)
    : FunctionalMatrix(utils.getNumSlots(), 2 * utils.getNumSlots(),
                       2 * utils.getNumSlots()),
      utils(utils)
{
}

// Indices wrap modulo 2n. Columns below n use zeta(column, -row), and the rest use zeta(column -
// n, row), all scaled by the utils' factor.
std::complex<double> EncodingMatrix::getter(int i, int j) const
{
  const int n = numSlots;
  const int ii = i % (2 * n);
  const int jj = j % (2 * n);
  const std::complex<double> f = utils.getEncodingMatrixFactor();
  if (jj < n)
    return f * utils.zeta(jj, -ii);
  return f * utils.zeta(jj - n, ii);
}

DecodingMatrix::DecodingMatrix(const SealBootstrapUtils& utils)
    : FunctionalMatrix(utils.getNumSlots(), 2 * utils.getNumSlots(),
                       2 * utils.getNumSlots()),
      utils(utils)
{
}

// The matrix is declared with 2n rows, but any row at or past n throws.
std::complex<double> DecodingMatrix::getter(int i, int j) const
{
  const int n = numSlots;
  const int ii = i % (2 * n);
  if (ii >= n)
    throw std::runtime_error("decoding matrix is not defined below the first half");
  return utils.zeta(ii, j % (2 * n));
}

DecodingRealsMatrix::DecodingRealsMatrix(const SealBootstrapUtils& utils)
    : FunctionalMatrix(utils.getNumSlots(), utils.getNumSlots(),
                       utils.getNumSlots()),
      utils(utils)
{
}

// Column 0 is zeta(i, 0). Every other column j combines zeta(i, j) with -i times zeta(i, n - j).
std::complex<double> DecodingRealsMatrix::getter(int i, int j) const
{
  const int n = numSlots;
  if (std::max(i, j) >= n)
    throw std::runtime_error(
        "decoding reals matrix is not defined beyond the first quarter");
  if (j == 0)
    return utils.zeta(i, 0);
  return utils.zeta(i, j) - std::complex<double>(0, 1) * utils.zeta(i, n - j);
}

} // namespace vantelis
