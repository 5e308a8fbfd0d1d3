/*
 * Tests BinIoUtils, free functions that write and read values on std streams. Each writer emits a
 * fixed little-endian layout with no tags, so readers must be called in the same order as the
 * writers, and a final peek at EOF shows every byte was consumed. Strings carry an int32 length
 * that counts a trailing NUL. On the read side, limits or stored values out of range are refused
 * with the messages compared here.
 */
#include "hebase/utils/BinIoUtils.h"

#include <gtest/gtest.h>
#include <cmath>
#include <sstream>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// Each int is cast to char, so a value such as 0xFE becomes one raw byte, which lets a test spell
// out an exact byte image.
std::string bytes(std::initializer_list<int> values)
{
  std::string s;
  for (int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

// Puts the writer's own four-byte encoding of v in front of rest, so a test can forge a length or
// count header followed by any payload, even one that disagrees with it.
std::string withInt32(std::int32_t v, const std::string& rest = "")
{
  std::ostringstream out;
  BinIoUtils::writeInt32(out, v);
  return out.str() + rest;
}

} // namespace

TEST(BinIoUtils, ScalarsAreLittleEndianOfTheirWidth)
{
  std::ostringstream out;
  BinIoUtils::writeBool(out, true);
  BinIoUtils::writeInt16(out, 0x0102);
  BinIoUtils::writeInt32(out, -2);
  BinIoUtils::writeUint32(out, 0x01020304);
  BinIoUtils::writeInt64(out, 0x0102030405060708LL);
  BinIoUtils::writeSizeT(out, 5);
  BinIoUtils::writeDouble(out, 1.0);
  // The widths are 1+2+4+4+8+8+8 = 35 bytes, each value low byte first: 0x0102 becomes 2,1, -2
  // becomes FE FF FF FF, and the size_t 5 takes eight bytes, 5 then seven zeros.
  EXPECT_EQ(out.str(),
            bytes({1, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3,
                   2, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

  std::istringstream in(out.str());
  EXPECT_TRUE(BinIoUtils::readBool(in));
  EXPECT_EQ(BinIoUtils::readInt16(in), 0x0102);
  EXPECT_EQ(BinIoUtils::readInt32(in), -2);
  EXPECT_EQ(BinIoUtils::readUint32(in), 0x01020304u);
  EXPECT_EQ(BinIoUtils::readInt64(in), 0x0102030405060708LL);
  EXPECT_EQ(BinIoUtils::readSizeT(in), 5u);
  EXPECT_EQ(BinIoUtils::readDouble(in), 1.0);
  EXPECT_EQ(in.peek(), EOF);
}

TEST(BinIoUtils, RoundTripsOfCompositeValues)
{
  std::ostringstream out;
  BinIoUtils::writeComplex(out, {1.5, -2.5});
  BinIoUtils::writeComplexLongDouble(out, {0.25L, 4.0L});
  BinIoUtils::writeOptionalDimInt(out, 7);
  BinIoUtils::writeOptionalDimInt(out, std::nullopt);
  BinIoUtils::writeStringVector(out, {"ab", "", std::string("x\0y", 3)});
  BinIoUtils::writeDoubleVector(out, {1, 2});
  BinIoUtils::writeComplexVector(out, {{1, 2}});
  BinIoUtils::writeDimIntVector(out, {3, 4});
  BinIoUtils::writeInt32Vector(out, {-1});
  BinIoUtils::writeUint64Vector(out, {1ul << 40});
  BinIoUtils::writeResultType(out, 9);

  std::istringstream in(out.str());
  EXPECT_EQ(BinIoUtils::readComplex(in), std::complex<double>(1.5, -2.5));
  EXPECT_EQ(BinIoUtils::readComplexLongDouble(in),
            std::complex<long double>(0.25L, 4.0L));
  EXPECT_EQ(BinIoUtils::readOptionalDimInt(in), std::optional<int>(7));
  EXPECT_EQ(BinIoUtils::readOptionalDimInt(in), std::nullopt);
  // These are the tightest limits that pass: three elements, and a length of 4 because the stored
  // length of "x\0y" counts the added NUL (3 + 1).
  EXPECT_EQ(BinIoUtils::readStringVector(in, 3, 4),
            (std::vector<std::string>{"ab", "", std::string("x\0y", 3)}));
  EXPECT_EQ(BinIoUtils::readDoubleVector(in, 2), (std::vector<double>{1, 2}));
  EXPECT_EQ(BinIoUtils::readComplexVector(in, 1),
            (std::vector<std::complex<double>>{{1, 2}}));
  EXPECT_EQ(BinIoUtils::readDimIntVector(in, 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(BinIoUtils::readInt32Vector(in, 1), (std::vector<int>{-1}));
  EXPECT_EQ(BinIoUtils::readUint64Vector(in, 1),
            (std::vector<unsigned long>{1ul << 40}));
  EXPECT_EQ(BinIoUtils::readResultType(in), 9u);
  EXPECT_EQ(in.peek(), EOF);
}

TEST(BinIoUtils, BooleanByteAndOptionalFlag)
{
  std::istringstream in(bytes({1, 0, 9}));
  EXPECT_TRUE(BinIoUtils::readBool(in));
  // The flag byte 0 means absent, so the value byte 9 is left unread and the position stops at 2.
  EXPECT_EQ(BinIoUtils::readOptionalDimInt(in), std::nullopt);
  EXPECT_EQ(in.tellg(), 2);
}

TEST(BinIoUtils, LongDoubleIsNarrowedToDouble)
{
  long double third = 1.0L / 3.0L;
  std::ostringstream out;
  BinIoUtils::writeLongDouble(out, third);
  EXPECT_EQ(out.str().size(), 8u);
  std::istringstream in(out.str());
  // Only eight bytes are stored, so what comes back is the long double rounded to double, not the
  // original third.
  EXPECT_EQ(BinIoUtils::readLongDouble(in),
            static_cast<long double>(static_cast<double>(third)));
}

TEST(BinIoUtils, StringEncodingCountsTheNul)
{
  std::ostringstream out;
  BinIoUtils::writeString(out, "");
  // The empty string is stored as length 1 in four bytes, followed by its single NUL.
  EXPECT_EQ(out.str(), bytes({1, 0, 0, 0, 0}));
  std::istringstream in(out.str());
  EXPECT_EQ(BinIoUtils::readString(in, -1), "");

  std::string embedded("a\0b", 3);
  std::ostringstream out2;
  BinIoUtils::writeString(out2, embedded);
  std::istringstream in2(out2.str());
  // "a\0b" is stored with length 4, so a limit of 4 admits it and the embedded NUL survives.
  EXPECT_EQ(BinIoUtils::readString(in2, 4), embedded);
}

TEST(BinIoUtils, ReadStringChecks)
{
  std::string abc = withInt32(4, std::string("abc\0", 4));
  {
    std::istringstream in(abc);
    // The limit is compared with the stored length, NUL included, so 4 passes and 3 fails; the
    // returned text drops the NUL.
    EXPECT_EQ(BinIoUtils::readString(in, 4), "abc");
  }
  {
    std::istringstream in(abc);
    EXPECT_EQ(messageOf([&] { BinIoUtils::readString(in, 3); }),
              "Input stream is corrupt.\nAttempting to load from stream a "
              "string of size 4 where the expected maximum at current position "
              "is 3");
  }
  {
    std::istringstream in(abc);
    EXPECT_EQ(messageOf([&] { BinIoUtils::readString(in, -2); }),
              "Internal error. Maximum length too large");
    EXPECT_EQ(in.tellg(), 0) << "a refused limit reads nothing";
  }
  {
    std::istringstream in(abc);
    // A limit above the allowed size is refused with the same message as -2, while -1 passes in
    // the other cases.
    EXPECT_EQ(messageOf([&] { BinIoUtils::readString(in, 10737418241L); }),
              "Internal error. Maximum length too large");
  }
  {
    std::istringstream in(withInt32(3, "abc"));
    // The stored length of 3 ends on 'c' rather than a NUL, which makes the string illegal.
    EXPECT_EQ(messageOf([&] { BinIoUtils::readString(in, -1); }),
              "illegal string");
  }
  {
    std::istringstream in(withInt32(-1));
    EXPECT_THROW(BinIoUtils::readString(in, -1), std::length_error);
  }
  {
    std::istringstream in(withInt32(0));
    EXPECT_THROW(BinIoUtils::readString(in, -1), std::out_of_range);
  }
  {
    std::istringstream in(withInt32(50, "ab"));
    EXPECT_THROW(BinIoUtils::readString(in, 100), std::runtime_error)
        << "a truncated string must not be padded with zeros";
  }
}

TEST(BinIoUtils, ReadStringVectorLimits)
{
  struct Case
  {
    long maxElements, maxLen;
    std::string message;
  };
  const long big = 2147483647L;
  // Every stream holds a count of 2, and each case breaks one rule: a limit that is not positive,
  // an element limit above 2147483647, a product of limits that is too large (2147483647 × 6
  // fails, × 5 passes below), or a count above the element limit.
  std::vector<Case> cases = {
      {0, 5, "Internal error. Maximum number of elements and element length must be positive"},
      {5, -1, "Internal error. Maximum number of elements and element length must be positive"},
      {2147483648L, 5, "Internal error. Maximum number of elements and/or element length too large"},
      {big, 6, "Internal error. Maximum amount of data too large"},
      {1, 5, "Internal error. Number of elements exceeds maximum allowed"},
  };
  for (const auto& c : cases) {
    std::istringstream in(withInt32(2));
    EXPECT_EQ(messageOf([&] {
                BinIoUtils::readStringVector(in, c.maxElements, c.maxLen);
              }),
              c.message)
        << c.maxElements << " x " << c.maxLen;
  }
  std::istringstream ok(withInt32(0));
  EXPECT_TRUE(BinIoUtils::readStringVector(ok, big, 5).empty());
  std::istringstream negative(withInt32(-1));
  // A negative stored count is reported as exceeding the maximum.
  EXPECT_EQ(messageOf([&] { BinIoUtils::readStringVector(negative, 5, 5); }),
            "Internal error. Number of elements exceeds maximum allowed");
}

TEST(BinIoUtils, CheckedIntegersAndVectorCounts)
{
  {
    std::istringstream in(withInt32(-3) + withInt32(3));
    // Both bounds are inclusive, so -3 and 3 read back unchanged.
    EXPECT_EQ(BinIoUtils::readInt32Checked(in, -3, 3), -3);
    EXPECT_EQ(BinIoUtils::readInt32Checked(in, -3, 3), 3);
  }
  {
    std::istringstream in(withInt32(4));
    EXPECT_EQ(messageOf([&] { BinIoUtils::readInt32Checked(in, -3, 3); }),
              "BinIoUtils::readInt32Checked() failed: The loaded value (4) "
              "doesn't fall in the specified valid range ([-3, 3]).");
  }
  for (int count : {3, -1}) {
    std::istringstream in(withInt32(count));
    // The vector count goes through readInt32Checked with the range [0, max], so 3 is above max 2
    // and -1 is below 0.
    EXPECT_EQ(messageOf([&] { BinIoUtils::readDoubleVector(in, 2); }),
              "BinIoUtils::readInt32Checked() failed: The loaded value (" +
                  std::to_string(count) +
                  ") doesn't fall in the specified valid range ([0, 2]).");
  }
  {
    std::ostringstream out;
    BinIoUtils::writeSizeT(out, 11);
    // The stream holds two copies of the same eight bytes, so each call starts on a fresh value:
    // 11 passes a maximum of 11 and fails one of 10.
    std::istringstream in(out.str() + out.str());
    EXPECT_EQ(BinIoUtils::readSizeTChecked(in, 11), 11u);
    EXPECT_EQ(messageOf([&] { BinIoUtils::readSizeTChecked(in, 10); }),
              "BinIoUtils::readSizeTChecked() failed: the loaded value (11) is "
              "larger than the specified maximum (10).");
  }
}
