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

} // namespace

void checkJsonText(const std::string& text, const std::string& source, int maxDepth)
{
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\0')
      throw std::runtime_error(source + " holds a NUL byte at " + positionOf(text, at) +
                               ": a JSON text holds none, and a reader would stop "
                               "there and ignore the rest");
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      continue;
    case '[':
    case '{':
      if (++depth > maxDepth)
        throw std::runtime_error("The JSON document nests arrays and objects more than " +
                                 std::to_string(maxDepth) + " levels deep; at most " +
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

nlohmann::json parseJsonDocument(const std::string& text, int maxDepth,
                                 const std::string& source)
{
  // Said before the parser would: its words for it ("unexpected end of
  // input") read as a document cut short.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw std::runtime_error(source + (text.empty() ? " is empty: it holds no JSON value"
                                                    : " holds no JSON value, only white space"));

  // Bounded first: the parsed value is copied and compared recursively.
  checkJsonText(text, source, maxDepth);
  // The keys met so far in each object being parsed, innermost last. The
  // parser reports events in document order, so an object's keys are all
  // reported between its start and its end.
  std::vector<std::unordered_set<std::string>> openObjects;
  auto refuseRepeatedKeys = [&openObjects](int, nlohmann::json::parse_event_t event,
                                           nlohmann::json& parsed) {
    switch (event) {
    case nlohmann::json::parse_event_t::object_start:
      openObjects.emplace_back();
      break;
    case nlohmann::json::parse_event_t::object_end:
      openObjects.pop_back();
      break;
    case nlohmann::json::parse_event_t::key:
      if (!openObjects.back().insert(parsed.get_ref<const std::string&>()).second)
        throw std::invalid_argument("The JSON document gives the key \"" +
                                    parsed.get_ref<const std::string&>() +
                                    "\" more than once in one object");
      break;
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
