/*
 * Describes which public-key functions a context should support. The values are stored as named,
 * typed entries of a scheme table declared in the constructor's initializer and read or written
 * through generic accessors such as getBool, setValue and getEnumIndex, which the typed getters
 * and setters wrap. The constructor gives every entry a value, so each getter works from the
 * start. The JSON form has its own key names and covers only encrypt, relinearize, rotate,
 * conjugate and the rotation steps. fromJson reads into a copy, refuses unread keys and runs
 * validate before replacing this object.
 */
#include "hebase/PublicFunctions.h"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "hebase/JsonWrapper.h"
#include "hebase/utils/Assert.h"

namespace vantelis {

PublicFunctions::PublicFunctions()
    : scheme{
          {"encrypt", "bool", "Whether the public keys should support encryption"},
          {"relinearize", "bool",
           "Whether the public keys should support relinearization"},
          // The texts in the order of the enumerators' values: the one table
          // between each enumeration and its stored text.
          {"rotate", "RotationSetType",
           "Specifies the type of the supported rotation set. See also "
           "RotationSetType's documentation.",
           false, {"no", "default", "custom"}},
          {"conjugate", "ConjugationSupport",
           "Whether the public keys should support conjugation. See also "
           "ConjugationSupport's documentation.",
           false, {"false", "default", "true"}},
          {"hierarchicalKeys", "bool",
           "Whether rotation keys should be generated as hierarchical keys."},
          {"hierarchicalRatio", "double",
           "An approximation to the compression ratio of rotation keys generated "
           "during context init and rotation keys generated later on "
           "homomorphically."},
          {"rotationSteps", "int",
           "The set of rotation offsets that can be done with one step. If this "
           "vector is left empty, then positive and negative power of two "
           "rotation steps willbe supported.",
           true},
          {"hierarchicalSmallRotSteps", "int",
           "The set of rotation offset for the first-level hierarchical rotation "
           "keys setup.",
           true},
          {"hierarchicalLargeRotSteps", "int",
           "The set of rotation offset for the  second-level hierarchical "
           "rotation keys setup.",
           true},
      }
{
  // The three hierarchical entries have no typed setter, so they are set by name.
  setEncrypt(true);
  setRelinearize(true);
  setRotate(DEFAULT_ROTATIONS);
  setConjugate(ConjugationSupport::DEFAULT);
  setBool("hierarchicalKeys", false);
  setValue("hierarchicalRatio", 0.5);
  // An empty step list combined with DEFAULT_ROTATIONS is what validate requires of any non-custom
  // rotation set.
  setRotationSteps({});
  setValue("hierarchicalSmallRotSteps", std::vector<int>{1});
  setValue("hierarchicalLargeRotSteps", std::vector<int>{});
}

PublicFunctions::~PublicFunctions() = default;

bool PublicFunctions::getEncrypt() const { return getBool("encrypt"); }
void PublicFunctions::setEncrypt(bool value) { setValue("encrypt", value); }

bool PublicFunctions::getRelinearize() const
{
  return getBool("relinearize");
}
void PublicFunctions::setRelinearize(bool value) { setValue("relinearize", value); }

RotationSetType PublicFunctions::getRotate() const
{
  // The stored index is cast straight to the enumeration, which holds only while the scheme's
  // texts follow the enumerators' order.
  return static_cast<RotationSetType>(getEnumIndex("rotate"));
}
void PublicFunctions::setRotate(RotationSetType value) { setEnumIndex("rotate", value); }

ConjugationSupport PublicFunctions::getConjugate() const
{
  return static_cast<ConjugationSupport>(getEnumIndex("conjugate"));
}
void PublicFunctions::setConjugate(ConjugationSupport value)
{
  // ConjugationSupport needs an explicit cast here, while setRotate passes its RotationSetType
  // value as it is.
  setEnumIndex("conjugate", static_cast<int>(value));
}

std::vector<int> PublicFunctions::getRotationSteps() const
{
  return getIntList("rotationSteps");
}
void PublicFunctions::setRotationSteps(const std::vector<int>& steps)
{
  setValue("rotationSteps", steps);
}

// This turns every function off but leaves the hierarchical entries as they were.
void PublicFunctions::clear()
{
  setEncrypt(false);
  setRelinearize(false);
  setRotate(NO_ROTATIONS);
  setRotationSteps({});
  setConjugate(ConjugationSupport::FALSE);
}

bool PublicFunctions::isDefault() const
{
  // A default-constructed object answers true here and one after clear answers false. Rotation
  // steps and the hierarchical entries are not looked at.
  return getEncrypt() && getRelinearize() &&
         getConjugate() == ConjugationSupport::DEFAULT &&
         getRotate() == DEFAULT_ROTATIONS;
}

bool PublicFunctions::allFunctionsAndDefaultRotations() const
{
  // Unlike isDefault, this accepts conjugation TRUE as well as DEFAULT.
  return getEncrypt() && getRelinearize() &&
         getConjugate() != ConjugationSupport::FALSE &&
         getRotate() == DEFAULT_ROTATIONS;
}

bool PublicFunctions::sameRotationSteps(const PublicFunctions& other) const
{
  // The rotation types must match first; after that, the step lists are compared as sets, so
  // {1,2,2} and {2,1} are the same.
  if (getRotate() != other.getRotate())
    return false;
  const std::vector<int> mine = getRotationSteps();
  const std::vector<int> theirs = other.getRotationSteps();
  return std::set<int>(mine.begin(), mine.end()) ==
         std::set<int>(theirs.begin(), theirs.end());
}

bool PublicFunctions::subsetOf(const PublicFunctions& other) const
{
  // Each function enabled here must be enabled in other. A rotation type other than NO_ROTATIONS
  // must equal other's exactly, so DEFAULT against CUSTOM fails, while conjugation DEFAULT against
  // TRUE passes.
  if (getEncrypt() && !other.getEncrypt())
    return false;
  if (getRelinearize() && !other.getRelinearize())
    return false;
  if (getRotate() != NO_ROTATIONS && getRotate() != other.getRotate())
    return false;
  if (getConjugate() != ConjugationSupport::FALSE &&
      other.getConjugate() == ConjugationSupport::FALSE)
    return false;
  const std::vector<int> theirList = other.getRotationSteps();
  const std::set<int> theirs(theirList.begin(), theirList.end());
  // Each step of this object must appear among other's steps; steps other has beyond these do not
  // matter.
  for (int step : getRotationSteps())
    if (theirs.count(step) == 0)
      return false;
  return true;
}

void PublicFunctions::validate() const
{
  // Steps may be listed only with CUSTOM_ROTATIONS.
  if (getRotate() != CUSTOM_ROTATIONS && !getRotationSteps().empty())
    throw std::invalid_argument(
        "Invalid PublicFunctions: \"rotate\" is not CUSTOM_ROTATIONS and "
        "\"rotationSteps\" vector is not empty.");
  const double ratio = getDouble("hierarchicalRatio");
  // The negated test also refuses NaN. A ratio of 0 is refused, 1.0 is accepted and 1.5 is
  // refused.
  if (!(ratio > 0) || ratio > 1.0)
    throw std::invalid_argument(
        "Invalid PublicFunctions: \"hierarchicalRatio\" must be greater than 0 "
        "and at most 1. Received: " +
        getValue("hierarchicalRatio").dump());
}

void PublicFunctions::toJson(JsonWrapper& jw, const std::string& prefix) const
{
  always_assert(jw.isInitialized());
  jw.setBool(prefix + "encrypt", getEncrypt());
  jw.setBool(prefix + "relinearize", getRelinearize());
  jw.setInt(prefix + "rotate", static_cast<int>(getRotate()));
  jw.setInt(prefix + "conjugate", static_cast<int>(getConjugate()));
  const std::vector<int> steps = getRotationSteps();
  // The steps are written as a count plus numbered keys, so {1,-1} gives num_rotation_steps 2,
  // rotation_steps.0 1 and rotation_steps.1 -1. The hierarchical entries are not written.
  jw.setInt(prefix + "num_rotation_steps", static_cast<int>(steps.size()));
  for (size_t i = 0; i < steps.size(); ++i)
    jw.setInt(prefix + "rotation_steps." + std::to_string(i), steps[i]);
}

void PublicFunctions::fromJson(const JsonWrapper& jw, const std::string& prefix)
{
  always_assert(jw.isInitialized());
  // Read aside: a refused document leaves this object as it was.
  PublicFunctions loaded = *this;
  JsonFormReader reader(jw);
  loaded.readJson(reader, prefix);
  reader.refuseUnread({prefix});
  loaded.validate();
  *this = loaded;
}

void PublicFunctions::readJson(JsonFormReader& reader, const std::string& prefix)
{
  // Entries are set in place as they are read, so when readJson is called on its own, a throw part
  // way leaves the entries read so far changed.
  setEncrypt(reader.getBool(prefix + "encrypt"));
  setRelinearize(reader.getBool(prefix + "relinearize"));
  const int rotate = reader.getInt(prefix + "rotate");
  // The unsigned cast turns a negative value into a huge one, so a single comparison refuses both
  // -1 and 3.
  if (static_cast<unsigned>(rotate) > CUSTOM_ROTATIONS)
    throw std::runtime_error("Invalid rotation type: " + std::to_string(rotate));
  setRotate(static_cast<RotationSetType>(rotate));
  const int conjugate = reader.getInt(prefix + "conjugate");
  // The same single unsigned comparison refuses negative values and values above TRUE.
  if (static_cast<unsigned>(conjugate) > static_cast<unsigned>(ConjugationSupport::TRUE))
    throw std::runtime_error("Invalid conjugate type: " + std::to_string(conjugate));
  setConjugate(static_cast<ConjugationSupport>(conjugate));
  const int numSteps = reader.getInt(prefix + "num_rotation_steps");
  // A negative count is refused with the same error std::vector gives for an impossible size.
  if (numSteps < 0)
    throw std::length_error("cannot create std::vector larger than max_size()");
  // The count comes from the document, so it sizes nothing: a count larger
  // than the entries present fails at the first missing one, and entries
  // beyond the count are left unread, which refuses them.
  std::vector<int> steps;
  for (int i = 0; i < numSteps; ++i)
    steps.push_back(reader.getInt(prefix + "rotation_steps." + std::to_string(i)));
  setRotationSteps(steps);
}

} // namespace vantelis
