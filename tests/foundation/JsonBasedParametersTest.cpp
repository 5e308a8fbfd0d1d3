/*
 * Tests JsonBasedParameters through a sample subclass whose scheme covers bool, int, double,
 * string, enumeration and unsigned long keys, with "count" listed twice. The tests cover typed
 * setters and getters, refusal of unknown keys and wrong kinds, parsing text for a key,
 * enumeration indices, loading one document per stream line or a whole file, refusal of
 * incomplete, repeated, malformed or too deeply nested documents, saving with a size bound and a
 * validity check, help and debug printing. Most failing cases compare the saved output before and
 * after to show a refused call changes nothing. CheckedParameters adds a validate override to show
 * that save refuses what its own load would.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "hebase/FileUtils.h"
#include "hebase/JsonBasedParameters.h"
#include "hebase/utils/JsonDocument.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

class SampleParameters : public JsonBasedParameters
{
public:
  // The base class checks every key and kind against the scheme returned here.
  const JsonScheme& getScheme() const override { return scheme; }

  // The second "count" entry replaces the first, as help shows "How many, redefined."; "shade"
  // lists its texts, so index 0 is "dark" and 1 is "light".
  JsonScheme scheme{
      {"flag", "bool", "A switch."},
      {"count", "int", "How many."},
      {"Zeta", "double", ""},
      {"name", "string", "A name."},
      {"mode", "SomeEnum", "An enumeration."},
      {"shade", "Shade", "An enumeration with known texts.", false, {"dark", "light"}},
      {"big", "unsigned long", "A big number."},
      {"count", "int", "How many, redefined."},
  };
};

// A stream save writes the whole object on one line ending in a newline.
std::string saved(const JsonBasedParameters& params)
{
  std::ostringstream out;
  params.save(out);
  return out.str();
}

// A whole document of SampleParameters: every key of the scheme, once.
const std::string WHOLE =
    R"({"Zeta":0.5,"big":7,"count":1,"flag":true,"mode":"m","name":"n","shade":"dark"})";

// A stream load reads one line, hence the newline after WHOLE.
SampleParameters whole()
{
  SampleParameters params;
  std::istringstream in(WHOLE + "\n");
  params.load(in);
  return params;
}

} // namespace

TEST(JsonBasedParametersTest, SettersStoreTypedValuesUnderSchemeKeys)
{
  SampleParameters params;
  // A new object holds a JSON null, not an empty object.
  EXPECT_EQ(saved(params), "null\n");
  params.setBool("flag", true);
  params.setInt("count", 3);
  params.setString("name", "x");
  // Keys come out in byte order, whatever order they were set in.
  EXPECT_EQ(saved(params), "{\"count\":3,\"flag\":true,\"name\":\"x\"}\n");
  EXPECT_TRUE(params.getBool("flag"));
  EXPECT_EQ(params.getInt("count"), 3);
  EXPECT_EQ(params.getString("name"), "x");
  // A value of another type than the key's is refused and changes nothing.
  EXPECT_THROW(params.setInt("flag", 1), std::invalid_argument);
  EXPECT_TRUE(params.getBool("flag"));
}

TEST(JsonBasedParametersTest, UnknownKeysAreRefusedWithTheirName)
{
  SampleParameters params;
  const std::string expected =
      "JsonBasedParameters::validateKeyInScheme - the given key (nope) is not "
      "part of the scheme of this JsonBasedParameters object.";
  EXPECT_THROW(params.setBool("nope", true), std::invalid_argument);
  // Setters, parse and help all refuse an unknown key with the same text.
  EXPECT_EQ(messageOf([&] { params.setBool("nope", true); }), expected);
  EXPECT_EQ(messageOf([&] { params.parse("nope", "1"); }), expected);
  EXPECT_EQ(messageOf([&] { params.help("nope", std::cout); }), expected);
  // With false as the second argument the check returns false instead of throwing.
  EXPECT_FALSE(params.validateKeyInScheme("nope", false));
  EXPECT_TRUE(params.validateKeyInScheme("flag", false));
  EXPECT_EQ(saved(params), "null\n");
}

TEST(JsonBasedParametersTest, GetterOfAbsentKeyIsOutOfRange)
{
  SampleParameters params;
  // Nothing stored yet: the value is not an object.
  EXPECT_NE(messageOf([&] { params.getBool("flag"); }).find("cannot use operator[]"),
            std::string::npos);
  // Once an object is stored, an absent key and a key outside the scheme both give out_of_range
  // naming the key, not the invalid_argument the setters give.
  params.setInt("count", 1);
  for (const char* key : {"flag", "name", "notInScheme"}) {
    EXPECT_THROW(params.getBool(key), std::out_of_range) << key;
    EXPECT_THROW(params.getInt(key), std::out_of_range) << key;
    EXPECT_THROW(params.getString(key), std::out_of_range) << key;
    EXPECT_NE(messageOf([&] { params.getInt(key); }).find(key), std::string::npos);
  }
}

TEST(JsonBasedParametersTest, ReadOfAnotherKindNamesTheKey)
{
  SampleParameters params;
  params.setInt("count", 5);
  params.setString("name", "n");
  struct Case
  {
    std::function<void()> read;
    const char* expected;
  };
  // Each message names the key, the kind required and the value found.
  const Case cases[] = {
      {[&] { params.getBool("count"); },
       "the value of \"count\" must be a boolean, not the integer 5"},
      {[&] { params.getString("count"); },
       "the value of \"count\" must be a string, not the integer 5"},
      {[&] { params.getInt("name"); },
       "the value of \"name\" must be an integer that fits an int, not the "
       "string \"n\""},
      {[&] { params.getDouble("name"); },
       "the value of \"name\" must be a number, not the string \"n\""},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(c.read(), std::invalid_argument) << c.expected;
    EXPECT_NE(messageOf(c.read).find(c.expected), std::string::npos)
        << messageOf(c.read);
  }
}

TEST(JsonBasedParametersTest, ParseFollowsTheKeysTypeName)
{
  SampleParameters params;
  params.parse("flag", "true");
  EXPECT_TRUE(params.getBool("flag"));
  // String and enumeration keys keep the text as given; "[1]" is not read as JSON.
  params.parse("name", "[1]");
  EXPECT_EQ(params.getString("name"), "[1]");
  params.parse("mode", "[1]");
  EXPECT_EQ(params.getString("mode"), "[1]");
  params.parse("Zeta", "2.5");
  EXPECT_EQ(params.getDouble("Zeta"), 2.5);
  // Parsed text that is JSON of another type than the key's is refused.
  EXPECT_THROW(params.parse("flag", "5"), std::invalid_argument);
  EXPECT_TRUE(params.getBool("flag"));

  // JSON literals are lowercase, so "True" fails at its first character.
  EXPECT_EQ(messageOf([&] { params.parse("flag", "True"); }),
            "The text given for \"flag\" is not valid JSON: syntax error at line 1, column 1: "
            "invalid literal; last read: 'T'");
  EXPECT_TRUE(params.getBool("flag"));
}

TEST(JsonBasedParametersTest, EnumerationIndicesGoThroughTheSchemesTexts)
{
  SampleParameters params;
  params.setEnumIndex("shade", 1);
  EXPECT_EQ(params.getString("shade"), "light");
  EXPECT_EQ(params.getEnumIndex("shade"), 1);
  // An index outside the texts, above or below, stores the first text.
  for (int outside : {2, -1}) {
    params.setEnumIndex("shade", outside);
    EXPECT_EQ(params.getString("shade"), "dark") << outside;
  }
  EXPECT_THROW(params.setEnumIndex("nope", 0), std::invalid_argument);
}

TEST(JsonBasedParametersTest, StreamLoadReadsOneWholeDocumentPerLine)
{
  SampleParameters params;
  std::istringstream twoLines(WHOLE + "\n" +
                              R"({"Zeta":1,"big":2,"count":3,"flag":false,"mode":"x","name":"y","shade":"light"})" +
                              "\n");
  // Each load takes one line: the first reads WHOLE and the second the next line.
  params.load(twoLines);
  EXPECT_EQ(saved(params), WHOLE + "\n");
  params.load(twoLines);
  EXPECT_EQ(params.getInt("count"), 3);

  // The text "{\"count\":" has 9 characters, so the input ends at column 10.
  std::istringstream malformed("{\"count\":\n");
  EXPECT_EQ(messageOf([&] { params.load(malformed); }),
            "The saved parameters' line is not valid JSON: syntax error at line 1, column 10: "
            "unexpected end of input; expected '[', '{', or a literal");
  // An empty line is refused, not skipped, and the stored values stay those of the earlier load.
  std::istringstream empty("\n" + WHOLE + "\n");
  EXPECT_EQ(messageOf([&] { params.load(empty); }),
            "The saved parameters' line is empty: it holds no JSON value");
  EXPECT_EQ(params.getInt("count"), 3);
}

TEST(JsonBasedParametersTest, OnlyWholeDocumentsOfTheSchemeLoad)
{
  // A document gives every key of the scheme, once, each of its type, and
  // no other key: anything else is refused naming the key, by the stream
  // and the file loads alike, and changes nothing.
  auto without = [](const std::string& key) {
    nlohmann::json document = nlohmann::json::parse(WHOLE);
    document.erase(key);
    return document.dump();
  };
  // Spliced in as text after the opening brace so a key can appear twice.
  auto with = [](const std::string& key, const std::string& valueText) {
    std::string document = WHOLE;
    document.insert(1, "\"" + key + "\":" + valueText + ",");
    return document;
  };
  struct Case
  {
    std::string document;
    std::string message;
  };
  // "{}" names "Zeta" first because an uppercase letter sorts before lowercase. The repeated
  // "count" is found at column 31: the spliced "\"count\":9," fills columns 2 to 11,
  // "\"Zeta\":0.5," 12 to 22, "\"big\":7," 23 to 30. A repeat is refused even with a value of
  // another kind.
  const Case cases[] = {
      {"{}", "the document gives no value for the key \"Zeta\""},
      {without("name"), "the document gives no value for the key \"name\""},
      {with("nmae", "\"n\""),
       "JsonBasedParameters::validateKeyInScheme - the given key (nmae) is not part of "
       "the scheme of this JsonBasedParameters object."},
      {with("count", "9"), "gives the key \"count\" more than once in one object, again at "
                           "line 1, column 31 (byte offset 30)"},
      {with("flag", "true"), "gives the key \"flag\" more than once"},
      {with("count", "\"9\""), "gives the key \"count\" more than once"},
      {"[true,false]", "a parameter document must be a JSON object giving every key of "
                       "the scheme, not a JSON array"},
      {"7", "must be a JSON object giving every key of the scheme, not a JSON number"},
      {"null", "must be a JSON object giving every key of the scheme, not a JSON null"},
      {R"({"Zeta":0.5,"big":7,"count":"1","flag":true,"mode":"m","name":"n","shade":"dark"})",
       "the value of \"count\" must be an integer"},
  };
  // mkdtemp replaces the X characters in the array itself with a unique name and creates the
  // folder.
  char folderTemplate[] = "/tmp/vantelis_json_whole_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // Each case starts from a whole loaded object so the end of the loop can check nothing
    // changed.
    SampleParameters params = whole();
    std::istringstream in(c.document + "\n");
    EXPECT_THROW(params.load(in), std::invalid_argument);
    // A new stream, since the failed load above used up the first one's line.
    std::istringstream again(c.document + "\n");
    EXPECT_NE(messageOf([&] { params.load(again); }).find(c.message), std::string::npos)
        << messageOf([&] { std::istringstream third(c.document + "\n"); params.load(third); });
    const std::string path = folder + "/doc.json";
    std::ofstream(path) << c.document;
    // Loading from a file must give the same message as loading from a stream.
    EXPECT_NE(messageOf([&] { params.load(path); }).find(c.message), std::string::npos);
    EXPECT_EQ(saved(params), WHOLE + "\n");
  }
  std::filesystem::remove_all(folder);
}

TEST(JsonBasedParametersTest, SaveAndLoadRoundTripThroughStreamsAndFiles)
{
  SampleParameters params = whole();
  params.setBool("flag", false);
  params.setInt("count", -4);
  // UTF-8 bytes, which save and load must carry through unchanged.
  params.setString("name", "\xc3\xa9t\xc3\xa9");
  // 2^64 - 1, the largest unsigned 64-bit value, stored for the unsigned long key.
  params.parse("big", "18446744073709551615");

  std::stringstream stream;
  params.save(stream);
  SampleParameters fromStream;
  fromStream.load(stream);
  EXPECT_TRUE(fromStream == params);

  // A file save is indented, so its first line holds only the opening brace, unlike the one-line
  // stream save.
  params.save(std::string("params.json"));
  std::ifstream file("params.json");
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first, "{");
  SampleParameters fromFile;
  fromFile.load(std::string("params.json"));
  EXPECT_TRUE(fromFile == params);
  EXPECT_FALSE(fromFile != params);
}

TEST(JsonBasedParametersTest, FileLoadOfAMissingFileNamesIt)
{
  SampleParameters params = whole();
  // The missing file is named with the system error, and nothing stored changes.
  EXPECT_EQ(messageOf([&] { params.load(std::string("missing.json")); }),
            "Failed to open file missing.json: No such file or directory");
  EXPECT_EQ(saved(params), WHOLE + "\n");
}

TEST(JsonBasedParametersTest, AFileThatIsNoJsonIsRefusedNamingItAndWhere)
{
  SampleParameters params = whole();
  // An empty file and a file of only white space get different messages. For trailing text, WHOLE
  // fills the columns up to its length, a space follows, and the "x" is reported at WHOLE.size() +
  // 2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "is empty: it holds no JSON value"},
      {" \n\t\n", "holds no JSON value, only white space"},
      {"{\"count\": tru",
       "is not valid JSON: syntax error at line 1, column 14: invalid literal; last read: "
       "'\"count\": tru'"},
      {"{\n\"count\": 1,\n}",
       "is not valid JSON: syntax error at line 3, column 1: unexpected '}'; expected string "
       "literal"},
      {WHOLE + " x",
       "is not valid JSON: syntax error at line 1, column " + std::to_string(WHOLE.size() + 2) +
           ": invalid literal; last read: '\"dark\"} x'; expected end of input"},
  };
  for (const auto& c : cases) {
    {
      std::ofstream out("broken.json");
      out << c.first;
    }
    const std::string message = messageOf([&] { params.load(std::string("broken.json")); });
    EXPECT_EQ(message, "The file broken.json " + c.second) << c.first;
    // The nlohmann exception prefix never shows in the message.
    EXPECT_EQ(message.find("json.exception"), std::string::npos);
  }
  EXPECT_EQ(saved(params), WHOLE + "\n");
  // Text of no file is named as what it is.
  EXPECT_EQ(messageOf([] { parseJsonDocument("[1,"); }),
            "The JSON text is not valid JSON: syntax error at line 1, column 4: unexpected end "
            "of input; expected '[', '{', or a literal");
}

TEST(JsonBasedParametersTest, EqualityComparesValuesAcrossNumberKinds)
{
  SampleParameters a, b;
  a.parse("count", "1");
  // "1" and "1.0" give an integer and a float, yet the objects compare equal.
  b.parse("count", "1.0");
  EXPECT_TRUE(a == b);
  b.setInt("count", 2);
  EXPECT_TRUE(a != b);
}

TEST(JsonBasedParametersTest, HelpListsEntriesInByteOrder)
{
  SampleParameters params;
  std::ostringstream all;
  // An empty key lists every entry in byte order, so "Zeta" comes before the lowercase keys.
  params.help("", all);
  EXPECT_EQ(all.str(),
            "Parameter \"Zeta\" (double): \n"
            "Parameter \"big\" (unsigned long): A big number.\n"
            "Parameter \"count\" (int): How many, redefined.\n"
            "Parameter \"flag\" (bool): A switch.\n"
            "Parameter \"mode\" (SomeEnum): An enumeration.\n"
            "Parameter \"name\" (string): A name.\n"
            "Parameter \"shade\" (Shade): An enumeration with known texts.\n");
  std::ostringstream one;
  params.help("flag", one);
  EXPECT_EQ(one.str(), "Parameter \"flag\" (bool): A switch.\n");
}

TEST(JsonBasedParametersTest, DebugPrintIndentsByFourWithoutNewline)
{
  SampleParameters params;
  params.setInt("count", 2);
  std::ostringstream out;
  // No title line is written; the JSON is indented by four and has no trailing newline.
  params.debugPrint("ignored", VERBOSITY_NONE, out);
  EXPECT_EQ(out.str(), "{\n    \"count\": 2\n}");
}

TEST(JsonBasedParametersTest, InvalidUtf8RefusesToSave)
{
  SampleParameters params;
  // Storing invalid UTF-8 succeeds; only saving throws, from nlohmann's dump.
  params.setString("name", "\xff");
  std::ostringstream out;
  EXPECT_THROW(params.save(out), nlohmann::json::type_error);
}

TEST(JsonBasedParametersTest, DocumentsNestedBeyondTheBoundAreRefusedBeforeParsing)
{
  // Copying and comparing a parsed document recurse once per level: a deep
  // one would overflow the stack once stored. The refusal names the text and
  // the bracket that goes one level too deep.
  const auto message = [](const std::string& source, int levels, int column) {
    return source + " nests arrays and objects more than " + std::to_string(levels) +
           " levels deep at line 1, column " + std::to_string(column) + " (byte offset " +
           std::to_string(column - 1) + "); at most " + std::to_string(levels) +
           " levels are allowed";
  };
  // 200000 levels, which the check refuses before any parse can go that deep.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  char folderTemplate[] = "/tmp/vantelis_json_depth_XXXXXX";
  const std::string folder = mkdtemp(folderTemplate);
  const std::string path = folder + "/deep.json";
  {
    std::ofstream file(path);
    file << "{\"count\":" << deep << "}\n";
  }
  // A parsed value is stored one level down, inside the saved object.
  const std::string parsed = "The text given for \"count\"";
  struct Case
  {
    std::string name;
    std::function<void(SampleParameters&)> load;
    std::string message;
  };
  // parse allows 63 levels because its value sits inside the saved object, so the 64th "[" at
  // column 64 is refused. Stream and file allow 64: "{\"count\":" fills columns 1 to 9, its brace
  // being level 1, and the brackets from column 10 are levels 2 up, so column 73 holds level 65.
  const Case cases[] = {
      {"parse", [&](SampleParameters& p) { p.parse("count", deep); }, message(parsed, 63, 64)},
      {"parse at 64 levels",
       [&](SampleParameters& p) {
         p.parse("count", std::string(64, '[') + std::string(64, ']'));
       },
       message(parsed, 63, 64)},
      {"stream",
       [&](SampleParameters& p) {
         std::istringstream in("{\"count\":" + deep + "}\n");
         p.load(in);
       },
       message("The saved parameters' line", 64, 73)},
      {"file", [&](SampleParameters& p) { p.load(path); }, message("The file " + path, 64, 73)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleParameters params;
    // A value is stored first so each case can check the refusal left it in place.
    params.setInt("count", 3);
    EXPECT_EQ(c.message, messageOf([&] { c.load(params); }));
    EXPECT_EQ(3, params.getInt("count"));
  }

  // Brackets inside a string are no nesting: such a value saves into a
  // document that loads again.
  SampleParameters params = whole();
  // Brackets and braces inside a string count as no nesting.
  params.setString("name", std::string(100, '[') + "\"" + std::string(100, '{'));
  std::stringstream stream;
  params.save(stream);
  SampleParameters fromStream;
  fromStream.load(stream);
  EXPECT_TRUE(fromStream == params);
  params.save(folder + "/kept.json");
  SampleParameters fromFile;
  fromFile.load(folder + "/kept.json");
  EXPECT_TRUE(fromFile == params);
  std::filesystem::remove_all(folder);
}

TEST(JsonBasedParametersTest, ParametersTooLargeToLoadAgainAreNotSaved)
{
  const std::string dir = FileUtils::createUniqueTempDir();
  const std::string path = dir + "/params.json";
  SampleParameters params;
  // With its key, quotes, braces, indentation and newlines the file would
  // pass the bound by one byte.
  params.setString("name", std::string(FileUtils::MAX_PARAMETER_FILE_BYTES - 18, 'x'));
  EXPECT_THROW_MSG(params.save(path), std::runtime_error,
                   "Failed to write file " + path + ": the parameters take " +
                       std::to_string(FileUtils::MAX_PARAMETER_FILE_BYTES + 1) +
                       " bytes, more than the " +
                       std::to_string(FileUtils::MAX_PARAMETER_FILE_BYTES) +
                       " a parameter file may hold");
  // The size is checked before writing: a refused save leaves no file.
  EXPECT_FALSE(FileUtils::fileExists(path));
  // One byte less is saved, as a file the bound lets load.
  params.setString("name", std::string(FileUtils::MAX_PARAMETER_FILE_BYTES - 19, 'x'));
  params.save(path);
  // With one character less the file is exactly MAX bytes.
  EXPECT_EQ(FileUtils::MAX_PARAMETER_FILE_BYTES, std::filesystem::file_size(path));
  std::filesystem::remove_all(dir);
}

namespace {

// Values that must agree with each other, checked only as a whole.
class CheckedParameters : public SampleParameters
{
public:
  // Called with the whole object, so it can check values against each other, not just their kinds.
  void validate() const override
  {
    if (getInt("count") < 0)
      throw std::invalid_argument("CheckedParameters: \"count\" must not be negative");
  }
};

} // namespace

TEST(JsonBasedParametersTest, WhatItsOwnLoadWouldRefuseIsNotSaved)
{
  const std::string dir = FileUtils::createUniqueTempDir();
  const std::string path = dir + "/params.json";
  CheckedParameters params;
  std::istringstream in(WHOLE + "\n");
  params.load(in);
  // A valid object saves; this file is read back at the end.
  params.save(path);
  const std::string before = saved(params);
  params.setInt("count", -1);
  const std::string words = "CheckedParameters: \"count\" must not be negative";
  // Both saves run validate first: the file keeps its earlier content and the stream gets no
  // bytes.
  EXPECT_THROW_MSG(params.save(path), std::invalid_argument, words);
  std::ostringstream out;
  EXPECT_THROW_MSG(params.save(out), std::invalid_argument, words);
  EXPECT_EQ(out.str(), "");
  // The file written before is still whole and loads.
  CheckedParameters loaded;
  // The earlier file still loads and gives back what was saved before the change.
  loaded.load(path);
  EXPECT_EQ(saved(loaded), before);
  std::filesystem::remove_all(dir);
}
