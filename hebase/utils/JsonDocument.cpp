#include "hebase/utils/JsonDocument.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantelis {

nlohmann::json parseJsonDocument(const std::string& text, int maxDepth)
{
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
  return nlohmann::json::parse(text, refuseRepeatedKeys);
}

} // namespace vantelis
