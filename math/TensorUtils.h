#ifndef VANTELIS_MATH_TENSORUTILS_H
#define VANTELIS_MATH_TENSORUTILS_H

#include <boost/numeric/ublas/tensor/extents.hpp>

#include <string>
#include <vector>

namespace vantelis {

/// Shape helpers shared by the plain tensors, the tile tensors and the
/// encoder.
class TensorUtils
{
public:
  TensorUtils() = delete;

  /// The shape as the extents of a uBLAS tensor. The extents type refuses a
  /// shape of fewer than two entries or with a zero entry (std::length_error).
  static boost::numeric::ublas::basic_extents<unsigned long>
  getExtents(const std::vector<int>& shape);

  /// Same as getExtents.
  static boost::numeric::ublas::basic_extents<unsigned long>
  toExtents(const std::vector<int>& shape);

  /// "[2,3,any]": entries joined by commas, an entry equal to anyValue
  /// written as "any".
  static std::string shapeToString(const std::vector<int>& shape,
                                   int anyValue);

  /// Throws std::runtime_error "Expecting shape ... but found ..." unless the
  /// shapes have the same length and every entry of expected is anyValue or
  /// equals the entry of actual.
  static void assertShapeEquals(const std::vector<int>& expected,
                                const std::vector<int>& actual,
                                int anyValue);

  /// The number of elements a tensor of this shape holds (1 for an empty
  /// shape). Throws std::length_error for a negative size or a count that
  /// does not fit an int, so that no caller allocates from a bad shape.
  static int checkedElementCount(const std::vector<int>& shape);

  /// The element count of a shape read from a saved tensor. Refuses with
  /// std::runtime_error what no tensor can have: a negative size, a zero size
  /// in two or more dimensions, or a count that does not fit an int.
  static int savedElementCount(const std::vector<int>& shape,
                               const std::string& className);
};

} // namespace vantelis

#endif
