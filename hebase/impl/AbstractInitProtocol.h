#ifndef VANTELIS_HEBASE_IMPL_ABSTRACTINITPROTOCOL_H
#define VANTELIS_HEBASE_IMPL_ABSTRACTINITPROTOCOL_H

#include <vector>

#include "hebase/impl/AbstractProtocol.h"

namespace vantelis {

class HeContext;

/// The base of every initialisation protocol. Around the backend's rounds it
/// makes the participants agree on one context id, so that what one of them
/// saves the others can load: after round 1 the initiator draws the id and
/// puts it into its round-1 messages, and before round 2 every participant
/// writes the id it received into its context.
///
/// In round 1 the backend's initiator must send exactly one message; in
/// round 2 every other participant must receive exactly one.
class AbstractInitProtocol : public AbstractProtocol
{
public:
  ~AbstractInitProtocol() override;

  bool executeNextRound(std::vector<ProtocolMessage>& outputMessages,
                        const std::vector<ProtocolMessage>& inputMessages) override;

protected:
  /// Refuses a configuration whose initiator is no key owner, on every
  /// participant.
  explicit AbstractInitProtocol(HeContext& he);

private:
  /// Draws the id and puts it into the initiator's round-1 messages.
  void distributeNewContextId(std::vector<ProtocolMessage>& outputMessages);

  HeContext& writableHe;
};

} // namespace vantelis

#endif
