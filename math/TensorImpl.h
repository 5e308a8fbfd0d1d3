#ifndef VANTELIS_MATH_TENSORIMPL_H
#define VANTELIS_MATH_TENSORIMPL_H

#include "hebase/utils/Assert.h"

#include <complex>
#include <ostream>
#include <vector>

namespace vantelis {

/// Element store of the plain tensors, for T = double or std::complex<double>.
///
/// Every order keeps its elements in one contiguous vector in column-major
/// order (dimension 0 fastest): one element for order 0, n for order 1 and
/// the product of the sizes otherwise. Orders 0 and 1 are first-class here,
/// because numpy users hand in scalars and vectors all the time.
template <typename T>
class TensorImpl
{
public:
  /// A zero-filled store of the given shape. Orders of two or more refuse a
  /// zero size (std::length_error); every order refuses a negative size or an
  /// element count that overflows an int (std::length_error).
  explicit TensorImpl(const std::vector<int>& shape);

  int getOrder() const { return order; }

  /// The element count: 1 for order 0, else the product of the sizes.
  int size() const { return static_cast<int>(data.size()); }

  int getDimSize(int dim) const
  {
    always_assert(order > 0);
    if (order == 1)
      always_assert(dim == 0);
    return shape[dim];
  }

  std::vector<int> getShape() const { return shape; }

  /// Element by flat (column-major) index. Order 0 admits only 0; order 1 is
  /// range-checked (std::out_of_range); higher orders are not.
  T& at(int i)
  {
    if (order == 0)
      always_assert(i == 0);
    else if (order == 1)
      return data.at(i);
    return data[i];
  }

  const T& at(int i) const { return const_cast<TensorImpl*>(this)->at(i); }

  /// Element by multi-index (i0, i1, ...), one index per dimension.
  template <typename... Is>
  T& at(int i0, int i1, Is... rest)
  {
    return data[flatIndexOf(i0, i1, static_cast<int>(rest)...)];
  }

  template <typename... Is>
  const T& at(int i0, int i1, Is... rest) const
  {
    return data[flatIndexOf(i0, i1, static_cast<int>(rest)...)];
  }

  /// The column-major flat index of a multi-index given as separate ints.
  template <typename... Is>
  int flatIndexOf(Is... indexes) const
  {
    int flat = 0;
    int stride = 1;
    size_t d = 0;
    ((flat += indexes * stride, stride *= shape[d++]), ...);
    return flat;
  }

  /// The column-major flat index of a multi-index.
  int flatIndex(const std::vector<int>& indexes) const
  {
    int flat = 0;
    int stride = 1;
    for (size_t d = 0; d < indexes.size(); ++d) {
      flat += indexes[d] * stride;
      stride *= shape[d];
    }
    return flat;
  }

  /// Sets every element to v.
  void setVal(const T& v);

  /// Gives the store a new shape, keeping the flat sequence of its elements.
  /// Without allowSizeChange the element count must stay the same
  /// (std::runtime_error). With it, a larger store gets zeros at the end and a
  /// smaller one loses its tail. A refused reshape changes nothing.
  void reshape(const std::vector<int>& newShape, bool allowSizeChange);

  /// The flat element sequence, contiguous.
  T* rawData() { return data.data(); }
  const T* rawData() const { return data.data(); }

private:
  std::vector<int> shape;
  std::vector<T> data;
  int order;
};

template <typename T>
std::ostream& operator<<(std::ostream& out, const TensorImpl<T>& t);

extern template class TensorImpl<double>;
extern template class TensorImpl<std::complex<double> >;
extern template std::ostream& operator<<(std::ostream&,
                                         const TensorImpl<double>&);
extern template std::ostream&
operator<<(std::ostream&, const TensorImpl<std::complex<double> >&);

} // namespace vantelis

#endif
