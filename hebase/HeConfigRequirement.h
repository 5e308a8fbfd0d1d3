#ifndef VANTELIS_HEBASE_HECONFIGREQUIREMENT_H
#define VANTELIS_HEBASE_HECONFIGREQUIREMENT_H

#include <optional>
#include <string>

#include "hebase/Device.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/PublicFunctions.h"
#include "hebase/utils/SaveableBasic.h"
#include "math/bootstrap/BootstrapConfig.h"

namespace vantelis {

class JsonFormReader;
class JsonWrapper;

/// What a caller asks of a context when initialising it. Sizes left at -1
/// are unset; assertComplete rejects them.
class HeConfigRequirement : public SaveableBasic
{
public:
  HeConfigRequirement();
  /// A security level below 128 fails an assertion; use insecure() for 0.
  HeConfigRequirement(int numSlots, int multiplicationDepth,
                      int fractionalPartPrecision, int integerPartPrecision,
                      int securityLevel = 128);
  HeConfigRequirement(const HeConfigRequirement&) = default;
  HeConfigRequirement& operator=(const HeConfigRequirement&) = default;
  ~HeConfigRequirement() override;

  static HeConfigRequirement insecure(int numSlots, int multiplicationDepth,
                                      int fractionalPartPrecision,
                                      int integerPartPrecision);

  void assertComplete() const;
  int getNumRotationKeys() const;

  std::streamoff save(std::ostream& stream) const override;
  std::streamoff load(std::istream& stream) override;

  /// The nested records go under their fixed prefixes ("bootstrap_config.",
  /// "multi_party_config.", "public_functions."), not under prefix.
  void toJson(JsonWrapper& jw, const std::string& prefix) const;
  /// Reads the form toJson writes; a key under the prefix that the form does
  /// not have is refused, and a refused document changes nothing.
  void fromJson(const JsonWrapper& jw, const std::string& prefix);
  /// fromJson without the refusal of unread keys, for a form that embeds
  /// this one and refuses them over the whole of its own.
  void readJson(JsonFormReader& reader, const std::string& prefix);

  bool operator==(const HeConfigRequirement& other) const;
  bool operator!=(const HeConfigRequirement& other) const;

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  int numSlots = -1;
  int multiplicationDepth = -1;
  int fractionalPartPrecision = -1;
  int integerPartPrecision = -1;
  int plaintextModulus = -1;
  int securityLevel = 128;
  bool bootstrappable = false;
  bool automaticBootstrapping = false;
  Device defaultDevice{DEVICE_CPU, 0};
  bool hybridDeviceUtilization = false;
  std::optional<BootstrapConfig> bootstrapConfig;
  std::optional<MultiPartyConfig> multiPartyConfig;
  PublicFunctions publicFunctions;
};

} // namespace vantelis

#endif
