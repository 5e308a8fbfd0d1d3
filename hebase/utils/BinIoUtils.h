#ifndef VANTELIS_HEBASE_UTILS_BINIOUTILS_H
#define VANTELIS_HEBASE_UTILS_BINIOUTILS_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantelis {

/// A field that the input stream could not deliver in full: the stream ended
/// or failed inside it. It is a stream failure, so code that catches those
/// still does, but its message names the field instead of the stream state.
class StreamReadError : public std::ios_base::failure
{
public:
  /// "Input stream ended or failed while reading " and the field.
  explicit StreamReadError(const std::string& field);

  /// The same failure told in a loader's own words.
  static StreamReadError withMessage(const std::string& message);

  const char* what() const noexcept override;

private:
  struct Verbatim
  {
  };
  StreamReadError(Verbatim, const std::string& message);

  std::string message;
};

/// Writes the n bytes of a scalar in little-endian order.
std::ostream& writeEndiannessSafe(std::ostream& out, const char* bytes, int n);

/// Reads n little-endian bytes into a scalar's storage.
std::istream& readEndiannessSafe(std::istream& in, char* bytes, int n);

/// The field encodings of every saved object: little-endian scalars,
/// binary64 doubles, one-byte booleans, strings counted with their NUL and
/// vectors counted by an int32. Readers that take limits check what they
/// read before allocating. Every reader throws StreamReadError when the
/// stream cannot deliver the whole field, whether or not the stream has its
/// own exceptions switched on: a short read never yields a value.
class BinIoUtils
{
public:
  BinIoUtils() = delete;

  /// Throws StreamReadError for field when the last read from the stream
  /// did not complete.
  static void checkRead(const std::istream& in, const std::string& field);

  /// Refuses a stream that holds more than the object just read from it
  /// (what names it): a buffer or file is one saved object, and bytes left
  /// over mean a count that undercounts what follows, or appended data.
  static void requireEnd(std::istream& in, const std::string& what);

  /// Runs read (which reads from a stream) and reports a stream that ends or
  /// fails inside it as missing field, so that a loader can name what it was
  /// loading rather than the encoding it was reading.
  template <typename Read>
  static auto readField(const std::string& field, Read&& read)
      -> decltype(std::forward<Read>(read)())
  {
    try {
      return std::forward<Read>(read)();
    } catch (const std::ios_base::failure&) {
      throw StreamReadError(field);
    }
  }

  /// As readField, with the failure told by message as it stands.
  template <typename Read>
  static auto readOrReport(const std::string& message, Read&& read)
      -> decltype(std::forward<Read>(read)())
  {
    try {
      return std::forward<Read>(read)();
    } catch (const std::ios_base::failure&) {
      throw StreamReadError::withMessage(message);
    }
  }

  /// One byte, 0 or 1; any other byte is refused as a corrupt stream
  /// (std::runtime_error "Input stream is corrupt: ...").
  static void writeBool(std::ostream& out, bool value);
  static bool readBool(std::istream& in);
  /// A flag saved as an int32, 0 or 1, refused otherwise as readBool refuses.
  static void writeBoolAsInt32(std::ostream& out, bool value);
  static bool readBoolAsInt32(std::istream& in);

  static void writeInt16(std::ostream& out, std::int16_t value);
  static std::int16_t readInt16(std::istream& in);

  static void writeInt32(std::ostream& out, std::int32_t value);
  static std::int32_t readInt32(std::istream& in);

  static void writeUint32(std::ostream& out, std::uint32_t value);
  static std::uint32_t readUint32(std::istream& in);

  static void writeDimInt(std::ostream& out, int value);
  static int readDimInt(std::istream& in);

  static void writeOptionalDimInt(std::ostream& out,
                                  const std::optional<int>& value);
  static std::optional<int> readOptionalDimInt(std::istream& in);

  static void writeInt64(std::ostream& out, std::int64_t value);
  static std::int64_t readInt64(std::istream& in);

  static void writeUint64(std::ostream& out, std::uint64_t value);
  static std::uint64_t readUint64(std::istream& in);

  static void writeSizeT(std::ostream& out, std::size_t value);
  static std::size_t readSizeT(std::istream& in);
  /// The value must not exceed max.
  static std::size_t readSizeTChecked(std::istream& in, std::size_t max);

  static void writeResultType(std::ostream& out, unsigned long value);
  static unsigned long readResultType(std::istream& in);

  static void writeDouble(std::ostream& out, double value);
  static double readDouble(std::istream& in);

  /// Narrowed to binary64 on the stream.
  static void writeLongDouble(std::ostream& out, long double value);
  static long double readLongDouble(std::istream& in);

  static void writeComplex(std::ostream& out, const std::complex<double>& value);
  static std::complex<double> readComplex(std::istream& in);

  static void writeComplexLongDouble(std::ostream& out,
                                     const std::complex<long double>& value);
  static std::complex<long double> readComplexLongDouble(std::istream& in);

  /// The value must lie in [min, max].
  static std::int32_t readInt32Checked(std::istream& in, int min, int max);

  static void writeString(std::ostream& out, const std::string& value);
  /// maxLen bounds the stored length (characters plus the NUL); -1 for none.
  static std::string readString(std::istream& in, long maxLen);

  static void writeStringVector(std::ostream& out,
                                const std::vector<std::string>& values);
  static std::vector<std::string> readStringVector(std::istream& in,
                                                   long maxNumElements,
                                                   long maxElementLen);

  static void writeDoubleVector(std::ostream& out,
                                const std::vector<double>& values);
  static std::vector<double> readDoubleVector(std::istream& in, int maxSize);

  static void writeComplexVector(std::ostream& out,
                                 const std::vector<std::complex<double>>& values);
  static std::vector<std::complex<double>> readComplexVector(std::istream& in,
                                                             int maxSize);

  static void writeComplexLongDoubleVector(
      std::ostream& out, const std::vector<std::complex<long double>>& values);
  static std::vector<std::complex<long double>>
  readComplexLongDoubleVector(std::istream& in, int maxSize);

  static void writeDimIntVector(std::ostream& out,
                                const std::vector<int>& values);
  static std::vector<int> readDimIntVector(std::istream& in, int maxSize);

  static void writeInt32Vector(std::ostream& out,
                               const std::vector<int>& values);
  static std::vector<int> readInt32Vector(std::istream& in, int maxSize);

  static void writeUint64Vector(std::ostream& out,
                                const std::vector<unsigned long>& values);
  static std::vector<unsigned long> readUint64Vector(std::istream& in,
                                                     int maxSize);
};

} // namespace vantelis

#endif
