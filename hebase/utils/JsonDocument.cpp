#include "hebase/utils/JsonDocument.h"

#include <stdexcept>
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

} // namespace

nlohmann::json parseJsonDocument(const std::string& text, int maxDepth,
                                 const std::string& source)
{
  // Said before the parser would: its words for it ("unexpected end of
  // input") read as a document cut short.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    throw std::runtime_error(source + (text.empty() ? " is empty: it holds no JSON value"
                                                    : " holds no JSON value, only white space"));

  // Bounded first: the parsed value is copied and compared recursively.
  checkJsonDepth(text, maxDepth);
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
  }
}

} // namespace vantelis
