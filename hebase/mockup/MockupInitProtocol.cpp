/*
 * Runs a six-round initialisation as a fixed routing of empty messages. In round 1 the initiator
 * addresses the key owners. In rounds 2 and 4 the key owners answer the aggregator, and in rounds
 * 3 and 5 the aggregator collects the other key owners' answers and replies. In round 6 the key
 * owners check that the final message arrived. A participant that holds both the sending and
 * receiving role keeps its own message with sendMessageToMyself and takes it back with
 * receiveMessageFromMyself on the next round, instead of expecting it among the inputs. Each round
 * clears outputMessages and returns true at once for a participant with no part in it.
 */
#include "hebase/mockup/MockupInitProtocol.h"

#include <stdexcept>

#include "hebase/ProtocolMessage.h"

namespace vantelis {

MockupInitProtocol::MockupInitProtocol(HeContext& he) : AbstractInitProtocol(he)
{
  // This count has to match the six cases handled by executeRound.
  setTotalNumberOfRounds(6);
}

MockupInitProtocol::~MockupInitProtocol() = default;

bool MockupInitProtocol::executeRound(
    int round,
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  switch (round) {
  case 1:
    return executeRoundOne(outputMessages, inputMessages);
  case 2:
    return executeRoundTwo(outputMessages, inputMessages);
  case 3:
    return executeRoundThree(outputMessages, inputMessages);
  case 4:
    return executeRoundFour(outputMessages, inputMessages);
  case 5:
    return executeRoundFive(outputMessages, inputMessages);
  case 6:
    return executeRoundSix(outputMessages, inputMessages);
  default:
    throw std::runtime_error(
        "MockupInitProtocol::executeRound - Invalid round number.");
  }
}

ProtocolMessage MockupInitProtocol::nextRoundMessage(MultiPartyRole role) const
{
  // The message is stamped one round ahead, so it matches the round in which the receivers process
  // it.
  return ProtocolMessage(getHeContext(), getProtocolType(), role,
                         getCurrentRound() + 1);
}

void MockupInitProtocol::sendNextRound(
    MultiPartyRole role,
    std::vector<ProtocolMessage>& outputMessages,
    bool outputWhenOwnRole)
{
  ProtocolMessage message = nextRoundMessage(role);
  // For example, an aggregator that is also a key owner keeps only its own copy when
  // outputWhenOwnRole is false, and keeps a copy and outputs the message when it is true.
  const bool ownRole = isRole(role);
  if (ownRole)
    sendMessageToMyself(message);
  if (!ownRole || outputWhenOwnRole)
    outputMessages.push_back(std::move(message));
}

bool MockupInitProtocol::answerAggregator(
    MultiPartyRole sender,
    bool outputWhenAggregator,
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  // Participants that are not key owners take no part in these rounds.
  if (!isRole(MP_KEY_OWNER))
    return true;
  // The sender's message stays with this participant when it sent it itself.
  if (isRole(sender))
    receiveMessageFromMyself();
  else if (!validateNumMessages(1, inputMessages))
    return false;
  sendNextRound(MP_AGGREGATOR, outputMessages, outputWhenAggregator);
  return true;
}

bool MockupInitProtocol::executeRoundOne(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  validateNumMessages(0, inputMessages);
  if (!isRole(MP_INITIATOR))
    return true;
  // The initiator keeps a copy for itself whatever its other roles, and also outputs the message
  // to the key owners.
  ProtocolMessage toKeyOwners = nextRoundMessage(MP_KEY_OWNER);
  sendMessageToMyself(toKeyOwners);
  outputMessages.push_back(std::move(toKeyOwners));
  return true;
}

bool MockupInitProtocol::executeRoundTwo(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  // An aggregator that is also a key owner keeps its round-two answer only for itself.
  return answerAggregator(MP_INITIATOR, false, outputMessages, inputMessages);
}

bool MockupInitProtocol::executeRoundThree(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_AGGREGATOR))
    return true;
  // The round fails unless the answers of the other key owners arrived.
  if (!receiveFromOtherKeyOwners(inputMessages))
    return false;
  // Passing true puts the reply out to the key owners and also keeps a copy when the aggregator is
  // itself a key owner.
  sendNextRound(MP_KEY_OWNER, outputMessages, true);
  return true;
}

bool MockupInitProtocol::executeRoundFour(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  // In round four even an aggregator that is a key owner outputs its answer, as well as keeping
  // it.
  return answerAggregator(MP_AGGREGATOR, true, outputMessages, inputMessages);
}

bool MockupInitProtocol::executeRoundFive(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_AGGREGATOR))
    return true;
  if (!receiveFromOtherKeyOwners(inputMessages))
    return false;
  // An aggregator that is also a key owner takes back its own round-four answer here.
  if (isRole(MP_KEY_OWNER))
    receiveMessageFromMyself();
  // No copy is kept for the participant itself, because round six skips the aggregator.
  outputMessages.push_back(nextRoundMessage(MP_KEY_OWNER));
  return true;
}

bool MockupInitProtocol::executeRoundSix(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  // The aggregator created the final message itself, so only the other key owners expect exactly
  // one message.
  if (!isRole(MP_KEY_OWNER) || isRole(MP_AGGREGATOR))
    return true;
  return validateNumMessages(1, inputMessages);
}

} // namespace vantelis
