/*
 * Holds what a caller asks of a context and keeps it checked, stored and printed. The constructors
 * and insecure() build a requirement, and assertComplete and validate judge it. save and
 * readUnchecked write and read one fixed binary field order, and toJson and readJson do the same
 * for one key form. load and fromJson read into a separate object, run validate, and only then
 * assign it to this one, so a refused input changes nothing. HeContext reads through readUnchecked
 * and runs its own checks before validate.
 */
#include "hebase/HeConfigRequirement.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "hebase/JsonWrapper.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"
#include "math/MathUtils.h"

namespace vantelis {

namespace {

// No context offers more: the SEAL backend's levels are 128, 192 and 256.
constexpr int MAX_SECURITY_LEVEL = 256;

} // namespace

HeConfigRequirement::HeConfigRequirement() = default;

HeConfigRequirement::HeConfigRequirement(int numSlots, int multiplicationDepth,
                                         int fractionalPartPrecision,
                                         int integerPartPrecision, int securityLevel)
    : numSlots(numSlots),
      multiplicationDepth(multiplicationDepth),
      fractionalPartPrecision(fractionalPartPrecision),
      integerPartPrecision(integerPartPrecision),
      securityLevel(securityLevel)
{
  // 128 is the least level this constructor accepts; the check says nothing of the upper bound,
  // which only validate enforces.
  always_assert(securityLevel >= 128);
}

HeConfigRequirement::~HeConfigRequirement() = default;

// The constructor refuses levels below 128, so the requirement is built at 128 and then lowered to
// 0 on the copy that is returned.
HeConfigRequirement HeConfigRequirement::insecure(int numSlots,
                                                  int multiplicationDepth,
                                                  int fractionalPartPrecision,
                                                  int integerPartPrecision)
{
  HeConfigRequirement req(numSlots, multiplicationDepth, fractionalPartPrecision,
                          integerPartPrecision, 128);
  req.securityLevel = 0;
  return req;
}

void HeConfigRequirement::assertComplete() const
{
  // Each field checked here starts at -1 by default, so one call tells whether every size was set;
  // securityLevel starts at 128 and only fails if assigned -1.
  always_assert(securityLevel != -1);
  always_assert(numSlots != -1);
  always_assert(multiplicationDepth != -1);
  always_assert(fractionalPartPrecision != -1);
  always_assert(integerPartPrecision != -1);
}

// Gives the number of rotation keys the public functions call for, by their rotation policy.
int HeConfigRequirement::getNumRotationKeys() const
{
  switch (publicFunctions.getRotate()) {
  case CUSTOM_ROTATIONS:
    // Counts the listed steps as they stand, repeats included; HeContext removes repeats only when
    // it initialises or loads.
    return static_cast<int>(publicFunctions.getRotationSteps().size());
  case DEFAULT_ROTATIONS:
    // Fewer than two slots (unset is -1) leave nothing to rotate, and the
    // logarithm would be negative, infinite or not a number.
    if (numSlots < 2)
      return 0;
    // Twice the base-2 logarithm of the slot count, minus one, truncated toward zero: 8 slots give
    // 2*3-1 = 5, and 6 slots give 2*2.585-1 = 4.17, so 4.
    return static_cast<int>(2 * std::log2(static_cast<double>(numSlots)) - 1);
  case NO_ROTATIONS:
    break;
  }
  // NO_ROTATIONS and any value the switch does not name both end here with 0.
  return 0;
}

// Writes the fields in the same order readUnchecked reads them; changing one without the other
// breaks every stored requirement.
std::streamoff HeConfigRequirement::save(std::ostream& stream) const
{
  const std::streampos start = stream.tellp();
  BinIoUtils::writeInt32(stream, numSlots);
  BinIoUtils::writeInt32(stream, multiplicationDepth);
  BinIoUtils::writeInt32(stream, fractionalPartPrecision);
  BinIoUtils::writeInt32(stream, integerPartPrecision);
  BinIoUtils::writeInt32(stream, securityLevel);
  BinIoUtils::writeBool(stream, bootstrappable);
  BinIoUtils::writeBool(stream, automaticBootstrapping);
  // The device type is stored as its integer value and cast back on reading.
  BinIoUtils::writeInt32(stream, static_cast<int>(defaultDevice.first));
  BinIoUtils::writeInt32(stream, defaultDevice.second);
  BinIoUtils::writeBool(stream, hybridDeviceUtilization);
  // Each optional record is preceded by a flag so the reader knows whether to expect it.
  BinIoUtils::writeBool(stream, bootstrapConfig.has_value());
  if (bootstrapConfig)
    bootstrapConfig->save(stream);
  BinIoUtils::writeBool(stream, multiPartyConfig.has_value());
  if (multiPartyConfig)
    multiPartyConfig->save(stream);
  publicFunctions.save(stream);
  // The byte count is the put position after writing minus the one before.
  return stream.tellp() - start;
}

// Checks the fields for sizes, the security ceiling, the rotation steps and the nested records, in
// that order, and throws on the first one that fails.
void HeConfigRequirement::validate() const
{
  // One row per size: the JSON key named in the message, the value, and the least value it may
  // take.
  struct Size
  {
    const char* key;
    int value;
    int least;
  };
  // The slot count must be at least 1 and the other sizes at least 0. Thus numSlots = 0 throws,
  // while numSlots = -1 passes because it is unset.
  for (const Size& size : {Size{"num_slots", numSlots, 1},
                           Size{"multiplication_depth", multiplicationDepth, 0},
                           Size{"fractional_part_precision", fractionalPartPrecision, 0},
                           Size{"integer_part_precision", integerPartPrecision, 0}})
    if (size.value != -1 && size.value < size.least)
      throw std::invalid_argument("Invalid HeConfigRequirement: \"" +
                                  std::string(size.key) + "\" must be at least " +
                                  std::to_string(size.least) +
                                  ", or -1 to leave it unset. Received: " +
                                  std::to_string(size.value));
  // Only an upper bound is checked here; a level below 128 is left to the constructor's assertion.
  if (securityLevel > MAX_SECURITY_LEVEL)
    throw std::invalid_argument(
        "Invalid HeConfigRequirement: \"security_level\" must be at most " +
        std::to_string(MAX_SECURITY_LEVEL) +
        ", the highest any context offers. Received: " + std::to_string(securityLevel));
  // The public functions are checked before their steps are compared with the slot count.
  publicFunctions.validate();
  // The step check runs only once the slot count is set. With 8 slots, steps -7 to 7 pass and 8 or
  // -8 throw.
  if (publicFunctions.getRotate() == CUSTOM_ROTATIONS && numSlots >= 1)
    for (int step : publicFunctions.getRotationSteps())
      // Compared in 64 bits: -INT_MIN does not fit an int.
      if (std::llabs(static_cast<long long>(step)) >= numSlots)
        throw std::invalid_argument(
            "The rotation step " + std::to_string(step) +
            " of \"rotationSteps\" is not smaller in size than the slot count " +
            std::to_string(numSlots) +
            ": a rotation key is made for steps from " + std::to_string(1 - numSlots) +
            " to " + std::to_string(numSlots - 1));
  // The nested bootstrap record is judged against the chain only when bootstrapping is asked for;
  // otherwise only its own rules apply.
  if (bootstrapConfig) {
    // Judged on the chain first: the context's words for a chain index it
    // does not have name the chain.
    if (bootstrappable)
      bootstrapConfig->validateOnChain(multiplicationDepth);
    bootstrapConfig->validate();
  }
  if (multiPartyConfig)
    multiPartyConfig->validate();
}

// load is readUnchecked followed by validate, both run on a separate object; a throw from either
// leaves this one untouched.
std::streamoff HeConfigRequirement::load(std::istream& stream)
{
  // Read aside: a refused input leaves this object as it was.
  HeConfigRequirement loaded;
  // Returns the byte count that readUnchecked measured, not anything measured again here.
  const std::streamoff bytes = loaded.readUnchecked(stream);
  loaded.validate();
  *this = loaded;
  return bytes;
}

// Reads the field order that save writes. A throw from any read leaves this object as it was,
// because the fields go to a separate object first.
std::streamoff HeConfigRequirement::readUnchecked(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // Read aside: a refused input leaves this object as it was.
  HeConfigRequirement loaded;
  loaded.numSlots = BinIoUtils::readInt32(stream);
  loaded.multiplicationDepth = BinIoUtils::readInt32(stream);
  loaded.fractionalPartPrecision = BinIoUtils::readInt32(stream);
  loaded.integerPartPrecision = BinIoUtils::readInt32(stream);
  loaded.securityLevel = BinIoUtils::readInt32(stream);
  loaded.bootstrappable = BinIoUtils::readBool(stream);
  loaded.automaticBootstrapping = BinIoUtils::readBool(stream);
  // Any integer is accepted as a device type here; HeContext::validateDevice refuses unknown ones
  // when a context loads.
  loaded.defaultDevice.first =
      static_cast<DeviceType>(BinIoUtils::readInt32(stream));
  loaded.defaultDevice.second = BinIoUtils::readInt32(stream);
  loaded.hybridDeviceUtilization = BinIoUtils::readBool(stream);
  // The fresh object holds no nested records. Clearing them before each flag keeps a record
  // present only when its flag is set.
  loaded.bootstrapConfig.reset();
  if (BinIoUtils::readBool(stream)) {
    loaded.bootstrapConfig.emplace();
    loaded.bootstrapConfig->read(stream);
  }
  loaded.multiPartyConfig.reset();
  if (BinIoUtils::readBool(stream)) {
    loaded.multiPartyConfig.emplace();
    loaded.multiPartyConfig->load(stream);
  }
  // Public functions come last, after both optional records, matching save.
  loaded.publicFunctions.load(stream);
  *this = loaded;
  // The byte count is the get position after reading minus the one before.
  return stream.tellg() - start;
}

// Writes every size, the security level and the bootstrapping flags under the prefix. The device
// fields are not written, and each nested record's presence is stored as an ".exists" flag.
void HeConfigRequirement::toJson(JsonWrapper& jw, const std::string& prefix) const
{
  always_assert(jw.isInitialized());
  jw.setInt(prefix + "security_level", securityLevel);
  jw.setInt(prefix + "integer_part_precision", integerPartPrecision);
  jw.setInt(prefix + "fractional_part_precision", fractionalPartPrecision);
  jw.setInt(prefix + "num_slots", numSlots);
  jw.setInt(prefix + "multiplication_depth", multiplicationDepth);
  jw.setBool(prefix + "bootstrappable", bootstrappable);
  jw.setBool(prefix + "automatic_bootstrapping", automaticBootstrapping);
  jw.setBool(prefix + "bootstrap_config.exists", bootstrapConfig.has_value());
  if (bootstrapConfig)
    bootstrapConfig->toJson(jw, "bootstrap_config.");
  jw.setBool(prefix + "multi_party_config.exists", multiPartyConfig.has_value());
  if (multiPartyConfig)
    multiPartyConfig->toJson(jw, "multi_party_config.");
  publicFunctions.toJson(jw, "public_functions.");
}

// Reads the form with a JsonFormReader, refuses unread keys, validates the result, and only then
// assigns it to this object.
void HeConfigRequirement::fromJson(const JsonWrapper& jw, const std::string& prefix)
{
  always_assert(jw.isInitialized());
  // Read aside: a refused document leaves this requirement as it was.
  HeConfigRequirement loaded = *this;
  JsonFormReader reader(jw);
  loaded.readJson(reader, prefix);
  // The embedded records' keys lie outside the prefix (toJson).
  reader.refuseUnread(
      {prefix, "bootstrap_config.", "multi_party_config.", "public_functions."});
  loaded.validate();
  *this = loaded;
}

// Overwrites each field the form carries from its key under the prefix, in the order toJson writes
// them.
void HeConfigRequirement::readJson(JsonFormReader& reader, const std::string& prefix)
{
  securityLevel = reader.getInt(prefix + "security_level");
  integerPartPrecision = reader.getInt(prefix + "integer_part_precision");
  fractionalPartPrecision = reader.getInt(prefix + "fractional_part_precision");
  numSlots = reader.getInt(prefix + "num_slots");
  multiplicationDepth = reader.getInt(prefix + "multiplication_depth");
  bootstrappable = reader.getBool(prefix + "bootstrappable");
  automaticBootstrapping = reader.getBool(prefix + "automatic_bootstrapping");
  // Clearing a nested record before reading its flag keeps an old record from surviving when the
  // form marks it absent.
  bootstrapConfig.reset();
  if (reader.getBool(prefix + "bootstrap_config.exists")) {
    bootstrapConfig.emplace();
    bootstrapConfig->readJson(reader, "bootstrap_config.");
  }
  multiPartyConfig.reset();
  if (reader.getBool(prefix + "multi_party_config.exists")) {
    multiPartyConfig.emplace();
    multiPartyConfig->readJson(reader, "multi_party_config.");
  }
  publicFunctions.readJson(reader, "public_functions.");
}

// Compares the sizes, the security level, the two bootstrapping flags and the nested records;
// PublicFunctions is compared through its operator!=.
bool HeConfigRequirement::operator==(const HeConfigRequirement& other) const
{
  return numSlots == other.numSlots &&
         multiplicationDepth == other.multiplicationDepth &&
         fractionalPartPrecision == other.fractionalPartPrecision &&
         integerPartPrecision == other.integerPartPrecision &&
         securityLevel == other.securityLevel &&
         bootstrappable == other.bootstrappable &&
         automaticBootstrapping == other.automaticBootstrapping &&
         bootstrapConfig == other.bootstrapConfig &&
         multiPartyConfig == other.multiPartyConfig &&
         !(publicFunctions != other.publicFunctions);
}

bool HeConfigRequirement::operator!=(const HeConfigRequirement& other) const
{
  return !(*this == other);
}

void HeConfigRequirement::debugPrint(const std::string& title, Verbosity verbosity,
                                     std::ostream& out) const
{
  // VERBOSITY_NONE prints nothing at all, not even the title.
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty()) {
    PrintUtils::printTitle(out, "HeConfigRequirement", title);
    out << std::endl;
  }
  auto trueFalse = [](bool value) { return value ? "True" : "False"; };
  out << "He configuration requirement:" << std::endl;
  out << "Security level: " << securityLevel << std::endl;
  out << "Integer part precision: " << integerPartPrecision << std::endl;
  out << "Fractional part precision: " << fractionalPartPrecision << std::endl;
  out << "Number of slots: " << numSlots << std::endl;
  out << "Multiplication depth: " << multiplicationDepth << std::endl;
  out << "Bootstrappable: " << trueFalse(bootstrappable) << std::endl;
  out << "Automatic bootstrapping: " << trueFalse(automaticBootstrapping) << std::endl;
  // The multi-party record is printed with an empty title, so only its body follows.
  if (multiPartyConfig) {
    out << "Multi-Party: True" << std::endl;
    multiPartyConfig->debugPrint("", verbosity, out);
  }
  switch (publicFunctions.getRotate()) {
  case CUSTOM_ROTATIONS: {
    const std::vector<int> steps = publicFunctions.getRotationSteps();
    out << "Rotation keys policy: custom, " << steps.size()
        << " keys required:" << std::endl;
    out << steps << std::endl;
    break;
  }
  case DEFAULT_ROTATIONS:
    out << "Rotation keys policy: default rotation keys" << std::endl;
    break;
  case NO_ROTATIONS:
    out << "Rotation keys policy: no rotation keys" << std::endl;
    break;
  }
  // The hierarchical key lists are read as generic entries of the public functions, independent of
  // the rotation policy printed above.
  if (publicFunctions.getBool("hierarchicalKeys")) {
    const std::vector<int> small =
        publicFunctions.getIntList("hierarchicalSmallRotSteps");
    const std::vector<int> large =
        publicFunctions.getIntList("hierarchicalLargeRotSteps");
    out << "Using hierarchical rotation keys, " << small.size()
        << " level-0 keys:" << std::endl;
    out << small << ", " << large.size() << " level-1 keys:" << std::endl;
    out << large << std::endl;
  }
}

} // namespace vantelis
