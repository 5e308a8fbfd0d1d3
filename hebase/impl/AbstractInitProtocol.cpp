/*
 * Wraps a backend's initialisation rounds so that all participants end with one shared context id.
 * executeNextRound checks the round and the inputs as the base does, writes the received id into
 * the context before round 2, and runs the backend's round. On the initiator it then draws the id
 * after round 1. The initiator's own copy of the id goes through the base's store of messages to
 * itself, because the caller never hands a participant its own output.
 */
#include "hebase/impl/AbstractInitProtocol.h"

#include <iostream>
#include <stdexcept>
#include <string>

#include "hebase/HeContext.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "hebase/utils/Assert.h"
#include "math/RandUtils.h"

namespace vantelis {

AbstractInitProtocol::AbstractInitProtocol(HeContext& he)
    : AbstractProtocol(he), writableHe(he)
{
  setProtocolType(PROTOCOL_INIT);
  const MultiPartyConfig& config = getMultiPartyConfig();
  // This check runs on every participant, so a bad configuration fails everywhere and not only on
  // the initiator.
  if (!config.isIdKeyOwner(config.initiatorId))
    throw std::invalid_argument(
        "AbstractInitProtocol::AbstractInitProtocol - Initiator must be a "
        "key-owner.");
  if (config.isAggregator())
    addRole(MP_AGGREGATOR);
}

AbstractInitProtocol::~AbstractInitProtocol() = default;

bool AbstractInitProtocol::executeNextRound(
    std::vector<ProtocolMessage>& outputMessages,
    const std::vector<ProtocolMessage>& inputMessages)
{
  reportCurrentState(std::cout);
  validateRoundNumber();
  validateInputMessages(inputMessages);
  const int round = getCurrentRound();
  if (round == 2) {
    // The initiator reads the id from the round-2 message it kept for itself in round 1.
    if (isRole(MP_INITIATOR)) {
      writableHe.setContextId(
          receiveMessageFromMyself(-1).getImpl()->getContextId());
    } else {
      always_assert_msg(
          inputMessages.size() == 1,
          "Init protocol first round output is not of the expected form. "
          "Number of messages: " +
              std::to_string(inputMessages.size()) + ". Expected: 1.");
      writableHe.setContextId(inputMessages[0].getImpl()->getContextId());
    }
  }
  // This runs after the id is written, so the backend's round 2 already works under the agreed id.
  const bool res = executeRound(round, outputMessages, inputMessages);
  if (round == 1 && isRole(MP_INITIATOR)) {
    always_assert_msg(outputMessages.size() == 1,
                      "Init protocol first round output is not of the "
                      "expected form.");
    distributeNewContextId(outputMessages);
  }
  // The round is set only after executeRound returns, so a round that throws is not counted.
  setCurrentRound(round + 1);
  return res;
}

void AbstractInitProtocol::distributeNewContextId(
    std::vector<ProtocolMessage>& outputMessages)
{
  // Seeded from the random device, not the clock: two runs started in the
  // same second must not agree on one id.
  RandUtils rand;
  const int newId = rand.randInt(0, 2147483647);
  outputMessages[0].getImpl()->setContextId(newId);

  const HeContext& he = getHeContext();
  // sendMessageToMyself refuses a second message for the same round. A round-2 message the backend
  // already kept therefore gets the id written into it. Otherwise a new message addressed to the
  // aggregator role is kept.
  if (existsMessageFromMyself(2)) {
    receiveMessageFromMyself(2).getImpl()->setContextId(newId);
  } else {
    ProtocolMessage own(he, getProtocolType(), MP_AGGREGATOR, 2);
    own.getImpl()->setContextId(newId);
    sendMessageToMyself(own, -1);
  }

  const MultiPartyConfig& config = getMultiPartyConfig();
  // An aggregator that is not a key owner would get no id from the key owners' message, so it gets
  // its own message carrying the id.
  if (!config.isIdKeyOwner(config.aggregatorId)) {
    ProtocolMessage toAggregator(he, getProtocolType(), MP_AGGREGATOR, 2);
    toAggregator.getImpl()->setContextId(newId);
    outputMessages.push_back(std::move(toAggregator));
  }
}

} // namespace vantelis
