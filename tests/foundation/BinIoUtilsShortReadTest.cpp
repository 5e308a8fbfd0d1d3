/*
 * Checks that every BinIoUtils reader refuses a field cut short by any number of bytes. It must
 * throw StreamReadError with a fixed message prefix, and when only the last byte is missing the
 * message must name the field. Each field's bytes come from the matching writer, so the table
 * follows the encoding. Further tests cover a stream that throws by itself, a stream already
 * failed, the exception's base classes, the readField and readOrReport wrappers, and a string
 * length claiming far more than the stream holds.
 */
#include "hebase/utils/BinIoUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

/// One reader, the bytes of one whole field it reads, and the words its
/// message must hold when the last byte of the field is missing.
struct Reader
{
  std::string name;
  std::function<void(std::istream&)> read;
  // Output of the matching writer for one value: the whole field that read must accept.
  std::string whole;
  // Words the message must hold when the field lacks its last byte.
  std::string named;
};

std::string writtenBy(const std::function<void(std::ostream&)>& write)
{
  // The bytes written define the field's length, so no count in the test has to match the
  // encoding.
  std::ostringstream out;
  write(out);
  return out.str();
}

std::vector<Reader> readers()
{
  using B = BinIoUtils;
  // The limits passed to the checked readers (9, 100, 4, and the range 0 to 9) lie above the
  // written values, so the whole field reads cleanly and a cut is the only cause of failure.
  return {
      {"bool", [](std::istream& in) { B::readBool(in); },
       writtenBy([](std::ostream& o) { B::writeBool(o, true); }), "a bool"},
      {"int16", [](std::istream& in) { B::readInt16(in); },
       writtenBy([](std::ostream& o) { B::writeInt16(o, 7); }), "an int16"},
      {"int32", [](std::istream& in) { B::readInt32(in); },
       writtenBy([](std::ostream& o) { B::writeInt32(o, 7); }), "an int32"},
      {"uint32", [](std::istream& in) { B::readUint32(in); },
       writtenBy([](std::ostream& o) { B::writeUint32(o, 7); }), "a uint32"},
      {"dim int", [](std::istream& in) { B::readDimInt(in); },
       writtenBy([](std::ostream& o) { B::writeDimInt(o, 7); }), "a dimension"},
      {"optional dim int", [](std::istream& in) { B::readOptionalDimInt(in); },
       writtenBy([](std::ostream& o) { B::writeOptionalDimInt(o, 7); }),
       "a dimension"},
      {"int64", [](std::istream& in) { B::readInt64(in); },
       writtenBy([](std::ostream& o) { B::writeInt64(o, 7); }), "an int64"},
      {"uint64", [](std::istream& in) { B::readUint64(in); },
       writtenBy([](std::ostream& o) { B::writeUint64(o, 7); }), "a uint64"},
      {"size", [](std::istream& in) { B::readSizeT(in); },
       writtenBy([](std::ostream& o) { B::writeSizeT(o, 7); }), "a size"},
      {"checked size", [](std::istream& in) { B::readSizeTChecked(in, 9); },
       writtenBy([](std::ostream& o) { B::writeSizeT(o, 7); }), "a size"},
      {"result type", [](std::istream& in) { B::readResultType(in); },
       writtenBy([](std::ostream& o) { B::writeResultType(o, 7); }),
       "a result type"},
      {"double", [](std::istream& in) { B::readDouble(in); },
       writtenBy([](std::ostream& o) { B::writeDouble(o, 0.5); }), "a double"},
      {"long double", [](std::istream& in) { B::readLongDouble(in); },
       writtenBy([](std::ostream& o) { B::writeLongDouble(o, 0.5L); }),
       "a double"},
      {"complex", [](std::istream& in) { B::readComplex(in); },
       writtenBy([](std::ostream& o) { B::writeComplex(o, {0.5, 2}); }),
       "a double"},
      {"checked int32", [](std::istream& in) { B::readInt32Checked(in, 0, 9); },
       writtenBy([](std::ostream& o) { B::writeInt32(o, 7); }), "an int32"},
      {"string", [](std::istream& in) { B::readString(in, 100); },
       writtenBy([](std::ostream& o) { B::writeString(o, "words"); }),
       "string"},
      {"string vector", [](std::istream& in) { B::readStringVector(in, 4, 100); },
       writtenBy([](std::ostream& o) { B::writeStringVector(o, {"a", "bc"}); }),
       "string"},
      {"double vector", [](std::istream& in) { B::readDoubleVector(in, 9); },
       writtenBy([](std::ostream& o) { B::writeDoubleVector(o, {1, 2}); }),
       "a double"},
      {"complex vector", [](std::istream& in) { B::readComplexVector(in, 9); },
       writtenBy([](std::ostream& o) { B::writeComplexVector(o, {{1, 2}}); }),
       "a double"},
      {"int32 vector", [](std::istream& in) { B::readInt32Vector(in, 9); },
       writtenBy([](std::ostream& o) { B::writeInt32Vector(o, {1, 2}); }),
       "an int32"},
      {"dim int vector", [](std::istream& in) { B::readDimIntVector(in, 9); },
       writtenBy([](std::ostream& o) { B::writeDimIntVector(o, {1, 2}); }),
       "a dimension"},
      {"uint64 vector", [](std::istream& in) { B::readUint64Vector(in, 9); },
       writtenBy([](std::ostream& o) { B::writeUint64Vector(o, {1, 2}); }),
       "a uint64"},
  };
}

/// The message of what read throws on the bytes, or a text saying it threw
/// nothing or something that is not a stream failure.
std::string failureOf(const Reader& reader, std::istream& in)
{
  // Any other exception type comes back with a marker, so the prefix check fails and prints what
  // was thrown.
  try {
    reader.read(in);
  } catch (const StreamReadError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<not a StreamReadError> ") + e.what();
  }
  // A read that throws nothing also fails the prefix check.
  return "<no exception>";
}

} // namespace

TEST(BinIoUtilsShortRead, EveryReaderRefusesEveryCutOfItsField)
{
  for (const Reader& reader : readers()) {
    {
      // The uncut field must read cleanly first; otherwise every failure below would prove
      // nothing.
      std::istringstream whole(reader.whole);
      EXPECT_NO_THROW(reader.read(whole)) << reader.name;
    }
    // The cut runs from 0 to size minus 1 bytes and never reaches the whole field. For a one-byte
    // field the only cut is 0, which is also the missing-last-byte case.
    for (std::size_t cut = 0; cut < reader.whole.size(); ++cut) {
      std::istringstream in(reader.whole.substr(0, cut));
      const std::string message = failureOf(reader, in);
      // rfind from position 0 returns 0 only when the message starts with the prefix.
      EXPECT_EQ(message.rfind("Input stream ended or failed while reading ", 0),
                0u)
          << reader.name << " cut to " << cut << ": " << message;
      if (cut + 1 == reader.whole.size()) {
        EXPECT_NE(message.find(reader.named), std::string::npos)
            << reader.name << " cut to " << cut << ": " << message;
      }
    }
  }
}

TEST(BinIoUtilsShortRead, StreamWithExceptionsGetsTheSameMessage)
{
  // A file stream of the library throws on a short read by itself; the
  // reader replaces the stream's own text by the field's.
  for (const Reader& reader : readers()) {
    const std::string cut = reader.whole.substr(0, reader.whole.size() - 1);
    // The temporary ofstream is destroyed at the end of this statement, which flushes and closes
    // cut.bin before the ifstream opens it; each reader overwrites the same file.
    std::ofstream("cut.bin", std::ios::binary) << cut;
    std::ifstream in("cut.bin", std::ios::binary);
    // With failbit in the exception mask, the stream itself throws std::ios_base::failure on the
    // short read, before the reader can report.
    in.exceptions(std::ios::failbit | std::ios::badbit);
    const std::string message = failureOf(reader, in);
    EXPECT_EQ(message.rfind("Input stream ended or failed while reading ", 0), 0u)
        << reader.name << ": " << message;
    // The absence of this text shows that the stream's own message did not survive into the
    // reader's.
    EXPECT_EQ(message.find("iostream error"), std::string::npos) << message;
  }
}

TEST(BinIoUtilsShortRead, AFailedStreamYieldsNoValue)
{
  std::istringstream in(writtenBy([](std::ostream& o) {
    BinIoUtils::writeInt32(o, 5);
  }));
  // All four bytes are present, but with failbit already set the read must throw rather than
  // return a value.
  in.setstate(std::ios::failbit);
  EXPECT_THROW(BinIoUtils::readInt32(in), StreamReadError);
}

TEST(BinIoUtilsShortRead, StreamReadErrorIsAStreamFailureAndARuntimeError)
{
  std::istringstream in("");
  // Two fresh empty streams, because the first read leaves its stream failed; the same error is
  // caught as std::ios_base::failure and as std::runtime_error.
  EXPECT_THROW(BinIoUtils::readBool(in), std::ios_base::failure);
  std::istringstream again("");
  EXPECT_THROW(BinIoUtils::readBool(again), std::runtime_error);
}

TEST(BinIoUtilsShortRead, NamedFieldsReplaceTheEncodingInTheMessage)
{
  // Three zero bytes are one short of an int32, while the four-byte stream below reads as 0.
  std::istringstream in(std::string(3, '\0'));
  EXPECT_EQ(messageOf([&] {
              // readField puts its name where the encoding's name would go; readOrReport below
              // replaces the whole message with its text.
              BinIoUtils::readField("the answer",
                                    [&] { return BinIoUtils::readInt32(in); });
            }),
            "Input stream ended or failed while reading the answer");
  std::istringstream again(std::string(3, '\0'));
  EXPECT_EQ(messageOf([&] {
              BinIoUtils::readOrReport("Cannot load the answer", [&] {
                return BinIoUtils::readInt32(again);
              });
            }),
            "Cannot load the answer");
  std::istringstream whole(std::string(4, '\0'));
  EXPECT_EQ(BinIoUtils::readField("the answer",
                                  [&] { return BinIoUtils::readInt32(whole); }),
            0);
}

TEST(BinIoUtilsShortRead, StringClaimingMoreThanTheStreamHoldsFails)
{
  // A length near the int32 limit with no bytes behind it must fail at the
  // stream's end rather than after allocating the claim.
  std::istringstream in(writtenBy([](std::ostream& o) {
    // Only 3 bytes follow the declared length 0x7ffffff0, so the read must stop at the stream's
    // end; the message gives the claimed size in decimal.
    BinIoUtils::writeInt32(o, 0x7ffffff0);
    o << "abc";
  }));
  EXPECT_EQ(messageOf([&] { BinIoUtils::readString(in, -1); }),
            "Input stream ended or failed while reading a string of size " +
                std::to_string(0x7ffffff0));
}
