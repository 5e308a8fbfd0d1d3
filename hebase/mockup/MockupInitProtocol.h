#ifndef VANTELIS_HEBASE_MOCKUP_MOCKUPINITPROTOCOL_H
#define VANTELIS_HEBASE_MOCKUP_MOCKUPINITPROTOCOL_H

#include <vector>

#include "hebase/impl/AbstractInitProtocol.h"

namespace vantelis {

class HeContext;

/// The mockup backend's initialisation protocol: six rounds of messages
/// that carry nothing but their routing (the initiator to the key owners,
/// then twice the key owners to the aggregator and back). No key material
/// is made; the only thing agreed on is the context id of the base.
class MockupInitProtocol : public AbstractInitProtocol
{
public:
  explicit MockupInitProtocol(HeContext& he);
  ~MockupInitProtocol() override;

protected:
  bool executeRound(int round,
                    std::vector<ProtocolMessage>& outputMessages,
                    const std::vector<ProtocolMessage>& inputMessages) override;

private:
  bool executeRoundOne(std::vector<ProtocolMessage>& outputMessages,
                       const std::vector<ProtocolMessage>& inputMessages);
  bool executeRoundTwo(std::vector<ProtocolMessage>& outputMessages,
                       const std::vector<ProtocolMessage>& inputMessages);
  bool executeRoundThree(std::vector<ProtocolMessage>& outputMessages,
                         const std::vector<ProtocolMessage>& inputMessages);
  bool executeRoundFour(std::vector<ProtocolMessage>& outputMessages,
                        const std::vector<ProtocolMessage>& inputMessages);
  bool executeRoundFive(std::vector<ProtocolMessage>& outputMessages,
                        const std::vector<ProtocolMessage>& inputMessages);
  bool executeRoundSix(std::vector<ProtocolMessage>& outputMessages,
                       const std::vector<ProtocolMessage>& inputMessages);

  /// A message of this protocol for the holders of role, to be received on
  /// the next round.
  ProtocolMessage nextRoundMessage(MultiPartyRole role) const;
  /// Sends the next round's message to the holders of role. A participant
  /// that holds the role keeps a copy for itself, and puts the message out
  /// too only when outputWhenOwnRole.
  void sendNextRound(MultiPartyRole role,
                     std::vector<ProtocolMessage>& outputMessages,
                     bool outputWhenOwnRole);
  /// A key owner's round: takes the one message of sender and answers the
  /// aggregator (see sendNextRound for outputWhenAggregator).
  bool answerAggregator(MultiPartyRole sender,
                        bool outputWhenAggregator,
                        std::vector<ProtocolMessage>& outputMessages,
                        const std::vector<ProtocolMessage>& inputMessages);
};

} // namespace vantelis

#endif
