#ifndef VANTELIS_HEBASE_PROTOCOL_H
#define VANTELIS_HEBASE_PROTOCOL_H

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hebase/MultiPartyTypes.h"
#include "hebase/utils/Printable.h"

namespace vantelis {

class AbstractProtocol;
class HeContext;
class ProtocolMessage;

/// One participant's handle on a multi-party protocol, over the backend
/// protocol its context's multi-party factory made. See AbstractProtocol for
/// how the rounds run.
class Protocol : public Printable
{
public:
  ~Protocol() override;

  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;

  void setVerbosity(Verbosity verbosity);
  bool needsAnotherRound() const;
  int getCurrentRound() const;
  int getTotalNumberOfRounds() const;
  std::set<MultiPartyRole> getRoles() const;
  bool isRole(MultiPartyRole role) const;
  const HeContext& getHeContext() const;
  ProtocolType getProtocolType() const;

  /// Runs the current round: returns false when too few messages arrived
  /// for it, and leaves in outputMessages the messages to deliver.
  bool executeNextRound(std::vector<ProtocolMessage>& outputMessages,
                        const std::vector<ProtocolMessage>& inputMessages);

  bool isInputMessageValidForCurrentRound(const ProtocolMessage& message) const;

  virtual void resetProtocol();

  void debugPrint(const std::string& title = "",
                  Verbosity verbosity = VERBOSITY_REGULAR,
                  std::ostream& out = std::cout) const override;

protected:
  explicit Protocol(std::shared_ptr<AbstractProtocol> impl);

  std::shared_ptr<AbstractProtocol> impl;
};

} // namespace vantelis

#endif
