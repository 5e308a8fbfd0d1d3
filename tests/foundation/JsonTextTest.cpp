// What a JSON reader would misread without a word: a NUL byte, after which it
// takes the text as ended, and a number no double holds. Every door through
// which the library reads JSON text refuses both, naming the text and where.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hebase/InternalFlags.h"
#include "hebase/JsonWrapper.h"
#include "hebase/PublicFunctions.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/JsonDocument.h"
#include "tests/TestUtils.h"

using namespace vantelis;
using vantelis::testutil::messageOf;

namespace {

/// Where the byte at offset lies, counted as the refusals count it.
std::string positionOf(const std::string& text, std::size_t at)
{
  const std::size_t line = 1 + std::count(text.begin(), text.begin() + at, '\n');
  const std::size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
  // With no newline before the offset, the column is offset + 1. Offset 0 is forced onto this
  // branch, because rfind from 0 would match a newline sitting at offset 0 itself.
  const std::size_t column =
      (at == 0 || lineStart == std::string::npos) ? at + 1 : at - lineStart;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) +
         " (byte offset " + std::to_string(at) + ")";
}

std::string fileText(const std::string& path)
{
  // Binary mode keeps every byte as written, so a NUL stays in the text that is read back.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& text)
{
  // Truncation makes the file hold exactly the given text, whatever an earlier door wrote there.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

/// One way in for JSON text: a document it takes, whose number at the mark
/// "@" is a double it reads, how it reads a text and how it names the text.
struct Door
{
  // Shown by SCOPED_TRACE so that a failure says which door it came from.
  std::string name;
  // Must contain '@', where withNumber and the tests put their value.
  std::string document;
  std::function<void(const std::string&)> read;
  // The prefix that every refusal message from this door is expected to start with.
  std::string source;
  /// What the reading object holds, to see that a refusal changed nothing.
  std::function<std::string()> state = [] { return std::string(); };
};

std::string withNumber(const std::string& document, const std::string& number)
{
  std::string text = document;
  // Replaces only the first '@'. A document without one gives npos, and std::string::replace
  // throws std::out_of_range for that position.
  text.replace(text.find('@'), 1, number);
  return text;
}

std::vector<Door> everyDoor(const std::string& folder, PublicFunctions& functions,
                            InternalFlags& flags, JsonWrapper& wrapper)
{
  // The parameters as save writes them to a stream, used both as a door's document and as its
  // state.
  const auto savedFunctions = [&functions] {
    std::ostringstream out;
    functions.save(out);
    return out.str();
  };
  // The files as the library writes them, a number turned into the mark.
  const std::string functionsPath = folder + "/functions.json";
  // A default PublicFunctions is saved so that the document is the library's own file format; the
  // first occurrence of "0.5" in it becomes the mark.
  PublicFunctions().save(functionsPath);
  std::string functionsFile = fileText(functionsPath);
  functionsFile.replace(functionsFile.find("0.5"), 3, "@");
  const std::string flagsPath = folder + "/flags.json";
  flags.save(flagsPath);
  std::string flagsFile = fileText(flagsPath);
  const std::string eps = "\"outputNodesEps\": ";
  const std::size_t epsValue = flagsFile.find(eps) + eps.size();
  // The value after "outputNodesEps": runs up to the next comma or newline, and that whole span
  // becomes the mark.
  flagsFile.replace(epsValue, flagsFile.find_first_of(",\n", epsValue) - epsValue, "@");
  std::string functionsLine = savedFunctions();
  functionsLine.replace(functionsLine.find("0.5"), 3, "@");
  // Drops the final character; this door's reader appends a newline again before loading.
  functionsLine.pop_back();

  // The mark sits at depth 3 (root object, "a", array), which the nesting test relies on through
  // depthAt.
  const std::string wrapped = "{\n  \"a\": {\"b\": [1, @]}\n}";
  const auto wrapperState = [&wrapper] {
    // toString throws on an uninitialized wrapper, so that state is reported as "none".
    return wrapper.isInitialized() ? wrapper.toString() : std::string("none");
  };
  return {
      {"a parameter file", functionsFile,
       [&functions, functionsPath](const std::string& text) {
         // File doors write the candidate text first and then load it, so each read sees exactly
         // that text.
         writeFile(functionsPath, text);
         functions.load(functionsPath);
       },
       "The file " + functionsPath, savedFunctions},
      {"the flags file", flagsFile,
       [&flags, flagsPath](const std::string& text) {
         writeFile(flagsPath, text);
         flags.load(flagsPath);
       },
       "The file " + flagsPath,
       [&flags] {
         std::ostringstream out;
         flags.save(out);
         return out.str();
       }},
      {"a saved parameter line", functionsLine,
       [&functions](const std::string& text) {
         std::istringstream in(text + "\n");
         functions.load(in);
       },
       "The saved parameters' line", savedFunctions},
      {"a value given as text", "@",
       [&functions](const std::string& text) { functions.parse("hierarchicalRatio", text); },
       "The text given for \"hierarchicalRatio\"", savedFunctions},
      {"a JSON document in a string", wrapped,
       [&wrapper](const std::string& text) { wrapper.load(text); }, "The JSON text",
       wrapperState},
      {"a JSON document in a named string", wrapped,
       [&wrapper](const std::string& text) { wrapper.load(text, "The file seal.json"); },
       "The file seal.json", wrapperState},
      {"a JSON document in a stream", wrapped,
       [&wrapper](const std::string& text) {
         std::istringstream in(text);
         wrapper.load(in);
       },
       "The JSON text", wrapperState},
      {"a JSON document in a buffer", wrapped,
       [&wrapper](const std::string& text) {
         // The length is passed explicitly, so a NUL inside the text is part of what the buffer
         // read sees.
         wrapper.load(text.data(), static_cast<int>(text.size()));
       },
       "The JSON text", wrapperState},
      {"a JSON document in a binary stream", wrapped,
       [&wrapper](const std::string& text) {
         std::stringstream stored;
         // Frames the text the same way writeToBinary does, so the binary reader meets the same
         // bytes as the other wrapper doors.
         BinIoUtils::writeString(stored, text);
         wrapper.loadFromBinary(stored);
       },
       "The JSON text", wrapperState},
      {"a resources table", wrapped,
       [](const std::string& text) {
         // This door has no reading object, so its state stays the default empty string and only
         // its message is checked.
         parseJsonDocument(text, MAX_JSON_DEPTH, "The file optimizer/table.json");
       },
       "The file optimizer/table.json"},
  };
}

class JsonTextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    char folderTemplate[] = "/tmp/vantelis_json_text_XXXXXX";
    // mkdtemp replaces the X's in place with a unique name and creates the folder; folder keeps a
    // copy of that name for TearDown.
    folder = mkdtemp(folderTemplate);
  }
  // Removes the folder and every file the doors wrote in it.
  void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

  std::string folder;
};

} // namespace

TEST_F(JsonTextTest, ANulByteIsRefusedAtEveryDoorNamingTheTextAndWhere)
{
  PublicFunctions functions;
  InternalFlags flags = vantelisInternalFlags();
  JsonWrapper wrapper;
  for (const Door& door : everyDoor(folder, functions, flags, wrapper)) {
    SCOPED_TRACE(door.name);
    // 0.25 is a value every door accepts, so the assert checks the door itself before any bad byte
    // is added.
    const std::string good = withNumber(door.document, "0.25");
    ASSERT_NO_THROW(door.read(good)) << "the door does not take its own document";
    // Snapshot of the accepted state; every refused text below must leave it unchanged.
    const std::string taken = door.state();
    // What follows the NUL would have been passed over; before it, or inside
    // a string, it is no more JSON.
    const std::vector<std::string> texts = {
        good + std::string(1, '\0') + "{\"encrypt\": false}",
        good + std::string(1, '\0'),
        std::string(1, '\0') + good,
    };
    for (const std::string& text : texts) {
      // The position reported is that of the first NUL, whether it comes after the document, ends
      // it or leads it.
      const std::size_t at = text.find('\0');
      EXPECT_EQ(door.source + " holds a NUL byte at " + positionOf(text, at) +
                    ": a JSON text holds none, and a reader would stop there and ignore "
                    "the rest",
                messageOf([&] { door.read(text); }))
          << "NUL at " << at;
      EXPECT_EQ(taken, door.state()) << "a refused text changed what was read before";
    }
  }
}

TEST_F(JsonTextTest, ANumberNoDoubleHoldsIsRefusedAtEveryDoorNamingTheTextAndWhere)
{
  PublicFunctions functions;
  InternalFlags flags = vantelisInternalFlags();
  JsonWrapper wrapper;
  // Shared tail of every out-of-range message; only the number and its position vary.
  const std::string beyond =
      ", beyond the range of a double (at most about 1.8e308 in size)";
  for (const Door& door : everyDoor(folder, functions, flags, wrapper)) {
    SCOPED_TRACE(door.name);
    ASSERT_NO_THROW(door.read(withNumber(door.document, "0.25")));
    const std::string taken = door.state();
    // A 401-digit integer, about 1e400, which no double holds.
    const std::string longInteger = "1" + std::string(400, '0');
    for (const std::string& number :
         {std::string("1e400"), std::string("-1e400"), std::string("1.8e308"),
          std::string("0.00001e314"), longInteger}) {
      const std::string text = withNumber(door.document, number);
      const std::string shown =
          number.size() > 40 ? number.substr(0, 40) + "..." : number;
      EXPECT_EQ(door.source + " holds the number " + shown + " at " +
                    positionOf(text, door.document.find('@')) + beyond,
                messageOf([&] { door.read(text); }))
          << number;
      EXPECT_EQ(taken, door.state()) << number;
    }
  }
}

TEST(JsonText, NumbersADoubleHoldsAreTakenAsTheyWere)
{
  // The largest double, and what rounds to zero or to it, stay numbers; a
  // number inside a string is text; a count of digits alone is no size.
  const std::string text = R"({"max": 1.7976931348623157e308, "tiny": 1e-400,
    "zeros": 0.000000000000e99999, "digits": 0.)" +
                           std::string(400, '0') + R"(1e400, "text": "1e400"})";
  const nlohmann::json parsed = parseJsonDocument(text);
  EXPECT_EQ(std::numeric_limits<double>::max(), parsed["max"].get<double>());
  EXPECT_EQ(0.0, parsed["tiny"].get<double>());
  EXPECT_EQ(0.0, parsed["zeros"].get<double>());
  EXPECT_DOUBLE_EQ(1e-1, parsed["digits"].get<double>());
  EXPECT_EQ("1e400", parsed["text"].get<std::string>());
  JsonWrapper jw;
  jw.load(text);
  // The wrapper takes the largest double as well and reads it back unchanged.
  EXPECT_EQ(std::numeric_limits<double>::max(), jw.getDouble("max"));
}

namespace {

/// The nesting of arrays and objects at offset, strings aside.
int depthAt(const std::string& text, std::size_t at)
{
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < at; ++i) {
    if (inString) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (text[i] == '\\')
        ++i;
      else if (text[i] == '"')
        inString = false;
    } else if (text[i] == '"') {
      inString = true;
    } else if (text[i] == '[' || text[i] == '{') {
      ++depth;
    } else if (text[i] == ']' || text[i] == '}') {
      --depth;
    }
  }
  // For the wrapped document at its mark, this gives 3: two braces and one bracket opened.
  return depth;
}

} // namespace

TEST_F(JsonTextTest, ARepeatedKeyIsRefusedAtEveryDoorNamingTheTextTheKeyWholeAndWhere)
{
  PublicFunctions functions;
  InternalFlags flags = vantelisInternalFlags();
  JsonWrapper wrapper;
  struct Value
  {
    std::string json;
    std::string key;
  };
  // A key holding an escaped NUL is shown whole, as it is written, not cut
  // at the NUL; so are a quote and a backslash.
  const Value values[] = {
      {R"({"k": 1, "k": 2})", "k"},
      {R"({"k\u0000x": 1, "k": 2, "k\u0000x": 3})", "k\\u0000x"},
      {R"({"a\"b\\": {"a\"b\\": 1}, "a\"b\\": 2})", R"(a\"b\\)"},
  };
  for (const Door& door : everyDoor(folder, functions, flags, wrapper)) {
    SCOPED_TRACE(door.name);
    ASSERT_NO_THROW(door.read(withNumber(door.document, "0.25")));
    const std::string taken = door.state();
    for (const Value& value : values) {
      const std::string text = withNumber(door.document, value.json);
      // The repeat is reported at the opening quote of the key's last occurrence, shifted by the
      // mark's offset. In {"k": 1, "k": 2} that is the quote before the second k.
      const std::size_t again =
          door.document.find('@') + value.json.rfind("\"" + value.key + "\"");
      EXPECT_EQ(door.source + " gives the key \"" + value.key +
                    "\" more than once in one object, again at " + positionOf(text, again),
                messageOf([&] { door.read(text); }))
          << value.json;
      EXPECT_EQ(taken, door.state()) << value.json;
    }
  }
}

TEST_F(JsonTextTest, NestingTooDeepIsRefusedAtEveryDoorNamingTheTextAndWhere)
{
  PublicFunctions functions;
  InternalFlags flags = vantelisInternalFlags();
  JsonWrapper wrapper;
  for (const Door& door : everyDoor(folder, functions, flags, wrapper)) {
    SCOPED_TRACE(door.name);
    ASSERT_NO_THROW(door.read(withNumber(door.document, "0.25")));
    const std::string taken = door.state();
    // A value given as text is stored one level down, in the saved object.
    const int bound = door.name == "a value given as text" ? MAX_JSON_DEPTH - 1
                                                           : MAX_JSON_DEPTH;
    const std::size_t mark = door.document.find('@');
    const std::string text =
        withNumber(door.document, std::string(100, '[') + std::string(100, ']'));
    // The bracket at mark + k opens level depth + k + 1, so the first one past the bound is at k =
    // bound - depth. In the wrapped document, where the depth is 3, that is k = bound - 3.
    const std::size_t at = mark + static_cast<std::size_t>(bound - depthAt(text, mark));
    EXPECT_EQ(door.source + " nests arrays and objects more than " + std::to_string(bound) +
                  " levels deep at " + positionOf(text, at) + "; at most " +
                  std::to_string(bound) + " levels are allowed",
              messageOf([&] { door.read(text); }));
    EXPECT_EQ(taken, door.state());
  }
}
