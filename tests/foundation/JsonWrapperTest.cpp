/*
 * Checks JsonWrapper from end to end: a document must be init'ed or loaded before any access, and
 * clear returns it to the uninitialized state. Setters with dotted keys build nested objects whose
 * leaves are all text, and the typed getters convert that text, passing boost property_tree's
 * bad-path and bad-data exceptions through. Arrays are written as objects keyed "0", "1" and so
 * on, and either that form or real JSON arrays can be read back. The tests then cover pretty and
 * compact printing, the counted binary form and its size limit, and deep copies. They end with the
 * refusals of invalid, too deeply nested or repeated-key text, each of which keeps the previous
 * document.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>

#include "hebase/JsonWrapper.h"
#include "hebase/utils/BinIoUtils.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

// init yields an empty but initialized document, unlike a default-constructed one, which refuses
// every access.
JsonWrapper fresh()
{
  JsonWrapper jw;
  jw.init();
  return jw;
}

} // namespace

TEST(JsonWrapperTest, UninitialisedDocumentRefusesAccess)
{
  JsonWrapper jw;
  EXPECT_FALSE(jw.isInitialized());
  EXPECT_EQ(messageOf([&] { jw.getInt("a"); }),
            "This JsonWrapper object is not initialized");
  // Writing, printing and listing keys all throw std::runtime_error until the wrapper is loaded or
  // init'ed.
  EXPECT_THROW(jw.setInt("a", 1), std::runtime_error);
  EXPECT_THROW(jw.toString(), std::runtime_error);
  EXPECT_THROW(jw.getAllKeys(), std::runtime_error);
  jw.load(std::string("{\"a\":\"1\"}"));
  EXPECT_TRUE(jw.isInitialized());
  EXPECT_EQ(jw.getInt("a"), 1);
  jw.clear();
  EXPECT_FALSE(jw.isInitialized());
}

TEST(JsonWrapperTest, EmptyDocumentPrintsBraces)
{
  JsonWrapper jw = fresh();
  EXPECT_EQ(jw.toString(), "{}");
  EXPECT_FALSE(jw.doesKeyExist("a"));
  EXPECT_TRUE(jw.getAllKeys().empty());
}

TEST(JsonWrapperTest, DottedKeysCreateNestedObjectsOfTextLeaves)
{
  JsonWrapper jw = fresh();
  jw.setInt("a.b", 3);
  // The dot splits the key into nested objects, and the int is stored as the string "3".
  EXPECT_EQ(jw.toString(), "{\"a\":{\"b\":\"3\"}}");
  EXPECT_EQ(jw.getAllKeys(), std::vector<std::string>{"a"});
  EXPECT_TRUE(jw.doesKeyExist("a"));
  EXPECT_TRUE(jw.doesKeyExist("a.b"));
  EXPECT_EQ(jw.getInt("a.b"), 3);
  EXPECT_EQ(jw.getDimInt("a.b"), 3);
  EXPECT_EQ(jw.getString("a.b"), "3");
  // Setting an existing path replaces its value in place and adds no second key.
  jw.setInt("a.b", 4);
  EXPECT_EQ(jw.toString(), "{\"a\":{\"b\":\"4\"}}");
}

TEST(JsonWrapperTest, TypedValuesRoundTrip)
{
  JsonWrapper jw = fresh();
  jw.setString("s", "hello world");
  jw.setInt64("big", -9000000000L);
  jw.setBool("f", true);
  jw.setBool("g", false);
  jw.setDouble("x", 0.1);
  jw.setDimImt("d", 7);
  EXPECT_EQ(jw.getString("s"), "hello world");
  EXPECT_EQ(jw.getInt64("big"), -9000000000L);
  // Booleans are stored as the words "true" and "false".
  EXPECT_EQ(jw.getString("f"), "true");
  EXPECT_TRUE(jw.getBool("f"));
  EXPECT_FALSE(jw.getBool("g"));
  // Doubles are stored with 17 significant digits, so 0.1 reads back as exactly the same double.
  EXPECT_EQ(jw.getString("x"), "0.10000000000000001");
  EXPECT_EQ(jw.getDouble("x"), 0.1);
  EXPECT_EQ(jw.getInt("d"), 7);
}

TEST(JsonWrapperTest, BooleansReadFromWordsAndDigitsOnly)
{
  JsonWrapper jw;
  // "yes" is neither a digit nor true or false, so getBool throws; the spaces around 5 do not stop
  // the int read.
  jw.load(std::string("{\"one\":\"1\",\"zero\":\"0\",\"yes\":\"yes\",\"pad\":\" 5 \"}"));
  EXPECT_TRUE(jw.getBool("one"));
  EXPECT_FALSE(jw.getBool("zero"));
  EXPECT_THROW(jw.getBool("yes"), boost::property_tree::ptree_bad_data);
  EXPECT_EQ(jw.getInt("pad"), 5);
}

TEST(JsonWrapperTest, MissingPathAndBadDataKeepLibraryErrors)
{
  JsonWrapper jw = fresh();
  jw.setString("t", "2.5");
  EXPECT_THROW(jw.getInt("nothing"), boost::property_tree::ptree_bad_path);
  // A missing path and text that does not convert keep the tree library's own exception types and
  // messages.
  EXPECT_NE(messageOf([&] { jw.getInt("nothing"); }).find("No such node"),
            std::string::npos);
  EXPECT_THROW(jw.getInt("t"), boost::property_tree::ptree_bad_data);
  EXPECT_NE(messageOf([&] { jw.getInt("t"); }).find("conversion of data"),
            std::string::npos);
}

TEST(JsonWrapperTest, IntArraysAreIndexedChildren)
{
  JsonWrapper jw = fresh();
  jw.setIntArray("v", {5, 7});
  // Elements become children keyed by their index.
  EXPECT_EQ(jw.toString(), "{\"v\":{\"0\":\"5\",\"1\":\"7\"}}");
  EXPECT_EQ(jw.getIntArray("v"), (std::vector<int>{5, 7}));
  jw.setIntArray("v", {1});
  // A shorter array only overwrites index 0, and the old element at index 1 stays, giving {1, 7}.
  EXPECT_EQ(jw.getIntArray("v"), (std::vector<int>{1, 7}));

  jw.setIntArray("empty", {});
  // An empty array creates no key at all, so reading it back throws the missing-subtree error.
  EXPECT_FALSE(jw.doesKeyExist("empty"));
  EXPECT_EQ(messageOf([&] { jw.getIntArray("empty"); }),
            "No subtree exists under the specified key: empty");
}

TEST(JsonWrapperTest, ArraysReadFromJsonArraysToo)
{
  JsonWrapper jw;
  jw.load(std::string("{\"v\":[4,5],\"d\":[1,2.5]}"));
  EXPECT_EQ(jw.getIntArray("v"), (std::vector<int>{4, 5}));
  EXPECT_EQ(jw.getDoubleArray("d"), (std::vector<double>{1.0, 2.5}));
}

TEST(JsonWrapperTest, IntMapFlattensLeavesByPath)
{
  JsonWrapper jw;
  jw.load(std::string("{\"a\":\"1\",\"b\":{\"c\":\"2\",\"d\":\"3\"}}"));
  std::map<std::string, long> expected{{"a", 1}, {"b.c", 2}, {"b.d", 3}};
  // Leaves are flattened under their dotted paths and converted to long; a leaf that is not
  // numeric makes the whole call throw.
  EXPECT_EQ(jw.getAsIntMap(), expected);

  JsonWrapper bad;
  bad.load(std::string("{\"a\":\"x\"}"));
  EXPECT_THROW(bad.getAsIntMap(), boost::property_tree::ptree_bad_data);
}

TEST(JsonWrapperTest, PrettyPrintEndsWithNewlineCompactDoesNot)
{
  JsonWrapper jw = fresh();
  jw.setInt("a", 1);
  std::ostringstream pretty;
  pretty << jw;
  // Pretty printing indents by four spaces and ends with a newline; compact printing has no
  // whitespace at all.
  EXPECT_EQ(pretty.str(), "{\n    \"a\": \"1\"\n}\n");
  std::ostringstream compact;
  jw.print(compact, false);
  EXPECT_EQ(compact.str(), "{\"a\":\"1\"}");
  EXPECT_EQ(jw.toString().find('\n'), std::string::npos);

  jw.setIntArray("v.w", {5});
  jw.setBool("f", true);
  std::ostringstream nested;
  jw.print(nested, true);
  // Keys keep their insertion order: "a", then "v", then "f".
  EXPECT_EQ(nested.str(),
            "{\n"
            "    \"a\": \"1\",\n"
            "    \"v\": {\n"
            "        \"w\": {\n"
            "            \"0\": \"5\"\n"
            "        }\n"
            "    },\n"
            "    \"f\": \"true\"\n"
            "}\n");
  EXPECT_EQ(jw.toString(), "{\"a\":\"1\",\"v\":{\"w\":{\"0\":\"5\"}},\"f\":\"true\"}");
}

TEST(JsonWrapperTest, ValueAndChildrenOnOneNodeCannotPrint)
{
  JsonWrapper jw = fresh();
  jw.setInt("a", 1);
  // After this, "a" holds both the value "1" and the child "b", which JSON cannot express, so
  // printing fails.
  jw.setInt("a.b", 2);
  EXPECT_NE(messageOf([&] { jw.toString(); })
                .find("ptree contains data that cannot be represented in JSON format"),
            std::string::npos);
}

TEST(JsonWrapperTest, TextThatIsNoJsonIsRefusedNamingItsSourceAndKeepsTheDocument)
{
  // The tree's reader names no file of its own ("<unspecified file>").
  struct Case
  {
    std::string text;
    std::string words;
  };
  // The text before "is not valid JSON" is the source name, or "The JSON text" when no name is
  // given.
  const Case cases[] = {
      {"{} x", "is not valid JSON: syntax error at line 1, column 4: invalid literal; "
               "last read: '{} x'; expected end of input"},
      {"{\n\"a\": [1,\n}", "is not valid JSON: syntax error at line 3, column 1: "
                             "unexpected '}'; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonWrapper jw = fresh();
    jw.setInt("keep", 1);
    EXPECT_THROW_MSG(jw.load(c.text, "The file seal.json"), std::runtime_error,
                     "The file seal.json " + c.words);
    std::istringstream in(c.text);
    EXPECT_THROW_MSG(jw.load(in, "The buffer given"), std::runtime_error,
                     "The buffer given " + c.words);
    EXPECT_THROW_MSG(jw.load(c.text), std::runtime_error, "The JSON text " + c.words);
    // None of the three failed loads changed the earlier document.
    EXPECT_EQ(jw.toString(), "{\"keep\":\"1\"}");
  }
}

TEST(JsonWrapperTest, LoadFromCharBufferUsesGivenLength)
{
  const char data[] = "{\"a\":\"2\"}trailing";
  JsonWrapper jw;
  // Length 9 covers exactly {"a":"2"}, so the trailing bytes are never parsed.
  jw.load(data, 9);
  EXPECT_EQ(jw.getInt("a"), 2);
}

TEST(JsonWrapperTest, BinaryFormIsCountedStringWithNul)
{
  JsonWrapper jw = fresh();
  jw.setInt("a", 1);
  std::stringstream stream;
  jw.writeToBinary(stream);
  const std::string text = "{\"a\":\"1\"}";
  // Expected layout: a four-byte count holding 10 (the 9 characters plus the NUL) in its first
  // byte and zeros in the other three, then the text, then the NUL.
  std::string expected(4, '\0');
  expected[0] = static_cast<char>(text.size() + 1);
  expected += text;
  expected.push_back('\0');
  EXPECT_EQ(stream.str(), expected);

  JsonWrapper loaded;
  loaded.loadFromBinary(stream);
  EXPECT_EQ(loaded.toString(), text);
}

TEST(JsonWrapperTest, BinaryFormReadableUpToTenThousandCharacters)
{
  // {"k":"..."} has 8 characters around the value.
  struct Case
  {
    size_t compactLength;
    bool readable;
  };
  // 10239 characters plus the NUL give a count of 10240, which loads. 10240 characters give 10241,
  // which is refused with a message naming 10240.
  for (const Case& c : {Case{10239, true}, Case{10240, false}}) {
    JsonWrapper jw = fresh();
    // The value length is compactLength - 8, so the compact text has exactly compactLength
    // characters.
    jw.setString("k", std::string(c.compactLength - 8, 'x'));
    ASSERT_EQ(jw.toString().size(), c.compactLength);
    std::stringstream stream;
    jw.writeToBinary(stream);
    JsonWrapper loaded;
    if (c.readable) {
      loaded.loadFromBinary(stream);
      EXPECT_EQ(loaded.toString(), jw.toString()) << c.compactLength;
    } else {
      EXPECT_NE(messageOf([&] { loaded.loadFromBinary(stream); }).find("10240"),
                std::string::npos)
          << c.compactLength;
      // The refused read leaves the new wrapper uninitialized.
      EXPECT_FALSE(loaded.isInitialized());
    }
  }
}

TEST(JsonWrapperTest, CopiesDoNotShareTheTree)
{
  JsonWrapper jw = fresh();
  jw.setInt("a", 1);
  // Copy construction and assignment each give an independent tree, so later sets on either side
  // do not cross.
  JsonWrapper copy(jw);
  copy.setInt("a", 2);
  EXPECT_EQ(jw.getInt("a"), 1);
  JsonWrapper assigned;
  assigned = jw;
  jw.setInt("a", 3);
  EXPECT_EQ(assigned.getInt("a"), 1);
}

TEST(JsonWrapperTest, DocumentsNestedBeyondTheBoundAreRefusedBeforeParsing)
{
  // The reader recurses once per level: a deep document would overflow the
  // stack while being read.
  struct Case
  {
    std::string name;
    std::string text;
    std::size_t at;
  };
  const Case refused[] = {
      {"65 levels", std::string(65, '[') + std::string(65, ']'), 64},
      {"200000 levels", "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}",
       68},
      {"cut short", "\n" + std::string(100000, '{'), 65},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    JsonWrapper jw = fresh();
    jw.setInt("kept", 7);
    const std::size_t lineStart = c.text.rfind('\n', c.at);
    const std::string where =
        (lineStart == std::string::npos ? "line 1, column " + std::to_string(c.at + 1)
                                        : "line 2, column " + std::to_string(c.at - lineStart)) +
        " (byte offset " + std::to_string(c.at) + ")";
    EXPECT_EQ("The file seal.json nests arrays and objects more than 64 levels deep at " +
                  where + "; at most 64 levels are allowed",
              messageOf([&] { jw.load(c.text, "The file seal.json"); }));
    // A refused load keeps the value set beforehand.
    EXPECT_EQ(7, jw.getInt("kept"));
  }
  // 64 levels, and brackets inside strings (escaped quotes included), load.
  std::string nested = "1";
  // The root object plus 63 wrapping objects hold the 1 at exactly 64 levels, the deepest allowed.
  for (int i = 0; i < 63; ++i)
    nested = "{\"k\":" + nested + "}";
  JsonWrapper jw = fresh();
  // The brackets and braces inside the string, including those after its escaped quote, count
  // toward no depth.
  jw.load("{\"s\":\"" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"," +
          "\"deep\":" + nested + "}");
  EXPECT_EQ(std::string(100, '[') + "\"" + std::string(100, '{'), jw.getString("s"));
  std::string path = "deep";
  // 63 ".k" steps reach the innermost value.
  for (int i = 0; i < 63; ++i)
    path += ".k";
  EXPECT_EQ(1, jw.getInt(path));
}

TEST(JsonWrapperTest, RepeatedKeysAreRefusedNamingThem)
{
  // The tree keeps both values of a repeated key and a getter reads the
  // first: which of the two the writer meant is unknown.
  struct Case
  {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {R"({"a":"1","a":"2"})", "a"},
      {R"({"b":{"c":"1","d":"0","c":"1"}})", "c"},
      {R"({"v":[{"x":1,"x":2}]})", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonWrapper jw = fresh();
    jw.setInt("keep", 1);
    const std::string text = c.text;
    // The position given is that of the key's last quoted occurrence; a repeat inside an object
    // that is an array element counts too.
    const std::size_t again = text.rfind(std::string("\"") + c.key + "\"");
    EXPECT_EQ(messageOf([&] { jw.load(text, "The file seal.json"); }),
              std::string("The file seal.json gives the key \"") + c.key +
                  "\" more than once in one object, again at line 1, column " +
                  std::to_string(again + 1) + " (byte offset " + std::to_string(again) +
                  ")");
    // A refused load keeps the earlier document.
    EXPECT_EQ(jw.toString(), "{\"keep\":\"1\"}");
  }
  // The same key in different objects is no repeat.
  JsonWrapper jw;
  // "x" in sibling objects, and in separate array elements, is accepted.
  jw.load(std::string(R"({"a":{"x":"1"},"b":{"x":"2"},"v":[{"x":1},{"x":2}]})"));
  EXPECT_EQ(jw.getInt("b.x"), 2);
}
