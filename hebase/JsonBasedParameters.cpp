#include "hebase/JsonBasedParameters.h"

#include <iomanip>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "hebase/FileUtils.h"
#include "hebase/utils/JsonDepth.h"

namespace vantelis {

const std::set<std::string> JsonBasedParameters::jsonParsableTypes = {
    "bool", "int", "double", "unsigned long"};

JsonBasedParameters::JsonBasedParameters()
    : values(std::make_unique<nlohmann::json>())
{
}

JsonBasedParameters::JsonBasedParameters(const JsonBasedParameters& other)
    : values(std::make_unique<nlohmann::json>(*other.values))
{
}

JsonBasedParameters&
JsonBasedParameters::operator=(const JsonBasedParameters& other)
{
  *values = *other.values;
  return *this;
}

JsonBasedParameters::~JsonBasedParameters() = default;

bool JsonBasedParameters::validateKeyInScheme(const std::string& key,
                                              bool throwIfMissing) const
{
  if (getScheme().contains(key))
    return true;
  if (throwIfMissing)
    throw std::invalid_argument(
        "JsonBasedParameters::validateKeyInScheme - the given key (" + key +
        ") is not part of the scheme of this JsonBasedParameters object.");
  return false;
}

void JsonBasedParameters::store(const std::string& key, const nlohmann::json& value)
{
  if (values->is_null())
    *values = nlohmann::json::object();
  (*values)[key] = value;
}

void JsonBasedParameters::setValue(const std::string& key, const nlohmann::json& value)
{
  validateKeyInScheme(key, true);
  store(key, value);
}

const nlohmann::json& JsonBasedParameters::getValue(const std::string& key) const
{
  // On anything but an object the library's own type error names the kind.
  if (!values->is_object())
    return std::as_const(*values)[key];
  auto found = values->find(key);
  if (found == values->end())
    throw std::out_of_range("JsonBasedParameters - the given key (" + key +
                            ") holds no value in this JsonBasedParameters object.");
  return *found;
}

void JsonBasedParameters::setBool(const std::string& key, const bool& value)
{
  setValue(key, value);
}

void JsonBasedParameters::setInt(const std::string& key, const int& value)
{
  setValue(key, value);
}

void JsonBasedParameters::setString(const std::string& key, const std::string& value)
{
  setValue(key, value);
}

bool JsonBasedParameters::getBool(const std::string& key) const
{
  return getValue(key).get<bool>();
}

int JsonBasedParameters::getInt(const std::string& key) const
{
  return getValue(key).get<int>();
}

std::string JsonBasedParameters::getString(const std::string& key) const
{
  return getValue(key).get<std::string>();
}

void JsonBasedParameters::parse(const std::string& key, const std::string& text)
{
  validateKeyInScheme(key, true);
  const std::string& type = getScheme().at(key).type;
  if (jsonParsableTypes.count(type) != 0) {
    // The value is saved inside the document's object, one level down.
    checkJsonDepth(text, MAX_JSON_DEPTH - 1);
    store(key, nlohmann::json::parse(text));
  } else {
    store(key, text);
  }
}

void JsonBasedParameters::help(const std::string& key, std::ostream& out) const
{
  auto printLine = [&out](const JsonParameterMetadata& entry) {
    out << "Parameter \"" << entry.name << "\" (" << entry.type
        << "): " << entry.description << std::endl;
  };
  if (key.empty()) {
    for (const auto& entry : getScheme().getParams())
      printLine(entry.second);
    return;
  }
  validateKeyInScheme(key, true);
  printLine(getScheme().at(key));
}

void JsonBasedParameters::save(std::ostream& out) const
{
  out << values->dump() << "\n";
  out.flush();
}

void JsonBasedParameters::save(const std::string& path) const
{
  const std::string text = values->dump(4);
  FileUtils::writeFileAtomically(
      path, [&](std::ostream& file) { file << text << "\n"; });
}

void JsonBasedParameters::load(std::istream& in)
{
  std::string line;
  // A saved line always ends with its newline: without one the input was
  // cut short, and what is left of the line may still parse.
  if (!std::getline(in, line) || in.eof())
    throw std::runtime_error(
        "Saved parameters are cut short: their line has no end");
  if (line.empty())
    return;
  mergeText(line, true);
}

void JsonBasedParameters::load(const std::string& path)
{
  std::ifstream file =
      FileUtils::openIfstream(path, std::ios_base::in | std::ios_base::binary,
                              std::ios_base::badbit | std::ios_base::failbit);
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(file), {});
  } catch (const std::ios_base::failure&) {
    // A folder opens as a file but cannot be read.
    throw std::runtime_error("Failed to read file " + path + ": it is not a readable file");
  }
  mergeText(text, false);
}

void JsonBasedParameters::schemeParse(std::istream& in, bool strict)
{
  // Read whole first: the depth is bounded before the parser sees the text.
  mergeText(std::string(std::istreambuf_iterator<char>(in), {}), strict);
}

void JsonBasedParameters::mergeText(const std::string& text, bool strict)
{
  checkJsonDepth(text);
  const nlohmann::json parsed = nlohmann::json::parse(text);
  auto merge = [this, strict](const std::string& key, const nlohmann::json& value) {
    validateKeyInScheme(key, strict);
    store(key, value);
  };
  if (parsed.is_object()) {
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
      merge(it.key(), it.value());
  } else if (parsed.is_array()) {
    for (size_t i = 0; i < parsed.size(); ++i)
      merge(std::to_string(i), parsed[i]);
  } else if (!parsed.is_null()) {
    merge("", parsed);
  }
}

bool JsonBasedParameters::operator==(const JsonBasedParameters& other) const
{
  return *values == *other.values;
}

bool JsonBasedParameters::operator!=(const JsonBasedParameters& other) const
{
  return !(*this == other);
}

void JsonBasedParameters::debugPrint(const std::string& title, Verbosity verbosity,
                                     std::ostream& out) const
{
  out << std::setw(4) << *values;
}

} // namespace vantelis
