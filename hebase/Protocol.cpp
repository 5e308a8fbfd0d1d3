/*
 * Forwards each call of a participant's protocol handle to the backend AbstractProtocol it was
 * built over, and keeps no state beyond that shared pointer. The constructor is protected, so
 * handles come only from derived types, and copying is deleted.
 */
#include "hebase/Protocol.h"

#include <utility>

#include "hebase/ProtocolMessage.h"
#include "hebase/impl/AbstractProtocol.h"

namespace vantelis {

Protocol::Protocol(std::shared_ptr<AbstractProtocol> impl)
    : impl(std::move(impl))
{
}

Protocol::~Protocol() = default;

void Protocol::setVerbosity(Verbosity verbosity)
{
  impl->setVerbosity(verbosity);
}

bool Protocol::needsAnotherRound() const { return impl->needsAnotherRound(); }

int Protocol::getCurrentRound() const { return impl->getCurrentRound(); }

int Protocol::getTotalNumberOfRounds() const
{
  return impl->getTotalNumberOfRounds();
}

std::set<MultiPartyRole> Protocol::getRoles() const { return impl->getRoles(); }

bool Protocol::isRole(MultiPartyRole role) const { return impl->isRole(role); }

const HeContext& Protocol::getHeContext() const { return impl->getHeContext(); }

ProtocolType Protocol::getProtocolType() const
{
  return impl->getProtocolType();
}

bool Protocol::executeNextRound(std::vector<ProtocolMessage>& outputMessages,
                                const std::vector<ProtocolMessage>& inputMessages)
{
  // Both the round's work and the filling of outputMessages happen in the backend; its boolean
  // result is passed back unchanged.
  return impl->executeNextRound(outputMessages, inputMessages);
}

bool Protocol::isInputMessageValidForCurrentRound(
    const ProtocolMessage& message) const
{
  return impl->isInputMessageValidForCurrentRound(message);
}

void Protocol::resetProtocol() { impl->resetProtocol(); }

void Protocol::debugPrint(const std::string& title,
                          Verbosity verbosity,
                          std::ostream& out) const
{
  impl->debugPrint(title, verbosity, out);
}

} // namespace vantelis
