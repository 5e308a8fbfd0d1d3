/*
 * Holds one participant's view of a multi-party setup: its own id, the key-owner ids, and the
 * aggregator and initiator ids. The role queries compare participantId against these fields. The
 * same four fields travel through two forms: a binary stream (save/load) and a JSON document under
 * a key prefix (toJson/fromJson, or readJson when embedded in a larger form). Both loading paths
 * fill a separate object, run validate on it and only then assign it over this one. Equality
 * compares all four fields, including the order of the key owners.
 */
#include "hebase/MultiPartyConfig.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "hebase/JsonWrapper.h"
#include "hebase/utils/Assert.h"
#include "hebase/utils/BinIoUtils.h"
#include "hebase/utils/PrintUtils.h"

namespace vantelis {

MultiPartyConfig::~MultiPartyConfig() = default;

int MultiPartyConfig::numKeyOwners() const
{
  return static_cast<int>(keyOwnersIds.size());
}

bool MultiPartyConfig::isIdKeyOwner(int id) const
{
  // A linear search over the list, so duplicate ids and their order make no difference to the
  // answer.
  return std::find(keyOwnersIds.begin(), keyOwnersIds.end(), id) !=
         keyOwnersIds.end();
}

bool MultiPartyConfig::isKeyOwner() const { return isIdKeyOwner(participantId); }

bool MultiPartyConfig::isInitiator() const { return participantId == initiatorId; }

bool MultiPartyConfig::isAggregator() const { return participantId == aggregatorId; }

std::streamoff MultiPartyConfig::save(std::ostream& stream) const
{
  // The byte count is measured with tellp around the writes, so it counts whatever the BinIoUtils
  // writers emit. The field order written here must match the order load reads.
  const std::streampos start = stream.tellp();
  BinIoUtils::writeInt32(stream, participantId);
  BinIoUtils::writeInt32Vector(stream, keyOwnersIds);
  BinIoUtils::writeInt32(stream, aggregatorId);
  BinIoUtils::writeInt32(stream, initiatorId);
  return stream.tellp() - start;
}

std::streamoff MultiPartyConfig::load(std::istream& stream)
{
  const std::streampos start = stream.tellg();
  // Read aside: a refused input leaves this configuration as it was.
  MultiPartyConfig loaded;
  loaded.participantId = BinIoUtils::readInt32(stream);
  // The same MAX_KEY_OWNERS bound that validate enforces is handed to the vector reader.
  loaded.keyOwnersIds = BinIoUtils::readInt32Vector(stream, MAX_KEY_OWNERS);
  loaded.aggregatorId = BinIoUtils::readInt32(stream);
  loaded.initiatorId = BinIoUtils::readInt32(stream);
  // This runs before the assignment below, so a throw here leaves *this untouched.
  loaded.validate();
  *this = std::move(loaded);
  return stream.tellg() - start;
}

void MultiPartyConfig::validate() const
{
  // An empty list passes. With MAX_KEY_OWNERS at 100000, a list of exactly 100000 ids passes and
  // 100001 ids throw.
  if (keyOwnersIds.size() > static_cast<std::size_t>(MAX_KEY_OWNERS))
    throw std::invalid_argument(
        "Invalid MultiPartyConfig: \"key_owners_ids\" lists " +
        std::to_string(keyOwnersIds.size()) + " key owners, more than the " +
        std::to_string(MAX_KEY_OWNERS) + " a configuration may list");
}

void MultiPartyConfig::toJson(JsonWrapper& jw, const std::string& prefix) const
{
  always_assert(jw.isInitialized());
  jw.setIntArray(prefix + "key_owners_ids", keyOwnersIds);
  jw.setInt(prefix + "participant_id", participantId);
  jw.setInt(prefix + "aggregator_id", aggregatorId);
  jw.setInt(prefix + "initiator_id", initiatorId);
}

void MultiPartyConfig::fromJson(const JsonWrapper& jw, const std::string& prefix)
{
  always_assert(jw.isInitialized());
  // Read aside: a refused document leaves this configuration as it was.
  MultiPartyConfig loaded = *this;
  JsonFormReader reader(jw);
  loaded.readJson(reader, prefix);
  // Any key under the prefix that readJson did not read is refused here, before validate runs.
  reader.refuseUnread({prefix});
  loaded.validate();
  *this = loaded;
}

void MultiPartyConfig::readJson(JsonFormReader& reader, const std::string& prefix)
{
  // An empty list writes no key at all (toJson), so a missing key reads as
  // no key owners.
  const std::string ownersKey = prefix + "key_owners_ids";
  keyOwnersIds = reader.doesKeyExist(ownersKey) ? reader.getIntArray(ownersKey)
                                                : std::vector<int>();
  participantId = reader.getInt(prefix + "participant_id");
  aggregatorId = reader.getInt(prefix + "aggregator_id");
  initiatorId = reader.getInt(prefix + "initiator_id");
}

void MultiPartyConfig::debugPrint(const std::string& title, Verbosity verbosity,
                                  std::ostream& out) const
{
  // VERBOSITY_NONE prints nothing at all, not even the title.
  if (verbosity == VERBOSITY_NONE)
    return;
  if (!title.empty())
    out << title << std::endl;
  out << "Participant Id: " << participantId << std::endl;
  out << "Is key-owner: " << PrintUtils::boolToString(isKeyOwner()) << std::endl;
  out << "Is initiator: " << PrintUtils::boolToString(isInitiator()) << std::endl;
  out << "Is aggregator: " << PrintUtils::boolToString(isAggregator()) << std::endl;
  out << "Number of key-owners: " << numKeyOwners() << std::endl;
  out << "Key-owners IDs: [";
  // The ids are joined by commas with no spaces, so owners {3,5} print as "[3,5]".
  for (size_t i = 0; i < keyOwnersIds.size(); ++i)
    out << (i > 0 ? "," : "") << keyOwnersIds[i];
  out << "]" << std::endl;
  out << "Initiator ID: " << initiatorId << std::endl;
  out << "Aggregator ID: " << aggregatorId << std::endl;
}

bool operator==(const MultiPartyConfig& a, const MultiPartyConfig& b)
{
  // The vectors are compared in order, so owners {1,2} and {2,1} are unequal even though
  // isIdKeyOwner answers the same for both.
  return a.keyOwnersIds == b.keyOwnersIds && a.initiatorId == b.initiatorId &&
         a.participantId == b.participantId && a.aggregatorId == b.aggregatorId;
}

bool operator!=(const MultiPartyConfig& a, const MultiPartyConfig& b)
{
  return !(a == b);
}

} // namespace vantelis
