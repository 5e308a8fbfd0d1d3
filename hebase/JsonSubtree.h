#ifndef VANTELIS_HEBASE_JSONSUBTREE_H
#define VANTELIS_HEBASE_JSONSUBTREE_H

#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace vantelis {

/// A read-only view of one node of a JsonWrapper's tree. The view owns
/// nothing: it stays valid while the document keeps the same tree (setting
/// values keeps it valid; init, clear, load and destruction do not).
/// Keys are dotted paths relative to the viewed node; the empty key is the
/// node itself.
class JsonSubtree
{
public:
  explicit JsonSubtree(const boost::property_tree::ptree& node);

  std::vector<std::string> getAllKeys() const;

  bool doesChildExist(const std::string& key) const;
  JsonSubtree getChild(const std::string& key) const;
  /// One view per child of the node at key, whatever the children's keys,
  /// so JSON arrays and objects keyed "0", "1", ... read alike.
  std::vector<JsonSubtree> getArrayChild(const std::string& key) const;

  bool doesStringExist(const std::string& key) const;
  std::string getString(const std::string& key) const;

  bool doesIntExist(const std::string& key) const;
  int getInt(const std::string& key) const;

  bool doesDoubleExist(const std::string& key) const;
  double getDouble(const std::string& key) const;

  bool doesBoolExist(const std::string& key) const;
  bool getBool(const std::string& key) const;

  /// Elements that do not convert are skipped.
  std::vector<int> getIntArray(const std::string& key) const;
  std::vector<double> getDoubleArray(const std::string& key) const;

private:
  const boost::property_tree::ptree* node;
};

} // namespace vantelis

#endif
