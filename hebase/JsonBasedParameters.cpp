#include "hebase/JsonBasedParameters.h"

#include <cmath>
#include <iomanip>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "hebase/FileUtils.h"
#include "hebase/utils/JsonDocument.h"

namespace vantelis {

const std::set<std::string> JsonBasedParameters::jsonParsableTypes = {
    "bool", "int", "double", "unsigned long"};

namespace {

std::string jsonKindOfValue(const nlohmann::json& value)
{
  if (value.is_null())
    return "null";
  if (value.is_number_float())
    return "the number " + value.dump();
  if (value.is_number())
    return "the integer " + value.dump();
  std::string text = value.dump();
  // A long array or object is named by its kind; its text says little more.
  if (text.size() > 40)
    return std::string("a value of type ") + value.type_name();
  return std::string("the ") + value.type_name() + " " + text;
}

[[noreturn]] void refuseJsonValue(const std::string& key, const std::string& expected,
                                  const nlohmann::json& value)
{
  throw std::invalid_argument("JsonBasedParameters - the value of \"" + key +
                              "\" must be " + expected + ", not " +
                              jsonKindOfValue(value));
}

// Integers arrive as signed, unsigned or (1e3, 2.0) floating JSON numbers; a
// float converted to int outside the int range is undefined behaviour, so
// every form is compared in its own domain before it is narrowed.
bool integralInRange(const nlohmann::json& value, long double low, long double high,
                     nlohmann::json& normalised)
{
  if (value.is_number_unsigned()) {
    const auto n = value.get<nlohmann::json::number_unsigned_t>();
    if (static_cast<long double>(n) > high)
      return false;
    normalised = n;
    return true;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<nlohmann::json::number_integer_t>();
    if (static_cast<long double>(n) < low || static_cast<long double>(n) > high)
      return false;
    normalised = n;
    return true;
  }
  if (value.is_number_float()) {
    const long double d = value.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < low || d > high)
      return false;
    if (d < 0)
      normalised = static_cast<nlohmann::json::number_integer_t>(d);
    else
      normalised = static_cast<nlohmann::json::number_unsigned_t>(d);
    return true;
  }
  return false;
}

// A read of an integer: refused, naming where it was read, unless it is a
// whole number an int holds.
int intOf(const std::string& where, const nlohmann::json& value)
{
  nlohmann::json normalised;
  if (!integralInRange(value, std::numeric_limits<int>::min(),
                       std::numeric_limits<int>::max(), normalised))
    refuseJsonValue(where, "an integer that fits an int", value);
  return normalised.get<int>();
}

// One element (or the whole value of a scalar entry) against the entry's
// type; returns the value to store, integers in integer form.
nlohmann::json checkedElement(const JsonParameterMetadata& entry,
                              const std::string& where, const nlohmann::json& value)
{
  const std::string& type = entry.type;
  nlohmann::json normalised = value;
  if (type == "bool") {
    if (!value.is_boolean())
      refuseJsonValue(where, "a boolean", value);
  } else if (type == "int") {
    if (!integralInRange(value, std::numeric_limits<int>::min(),
                         std::numeric_limits<int>::max(), normalised))
      refuseJsonValue(where, "an integer from " +
                                 std::to_string(std::numeric_limits<int>::min()) +
                                 " to " +
                                 std::to_string(std::numeric_limits<int>::max()),
                      value);
  } else if (type == "unsigned long") {
    if (!integralInRange(value, 0,
                         static_cast<long double>(
                             std::numeric_limits<unsigned long>::max()),
                         normalised))
      refuseJsonValue(where, "a non-negative integer", value);
  } else if (type == "double") {
    if (!value.is_number() ||
        (value.is_number_float() && !std::isfinite(value.get<double>())))
      refuseJsonValue(where, "a finite number", value);
    // A double stays the number it was written as.
  } else if (!entry.enumTexts.empty()) {
    bool known = false;
    if (value.is_string())
      for (const std::string& text : entry.enumTexts)
        known = known || value.get_ref<const std::string&>() == text;
    if (!known) {
      std::string texts;
      for (const std::string& text : entry.enumTexts)
        texts += (texts.empty() ? "\"" : ", \"") + text + "\"";
      refuseJsonValue(where, "one of the " + type + " texts " + texts, value);
    }
  } else if (!value.is_string()) {
    // "string" and the enumerations whose texts are free are stored as text.
    refuseJsonValue(where, "a string", value);
  }
  return normalised;
}

} // namespace

nlohmann::json JsonBasedParameters::checkedValue(const JsonParameterMetadata& entry,
                                                 const nlohmann::json& value)
{
  if (!entry.list)
    return checkedElement(entry, entry.name, value);
  if (!value.is_array())
    refuseJsonValue(entry.name, "an array of " + entry.type, value);
  nlohmann::json normalised = nlohmann::json::array();
  for (size_t i = 0; i < value.size(); ++i)
    normalised.push_back(checkedElement(
        entry, entry.name + "[" + std::to_string(i) + "]", value[i]));
  return normalised;
}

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

void JsonBasedParameters::validate() const {}

bool JsonBasedParameters::validateKeyInScheme(const std::string& key,
                                              bool throwIfMissing) const
{
  if (getScheme().contains(key))
    return true;
  if (throwIfMissing)
    throw std::invalid_argument(
        "JsonBasedParameters::validateKeyInScheme - the given key (" +
        jsonEscaped(key) + ") is not part of the scheme of this JsonBasedParameters object.");
  return false;
}

void JsonBasedParameters::store(const std::string& key, const nlohmann::json& value)
{
  // Every door that writes a value (setters, parse, the loaders) comes here:
  // a value of the wrong type or an unknown enumeration text is refused now,
  // naming its key, instead of failing at some later read. Keys outside the
  // scheme, which only the lenient file load keeps, have no type to check.
  nlohmann::json checked =
      getScheme().contains(key) ? checkedValue(getScheme().at(key), value) : value;
  if (values->is_null())
    *values = nlohmann::json::object();
  (*values)[key] = std::move(checked);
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
    throw std::out_of_range("JsonBasedParameters - the given key (" + jsonEscaped(key) +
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

template <typename T>
T JsonBasedParameters::getTyped(const std::string& key, const char* expected) const
{
  const nlohmann::json& value = getValue(key);
  // Stored values passed the scheme check; a read of another type than the
  // scheme's (a flag read as a number) still names its key.
  try {
    if (value.is_boolean() != std::is_same<T, bool>::value)
      refuseJsonValue(key, expected, value);
    return value.get<T>();
  } catch (const nlohmann::json::exception&) {
    refuseJsonValue(key, expected, value);
  }
}

bool JsonBasedParameters::getBool(const std::string& key) const
{
  return getTyped<bool>(key, "a boolean");
}

int JsonBasedParameters::getInt(const std::string& key) const
{
  return intOf(key, getValue(key));
}

double JsonBasedParameters::getDouble(const std::string& key) const
{
  return getTyped<double>(key, "a number");
}

std::string JsonBasedParameters::getString(const std::string& key) const
{
  return getTyped<std::string>(key, "a string");
}

int JsonBasedParameters::getEnumIndex(const std::string& key) const
{
  const std::vector<std::string>& texts = getScheme().at(key).enumTexts;
  const std::string text = getString(key);
  for (size_t i = 0; i < texts.size(); ++i)
    if (texts[i] == text)
      return static_cast<int>(i);
  refuseJsonValue(key, "a known " + getScheme().at(key).type + " text", text);
}

void JsonBasedParameters::setEnumIndex(const std::string& key, int index)
{
  validateKeyInScheme(key, true);
  const std::vector<std::string>& texts = getScheme().at(key).enumTexts;
  const bool known = index >= 0 && static_cast<size_t>(index) < texts.size();
  store(key, texts.at(known ? static_cast<size_t>(index) : 0));
}

std::vector<int> JsonBasedParameters::getIntList(const std::string& key) const
{
  const nlohmann::json& value = getValue(key);
  if (!value.is_array())
    refuseJsonValue(key, "an array of int", value);
  std::vector<int> result;
  result.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i)
    result.push_back(intOf(key + "[" + std::to_string(i) + "]", value[i]));
  return result;
}

void JsonBasedParameters::parse(const std::string& key, const std::string& text)
{
  validateKeyInScheme(key, true);
  const std::string& type = getScheme().at(key).type;
  if (jsonParsableTypes.count(type) != 0) {
    // The value is saved inside the document's object, one level down.
    store(key, parseJsonDocument(text, MAX_JSON_DEPTH - 1,
                                 "The text given for \"" + key + "\""));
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
  validate();
  out << values->dump() << "\n";
  out.flush();
}

void JsonBasedParameters::save(const std::string& path) const
{
  validate();
  const std::string text = values->dump(4);
  // What could not be loaded again is not written.
  if (text.size() + 1 > FileUtils::MAX_PARAMETER_FILE_BYTES)
    throw std::runtime_error(
        "Failed to write file " + path + ": the parameters take " +
        std::to_string(text.size() + 1) + " bytes, more than the " +
        std::to_string(FileUtils::MAX_PARAMETER_FILE_BYTES) +
        " a parameter file may hold");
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
  loadDocument(line, "The saved parameters' line");
}

void JsonBasedParameters::load(const std::string& path)
{
  loadDocument(FileUtils::readParameterFile(path), "The file " + path);
}

void JsonBasedParameters::loadDocument(const std::string& text, const std::string& source)
{
  const nlohmann::json parsed = parseJsonDocument(text, MAX_JSON_DEPTH, source);
  if (!parsed.is_object())
    throw std::invalid_argument(
        "JsonBasedParameters - a parameter document must be a JSON object "
        "giving every key of the scheme, not a JSON " +
        std::string(parsed.type_name()));
  // A document is the whole parameter set, or it is not taken: an unknown
  // key is a misspelt one (whose intended key would silently keep its old
  // value), and a missing key would fail at its first read, far from the
  // document. Everything is checked before anything is stored, so a refused
  // document leaves the parameters as they were.
  nlohmann::json loaded = nlohmann::json::object();
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    validateKeyInScheme(it.key(), true);
    loaded[it.key()] = checkedValue(getScheme().at(it.key()), it.value());
  }
  for (const auto& entry : getScheme().getParams())
    if (!parsed.contains(entry.first))
      throw std::invalid_argument("JsonBasedParameters - the document gives no value "
                                  "for the key \"" +
                                  entry.first +
                                  "\": a parameter document gives every key of "
                                  "its scheme");
  // The set is judged whole, as its users will read it.
  values->swap(loaded);
  try {
    validate();
  } catch (...) {
    values->swap(loaded);
    throw;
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
