/*
 * Converts between element orders and saves and loads the plain tensors of doubles and of complex
 * doubles; the explicit instantiations at the end are the only element types built. assign and
 * flatten pair two TensorIterators made with opposite flags and joined by setTarget: the loop
 * advances only one of them, and each step gives a position in the store and the matching position
 * in the vector. save writes the shape and then the raw elements through BinIoUtils, and load
 * reads them back into a temporary store before replacing the given one.
 */
#include "math/impl/TensorStoreUtils.h"

#include "hebase/utils/BinIoUtils.h"
#include "math/TensorIterator.h"
#include "math/TensorUtils.h"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <utility>

namespace vantelis {

namespace {

// Overloads choose the BinIoUtils writer by element type, so save stays a single template.
void writeElement(std::ostream& out, double v) { BinIoUtils::writeDouble(out, v); }

void writeElement(std::ostream& out, const std::complex<double>& v)
{
  BinIoUtils::writeComplex(out, v);
}

// A read has no argument to choose an overload by, so each element type needs its own
// specialisation.
template <typename T>
T readElement(std::istream& in);

template <>
double readElement<double>(std::istream& in)
{
  return BinIoUtils::readDouble(in);
}

template <>
std::complex<double> readElement<std::complex<double>>(std::istream& in)
{
  return BinIoUtils::readComplex(in);
}

} // namespace

template <typename T>
void TensorStoreUtils::assign(TensorImpl<T>& store, const std::vector<T>& vals,
                              bool firstOrder)
{
  if (firstOrder) {
    std::copy(vals.begin(), vals.end(), store.rawData());
    return;
  }
  // Returns early because the do-while body below runs once before next() is checked, and it would
  // index vals even when there is nothing to copy.
  if (vals.empty())
    return;
  std::vector<int> shape = store.getShape();
  TensorIterator last(shape, false);
  TensorIterator first(shape, true);
  last.setTarget(first);
  T* data = store.rawData();
  // The body runs before the first next(), so the starting position is copied too. The loop ends
  // when next() reports no further position.
  do {
    data[first.getPos()] = vals[last.getPos()];
  } while (last.next());
}

template <typename T>
std::vector<T> TensorStoreUtils::flatten(const TensorImpl<T>& store,
                                         bool firstOrder)
{
  const T* data = store.rawData();
  if (firstOrder)
    return std::vector<T>(data, data + store.size());
  std::vector<T> result(store.size());
  // Same guard as in assign: a store with no elements must not enter the do-while body.
  if (store.size() == 0)
    return result;
  std::vector<int> shape = store.getShape();
  TensorIterator first(shape, true);
  TensorIterator last(shape, false);
  first.setTarget(last);
  do {
    result[last.getPos()] = data[first.getPos()];
  } while (first.next());
  return result;
}

template <typename T>
std::int64_t TensorStoreUtils::save(std::ostream& out,
                                    const TensorImpl<T>& store)
{
  // The result is the difference of stream positions, so it includes the bytes of the shape
  // written before the elements.
  std::streamoff start = out.tellp();
  BinIoUtils::writeDimIntVector(out, store.getShape());
  const T* data = store.rawData();
  for (int i = 0; i < store.size(); ++i)
    writeElement(out, data[i]);
  return out.tellp() - start;
}

template <typename T>
std::int64_t TensorStoreUtils::load(std::istream& in, TensorImpl<T>& store,
                                    const std::string& className)
{
  std::streamoff start = in.tellg();
  const std::vector<int> shape = BinIoUtils::readOrReport(
      "Cannot load a " + className + ": the stream ends inside its shape",
      [&] { return BinIoUtils::readDimIntVector(in, 100000); });
  const int count = TensorUtils::savedElementCount(shape, className);
  // The values are collected as they arrive, so a corrupt count cannot make
  // us allocate more than the stream really holds.
  std::vector<T> values;
  // Reserving at most 65536 elements means a huge count from a damaged header grows the vector
  // only as real elements arrive.
  values.reserve(std::min(count, 1 << 16));
  for (int i = 0; i < count; ++i) {
    try {
      // A short read shows up as std::ios_base::failure. The index i is how many elements did
      // arrive, for example "holds 5 of the 12 elements".
      values.push_back(readElement<T>(in));
    } catch (const std::ios_base::failure&) {
      // Built only on failure: the message costs more than the element.
      throw StreamReadError::withMessage(
          "Cannot load a " + className + ": the stream holds " +
          std::to_string(i) + " of the " + std::to_string(count) +
          " elements of shape " + TensorUtils::shapeToString(shape, -2));
    }
  }
  // The new store is built and filled aside and moved in last, so a throw at any earlier step
  // leaves store as it was.
  TensorImpl<T> loaded(shape);
  std::copy(values.begin(), values.end(), loaded.rawData());
  store = std::move(loaded);
  return in.tellg() - start;
}

template void TensorStoreUtils::assign(TensorImpl<double>&,
                                       const std::vector<double>&, bool);
template void
TensorStoreUtils::assign(TensorImpl<std::complex<double>>&,
                         const std::vector<std::complex<double>>&, bool);
template std::vector<double>
TensorStoreUtils::flatten(const TensorImpl<double>&, bool);
template std::vector<std::complex<double>>
TensorStoreUtils::flatten(const TensorImpl<std::complex<double>>&, bool);
template std::int64_t TensorStoreUtils::save(std::ostream&,
                                             const TensorImpl<double>&);
template std::int64_t
TensorStoreUtils::save(std::ostream&, const TensorImpl<std::complex<double>>&);
template std::int64_t TensorStoreUtils::load(std::istream&, TensorImpl<double>&,
                                             const std::string&);
template std::int64_t
TensorStoreUtils::load(std::istream&, TensorImpl<std::complex<double>>&,
                       const std::string&);

} // namespace vantelis
