#ifndef VANTELIS_HEBASE_JSONWRAPPER_H
#define VANTELIS_HEBASE_JSONWRAPPER_H

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "hebase/JsonSubtree.h"

namespace vantelis {

/// A mutable JSON document addressed by dotted-path keys ("a.b.c"), every
/// value held as text. Configuration records write their JSON forms into
/// it; its binary form is one counted string.
class JsonWrapper
{
public:
  JsonWrapper();
  ~JsonWrapper();

  /// Copies hold their own tree.
  JsonWrapper(const JsonWrapper& other);
  JsonWrapper& operator=(const JsonWrapper& other);
  JsonWrapper(JsonWrapper&& other) noexcept;
  JsonWrapper& operator=(JsonWrapper&& other) noexcept;

  void init();
  void clear();
  bool isInitialized() const;
  void assertInitialized() const;

  JsonSubtree getRoot() const;
  std::vector<std::string> getAllKeys() const;
  bool doesKeyExist(const std::string& key) const;

  std::string getString(const std::string& key) const;
  int getInt(const std::string& key) const;
  int getDimInt(const std::string& key) const;
  long getInt64(const std::string& key) const;
  double getDouble(const std::string& key) const;
  bool getBool(const std::string& key) const;
  std::vector<int> getIntArray(const std::string& key) const;
  std::vector<double> getDoubleArray(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setInt(const std::string& key, int value);
  void setDimImt(const std::string& key, int value);
  void setInt64(const std::string& key, long value);
  void setDouble(const std::string& key, double value);
  void setBool(const std::string& key, bool value);
  /// Writes the elements as children "0", "1", ... of key. Elements already
  /// stored beyond the new length are left in place.
  void setIntArray(const std::string& key, std::vector<int> values);

  /// Every leaf keyed by its dotted path, read as a signed 64-bit integer.
  std::map<std::string, long> getAsIntMap() const;
  std::map<std::string, long>
  getAsIntMapRecursive(boost::property_tree::ptree& node,
                       const std::string& prefix) const;

  /// pretty: indented, newline-terminated; otherwise one line, no newline.
  void print(std::ostream& out, bool pretty) const;
  std::string toString() const;

  void writeToBinary(std::ostream& out) const;
  /// Loads one JSON text; a key given twice in one object is refused
  /// (std::invalid_argument naming it), as every document the library takes,
  /// and so is what checkJsonText refuses (std::runtime_error naming the
  /// source, "The file seal.json", and where).
  void load(std::istream& in, const std::string& source = "The JSON text");
  void load(const std::string& text, const std::string& source = "The JSON text");
  void load(const char* data, int length);
  void loadFromBinary(std::istream& in);

  /// Longest stored string (NUL included) the binary reader accepts.
  static constexpr long MAX_BINARY_LENGTH = 10240;

private:
  template <typename T>
  T get(const std::string& key) const;
  template <typename T>
  void set(const std::string& key, const T& value);

  friend class JsonFormReader;

  std::unique_ptr<boost::property_tree::ptree> tree;
};

/// Reads one configuration's JSON form from a document and keeps the keys it
/// read, so that the form can then refuse every key it did not read: a
/// misspelt or extra key would otherwise be passed over in silence, leaving
/// the value it was meant to give at its old one. The getters fail as those
/// of JsonWrapper do.
class JsonFormReader
{
public:
  /// The document must be initialised and outlive the reader.
  explicit JsonFormReader(const JsonWrapper& jw);

  bool doesKeyExist(const std::string& key) const;
  int getInt(const std::string& key);
  bool getBool(const std::string& key);
  /// The integers held by the children of key in document order: a JSON
  /// array, or an object keyed "0", "1", ... as setIntArray writes it. A
  /// child named otherwise is left unread; one that holds no int is refused,
  /// naming it.
  std::vector<int> getIntArray(const std::string& key);

  /// Throws std::invalid_argument naming the first value of the document
  /// whose key begins with one of the prefixes and that no getter read.
  void refuseUnread(const std::vector<std::string>& prefixes) const;

private:
  const JsonWrapper& jw;
  std::set<std::string> read;
};

std::ostream& operator<<(std::ostream& out, const JsonWrapper& jw);

} // namespace vantelis

#endif
