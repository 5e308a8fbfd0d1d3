#ifndef VANTELIS_MATH_DOUBLETENSOR_H
#define VANTELIS_MATH_DOUBLETENSOR_H

#include "hebase/utils/Printable.h"
#include "math/TensorImpl.h"

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantelis {

class Padding2d;
class TensorIterator;

/// A dense tensor of doubles of any order, stored in the first order
/// (column-major: dimension 0 fastest). Operations with a firstOrder flag
/// take or return values in the last order (row-major, numpy's layout) when
/// it is false.
///
/// Order 0 is a scalar, order 1 a vector of shape [n]; orders of two or more
/// keep every size at least 1. The default tensor has shape [0].
class DoubleTensor : private Printable
{
public:
  DoubleTensor();
  explicit DoubleTensor(const std::vector<int>& shape);
  DoubleTensor(std::initializer_list<int> shape);
  DoubleTensor(const DoubleTensor&) = default;
  DoubleTensor(DoubleTensor&&) = default;
  DoubleTensor& operator=(const DoubleTensor&) = default;
  DoubleTensor& operator=(DoubleTensor&&) = default;
  ~DoubleTensor() override;

  // ---- construction and initialisation ----

  /// Fills an order-2 tensor that already has its shape, row by row.
  void init(const std::vector<std::vector<double>>& matrix);
  /// Fills every element; vals in the first order (true) or the last order.
  void init(const std::vector<double>& vals, bool firstOrder);
  void init(const std::vector<int>& shape, const std::vector<double>& vals,
            bool firstOrder);
  void init(const std::vector<int>& shape, double val);

  // ---- shape ----

  int order() const { return tensor.getOrder(); }
  int getOrder() const { return tensor.getOrder(); }
  int size() const { return tensor.size(); }
  int getDimSize(int dim) const { return tensor.getDimSize(dim); }
  std::vector<int> getShape() const { return tensor.getShape(); }
  std::string getShapeAsString() const;
  std::vector<double> getFlattened(bool firstOrder) const;

  /// A -1 in shape matches any size; a mismatch throws std::runtime_error.
  void assertShapeEquals(const std::vector<int>& shape) const;
  /// Compares the shapes in every dimension but dim (-1 compares all);
  /// a mismatch throws std::invalid_argument.
  void assertSameShape(const DoubleTensor& other, const std::string& title,
                       int dim) const;
  /// A negative dim counted from the end.
  static int computeDim(int dim, int order);

  // ---- element access ----

  /// Element by flat (first-order) index.
  double& at(int i) { return tensor.at(i); }
  const double& at(int i) const { return tensor.at(i); }
  /// Element by multi-index, one index per dimension.
  template <typename... Is>
  double& at(int i0, int i1, Is... rest)
  {
    return tensor.at(i0, i1, rest...);
  }
  template <typename... Is>
  const double& at(int i0, int i1, Is... rest) const
  {
    return tensor.at(i0, i1, rest...);
  }

  TensorImpl<double>& getTensor() { return tensor; }
  const TensorImpl<double>& getTensor() const { return tensor; }

  // ---- reshaping and dimension operations (in place) ----

  void reshape(const std::vector<int>& newShape, bool allowSizeChange,
               bool firstOrder);
  void reshape(std::initializer_list<int> newShape, bool allowSizeChange,
               bool firstOrder);
  void reshapeLastOrder(const std::vector<int>& newShape,
                        bool allowSizeChange);
  /// Two dimensions: the product of the sizes before axis and of the rest.
  void flatten(int axis, bool firstOrder);
  /// Rebuilds the store with outIt's sizes, reading this tensor at inIt's
  /// position (0 where inIt is invalid); inIt must follow outIt.
  void reshapeByIterators(TensorIterator& outIt, TensorIterator& inIt);
  /// New dimension i is old dimension dimMap[i].
  void reorderDims(const std::vector<int>& dimMap);
  void transpose(int a, int b);
  /// Appends or removes trailing dimensions of size 1.
  void changeOrder(int numDims);
  void addDim(int dim, int size);
  void removeDim(int dim);
  void resizeDim(int dim, int size);

  // ---- saved form ----

  std::int64_t save(std::ostream& out) const;
  std::int64_t load(std::istream& in);

  // ---- element-wise arithmetic (in place) ----

  void elementAdd(const DoubleTensor& other);
  void elementSub(const DoubleTensor& other);
  void elementMultiply(const DoubleTensor& other);
  void elementInverse();
  void addScalar(double val);
  void subtractScalar(double val);
  void multiplyScalar(double val);
  /// Adds a [n,1] column of biases to an [n,1,k] tensor.
  void addVector(const DoubleTensor& vector);
  /// x -> coefs[0] + coefs[1] x + coefs[2] x^2 + ...
  void elementPolyEval(const std::vector<double>& coefs);
  void sign();
  void castToInt();
  void castToBool();
  void multiplyScalarsDimWise(int dim, const std::vector<double>& vals);

  // ---- queries ----

  double sumOfElements() const;
  int argmax() const;
  double maxAbs() const;

  // ---- reductions and broadcasting (in place) ----

  void reduceDim(int dim, double (*reducer)(const std::vector<double>&));
  void sumOverDim(int dim);
  void argMinOverDim(int dim);
  void duplicateOverDim(int dim);
  void rotateAlongDim(int dim);

  // ---- slices ----

  DoubleTensor getSlice(int dim, int startIndex, int sliceDepth) const;
  DoubleTensor getMultiDimSlice(const std::vector<int>& starts,
                                const std::vector<int>& ends,
                                const std::vector<int>& axes) const;
  std::vector<std::shared_ptr<const DoubleTensor>>
  getSlices(int dim, int sliceDepth) const;
  static std::shared_ptr<DoubleTensor>
  joinSlices(const std::vector<std::shared_ptr<const DoubleTensor>>& slices,
             int dim);
  void putSlice(int dim, int startIndex, const DoubleTensor& slice);
  void fillSlice(int dim, int startIndex, double val);
  void removeSlice(int dim, int startIndex, int sliceDepth);

  // ---- convolution, pooling, matrix products, batch normalisation ----

  void calcConvolution(DoubleTensor& out, const DoubleTensor& filters,
                       const std::optional<DoubleTensor>& biases,
                       int strideRows, int strideCols,
                       const Padding2d& padding, bool sumOverChannels) const;
  double calcConvolutionForPixel(const DoubleTensor& filters, int rowStart,
                                 int colStart, int image, int filter,
                                 int padLeft, int padUp,
                                 bool sumOverChannels) const;
  void calcPooling(DoubleTensor& out, bool average, int windowRows,
                   int windowCols, int strideRows, int strideCols,
                   const Padding2d& padding) const;
  double calcPoolingForPixel(bool average, int windowRows, int windowCols,
                             int rowStart, int colStart, int channel,
                             int image) const;
  void calcSumPooling(DoubleTensor& out, int windowRows, int windowCols,
                      int strideRows, int strideCols,
                      const Padding2d& padding) const;
  void calcAveragePooling(DoubleTensor& out, int windowRows, int windowCols,
                          int strideRows, int strideCols,
                          const Padding2d& padding) const;
  void getMatrixMultiply(const DoubleTensor& other, DoubleTensor& out) const;
  void getMatrixMultiplyBatch(const DoubleTensor& other,
                              DoubleTensor& out) const;
  void matrixMultiply(const DoubleTensor& other);
  void matrixMultiplyLeft(const DoubleTensor& other);
  void batchNorm(int dim, const std::vector<double>& means,
                 const std::vector<double>& vars,
                 const std::vector<double>& scales,
                 const std::vector<double>& biases, double epsilon);

  // ---- printing and comparison ----

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;
  void nicePrint(std::ostream& out = std::cout, bool showShape = true) const;
  void printDoubleTable(std::ostream& out = std::cout,
                        bool showShape = true) const;
  static std::vector<int> getNonTrivialDims(const std::vector<int>& shape);
  std::vector<int> getNonTrivialDims() const;
  static std::vector<int> getDimsFor2dArrayPrint(const std::vector<int>& shape);

  /// Throws (after a report on standard output) when an element differs by
  /// more than eps; returns the mean squared error.
  double assertEquals(const DoubleTensor& other, const std::string& title,
                      double eps = 1e-5, bool relative = false) const;
  double testMse(const DoubleTensor& other, const std::string& title,
                 double maxMse) const;
  void calculateError(const DoubleTensor& other, double& mse, double& maxAbs,
                      int& maxAbsIndex, double& maxRel,
                      int& maxRelIndex) const;

private:
  explicit DoubleTensor(const TensorImpl<double>& store);

  /// computeDim, refusing what is still negative afterwards.
  int translatedDim(int dim) const;
  /// Refuses a negative dimension number where none is translated.
  void requireExistingDim(int dim) const;

  TensorImpl<double> tensor;
};

std::ostream& operator<<(std::ostream& out, const DoubleTensor& t);

} // namespace vantelis

#endif
