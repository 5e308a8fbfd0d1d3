#ifndef VANTELIS_HEBASE_PUBLICFUNCTIONS_H
#define VANTELIS_HEBASE_PUBLICFUNCTIONS_H

#include <string>
#include <vector>

#include "hebase/JsonBasedParameters.h"
#include "hebase/JsonScheme.h"

namespace vantelis {

class JsonFormReader;
class JsonWrapper;

/// Which rotation keys a context provides.
enum RotationSetType : int
{
  NO_ROTATIONS = 0,
  DEFAULT_ROTATIONS = 1,
  CUSTOM_ROTATIONS = 2
};

/// Whether a context provides the conjugation key.
enum class ConjugationSupport
{
  FALSE = 0,
  DEFAULT = 1,
  TRUE = 2
};

/// The public (evaluation) keys a context creates: encryption,
/// relinearisation, rotations (none, default, custom steps, optionally
/// hierarchical) and conjugation. Every scheme key holds a value from
/// construction on.
class PublicFunctions : public JsonBasedParameters
{
public:
  PublicFunctions();
  PublicFunctions(const PublicFunctions&) = default;
  PublicFunctions& operator=(const PublicFunctions&) = default;
  ~PublicFunctions() override;

  const JsonScheme& getScheme() const override { return scheme; }

  bool getEncrypt() const;
  void setEncrypt(bool value);

  bool getRelinearize() const;
  void setRelinearize(bool value);

  RotationSetType getRotate() const;
  void setRotate(RotationSetType value);

  ConjugationSupport getConjugate() const;
  void setConjugate(ConjugationSupport value);

  std::vector<int> getRotationSteps() const;
  void setRotationSteps(const std::vector<int>& steps);

  /// Turns off every function; the hierarchical settings stay.
  void clear();
  bool isDefault() const;
  bool allFunctionsAndDefaultRotations() const;
  /// Same rotation type and the same set of steps (order and repeats aside).
  bool sameRotationSteps(const PublicFunctions& other) const;
  /// Every key this object asks for is also provided by other.
  bool subsetOf(const PublicFunctions& other) const;
  /// Throws std::invalid_argument, naming the key, on an inconsistent
  /// object: rotation steps without custom rotations, or a hierarchical
  /// ratio outside (0, 1]. Every load, save and context's creation runs it;
  /// the setters do not, so that the values can be given in any order.
  void validate() const override;

  void toJson(JsonWrapper& jw, const std::string& prefix) const;
  /// Reads the form toJson writes; a key under the prefix that the form does
  /// not have is refused, as is an object validate refuses, and a refused
  /// document changes nothing.
  void fromJson(const JsonWrapper& jw, const std::string& prefix);
  /// fromJson without the refusal of unread keys, for a form that embeds
  /// this one and refuses them over the whole of its own.
  void readJson(JsonFormReader& reader, const std::string& prefix);

private:
  // The requirement's debug view reads the hierarchical lists, which have no
  // typed accessors.
  friend class HeConfigRequirement;

  JsonScheme scheme;
};

} // namespace vantelis

#endif
