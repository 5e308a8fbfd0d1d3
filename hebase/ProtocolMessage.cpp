/*
 * Gives protocols a value type for messages. Each object holds one backend message made by the
 * context's multi-party factory, and the accessors go through getImpl, which throws once the
 * object has been moved from. Copies clone the backend message, while moves transfer it.
 * Saveable's hooks forward to the backend: newForLoad makes an empty message of the same context,
 * and takeOverLoaded swaps the loaded backend in.
 */
#include "hebase/ProtocolMessage.h"

#include <stdexcept>
#include <utility>

#include "hebase/HeContext.h"
#include "hebase/impl/AbstractProtocolMessage.h"
#include "hebase/impl/MultiPartyUtils.h"

namespace vantelis {

namespace {

// Registration under "ProtocolMessage" happens during static initialisation, so the generic loader
// can create the class by name.
[[maybe_unused]] const bool registeredProtocolMessage =
    Saveable::internalRegisterSaveableClass<ProtocolMessage>("ProtocolMessage");

} // namespace

ProtocolMessage::ProtocolMessage(const HeContext& he)
    : impl(he.getMultiPartyUtils()->createAbstractProtocolMessage())
{
}

// Delegating first creates impl, so the setters below have a backend message to write into.
ProtocolMessage::ProtocolMessage(const HeContext& he,
                                 ProtocolType type,
                                 MultiPartyRole destinationRole,
                                 int toBeReceivedOnRound)
    : ProtocolMessage(he)
{
  // Without a multi-party configuration there is no participant id to name
  // as the sender.
  if (!he.isMultiParty())
    throw std::runtime_error("This HE context is not multi-party");
  impl->setProtocolType(type);
  impl->setDestinationRole(destinationRole);
  impl->setToBeReceivedOnRound(toBeReceivedOnRound);
  // The multiPartyConfig dereferenced here is reached only after the isMultiParty check above has
  // passed.
  impl->setSourceParticipantId(
      he.getHeConfigRequirement().multiPartyConfig->participantId);
}

// This goes through getImpl, so copying a moved-from message throws rather than cloning a null
// pointer.
ProtocolMessage::ProtocolMessage(const ProtocolMessage& src)
    : Saveable(), impl(src.getImpl()->doClone())
{
}

// This reads src.impl directly rather than through getImpl, so moving from an already moved-from
// message does not throw; the result is another empty message.
ProtocolMessage::ProtocolMessage(ProtocolMessage&& src) noexcept
    : Saveable(), impl(std::move(src.impl))
{
}

ProtocolMessage& ProtocolMessage::operator=(const ProtocolMessage& src)
{
  if (this != &src)
    impl = src.getImpl()->doClone();
  return *this;
}

ProtocolMessage& ProtocolMessage::operator=(ProtocolMessage&& src) noexcept
{
  if (this != &src)
    impl = std::move(src.impl);
  return *this;
}

ProtocolMessage::~ProtocolMessage() = default;

const std::shared_ptr<AbstractProtocolMessage>& ProtocolMessage::getImpl() const
{
  // impl is null only after a move, since every constructor sets it.
  if (!impl)
    throw std::runtime_error(
        "This ProtocolMessage was moved from and holds no message");
  return impl;
}

ProtocolType ProtocolMessage::getProtocolType() const
{
  return getImpl()->getProtocolType();
}

int ProtocolMessage::getSourceParticipantId() const
{
  return getImpl()->getSourceParticipantId();
}

MultiPartyRole ProtocolMessage::getDestinationRole() const
{
  return getImpl()->getDestinationRole();
}

int ProtocolMessage::getToBeReceivedOnRound() const
{
  return getImpl()->getToBeReceivedOnRound();
}

std::string ProtocolMessage::getMetadataAsString(bool singleLine) const
{
  return getImpl()->getMetadataAsString(singleLine);
}

const HeContext& ProtocolMessage::getHeContext() const
{
  return getImpl()->getHeContext();
}

int ProtocolMessage::getContextId() const
{
  return getHeContext().getContextId();
}

void ProtocolMessage::debugPrint(const std::string& title,
                                 Verbosity verbosity,
                                 std::ostream& out) const
{
  getImpl()->debugPrint(title, verbosity, out);
}

void ProtocolMessage::saveImpl(std::ostream& stream) const
{
  getImpl()->save(stream);
}

std::unique_ptr<SaveableBasic> ProtocolMessage::newForLoad() const
{
  return std::make_unique<ProtocolMessage>(getHeContext());
}

void ProtocolMessage::takeOverLoaded(SaveableBasic& loaded)
{
  // This message takes the loaded backend message, and loaded keeps the old one.
  impl.swap(dynamic_cast<ProtocolMessage&>(loaded).impl);
}

void ProtocolMessage::loadImpl(std::istream& stream)
{
  // This loads straight into this message's own backend message.
  getImpl()->load(stream);
}

std::string ProtocolMessage::getClassNameImpl() const
{
  return "ProtocolMessage";
}

} // namespace vantelis
