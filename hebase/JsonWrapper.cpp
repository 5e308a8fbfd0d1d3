#include "hebase/JsonWrapper.h"

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "hebase/impl/PropertyTreePath.h"

#include <boost/property_tree/json_parser.hpp>
#include <nlohmann/json.hpp>

#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/DecimalText.h"
#include "hebase/utils/JsonDocument.h"

namespace vantelis {

namespace pt = boost::property_tree;

namespace {

template <typename T>
const char* jsonWrapperTypeName()
{
  if constexpr (std::is_same<T, int>::value)
    return "an integer that fits an int";
  else if constexpr (std::is_same<T, long>::value)
    return "a 64-bit integer";
  else if constexpr (std::is_same<T, double>::value)
    return "a number";
  else if constexpr (std::is_same<T, bool>::value)
    return "a boolean";
  else
    return "a string";
}

// The value of one node, which the text must give whole: "1.5", "1e300" or
// "2147483648" read as an int, or "x" as a flag, is refused naming the key.
template <typename T>
T valueOf(const pt::ptree& node, const std::string& key)
{
  boost::optional<T> value = node.get_value_optional<T>();
  if (!value)
    throw pt::ptree_bad_data("conversion of data to " +
                                 std::string(jsonWrapperTypeName<T>()) +
                                 " failed: the value under \"" + jsonEscaped(key) +
                                 "\" is \"" + jsonEscaped(node.data()) + "\"",
                             node.data());
  return *value;
}

// Every leaf of the tree under its dotted key; a JSON array's elements have
// empty names, so their keys end with the dot.
void collectLeafKeys(const pt::ptree& node, const std::string& key,
                     std::vector<std::string>& keys)
{
  if (node.empty()) {
    keys.push_back(key);
    return;
  }
  for (const auto& child : node)
    collectLeafKeys(child.second, key.empty() ? child.first : key + "." + child.first,
                    keys);
}

} // namespace

JsonWrapper::JsonWrapper() = default;

JsonWrapper::~JsonWrapper() { clear(); }

JsonWrapper::JsonWrapper(const JsonWrapper& other)
    : tree(other.tree ? std::make_unique<pt::ptree>(*other.tree) : nullptr)
{
}

JsonWrapper& JsonWrapper::operator=(const JsonWrapper& other)
{
  if (this != &other)
    tree = other.tree ? std::make_unique<pt::ptree>(*other.tree) : nullptr;
  return *this;
}

JsonWrapper::JsonWrapper(JsonWrapper&& other) noexcept = default;
JsonWrapper& JsonWrapper::operator=(JsonWrapper&& other) noexcept = default;

void JsonWrapper::init() { tree = std::make_unique<pt::ptree>(); }

void JsonWrapper::clear() { tree.reset(); }

bool JsonWrapper::isInitialized() const { return tree != nullptr; }

void JsonWrapper::assertInitialized() const
{
  if (!tree)
    throw std::runtime_error("This JsonWrapper object is not initialized");
}

JsonSubtree JsonWrapper::getRoot() const
{
  assertInitialized();
  return JsonSubtree(*tree);
}

std::vector<std::string> JsonWrapper::getAllKeys() const
{
  assertInitialized();
  std::vector<std::string> keys;
  for (const auto& child : *tree)
    keys.push_back(child.first);
  return keys;
}

bool JsonWrapper::doesKeyExist(const std::string& key) const
{
  assertInitialized();
  return static_cast<bool>(tree->get_child_optional(dottedPath(key)));
}

template <typename T>
T JsonWrapper::get(const std::string& key) const
{
  assertInitialized();
  return valueOf<T>(tree->get_child(dottedPath(key)), key);
}

template <typename T>
void JsonWrapper::set(const std::string& key, const T& value)
{
  assertInitialized();
  tree->put(dottedPath(key), value);
}

std::string JsonWrapper::getString(const std::string& key) const
{
  return get<std::string>(key);
}

int JsonWrapper::getInt(const std::string& key) const { return get<int>(key); }

int JsonWrapper::getDimInt(const std::string& key) const { return getInt(key); }

long JsonWrapper::getInt64(const std::string& key) const { return get<long>(key); }

double JsonWrapper::getDouble(const std::string& key) const
{
  return get<double>(key);
}

bool JsonWrapper::getBool(const std::string& key) const { return get<bool>(key); }

std::vector<int> JsonWrapper::getIntArray(const std::string& key) const
{
  return getRoot().getIntArray(key);
}

std::vector<double> JsonWrapper::getDoubleArray(const std::string& key) const
{
  return getRoot().getDoubleArray(key);
}

void JsonWrapper::setString(const std::string& key, const std::string& value)
{
  set(key, value);
}

void JsonWrapper::setInt(const std::string& key, int value) { set(key, value); }

void JsonWrapper::setDimImt(const std::string& key, int value)
{
  setInt(key, value);
}

void JsonWrapper::setInt64(const std::string& key, long value) { set(key, value); }

void JsonWrapper::setDouble(const std::string& key, double value)
{
  set(key, value);
}

void JsonWrapper::setBool(const std::string& key, bool value) { set(key, value); }

void JsonWrapper::setIntArray(const std::string& key, std::vector<int> values)
{
  for (size_t i = 0; i < values.size(); ++i)
    setInt(key + "." + std::to_string(i), values[i]);
}

std::map<std::string, long> JsonWrapper::getAsIntMap() const
{
  assertInitialized();
  return getAsIntMapRecursive(*tree, "");
}

std::map<std::string, long>
JsonWrapper::getAsIntMapRecursive(pt::ptree& node, const std::string& prefix) const
{
  std::map<std::string, long> result;
  for (auto& child : node) {
    const std::string name = prefix.empty() ? child.first : prefix + "." + child.first;
    if (child.second.empty()) {
      result[name] = node.get<long>(dottedPath(child.first));
    } else {
      std::map<std::string, long> inner = getAsIntMapRecursive(child.second, name);
      result.insert(inner.begin(), inner.end());
    }
  }
  return result;
}

void JsonWrapper::print(std::ostream& out, bool pretty) const
{
  assertInitialized();
  if (pretty) {
    pt::write_json(out, *tree, true);
    return;
  }
  out << toString();
  out.flush();
}

std::string JsonWrapper::toString() const
{
  assertInitialized();
  TextStream text;
  pt::write_json(text, *tree, false);
  std::string compact = text.str();
  // The writer always ends its output with a line break.
  if (!compact.empty() && compact.back() == '\n')
    compact.pop_back();
  return compact;
}

void JsonWrapper::writeToBinary(std::ostream& out) const
{
  BinIoUtils::writeString(out, toString());
}

void JsonWrapper::loadFromBinary(std::istream& in)
{
  const std::string text = BinIoUtils::readString(in, MAX_BINARY_LENGTH);
  load(text);
}

void JsonWrapper::load(std::istream& in, const std::string& source)
{
  // The tree's reader recurses once per level of nesting, keeps both values
  // of a repeated key (a getter would read the first), misreads a NUL or a
  // number no double holds, and names no source: the text passes the check
  // every document of the library passes first, which refuses all of these
  // in its own words, naming the source and the place.
  const std::string text(std::istreambuf_iterator<char>(in), {});
  parseJsonDocument(text, MAX_JSON_DEPTH, source);
  pt::ptree parsed;
  std::istringstream textStream(text);
  try {
    pt::read_json(textStream, parsed);
  } catch (const pt::json_parser_error& e) {
    throw std::runtime_error(source + " is not valid JSON: " + e.message() +
                             " at line " + std::to_string(e.line()));
  }
  // Read aside: a refused text leaves the document as it was.
  if (!tree)
    tree = std::make_unique<pt::ptree>();
  tree->swap(parsed);
}

void JsonWrapper::load(const std::string& text, const std::string& source)
{
  std::istringstream in(text);
  load(in, source);
}

void JsonWrapper::load(const char* data, int length)
{
  load(std::string(data, length));
}

JsonFormReader::JsonFormReader(const JsonWrapper& jw) : jw(jw)
{
  jw.assertInitialized();
}

bool JsonFormReader::doesKeyExist(const std::string& key) const
{
  return jw.doesKeyExist(key);
}

int JsonFormReader::getInt(const std::string& key)
{
  const int value = jw.getInt(key);
  read.insert(key);
  return value;
}

bool JsonFormReader::getBool(const std::string& key)
{
  const bool value = jw.getBool(key);
  read.insert(key);
  return value;
}

std::vector<int> JsonFormReader::getIntArray(const std::string& key)
{
  const pt::ptree& node = jw.tree->get_child(dottedPath(key));
  std::vector<int> values;
  std::vector<std::string> keys{key};
  // Elements in order: a JSON array's have no names, setIntArray's are named
  // by their index. The array ends at the first child named otherwise, which
  // is then left unread.
  for (const auto& child : node) {
    const std::string index = std::to_string(values.size());
    if (!child.first.empty() && child.first != index)
      break;
    keys.push_back(key + "." + child.first);
    // Named by its place either way: a JSON array's element has no name.
    values.push_back(valueOf<int>(child.second, key + "." + index));
  }
  read.insert(keys.begin(), keys.end());
  return values;
}

void JsonFormReader::refuseUnread(const std::vector<std::string>& prefixes) const
{
  std::vector<std::string> keys;
  collectLeafKeys(*jw.tree, "", keys);
  for (const std::string& key : keys)
    for (const std::string& prefix : prefixes)
      if (key.compare(0, prefix.size(), prefix) == 0 && read.count(key) == 0)
        throw std::invalid_argument("The JSON document holds the key \"" + jsonEscaped(key) +
                                    "\", which the form read from it does not have");
}

std::ostream& operator<<(std::ostream& out, const JsonWrapper& jw)
{
  jw.print(out, true);
  return out;
}

} // namespace vantelis
