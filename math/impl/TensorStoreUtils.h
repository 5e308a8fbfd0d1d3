#ifndef VANTELIS_MATH_IMPL_TENSORSTOREUTILS_H
#define VANTELIS_MATH_IMPL_TENSORSTOREUTILS_H

#include "math/TensorImpl.h"

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace vantelis {

/// The element-order conversions and the saved form that the double and the
/// complex plain tensors share, for T = double or std::complex<double>.
class TensorStoreUtils
{
public:
  TensorStoreUtils() = delete;

  /// Copies vals into the store: as its flat (column-major) sequence when
  /// firstOrder, else read in row-major order. vals must have the store's
  /// element count.
  template <typename T>
  static void assign(TensorImpl<T>& store, const std::vector<T>& vals,
                     bool firstOrder);

  /// The elements in column-major order when firstOrder, else row-major.
  template <typename T>
  static std::vector<T> flatten(const TensorImpl<T>& store, bool firstOrder);

  /// Writes the shape, then the elements in flat order; returns the number
  /// of bytes written.
  template <typename T>
  static std::int64_t save(std::ostream& out, const TensorImpl<T>& store);

  /// Reads what save wrote into a new store that replaces the given one only
  /// once all of it has been read; a short or corrupt stream throws
  /// std::runtime_error naming className and leaves the store unchanged.
  /// Returns the number of bytes read.
  template <typename T>
  static std::int64_t load(std::istream& in, TensorImpl<T>& store,
                           const std::string& className);
};

} // namespace vantelis

#endif
