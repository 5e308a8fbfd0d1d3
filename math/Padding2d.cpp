/*
 * Holds the four zero-padding amounts around a 2-D image, computes the padding that keeps a
 * strided convolution's output at ceil(input / stride), and reads and writes the four values as
 * int32s. same() runs sameForDim once per axis, putting the vertical pair into up and down and the
 * horizontal pair into left and right. save and load use the same order (right, left, up, down),
 * so a saved padding loads back equal under operator==.
 */
#include "math/Padding2d.h"

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantelis {

Padding2d::Padding2d() = default;

Padding2d::Padding2d(int left, int right, int up, int down)
    : left(left), right(right), up(up), down(down)
{
}

Padding2d::~Padding2d() = default;

void Padding2d::set(int newLeft, int newRight, int newUp, int newDown)
{
  left = newLeft;
  right = newRight;
  up = newUp;
  down = newDown;
}

std::pair<int, int> Padding2d::sameForDim(int inputSize, int filterSize,
                                          int stride)
{
  // A zero or negative stride would make the remainder below undefined or meaningless, so it is
  // refused before any arithmetic.
  if (stride < 1)
    throw std::invalid_argument("Padding stride must be at least 1, got " +
                                std::to_string(stride));
  // The total is the filter size minus the part of the last stride the input already covers:
  // filterSize - r when there is a remainder r, else filterSize - stride, never below 0. Example
  // input 7, filter 3, stride 2: r = 1, total 2, split 1 and 1. With input 8: r = 0, total 1,
  // split 0 before and 1 after.
  const int r = inputSize % stride;
  const int total =
      r != 0 ? std::max(filterSize - r, 0) : std::max(filterSize - stride, 0);
  // Integer division rounds the before part down, so an odd total puts the extra unit after.
  const int before = total / 2;
  return {before, total - before};
}

Padding2d Padding2d::same(int inputHeight, int inputWidth, int filterHeight,
                          int filterWidth, int strideHeight, int strideWidth)
{
  // The height axis gives the vertical pair and the width axis the horizontal one; the constructor
  // takes left, right, up, down in that order.
  auto vertical = sameForDim(inputHeight, filterHeight, strideHeight);
  auto horizontal = sameForDim(inputWidth, filterWidth, strideWidth);
  return Padding2d(horizontal.first, horizontal.second, vertical.first,
                   vertical.second);
}

int Padding2d::getPadding(int dim, int side) const
{
  // Dimension 0 is the vertical axis; every other dim value falls through to the horizontal one.
  if (dim == 0)
    return side == 0 ? up : down;
  return side == 0 ? left : right;
}

bool Padding2d::allZero() const
{
  return left == 0 && right == 0 && up == 0 && down == 0;
}

int Padding2d::getMaxLeftRight() const { return std::max(left, right); }

int Padding2d::getMaxUpDown() const { return std::max(up, down); }

std::streamoff Padding2d::save(std::ostream& stream) const
{
  std::streamoff start = stream.tellp();
  BinIoUtils::writeInt32(stream, right);
  BinIoUtils::writeInt32(stream, left);
  BinIoUtils::writeInt32(stream, up);
  BinIoUtils::writeInt32(stream, down);
  return stream.tellp() - start;
}

std::streamoff Padding2d::load(std::istream& stream)
{
  std::streamoff start = stream.tellg();
  // The values go into a local array and are checked before any member is assigned, so a short
  // stream or a negative value leaves the current padding unchanged.
  int values[4];
  BinIoUtils::readOrReport(
      "Cannot load a Padding2d: the stream ends inside it", [&] {
        for (int& v : values)
          v = BinIoUtils::readInt32(stream);
      });
  for (int v : values)
    if (v < 0)
      throw std::runtime_error("Cannot load a Padding2d: negative padding " +
                               std::to_string(v));
  // values[0] is right because save writes right first.
  right = values[0];
  left = values[1];
  up = values[2];
  down = values[3];
  return stream.tellg() - start;
}

void Padding2d::debugPrint(const std::string& title, Verbosity verbosity,
                           std::ostream& out) const
{
  if (verbosity == VERBOSITY_NONE)
    return;
  PrintUtils::printTitle(out, "Padding-2d", title);
  out << "(left=" << left << ", right=" << right << ", up=" << up
      << ", down=" << down << ")";
}

bool operator==(const Padding2d& a, const Padding2d& b)
{
  return a.left == b.left && a.right == b.right && a.up == b.up &&
         a.down == b.down;
}

bool operator!=(const Padding2d& a, const Padding2d& b) { return !(a == b); }

} // namespace vantelis
