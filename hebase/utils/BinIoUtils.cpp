/*
 * Reads and writes the library's binary format. Scalars are stored as their raw host bytes at a
 * fixed width. Strings are an int32 length that counts a trailing null, followed by the bytes, and
 * vectors are an int32 count followed by the elements. Every read checks the stream and throws
 * StreamReadError naming the field it was after. Counts, lengths and enumerated values are checked
 * against bounds before they steer allocation or later reads. requireEnd follows the last read of
 * a saved object and refuses any bytes left after it.
 */
#include "hebase/utils/BinIoUtils.h"

#include <algorithm>
#include <stdexcept>

namespace vantelis {

namespace {

// 10 GiB: no single read of a saved object may ask for more.
const std::uint64_t maxDataBytes = 10ULL * (1ULL << 30);

// Writes exactly sizeof(T) bytes, so the template argument fixes the stored width: writeBool
// passes std::uint8_t to store one byte, and writeSizeT passes std::uint64_t to store eight
// whatever the host's size_t.
template <typename T>
void writeScalar(std::ostream& out, T value)
{
  writeEndiannessSafe(out, reinterpret_cast<const char*>(&value),
                      sizeof(value));
}

// Reads n bytes, throwing StreamReadError for field when fewer arrive. A
// stream with its own exceptions switched on fails with the stream's
// uninformative text, which is replaced by one that names the field.
void readBytes(std::istream& in, char* bytes, std::streamsize n,
               const char* field)
{
  try {
    in.read(bytes, n);
  } catch (const std::ios_base::failure&) {
    throw StreamReadError(field);
  }
  // Also catches a short read on a stream without exceptions: asking for 8 bytes with 5 left sets
  // failbit and leaves gcount at 5.
  if (!in || in.gcount() != n)
    throw StreamReadError(field);
}

template <typename T>
T readScalar(std::istream& in, const char* field)
{
  T value{};
  // Exceptions the stream itself throws are replaced as in readBytes; the checkRead after it
  // covers streams that only set failbit.
  try {
    readEndiannessSafe(in, reinterpret_cast<char*>(&value), sizeof(value));
  } catch (const std::ios_base::failure&) {
    throw StreamReadError(field);
  }
  BinIoUtils::checkRead(in, field);
  return value;
}

template <typename T, typename ReadOne>
std::vector<T> readVector(std::istream& in, int maxSize, ReadOne readOne)
{
  // The count is checked against [0, maxSize] before the vector is sized, so a negative or
  // oversized stored count throws instead of allocating.
  int count = BinIoUtils::readInt32Checked(in, 0, maxSize);
  std::vector<T> values(count);
  for (auto& v : values)
    v = readOne(in);
  return values;
}

} // namespace

// Prefixes the field's name with the standard text; withMessage uses the Verbatim overload to keep
// a caller's full text instead.
StreamReadError::StreamReadError(const std::string& field)
    : StreamReadError(Verbatim(),
                      "Input stream ended or failed while reading " + field)
{
}

// The message is kept in its own member and returned by what(), so callers see exactly this text
// and not the base class's form of it.
StreamReadError::StreamReadError(Verbatim, const std::string& message)
    : std::ios_base::failure(message), message(message)
{
}

StreamReadError StreamReadError::withMessage(const std::string& message)
{
  return StreamReadError(Verbatim(), message);
}

const char* StreamReadError::what() const noexcept { return message.c_str(); }

void BinIoUtils::checkRead(const std::istream& in, const std::string& field)
{
  if (!in)
    throw StreamReadError(field);
}

void BinIoUtils::requireEnd(std::istream& in, const std::string& what)
{
  // peek reports end of stream without consuming a byte; clearing only eofbit and failbit leaves
  // any badbit in place.
  if (in.peek() == std::char_traits<char>::eof()) {
    // Only the end was found; a stream that throws on eof keeps its state.
    in.clear(in.rdstate() & ~std::ios_base::eofbit & ~std::ios_base::failbit);
    return;
  }
  // Stays "some" when the stream cannot report or seek its position.
  std::string count = "some";
  try {
    const std::streampos here = in.tellg();
    // Measures what is left by seeking to the end: position 100 and end 112 report 12 bytes. It
    // then seeks back, so the stream is left where it was found.
    if (here != std::streampos(-1) && in.seekg(0, std::ios_base::end)) {
      const std::streampos end = in.tellg();
      if (end != std::streampos(-1))
        count = std::to_string(static_cast<long long>(end - here));
      in.seekg(here);
    }
  } catch (const std::ios_base::failure&) {
    // An unseekable stream: the count stays untold.
  }
  throw std::runtime_error(what + ": " + count +
                           " bytes are left over after the saved object; a "
                           "buffer or file holds exactly one saved object");
}

// The library targets little-endian hosts only, where a scalar's bytes are
// already in stored order.
std::ostream& writeEndiannessSafe(std::ostream& out, const char* bytes, int n)
{
  return out.write(bytes, n);
}

std::istream& readEndiannessSafe(std::istream& in, char* bytes, int n)
{
  return in.read(bytes, n);
}

void BinIoUtils::writeBool(std::ostream& out, bool value)
{
  writeScalar<std::uint8_t>(out, value ? 1 : 0);
}

namespace {

// Only 0 and 1 are ever written: any other value is a corrupt or forged
// stream, which would otherwise read as true and steer the rest of the load.
bool strictBool(long long stored, const char* field)
{
  // A stored byte of 2, for example, throws with "holds 2" rather than reading as true; readBool's
  // uint8 and readBoolAsInt32's int32 both widen to long long here.
  if (stored != 0 && stored != 1)
    throw std::runtime_error("Input stream is corrupt: " + std::string(field) +
                             " holds " + std::to_string(stored) +
                             ", where only 0 (false) or 1 (true) is written");
  return stored == 1;
}

} // namespace

bool BinIoUtils::readBool(std::istream& in)
{
  const char* field = "a bool (1 byte)";
  return strictBool(readScalar<std::uint8_t>(in, field), field);
}

void BinIoUtils::writeBoolAsInt32(std::ostream& out, bool value)
{
  // The 4-byte form of the same 0 or 1, read back by readBoolAsInt32.
  writeInt32(out, value ? 1 : 0);
}

bool BinIoUtils::readBoolAsInt32(std::istream& in)
{
  const char* field = "a bool (4 bytes)";
  return strictBool(readScalar<std::int32_t>(in, field), field);
}

void BinIoUtils::writeInt16(std::ostream& out, std::int16_t value)
{
  writeScalar(out, value);
}

std::int16_t BinIoUtils::readInt16(std::istream& in)
{
  return readScalar<std::int16_t>(in, "an int16 (2 bytes)");
}

void BinIoUtils::writeInt32(std::ostream& out, std::int32_t value)
{
  writeScalar(out, value);
}

std::int32_t BinIoUtils::readInt32(std::istream& in)
{
  return readScalar<std::int32_t>(in, "an int32 (4 bytes)");
}

void BinIoUtils::writeUint32(std::ostream& out, std::uint32_t value)
{
  writeScalar(out, value);
}

std::uint32_t BinIoUtils::readUint32(std::istream& in)
{
  return readScalar<std::uint32_t>(in, "a uint32 (4 bytes)");
}

void BinIoUtils::writeDimInt(std::ostream& out, int value)
{
  writeScalar<std::int32_t>(out, value);
}

int BinIoUtils::readDimInt(std::istream& in)
{
  return readScalar<std::int32_t>(in, "a dimension (4 bytes)");
}

void BinIoUtils::writeOptionalDimInt(std::ostream& out,
                                     const std::optional<int>& value)
{
  // A one-byte presence flag comes first: an empty optional writes 1 byte and a present one writes
  // 5, and readOptionalDimInt reads them in that order.
  writeBool(out, value.has_value());
  if (value.has_value())
    writeDimInt(out, *value);
}

std::optional<int> BinIoUtils::readOptionalDimInt(std::istream& in)
{
  if (!readBool(in))
    return std::nullopt;
  return readDimInt(in);
}

void BinIoUtils::writeInt64(std::ostream& out, std::int64_t value)
{
  writeScalar(out, value);
}

std::int64_t BinIoUtils::readInt64(std::istream& in)
{
  return readScalar<std::int64_t>(in, "an int64 (8 bytes)");
}

void BinIoUtils::writeUint64(std::ostream& out, std::uint64_t value)
{
  writeScalar(out, value);
}

std::uint64_t BinIoUtils::readUint64(std::istream& in)
{
  return readScalar<std::uint64_t>(in, "a uint64 (8 bytes)");
}

void BinIoUtils::writeSizeT(std::ostream& out, std::size_t value)
{
  // Always 8 bytes on disk, so saved data does not depend on the width of the host's size_t.
  writeScalar<std::uint64_t>(out, value);
}

std::size_t BinIoUtils::readSizeT(std::istream& in)
{
  return readScalar<std::uint64_t>(in, "a size (8 bytes)");
}

std::size_t BinIoUtils::readSizeTChecked(std::istream& in, std::size_t max)
{
  std::size_t value = readSizeT(in);
  // The bound is inclusive: with a max of 1000, a stored 1001 throws.
  if (value > max)
    throw std::runtime_error(
        "BinIoUtils::readSizeTChecked() failed: the loaded value (" +
        std::to_string(value) + ") is larger than the specified maximum (" +
        std::to_string(max) + ").");
  return value;
}

void BinIoUtils::writeResultType(std::ostream& out, unsigned long value)
{
  writeScalar<std::uint64_t>(out, value);
}

unsigned long BinIoUtils::readResultType(std::istream& in)
{
  return readScalar<std::uint64_t>(in, "a result type (8 bytes)");
}

void BinIoUtils::writeDouble(std::ostream& out, double value)
{
  writeScalar(out, value);
}

double BinIoUtils::readDouble(std::istream& in)
{
  return readScalar<double>(in, "a double (8 bytes)");
}

void BinIoUtils::writeLongDouble(std::ostream& out, long double value)
{
  // Stored as a double, so a long double keeps only double precision across save and load;
  // readLongDouble widens the double back.
  writeDouble(out, static_cast<double>(value));
}

long double BinIoUtils::readLongDouble(std::istream& in)
{
  return readDouble(in);
}

void BinIoUtils::writeComplex(std::ostream& out,
                              const std::complex<double>& value)
{
  writeDouble(out, value.real());
  writeDouble(out, value.imag());
}

std::complex<double> BinIoUtils::readComplex(std::istream& in)
{
  // Two statements fix the read order, real then imaginary, to match writeComplex.
  double re = readDouble(in);
  double im = readDouble(in);
  return {re, im};
}

void BinIoUtils::writeComplexLongDouble(std::ostream& out,
                                        const std::complex<long double>& value)
{
  writeLongDouble(out, value.real());
  writeLongDouble(out, value.imag());
}

std::complex<long double> BinIoUtils::readComplexLongDouble(std::istream& in)
{
  long double re = readLongDouble(in);
  long double im = readLongDouble(in);
  return {re, im};
}

std::int32_t BinIoUtils::readInt32Checked(std::istream& in, int min, int max)
{
  std::int32_t value = readInt32(in);
  // Both bounds are inclusive: min 0 and max 10 accept 0 and 10 and refuse -1 and 11.
  if (value < min || value > max)
    throw std::runtime_error(
        "BinIoUtils::readInt32Checked() failed: The loaded value (" +
        std::to_string(value) + ") doesn't fall in the specified valid range ([" +
        std::to_string(min) + ", " + std::to_string(max) + "]).");
  return value;
}

void BinIoUtils::writeString(std::ostream& out, const std::string& value)
{
  // The stored length counts the trailing null: "abc" writes 4 and then a, b, c and the null, 8
  // bytes in all.
  writeInt32(out, static_cast<std::int32_t>(value.size() + 1));
  out.write(value.c_str(), static_cast<std::streamsize>(value.size() + 1));
}

std::string BinIoUtils::readString(std::istream& in, long maxLen)
{
  // A maxLen of -1 means no bound on the stored length; any other bound must not exceed 10 GiB.
  if (maxLen != -1 && static_cast<std::uint64_t>(maxLen) > maxDataBytes)
    throw std::runtime_error("Internal error. Maximum length too large");
  std::int32_t len = readInt32(in);
  if (maxLen != -1 && len > maxLen)
    throw std::runtime_error(
        "Input stream is corrupt.\nAttempting to load from stream a string of "
        "size " +
        std::to_string(len) + " where the expected maximum at current position is " +
        std::to_string(maxLen));
  // A negative length is refused before any allocation.
  if (len < 0)
    throw std::length_error("Input stream is corrupt: negative string length " +
                            std::to_string(len));
  // Every written string holds at least its null, so a zero length cannot come from writeString.
  if (len == 0)
    throw std::out_of_range("Input stream is corrupt: zero string length");
  // Read in bounded pieces: a length that the stream cannot back must not
  // allocate its claim before the stream runs out.
  const std::string field =
      "a string of size " + std::to_string(len);
  std::string value;
  // Reads in 1 MiB pieces: a stored length of 3,000,000 reads 1,048,576, then 1,048,576, then
  // 902,848 bytes. A stream that ends early throws after growing the buffer by at most one more
  // piece.
  const std::int32_t piece = 1 << 20;
  for (std::int32_t done = 0; done < len;) {
    const std::int32_t n = std::min(piece, len - done);
    value.resize(static_cast<std::size_t>(done) + n);
    readBytes(in, &value[done], n, field.c_str());
    done += n;
  }
  // The last byte must be the null writeString adds; it is then dropped so the returned string has
  // the written length.
  if (value.back() != '\0')
    throw std::runtime_error("illegal string");
  value.pop_back();
  return value;
}

void BinIoUtils::writeStringVector(std::ostream& out,
                                   const std::vector<std::string>& values)
{
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (const auto& v : values)
    writeString(out, v);
}

std::vector<std::string> BinIoUtils::readStringVector(std::istream& in,
                                                      long maxNumElements,
                                                      long maxElementLen)
{
  // The limits come from the caller: each must be positive and below 2^31, and their product at
  // most 10 GiB; for example, 1,000 elements of 1 MiB pass.
  if (maxNumElements <= 0 || maxElementLen <= 0)
    throw std::runtime_error("Internal error. Maximum number of elements and "
                             "element length must be positive");
  const long limit = 1L << 31;
  if (maxNumElements >= limit || maxElementLen >= limit)
    throw std::runtime_error("Internal error. Maximum number of elements "
                             "and/or element length too large");
  if (static_cast<std::uint64_t>(maxNumElements) *
          static_cast<std::uint64_t>(maxElementLen) >
      maxDataBytes)
    throw std::runtime_error("Internal error. Maximum amount of data too large");
  std::int32_t count = readInt32(in);
  // The stored count is checked before the vector is sized; each element then meets maxElementLen
  // in readString.
  if (count < 0 || count > maxNumElements)
    throw std::runtime_error(
        "Internal error. Number of elements exceeds maximum allowed");
  std::vector<std::string> values(count);
  for (auto& v : values)
    v = readString(in, maxElementLen);
  return values;
}

void BinIoUtils::writeDoubleVector(std::ostream& out,
                                   const std::vector<double>& values)
{
  // Vector writers store an int32 count and then each element; the matching readers go through
  // readVector and its bounded count.
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (double v : values)
    writeDouble(out, v);
}

std::vector<double> BinIoUtils::readDoubleVector(std::istream& in, int maxSize)
{
  return readVector<double>(in, maxSize, readDouble);
}

void BinIoUtils::writeComplexVector(
    std::ostream& out, const std::vector<std::complex<double>>& values)
{
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (const auto& v : values)
    writeComplex(out, v);
}

std::vector<std::complex<double>>
BinIoUtils::readComplexVector(std::istream& in, int maxSize)
{
  return readVector<std::complex<double>>(in, maxSize, readComplex);
}

void BinIoUtils::writeComplexLongDoubleVector(
    std::ostream& out, const std::vector<std::complex<long double>>& values)
{
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (const auto& v : values)
    writeComplexLongDouble(out, v);
}

std::vector<std::complex<long double>>
BinIoUtils::readComplexLongDoubleVector(std::istream& in, int maxSize)
{
  return readVector<std::complex<long double>>(in, maxSize,
                                               readComplexLongDouble);
}

void BinIoUtils::writeDimIntVector(std::ostream& out,
                                   const std::vector<int>& values)
{
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (int v : values)
    writeDimInt(out, v);
}

std::vector<int> BinIoUtils::readDimIntVector(std::istream& in, int maxSize)
{
  return readVector<int>(in, maxSize, readDimInt);
}

void BinIoUtils::writeInt32Vector(std::ostream& out,
                                  const std::vector<int>& values)
{
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (int v : values)
    writeInt32(out, v);
}

std::vector<int> BinIoUtils::readInt32Vector(std::istream& in, int maxSize)
{
  return readVector<int>(in, maxSize, readInt32);
}

void BinIoUtils::writeUint64Vector(std::ostream& out,
                                   const std::vector<unsigned long>& values)
{
  writeInt32(out, static_cast<std::int32_t>(values.size()));
  for (unsigned long v : values)
    writeUint64(out, v);
}

std::vector<unsigned long> BinIoUtils::readUint64Vector(std::istream& in,
                                                        int maxSize)
{
  // Each value is read as a uint64 and converted to unsigned long.
  return readVector<unsigned long>(in, maxSize, readUint64);
}

} // namespace vantelis
