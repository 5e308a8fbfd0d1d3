/*
 * Checks the message that always_assert and always_assert_msg throw on failure: the unit path
 * without extension, the line, the function, the expression and any explanation. Also checks that
 * parallelFor counts each index once and rethrows an iteration's exception.
 */
#include "hebase/utils/Assert.h"
#include "hebase/utils/ParallelFor.h"

#include <gtest/gtest.h>
#include <regex>
#include <vector>
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

int checkedMod(int value, int modulus)
{
  always_assert(modulus != 0);
  return value % modulus;
}

void checkedRow(size_t titles, size_t boxes)
{
  // The explanation follows the expression after one space, as the second pattern expects.
  always_assert_msg(titles == boxes, "boxes and titles do not match");
}

} // namespace

TEST(Assert, MessageNamesUnitLineFunctionAndExpression)
{
  struct Case
  {
    std::function<void()> call;
    std::string pattern;
  };
  std::vector<Case> cases = {
      {[] { checkedMod(3, 0); },
       R"(^tests/foundation/AssertTest:[0-9]+: checkedMod: Assertion failed: modulus != 0$)"},
      {[] { checkedRow(1, 2); },
       R"(^tests/foundation/AssertTest:[0-9]+: checkedRow: Assertion failed: titles == boxes boxes and titles do not match$)"},
  };
  for (const auto& c : cases) {
    std::string msg = messageOf(c.call);
    EXPECT_TRUE(std::regex_match(msg, std::regex(c.pattern))) << msg;
  }
}

TEST(Assert, EmptyExplanationLeavesTrailingBlank)
{
  try {
    // Called directly with an empty explanation, the space before it still ends the message.
    always_assert_fail("x", "a/b", 7, "f", "");
    FAIL();
  } catch (const assert_error& e) {
    EXPECT_STREQ(e.what(), "a/b:7: f: Assertion failed: x ");
  }
}

TEST(Assert, PassingCheckDoesNothing)
{
  EXPECT_EQ(checkedMod(7, 4), 3);
}

TEST(ParallelFor, RethrowsFirstExceptionAfterLoop)
{
  std::vector<int> touched(1000, 0);
  // Index 500 throws, and the exception reaches the caller only after the loop; that index's write
  // before the throw stands.
  EXPECT_THROW(parallelFor(0, 1000,
                           [&](std::int64_t i) {
                             touched[i] = 1;
                             if (i == 500)
                               throw std::invalid_argument("bad tile");
                           }),
               std::invalid_argument);
  EXPECT_EQ(touched[500], 1);
}

TEST(ParallelFor, VisitsEveryIndexOnceWhenNothingThrows)
{
  // The parallel and the sequential path must each count every one of the 257 indices exactly
  // once.
  for (bool parallel : {true, false}) {
    std::vector<int> count(257, 0);
    parallelFor(0, 257, [&](std::int64_t i) { count[i]++; }, parallel);
    for (int c : count)
      EXPECT_EQ(c, 1);
  }
}
