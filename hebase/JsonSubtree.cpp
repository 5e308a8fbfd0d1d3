/*
 * Reads values from a borrowed Boost property tree node, turning each dotted key into a tree path
 * through dottedPath before lookup. Each existence check swallows any exception and answers false.
 * Each getter runs its check first and throws std::runtime_error naming the key when the check
 * fails. Array reads walk every child of the node at the key, whatever the children's names.
 */
#include "hebase/JsonSubtree.h"

#include <stdexcept>

#include "hebase/impl/PropertyTreePath.h"

#include <boost/property_tree/ptree.hpp>

namespace vantelis {

namespace pt = boost::property_tree;

namespace {

// True only when a node exists at the key and its whole text converts to T by the tree's own
// conversion; a key the path or lookup rejects counts as absent rather than throwing.
template <typename T>
bool convertsAt(const pt::ptree& node, const std::string& key)
{
  try {
    auto child = node.get_child_optional(dottedPath(key));
    if (!child)
      return false;
    return static_cast<bool>(child->get_value_optional<T>());
  } catch (...) {
    return false;
  }
}

} // namespace

JsonSubtree::JsonSubtree(const pt::ptree& node) : node(&node) {}

// Direct children only, in stored order; a JSON array's elements have empty names, so an array
// yields empty strings here.
std::vector<std::string> JsonSubtree::getAllKeys() const
{
  std::vector<std::string> keys;
  for (const auto& child : *node)
    keys.push_back(child.first);
  return keys;
}

bool JsonSubtree::doesChildExist(const std::string& key) const
{
  try {
    return static_cast<bool>(node->get_child_optional(dottedPath(key)));
  } catch (...) {
    return false;
  }
}

JsonSubtree JsonSubtree::getChild(const std::string& key) const
{
  if (!doesChildExist(key))
    throw std::runtime_error("No subtree exists under the specified key: " + key);
  return JsonSubtree(node->get_child(dottedPath(key)));
}

std::vector<JsonSubtree> JsonSubtree::getArrayChild(const std::string& key) const
{
  if (!doesChildExist(key))
    throw std::runtime_error("No subtree exists under the specified key: " + key);
  std::vector<JsonSubtree> elements;
  // A leaf at the key has no children and gives an empty list.
  for (const auto& child : node->get_child(dottedPath(key)))
    elements.emplace_back(child.second);
  return elements;
}

bool JsonSubtree::doesStringExist(const std::string& key) const
{
  // Any existing node has string data, even an object with empty data, so existence of the child
  // is the whole check.
  return doesChildExist(key);
}

std::string JsonSubtree::getString(const std::string& key) const
{
  if (!doesStringExist(key))
    throw std::runtime_error("No string exists under the specified key: " + key);
  return node->get_child(dottedPath(key)).data();
}

bool JsonSubtree::doesIntExist(const std::string& key) const
{
  return convertsAt<int>(*node, key);
}

int JsonSubtree::getInt(const std::string& key) const
{
  if (!doesIntExist(key))
    throw std::runtime_error("No integer exists under the specified key: " + key);
  return node->get_child(dottedPath(key)).get_value<int>();
}

bool JsonSubtree::doesDoubleExist(const std::string& key) const
{
  return convertsAt<double>(*node, key);
}

double JsonSubtree::getDouble(const std::string& key) const
{
  if (!doesDoubleExist(key))
    throw std::runtime_error("No double exists under the specified key: " + key);
  return node->get_child(dottedPath(key)).get_value<double>();
}

bool JsonSubtree::doesBoolExist(const std::string& key) const
{
  return convertsAt<bool>(*node, key);
}

bool JsonSubtree::getBool(const std::string& key) const
{
  if (!doesBoolExist(key))
    throw std::runtime_error("No Boolean exists under the specified key: " + key);
  return node->get_child(dottedPath(key)).get_value<bool>();
}

std::vector<int> JsonSubtree::getIntArray(const std::string& key) const
{
  std::vector<int> values;
  // An element that does not convert is dropped without error: an array [1, "x", 3] gives {1, 3}.
  for (const JsonSubtree& element : getArrayChild(key))
    if (element.doesIntExist(""))
      values.push_back(element.getInt(""));
  return values;
}

std::vector<double> JsonSubtree::getDoubleArray(const std::string& key) const
{
  std::vector<double> values;
  for (const JsonSubtree& element : getArrayChild(key))
    if (element.doesDoubleExist(""))
      values.push_back(element.getDouble(""));
  return values;
}

} // namespace vantelis
