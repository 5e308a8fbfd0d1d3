/*
 * Checks the JsonSubtree views that JsonWrapper::getRoot hands out. It compares child views with
 * dotted paths and shows that typed array readers drop elements that fail to convert. It shows
 * that the doesXExist checks answer false rather than throw, and that each getter's error names
 * the key it missed. It also shows that a view taken before a later set still sees the new key.
 * Every document here holds its scalars as JSON strings, so every typed read converts text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hebase/JsonWrapper.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// Loads text into a new wrapper and returns it by value, so each test starts from a document
// already initialized by load.
JsonWrapper parsed(const std::string& text)
{
  JsonWrapper jw;
  jw.load(text);
  return jw;
}

} // namespace

TEST(JsonSubtreeTest, ChildViewsAndDottedPathsAgree)
{
  JsonWrapper jw = parsed("{\"a\":{\"b\":\"7\"}}");
  JsonSubtree root = jw.getRoot();
  // Both routes reach the string leaf "7", and getInt converts that text to 7.
  EXPECT_EQ(root.getChild("a").getInt("b"), 7);
  EXPECT_EQ(root.getInt("a.b"), 7);
  EXPECT_EQ(root.getChild("a").getAllKeys(), std::vector<std::string>{"b"});
  // The message carries the whole dotted path "a.c", not just its missing last part.
  EXPECT_EQ(messageOf([&] { root.getChild("a.c"); }),
            "No subtree exists under the specified key: a.c");
  EXPECT_EQ(messageOf([&] { root.getArrayChild("zz"); }),
            "No subtree exists under the specified key: zz");
}

TEST(JsonSubtreeTest, ArraysSkipElementsThatDoNotConvert)
{
  // "x" cannot become an int, so the int reader gives {1, 3}; "leaf" is a scalar, so its array
  // read gives an empty vector instead of throwing.
  JsonWrapper jw = parsed("{\"i\":[\"1\",\"x\",\"3\"],\"d\":[\"1\",\"2.5\"],\"leaf\":\"4\"}");
  JsonSubtree root = jw.getRoot();
  EXPECT_EQ(root.getIntArray("i"), (std::vector<int>{1, 3}));
  EXPECT_EQ(root.getDoubleArray("d"), (std::vector<double>{1.0, 2.5}));
  EXPECT_TRUE(root.getIntArray("leaf").empty());
  // The raw array child still holds all three elements; only the typed readers skip.
  EXPECT_EQ(root.getArrayChild("i").size(), 3u);
}

TEST(JsonSubtreeTest, ExistenceTestsNeverThrow)
{
  JsonWrapper jw = parsed("{\"f\":\"2.5\",\"n\":\"2\",\"one\":\"1\",\"on\":\"on\",\"obj\":{\"x\":\"1\"}}");
  JsonSubtree root = jw.getRoot();
  struct Case
  {
    std::string key;
    bool isInt, isDouble, isBool, isString;
  };
  // "2.5" is a double but no int, "1" passes all four checks, "on" and an object are only strings,
  // and missing keys, even below a missing parent, fail all four.
  const Case cases[] = {
      {"f", false, true, false, true},    {"n", true, true, false, true},
      {"one", true, true, true, true},    {"on", false, false, false, true},
      {"obj", false, false, false, true}, {"missing", false, false, false, false},
      {"missing.deeper", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(root.doesIntExist(c.key), c.isInt) << c.key;
    EXPECT_EQ(root.doesDoubleExist(c.key), c.isDouble) << c.key;
    EXPECT_EQ(root.doesBoolExist(c.key), c.isBool) << c.key;
    EXPECT_EQ(root.doesStringExist(c.key), c.isString) << c.key;
  }
}

TEST(JsonSubtreeTest, GettersNameTheKeyTheyMissed)
{
  JsonWrapper jw = parsed("{\"f\":\"2.5\",\"on\":\"on\",\"one\":\"1\",\"obj\":{\"x\":\"1\"}}");
  JsonSubtree root = jw.getRoot();
  // "f" exists but is no integer, so a failed conversion gets the same message as a missing key.
  EXPECT_EQ(messageOf([&] { root.getInt("f"); }),
            "No integer exists under the specified key: f");
  EXPECT_EQ(messageOf([&] { root.getBool("on"); }),
            "No Boolean exists under the specified key: on");
  EXPECT_EQ(messageOf([&] { root.getDouble("on"); }),
            "No double exists under the specified key: on");
  EXPECT_EQ(messageOf([&] { root.getString("nope"); }),
            "No string exists under the specified key: nope");
  EXPECT_TRUE(root.getBool("one"));
  EXPECT_DOUBLE_EQ(root.getDouble("f"), 2.5);
  // An object read as a string yields empty text, which matches doesStringExist("obj") being true.
  EXPECT_EQ(root.getString("obj"), "");
}

TEST(JsonSubtreeTest, ViewSeesKeysAddedLater)
{
  JsonWrapper jw;
  jw.init();
  // The view is taken before "late" is set; reading 9 through it shows that it follows the
  // wrapper's tree and is no snapshot of it.
  JsonSubtree root = jw.getRoot();
  jw.setInt("late", 9);
  EXPECT_EQ(root.getInt("late"), 9);
  EXPECT_EQ(root.getAllKeys(), std::vector<std::string>{"late"});
}
