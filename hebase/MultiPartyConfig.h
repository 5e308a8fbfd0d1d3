#ifndef VANTELIS_HEBASE_MULTIPARTYCONFIG_H
#define VANTELIS_HEBASE_MULTIPARTYCONFIG_H

#include <string>
#include <vector>

#include "hebase/utils/SaveableBasic.h"

namespace vantelis {

class JsonFormReader;
class JsonWrapper;

/// Who is who in a multi-party setup, seen from one participant.
class MultiPartyConfig : public SaveableBasic
{
public:
  ~MultiPartyConfig() override;

  int numKeyOwners() const;
  bool isIdKeyOwner(int id) const;
  bool isKeyOwner() const;
  bool isInitiator() const;
  bool isAggregator() const;

  /// The aggregator id precedes the initiator id on the stream.
  std::streamoff save(std::ostream& stream) const override;
  /// A configuration validate refuses is refused, and a refused load
  /// changes nothing.
  std::streamoff load(std::istream& stream) override;

  /// Throws std::invalid_argument, naming the key, for a configuration that
  /// could not be saved and loaded again: more than MAX_KEY_OWNERS key
  /// owners. Every load runs it, and so does every context created or
  /// loaded with it.
  void validate() const;

  void toJson(JsonWrapper& jw, const std::string& prefix) const;
  /// Reads the form toJson writes; a key under the prefix that the form does
  /// not have is refused, as is a configuration validate refuses, and a
  /// refused document changes nothing.
  void fromJson(const JsonWrapper& jw, const std::string& prefix);
  /// fromJson without the refusal of unread keys, for a form that embeds
  /// this one and refuses them over the whole of its own.
  void readJson(JsonFormReader& reader, const std::string& prefix);

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

  /// Most key owners a saved configuration may list.
  static constexpr int MAX_KEY_OWNERS = 100000;

  int participantId = -1;
  std::vector<int> keyOwnersIds;
  int initiatorId = 0;
  int aggregatorId = 0;
};

bool operator==(const MultiPartyConfig& a, const MultiPartyConfig& b);
bool operator!=(const MultiPartyConfig& a, const MultiPartyConfig& b);

} // namespace vantelis

#endif
