/*
 * Keeps one participant's state in a round-based multi-party protocol: the current round, its
 * roles and the messages it sends to itself. The constructor takes the permanent roles from the
 * context's multi-party configuration. Subclasses then add temporary roles and set the type and
 * the number of rounds. Each executeNextRound validates the round number and every input message
 * against that state, runs the subclass's executeRound, and moves on one round. Helpers check the
 * count and the senders of aggregated inputs. A map keyed by round holds the messages a
 * participant addresses to itself, since the caller never delivers them.
 */
#include "hebase/impl/AbstractProtocol.h"

#include <sstream>
#include <stdexcept>

#include "hebase/HeContext.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/ProtocolMessage.h"

namespace vantelis {

namespace {

// Joins the role names in the set's ascending order; an empty set gives an empty string.
std::string joinRoles(const std::set<MultiPartyRole>& roles,
                      const std::string& separator)
{
  std::string res;
  for (MultiPartyRole role : roles) {
    if (!res.empty())
      res += separator;
    res += AbstractProtocol::protocolRoleToString(role);
  }
  return res;
}

} // namespace

// Key owner is added before initiator because addRole refuses an initiator that is not already a
// key owner.
AbstractProtocol::AbstractProtocol(const HeContext& he) : he(he)
{
  const MultiPartyConfig& config = getMultiPartyConfig();
  if (config.isKeyOwner())
    addRole(MP_KEY_OWNER);
  if (config.isInitiator())
    addRole(MP_INITIATOR);
}

AbstractProtocol::~AbstractProtocol() = default;

std::string AbstractProtocol::protocolRoleToString(MultiPartyRole role)
{
  switch (role) {
  case MP_KEY_OWNER:
    return "KEY-OWNER";
  case MP_INITIATOR:
    return "INITIATOR";
  case MP_AGGREGATOR:
    return "AGGREGATOR";
  case MP_CIPHERTEXT_HOLDER:
    return "CIPHERTEXT-HOLDER";
  case MP_PLAINTEXT_AGGREGATOR:
    return "PLAINTEXT-AGGREGATOR";
  }
  // This is reached only for a value outside the enumeration, which the switch does not cover.
  return "INVALID-ROLE-TYPE";
}

std::string AbstractProtocol::protocolTypeToString(ProtocolType type)
{
  switch (type) {
  case PROTOCOL_INIT:
    return "INIT";
  case PROTOCOL_DECRYPT:
    return "DECRYPT";
  }
  return "INVALID-PROTOCOL-TYPE";
}

const MultiPartyConfig& AbstractProtocol::getMultiPartyConfig() const
{
  // Contexts that are not multi-party carry no configuration to dereference, so the check comes
  // first.
  if (!he.isMultiParty())
    throw std::runtime_error("This HE context is not multi-party");
  return *he.getHeConfigRequirement().multiPartyConfig;
}

bool AbstractProtocol::executeNextRound(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  reportCurrentState(std::cout);
  validateRoundNumber();
  validateInputMessages(inputMessages);
  // currentRound advances only after executeRound returns, so a throwing round can be run again
  // with the same number.
  const bool res = executeRound(currentRound, outputMessages, inputMessages);
  ++currentRound;
  return res;
}

bool AbstractProtocol::isInputMessageValidForCurrentRound(
    const ProtocolMessage& message) const
{
  // Any exception from validation, of whatever type, counts as invalid; the reason is dropped.
  try {
    validateInputMessage(message);
  } catch (...) {
    return false;
  }
  return true;
}

void AbstractProtocol::resetProtocol()
{
  currentRound = 1;
  // The messages kept for itself belong to the finished run: every protocol
  // stores its own again for the same rounds, which the store refuses while
  // the old ones are there.
  clearMessagesToMyself();
}

void AbstractProtocol::debugPrint(const std::string& title,
                                  Verbosity v,
                                  std::ostream& out) const
{
  if (v == VERBOSITY_NONE)
    return;
  out << (title.empty() ? "Protocol:" : title) << std::endl;
  out << "Current round: ";
  // After the last round currentRound is one past the total, for example 3 of 2, and is shown as
  // finished.
  if (currentRound > totalNumberOfRounds)
    out << "the protocol already finished";
  else
    out << currentRound << " out of " << totalNumberOfRounds;
  out << std::endl;
  if (v >= VERBOSITY_REGULAR) {
    out << "Protocol type: " << protocolTypeToString(protocolType) << std::endl;
    out << "Participant roles: " << joinRoles(roles, ", ") << std::endl;
    out << "Participant ID: " << getMultiPartyConfig().participantId
        << std::endl;
  }
  out << std::endl;
}

void AbstractProtocol::reportCurrentState(std::ostream& out) const
{
  debugPrint("", verbosity, out);
}

void AbstractProtocol::addRole(MultiPartyRole role)
{
  // Adding a role the participant already holds is a no-op and is never refused.
  if (isRole(role))
    return;
  // The initiator and plaintext-aggregator roles each require that the key-owner role is already
  // held.
  if (role == MP_INITIATOR && !isRole(MP_KEY_OWNER))
    throw std::invalid_argument(
        "AbstractProtocol::addRole - the participant is not a key-owner and "
        "therefore cannot be the initiator.");
  if (role == MP_PLAINTEXT_AGGREGATOR && !isRole(MP_KEY_OWNER))
    throw std::invalid_argument(
        "AbstractProtocol::addRole - plaintext-aggregator which is a "
        "non-key-owner is not supported.");
  roles.insert(role);
}

void AbstractProtocol::removeRole(MultiPartyRole role)
{
  if (!isRole(role))
    return;
  // Key ownership comes from the configuration and stays for the protocol's lifetime; every other
  // role can be dropped.
  if (role == MP_KEY_OWNER)
    throw std::invalid_argument(
        "AbstractProtocol::removeRole - cannot remove key-owner role.");
  roles.erase(role);
}

void AbstractProtocol::removeAllTempRoles()
{
  removeRole(MP_AGGREGATOR);
  removeRole(MP_CIPHERTEXT_HOLDER);
  removeRole(MP_PLAINTEXT_AGGREGATOR);
}

void AbstractProtocol::validateRoundNumber() const
{
  // With the default total of 0 every round is out of range until a subclass sets the number of
  // rounds.
  if (currentRound < 1 || currentRound > totalNumberOfRounds)
    throw std::runtime_error(
        "The current round number is out of range. The protocol has already "
        "finished or an unexpected error occurred. Current round number: " +
        std::to_string(currentRound) +
        ", total number of rounds in the protocol: " +
        std::to_string(totalNumberOfRounds));
}

// A message is accepted only when all four checks pass: it comes from another participant, it has
// this protocol's type, it is addressed to a role this participant holds, and it is for the
// current round. The first failed check throws.
void AbstractProtocol::validateInputMessage(const ProtocolMessage& message) const
{
  if (message.getSourceParticipantId() == getMultiPartyConfig().participantId)
    invalidMessage(message,
                   "AbstractProtocol::validateMessageMetadata - The message was "
                   "created by the participant of this protocol. It should not "
                   "receive it.");
  if (message.getProtocolType() != protocolType)
    invalidMessage(
        message,
        "AbstractProtocol::validateMessageMetadata - The protocol type of the "
        "message does not match the protocol type of the protocol. Protocol "
        "type of message: " +
            protocolTypeToString(message.getProtocolType()) +
            ", protocol type of the protocol: " +
            protocolTypeToString(protocolType));
  if (!isRole(message.getDestinationRole()))
    invalidMessage(message,
                   "The destination role of the message does not match the "
                   "roles of the current participant. Message destination "
                   "role: " +
                       protocolRoleToString(message.getDestinationRole()) +
                       ", roles of the current participant: " +
                       joinRoles(roles, "; "));
  if (message.getToBeReceivedOnRound() != currentRound)
    invalidMessage(message,
                   "The round number in which this message is to be received "
                   "by the destination does not match the current round "
                   "number. The message should be received on round: " +
                       std::to_string(message.getToBeReceivedOnRound()) +
                       ", the current round number:" +
                       std::to_string(currentRound));
}

void AbstractProtocol::validateInputMessages(
    const std::vector<ProtocolMessage>& messages) const
{
  for (const ProtocolMessage& message : messages)
    validateInputMessage(message);
}

// For example, with expected 2: one message gives false, so the caller waits for more; two give
// true; three throw.
bool AbstractProtocol::validateNumMessages(
    int expected, const std::vector<ProtocolMessage>& messages) const
{
  // A negative count can never be met.
  if (expected < 0)
    return false;
  const size_t n = messages.size();
  const size_t want = static_cast<size_t>(expected);
  if (n < want)
    return false;
  if (n > want)
    throw std::invalid_argument(
        "AbstractProtocol::validateNumMessages - too many input messages "
        "received. Expected: " +
        std::to_string(expected) + ", received: " + std::to_string(n));
  return true;
}

void AbstractProtocol::validateMessagesFromAllKeyOwners(
    const std::vector<ProtocolMessage>& messages) const
{
  const MultiPartyConfig& config = getMultiPartyConfig();
  // Starts with every key owner as missing, then removes each sender and this participant. Senders
  // that are not key owners are ignored. For example, with key owners {1,2,3}, this participant 2
  // and a message from 1, id 3 remains and is reported.
  std::set<int> missing(config.keyOwnersIds.begin(), config.keyOwnersIds.end());
  for (const ProtocolMessage& message : messages)
    missing.erase(message.getSourceParticipantId());
  const bool keyOwner = config.isKeyOwner();
  if (keyOwner)
    missing.erase(config.participantId);
  if (missing.empty())
    return;
  std::string ids;
  for (int id : missing) {
    if (!ids.empty())
      ids += ", ";
    ids += std::to_string(id);
  }
  throw std::invalid_argument(
      std::string("AbstractProtocol::validateMessagesFromAllKeyOwners - The "
                  "input messages does not contain messages from all") +
      (keyOwner ? " other" : "") + " key-owners. Missing key-owners: " + ids);
}

bool AbstractProtocol::receiveFromOtherKeyOwners(
    const std::vector<ProtocolMessage>& messages) const
{
  // For example, with three key owners and this participant one of them, two messages are
  // expected. As a participant that is not a key owner it would expect three.
  const int others =
      getMultiPartyConfig().numKeyOwners() - (isRole(MP_KEY_OWNER) ? 1 : 0);
  if (!validateNumMessages(others, messages))
    return false;
  validateMessagesFromAllKeyOwners(messages);
  return true;
}

void AbstractProtocol::invalidMessage(const ProtocolMessage& message,
                                      const std::string& text) const
{
  std::string what = "The given message is invalid.";
  if (!text.empty())
    what += "\n Error message: " + text;
  // The metadata is appended in its multi-line form, which starts with its own line break.
  throw std::invalid_argument(what + message.getMetadataAsString(false));
}

void AbstractProtocol::sendMessageToMyself(const ProtocolMessage& message,
                                           int round)
{
  // Round -1 takes the round the message itself says it is to be received on.
  if (round == -1)
    round = message.getToBeReceivedOnRound();
  if (round < 1 || round > totalNumberOfRounds)
    throw std::runtime_error(
        "AbstractProtocol::sendMessageToMyself - round number is invalid.");
  if (existsMessageFromMyself(round))
    throw std::runtime_error(
        "AbstractProtocol::sendMessageToMyself - there is already exist a "
        "message from the participant to itself for the given round.");
  // A copy is stored, so later changes to the caller's message do not reach the kept one.
  messagesToMyself[round] = std::make_shared<ProtocolMessage>(message);
}

bool AbstractProtocol::existsMessageFromMyself(int round) const
{
  return messagesToMyself.count(round) != 0;
}

const ProtocolMessage& AbstractProtocol::receiveMessageFromMyself(int round) const
{
  // Round -1 is the current round. An absent message throws rather than returning an empty one.
  if (round == -1)
    round = currentRound;
  auto it = messagesToMyself.find(round);
  if (it == messagesToMyself.end())
    throw std::runtime_error(
        "AbstractProtocol::receiveMessageFromMyself - there doesn't exist a "
        "message from the participant to itself for the current round.");
  return *it->second;
}

} // namespace vantelis
