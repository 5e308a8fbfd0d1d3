#ifndef VANTELIS_TESTS_MATH_TILETENSORTESTUTILS_H
#define VANTELIS_TESTS_MATH_TILETENSORTESTUTILS_H

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/Assert.h"
#include "math/DoubleTensor.h"
#include "math/TTDim.h"
#include "math/TTShape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace vantelis {
namespace tttest {

/// A mockup context of 16 slots: small enough that tiles are easy to reason
/// about, large enough for tiles of several dimensions.
inline std::unique_ptr<MockupContext> makeMockup(int slots = 16, int depth = 4)
{
  auto he = std::make_unique<MockupContext>();
  he->init(HeConfigRequirement::insecure(slots, depth, 40, 10));
  return he;
}

/// A tensor whose element at flat index i is 1 + i / 4 (distinct, small and
/// never zero, so misplaced or lost values show).
inline DoubleTensor sampleTensor(const std::vector<int>& sizes, double shift = 0)
{
  DoubleTensor t(sizes);
  for (int i = 0; i < t.size(); ++i)
    t.at(i) = 1 + i / 4.0 + shift;
  return t;
}

/// A shape of complete dimensions.
inline TTShape shapeOf(const std::vector<TTDim>& dims)
{
  TTShape shape;
  for (const TTDim& d : dims)
    shape.addDim(d);
  return shape;
}

/// Expects equal shapes and values within eps, naming the first difference.
inline void expectTensorNear(const DoubleTensor& expected,
                             const DoubleTensor& actual, double eps,
                             const std::string& what)
{
  ASSERT_EQ(expected.getShape(), actual.getShape()) << what;
  for (int i = 0; i < expected.size(); ++i)
    ASSERT_NEAR(expected.at(i), actual.at(i), eps)
        << what << ": element " << i;
}

/// The element-wise result of a and b with size-1 dimensions broadcast.
inline DoubleTensor broadcastReference(const DoubleTensor& a,
                                       const DoubleTensor& b,
                                       const std::function<double(double, double)>& op)
{
  const std::vector<int> sa = a.getShape();
  const std::vector<int> sb = b.getShape();
  std::vector<int> sr(sa.size());
  for (size_t d = 0; d < sa.size(); ++d)
    sr[d] = std::max(sa[d], sb[d]);
  DoubleTensor r(sr);
  for (int i = 0; i < r.size(); ++i) {
    int rest = i;
    int ia = 0, ib = 0, strideA = 1, strideB = 1;
    for (size_t d = 0; d < sr.size(); ++d) {
      const int idx = rest % sr[d];
      rest /= sr[d];
      ia += (sa[d] == 1 ? 0 : idx) * strideA;
      ib += (sb[d] == 1 ? 0 : idx) * strideB;
      strideA *= sa[d];
      strideB *= sb[d];
    }
    r.at(i) = op(a.at(ia), b.at(ib));
  }
  return r;
}

inline std::string regexEscape(const std::string& text)
{
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

/// The message of a failed always_assert in the unit and function, whatever
/// the line number.
inline std::string assertPattern(const std::string& unit,
                                 const std::string& function,
                                 const std::string& expression)
{
  return "^" + regexEscape(unit) + ":[0-9]+: " + regexEscape(function) +
         ": Assertion failed: " + regexEscape(expression) + "$";
}

} // namespace tttest
} // namespace vantelis

/// Expects the statement to throw exactly the given type with the message.
#define TT_EXPECT_THROW_MSG(statement, type, message)                          \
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
#define TT_EXPECT_THROW_HAS(statement, type, text)                             \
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
#define TT_EXPECT_THROW_ASSERT(statement, unit, function, expression)          \
  do {                                                                         \
    try {                                                                      \
      statement;                                                               \
      ADD_FAILURE() << "no assertion from " #statement;                       \
    } catch (const ::vantelis::assert_error& e) {                             \
      EXPECT_TRUE(std::regex_match(                                            \
          std::string(e.what()),                                               \
          std::regex(::vantelis::tttest::assertPattern(unit, function,         \
                                                       expression))))         \
          << e.what();                                                         \
    }                                                                          \
  } while (false)

#endif
