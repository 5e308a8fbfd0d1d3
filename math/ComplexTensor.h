#ifndef VANTELIS_MATH_COMPLEXTENSOR_H
#define VANTELIS_MATH_COMPLEXTENSOR_H

#include "math/TensorImpl.h"

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

namespace vantelis {

class DoubleTensor;

/// A dense tensor of complex doubles of any order, stored column-major
/// (dimension 0 fastest). Complex packing carries two reals of a DoubleTensor
/// in one complex element (createPacked) and splits them again (unpack).
class ComplexTensor
{
public:
  ComplexTensor();
  explicit ComplexTensor(const std::vector<int>& shape);
  ComplexTensor(std::initializer_list<int> shape);

  int order() const { return tensor.getOrder(); }
  int getOrder() const { return tensor.getOrder(); }
  int size() const { return tensor.size(); }
  int getDimSize(int dim) const { return tensor.getDimSize(dim); }
  std::vector<int> getShape() const { return tensor.getShape(); }

  std::complex<double>& at(int i) { return tensor.at(i); }
  const std::complex<double>& at(int i) const { return tensor.at(i); }
  template <typename... Is>
  std::complex<double>& at(int i0, int i1, Is... rest)
  {
    return tensor.at(i0, i1, rest...);
  }
  template <typename... Is>
  const std::complex<double>& at(int i0, int i1, Is... rest) const
  {
    return tensor.at(i0, i1, rest...);
  }

  TensorImpl<std::complex<double>>& getTensor() { return tensor; }
  const TensorImpl<std::complex<double>>& getTensor() const { return tensor; }

  /// Fills every element; vals in the first order (true) or the last order.
  void init(const std::vector<std::complex<double>>& vals, bool firstOrder);
  void init(const std::vector<int>& shape,
            const std::vector<std::complex<double>>& vals, bool firstOrder);
  std::vector<std::complex<double>> getFlattened(bool firstOrder) const;

  void reshape(const std::vector<int>& shape, bool allowSizeChange,
               bool firstOrder);
  void reshape(std::initializer_list<int> shape, bool allowSizeChange,
               bool firstOrder);
  void reshapeLastOrder(const std::vector<int>& shape, bool allowSizeChange);

  /// Packs the reals of t along dim in blocks of 2 * chunk: the first chunk
  /// values of a block become real parts, the next chunk imaginary parts.
  static ComplexTensor createPacked(const DoubleTensor& t, int dim, int chunk);
  /// The inverse of createPacked.
  DoubleTensor unpack(int packedDim, int chunk, int originalSize) const;

  std::int64_t save(std::ostream& out) const;
  /// Refuses a negative or zero size, an overflowing element count and a
  /// stream shorter than the shape (std::runtime_error), leaving this tensor
  /// unchanged.
  std::int64_t load(std::istream& in);

  void debugPrint(const std::string& title, int verbosity,
                  std::ostream& out) const;

private:
  TensorImpl<std::complex<double>> tensor;
};

std::ostream& operator<<(std::ostream& out, const ComplexTensor& t);

} // namespace vantelis

#endif
