#ifndef VANTELIS_TESTS_SEAL_SEALTESTUTILS_H
#define VANTELIS_TESTS_SEAL_SEALTESTUTILS_H

#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "hebase/utils/Assert.h"

namespace vantelis {
namespace sealtest {

inline std::string regexEscape(const std::string& text)
{
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

/// The message of a failed always_assert in the given unit and function,
/// whatever the line number.
inline std::string assertPattern(const std::string& unit,
                                 const std::string& function,
                                 const std::string& expression)
{
  return "^" + regexEscape(unit) + R"((\.cpp)?:[0-9]+: )" + regexEscape(function) +
         ": Assertion failed: " + regexEscape(expression) + "$";
}

/// Checks the 16-byte header of an engine-serialised object at offset (magic
/// 0xA15E, header size 16, version 3.6, the compression mode) and returns the
/// object's total size, 0 when the header is wrong.
inline std::uint64_t expectSealHeader(const std::string& bytes, std::size_t offset,
                                      int mode, const std::string& what)
{
  if (bytes.size() < offset + 16) {
    ADD_FAILURE() << what << ": no room for a header at " << offset;
    return 0;
  }
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[offset + i]));
  };
  EXPECT_EQ(0x5Eu, byte(0)) << what;
  EXPECT_EQ(0xA1u, byte(1)) << what;
  EXPECT_EQ(16u, byte(2)) << what;
  EXPECT_EQ(3u, byte(3)) << what << ": major version";
  EXPECT_EQ(6u, byte(4)) << what << ": minor version";
  EXPECT_EQ(static_cast<unsigned>(mode), byte(5)) << what << ": compression";
  std::uint64_t size = 0;
  for (int i = 7; i >= 0; --i)
    size = (size << 8) | byte(8 + i);
  EXPECT_LE(offset + size, bytes.size()) << what << ": size field";
  return size;
}

} // namespace sealtest
} // namespace vantelis

/// Expects the statement to throw exactly the given type with exactly the
/// given message.
#define EXPECT_THROW_MSG(statement, type, message)                             \
  do {                                                                         \
    try {                                                                      \
      statement;                                                               \
      ADD_FAILURE() << "no exception from " #statement;                       \
    } catch (const type& e) {                                                  \
      EXPECT_EQ(std::string(message), std::string(e.what())) << #statement;   \
    } catch (const std::exception& e) {                                        \
      ADD_FAILURE() << #statement " threw another type: " << e.what();        \
    }                                                                          \
  } while (false)

/// Expects an assert_error of the given unit, function and expression.
#define EXPECT_THROW_ASSERT(statement, unit, function, expression)             \
  do {                                                                         \
    try {                                                                      \
      statement;                                                               \
      ADD_FAILURE() << "no assertion from " #statement;                       \
    } catch (const ::vantelis::assert_error& e) {                             \
      EXPECT_TRUE(std::regex_match(                                            \
          std::string(e.what()),                                               \
          std::regex(::vantelis::sealtest::assertPattern(unit, function,       \
                                                         expression))))       \
          << e.what();                                                         \
    }                                                                          \
  } while (false)

#endif
