#ifndef VANTELIS_TESTS_MOCKUP_MULTIPARTYTESTUTILS_H
#define VANTELIS_TESTS_MOCKUP_MULTIPARTYTESTUTILS_H

// Participants of a multi-party protocol on mockup contexts, and a router
// that runs a round for all of them and delivers each output message to the
// holders of its destination role other than its sender.

#include "hebase/HeConfigRequirement.h"
#include "hebase/MultiPartyConfig.h"
#include "hebase/Protocol.h"
#include "hebase/ProtocolMessage.h"
#include "hebase/mockup/MockupContext.h"
#include "hebase/utils/Saveable.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantelis {
namespace mptest {

inline MultiPartyConfig multiPartyConfig(int participantId,
                                         const std::vector<int>& keyOwners,
                                         int initiatorId,
                                         int aggregatorId)
{
  MultiPartyConfig config;
  config.participantId = participantId;
  config.keyOwnersIds = keyOwners;
  config.initiatorId = initiatorId;
  config.aggregatorId = aggregatorId;
  return config;
}

/// A mockup context of 16 slots for one participant.
inline std::unique_ptr<MockupContext> makeParticipant(int participantId,
                                                      const std::vector<int>& keyOwners,
                                                      int initiatorId,
                                                      int aggregatorId)
{
  HeConfigRequirement req = HeConfigRequirement::insecure(16, 2, 40, 10);
  req.multiPartyConfig =
      multiPartyConfig(participantId, keyOwners, initiatorId, aggregatorId);
  auto he = std::make_unique<MockupContext>();
  he->init(req);
  return he;
}

/// A mockup context of 16 slots without a multi-party configuration.
inline std::unique_ptr<MockupContext> makeSingleParty()
{
  auto he = std::make_unique<MockupContext>();
  he->init(HeConfigRequirement::insecure(16, 2, 40, 10));
  return he;
}

/// The message as the receiver gets it after it was saved and loaded on the
/// receiver's context.
inline ProtocolMessage throughBytes(const ProtocolMessage& message,
                                    const HeContext& receiver)
{
  std::stringstream bytes;
  message.save(bytes);
  std::shared_ptr<Saveable> loaded = Saveable::load(receiver, bytes);
  return dynamic_cast<ProtocolMessage&>(*loaded);
}

/// What one round did: every participant's result and number of outputs.
struct RoundOutcome
{
  std::map<int, bool> results;
  std::map<int, int> numOutputs;
  /// Outputs by sender, as they left the round.
  std::map<int, std::vector<ProtocolMessage>> outputs;
};

/// The participants of one protocol run, with the messages waiting for each.
class Router
{
public:
  explicit Router(bool throughSavedForm = false)
      : throughSavedForm(throughSavedForm)
  {
  }

  void add(int id, Protocol& protocol) { parties[id] = &protocol; }

  /// Runs the current round for every participant on the messages delivered
  /// to it, then delivers the outputs for the next round.
  RoundOutcome runRound()
  {
    RoundOutcome outcome;
    std::map<int, std::vector<ProtocolMessage>> next;
    for (auto& [id, protocol] : parties) {
      std::vector<ProtocolMessage> out;
      outcome.results[id] = protocol->executeNextRound(out, inbox[id]);
      if (!out.empty())
        outcome.numOutputs[id] = static_cast<int>(out.size());
      outcome.outputs[id] = out;
    }
    for (auto& [sender, messages] : outcome.outputs)
      for (const ProtocolMessage& m : messages)
        for (auto& [id, protocol] : parties)
          if (id != sender && protocol->isRole(m.getDestinationRole()))
            next[id].push_back(
                throughSavedForm ? throughBytes(m, protocol->getHeContext()) : m);
    inbox = next;
    return outcome;
  }

  std::map<int, std::vector<ProtocolMessage>> inbox;

private:
  bool throughSavedForm;
  std::map<int, Protocol*> parties;
};

} // namespace mptest
} // namespace vantelis

#endif
