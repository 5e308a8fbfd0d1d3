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

  /// Throws std::invalid_argument, naming the key, for a requirement that
  /// no context accepts: a size below its least (-1 leaves it unset), a
  /// security level above 256, public functions that refuse to validate, a
  /// custom rotation step not smaller in size than the slot count, a
  /// bootstrap configuration off the chain of a bootstrappable requirement
  /// or refused by its own validate, or a multi-party configuration so
  /// refused. Context creation and every load of the requirement run this
  /// one check. What a backend can meet is the backend's question, and the
  /// default device the context's, which it checks wherever it takes one.
  void validate() const;

  std::streamoff save(std::ostream& stream) const override;
  /// A requirement validate refuses is refused, and a refused load changes
  /// nothing.
  std::streamoff load(std::istream& stream) override;

  /// The nested records go under their fixed prefixes ("bootstrap_config.",
  /// "multi_party_config.", "public_functions."), not under prefix.
  void toJson(JsonWrapper& jw, const std::string& prefix) const;
  /// Reads the form toJson writes; a key under the prefix that the form does
  /// not have is refused, as is a requirement validate refuses, and a refused
  /// document changes nothing.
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

private:
  // A context reads its requirement without validate: it first judges the
  // requirement against its backend, whose words are the more precise, and
  // then runs validate itself.
  friend class HeContext;

  /// load without validate: a refused read still changes nothing.
  std::streamoff readUnchecked(std::istream& stream);
};

} // namespace vantelis

#endif
