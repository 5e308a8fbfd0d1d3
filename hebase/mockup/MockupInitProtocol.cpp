#include "hebase/mockup/MockupInitProtocol.h"

#include <stdexcept>

#include "hebase/MultiPartyConfig.h"
#include "hebase/ProtocolMessage.h"

namespace vantelis {

MockupInitProtocol::MockupInitProtocol(HeContext& he) : AbstractInitProtocol(he)
{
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
  return ProtocolMessage(getHeContext(), getProtocolType(), role,
                         getCurrentRound() + 1);
}

int MockupInitProtocol::numAnswersFromOtherKeyOwners() const
{
  return getMultiPartyConfig().numKeyOwners() - (isRole(MP_KEY_OWNER) ? 1 : 0);
}

bool MockupInitProtocol::executeRoundOne(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  validateNumMessages(0, inputMessages);
  if (!isRole(MP_INITIATOR))
    return true;
  ProtocolMessage toKeyOwners = nextRoundMessage(MP_KEY_OWNER);
  sendMessageToMyself(toKeyOwners);
  outputMessages.push_back(std::move(toKeyOwners));
  return true;
}

bool MockupInitProtocol::executeRoundTwo(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_KEY_OWNER))
    return true;
  if (isRole(MP_INITIATOR))
    receiveMessageFromMyself();
  else if (!validateNumMessages(1, inputMessages))
    return false;
  ProtocolMessage toAggregator = nextRoundMessage(MP_AGGREGATOR);
  if (isRole(MP_AGGREGATOR))
    sendMessageToMyself(toAggregator);
  else
    outputMessages.push_back(std::move(toAggregator));
  return true;
}

bool MockupInitProtocol::executeRoundThree(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_AGGREGATOR))
    return true;
  if (!validateNumMessages(numAnswersFromOtherKeyOwners(), inputMessages))
    return false;
  validateMessagesFromAllKeyOwners(inputMessages);
  ProtocolMessage toKeyOwners = nextRoundMessage(MP_KEY_OWNER);
  if (isRole(MP_KEY_OWNER))
    sendMessageToMyself(toKeyOwners);
  outputMessages.push_back(std::move(toKeyOwners));
  return true;
}

bool MockupInitProtocol::executeRoundFour(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_KEY_OWNER))
    return true;
  if (isRole(MP_AGGREGATOR))
    receiveMessageFromMyself();
  else if (!validateNumMessages(1, inputMessages))
    return false;
  ProtocolMessage toAggregator = nextRoundMessage(MP_AGGREGATOR);
  if (isRole(MP_AGGREGATOR))
    sendMessageToMyself(toAggregator);
  outputMessages.push_back(std::move(toAggregator));
  return true;
}

bool MockupInitProtocol::executeRoundFive(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_AGGREGATOR))
    return true;
  if (!validateNumMessages(numAnswersFromOtherKeyOwners(), inputMessages))
    return false;
  validateMessagesFromAllKeyOwners(inputMessages);
  if (isRole(MP_KEY_OWNER))
    receiveMessageFromMyself();
  outputMessages.push_back(nextRoundMessage(MP_KEY_OWNER));
  return true;
}

bool MockupInitProtocol::executeRoundSix(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  outputMessages.clear();
  if (!isRole(MP_KEY_OWNER) || isRole(MP_AGGREGATOR))
    return true;
  return validateNumMessages(1, inputMessages);
}

} // namespace vantelis
