#ifndef VANTELIS_TESTS_TESTUTILS_H
#define VANTELIS_TESTS_TESTUTILS_H

// Checks of thrown messages shared by the library's test folders.

#include "hebase/utils/Assert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <sstream>
#include <string>

namespace vantelis {
namespace testutil {

/// The message of the exception f throws, or noneText when it throws none,
/// so that a test can compare texts and name the case that threw nothing.
inline std::string messageOf(const std::function<void()>& f,
                             const std::string& noneText = "<no exception>")
{
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return noneText;
}

// The regular-expression helpers live in TestUtils.cpp: std::regex is
// costly to compile, so it is compiled there once instead of in every test.

/// The text as a regular expression that matches exactly that text.
std::string regexEscape(const std::string& text);

/// The message of a failed always_assert in the unit (its path from the
/// project root, without extension) and function, whatever the line number.
/// A non-empty explanation is the text always_assert_msg appends.
std::string assertPattern(const std::string& unit, const std::string& function,
                          const std::string& expression,
                          const std::string& explanation = "");

/// Whether the whole text matches the regular expression.
bool matchesWhole(const std::string& text, const std::string& pattern);

/// Whether f throws the message of that failed assertion.
bool failsAssertion(const std::function<void()>& f, const std::string& unit,
                    const std::string& function, const std::string& expression,
                    const std::string& explanation = "");

/// Runs f and expects it to fail that assertion with an assert_error.
void expectAssertion(const std::function<void()>& f, const std::string& unit,
                     const std::string& function,
                     const std::string& expression);

/// The bytes an object's save(std::ostream&) writes.
template <typename T>
std::string savedForm(const T& object)
{
  std::ostringstream out;
  object.save(out);
  return out.str();
}

/// The four little-endian bytes of an int as the saved forms write it.
inline std::string le32(std::int32_t v)
{
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xff);
  return s;
}

/// The eight little-endian bytes of a double as the saved forms write it.
inline std::string le64(double v)
{
  std::uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i)
    s[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  return s;
}

/// The byte of a saved bool.
inline std::string b8(bool v) { return std::string(1, v ? '\1' : '\0'); }

} // namespace testutil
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

/// Expects the statement to throw the given type with a message that
/// contains the text.
#define EXPECT_THROW_HAS(statement, type, text)                                \
  do {                                                                         \
    try {                                                                      \
      statement;                                                               \
      ADD_FAILURE() << "no exception from " #statement;                       \
    } catch (const type& e) {                                                  \
      EXPECT_NE(std::string(e.what()).find(text), std::string::npos)          \
          << #statement ": " << e.what();                                      \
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
      EXPECT_TRUE(::vantelis::testutil::matchesWhole(                          \
          std::string(e.what()),                                               \
          ::vantelis::testutil::assertPattern(unit, function, expression)))    \
          << e.what();                                                         \
    }                                                                          \
  } while (false)

#endif
