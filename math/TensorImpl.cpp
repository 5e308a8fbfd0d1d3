/*
 * Implements the element store of the plain tensors and its stream output. Construction and
 * reshape both size the flat vector through validatedElementCount, so both apply the same shape
 * checks. Order 0 prints as one element and order 1 as a list shortened by the global print
 * options. Higher orders print by walking column-major strides in the nested layout of printBlock.
 * Only double and std::complex<double> are instantiated.
 */
#include "math/TensorImpl.h"

#include "hebase/utils/PrintOptions.h"
#include "math/TensorUtils.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantelis {

namespace {

/// Orders of two or more go through the uBLAS extents so that a zero size is
/// refused exactly as the tile grids refuse it; every order is refused a
/// negative size or an overflowing count before anything is allocated.
int validatedElementCount(const std::vector<int>& shape)
{
  int count = TensorUtils::checkedElementCount(shape);
  if (shape.size() >= 2)
    TensorUtils::toExtents(shape);
  return count;
}

template <typename T>
void printElement(std::ostream& out, const T& value)
{
  out << value << " ";
}

template <typename T>
void printElement(std::ostream& out, const std::complex<T>& value)
{
  // For example, the value (1,2) prints as "1+2i ".
  out << value.real() << "+" << value.imag() << "i ";
}

/// The layout of the uBLAS tensor stream output: nested "cat(" blocks over
/// the slow dimensions and "[ ... " matrices of the first two.
template <typename T>
void printBlock(std::ostream& out, size_t r, const T* p,
                const std::vector<size_t>& strides,
                const std::vector<int>& extents)
{
  // r counts down from order-1. Below 2, p points at one matrix over dims 0 and 1, printed with
  // row stride strides[0] and column stride strides[1], with rows separated by "; ".
  if (r < 2) {
    out << "[ ... " << std::endl;
    const size_t rows = extents[0];
    const size_t cols = extents[1];
    for (size_t row = 0; row < rows; p += strides[0], ++row) {
      const T* p1 = p;
      for (size_t col = 0; col < cols; p1 += strides[1], ++col)
        printElement(out, *p1);
      if (row < rows - 1)
        out << "; " << std::endl;
    }
    out << "]";
  } else {
    out << "cat(" << r + 1 << ",..." << std::endl;
    // Every slice along dim r except the last is followed by ",...", and the closing ")" comes
    // after the last one. For example, shape {2,2,3} prints cat(3,... with three matrix blocks.
    for (int d = 0; d < extents[r] - 1; p += strides[r], ++d) {
      printBlock(out, r - 1, p, strides, extents);
      out << ",..." << std::endl;
    }
    printBlock(out, r - 1, p, strides, extents);
  }
  if (r > 1)
    out << ")";
}

template <typename T>
void printHighOrder(std::ostream& out, const std::vector<int>& shape,
                    const T* data, size_t size)
{
  auto extents = TensorUtils::toExtents(shape);
  if (extents.is_scalar()) {
    out << '[';
    printElement(out, data[0]);
    out << ']';
    return;
  }
  if (extents.is_vector()) {
    // A column shape (more rows than columns) is separated by ';' and a row shape by ','; for
    // example, {3,1} prints "[a ; b ; c ]".
    const char separator = shape[0] > shape[1] ? ';' : ',';
    out << '[';
    for (size_t i = 0; i + 1 < size; ++i) {
      printElement(out, data[i]);
      out << separator << ' ';
    }
    printElement(out, data[size - 1]);
    out << ']';
    return;
  }
  // Column-major strides; for example, {2,3,4} gives {1,2,6}.
  std::vector<size_t> strides(shape.size(), 1);
  for (size_t k = 1; k < shape.size(); ++k)
    strides[k] = strides[k - 1] * shape[k - 1];
  printBlock(out, shape.size() - 1, data, strides, shape);
}

} // namespace

// data is declared before order, so a refused shape throws from its initialiser before order is
// set.
template <typename T>
TensorImpl<T>::TensorImpl(const std::vector<int>& shape)
    : shape(shape), data(validatedElementCount(shape), T()),
      order(static_cast<int>(shape.size()))
{
}

template <typename T>
void TensorImpl<T>::setVal(const T& v)
{
  std::fill(data.begin(), data.end(), v);
}

template <typename T>
void TensorImpl<T>::reshape(const std::vector<int>& newShape,
                            bool allowSizeChange)
{
  // The product is formed in long long, which is wider than the int element count it is compared
  // with.
  if (!allowSizeChange) {
    long long m = 1;
    for (int s : newShape)
      m *= s;
    if (m != size())
      throw std::runtime_error(
          "Trying to reshape a tensor of shape " +
          TensorUtils::shapeToString(shape, -1) + " with " +
          std::to_string(size()) + " elements to a new shape " +
          TensorUtils::shapeToString(newShape, -1) + " with " +
          std::to_string(m) + " elements");
  }
  // Validated before data or shape is touched, which is what keeps a refused reshape from changing
  // anything.
  int newCount = validatedElementCount(newShape);
  data.resize(newCount, T());
  shape = newShape;
  order = static_cast<int>(newShape.size());
}

template <typename T>
std::ostream& operator<<(std::ostream& out, const TensorImpl<T>& t)
{
  const int order = t.getOrder();
  if (order == 0) {
    out << t.at(0);
    return out;
  }
  if (order >= 2) {
    printHighOrder(out, t.getShape(), t.rawData(),
                   static_cast<size_t>(t.size()));
    return out;
  }
  // Prints the first head elements and then, when something lies between, the dots and the last
  // tail elements; otherwise it prints the rest. For example, n 10, head 3 and tail 2 print a0 to
  // a2, the dots, then a8 and a9.
  const int n = t.size();
  const int head = getPrintOptions().numPrintedElements;
  const int tail = getPrintOptions().numPrintedLastElements;
  out << "[";
  for (int i = 0; i < std::min(n, head); ++i) {
    if (i > 0)
      out << ",";
    out << t.at(i);
  }
  int start = head;
  if (n - tail > head) {
    out << " ... ";
    start = n - tail;
  }
  for (int i = std::max(start, 0); i < n; ++i) {
    if (i > 0)
      out << " ";
    out << t.at(i);
  }
  out << "]";
  return out;
}

template class TensorImpl<double>;
template class TensorImpl<std::complex<double> >;
template std::ostream& operator<<(std::ostream&, const TensorImpl<double>&);
template std::ostream& operator<<(std::ostream&,
                                  const TensorImpl<std::complex<double> >&);

} // namespace vantelis
