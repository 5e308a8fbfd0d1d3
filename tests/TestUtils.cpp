/*
 * Builds regular expressions that match a failed always_assert message whatever its line number,
 * and checks thrown messages against them. failsAssertion and expectAssertion both go through
 * assertPattern and then matchesWhole.
 */
#include "tests/TestUtils.h"

#include <regex>

namespace vantelis {
namespace testutil {

std::string regexEscape(const std::string& text)
{
  // In the replacement, the backslash before $& puts a backslash in front of each matched
  // character, so "a.b" becomes "a\.b".
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::string assertPattern(const std::string& unit, const std::string& function,
                          const std::string& expression,
                          const std::string& explanation)
{
  // For unit "math/aes/AesKey", function "validatePrepared" and expression "!compressed" this
  // gives ^math/aes/AesKey:[0-9]+: validatePrepared: Assertion failed: !compressed$.
  std::string pattern = "^" + regexEscape(unit) + ":[0-9]+: " +
                        regexEscape(function) +
                        ": Assertion failed: " + regexEscape(expression);
  if (!explanation.empty())
    pattern += " " + regexEscape(explanation);
  return pattern + "$";
}

bool matchesWhole(const std::string& text, const std::string& pattern)
{
  return std::regex_match(text, std::regex(pattern));
}

bool failsAssertion(const std::function<void()>& f, const std::string& unit,
                    const std::string& function, const std::string& expression,
                    const std::string& explanation)
{
  return matchesWhole(messageOf(f),
                      assertPattern(unit, function, expression, explanation));
}

void expectAssertion(const std::function<void()>& f, const std::string& unit,
                     const std::string& function,
                     const std::string& expression)
{
  try {
    f();
    // Only a call that returns reaches this line; an exception other than assert_error leaves this
    // function unhandled.
    ADD_FAILURE() << "no assertion failed for " << expression;
  } catch (const assert_error& e) {
    EXPECT_TRUE(matchesWhole(std::string(e.what()),
                             assertPattern(unit, function, expression)))
        << e.what();
  }
}

} // namespace testutil
} // namespace vantelis
