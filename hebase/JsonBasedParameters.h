#ifndef VANTELIS_HEBASE_JSONBASEDPARAMETERS_H
#define VANTELIS_HEBASE_JSONBASEDPARAMETERS_H

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "hebase/JsonScheme.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

/// A flat parameter set held as one JSON object. The subclass's scheme fixes
/// which keys the setters and the loads accept, and every value stored under
/// a key of the scheme, by any door, is checked against the key's type
/// ("bool", "int" in the int range, "unsigned long", a finite "double", a
/// string, or one of an enumeration's texts; arrays of them for list
/// entries): a mismatch is a std::invalid_argument naming the key. A loaded
/// document is complete and known: it gives every key of the scheme, once,
/// and no other. Getters read stored values only: a key that holds no value
/// is a std::out_of_range.
class JsonBasedParameters : public Printable
{
public:
  JsonBasedParameters();
  JsonBasedParameters(const JsonBasedParameters& other);
  JsonBasedParameters& operator=(const JsonBasedParameters& other);
  ~JsonBasedParameters() override;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  virtual const JsonScheme& getScheme() const = 0;

  /// Throws std::invalid_argument, naming a key, when the values together
  /// are not a set their users accept. Every load runs it before it takes a
  /// document, so a set is refused where it is read, not at its first use,
  /// and every save runs it, so that nothing is written that its own load
  /// would refuse. The setters do not: a set is often built through states
  /// that are not yet whole, its values given in any order.
  virtual void validate() const;

  bool validateKeyInScheme(const std::string& key, bool throwIfMissing) const;

  void setBool(const std::string& key, const bool& value);
  void setInt(const std::string& key, const int& value);
  void setString(const std::string& key, const std::string& value);

  /// Typed reads: a stored value of another type is a std::invalid_argument
  /// naming the key.
  bool getBool(const std::string& key) const;
  int getInt(const std::string& key) const;
  double getDouble(const std::string& key) const;
  std::string getString(const std::string& key) const;
  std::vector<int> getIntList(const std::string& key) const;
  /// The position of the stored text among the entry's enumeration texts.
  int getEnumIndex(const std::string& key) const;
  /// Stores the entry's enumeration text at the position; a position outside
  /// the texts stores the first one. With getEnumIndex, the scheme's texts
  /// are the one table between an enumeration and its stored form.
  void setEnumIndex(const std::string& key, int index);

  /// The value as stored under the entry: integers in integer form. Throws
  /// std::invalid_argument naming the key when it does not fit the entry.
  static nlohmann::json checkedValue(const JsonParameterMetadata& entry,
                                     const nlohmann::json& value);

  /// Stores a value given as text: parsed as JSON for the parsable type
  /// names, stored as the text itself otherwise.
  void parse(const std::string& key, const std::string& text);

  /// One scheme entry, or all of them for an empty key.
  void help(const std::string& key, std::ostream& out = std::cout) const;

  /// One compact JSON line and a newline. A set validate refuses is not
  /// written.
  void save(std::ostream& out) const;
  /// The indented form, to a file. A set validate refuses is not written.
  void save(const std::string& path) const;
  /// Reads one line holding a whole document (see loadDocument).
  void load(std::istream& in);
  /// Reads a whole file holding a whole document (see loadDocument).
  void load(const std::string& path);

  bool operator==(const JsonBasedParameters& other) const;
  bool operator!=(const JsonBasedParameters& other) const;

  static const std::set<std::string> jsonParsableTypes;

protected:
  /// Stores a JSON value under a key of the scheme.
  void setValue(const std::string& key, const nlohmann::json& value);
  /// The value stored under the key.
  const nlohmann::json& getValue(const std::string& key) const;

private:
  template <typename T>
  T getTyped(const std::string& key, const char* expected) const;
  void store(const std::string& key, const nlohmann::json& value);
  /// Takes the values of a JSON object that gives every key of the scheme
  /// once and no other, each of the key's type, which validate accepts;
  /// anything else is refused, naming the key, and changes nothing. The
  /// source names the text in a refusal of text that is no JSON ("The file
  /// params.json").
  void loadDocument(const std::string& text, const std::string& source);

  // Behind a pointer, so that only the units that read or write values
  // compile the JSON library.
  std::unique_ptr<nlohmann::json> values;
};

} // namespace vantelis

#endif
