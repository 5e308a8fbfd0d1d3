#include "hebase/utils/JsonDocument.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantelis {

namespace {

/// The parser's account of where and why the text is no JSON, in plain
/// words: "syntax error at line 1, column 9: invalid literal; last read:
/// '{"a": tru'". Its own wording names its exception class and the parser's
/// inner state ("while parsing value"), which mean nothing to a user.
std::string plainParseError(const std::string& what)
{
  std::string rest = what;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find("] ");
    if (close != std::string::npos)
      rest = rest.substr(close + 2);
  }
  const std::string parseError = "parse error ";
  if (rest.compare(0, parseError.size(), parseError) == 0)
    rest = rest.substr(parseError.size());
  const std::string syntaxError = ": syntax error while parsing ";
  const std::size_t syntax = rest.find(syntaxError);
  const std::size_t dash = rest.find(" - ", syntax == std::string::npos ? 0 : syntax);
  if (syntax != std::string::npos && dash != std::string::npos)
    return "syntax error " + rest.substr(0, syntax) + ": " + rest.substr(dash + 3);
  return rest;
}

// Where a byte of the text is, as a reader of the text counts: lines and
// columns from 1, and the offset from 0 for a reader of the bytes.
std::string positionOf(const std::string& text, std::size_t at)
{
  const std::size_t lineEnd = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const std::size_t column = lineEnd == std::string::npos ? at + 1 : at - lineEnd;
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  return "line " + std::to_string(line) + ", column " + std::to_string(column) +
         " (byte offset " + std::to_string(at) + ")";
}

// Whether the number written in token lies beyond the largest double. Its
// size is judged by the place of its first significant digit, so that no
// conversion is needed but at the boundary, where a value of 308 places
// (1.7e308 or 1.8e308) is compared by conversion. A tiny number is not
// beyond: it is rounded toward zero as any decimal is.
bool beyondDouble(const std::string& token)
{
  std::size_t p = token[0] == '-' ? 1 : 0;
  long long integerDigits = 0;
  long long leadingZeros = 0;
  bool significant = false;
  const auto isDigit = [&token](std::size_t at) {
    return at < token.size() && token[at] >= '0' && token[at] <= '9';
  };
  for (; isDigit(p); ++p)
    if (significant || token[p] != '0') {
      significant = true;
      ++integerDigits;
    }
  if (p < token.size() && token[p] == '.')
    for (++p; isDigit(p); ++p)
      if (!significant) {
        if (token[p] != '0')
          significant = true;
        else
          ++leadingZeros;
      }
  if (!significant)
    return false;
  long long exponent = 0;
  if (p < token.size() && (token[p] == 'e' || token[p] == 'E')) {
    ++p;
    const bool negative = p < token.size() && token[p] == '-';
    if (p < token.size() && (token[p] == '-' || token[p] == '+'))
      ++p;
    // Saturated: an exponent of a thousand digits is as beyond as one of four.
    for (; isDigit(p); ++p)
      exponent = std::min(exponent * 10 + (token[p] - '0'), 1000000000LL);
    if (negative)
      exponent = -exponent;
  }
  const long long magnitude =
      exponent + (integerDigits > 0 ? integerDigits - 1 : -(leadingZeros + 1));
  const int largest = std::numeric_limits<double>::max_exponent10;
  if (magnitude != largest)
    return magnitude > largest;
  double value = 0;
  return std::from_chars(token.data(), token.data() + token.size(), value).ec ==
         std::errc::result_out_of_range;
}

// The one scan behind checkJsonText; keyOffsets, when given, receives the
// offset of the opening quote of every object key in document order, which
// is the order in which a parser reports them, so that a key a parser
// refuses can be placed in the text.
void scanJsonText(const std::string& text, const std::string& source, int maxDepth,
                  std::vector<std::size_t>* keyOffsets)
{
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  std::size_t stringStart = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\0')
      throw std::runtime_error(source + " holds a NUL byte at " + positionOf(text, at) +
                               ": a JSON text holds none, and a reader would stop "
                               "there and ignore the rest");
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        if (keyOffsets != nullptr) {
          // In a JSON text only a key is followed by a colon.
          const std::size_t next = text.find_first_not_of(" \t\r\n", at + 1);
          if (next != std::string::npos && text[next] == ':')
            keyOffsets->push_back(stringStart);
        }
      }
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      stringStart = at;
      continue;
    case '[':
    case '{':
      if (++depth > maxDepth)
        throw std::runtime_error(source + " nests arrays and objects more than " +
                                 std::to_string(maxDepth) + " levels deep at " +
                                 positionOf(text, at) + "; at most " +
                                 std::to_string(maxDepth) + " levels are allowed");
      continue;
    case ']':
    case '}':
      if (depth > 0)
        --depth;
      continue;
    default:
      break;
    }
    if (c != '-' && (c < '0' || c > '9'))
      continue;
    const std::size_t end = text.find_first_not_of("0123456789+-.eE", at);
    const std::string token =
        text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    if (beyondDouble(token))
      throw std::runtime_error(source + " holds the number " +
                               (token.size() > 40 ? token.substr(0, 40) + "..." : token) +
                               " at " + positionOf(text, at) +
                               ", beyond the range of a double (at most about 1.8e308 "
                               "in size)");
    at += token.size() - 1;
  }
}

} // namespace

std::string jsonEscaped(const std::string& text)
{
  static const char hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      escaped += "\\u00";
      escaped += hex[byte >> 4];
      escaped += hex[byte & 0xf];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void checkJsonText(const std::string& text, const std::string& source, int maxDepth)
{
  scanJsonText(text, source, maxDepth, nullptr);
}

nlohmann::json parseJsonDocument(const std::string& text, int maxDepth,
                                 const std::string& source)
{
  // Said before the parser would: its words for it ("unexpected end of
  // input") read as a document cut short.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw std::runtime_error(source + (text.empty() ? " is empty: it holds no JSON value"
                                                    : " holds no JSON value, only white space"));

  // Bounded first: the parsed value is copied and compared recursively.
  std::vector<std::size_t> keyOffsets;
  scanJsonText(text, source, maxDepth, &keyOffsets);
  // The keys met so far in each object being parsed, innermost last. The
  // parser reports events in document order, so an object's keys are all
  // reported between its start and its end, and the n-th key it reports is
  // the n-th the scan found.
  std::vector<std::unordered_set<std::string>> openObjects;
  std::size_t keysSeen = 0;
  auto refuseRepeatedKeys = [&](int, nlohmann::json::parse_event_t event,
                                nlohmann::json& parsed) {
    switch (event) {
    case nlohmann::json::parse_event_t::object_start:
      openObjects.emplace_back();
      break;
    case nlohmann::json::parse_event_t::object_end:
      openObjects.pop_back();
      break;
    case nlohmann::json::parse_event_t::key: {
      const std::size_t index = keysSeen++;
      const std::string& key = parsed.get_ref<const std::string&>();
      if (!openObjects.back().insert(key).second)
        throw std::invalid_argument(
            source + " gives the key \"" + jsonEscaped(key) +
            "\" more than once in one object, again at " +
            (index < keyOffsets.size() ? positionOf(text, keyOffsets[index])
                                       : std::string("its end")));
      break;
    }
    default:
      break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, refuseRepeatedKeys);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(source + " is not valid JSON: " + plainParseError(e.what()));
  } catch (const nlohmann::json::out_of_range& e) {
    // What checkJsonText has not foreseen is still told as the text's fault.
    throw std::runtime_error(source + " is not valid JSON: " + plainParseError(e.what()));
  }
}

} // namespace vantelis
